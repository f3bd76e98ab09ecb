/*
 * Exercises the extension runtime against a real SQLite store, with a recording invoker standing
 * where the runner would invoke. The fixture opens a migrated database, Build makes the runtime
 * and then the services from its options, and Start later hands those services back to the
 * runtime. Hooks are reached through the options, as the service layer would get them, and their
 * traces end up in two places: what the lifecycle runner was asked goes to one list, what was
 * invoked goes to the invoker. Tests that start background work stop it before they read what it
 * wrote.
 */
#include "platform/extensions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/sync.hpp"
#include "domain/errors.hpp"
#include "platform/extensions_runtime.hpp"
#include "platform/test_util.hpp"
#include "service/services.hpp"
#include "store/extension_data.hpp"
#include "store/extension_repos.hpp"
#include "store/forwarding_store.hpp"
#include "store/sqlite/db/statement_test_util.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
namespace runner = extension::runner;
using namespace std::chrono_literals;
using testing::PlatformTest;

// Records every invocation; fails with `failure` when one is set.
class fakeInvoker final : public extension::dispatcher::Invoker {
public:
    // The request is recorded before the failure is thrown, so a failed call still counts in
    // Calls().
    runner::Result Invoke(const Context&, const runner::Request& req) override {
        std::lock_guard lock(mu_);
        calls.push_back(req);
        if (failure) std::rethrow_exception(failure);
        return runner::Result{.Output = "salida"};
    }
    // Returns a copy taken under the lock, so a test can look through the calls while another
    // thread may be adding one.
    std::vector<runner::Request> Calls() {
        std::lock_guard lock(mu_);
        return calls;
    }

    std::mutex mu_;
    std::vector<runner::Request> calls;
    std::exception_ptr failure;
};

// A host for functions that need one but do nothing with it: whatever is called, the answer is an
// empty JSON object.
class noHost final : public extension::Host {
public:
    std::string Call(const Context&, std::string_view, std::string_view) override { return "{}"; }
};

// A source manager that notes what it is asked.
class fakeSources final : public SourceManager {
public:
    explicit fakeSources(std::vector<std::string>& notes) : notes_(notes) {}
    void Open(const Context&, std::string_view, std::string_view, std::string_view,
              const std::map<std::string, std::string>&) override {}
    void Close(const Context&, std::string_view, std::string_view) override {}
    extension::SourceStatus Status(const Context&, std::string_view, std::string_view) override { return {}; }
    // Blocks on an event that is never set, so the wait ends with ctx. It then throws, which lets
    // a test see how the runtime reports a source loop that ends with an error.
    void Run(const Context& ctx) override {
        note("run");
        base::Event never;
        (void)never.Wait(ctx);
        throw base::Error("se cortó el flujo");
    }
    // The note is written before the failure check, so a refused pause leaves "pausa" with no
    // "reanuda fuentes" after it. The returned function captures this object and must be called
    // while it lives.
    std::function<void()> Pause(const Context&) override {
        note("pausa");
        if (failPause) throw base::Error("no se pausa");
        return [this] { note("reanuda fuentes"); };
    }
    void note(std::string what) {
        std::lock_guard lock(mu_);
        notes_.push_back(std::move(what));
    }

    bool failPause = false;

private:
    // Guards notes_, since Run writes from the runtime's own thread while Pause and the resume
    // write too. The vector belongs to the test, which reads it without this lock and so has to
    // stop the runtime first.
    std::mutex mu_;
    std::vector<std::string>& notes_;
};

// An extension "con" declaring an entity and an extension "sin" without;
// both have every hook function unless told otherwise.
std::string Manifest(
    const std::string& id, bool entities,
    const std::string& hooks =
        R"("onInstall":"al_instalar","onUpdate":"al_actualizar","onUninstall":"al_desinstalar")") {
    // The object is left open here and closed by the return. Manifest("muda", false, "") gives
    // {"sdk":1,"id":"muda","name":"muda","version":"1.2.0","permissions":{}}.
    std::string m =
        R"({"sdk":1,"id":")" + id + R"(","name":")" + id + R"(","version":"1.2.0","permissions":{})";
    if (entities) {
        m +=
            R"(,"entities":[{"name":"ticket","label":"Ticket","fields":[{"name":"title","label":"Título","type":"text"}]}])";
    }
    // The separating comma is added here, so `hooks` is passed without a leading one; an empty
    // text leaves the manifest with no hook functions at all.
    if (!hooks.empty()) m += "," + hooks;
    return m + "}";
}

// Owns one store, one runtime and one service layer per test. Build must come before anything that
// uses ext_ or svc_, and Register may come before or after it, because it writes straight to the
// store.
class ExtensionsTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        store::sqlite::db::testing::CopyMigratedMainDB((dir_ / "main.db").string());
        store_ = store::sqlite::OpenFile((dir_ / "main.db").string(), "");
    }
    void TearDown() override {
        // The runtime holds a reference to the store and, once started, a plain pointer to the
        // services, so it goes before both. The store is closed last.
        ext_.reset();
        svc_.reset();
        if (store_) store_->Close();
        setDevModeForTesting(std::nullopt);
        PlatformTest::TearDown();
    }

    Extensions& Build(ExtensionsConfig cfg = {}, const devMode* dev = nullptr) {
        // Unless the test brings its own, the lifecycle runner notes the request and runs the
        // hook's function at once, with no transaction and no schema check. The host lives on this
        // stack frame, so the Host pointer in a request recorded through it must not be followed
        // afterwards.
        if (!cfg.runLifecycle) {
            cfg.runLifecycle = [this](const Context&, service::Services&, std::string_view id,
                                      std::string_view hook, const LifecycleRun& run,
                                      const std::vector<domain::EntitySchema>& declared) {
                ran_.push_back(std::string(id) + " " + std::string(hook) + " " +
                               std::to_string(declared.size()));
                noHost host;
                run(host);
            };
        }
        auto source = std::make_unique<storeSource>(*store_);
        // The runner gets a bare pointer to the source. Moving the unique_ptr keeps that address
        // valid, and Extensions declares source_ before runner_, so the source is destroyed after
        // the runner.
        auto r = runner::New(source.get(), runner::Config{.CacheDir = (dir_ / "wasm-cache").string()});
        ext_ = std::make_unique<Extensions>(*store_, std::move(source), std::move(r), &inv_,
                                            extension::httpclient::New({}), std::move(cfg), dev);
        // The services are built from the runtime's options, so the runtime has to exist first. It
        // learns of them through Start, which is why tests can also check what happens before
        // that.
        svc_ = service::New(*store_, ext_->Options());
        return *ext_;
    }

    // Writes the registry record directly, without the service layer, so no hook runs and no
    // package bytes are stored. The hash is 64 letters a; a test that needs bytes under it puts
    // them there itself.
    void Register(const std::string& id, const std::string& manifest, bool enabled = true) {
        store::ExtensionRecord r;
        r.Id = id;
        r.Name = id;
        r.Version = "1.2.0";
        r.Sdk = 1;
        r.Manifest = manifest;
        r.PackageSha256 = std::string(64, 'a');
        r.Enabled = enabled;
        r.InstalledAt = 1;
        r.UpdatedAt = 1;
        store_->Extensions()->Create(ctx_, r);
    }

    // Runs the three hooks of `id`; what each said ("" for success).
    std::vector<std::string> Hooks(const std::string& id) {
        auto hooks = HooksOf();
        std::vector<std::string> out;
        // Each hook has its own try, so one that throws still lets the next run and the result has
        // three entries, in the order install, update, uninstall.
        for (int i = 0; i < 3; ++i) {
            try {
                if (i == 0) hooks->OnInstall(ctx_, id);
                if (i == 1) hooks->OnUpdate(ctx_, id, "1.1.0");
                if (i == 2) hooks->OnUninstall(ctx_, id, true);
                out.emplace_back("");
            } catch (const base::Error& e) {
                // The switched-off error is recognised by identity and shortened to "apagadas";
                // another error is reported by its text.
                out.push_back(e.SameAs(service::ErrExtensionsSwitchedOff) ? "apagadas" : e.Text());
            }
        }
        return out;
    }

    // Applies the options to an empty service::Options and takes the hooks out, so tests call them
    // directly and no service operation gets in between.
    std::shared_ptr<service::ExtensionHooks> HooksOf() {
        service::Options o;
        for (const auto& opt : ext_->Options()) opt(o);
        return o.extHooks;
    }

    const Context ctx_;
    std::unique_ptr<store::sqlite::Store> store_;
    // Declared before ext_, which keeps a pointer to it, so it is destroyed later than the
    // runtime.
    fakeInvoker inv_;
    std::unique_ptr<Extensions> ext_;
    std::unique_ptr<service::Services> svc_;
    // One entry per lifecycle run: id, hook and number of declared entity schemas, as in "con
    // install 1".
    std::vector<std::string> ran_;
};

TEST_F(ExtensionsTest, WithoutServicesOrWithTheSwitchOffOnlyEntitiesStopAnInstallOrUpdate) {
    Register("con", Manifest("con", true));
    Register("sin", Manifest("sin", false));
    Build();
    // Install and update of an extension with entities are refused, while its uninstall passes, so
    // an extension can still be removed with the switch off.
    const std::vector<std::string> blocked = {"apagadas", "apagadas", ""};
    const std::vector<std::string> passing = {"", "", ""};
    // Not started: no services yet.
    EXPECT_EQ(Hooks("con"), blocked);
    EXPECT_EQ(Hooks("sin"), passing);
    ext_->Start(ctx_, *svc_);
    store_->ExtensionSwitch()->Set(ctx_, false, 1, "", "");
    EXPECT_EQ(Hooks("con"), blocked);
    EXPECT_EQ(Hooks("sin"), passing);
    // An id that is not in the registry passes as well: the hooks treat it as having nothing to
    // run.
    EXPECT_EQ(Hooks("nadie"), passing);
    // The decision falls before the lifecycle runner and the invoker, so neither has seen a call,
    // not even for the hooks that passed.
    EXPECT_TRUE(ran_.empty());
    EXPECT_TRUE(inv_.Calls().empty());
    EXPECT_EQ(std::string(service::ErrExtensionsSwitchedOff.Text()).rfind("service: ", 0), 0u);
}

TEST_F(ExtensionsTest, HooksRunThroughTheLifecycleWithTheirPayloads) {
    Register("con", Manifest("con", true), false);
    Register("sin", Manifest("sin", false));
    Register("apagada", Manifest("apagada", false), false);
    Register("muda", Manifest("muda", false, ""));
    Build();
    ext_->Start(ctx_, *svc_);

    EXPECT_EQ(Hooks("sin"), (std::vector<std::string>{"", "", ""}));
    auto calls = inv_.Calls();
    ASSERT_EQ(calls.size(), 3u);
    // The payloads are compared as exact text, so key order counts. The previous version 1.1.0 and
    // keepData true come from Hooks(); existingData is false because "sin" has stored nothing yet.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"al_instalar",
         R"({"existingData":false,"extensionId":"sin","type":"install","v":1,"version":"1.2.0"})"},
        {"al_actualizar",
         R"({"extensionId":"sin","previousVersion":"1.1.0","type":"update","v":1,"version":"1.2.0"})"},
        {"al_desinstalar",
         R"({"extensionId":"sin","keepData":true,"type":"uninstall","v":1,"version":"1.2.0"})"},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(calls[i].ExtensionID, "sin");
        EXPECT_EQ(calls[i].Function, want[i].first);
        EXPECT_EQ(calls[i].Input, want[i].second);
        EXPECT_EQ(calls[i].Kind, runner::KindLifecycle);
        EXPECT_FALSE(calls[i].Nested);
    }

    // Data kept from an earlier installation.
    store_->ExtensionData()->Storage()->Put(ctx_, "sin", "clave", "1", 1);
    // Same hook as before, but one stored key now turns existingData to true. The empty previous
    // version and keepData do not appear in an install payload.
    ext_->lifecycle(ctx_, "sin", "install", "", false);
    EXPECT_EQ(inv_.Calls().back().Input,
              R"({"existingData":true,"extensionId":"sin","type":"install","v":1,"version":"1.2.0"})");

    // Disabled without entities: nothing; disabled with entities: the
    // lifecycle runs (its schema must follow); no function: nothing invoked.
    ran_.clear();
    // Four calls so far: three from Hooks("sin") and the direct install above. "apagada" and
    // "muda" add none, and "con", though disabled, adds three.
    const size_t before = inv_.Calls().size();
    EXPECT_EQ(Hooks("apagada"), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(Hooks("muda"), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(inv_.Calls().size(), before);
    EXPECT_EQ(Hooks("con"), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(ran_, (std::vector<std::string>{"muda install 0", "muda update 0", "muda uninstall 0",
                                              "con install 1", "con update 1", "con uninstall 1"}));
    EXPECT_EQ(inv_.Calls().size(), before + 3);

    // A failing invocation is the hook's failure.
    inv_.failure = std::make_exception_ptr(runner::Error(runner::ErrKind::Guest, "falló"));
    EXPECT_EQ(Hooks("sin")[0], "extensión: guest: falló");
}

TEST_F(ExtensionsTest, AFunctionFailureComesBackAsAnInvokeError) {
    Build();
    noHost host;
    EXPECT_EQ(ext_->InvokeFn(ctx_, "a", "sumar", "{}", host), "salida");
    runner::Error timeout(runner::ErrKind::Timeout, "se acabó el tiempo");
    timeout.Stderr = "traza";
    // The runner's error is wrapped in another one, so the conversion has to search the chain
    // instead of looking at the outermost error. Kind, message and stderr must come from the inner
    // error, and "envuelto" must not show in the text.
    inv_.failure = std::make_exception_ptr(base::Errorf("envuelto: %w", std::make_exception_ptr(timeout)));
    try {
        ext_->InvokeNested(ctx_, "a", "sumar", "{}", host);
        ADD_FAILURE() << "no error";
    } catch (const service::InvokeError& e) {
        EXPECT_EQ(e.Kind, "timeout");
        EXPECT_EQ(e.Message, "se acabó el tiempo");
        EXPECT_EQ(e.Stderr, "traza");
        EXPECT_EQ(e.Text(), "extensión: timeout: se acabó el tiempo");
    }
    // An error with no runner error inside must come through unchanged and not be turned into an
    // InvokeError.
    inv_.failure = std::make_exception_ptr(base::Error("otra cosa"));
    try {
        ext_->InvokeFn(ctx_, "a", "sumar", "{}", host);
        ADD_FAILURE() << "no error";
    } catch (const service::InvokeError&) {
        ADD_FAILURE() << "became an invocation error";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.Text(), "otra cosa");
    }
    auto calls = inv_.Calls();
    // One success and two failures, all recorded. InvokeNested differs from InvokeFn in the Nested
    // flag, and the caller's host is passed on by address.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Kind, runner::KindFunction);
    EXPECT_FALSE(calls[0].Nested);
    EXPECT_TRUE(calls[1].Nested);
    EXPECT_EQ(calls[1].Function, "sumar");
    EXPECT_EQ(calls[1].Host, &host);
}

TEST_F(ExtensionsTest, StartsOncePausesSourcesAfterDeliveryAndStopsOnce) {
    std::vector<std::string> notes;
    fakeSources* sources = nullptr;
    ExtensionsConfig cfg;
    cfg.newSources = [&](store::Store&, extension::httpclient::Client&, const std::function<void()>& wake) {
        wake();  // before Start: dropped
        auto s = std::make_unique<fakeSources>(notes);
        // A bare pointer to the manager the runtime now owns, valid while ext_ stands; the test
        // uses it to switch failPause.
        sources = s.get();
        return s;
    };
    Build(std::move(cfg));
    auto resume = ext_->Pause(ctx_);
    resume();
    EXPECT_TRUE(notes.empty()) << "a pause before the start touches nothing";

    base::LogCapture log;
    ext_->Start(ctx_, *svc_);
    // The second Start must change nothing: "run" is counted below and has to appear exactly once.
    ext_->Start(ctx_, *svc_);
    resume = ext_->Pause(ctx_);
    resume();
    sources->failPause = true;
    EXPECT_THROW(ext_->Pause(ctx_), base::Error);
    // The dispatcher was resumed: a pause still comes back.
    sources->failPause = false;
    ext_->Pause(ctx_)();
    ext_->Stop();
    ext_->Stop();
    // The source task runs beside the test: its note may come at any point.
    ASSERT_EQ(std::count(notes.begin(), notes.end(), "run"), 1);
    notes.erase(std::find(notes.begin(), notes.end(), "run"));
    // The first pair is the pause and resume after the start, the lone "pausa" is the one that
    // threw, and the last pair shows that pausing works again after it.
    EXPECT_EQ(notes,
              (std::vector<std::string>{"pausa", "reanuda fuentes", "pausa", "pausa", "reanuda fuentes"}));
    auto lines = log.Messages();
    // Stop ends the context, Run then throws, and the runtime logs that error under its own
    // prefix. Stop waits for the source task, so the line is there by now.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "extensiones: fuentes: se cortó el flujo"), lines.end());
}

TEST_F(ExtensionsTest, AStopWithoutStartOnlyClosesAndTheCacheFolderMustOpen) {
    Build();
    ext_->Stop();
    ext_->Stop();

    fs::remove_all(dir_ / "wasm-cache");
    // A plain file now sits where the compiled-module cache needs a folder, so opening the cache
    // has to fail.
    base::WriteFileAtomic(dir_ / "wasm-cache", "no es una carpeta");
    try {
        NewExtensions(*store_);
        ADD_FAILURE() << "built over a broken cache folder";
    } catch (const base::Error& e) {
        EXPECT_TRUE(e.Text().starts_with("extensiones: ")) << e.Text();
    }

    // The real parts: the event-source manager is there, and everything stops.
    fs::remove(dir_ / "wasm-cache");
    auto runtime = NewExtensions(*store_);
    service::Options o;
    for (const auto& opt : runtime->Options()) opt(o);
    EXPECT_TRUE(o.extSources && o.extHTTP && o.extChecker && o.extHooks && o.extInvoker);
    // Declared after the runtime and therefore destroyed before it, so the Stop below has to end
    // whatever still uses these services.
    auto svc = service::New(*store_, runtime->Options());
    runtime->Start(ctx_, *svc);
    runtime->Pause(ctx_)();
    runtime->Stop();
}

// The registry and the package store are written apart: a package that does
// not match its hash is read again once before it is refused.
TEST_F(ExtensionsTest, APackageThatDoesNotMatchItsHashIsReadTwice) {
    // Passes everything on to the real store and counts how often the registry repository is asked
    // for, which here stands for one read of the record.
    class counting final : public store::ForwardingStore {
    public:
        using ForwardingStore::ForwardingStore;
        std::unique_ptr<store::ExtensionRepo> Extensions() override {
            ++reads;
            return inner().Extensions();
        }
        int reads = 0;
    };
    Register("a", Manifest("a", false));
    // These bytes are filed under 64 letters a, which is not their SHA-256, so the comparison
    // fails on each read.
    store_->ExtensionData()->Packages()->Put(ctx_, std::string(64, 'a'), "otros bytes", 1);
    counting st(*store_);
    storeSource source(st);
    EXPECT_EQ(source.PackageHash(ctx_, "a"), std::string(64, 'a'));
    // PackageHash has consulted the registry too, so the count starts again and the 2 below is the
    // first read plus one retry.
    st.reads = 0;
    try {
        source.Package(ctx_, "a");
        ADD_FAILURE() << "accepted";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.Text(), "el paquete de \"a\" no coincide con su hash guardado");
    }
    EXPECT_EQ(st.reads, 2);
    EXPECT_THROW(source.PackageHash(ctx_, "nadie"), base::Error);
}

TEST_F(ExtensionsTest, DeveloperPackagesArePreflightedInOrderThenLoadedAndWatched) {
    const std::string a = (dir_ / "a.telkext").string();
    const std::string b = (dir_ / "b.telkext").string();
    // The first character is the id and what follows the space is a requirement, as validate below
    // reads it: "a b" is package a requiring b, and "b" requires nothing. The preflight must
    // therefore put b first although a is listed first.
    base::WriteFileAtomic(a, "a b");
    base::WriteFileAtomic(b, "b");
    devMode dev{{a, b}, prepareDevDataDir((dir_ / "dev").string(), {}), std::nullopt};
    std::mutex mu;
    std::vector<std::string> loaded;
    base::Event bothLoaded;
    ExtensionsConfig cfg;
    cfg.devAdministration = [&](service::Services&) {
        DevAdministration admin;
        admin.validate = [](std::string_view bytes) {
            if (bytes == "roto") throw domain::BadRequest("invalid-package", "no es un paquete");
            DevPackage p{std::string(bytes.substr(0, 1)), "1.0.0", "", {}};
            if (bytes.size() > 2) p.Requires.emplace_back(bytes.substr(2));
            return p;
        };
        admin.load = [&](std::string_view bytes) {
            // Loads run on the developer thread, so the list is locked. The event is set at the
            // second load, which lets the test wait for both without sleeping.
            std::lock_guard lock(mu);
            loaded.emplace_back(bytes.substr(0, 1));
            if (loaded.size() == 2) bothLoaded.Set();
            return DevLoaded{std::string(bytes.substr(0, 1)), "1.0.0", true};
        };
        return admin;
    };
    // The configuration is copied, not moved, because the second Build below uses it again.
    Build(cfg, &dev);
    ext_->PreflightDev(*svc_);
    ASSERT_EQ(ext_->devFiles().size(), 2u);
    EXPECT_EQ(ext_->devFiles()[0].path, b);

    // Capturing starts before Start so that the developer-mode notice is the first line seen.
    base::LogCapture log;
    ext_->Start(ctx_, *svc_);
    // A load that never comes fails the test after 20 seconds instead of hanging it.
    auto [wait, cancel] = base::WithTimeout(ctx_, 20s);
    ASSERT_TRUE(bothLoaded.Wait(wait));
    ext_->Stop();
    // Read without the lock, which is fine once Stop has waited for the loading thread. The order
    // is the preflight's, b before a, while the notice below lists the paths as given, a before b.
    EXPECT_EQ(loaded, (std::vector<std::string>{"b", "a"}));
    auto lines = log.Messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "[dev] MODO DE DESARROLLO DE EXTENSIONES: se cargan [" + a + " " + b +
                  "] sin la aprobación de un administrador y se recargan al cambiar. Datos temporales en " +
                  dev.dataDir + " (se borran al terminar)");

    // A broken package stops the start with its number and path.
    base::WriteFileAtomic(b, "roto");
    Build(cfg, &dev);
    try {
        ext_->PreflightDev(*svc_);
        ADD_FAILURE() << "accepted";
    } catch (const base::Error& e) {
        // The number is the place in the configured list, not in the load order: b is 2 of 2 even
        // though it was loaded first above.
        EXPECT_EQ(e.Text(),
                  "Modo de desarrollo de extensiones: extensión 2 de 2 (" + b + "): no es un paquete");
    }
}

TEST_F(ExtensionsTest, TheOutboundClientSpeaksTheServiceLayersErrors) {
    Build();
    service::Options o;
    for (const auto& opt : ext_->Options()) opt(o);
    ASSERT_TRUE(o.extHTTP && o.extChecker && o.extInvoker && o.eventWake);
    // Parsing normalises the host: capitals are lowered and the trailing dot is dropped.
    EXPECT_EQ(o.extHTTP->ParseURL("https://API.Example.com./v1").Host, "api.example.com");
    auto client = extension::httpclient::New({});
    for (std::string url : {"http://api.example.com/", "https://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        // The expected code and message come from the plain client, so the test pins that the
        // service side repeats them, not their wording. If the client accepted the URL, this would
        // stay empty and could not match a text that contains "|".
        std::string want;
        try {
            client->ParseURL(url);
            client->Do(ctx_, {.Pool = "a", .Method = "GET", .URL = url});
        } catch (const extension::httpclient::Error& e) {
            want = e.Code + "|" + e.Message;
        }
        try {
            // Parsing and sending share one try, as on the plain client above, so either step may
            // be the one that refuses the URL.
            o.extHTTP->ParseURL(url);
            o.extHTTP->Do(ctx_, {.Pool = "a", .Method = "GET", .URL = url});
            ADD_FAILURE() << "no error";
        } catch (const service::ExtensionHTTPError& e) {
            EXPECT_EQ(e.Code + "|" + e.Message, want);
        }
    }
}

}  // namespace
}  // namespace qv::platform
