/*
 * Builds the extension runtime and joins its parts to the service layer: the runner, the
 * dispatcher, the event sources, the outbound HTTP client and the developer watch. Options gives
 * the services hooks and non-owning pointers into the runtime, and Start receives the finished
 * services in return. A preflight has to come before Start, which hands its files to the watch.
 * Start runs the background work on threads under one cancellable context; Stop cancels it, waits,
 * and then closes the runner and the client. disp_ and svc_ are read without the mutex, so wakes,
 * pauses and lifecycle hooks may arrive before Start.
 */
#include "platform/extensions.hpp"

#include <exception>
#include <utility>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "domain/entities.hpp"
#include "domain/errors.hpp"
#include "domain/extension_registry.hpp"
#include "extension/manifest.hpp"
#include "extension/sources/manager.hpp"
#include "platform/extensions_runtime.hpp"
#include "platform/paths.hpp"
#include "service/extensions/actions.hpp"
#include "service/extensions/extensions.hpp"
#include "service/services.hpp"
#include "store/extension_data.hpp"
#include "store/extension_repos.hpp"
#include "store/fields_repos.hpp"

namespace qv::platform {

namespace runner = extension::runner;
namespace dispatcher = extension::dispatcher;
namespace httpclient = extension::httpclient;

namespace {

// The outbound client as the service layer uses it.
class httpService final : public service::ExtensionHTTP {
public:
    // Holds a reference, not ownership: the client must outlive this adapter, which the services
    // share.
    explicit httpService(httpclient::Client& c) : c_(c) {}

    service::ExtensionHTTPURL ParseURL(std::string_view raw) const override {
        try {
            httpclient::ParsedURL u = c_.ParseURL(raw);
            return {std::move(u.url), std::move(u.host)};
        } catch (const httpclient::Error& e) {
            // Rethrown as the service layer's own type with code and message kept, so callers
            // there need not know the client's. Other exceptions pass through unchanged.
            throw service::ExtensionHTTPError(e.Code, e.Message);
        }
    }

    service::ExtensionHTTPResponse Do(const Context& ctx, const service::ExtensionHTTPRequest& req) override {
        httpclient::Request r;
        r.Pool = req.Pool;
        r.Method = req.Method;
        r.URL = req.URL;
        r.Headers = req.Headers;
        r.Body = req.Body;
        // A timeout of zero or less is handed on as 0, so the client does not see a negative
        // duration.
        r.Timeout = req.Timeout.count() > 0 ? httpclient::Duration(req.Timeout) : httpclient::Duration(0);
        try {
            httpclient::Response resp = c_.Do(ctx, r);
            return {resp.Status, std::move(resp.Headers), std::move(resp.Body)};
        } catch (const httpclient::Error& e) {
            throw service::ExtensionHTTPError(e.Code, e.Message);
        }
    }

private:
    httpclient::Client& c_;
};

// The event-source manager as the runtime drives it.
class managerSources final : public SourceManager {
public:
    // Takes ownership of the manager; the calls below pass their arguments on unchanged.
    explicit managerSources(std::unique_ptr<extension::sources::Manager> m) : m_(std::move(m)) {}

    void Open(const Context& ctx, std::string_view extensionId, std::string_view name, std::string_view url,
              const std::map<std::string, std::string>& headers) override {
        m_->Open(ctx, extensionId, name, url, headers);
    }
    void Close(const Context& ctx, std::string_view extensionId, std::string_view name) override {
        m_->Close(ctx, extensionId, name);
    }
    extension::SourceStatus Status(const Context& ctx, std::string_view extensionId,
                                   std::string_view name) override {
        return m_->Status(ctx, extensionId, name);
    }
    void Run(const Context& ctx) override { m_->Run(ctx); }
    std::function<void()> Pause(const Context& ctx) override { return m_->Pause(ctx); }

private:
    std::unique_ptr<extension::sources::Manager> m_;
};

// The services' action host as the dispatcher's host provider.
class actionHosts final : public dispatcher::HostProvider {
public:
    explicit actionHosts(std::shared_ptr<service::ExtensionActions> actions) : actions_(std::move(actions)) {}
    std::shared_ptr<extension::Host> HostFor(std::string_view extensionId,
                                             const domain::StoredEvent& event) override {
        return std::shared_ptr<extension::Host>(actions_->HostFor(extensionId, event));
    }

private:
    // Shared ownership keeps the action host alive for as long as the dispatcher's provider
    // exists.
    std::shared_ptr<service::ExtensionActions> actions_;
};

// Folds the three service hooks into Extensions::lifecycle, where the hook's name selects the
// payload members and the manifest function. Values a hook does not have are passed as "" and
// false. It refers to the runtime without owning it, so the runtime must outlive the services that
// hold these hooks.
class extensionHooks final : public service::ExtensionHooks {
public:
    explicit extensionHooks(Extensions& e) : e_(e) {}
    void OnInstall(const Context& ctx, std::string_view extensionId) override {
        e_.lifecycle(ctx, extensionId, "install", "", false);
    }
    void OnUpdate(const Context& ctx, std::string_view extensionId,
                  std::string_view previousVersion) override {
        e_.lifecycle(ctx, extensionId, "update", previousVersion, false);
    }
    void OnUninstall(const Context& ctx, std::string_view extensionId, bool keepData) override {
        e_.lifecycle(ctx, extensionId, "uninstall", "", keepData);
    }

private:
    Extensions& e_;
};

// A shared_ptr to a part the runtime owns and outlives the services with.
template <class T, class U>
std::shared_ptr<T> borrowed(U* p) {
    // The aliasing constructor with an empty owner gives a pointer that counts no references and
    // deletes nothing. Letting it take ownership would destroy the runtime's parts twice.
    return std::shared_ptr<T>(std::shared_ptr<void>(), static_cast<T*>(p));
}

// The payload of a lifecycle hook: members sorted by name.
std::string lifecyclePayload(std::string_view hook, std::string_view id, std::string_view version,
                             std::string_view previousVersion, bool keepData, bool existingData) {
    std::string out = "{";
    auto member = [&](std::string_view name) {
        // A length above 1 means something already follows the opening brace, so a comma is due.
        if (out.size() > 1) out += ',';
        base::json::AppendQuoted(out, name);
        out += ':';
    };
    // The conditional members sit where the alphabet puts them, so a new one must go in its sorted
    // place. An install gives existingData, extensionId, type, v, version; an update gives
    // extensionId, previousVersion, type, v, version.
    if (hook == "install") {
        member("existingData");
        out += existingData ? "true" : "false";
    }
    member("extensionId");
    base::json::AppendQuoted(out, id);
    if (hook == "uninstall") {
        member("keepData");
        out += keepData ? "true" : "false";
    }
    if (hook == "update") {
        member("previousVersion");
        base::json::AppendQuoted(out, previousVersion);
    }
    member("type");
    base::json::AppendQuoted(out, hook);
    member("v");
    out += '1';
    member("version");
    base::json::AppendQuoted(out, version);
    out += '}';
    return out;
}

// Whether the extension kept data from an earlier installation.
bool hasExistingData(const Context& ctx, store::Store& st, std::string_view id) {
    // Looks in three places and stops at the first hit: stored keys, entity databases, and
    // entities whose owner is this id. An extension without any stored key may still own entities.
    auto data = st.ExtensionData();
    if (data->Storage()->Usage(ctx, id).Keys > 0) return true;
    for (const auto& db : data->EntityDatabases(ctx)) {
        if (db.ExtensionId == id) return true;
    }
    for (const auto& entity : st.Entities()->List(ctx)) {
        if (entity.Owner == id) return true;
    }
    return false;
}

}  // namespace

// ---- package source ---------------------------------------------------------

extension::Package storeSource::Package(const Context& ctx, std::string_view extensionId) {
    // Filled by each attempt that fails, so it is set whenever the loop runs out and can be thrown
    // below.
    std::exception_ptr mismatch;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Hash and bytes are both fetched again on the second attempt; comparing new bytes with an
        // old hash would fail again. The package is parsed only after the two agree.
        store::StoredPackage stored = store::InstalledPackage(ctx, st_, extensionId);
        if (base::SHA256Hex(stored.Bytes) == stored.Sha256)
            return extension::ParsePackage(stored.Bytes, {}, extension::Reading::Stored);
        // The registry and the package store are written apart: read once more
        // in case an update was between the two.
        mismatch = std::make_exception_ptr(
            base::Errorf("el paquete de %q no coincide con su hash guardado", extensionId));
    }
    std::rethrow_exception(mismatch);
}

std::string storeSource::PackageHash(const Context& ctx, std::string_view extensionId) {
    // Comes from the registry entry alone. The stored bytes are not read or checked here, as
    // Package does.
    return st_.Extensions()->Get(ctx, extensionId).PackageSha256;
}

// ---- runtime ----------------------------------------------------------------

Extensions::Extensions(store::Store& st, std::unique_ptr<storeSource> source,
                       std::unique_ptr<runner::Runner> r, dispatcher::Invoker* inv,
                       std::unique_ptr<httpclient::Client> http, ExtensionsConfig cfg, const devMode* dev)
    : st_(st),
      source_(std::move(source)),
      runner_(std::move(r)),
      runnerInvoker_(std::make_unique<dispatcher::RunnerInvoker>(*runner_)),
      inv_(inv != nullptr ? inv : runnerInvoker_.get()),
      httpClient_(std::move(http)),
      http_(std::make_shared<httpService>(*httpClient_)),
      cfg_(std::move(cfg)),
      dev_(dev) {
    // The factory receives a reference to the client and a callback into this object, so both must
    // outlive the sources. A wake that comes before Start finds no dispatcher and does nothing.
    if (cfg_.newSources) sources_ = cfg_.newSources(st_, *httpClient_, [this] { wake(); });
}

Extensions::~Extensions() {
    // Does nothing more after an explicit Stop. Without one it joins the threads, since destroying
    // a std::thread that is still joinable terminates the process.
    Stop();
}

std::vector<service::Option> Extensions::Options() {
    // The runtime itself is the invoker and is passed as a borrowed pointer. The hooks are an
    // owned object, but one that refers back to the runtime, so the services must not call either
    // after it is gone.
    std::vector<service::Option> opts = {
        service::WithExtensionHooks(std::make_shared<extensionHooks>(*this)),
        service::WithEventWake([this] { wake(); }),
        service::WithExtensionInvoker(borrowed<service::ExtensionInvoker>(this)),
    };
    if (http_) opts.push_back(service::WithExtensionHTTP(http_));
    if (sources_)
        opts.push_back(service::WithExtensionSources(borrowed<service::ExtensionSources>(sources_.get())));
    if (runner_) opts.push_back(service::WithExtensionChecker(borrowed<extension::Checker>(runner_.get())));
    if (cfg_.disk) opts.push_back(service::WithDiskRoom(cfg_.disk));
    return opts;
}

void Extensions::wake() {
    // Loaded once, so the test and the call use the same pointer. Before Start it is null and the
    // wake is dropped.
    if (dispatcher::Dispatcher* d = disp_.load()) d->Wake();
}

void Extensions::Start(const Context& ctx, service::Services& svc) {
    std::lock_guard lock(mu_);
    // done_ doubles as the mark of having started: a second Start changes nothing.
    if (done_) return;
    // From here on lifecycle hooks can run. The pointer is not owned, so svc has to outlive the
    // runtime's use of it.
    svc_.store(&svc);
    hosts_ = std::make_unique<actionHosts>(svc.Actions);
    // Copied so that the identity lookup holds the actions itself and does not depend on svc.
    std::shared_ptr<service::ExtensionActions> actions = svc.Actions;
    dispatcher_ = dispatcher::New(
        st_, *inv_, hosts_.get(), [actions](std::string_view id) { return actions->IdentityOf(id); }, nullptr,
        limits_);
    // Published after construction is complete, so wake and Pause see either null or a usable
    // dispatcher.
    disp_.store(dispatcher_.get());

    auto [rctx, cancel] = base::WithCancel(ctx);
    cancel_ = cancel;
    done_ = std::make_shared<base::Event>();
    // The event is captured as a shared pointer, so the thread and Stop each hold it.
    runtime_ = std::thread([this, rctx = rctx, done = done_] {
        std::thread sourceTask;
        if (sources_) {
            // The sources need a thread of their own because the dispatcher's Run occupies this
            // one. Each thread catches its exceptions, since one escaping a thread function would
            // terminate the process.
            sourceTask = std::thread([this, rctx] {
                try {
                    sources_->Run(rctx);
                } catch (...) {
                    base::Logf("extensiones: fuentes: %v", std::current_exception());
                }
            });
        }
        try {
            dispatcher_->Run(rctx);
        } catch (...) {
            base::Logf("extensiones: %v", std::current_exception());
        }
        // Joined before the event is set, so done means that the dispatcher and the sources have
        // both ended, even if one of them failed early.
        if (sourceTask.joinable()) sourceTask.join();
        done->Set();
    });
    // Comes last: a package loaded by the watch triggers lifecycle hooks, and while svc_ is unset
    // those would be skipped, or refused for a package with entities.
    if (dev_ != nullptr && !dev_->extensions.empty()) startDev(rctx, svc, dev_->extensions);
}

std::function<void()> Extensions::Pause(const Context& ctx) {
    dispatcher::Dispatcher* d = disp_.load();
    // Before Start there is nothing to pause. The caller still gets a function it can call to
    // resume.
    if (d == nullptr) return [] {};
    std::function<void()> resumeDispatcher = d->Pause(ctx);
    if (!sources_) return resumeDispatcher;
    std::function<void()> resumeSources;
    try {
        resumeSources = sources_->Pause(ctx);
    } catch (...) {
        // The caller gets no resume function when this throws, so the dispatcher must be set going
        // again here or it would stay paused.
        resumeDispatcher();
        throw;
    }
    // Resumes in the reverse order of pausing: sources first, then the dispatcher.
    return [resumeSources, resumeDispatcher] {
        resumeSources();
        resumeDispatcher();
    };
}

void Extensions::Stop() {
    std::call_once(stopOnce_, [this] {
        base::CancelFunc cancel;
        std::shared_ptr<base::Event> done;
        std::shared_ptr<base::Event> devDone;
        {
            // The handles are copied under the lock and waited on outside it, so mu_ is not held
            // while the tasks finish.
            std::lock_guard lock(mu_);
            cancel = cancel_;
            done = done_;
            devDone = devDone_;
        }
        // Without a Start there is no event, and cancel would be an empty function that throws
        // when called.
        if (done) {
            // One cancel reaches the dispatcher, the sources and the developer watch, which all
            // run under the context made in Start.
            cancel();
            // Neither wait can be cut short: the tasks end once their context does.
            (void)done->Wait(Context{});
            if (runtime_.joinable()) runtime_.join();
            if (devDone) {
                (void)devDone->Wait(Context{});
                if (devThread_.joinable()) devThread_.join();
            }
        }
        // Closed last, after the joins, because the dispatcher and a package load may use the
        // runner or the client until their threads end.
        runner_->Close(Context{});
        httpClient_->Close();
    });
}

std::string Extensions::invokeFunction(const Context& ctx, std::string_view extensionId, std::string_view fn,
                                       std::string_view input, extension::Host& host, bool nested) {
    runner::Request req;
    req.ExtensionID = std::string(extensionId);
    req.Function = std::string(fn);
    req.Input = std::string(input);
    req.Kind = runner::KindFunction;
    req.Nested = nested;
    // A plain pointer to the caller's host, which has to stay valid until Invoke returns.
    req.Host = &host;
    try {
        return inv_->Invoke(ctx, req).Output;
    } catch (const std::exception& e) {
        // A runner failure becomes a service::InvokeError that keeps kind, message and stderr.
        // Anything else is rethrown as the original exception, with its type intact.
        if (const auto* err = base::As<runner::Error>(e)) {
            throw service::InvokeError(runner::String(err->Kind), err->Message, err->Stderr);
        }
        throw;
    }
}

std::string Extensions::InvokeFn(const Context& ctx, std::string_view extensionId, std::string_view fn,
                                 std::string_view input, extension::Host& host) {
    return invokeFunction(ctx, extensionId, fn, input, host, false);
}

std::string Extensions::InvokeNested(const Context& ctx, std::string_view extensionId, std::string_view fn,
                                     std::string_view input, extension::Host& host) {
    // Differs from InvokeFn only in the nested mark that the runner's request carries.
    return invokeFunction(ctx, extensionId, fn, input, host, true);
}

// Runs in three steps: read the stored extension and its manifest, decide whether the hook
// applies, then hand a callback to RunLifecycle, which gets the manifest's entities too. An
// exception thrown here reaches the service that called the hook.
void Extensions::lifecycle(const Context& ctx, std::string_view extensionId, std::string_view hook,
                           std::string_view previousVersion, bool keepData) {
    domain::Extension ext;
    try {
        ext = st_.Extensions()->Get(ctx, extensionId);
    } catch (const std::exception& e) {
        // An extension no longer in the registry has no hook to run, so this is not an error.
        if (base::Is(e, store::ErrNotFound)) return;
        throw;
    }
    extension::Manifest manifest;
    try {
        manifest = extension::ParseManifest(ext.Manifest.text);
    } catch (...) {
        throw base::Errorf("el manifest guardado no se puede leer: %w", std::current_exception());
    }
    // Stored schemas count as well as declared ones: an update whose manifest drops its last
    // entity still has schemas from the version before.
    const bool entities =
        manifest.DeclaresEntities() || !st_.ExtensionData()->Entities()->Schemas(ctx, extensionId).empty();

    service::Services* svc = svc_.load();
    // Covers both a runtime not started and extensions switched off. An install or update with
    // entities is refused, an uninstall goes ahead without its hook, and without entities the hook
    // is skipped silently.
    if (svc == nullptr || !st_.ExtensionSwitch()->Get(ctx).Enabled) {
        if (hook != "uninstall" && entities) throw base::Error(service::ErrExtensionsSwitchedOff);
        return;
    }
    // A disabled extension is skipped unless it has entities, in which case RunLifecycle must
    // still receive them.
    if (!ext.Enabled && !entities) return;
    // Refers into the local manifest, which lives until this method returns. A hook name other
    // than update or uninstall falls to OnInstall.
    const std::string& fn = hook == "update"      ? manifest.OnUpdate
                            : hook == "uninstall" ? manifest.OnUninstall
                                                  : manifest.OnInstall;
    // The store is searched only for an install, the one hook whose payload carries existingData.
    const bool existing = hook == "install" && hasExistingData(ctx, st_, extensionId);
    const std::string payload =
        lifecyclePayload(hook, extensionId, ext.Version, previousVersion, keepData, existing);
    const std::string id(extensionId);
    // Captures locals by reference, so it must be called before this method returns and not be
    // kept. With no function named it does nothing, but RunLifecycle is still called for the
    // entities.
    LifecycleRun run = [&](extension::Host& host) {
        if (fn.empty()) return;
        runner::Request req;
        req.ExtensionID = id;
        req.Function = fn;
        req.Input = payload;
        req.Kind = runner::KindLifecycle;
        req.Host = &host;
        inv_->Invoke(ctx, req);
    };
    if (cfg_.runLifecycle) {
        cfg_.runLifecycle(ctx, *svc, extensionId, hook, run, manifest.Entities);
    } else {
        svc->Actions->RunLifecycle(ctx, extensionId, hook, run, manifest.Entities);
    }
}

// ---- developer mode -----------------------------------------------------------

DevAdministration Extensions::devAdministration(service::Services& svc) {
    if (cfg_.devAdministration) return cfg_.devAdministration(svc);
    // Both callbacks keep this plain pointer, and the watch thread goes on using them. The
    // services must therefore last until Stop has joined that thread.
    service::ExtensionsModule* extensions = svc.Extensions.get();
    DevAdministration admin;
    admin.validate = [extensions](std::string_view bytes) {
        service::DevPackage pkg = extensions->DevValidate(bytes);
        return DevPackage{std::move(pkg.Id), std::move(pkg.Version), std::move(pkg.Sha256),
                          std::move(pkg.Requires)};
    };
    admin.load = [extensions](std::string_view bytes) {
        auto [view, changed] = extensions->DevLoad(bytes);
        return DevLoaded{view.Extension.Id, view.Extension.Version, changed};
    };
    return admin;
}

void Extensions::PreflightDev(service::Services& svc) {
    if (dev_ == nullptr || dev_->extensions.empty()) return;
    DevAdministration admin = devAdministration(svc);
    std::map<std::string, std::vector<std::string>> requirements;
    // Notes the requirements on the side while the preflight validates, because a devFile has no
    // field for them.
    auto validate = [&](std::string_view bytes) {
        DevPackage pkg = admin.validate(bytes);
        requirements[pkg.Id] = pkg.Requires;
        return pkg;
    };
    try {
        // requirements goes in by reference and is read inside orderDevFiles, after preflightDev
        // has returned. It is complete by then, whatever the order in which the arguments are
        // evaluated.
        devFiles_ = orderDevFiles(preflightDev(dev_->extensions, validate, devWait), requirements);
    } catch (...) {
        throw base::Errorf("Modo de desarrollo de extensiones: %w", std::current_exception());
    }
}

void Extensions::startDev(const Context& ctx, service::Services& svc, const std::vector<std::string>& paths) {
    std::string list = "[";
    // Two paths a and b are shown as [a b].
    for (size_t i = 0; i < paths.size(); ++i) list += (i ? " " : "") + paths[i];
    list += "]";
    base::Logf(
        "[dev] MODO DE DESARROLLO DE EXTENSIONES: se cargan %v sin la aprobación de un administrador y se "
        "recargan al cambiar. Datos temporales en %s (se borran al terminar)",
        list, dev_->dataDir);
    // Files from a preflight carry their id and hash, so the first pass loads them without
    // validating again.
    std::vector<devFile> files = devFiles_;
    if (files.empty()) {
        // With no preflight the files start as bare paths, and the first pass validates them and
        // learns their ids.
        for (const std::string& p : paths) files.push_back(devFile{.path = p});
    }
    DevAdministration admin = devAdministration(svc);
    devDone_ = std::make_shared<base::Event>();
    // Owns copies of the files, the callbacks and the context, and does not touch this object.
    // startDev runs under the lock held by Start, which is also what Stop takes to read devDone_.
    devThread_ = std::thread([ctx, files = std::move(files), admin = std::move(admin), done = devDone_] {
        watchDev(ctx, files, admin.validate, admin.load, std::chrono::milliseconds(500),
                 [](std::string_view line) { base::Log(line); });
        done->Set();
    });
}

// ---- construction -------------------------------------------------------------

std::unique_ptr<ExtensionRuntime> NewExtensions(store::Store& st, ExtensionsConfig cfg) {
    // Made before the runner, which is given a plain pointer to it. Moving the unique_ptr into the
    // runtime later leaves the object at the same address, so that pointer stays good.
    auto source = std::make_unique<storeSource>(st);
    std::unique_ptr<runner::Runner> r;
    try {
        r = runner::New(source.get(), runner::Config{.CacheDir = DataPath({"wasm-cache"})});
    } catch (...) {
        throw base::Errorf("extensiones: %w", std::current_exception());
    }
    auto http = httpclient::New(httpclient::Config{});
    // A factory already present in cfg is kept; the real manager is only the default.
    if (!cfg.newSources) {
        // The lambda keeps its own copy of cfg.disk because the manager receives just the raw
        // pointer. The factory is stored in the runtime's configuration, and the copy lives there
        // with it.
        cfg.newSources = [disk = cfg.disk](store::Store& st, httpclient::Client& client,
                                           std::function<void()> wake) {
            return std::make_unique<managerSources>(extension::sources::New(extension::sources::Config{
                .Store = &st, .Client = &client, .Wake = std::move(wake), .Disk = disk.get()}));
        };
    }
    // The null invoker makes the constructor use the one it builds around the runner.
    return std::make_unique<Extensions>(st, std::move(source), std::move(r), nullptr, std::move(http),
                                        std::move(cfg), DevMode());
}

}  // namespace qv::platform
