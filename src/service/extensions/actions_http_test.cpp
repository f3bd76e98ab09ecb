/*
 * Checks http.fetch from the outside: the tests call it through a host made by HostForCall and
 * compare the exact JSON answer and the rows of the action log. The client is steered through
 * http_: refusal makes it fail, response sets what it returns, and sent keeps the requests that
 * reached it. The first test walks a table of requests with their answers and records, the second
 * looks at what is passed in each direction, and the third counts calls within one invocation. The
 * fixture's grants decide which hosts get past the permission check.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/extensions/action_host_test_util.hpp"

namespace qv::service {
namespace {

using testing::Granted;
using testing::Pending;

class FetchTest : public testing::OutboundTest {
protected:
    void SetUp() override {
        OutboundTest::SetUp();
        // One granted host and one pending one, so the tests can show that a permission merely
        // asked for doesn't open a host.
        Install("acme", {Granted("host", "api.example.com"), Pending("host", "pendiente.example.com")});
    }
};

TEST_F(FetchTest, RequestsAndTheirAnswers) {
    struct Case {
        std::string title;
        std::string body;
        // When set, the client fails with this error; when empty, it answers with its prepared
        // response.
        std::optional<ExtensionHTTPError> refusal;  // of the client
        std::string want;
        // The second field is the Ok flag as 1 or 0, and the third is the error code, which is
        // empty on success.
        std::string logged;  // the one record "action|ok|code|summary", or "" for none
    };
    const std::vector<Case> cases = {
        {"a GET in lower case",
         R"({"method":"get","url":"https://api.example.com/v1?q=secreto"})",
         {},
         R"({"ok":true,"status":200,"headers":{"content-type":"text/plain"},"body":"hola"})",
         R"(http.fetch|1||{"host":"api.example.com","method":"GET","status":200})"},
        {"the host in capitals with a final dot, on port 443",
         R"({"method":"POST","url":"https://API.Example.COM.:443/x","body":"a"})",
         {},
         R"({"ok":true,"status":200,"headers":{"content-type":"text/plain"},"body":"hola"})",
         R"(http.fetch|1||{"host":"api.example.com","method":"POST","status":200})"},
        {"another port",
         R"({"method":"GET","url":"https://api.example.com:8443/"})",
         {},
         R"({"ok":false,"code":"invalid-request","message":"Solo se permite el puerto 443."})",
         ""},
        {"a pending host",
         R"({"method":"GET","url":"https://pendiente.example.com/"})",
         {},
         R"({"ok":false,"code":"permission-denied","message":"La extensión no tiene concedido el permiso host )"
         R"(pendiente.example.com."})",
         ""},
        {"both bodies",
         R"({"method":"POST","url":"https://api.example.com/","body":"a","bodyBase64":"YQ=="})",
         {},
         R"({"ok":false,"code":"invalid-request","message":"Manda «body» o «bodyBase64», no los dos."})",
         ""},
        {"bad base64",
         R"({"method":"POST","url":"https://api.example.com/","bodyBase64":"YQ="})",
         {},
         R"({"ok":false,"code":"invalid-request","message":"«bodyBase64» no es base64 válido."})",
         ""},
        {"negative time",
         R"({"method":"GET","url":"https://api.example.com/","timeoutMs":-1})",
         {},
         R"({"ok":false,"code":"invalid-request","message":"«timeoutMs» no puede ser negativo."})",
         ""},
        {"busy", R"({"method":"GET","url":"https://api.example.com/"})",
         ExtensionHTTPError("busy", "Hay demasiadas solicitudes en curso; intenta de nuevo en un momento."),
         R"({"ok":false,"code":"busy","message":"Hay demasiadas solicitudes en curso; intenta de nuevo en un )"
         R"(momento."})",
         ""},
        {"a client refusal of the request", R"({"method":"TRACE","url":"https://api.example.com/"})",
         ExtensionHTTPError("invalid-request", "El método debe ser GET, HEAD, POST, PUT, PATCH o DELETE."),
         R"({"ok":false,"code":"invalid-request","message":"El método debe ser GET, HEAD, POST, PUT, PATCH o )"
         R"(DELETE."})",
         ""},
        {"time out", R"({"method":"GET","url":"https://api.example.com/"})",
         ExtensionHTTPError("timeout", "La solicitud tardó más del tiempo permitido."),
         R"({"ok":false,"code":"timeout","message":"La solicitud tardó más del tiempo permitido."})",
         R"(http.fetch|0|timeout|{"host":"api.example.com","method":"GET"})"},
        {"a blocked address", R"({"method":"GET","url":"https://api.example.com/"})",
         ExtensionHTTPError("blocked-address",
                            "El nombre apunta a una dirección que no es pública: 127.0.0.1."),
         R"({"ok":false,"code":"blocked-address","message":"El nombre apunta a una dirección que no es pública: )"
         R"(127.0.0.1."})",
         R"(http.fetch|0|blocked-address|{"host":"api.example.com","method":"GET"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The log is compared as a whole, so records of the preceding case have to go first.
        Exec("DELETE FROM extension_action_log");
        // Assigned in every round, also when empty, so that a refusal doesn't leak into the next
        // case.
        http_->refusal = c.refusal;
        // A new host for each case starts a new fetch count, so the table can grow past twenty
        // rows without running into the limit.
        EXPECT_EQ(s_->Actions->HostForCall("acme")->Call(ctx_, "http.fetch", c.body), c.want);
        EXPECT_EQ(Log(), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
        const std::string logged = base::json::Marshal(Log());
        // The first case carries "secreto" in its query string. The record names just the host, so
        // neither the path nor the query may show up in the log.
        EXPECT_EQ(logged.find("secreto"), std::string::npos);
    }
}

TEST_F(FetchTest, WhatTheClientIsGivenAndWhatTheExtensionGetsBack) {
    auto host = s_->Actions->HostForCall("acme");
    // Covers the conversions on the way out: the method to upper case, base64 "AAE=" to the bytes
    // 0 and 1, and 60000 to a duration in milliseconds.
    host->Call(ctx_, "http.fetch",
               R"({"method":"post","url":"https://api.example.com/","bodyBase64":"AAE=","timeoutMs":60000,)"
               R"("headers":{"X-Uno":"1"}})");
    // Sends an explicit empty body and a User-Agent in odd case, to show that both are respected
    // as given.
    host->Call(
        ctx_, "http.fetch",
        R"({"method":"GET","url":"https://api.example.com/","body":"","headers":{"uSeR-aGeNt":"mío"}})");
    // An ASSERT and not an EXPECT, because the lines below index both elements and would read out
    // of bounds if a request were missing.
    ASSERT_EQ(http_->sent.size(), 2u);
    EXPECT_EQ(http_->sent[0].Pool, "acme");
    EXPECT_EQ(http_->sent[0].Method, "POST");
    // The length is given because the literal begins with a zero byte; without it the string would
    // end at once and be empty.
    EXPECT_EQ(http_->sent[0].Body, std::string("\x00\x01", 2));
    EXPECT_EQ(http_->sent[0].Timeout, std::chrono::milliseconds(60000));
    // The extension sent no User-Agent, so one is built from its id and installed version and
    // joins its own header.
    EXPECT_EQ(http_->sent[0].Headers, (std::map<std::string, std::string>{
                                          {"User-Agent", "Quorvane-Extension/acme/1.2.0"}, {"X-Uno", "1"}}));
    // The extension's spelling is kept and no second User-Agent is added beside it.
    EXPECT_EQ(http_->sent[1].Headers, (std::map<std::string, std::string>{{"uSeR-aGeNt", "mío"}}));
    EXPECT_EQ(http_->sent[1].Body, "");

    // A redirect comes back as an ordinary answer with its location, while the cookie is dropped.
    // The five body bytes aren't valid UTF-8, because 0x89 can't start a character, so they are
    // expected as base64.
    http_->response = {
        302, {{"location", "https://otro/"}, {"set-cookie", "a=1"}}, std::string("\x89PNG\xff", 5)};
    EXPECT_EQ(host->Call(ctx_, "http.fetch", R"({"method":"GET","url":"https://api.example.com/"})"),
              R"({"ok":true,"status":302,"headers":{"location":"https://otro/"},"bodyBase64":"iVBOR/8="})");
    // An empty body is valid UTF-8: it must appear as "body":"" and not vanish, and empty headers
    // must be {} and not null.
    http_->response = {204, {}, ""};
    EXPECT_EQ(host->Call(ctx_, "http.fetch", R"({"method":"GET","url":"https://api.example.com/"})"),
              R"({"ok":true,"status":204,"headers":{},"body":""})");
}

TEST_F(FetchTest, TheTwentyFirstFetchOfAnInvocationIsRefusedEvenAfterRefusals) {
    auto host = s_->Actions->HostForCall("acme");
    // These URLs are refused before any request is sent, yet each one counts: 5 here and 15 below
    // make 20.
    for (int i = 0; i < 5; ++i) host->Call(ctx_, "http.fetch", R"({"method":"GET","url":"http://x/"})");
    for (int i = 0; i < 15; ++i) {
        // The last of these is the 20th call and must still succeed, which pins the limit to "more
        // than 20".
        ASSERT_NE(host->Call(ctx_, "http.fetch", R"({"method":"GET","url":"https://api.example.com/"})")
                      .find(R"("ok":true)"),
                  std::string::npos);
    }
    const std::string tooMany =
        R"({"ok":false,"code":"too-many-requests","message":"La extensión pidió más de 20 solicitudes HTTP en )"
        R"(una invocación."})";
    EXPECT_EQ(host->Call(ctx_, "http.fetch", R"({"method":"GET","url":"https://api.example.com/"})"),
              tooMany);
    // Asked twice, to show that the count isn't reset by a refusal.
    EXPECT_EQ(host->Call(ctx_, "http.fetch", R"({"method":"GET","url":"https://api.example.com/"})"),
              tooMany);
    // Only the fifteen good calls reached the client; neither the five bad URLs nor the two calls
    // over the limit did.
    EXPECT_EQ(http_->sent.size(), 15u);
    // Another invocation has its own count.
    EXPECT_NE(s_->Actions->HostForCall("acme")
                  ->Call(ctx_, "http.fetch", R"({"method":"GET","url":"https://api.example.com/"})")
                  .find(R"("ok":true)"),
              std::string::npos);
}

}  // namespace
}  // namespace qv::service
