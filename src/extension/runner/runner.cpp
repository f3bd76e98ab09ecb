#include "extension/runner/runner.hpp"

#include <filesystem>
#include <system_error>

#include "base/format.hpp"
#include "extension/manifest.hpp"
#include "extension/runner/engines.hpp"
#include "extension/runner/invoke.hpp"
#include "extension/runner/module_cache.hpp"

namespace qv::extension::runner {

Runner::Runner(extension::Source* source, Config config)
    : source_(source),
      config_(std::move(config)),
      limits_(withDefaults(config_.Limits)),
      cache_(std::make_unique<moduleCache>(limits_.MaxModules)),
      slots_(limits_.MaxConcurrent) {}

Runner::~Runner() = default;

std::unique_ptr<Runner> New(extension::Source* source, Config config) {
    // V8 keeps no compiled code on disk: the folder is made, so a later
    // engine that does can use it, and stays empty.
    if (!config.CacheDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(config.CacheDir, ec);
        if (ec) {
            throw base::Errorf("runner: abrir la caché de compilación: %w",
                               base::Error(base::Format("%s: %s", config.CacheDir, ec.message())));
        }
    }
    return std::make_unique<Runner>(source, std::move(config));
}

std::shared_ptr<const CompiledPlugin> Runner::compile(const Context& ctx, const extension::Package& package) {
    auto [limited, cancel] =
        base::WithTimeout(ctx, std::chrono::duration_cast<Context::Duration>(limits_.CompileTimeout));
    const base::CancelOnExit cancelOnExit(cancel);
    limited.ThrowIfDone();
    std::vector<std::string> calls;
    if (package.Manifest) calls = package.Manifest->HostCalls();
    // The engine is chosen, and V8 loaded, on the first compile.
    engine::Engine& engine = ChooseEngine(config_.Interpreter);
    return CompilePlugin(engine, {reinterpret_cast<const uint8_t*>(package.Wasm.data()), package.Wasm.size()},
                         hostFunctions(calls),
                         PluginLimits{limits_.MaxPages, limits_.MaxVarBytes, limits_.MaxTableElements},
                         limited);
}

entry* Runner::acquire(const Context& ctx, const std::string& extensionId) {
    for (int attempt = 1;; ++attempt) {
        std::string hash;
        try {
            hash = source_->PackageHash(ctx, extensionId);
        } catch (const std::exception& e) {
            throw base::Errorf("leer el hash del paquete: %w", e);
        }
        try {
            return cache_->acquire(ctx, hash, [&] {
                extension::Package package;
                try {
                    package = source_->Package(ctx, extensionId);
                } catch (const std::exception& e) {
                    throw base::Errorf("leer el paquete: %w", e);
                }
                if (package.Sha256 != hash) throw base::Error(errPackageChanged);
                return compile(ctx, package);
            });
        } catch (const base::Error& e) {
            if (!base::Is(e, errPackageChanged)) throw;
            if (attempt == 2) throw base::Errorf("el paquete de la extensión cambia sin parar: %w", e);
        }
    }
}

Result Runner::Invoke(const Context& ctx, const Request& req) {
    if (closed_.load()) throw Error(ErrKind::Load, "el runner está cerrado");
    if (source_ == nullptr || req.Host == nullptr) {
        throw Error(ErrKind::Load, "falta la fuente de paquetes o el host de acciones");
    }
    entry* held = nullptr;
    try {
        held = acquire(ctx, req.ExtensionID);
    } catch (const std::exception& e) {
        if (ctx.Done()) throw ctxError(ctx, "cargar el módulo");
        throw Error(ErrKind::Load, firstLine(std::string("no se pudo cargar el módulo: ") + e.what()),
                    std::current_exception());
    }
    // Given back last, whatever happens below.
    struct Release {
        moduleCache& cache;
        entry* held;
        ~Release() { cache.release(held); }
    } release{*cache_, held};

    base::SemaphorePermit slot;
    if (!req.Nested) {
        slot = slots_.AcquirePermit(ctx);
        if (!slot) throw ctxError(ctx, "esperar turno");
    }
    invocation inv(req.Host, limits_.MaxHostCalls, limits_.MaxHostResponseBytes);
    return runCompiled(ctx, *held->cp, limits_, req.Function,
                       {reinterpret_cast<const uint8_t*>(req.Input.data()), req.Input.size()}, req.Kind,
                       req.Log, inv);
}

void Runner::Close(const Context&) {
    if (closed_.exchange(true)) return;
    cache_->closeAll();
}

runner::Stats Runner::Stats() const {
    moduleCache::Counts c = cache_->stats();
    return {c.entries, c.compiles, c.evictions};
}

}  // namespace qv::extension::runner
