#pragma once

// The runner's limits, invocation kinds, results and classified errors.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/timers.hpp"
#include "extension/package.hpp"

namespace qv::extension::runner {

using Duration = std::chrono::nanoseconds;

// Request kinds; each picks its time limit.
enum Kind : int { KindEvent = 0, KindLifecycle = 1, KindFunction = 2 };

struct Limits {
    Duration EventTimeout{0};
    Duration LifecycleTimeout{0};
    Duration FnTimeout{0};
    Duration CompileTimeout{0};
    uint32_t MaxPages = 0;
    uint32_t MaxTableElements = 0;  // of each table of an instance
    int64_t MaxVarBytes = 0;
    int MaxOutputBytes = 0;
    int MaxHostCalls = 0;
    int MaxHostResponseBytes = 0;
    int MaxLogMessages = 0;
    int MaxLogBytes = 0;
    int MaxStderrBytes = 0;
    int StderrReport = 0;
    int MaxConcurrent = 0;
    int MaxModules = 0;
    int MaxPerExtension = 0;   // slots one extension holds at once: half of MaxConcurrent
    int MaxWaiting = 0;        // calls waiting for a slot: twice MaxConcurrent, half of them one extension's
    Duration MaxWait{0};       // the longest wait for a slot, or for memory: 15 s
    int64_t MemoryBudget = 0;  // bytes all extension work may hold: 768 MiB
    Duration KeepIdle{0};      // what is kept for reuse goes after this long unused: 20 s

    // LifecycleTimeout for kind 1, FnTimeout for kind 2, EventTimeout for any other.
    Duration timeout(int kind) const;
};

// Every field that is 0 or negative takes its default.
Limits withDefaults(Limits limits);

enum class ErrKind : int {
    Timeout = 1,
    Canceled = 2,
    Exit = 3,
    Guest = 4,
    HostLimit = 5,
    Host = 6,
    OutputTooLarge = 7,
    Load = 8,
    Busy = 9,  // no slot or no memory for it in time: the same call may be made again
};

// "timeout", "canceled", ...; any other value "kind-%d".
std::string String(ErrKind kind);

// The failure of an invocation; the cause, when there is one, is its only cause.
class Error : public base::Error {
public:
    Error(ErrKind kind, std::string message, std::exception_ptr cause = nullptr);

    ErrKind Kind;
    std::string Message;
    int ExitCode = 0;
    std::string Stderr;

    std::exception_ptr Unwrap() const { return Causes().empty() ? nullptr : Causes().front(); }
};

struct Result {
    std::string Output;
    std::string Stderr;
    int LogsDropped = 0;
    std::chrono::nanoseconds Duration{0};
};

// The first line of an error text, trimmed, at most 300 bytes (297 and "...",
// never cutting a character in two).
std::string firstLine(std::string_view text);

// Standard error of one invocation: keeps the first `limit` bytes, takes all.
class capWriter {
public:
    explicit capWriter(int limit) : limit_(static_cast<size_t>(limit)) {}
    void Write(std::string_view bytes);
    // The first `report` bytes kept, cut at a character boundary.
    std::string Report(int report) const;
    size_t Size() const { return buf_.size(); }

private:
    size_t limit_;
    std::string buf_;
};

// Log messages of one invocation: the first `maxMessages` passed on, each cut
// to `maxBytes` (at a character boundary), the rest counted as dropped.
class logSink {
public:
    using Callback = std::function<void(int level, std::string_view message)>;
    logSink(int maxMessages, int maxBytes, Callback log)
        : maxMessages_(maxMessages), maxBytes_(maxBytes), log_(std::move(log)) {}
    void Message(int level, std::string_view message);
    int Dropped() const;

private:
    const int maxMessages_;
    const int maxBytes_;
    Callback log_;
    mutable std::mutex mu_;
    int seen_ = 0;
    int dropped_ = 0;
};

// The Error for a context that ended during `step`.
Error ctxError(const Context& ctx, std::string_view step);

struct Config {
    std::string CacheDir;  // folder of compiled code; empty: in memory only
    bool Interpreter = false;
    runner::Limits Limits;
    base::TimerSource* Timers = nullptr;  // waits and sweeps; the system's
};

// One invocation.
struct Request {
    std::string ExtensionID;
    std::string Function;
    std::string Input;
    int Kind = KindEvent;
    bool Nested = false;              // inside a host call of another invocation: takes no slot
    extension::Host* Host = nullptr;  // required
    logSink::Callback Log;            // levels 1 (trace) to 5 (error); may be empty
};

struct Stats {
    int Modules = 0;
    uint64_t Compiles = 0;
    uint64_t Evictions = 0;
    uint64_t MemoryUsed = 0;  // of the budget, now
    int Waiting = 0;          // calls waiting for a slot, now
};

class CompiledPlugin;
class moduleCache;
namespace engine {
class Engine;
}
class memoryBudget;
class Reservation;
class slotQueue;
struct entry;
struct compiledModule;

// Runs the modules of installed extensions: compiled once per package
// content, each invocation on a fresh instance or one reset to its state after
// initialisation, every invocation bounded, and all they hold together within
// one memory budget.
class Runner final : public extension::Checker {
public:
    Runner(extension::Source* source, Config config);
    ~Runner() override;

    // Throws Error in every case of failure. Any number of threads may call it.
    Result Invoke(const Context& ctx, const Request& req);
    // Whether `package`'s module will run here: throws ValidationError with
    // the issues, or another error when the check itself failed.
    void Check(const Context& ctx, const extension::Package& package) override;
    void Close(const Context& ctx);
    runner::Stats Stats() const;

private:
    // Writes what the budget holds to the log when it goes, if the
    // environment asks for it (logsBudget).
    struct budgetLine {
        const Runner& runner;
        bool on;
        ~budgetLine();
    };
    static bool logsBudget();

    // The engine modules are compiled for, remembered for the sweeps.
    engine::Engine& engine();
    // With `wait`, waits for the budget's room to compile (within MaxWait)
    // before the compile's time starts; a nested call, holding its callers'
    // memory, does not. `held`, when given, is that room already taken. A
    // compile that runs out of CompileTimeout (and not `ctx` with it) throws
    // Error of kind Busy.
    compiledModule compile(const Context& ctx, const extension::Package& package, bool wait,
                           Reservation held);
    // What a busy answer says when compiling ran out of CompileTimeout.
    std::string compileTookTooLong() const;
    entry* acquire(const Context& ctx, const std::string& extensionId, bool nested);
    // The budget's room for compiling `wasm` on `engine`, with `copies`
    // bytes of the module held beside, for as long as the compilation runs;
    // throws as reserve does.
    Reservation reserveCompile(const Context& ctx, const engine::Engine& engine,
                               std::span<const uint8_t> wasm, uint64_t copies, bool wait);
    // The budget's room for one instance of `plugin` and what the call holds
    // beside it; throws as reserve does.
    Reservation reserveInstance(const Context& ctx, const Request& req, const CompiledPlugin& plugin);
    // `bytes` of the budget once what is held for reuse made room for them;
    // else, with `wait`, waits up to MaxWait and throws Error of kind Busy
    // with `busy` (naming MaxWait) when none came, or the context's error;
    // without, throws kind Guest with kOutOfMemory at once.
    Reservation reserve(const Context& ctx, uint64_t bytes, bool wait, std::string_view busy);
    // Gives back one thing held for reuse, for the budget; whether it did.
    bool reclaim();
    // Drops what was kept for reuse and went unused since the last sweep.
    void sweep();

    extension::Source* source_;
    Config config_;
    runner::Limits limits_;
    base::TimerSource& timers_;
    std::unique_ptr<memoryBudget> budget_;
    std::unique_ptr<moduleCache> cache_;
    std::unique_ptr<slotQueue> slots_;
    std::atomic<bool> closed_{false};
    std::atomic<engine::Engine*> engine_{nullptr};  // once a module was compiled
    base::CancelFunc stopSweeps_;
    std::thread sweeper_;
};

// The only failure is a compilation-cache folder that cannot be made.
std::unique_ptr<Runner> New(extension::Source* source, Config config);

// Loading found a package other than the one whose hash it had read.
inline constexpr base::Sentinel errPackageChanged{"runner: el paquete cambió mientras se cargaba"};

}  // namespace qv::extension::runner
