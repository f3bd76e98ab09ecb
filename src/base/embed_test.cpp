/*
 * Runs one set of expectations against two embedded folders, so that both ways of producing the
 * table must agree on paths, bytes and folder listings. The test body runs once per accessor named
 * at the end, and the folder's address tells it which of the two it has, as their contents differ
 * by one file.
 */
#include "base/embed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embedded/embed_built_fs.hpp"
#include "embedded/embed_fixture_fs.hpp"

namespace qv::base {
namespace {

using Names = std::vector<std::string_view>;

// Both tables come from testdata/embed: one listed when CMake ran, one by a
// build step; the second also holds notes.skip, which the first leaves out.
class EmbeddedTable : public ::testing::TestWithParam<const EmbeddedFS* (*)()> {};

TEST_P(EmbeddedTable, ReadsListsAndIterates) {
    const EmbeddedFS& fs = *GetParam()();
    const bool built = &fs == &testing::EmbedBuiltFS();

    EXPECT_EQ(fs.Read("a.txt"), "hello\n");
    EXPECT_EQ(fs.Read("a/b.txt"), "b");
    EXPECT_EQ(fs.Read("a/c/empty.txt"), "");
    // The length is spelled out because a view built from the literal alone would end at the NUL
    // after bin; the blob has 8 bytes, the last one 0xff.
    EXPECT_EQ(fs.Read("migrations/blob.bin"), std::string_view("bin\0ary\xff", 8));
    // Each file is followed by a NUL, for C functions that want one.
    EXPECT_EQ(fs.Read("migrations/00001_init.sql")->data()[fs.Read("migrations/00001_init.sql")->size()],
              '\0');

    // Lookups are exact: a folder, a leading / or ./, a trailing / and another letter case each
    // find no file.
    for (const char* missing : {"a", "/a.txt", "./a.txt", "a.txt/", "A.TXT", "nope", ""}) {
        EXPECT_EQ(fs.Read(missing), std::nullopt) << missing;
    }
    EXPECT_TRUE(fs.Exists("a"));
    EXPECT_TRUE(fs.Exists("a/c/empty.txt"));
    EXPECT_FALSE(fs.Exists("a/d"));
    EXPECT_TRUE(fs.IsDir("a/c"));
    EXPECT_FALSE(fs.IsDir("a.txt"));

    Names root = built ? Names{"a", "a.txt", "migrations", "notes.skip"} : Names{"a", "a.txt", "migrations"};
    EXPECT_EQ(fs.List(""), root);
    EXPECT_EQ(fs.List("."), root);
    EXPECT_EQ(fs.List("a"), (Names{"b.txt", "c"}));
    EXPECT_EQ(fs.List("a/"), (Names{"b.txt", "c"}));
    EXPECT_EQ(fs.List("migrations"), (Names{"00001_init.sql", "blob.bin"}));
    EXPECT_EQ(fs.List("a.txt"), Names{});
    EXPECT_EQ(fs.List("zzz"), Names{});

    Names paths;
    for (const auto& file : fs) paths.push_back(file.path);
    // Byte order puts a.txt before a/b.txt, since '.' is 0x2E and '/' is 0x2F.
    Names want = {"a.txt", "a/b.txt", "a/c/empty.txt", "migrations/00001_init.sql", "migrations/blob.bin"};
    if (built) want.push_back("notes.skip");
    EXPECT_EQ(paths, want);
}

INSTANTIATE_TEST_SUITE_P(ConfigureAndBuildTime, EmbeddedTable,
                         ::testing::Values(
                             +[] { return &testing::EmbedFixtureFS(); },
                             +[] { return &testing::EmbedBuiltFS(); }));

}  // namespace
}  // namespace qv::base
