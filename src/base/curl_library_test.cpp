/*
 * Checks the life of the loaded library by CurlLoaded() and, independently, by the process's
 * memory map. One test works with holds directly, the other goes through HttpGet. Both need a
 * process in which nothing else holds libcurl.
 */
#include "base/curl_library.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "base/context.hpp"
#include "base/http_get.hpp"

namespace qv::base {
namespace {

// Whether libcurl's file is mapped into this process.
bool curlMapped() {
    // Linux lists mapped files here, so an unloaded library disappears from it.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libcurl") != std::string::npos) return true;
    }
    return false;
}

TEST(CurlHold, LoadsWithTheFirstHoldAndUnloadsAfterTheLast) {
    ASSERT_FALSE(CurlLoaded());
    ASSERT_FALSE(curlMapped());
    {
        CurlHold first;
        ASSERT_TRUE(first.Loaded());
        EXPECT_TRUE(CurlLoaded());
        EXPECT_TRUE(curlMapped());
        // The optional lets the copy's hold end at a chosen point, by reset().
        std::optional<CurlHold> copy(first);
        CurlHold moved(std::move(first));
        EXPECT_FALSE(first.Loaded());  // NOLINT(bugprone-use-after-move): what a move leaves
        // The moved-from object takes a new hold, so after the reset two remain, first and moved.
        first = *copy;
        copy.reset();
        EXPECT_TRUE(CurlLoaded());
        CURL* easy = curl_easy_init();
        ASSERT_NE(easy, nullptr);
        // The three options pass a pointer, a long and a curl_off_t, covering three branches of
        // forwardOption.
        EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1/"), CURLE_OK);
        EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5L), CURLE_OK);
        EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{10}), CURLE_OK);
        curl_easy_cleanup(easy);
    }
    EXPECT_FALSE(CurlLoaded());
    EXPECT_FALSE(curlMapped());
    // Without a hold the calls fail instead of calling into nothing.
    EXPECT_EQ(curl_easy_init(), nullptr);
    EXPECT_EQ(curl_multi_init(), nullptr);
}

TEST(CurlHold, RequestsLoadItAgainAndLeaveItUnloaded) {
    // The second round shows that loading works again after an unload.
    for (int round = 0; round < 2; ++round) {
        Context ctx = Background();
        try {
            // Nothing listens on port 1: the request fails quickly.
            HttpGet(ctx, HttpGetRequest{.url = "http://127.0.0.1:1/", .maxBody = 100});
            ADD_FAILURE() << "the request should have failed";
        } catch (const HttpGetError& e) {
            EXPECT_EQ(e.Failure(), HttpGetFailure::Transport) << e.what();
            // Without its first letter the word matches whether or not it is capitalized.
            EXPECT_NE(std::string(e.what()).find("onnect"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(curlMapped());
    }
}

}  // namespace
}  // namespace qv::base
