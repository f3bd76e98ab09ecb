/*
 * Checks the extension views, their files, the checkout commands and the menus by calling
 * ExtensionsModule directly. The fixture builds the service around a fake invoker, so no extension
 * code runs: the fake records what reached it and answers whatever the test has set. Install
 * writes an archive and its registry record into the store, and the test then calls X() and
 * compares the result. Refusals are compared as one string from ErrorOf, made of code, status and
 * message, so a changed wording fails a test as surely as a changed code. Where a refusal must
 * come before any function runs, the fake's record of calls has to stay empty.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "domain/extension_registry.hpp"
#include "extension/test_util.hpp"
#include "service/extensions/extension_runtime.hpp"
#include "service/extensions/extensions.hpp"
#include "service/roles.hpp"
#include "service/services.hpp"
#include "service/test_util.hpp"
#include "store/extension_data.hpp"
#include "store/extension_repos.hpp"

namespace qv::service {
namespace {

using extension::testing::Zip;
using extension::testing::ZipFile;
using testing::ErrorOf;

// Plays the runtime: answers with `output`, or runs `fn` when set.
class FakeInvoker final : public ExtensionInvoker {
public:
    std::string InvokeFn(const Context& ctx, std::string_view, std::string_view fn, std::string_view input,
                         extension::Host&) override {
        // Recorded before `run` gets its turn, so a call that ends in an exception still counts.
        calls.push_back({std::string(fn), std::string(input)});
        const std::string* key = ctx.Value(sessionKey);
        // A context without a session adds an empty string instead of nothing, which keeps
        // `sessions` the same length as `calls`.
        sessions.push_back(key != nullptr ? *key : "");
        // `run` wins over `output` and may throw, which is how the tests imitate a failing or busy
        // runtime.
        if (run) return run(fn);
        return output;
    }
    std::string InvokeNested(const Context& ctx, std::string_view id, std::string_view fn,
                             std::string_view input, extension::Host& host) override {
        // Nested calls end up in the same record as direct ones. The extension id is dropped in
        // both cases, so a test can't tell from the record which extension was called.
        return InvokeFn(ctx, id, fn, input, host);
    }

    // Holds its own copies, because the string views passed to InvokeFn need not outlive the call.
    struct Call {
        std::string fn;
        std::string input;
    };
    // Runs parallel to `sessions`: the same index in both describes the same call.
    std::vector<Call> calls;
    std::vector<std::string> sessions;
    std::string output = "null";
    // The tests set lambdas that capture loop variables by reference, so one must be replaced
    // before the module is called again outside that loop.
    std::function<std::string(std::string_view fn)> run;
};

// `rest` is pasted in after the version without escaping. It must be empty or start with a comma,
// and must leave the outer brace open, because that one is closed here.
std::string manifestOf(const std::string& id, const std::string& rest) {
    return R"({"sdk":1,"id":")" + id + R"(","name":")" + id + R"(","version":"1.0.0")" + rest + "}";
}

// Two admin views and a widget; a checkout command declared between them in
// the document does not shift the widget's index.
const std::string kViews =
    R"(,"ui":{"admin":[{"menu":"Uno","view":"ui/main/","fns":["load"],)"
    R"("actions":[{"id":"a","label":"A"}]},{"menu":"Dos","view":"ui/dos/"}],)"
    R"("checkout":[{"id":"c1","label":"C1","fn":"cmd"}],)"
    R"("dashboard":[{"id":"w","title":"W","view":"ui/w/","fns":["opts"],)"
    R"("sizes":["sm","lg"],"settings":[{"key":"k","type":"select","label":"K",)"
    R"("default":"","optionsFn":"opts"}]}],)"
    R"("providers":[{"id":"p","label":"P","view":"ui/p/","fns":["load"],"column":{"label":"Col","fn":"load"}}]})";

class ExtensionViewsTest : public testing::ServiceTest {
protected:
    // The fake has to exist before Build, which receives it as an option. It stays shared with the
    // fixture so that tests can change its answers afterwards.
    void SetUp() override {
        ServiceTest::SetUp();
        invoker_ = std::make_shared<FakeInvoker>();
        Build({WithExtensionInvoker(invoker_)});
        // The administrator is just a value handed to the calls, while the cashier is created
        // through AddUser.
        admin_.Id = "u-admin";
        admin_.UserName = "jefa";
        admin_.IsAdmin = true;
        admin_.Kind = "admin";
        cashier_ = AddUser("caja", "Caja", {"checkout"});
    }

    // Installs the extension with its package holding `files` (beside a manifest).
    std::string Install(const std::string& id, const std::string& manifest, std::vector<ZipFile> files = {},
                        std::vector<domain::ExtensionPermission> perms = {}, int64_t installedAt = 1,
                        bool enabled = true) {
        // `files` is the function's own copy, so the manifest can be added without touching the
        // caller's list.
        files.push_back({"manifest.json", manifest});
        const std::string bytes = Zip(files);
        // The hash is taken over the finished archive and ties three things together: the key of
        // the stored package, the record's PackageSha256 and the value tests pass to ViewAsset.
        std::string sha = base::SHA256Hex(bytes);
        store_->ExtensionData()->Packages()->Put(ctx_, sha, bytes, 1);
        store::ExtensionRecord ext;
        ext.Id = id;
        ext.Name = id;
        ext.Version = "1.0.0";
        ext.Sdk = 1;
        // The manifest goes into the record as raw text and straight to the store, with no check
        // on the way. That lets a test install one that does not parse.
        ext.Manifest = manifest;
        ext.PackageSha256 = sha;
        ext.Enabled = enabled;
        ext.InstalledAt = installedAt;
        ext.Permissions = std::move(perms);
        store_->Extensions()->Create(ctx_, ext);
        return sha;
    }

    // Gives the cashier role these extensions. Until then cashier_ gets empty lists, and opening a
    // view is refused with extension-not-assigned.
    void Assign(const std::vector<std::string>& ids) {
        s_->Roles->List();  // makes the factory roles
        s_->Roles->SetExtensions("cashier", ids);
    }

    // Looks the module up on each use instead of keeping a reference, so it still fits after a
    // test calls Build again.
    ExtensionsModule& X() { return *s_->Extensions; }

    std::shared_ptr<FakeInvoker> invoker_;
    domain::User admin_;
    domain::User cashier_;
};

// With kViews each extension has four views under one running index: 0 and 1 are the admin views,
// 2 is the widget and 3 is the provider.
TEST_F(ExtensionViewsTest, ListsNumberViewsAndFollowTheRoleAndTheSwitch) {
    Install("beta", manifestOf("beta", kViews));
    // Installed after beta with the same install time, yet expected first below, so the order
    // can't come from insertion.
    Install("alfa", manifestOf("alfa", kViews));
    Install("apagada", manifestOf("apagada", kViews), {}, {}, 1, false);
    // A stored manifest that no longer parses is left out, not fatal.
    Install("rota", manifestOf("rota", R"(,"ui":{"admin":[{"menu":1}]})"));

    auto views = X().AdminViews(admin_);
    // Two admin views each from alfa and beta. The disabled extension and the one with a broken
    // manifest add nothing.
    ASSERT_EQ(views.size(), 4u);
    EXPECT_EQ(views[0].ExtensionId, "alfa");
    EXPECT_EQ(views[1].Index, 1);
    auto slots = X().SlotViews(admin_);
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(slots[0].Index, 2) << "the checkout command does not count";
    // The manifest gives neither a height nor a default size, so both are filled in; "sm" is the
    // first of the declared sizes.
    EXPECT_EQ(slots[0].Height, "md");
    EXPECT_EQ(slots[0].DefaultSize, "sm");
    EXPECT_EQ(slots[1].Slot, "provider");
    EXPECT_EQ(slots[1].ColumnFn, "load");
    // A provider view has no sizes at all, which is kept apart from an empty list.
    EXPECT_FALSE(slots[1].Sizes.has_value());

    EXPECT_TRUE(X().AdminViews(cashier_).empty());
    Assign({"beta"});
    views = X().AdminViews(cashier_);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].ExtensionId, "beta");
    // The view exists and the index is valid, so the missing assignment alone causes this refusal.
    EXPECT_EQ(ErrorOf([&] { X().OpenView("alfa", 0, cashier_); }),
              "extension-not-assigned 403 Tu rol no tiene asignada esta extensión.");

    // The switch outranks the administrator: lists turn empty without an error, while opening a
    // view by name is refused.
    SetSwitch(false);
    EXPECT_TRUE(X().AdminViews(admin_).empty());
    EXPECT_TRUE(X().SlotViews(admin_).empty());
    EXPECT_EQ(ErrorOf([&] { X().OpenView("alfa", 0, admin_); }),
              "extension-disabled 403 El interruptor de emergencia de las extensiones está apagado.");
    SetSwitch(true);
    // Switched off, disabled and not installed share the code extension-disabled, and just the
    // message tells them apart.
    EXPECT_EQ(ErrorOf([&] { X().OpenView("apagada", 0, admin_); }),
              "extension-disabled 403 La extensión está desactivada.");
    EXPECT_EQ(ErrorOf([&] { X().OpenView("nada", 0, admin_); }),
              "extension-disabled 403 La extensión ya no está instalada.");
    // The lists skip a broken manifest quietly, but a direct request for one of its views has to
    // fail visibly.
    EXPECT_EQ(ErrorOf([&] { X().OpenView("rota", 0, admin_); }),
              "internal-error 500 No se pudo abrir la vista.");
}

TEST_F(ExtensionViewsTest, OpeningChecksIndexParamsAndWidget) {
    Install("alfa", manifestOf("alfa", kViews));
    // Valid indexes here run from 0 to 3, so one value lies below the range and one above it.
    for (int64_t bad : {-1, 5}) {
        EXPECT_EQ(ErrorOf([&] { X().OpenView("alfa", bad, admin_); }),
                  "view-not-found 404 La vista no existe.");
    }
    ViewInfo info = X().OpenView("alfa", 0, admin_);
    EXPECT_EQ(info.Title, "Uno");
    EXPECT_EQ(info.View, "ui/main/");
    ASSERT_EQ(info.Actions.size(), 1u);
    // The action declares just an id and a label, so its appearance is a default.
    EXPECT_EQ(info.Actions[0].Appearance, "secondary");
    EXPECT_FALSE(info.Widget.has_value());

    using Params = std::map<std::string, base::json::Value>;
    const std::string typeMsg =
        "invalid-params 400 Los parámetros de la vista deben ser textos, números o booleanos.";
    const std::string sizeMsg = "invalid-params 400 Los parámetros de la vista pesan demasiado.";
    // View 3, the provider, accepts providerId but not x. Types are checked on all that was sent,
    // so a null x is refused even though x would be dropped. Size counts what is kept: 3000
    // letters in providerId are too heavy, while the same text in x disappears and the call
    // succeeds with 0 parameters.
    struct Case {
        Params params;
        std::string error;
        size_t kept;
    } cases[] = {
        {{{"providerId", "p1"}, {"x", 3}}, "", 1},
        {{{"providerId", "p1"}, {"x", nullptr}}, typeMsg, 0},
        {{{"providerId", base::json::Value::Array{}}}, typeMsg, 0},
        {{{"providerId", std::string(3000, 'a')}}, sizeMsg, 0},
        {{{"x", std::string(3000, 'a')}}, "", 0},
    };
    for (const Case& c : cases) {
        // The count is checked inside the lambda, so it is skipped when opening throws. ErrorOf
        // gives an empty string when nothing was thrown, which is what the accepted cases expect.
        std::string err = ErrorOf([&] {
            ViewInfo got = X().OpenViewWith("alfa", 3, admin_, c.params, std::nullopt);
            EXPECT_EQ(got.Params.size(), c.kept);
        });
        EXPECT_EQ(err, c.error);
    }

    domain::ExtensionWidgetOpen w;
    w.Instance = "a-1";
    w.Size = "xl";
    // A number does not fit this select setting, so it comes back as the declared default instead
    // of causing an error.
    w.Settings["k"] = base::json::Value(7);
    info = X().OpenViewWith("alfa", 2, admin_, std::nullopt, w);
    ASSERT_TRUE(info.Widget.has_value());
    EXPECT_EQ(info.Widget->Instance, "a-1");
    EXPECT_EQ(info.Widget->Size, "sm") << "an undeclared size is ignored";
    EXPECT_EQ(info.Widget->Settings.at("k"), base::json::Value("")) << "settings are cleaned";
    // An upper-case letter, an underscore and a name of 33 characters. Unlike a wrong size or
    // setting, a wrong instance is refused and not corrected.
    for (const char* bad : {"A", "a_b", "123456789012345678901234567890123"}) {
        w.Instance = bad;
        EXPECT_EQ(ErrorOf([&] { X().OpenViewWith("alfa", 2, admin_, std::nullopt, w); }),
                  "invalid-params 400 La instancia del widget no es válida.");
    }
}

TEST_F(ExtensionViewsTest, ViewFilesAreServedOnlyFromInsideTheViewOfTheCurrentPackage) {
    // Exactly at the limit, so this file must be served, while its neighbour with one more byte
    // must fail.
    std::string big(kViewFileMaxBytes, 'x');
    std::string sha = Install("alfa", manifestOf("alfa", kViews),
                              {{"ui/main/index.html", "<p>hola</p>"},
                               {"ui/main/css/index.html", "css"},
                               {"ui/main/big.bin", big, 0},
                               {"ui/main/bigger.bin", big + "x", 0},
                               {"ui/dos/x.js", "dos"},
                               {"ui/main/é.txt", "acento"}});
    // The folder with or without its slash and the full file name all lead to the same index.html.
    for (const char* p : {"ui/main", "ui/main/", "ui/main/index.html"}) {
        struct ViewAsset a = X().ViewAsset("alfa", sha, 0, p);
        EXPECT_EQ(a.Data, "<p>hola</p>") << p;
        EXPECT_EQ(a.Name, "ui/main/index.html");
        // The tag joins the first 16 digits of the package hash with the short hash of the
        // resolved name. All three spellings therefore share one tag, and a different package hash
        // changes it.
        EXPECT_EQ(a.Etag, "\"" + sha.substr(0, 16) + ":" + shortHash("ui/main/index.html") + "\"");
    }
    EXPECT_EQ(X().ViewAsset("alfa", sha, 0, "ui/main/css/").Data, "css");
    EXPECT_EQ(X().ViewAsset("alfa", sha, 0, "ui/main/é.txt").Data, "acento");
    EXPECT_EQ(X().ViewAsset("alfa", sha, 0, "ui/main/big.bin").Data.size(), kViewFileMaxBytes);
    // A file over the limit exists but can't be delivered, so the answer is a read failure and not
    // not-found.
    EXPECT_EQ(ErrorOf([&] { X().ViewAsset("alfa", sha, 0, "ui/main/bigger.bin"); }),
              "internal-error 500 No se pudo leer el archivo de la vista.");
    const std::string notFound = "not-found 404 No existe.";
    // Another view's folder, an empty segment, a step upwards, a backslash, an empty path, a
    // missing file, a control character and 513 bytes below the folder. Refused and missing paths
    // get the same answer, so it does not reveal which one applied.
    for (const std::string& p :
         {std::string("ui/dos/x.js"), std::string("ui/main//x.js"), std::string("ui/main/../dos/x.js"),
          std::string("ui/main/a\\b"), std::string(""), std::string("ui/main/nada.js"),
          std::string("ui/main/\x01"), "ui/main/" + std::string(513, 'a')}) {
        EXPECT_EQ(ErrorOf([&] { X().ViewAsset("alfa", sha, 0, p); }), notFound) << p;
    }
    EXPECT_EQ(ErrorOf([&] { X().ViewAsset("alfa", sha, 0, "ui/main/" + std::string(512, 'a')); }), notFound)
        << "512 bytes are looked up (and missing)";
    EXPECT_EQ(ErrorOf([&] { X().ViewAsset("alfa", sha, 9, "ui/main/index.html"); }), notFound);
    // A package hash other than the installed one gets its own answer, 410, which tells the user
    // to open the view again.
    EXPECT_EQ(ErrorOf([&] { X().ViewAsset("alfa", std::string(64, 'f'), 0, "ui/main/index.html"); }),
              "view-gone 410 La vista cambió o ya no está disponible; vuelve a abrirla.");
    // The archive was read just before, so this also shows that an already opened package does not
    // get round the enabled check.
    store_->Extensions()->SetEnabled(ctx_, "alfa", false, 2);
    EXPECT_EQ(ErrorOf([&] { X().ViewAsset("alfa", sha, 0, "ui/main/index.html"); }), notFound);
}

TEST(SafeRel, RefusesWhatCouldLeaveTheFolder) {
    // Besides absolute paths, empty segments and dot segments, this covers the control byte 7f, a
    // lone ff byte that is not valid UTF-8, and a length of 513 bytes.
    for (const std::string& bad :
         std::vector<std::string>{"", "/a", "a//b", "a/", "./a", "a/../b", "..", "a\\b", "a\x7f",
                                  std::string(513, 'a'), std::string("a\xff")}) {
        EXPECT_FALSE(safeRel(bad)) << bad;
    }
    // Dots inside a longer segment are fine, as in "c..d"; what is refused is a segment that is
    // just "." or "..". Non-ASCII names pass when they are valid UTF-8.
    for (const std::string& good :
         std::vector<std::string>{"a", "a.b/c..d", "ñ/x.js", std::string(512, 'a')}) {
        EXPECT_TRUE(safeRel(good)) << good;
    }
}

TEST_F(ExtensionViewsTest, AtMostFourArchivesStayOpenAndDroppingForgetsThem) {
    std::vector<std::string> shas;
    for (const char* id : {"e1", "e2", "e3", "e4", "e5"}) {
        shas.push_back(Install(id, manifestOf(id, kViews), {{"ui/main/index.html", id}}));
    }
    // Five archives meet a limit of four, so opening e5 pushes out e1.
    for (size_t i = 0; i < 5; ++i) X().ViewAsset("e" + std::to_string(i + 1), shas[i], 0, "ui/main/");
    // The oldest package goes; a removed package of e1 proves it is read again.
    store_->ExtensionData()->Packages()->Delete(ctx_, shas[0]);
    EXPECT_EQ(ErrorOf([&] { X().ViewAsset("e1", shas[0], 0, "ui/main/"); }), "not-found 404 No existe.");
    // Once its package is gone from the store, e5 can come only from the open archive. The same
    // request has to miss after DropViewAssets.
    store_->ExtensionData()->Packages()->Delete(ctx_, shas[4]);
    EXPECT_EQ(X().ViewAsset("e5", shas[4], 0, "ui/main/").Data, "e5") << "still cached";
    X().DropViewAssets("e5");
    EXPECT_EQ(ErrorOf([&] { X().ViewAsset("e5", shas[4], 0, "ui/main/"); }), "not-found 404 No existe.");
}

TEST_F(ExtensionViewsTest, FunctionsGetTheirInputAndTheirOutputIsNormalised) {
    Install("alfa", manifestOf("alfa", kViews));
    Context ctx = base::WithValue(Context{}, sessionKey, std::string("sess"));
    // One byte over the limit. The content is nothing but spaces, so the size has to be judged
    // before the text is parsed.
    EXPECT_EQ(
        ErrorOf([&] { X().Invoke(ctx, "alfa", 0, "load", std::string(kViewDataMaxBytes + 1, ' '), admin_); }),
        "data-too-large 400 «data» pesa más de 262144 bytes.");
    // View 1 declares no functions, so a name that view 0 may call is refused here.
    EXPECT_EQ(ErrorOf([&] { X().Invoke(ctx, "alfa", 1, "load", "", admin_); }),
              "function-not-allowed 403 La vista no puede invocar esa función.");
    EXPECT_EQ(ErrorOf([&] { X().Invoke(ctx, "alfa", 0, "load", "{nope", admin_); }),
              "invalid-request 400 «data» no es JSON válido.");
    // None of the three refusals above may have reached the runtime.
    EXPECT_TRUE(invoker_->calls.empty());

    // "[1 ]" takes 4 bytes, so the input is exactly 262144 bytes long and still accepted.
    X().Invoke(ctx, "alfa", 0, "load", std::string(kViewDataMaxBytes - 4, ' ') + "[1 ]", admin_);
    ASSERT_EQ(invoker_->calls.size(), 1u);
    using Doc = std::map<std::string, base::json::Value>;
    // Both sides are decoded first, so key order and spacing do not matter. The caller part is
    // built from the user passed to Invoke, not from the data.
    EXPECT_EQ(base::json::Decode<Doc>(invoker_->calls[0].input),
              base::json::Decode<Doc>(
                  R"({"caller":{"kind":"admin","user":{"id":"u-admin","name":"jefa"}},"data":[1],"v":1})"));
    EXPECT_EQ(invoker_->sessions[0], "sess");

    // Blank output becomes null and text that is not JSON becomes a JSON string. Valid JSON is
    // passed on unchanged, including its spaces.
    struct Case {
        std::string output;
        std::string want;
    } cases[] = {{"   ", "null"}, {"hola", R"("hola")"}, {R"({ "a" : 1 })", R"({ "a" : 1 })"}};
    for (const Case& c : cases) {
        invoker_->output = c.output;
        EXPECT_EQ(X().Invoke(ctx, "alfa", 0, "load", "", admin_), c.want);
    }
}

TEST_F(ExtensionViewsTest, AFailedFunctionIsAnsweredByKindAndLoggedOnce) {
    Install("alfa", manifestOf("alfa", kViews));
    struct Case {
        std::string kind;
        std::string message;
    } cases[] = {{"timeout", "La función pasó del tiempo máximo."},
                 {"canceled", "Se canceló la ejecución de la función."},
                 {"guest", "La función falló."},
                 {"load", "No se pudo cargar el módulo de la extensión; su registro dice por qué."}};
    for (const Case& c : cases) {
        // The user gets a fixed sentence for each kind; the runtime's own message appears only in
        // the log entry.
        invoker_->run = [&](std::string_view) -> std::string {
            throw InvokeError(c.kind, std::string(3000, 'm'), "  trace  ");
        };
        EXPECT_EQ(ErrorOf([&] { X().Invoke(Context{}, "alfa", 0, "load", "", admin_); }),
                  "function-failed 422 " + c.message);
    }
    auto entries = store_->ExtensionLog()->Entries(ctx_, "alfa", "error", 10);
    // One entry for each of the four failures.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].What, "function-failed");
    // The 3000 letters are cut so that the whole entry, with the text in front and the closing
    // dots, is 2048 bytes.
    EXPECT_EQ(entries[0].Detail.size(), 2048u);
    EXPECT_TRUE(entries[0].Detail.starts_with("Función load invocada desde una vista por jefa: mmm"));
    EXPECT_TRUE(entries[0].Detail.ends_with("..."));

    // A message that ends its own sentence gets no second full stop.
    invoker_->run = [&](std::string_view) -> std::string {
        throw InvokeError("guest", "las extensiones no guardan datos hasta que se libere espacio.", "");
    };
    // The result is ignored on purpose: ErrorOf is here to catch the exception, and the log entry
    // is what counts.
    ErrorOf([&] { X().Invoke(Context{}, "alfa", 0, "load", "", admin_); });
    // Four older entries exist, so asking for one and getting this text also shows that the newest
    // comes first.
    EXPECT_EQ(store_->ExtensionLog()->Entries(ctx_, "alfa", "error", 1).at(0).Detail,
              "Función load invocada desde una vista por jefa: las extensiones no guardan datos hasta que se "
              "libere espacio.");

    // Builds the service again without an invoker. The installed extension is still in the store,
    // so the answer is 501 and not an unknown extension.
    Build({});
    EXPECT_EQ(ErrorOf([&] { X().Invoke(Context{}, "alfa", 0, "load", "", admin_); }),
              "invoke-unavailable 501 Este servidor no ejecuta funciones de extensiones.");
}

// Busy says what the runtime waited for, or what took too long, and for how long.
TEST_F(ExtensionViewsTest, ABusyRuntimeIsAnsweredAsBusyAndLogsNoFailure) {
    Install("alfa", manifestOf("alfa", kViews));
    for (const std::string why :
         {"la extensión esperó turno más de 15s", "compilar el módulo tomó más de 30s"}) {
        invoker_->run = [&](std::string_view) -> std::string { throw InvokeError("busy", why, ""); };
        // Here the runtime's reason is shown to the user, unlike in a failed function, because it
        // explains why trying again may help.
        EXPECT_EQ(ErrorOf([&] { X().Invoke(Context{}, "alfa", 0, "load", "", admin_); }),
                  "extension-busy 503 La extensión no pudo atender la llamada ahora (" + why +
                      "); intenta de nuevo en un momento.");
    }
    EXPECT_TRUE(store_->ExtensionLog()->Entries(ctx_, "alfa", "error", 10).empty());
}

TEST_F(ExtensionViewsTest, WidgetOptionsCallTheSettingsFunction) {
    Install("alfa", manifestOf("alfa", kViews));
    invoker_->output = R"({"options":[{"value":"a","label":"A"}]})";
    // Index 2 is the widget, and its setting "k" names "opts" as the function that supplies the
    // options. The key itself travels inside `data`.
    domain::WidgetOptions got = X().WidgetOptions(Context{}, "alfa", 2, "k", admin_);
    ASSERT_EQ(got.Options.size(), 1u);
    EXPECT_EQ(invoker_->calls.back().fn, "opts");
    EXPECT_EQ(base::json::Parse(invoker_->calls.back().input).Find("data")->Find("key")->AsString(), "k");
    EXPECT_EQ(ErrorOf([&] { X().WidgetOptions(Context{}, "alfa", 2, "otra", admin_); }),
              "setting-not-found 404 El widget no tiene ese ajuste con opciones de una función.");
    // Index 0 exists, but it is an admin view, so for widget options it counts as missing.
    EXPECT_EQ(ErrorOf([&] { X().WidgetOptions(Context{}, "alfa", 0, "k", admin_); }),
              "view-not-found 404 La vista no existe.");
}

// ---- checkout commands ------------------------------------------------------------

const std::string kCommands =
    R"(,"permissions":{"checkout":["sale.read","sale.modify"]},"ui":{"checkout":[)"
    R"({"id":"run","label":"Run","fn":"cmd"},{"id":"ver","label":"Ver","view":"ui/c/","fns":["f"],"size":"lg"}]})";

// The braces fill the fields by position, so this depends on their order in ExtensionPermission. A
// permission that is not granted is still recorded, with the last flag set.
domain::ExtensionPermission checkoutPerm(const std::string& name, bool granted) {
    return {std::string(domain::PermissionKindCheckout), name, granted, !granted};
}

// Each extension has one command that runs a function and one that opens a view. Installing zeta
// first shows that the list does not follow insertion.
TEST_F(ExtensionViewsTest, CommandsAreListedInRegistryThenManifestOrderAndGuarded) {
    Install("zeta", manifestOf("zeta", kCommands));
    Install("beta", manifestOf("beta", kCommands));
    EXPECT_EQ(ErrorOf([&] { X().CheckoutCommands(nullptr); }),
              "required-login 401 Inicio de sesión requerido.");
    auto list = X().CheckoutCommands(&admin_);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].ExtensionId, "beta");
    EXPECT_EQ(list[1].Index, 1);
    EXPECT_EQ(list[1].Kind, "view");
    EXPECT_EQ(list[0].Kind, "fn");
    EXPECT_TRUE(X().CheckoutCommands(&cashier_).empty());

    domain::ExtensionCheckoutRun run;
    EXPECT_EQ(ErrorOf([&] { X().RunCheckoutFn(Context{}, "beta", "run", run, &cashier_); }),
              "extension-not-assigned 403 Tu rol no tiene asignada esta extensión.");
    // The cashier has no assignment either, so this answer shows that installation is checked
    // before the role.
    EXPECT_EQ(ErrorOf([&] { X().RunCheckoutFn(Context{}, "nada", "run", run, &cashier_); }),
              "extension-disabled 403 La extensión ya no está instalada.");
    // "ver" exists, but it opens a view, so it can't be run as a function. The next check is the
    // reverse: "run" has no view to open.
    EXPECT_EQ(ErrorOf([&] { X().RunCheckoutFn(Context{}, "beta", "ver", run, &admin_); }),
              "command-not-found 404 El comando no existe.");
    EXPECT_EQ(ErrorOf([&] { X().OpenCheckoutView("beta", "run", &admin_); }),
              "command-not-found 404 El comando no existe.");
    auto [info, size] = X().OpenCheckoutView("beta", "ver", &admin_);
    EXPECT_EQ(size, "lg");
    EXPECT_EQ(info.Menu, "Ver");
    // "cmd" belongs to the other command; the view behind "ver" declares just "f".
    EXPECT_EQ(ErrorOf([&] { X().InvokeCheckoutFn(Context{}, "beta", "ver", "cmd", "", &admin_); }),
              "function-not-allowed 403 La vista no puede invocar esa función.");
    // One byte over the limit, set on the sale text this time, although the message speaks of
    // «data».
    run.Sale.text = std::string(domain::kCheckoutRunMaxBytes + 1, ' ');
    EXPECT_EQ(ErrorOf([&] { X().RunCheckoutFn(Context{}, "beta", "run", run, &admin_); }),
              "data-too-large 400 «data» pesa más de 262144 bytes.");
}

// Both manifests ask for the same permissions, and the stored grant is the one difference. Being
// an administrator does not replace that grant.
TEST_F(ExtensionViewsTest, TheSaleReachesAFunctionOnlyWithGrantedRead) {
    Install("leer", manifestOf("leer", kCommands), {}, {checkoutPerm("sale.read", true)});
    Install("pide", manifestOf("pide", kCommands), {}, {checkoutPerm("sale.read", false)});
    domain::ExtensionCheckoutRun run;
    run.Sale.text = R"({"totalCents":100})";
    X().RunCheckoutFn(Context{}, "leer", "run", run, &admin_);
    X().RunCheckoutFn(Context{}, "pide", "run", run, &admin_);
    ASSERT_EQ(invoker_->calls.size(), 2u);
    auto first = base::json::Parse(invoker_->calls[0].input);
    EXPECT_EQ(first.Find("sale")->Find("totalCents")->AsNumber().Text(), "100");
    EXPECT_EQ(first.Find("caller")->Find("command")->AsString(), "run");
    // The member is left out altogether rather than sent as null, so the function sees no trace of
    // a sale.
    EXPECT_EQ(base::json::Parse(invoker_->calls[1].input).Find("sale"), nullptr);
}

// Arrays inside one another: a depth of 2 gives "[[]]".
std::string nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Removal concerns members at the top level of an object, so an array or a plain string passes
// unchanged even if "ops" occurs in it. An object without "ops" gets no opsDenied either.
TEST(WithheldOps, SaleOperationsNeverPassWithoutModify) {
    struct Case {
        std::string output;
        std::optional<std::string> want;
    } cases[] = {
        {R"({"ops":[{"op":"clear"}],"message":"hola"})", R"({"message":"hola","opsDenied":true})"},
        // Every copy of a repeated key goes.
        {R"({"ops":[1],"message":"x","ops":[2]})", R"({"message":"x","opsDenied":true})"},
        {R"([{"ops":[]}])", R"([{"ops":[]}])"},
        {R"("ops")", R"("ops")"},
        {R"({"message":"x"})", R"({"message":"x"})"},
        // Too deep to take apart: refused rather than passed on with its operations.
        {R"({"ops":[{"op":"clear"}],"deep":)" + nested(80) + "}", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withheldOps(c.output, false), c.want) << c.output;
        // This includes the deeply nested output: with the permission it passes as it is and is
        // not refused.
        EXPECT_EQ(withheldOps(c.output, true), c.output) << "with modify it is untouched";
    }
}

TEST_F(ExtensionViewsTest, AnOutputThatCannotBeReworkedIsAFailedFunction) {
    Install("beta", manifestOf("beta", kCommands));
    // beta was installed without any granted permission, so the operations would have to be
    // removed, which this depth prevents.
    invoker_->output = R"({"ops":[{"op":"clear"}],"deep":)" + nested(80) + "}";
    EXPECT_EQ(ErrorOf([&] { X().RunCheckoutFn(Context{}, "beta", "run", {}, &admin_); }),
              "function-failed 422 La función falló.");
    // The function itself returned normally, yet the refusal is logged like any other failure.
    EXPECT_EQ(store_->ExtensionLog()->Entries(ctx_, "beta", "error", 10).size(), 1u);
}

// ---- menus ----------------------------------------------------------------------------

TEST_F(ExtensionViewsTest, MenusFollowInstallationOrderAndShowWarningsToManagersOnly) {
    // All three extensions declare the same menu id with a different label, which creates the
    // conflict this test needs. `ui` is pasted in as finished JSON.
    auto withMenu = [](const std::string& label, const std::string& ui) {
        return R"(,"menus":[{"id":"reportes","label":")" + label + R"("}],"ui":)" + ui;
    };
    Install("b",
            manifestOf("b", withMenu("Informes",
                                     R"({"admin":[{"menu":"B","view":"ui/b/","place":{"in":"reportes"}}]})")),
            {}, {}, 5);
    Install("a",
            manifestOf("a", withMenu("Reportes",
                                     R"({"admin":[{"menu":"A","view":"ui/a/","place":{"in":"reportes"}}]})")),
            {}, {}, 5);
    // Installed last, without commands: still shapes the checkout menu.
    Install("c", manifestOf("c", withMenu("Caja", R"({"admin":[{"menu":"C","view":"ui/c/"}]})")), {}, {}, 9);

    domain::ExtensionMenu menu = X().AdminMenu(admin_);
    ASSERT_FALSE(menu.Items.empty());
    EXPECT_EQ(menu.Items[0].Label, "Reportes") << "same instant: the smaller id decides";
    // The label from a wins, so b and c are the ones that disagree. b comes first because it was
    // installed before c.
    ASSERT_EQ(menu.Warnings.size(), 2u);
    EXPECT_EQ(menu.Warnings[0].ExtensionId, "b");

    // An administrator limited to the checkout section: the flag alone is not enough to see
    // warnings.
    domain::User noSection = cashier_;
    noSection.IsAdmin = true;
    noSection.Sections = std::vector<std::string>{"checkout"};
    EXPECT_TRUE(X().AdminMenu(noSection).Warnings.empty());
    EXPECT_TRUE(X().AdminMenu(cashier_).Items.empty());
    // The same administrator who gets two warnings in the admin menu gets none here.
    EXPECT_TRUE(X().CheckoutMenu(&admin_).Warnings.empty());
    EXPECT_EQ(ErrorOf([&] { X().CheckoutMenu(nullptr); }), "required-login 401 Inicio de sesión requerido.");

    SetSwitch(false);
    EXPECT_TRUE(X().AdminMenu(admin_).Items.empty());
}

}  // namespace
}  // namespace qv::service
