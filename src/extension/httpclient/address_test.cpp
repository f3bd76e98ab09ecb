/*
 * Runs one table of address texts through IsPublic and compares each verdict with the expected
 * one. Many rows stand in pairs on the two sides of a range's edge, and texts that are no bare
 * address, such as one with a port, are expected to come out not public.
 */
#include "extension/httpclient/address.hpp"

#include <gtest/gtest.h>

namespace qv::extension::httpclient {
namespace {

TEST(IsPublic, JudgesEachRangeAndTheIPv4ThatIPv6Carries) {
    struct Case {
        const char* addr;
        bool isPublic;
    };
    const Case cases[] = {
        {"8.8.8.8", true},
        {"::ffff:8.8.8.8", true},
        {"10.0.0.1", false},
        {"::ffff:10.0.0.1", false},
        {"127.0.0.1", false},
        {"0.0.0.0", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"255.255.255.255", false},
        {"100.63.255.255", true},
        {"100.128.0.0", true},
        {"172.15.255.255", true},
        {"172.32.0.0", true},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"192.0.0.8", false},
        {"192.0.1.1", true},
        {"192.88.99.1", false},
        {"198.19.255.255", false},
        {"198.20.0.0", true},
        {"224.0.0.1", false},
        {"203.0.113.9", false},
        {"2002:808:808::1", true},
        {"2002:a00:1::1", false},
        {"64:ff9b::808:808", true},
        {"64:ff9b::7f00:1", false},
        {"2001:4860:4860::8888", true},
        {"2001:db8::1", false},
        {"2001::1", false},
        {"2001:2::1", false},
        {"2001:2:1::1", true},
        {"3fff::1", false},
        {"3fff:1000::1", true},
        {"3ffe::1", true},
        {"::1", false},
        {"::", false},
        {"fe80::1", false},
        {"fe80::1%eth0", false},
        {"fd00::1", false},
        {"ff02::1", false},
        {"4000::1", false},
        {"::8.8.8.8", false},
        {"2606:4700::1111%eth0", true},
        {"", false},
        {"example.com", false},
        {"8.8.8.8:443", false},
        {"[::1]", false},
        {"1.2.3", false},
    };
    for (const Case& c : cases) {
        // The streamed address tells which row failed.
        EXPECT_EQ(IsPublic(std::string_view(c.addr)), c.isPublic) << c.addr;
    }
}

}  // namespace
}  // namespace qv::extension::httpclient
