#include "extension/runner/runner.hpp"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>

#include "base/env.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/memory.hpp"
#include "base/timeutil.hpp"
#include "extension/manifest.hpp"
#include "extension/runner/budget.hpp"
#include "extension/runner/engines.hpp"
#include "extension/runner/invoke.hpp"
#include "extension/runner/module_cache.hpp"
#include "extension/runner/slots.hpp"

namespace qv::extension::runner {

namespace {

slotQueue::Bounds slotBounds(const Limits& l) {
    return {l.MaxConcurrent, l.MaxPerExtension, l.MaxWaiting, std::max(1, l.MaxWaiting / 2), l.MaxWait};
}

}  // namespace

// Set in the environment (any value), every call that is not nested and
// every check writes to the log what the budget holds once it ended: for
// the budget benchmark, which sets it against the process's resident size.
bool Runner::logsBudget() {
    static const bool on = !base::Env("QUORVANE_EXTENSION_MEMORY_LOG").empty();
    return on;
}

Runner::budgetLine::~budgetLine() {
    if (on)
        base::Logf("extensiones: el presupuesto de memoria tiene %d KiB contados",
                   runner.budget_->Used() >> 10);
}

Runner::Runner(extension::Source* source, Config config)
    : source_(source),
      config_(std::move(config)),
      limits_(withDefaults(config_.Limits)),
      timers_(config_.Timers != nullptr ? *config_.Timers : base::SystemTimers()),
      budget_(std::make_unique<memoryBudget>(static_cast<uint64_t>(limits_.MemoryBudget),
                                             [this] { return reclaim(); })),
      cache_(std::make_unique<moduleCache>(limits_.MaxModules, timers_)),
      slots_(std::make_unique<slotQueue>(slotBounds(limits_), timers_)) {
    auto [ctx, cancel] = base::WithCancel(Context());
    stopSweeps_ = cancel;
    sweeper_ = std::thread([this, ctx = ctx] {
        while (
            base::SleepFor(ctx, std::chrono::duration_cast<Context::Duration>(limits_.KeepIdle), timers_)) {
            sweep();
        }
    });
}

Runner::~Runner() {
    stopSweeps_();
    if (sweeper_.joinable()) sweeper_.join();
    // What the engine keeps in this runner's budget goes with it.
    if (engine::Engine* engine = engine_.load()) engine->DropIdle(budget_.get(), false);
}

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

engine::Engine& Runner::engine() {
    // The engine is chosen, and V8 loaded, on the first compile.
    engine::Engine& engine = ChooseEngine(config_.Interpreter);
    engine_.store(&engine);
    return engine;
}

compiledModule Runner::compile(const Context& ctx, const extension::Package& package, bool wait,
                               Reservation held) {
    ctx.ThrowIfDone();
    std::vector<std::string> calls;
    if (package.Manifest) calls = package.Manifest->HostCalls();
    engine::Engine& engine = this->engine();
    const std::span<const uint8_t> wasm(reinterpret_cast<const uint8_t*>(package.Wasm.data()),
                                        package.Wasm.size());
    // What compiling holds is set aside first, before the compile's time
    // starts; the module then keeps what it turned out to hold.
    if (!held) held = reserveCompile(ctx, engine, wasm, 2 * wasm.size(), wait);
    auto [limited, cancel] = base::WithTimeout(
        ctx, std::chrono::duration_cast<Context::Duration>(limits_.CompileTimeout), timers_);
    const base::CancelOnExit cancelOnExit(cancel);
    compiledModule out;
    try {
        // What it allocates meanwhile is bounded by what was set aside, less
        // the package's module, which the caller holds already.
        out.cp = CompilePlugin(engine, wasm, hostFunctions(calls),
                               PluginLimits{limits_.MaxPages, limits_.MaxVarBytes, limits_.MaxTableElements},
                               limited, budget_.get(),
                               held.Bytes() - std::min<uint64_t>(held.Bytes(), wasm.size()));
    } catch (const std::exception&) {
        // Out of its own time, not the caller's: the server is busy, and the
        // same module may compile when asked again.
        if (limited.Done() && !ctx.Done()) throw Error(ErrKind::Busy, compileTookTooLong());
        throw;
    }
    const uint64_t bytes = out.cp->Bytes();
    if (bytes > held.Bytes()) {
        held.ForceGrow(bytes - held.Bytes());
    } else {
        held.Shrink(held.Bytes() - bytes);
    }
    out.bytes = std::move(held);
    return out;
}

std::string Runner::compileTookTooLong() const {
    return base::Format("compilar el módulo tomó más de %s", base::FormatDuration(limits_.CompileTimeout));
}

Reservation Runner::reserveCompile(const Context& ctx, const engine::Engine& engine,
                                   std::span<const uint8_t> wasm, uint64_t copies, bool wait) {
    // Beside what the engine holds, the copies of the module held meanwhile
    // (the package's and the capped one the engine is given). A module
    // whose estimate passes the whole budget compiles alone.
    const uint64_t estimate = std::min(engine.CompileBytes(wasm) + copies, budget_->Limit());
    return reserve(ctx, estimate, wait, "no hubo memoria libre para compilar el módulo en %s");
}

Reservation Runner::reserve(const Context& ctx, uint64_t bytes, bool wait, std::string_view busy) {
    if (Reservation r = budget_->TryReserve(bytes)) return r;
    // A nested call waits for nobody: it holds its callers' memory, and
    // they may be what it would wait for.
    if (!wait || bytes > budget_->Limit()) throw Error(ErrKind::Guest, std::string(kOutOfMemory));
    // Running invocations give theirs back within their time limits.
    auto [waiting, cancel] =
        base::WithTimeout(ctx, std::chrono::duration_cast<Context::Duration>(limits_.MaxWait), timers_);
    const base::CancelOnExit cancelOnExit(cancel);
    if (Reservation r = budget_->Reserve(waiting, bytes)) return r;
    if (ctx.Done()) throw ctxError(ctx, "esperar memoria");
    throw Error(ErrKind::Busy, base::Format(busy, base::FormatDuration(limits_.MaxWait)));
}

entry* Runner::acquire(const Context& ctx, const std::string& extensionId, bool nested) {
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
                return compile(ctx, package, !nested, {});
            });
        } catch (const base::Error& e) {
            if (!base::Is(e, errPackageChanged)) throw;
            if (attempt == 2) throw base::Errorf("el paquete de la extensión cambia sin parar: %w", e);
        }
    }
}

Reservation Runner::reserveInstance(const Context& ctx, const Request& req, const CompiledPlugin& plugin) {
    // Beside the instance: the input, the standard error kept and the output
    // copied out.
    const uint64_t bytes = plugin.InstanceBytes() + (req.Nested ? 0 : plugin.Engine().RunBytes()) +
                           req.Input.size() + static_cast<uint64_t>(limits_.MaxStderrBytes) +
                           static_cast<uint64_t>(limits_.MaxOutputBytes);
    return reserve(ctx, bytes, !req.Nested, "no hubo memoria libre para la extensión en %s");
}

Result Runner::Invoke(const Context& ctx, const Request& req) {
    const budgetLine line{*this, logsBudget() && !req.Nested};
    if (closed_.load()) throw Error(ErrKind::Load, "el runner está cerrado");
    if (source_ == nullptr || req.Host == nullptr) {
        throw Error(ErrKind::Load, "falta la fuente de paquetes o el host de acciones");
    }
    entry* held = nullptr;
    try {
        held = acquire(ctx, req.ExtensionID, req.Nested);
    } catch (const std::exception& e) {
        if (ctx.Done()) throw ctxError(ctx, "cargar el módulo");
        // No room to compile it in time: the same call may be made again.
        if (const auto* busy = dynamic_cast<const Error*>(&e); busy != nullptr && busy->Kind == ErrKind::Busy)
            throw *busy;
        throw Error(ErrKind::Load, firstLine(std::string("no se pudo cargar el módulo: ") + e.what()),
                    std::current_exception());
    }
    // The instance's memory is given back after the module, whatever
    // happens below: whoever waits for memory then finds the module free to
    // take back too.
    Reservation instance;
    struct Release {
        moduleCache& cache;
        entry* held;
        ~Release() { cache.release(held); }
    } release{*cache_, held};

    slotQueue::Slot slot;
    if (!req.Nested) {
        switch (slots_->Acquire(ctx, req.ExtensionID, slot)) {
            case slotQueue::Outcome::Granted:
                break;
            case slotQueue::Outcome::Ended:
                throw ctxError(ctx, "esperar turno");
            case slotQueue::Outcome::QueueFull:
                throw Error(ErrKind::Busy, "la extensión ya tiene demasiadas invocaciones esperando turno");
            case slotQueue::Outcome::WaitedTooLong:
                throw Error(ErrKind::Busy, base::Format("la extensión esperó turno más de %s",
                                                        base::FormatDuration(limits_.MaxWait)));
        }
    }
    instance = reserveInstance(ctx, req, *held->cp);
    invocation inv(req.Host, limits_.MaxHostCalls, limits_.MaxHostResponseBytes);
    return runCompiled(ctx, *held->cp, limits_, req.Function,
                       {reinterpret_cast<const uint8_t*>(req.Input.data()), req.Input.size()}, req.Kind,
                       req.Log, inv, budget_.get());
}

bool Runner::reclaim() {
    // Kept instances only save time, idle isolates the making of one: all
    // of them go before any module.
    bool dropped = false;
    for (const auto& cp : cache_->modules()) dropped = cp->DropKept(false) || dropped;
    if (dropped) return true;
    engine::Engine* engine = engine_.load();
    if (engine != nullptr && engine->DropIdle(budget_.get(), false)) return true;
    return cache_->evictUnheld();
}

void Runner::sweep() {
    for (const auto& cp : cache_->modules()) cp->DropKept(true);
    cache_->evictUnusedSince(timers_.Now() - limits_.KeepIdle);
    if (engine::Engine* engine = engine_.load()) {
        engine->DropIdle(budget_.get(), true);
        engine->Sweep();
    }
    // What the work since the last sweep freed goes back to the system.
    if (budget_->GaveBackSinceLastAsked()) base::GiveBackFreedMemory();
}

void Runner::Close(const Context&) {
    if (closed_.exchange(true)) return;
    stopSweeps_();
    cache_->closeAll();
}

runner::Stats Runner::Stats() const {
    moduleCache::Counts c = cache_->stats();
    return {c.entries, c.compiles, c.evictions, budget_->Used(), slots_->Waiting()};
}

}  // namespace qv::extension::runner
