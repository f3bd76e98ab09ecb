/*
 * Checks the exact cookie text written for a token, then how a token is found in Cookie headers of
 * many shapes. Requests and replies are built by hand, so no server runs.
 */
#include "api/device_cookie.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::api {
namespace {

TEST(DeviceCookie, IsHttpOnlyStrictForTheSignInRouteAndSecureOverTLS) {
    const service::DeviceToken token{"01a2-b3", "1702592000000.abc_-9", 0};
    for (bool secure : {false, true}) {
        Request r;
        r.secure = secure;
        Response reply;
        setDeviceCookie(reply, r, token);
        // The whole header is compared, so a lost or reordered attribute fails. Max-Age is in
        // seconds: 2592000 is 30 days.
        EXPECT_EQ(reply.Header("Set-Cookie"),
                  "qv_device_01a2-b3=1702592000000.abc_-9; Path=/api/auth; Max-Age=2592000; HttpOnly; "
                  "SameSite=Strict" +
                      std::string(secure ? "; Secure" : ""));
    }
    // Nothing that could break out of the cookie is ever written.
    Response reply;
    // One bad user id and one bad value, each with the other part valid, so both checks are
    // exercised.
    setDeviceCookie(reply, Request{}, {"id; Path=/", "v", 0});
    setDeviceCookie(reply, Request{}, {"id", "v\r\nX: y", 0});
    EXPECT_EQ(reply.Header("Set-Cookie"), "");
}

TEST(DeviceCookie, TheTokenOfAUserIsFoundAmongTheCookiesAsSent) {
    struct Case {
        std::vector<std::string> headers;
        std::string want;
    };
    // Only a full name match with a plain, non-empty value yields a token; spaces around names and
    // values are dropped.
    const std::vector<Case> cases = {
        {{"qv_device_u1=1.abc"}, "1.abc"},
        {{"tema=oscuro;  qv_device_u1 = 1.abc ; otro=x"}, "1.abc"},
        {{"tema=oscuro", "qv_device_u1=1.abc"}, "1.abc"},
        {{"qv_device_u2=1.abc"}, ""},
        {{"qv_device_u1x=1.abc"}, ""},
        {{"xqv_device_u1=1.abc"}, ""},
        {{"qv_device_u1=1.a\"bc"}, ""},
        {{"qv_device_u1="}, ""},
        {{"qv_device_u1"}, ""},
        {{";;;"}, ""},
        {{}, ""},
    };
    Request none;
    // The prefix sits in another header here, which must not count.
    none.headers = {{"Cookie", "tema=oscuro"}, {"X-Note", "qv_device_u1=1.abc"}};
    EXPECT_FALSE(showsDeviceCookie(none));
    for (const Case& c : cases) {
        Request r;
        // Sent in lower case, since header names match without regard to case.
        for (const auto& value : c.headers) r.headers.push_back({"cookie", value});
        EXPECT_EQ(deviceTokenOf(r, "u1"), c.want) << (c.headers.empty() ? "" : c.headers[0]);
        if (!c.want.empty()) {
            EXPECT_TRUE(showsDeviceCookie(r));
        }
    }
}

}  // namespace
}  // namespace qv::api
