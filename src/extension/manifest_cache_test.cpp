#include "extension/manifest_cache.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::extension {
namespace {

std::string manifestText(const std::string& version) {
    return R"({"sdk":1,"id":"tags","name":"Tags","version":")" + version + R"("})";
}

TEST(ManifestCacheTest, ParsesOncePerPackageAndAgainWhenTheHashOrTheTextChanges) {
    ManifestCache cache;
    const auto first = cache.Get("a", manifestText("1.0.0"));
    EXPECT_EQ(cache.Get("a", manifestText("1.0.0")), first);
    EXPECT_EQ(cache.Parses(), 1u);

    // An update: a new hash is read anew.
    EXPECT_EQ(cache.Get("b", manifestText("1.1.0"))->Version, "1.1.0");
    EXPECT_EQ(cache.Parses(), 2u);
    // Another text under a hash already seen is not taken for it.
    EXPECT_EQ(cache.Get("a", manifestText("2.0.0"))->Version, "2.0.0");
    EXPECT_EQ(cache.Parses(), 3u);
    EXPECT_EQ(cache.Get("b", manifestText("1.1.0"))->Version, "1.1.0");
    EXPECT_EQ(cache.Parses(), 3u);

    // A manifest that does not parse fails every time and is never kept.
    EXPECT_ANY_THROW(cache.Get("c", "{"));
    EXPECT_ANY_THROW(cache.Get("c", "{"));
    EXPECT_EQ(cache.Parses(), 3u);
}

TEST(ManifestCacheTest, PastItsCapacityTheLeastRecentlyUsedGoesFirst) {
    ManifestCache cache(2);
    const std::string text = manifestText("1.0.0");
    cache.Get("a", text);
    cache.Get("b", text);
    cache.Get("a", text);  // now b is the least recently used
    cache.Get("c", text);  // drops b
    EXPECT_EQ(cache.Parses(), 3u);
    cache.Get("a", text);
    cache.Get("c", text);
    EXPECT_EQ(cache.Parses(), 3u);
    cache.Get("b", text);  // read anew, drops a
    EXPECT_EQ(cache.Parses(), 4u);
    cache.Get("c", text);
    cache.Get("b", text);
    EXPECT_EQ(cache.Parses(), 4u);
    cache.Get("a", text);
    EXPECT_EQ(cache.Parses(), 5u);
}

}  // namespace
}  // namespace qv::extension
