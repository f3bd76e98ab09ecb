/*
 * Checks view tokens by themselves and then the endpoints that issue and accept them. The fixture
 * stores a small zipped extension with its record, puts a stub in place of the code that runs
 * extension functions, and signs in an administrator. The endpoint tests follow a browser's path:
 * open a view with the session, take the address from the reply, then fetch files from it with no
 * session. Token and server tests alike use a settable clock, so expiry is reached without
 * waiting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/test_util.hpp"
#include "api/view_tokens.hpp"
#include "auth/tokens.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "extension/test_util.hpp"
#include "service/extensions/extension_runtime.hpp"
#include "service/extensions/extensions.hpp"
#include "store/extension_data.hpp"
#include "store/extension_repos.hpp"

namespace qv::api {
namespace {

using namespace testing;
using extension::testing::Zip;

// ---- tokens -------------------------------------------------------------------------

std::string flip(std::string s, size_t at) {
    s[at] = s[at] == 'A' ? 'B' : 'A';
    return s;
}

TEST(ViewTokens, OnlyAnUnalteredTokenOfOurKeyPassesUntilItsExpiry) {
    auto clock = std::make_shared<base::FakeClock>(1000);
    // A fixed secret and a clock at 1000 leave the token below 1000 ms to live.
    viewKeys keys(std::string(32, 'k'), clock);
    const std::string token = keys.sign("admin", "alfa", "abc", 0, "", 2000);
    viewToken got = keys.verify(token);
    EXPECT_EQ(got.Id, "alfa");
    EXPECT_EQ(got.Index, 0);
    // Index 0 and no command leave their keys out.
    EXPECT_EQ(*base::Base64Decode(token.substr(0, token.find('.')), base::Base64Encoding::RawURL),
              R"({"k":"admin","i":"alfa","h":"abc","e":2000})");
    // The signature is good and a command is present, so this one passes, and the slash in "c/1"
    // comes back unchanged.
    EXPECT_EQ(keys.verify(keys.sign("checkout", "a", "h", 0, "c/1", 2000)).Command, "c/1");

    // The encoded payload stands before the dot and the signature after it.
    const size_t dot = token.find('.');
    // In order: altered payload, altered signature, no signature, added padding, a checkout token
    // without a command, an unknown kind, and a token from another secret. The fifth and sixth are
    // signed with our own key, so verify has to judge the content as well as the signature.
    const std::vector<std::string> bad = {
        flip(token, 3),
        flip(token, dot + 3),
        token.substr(0, dot),
        token + "=",
        keys.sign("checkout", "a", "h", 0, "", 2000),
        keys.sign("otro", "a", "h", 0, "", 2000),
        viewKeys(std::string(32, 'z'), clock).sign("admin", "alfa", "abc", 0, "", 2000),
    };
    for (const std::string& t : bad) {
        try {
            keys.verify(t);
            ADD_FAILURE() << "accepted " << t;
        } catch (const base::Error& e) {
            // The exact error matters: serveAsset answers 404 for an invalid token and 410 for an
            // expired one.
            EXPECT_TRUE(base::Is(e, ErrTokenInvalid)) << t;
        }
    }
    // Expiry is exclusive: at 2000 a token signed for 2000 is already refused.
    clock->Set(2000);
    try {
        keys.verify(token);
        ADD_FAILURE() << "accepted at its expiry";
    } catch (const base::Error& e) {
        EXPECT_TRUE(base::Is(e, ErrTokenExpired));
    }
}

// ---- the endpoints ----------------------------------------------------------------------

class FixedInvoker final : public service::ExtensionInvoker {
public:
    std::string InvokeFn(const Context& ctx, std::string_view, std::string_view, std::string_view,
                         extension::Host&) override {
        const std::string* key = ctx.Value(service::sessionKey);
        // Cleared when the context has no key, so a value from an earlier call cannot satisfy a
        // later check.
        session = key != nullptr ? *key : "";
        return R"({"n": 1})";
    }
    std::string InvokeNested(const Context& ctx, std::string_view id, std::string_view fn,
                             std::string_view input, extension::Host& host) override {
        return InvokeFn(ctx, id, fn, input, host);
    }
    // Written while the server handles a request; a test reads it only after the reply has
    // arrived.
    std::string session;
};

// Gives one admin view, index 0, and one checkout command, "ver". Both view paths end in a slash
// because the handlers append "index.html" directly.
const std::string kManifest =
    R"({"sdk":1,"id":"alfa","name":"Alfa","version":"1.0.0","ui":{"admin":[{"menu":"Uno","view":"ui/main/",)"
    R"("fns":["load"]}],"checkout":[{"id":"ver","label":"Ver","view":"ui/c/"}]}})";

// Written out again because the handler's constant is private to its own source file. Any change
// to the policy therefore fails here until both copies agree.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'self'; sandbox allow-scripts";

class ExtensionViewsAPITest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        invoker_ = std::make_shared<FixedInvoker>();
        // Comes before Serve, so that the routes are bound to the services holding the stub.
        Build({service::WithExtensionInvoker(invoker_)});
        // The server gets the fixture's clock, which lets a test expire a token by setting it.
        Serve({WithClock(clock_)});
        // Besides the two pages, the package has a name with an uppercase extension and one with
        // none, for the content type cases.
        const std::string bytes = Zip({{"manifest.json", kManifest},
                                       {"ui/main/index.html", "<script type=module src=app.js></script>"},
                                       {"ui/main/LOGO.PNG", "png"},
                                       {"ui/main/datos", "x"},
                                       {"ui/c/index.html", "caja"}});
        sha_ = base::SHA256Hex(bytes);
        // Stored under its own hash; the record's PackageSha256 has to be the same value, or the
        // view's files would not be found.
        store_->ExtensionData()->Packages()->Put(ctx_, sha_, bytes, 1);
        store::ExtensionRecord ext;
        ext.Id = "alfa";
        ext.Name = "Alfa";
        ext.Version = "1.0.0";
        ext.Sdk = 1;
        ext.Manifest = kManifest;
        ext.PackageSha256 = sha_;
        ext.Enabled = true;
        store_->Extensions()->Create(ctx_, ext);
        admin_ = SignIn(MakeUser("jefa", std::string(domain::SuperAdminRoleId)));
    }

    // Opens admin view 0 with an empty body and returns the address from the reply, a path with no
    // host.
    std::string OpenURL() {
        auto reply = Call(http::verb::post, "/api/extensions/alfa/views/0/open", "", Bearer(admin_));
        EXPECT_EQ(reply.result_int(), 200) << reply.body();
        return std::string(Body(reply).Find("url")->AsString());
    }

    std::shared_ptr<FixedInvoker> invoker_;
    std::string sha_;
    std::string admin_;
};

// An absent header reads as an empty string, which is how the SDK test shows that there is no
// ETag.
std::string H(const Reply& reply, const char* name) {
    return std::string(reply[name]);
}

void ExpectViewHeaders(const Reply& reply, std::string_view type) {
    EXPECT_EQ(H(reply, "Content-Type"), type);
    EXPECT_EQ(H(reply, "Content-Security-Policy"), kPolicy);
    EXPECT_EQ(H(reply, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(H(reply, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(H(reply, "Cross-Origin-Resource-Policy"), "cross-origin");
    EXPECT_EQ(H(reply, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(H(reply, "Cache-Control"), "private, max-age=300");
}

TEST_F(ExtensionViewsAPITest, AnOpenedViewServesItsFilesInAnOpaqueOriginUntilTheTokenExpires) {
    const std::string url = OpenURL();
    // ASSERT rather than EXPECT, because the slicing below relies on this shape.
    ASSERT_TRUE(url.starts_with("/_ext/") && url.ends_with("/ui/main/index.html")) << url;
    const std::string base = url.substr(0, url.size() - std::string("index.html").size());

    auto page = Call(http::verb::get, url);
    ASSERT_EQ(page.result_int(), 200) << page.body();
    EXPECT_EQ(page.body(), "<script type=module src=app.js></script>");
    ExpectViewHeaders(page, "text/html; charset=utf-8");
    const std::string etag = H(page, "ETag");
    // The tag joins the first 16 hex digits of the package hash with a hash of the path, so it
    // changes when either the package or the file does.
    EXPECT_EQ(etag, "\"" + sha_.substr(0, 16) + ":" + service::shortHash("ui/main/index.html") + "\"");

    auto again = Call(http::verb::get, url, "", {{"If-None-Match", etag}});
    EXPECT_EQ(again.result_int(), 304);
    EXPECT_EQ(again.body(), "");
    ExpectViewHeaders(again, "text/html; charset=utf-8");
    // Neither a weak tag nor a list equals the tag exactly, so both get the full page again.
    for (const std::string& other : {"W/" + etag, etag + ", \"x\""}) {
        EXPECT_EQ(Call(http::verb::get, url, "", {{"If-None-Match", other}}).result_int(), 200) << other;
    }
    auto head = Call(http::verb::head, url);
    EXPECT_EQ(head.result_int(), 200);
    // The page is 40 bytes long; HEAD reports that length without sending them.
    EXPECT_EQ(H(head, "Content-Length"), "40");

    EXPECT_EQ(H(Call(http::verb::get, base + "LOGO.PNG"), "Content-Type"), "image/png");
    EXPECT_EQ(H(Call(http::verb::get, base + "datos"), "Content-Type"), "application/octet-stream");
    // %4c is the letter L, so this asks for LOGO.PNG.
    EXPECT_EQ(Call(http::verb::get, base + "%4cOGO.PNG").result_int(), 200) << "the path is percent-decoded";

    // "/_ext/" is 6 characters long, so the token runs from position 6 to the next slash.
    const std::string token = url.substr(6, url.find('/', 6) - 6);
    // An empty path, a file of the extension's other view and an altered token must all get the
    // same answer, so that none shows what exists.
    for (const std::string& bad : {"/_ext/" + token + "/", "/_ext/" + token + "/ui/c/index.html",
                                   "/_ext/" + flip(token, 4) + "/ui/main/index.html"}) {
        auto reply = Call(http::verb::get, bad);
        EXPECT_EQ(ErrorLine(reply), "404 not-found No existe.") << bad;
        EXPECT_EQ(H(reply, "Content-Security-Policy"), kPolicy) << "refusals are sandboxed too";
    }

    // The clock has not moved since the view was opened, so this lands exactly on the expiry.
    clock_->Set(clock_->Now() + domain::kExtensionViewTTLMillis);
    EXPECT_EQ(ErrorLine(Call(http::verb::get, url)), "410 view-gone La vista caducó; vuelve a abrirla.");
}

TEST_F(ExtensionViewsAPITest, OpenAndInvokeReadTheirBodiesStrictly) {
    // "-1" is a readable number, so it is the sign check that refuses it, not the parsing.
    EXPECT_EQ(ErrorLine(Call(http::verb::post, "/api/extensions/alfa/views/-1/open", "", Bearer(admin_))),
              "400 invalid-request El índice de la vista no es válido.");
    EXPECT_EQ(
        Call(http::verb::post, "/api/extensions/alfa/views/0/open", "  \n", Bearer(admin_)).result_int(),
        200);
    EXPECT_EQ(
        ErrorLine(Call(http::verb::post, "/api/extensions/alfa/views/0/open", R"({"x":1})", Bearer(admin_))),
        "400 invalid-request El cuerpo no es válido.");
    // A second JSON value after the first is refused, not ignored.
    EXPECT_EQ(ErrorLine(Call(http::verb::post, "/api/extensions/alfa/views/0/open", "{} {}", Bearer(admin_))),
              "400 invalid-request El cuerpo tiene datos de más.");
    EXPECT_EQ(
        ErrorLine(Call(http::verb::post, "/api/extensions/alfa/invoke", R"({"fn":"load"})", Bearer(admin_))),
        "400 invalid-request Faltan «view» o «fn».");

    // View 0 is accepted here, while the request above with no view was refused.
    auto reply = Call(http::verb::post, "/api/extensions/alfa/invoke",
                      R"({"view":0,"fn":"load","data":{"a":1}})", Bearer(admin_));
    EXPECT_EQ(reply.result_int(), 200) << reply.body();
    EXPECT_EQ(reply.body(), "{\"ok\":true,\"output\":{\"n\": 1}}\n") << "the output comes back as written";
    // The function's context held the hash of the bearer token, not the token.
    EXPECT_EQ(invoker_->session, auth::HashToken(admin_));
}

TEST_F(ExtensionViewsAPITest, ACheckoutViewTokenCarriesItsCommand) {
    auto reply = Call(http::verb::post, "/api/checkout/extensions/alfa/ver/open", "", Bearer(admin_));
    ASSERT_EQ(reply.result_int(), 200) << reply.body();
    auto open = Body(reply);
    // A checkout view takes its title from the command's label in the manifest.
    EXPECT_EQ(open.Find("title")->AsString(), "Ver");
    const std::string url(open.Find("url")->AsString());
    // Fetched without the bearer token: the address alone is enough.
    EXPECT_EQ(Call(http::verb::get, url).body(), "caja");
    const std::string token = url.substr(6, url.find('/', 6) - 6);
    const std::string payload =
        *base::Base64Decode(token.substr(0, token.find('.')), base::Base64Encoding::RawURL);
    // The command sits in the signed payload under "c", so editing it would break the signature.
    EXPECT_EQ(base::json::Parse(payload).Find("c")->AsString(), "ver");
}

TEST_F(ExtensionViewsAPITest, TheSDKIsServedWithTheViewHeadersAndNoETag) {
    auto reply = Call(http::verb::get, "/_quorvaine/sdk.js");
    ASSERT_EQ(reply.result_int(), 200);
    ExpectViewHeaders(reply, "text/javascript; charset=utf-8");
    EXPECT_EQ(H(reply, "ETag"), "");
    EXPECT_TRUE(reply.body().starts_with("/*"));
    EXPECT_NE(reply.body().find("export const sdk = Object.freeze("), std::string::npos);
    auto head = Call(http::verb::head, "/_quorvaine/sdk.js");
    // HEAD announces the full script's length and sends no body, as it does for view files.
    EXPECT_EQ(H(head, "Content-Length"), std::to_string(reply.body().size()));
    EXPECT_EQ(head.body(), "");
}

}  // namespace
}  // namespace qv::api
