#pragma once

// The plug-in layer: a module compiled with the kernel of the plug-in ABI
// ("extism:host/env"), WASI preview 1 and the server's host functions as its
// imports, and calls of its exported functions, each on a fresh (or reset)
// instance with its own kernel state (memory blocks, input, output, error
// text, variables).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/allocations.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/memory.hpp"
#include "extension/runner/budget.hpp"
#include "extension/runner/engine.hpp"
#include "extension/runner/module_info.hpp"
#include "extension/wasm_module.hpp"

namespace qv::extension::runner {

inline constexpr std::string_view kKernelModule = "extism:host/env";
inline constexpr std::string_view kUserModule = "extism:host/user";
inline constexpr std::string_view kWasiModule = "wasi_snapshot_preview1";
inline constexpr uint64_t kPageBytes = 65536;

// What an invocation ends with when it would take more memory than the
// budget has left.
inline constexpr std::string_view kOutOfMemory = "la extensión pasó de la memoria disponible";

// A call that ended by the module's exit with a status other than 0.
class ExitError : public base::Error {
public:
    explicit ExitError(int status);
    int Status() const { return status_; }

private:
    int status_;
};

struct PluginLimits {
    uint32_t maxPages = extension::MaxPages;                  // guest memory and kernel memory, each
    int64_t maxVarBytes = 65536;                              // keys and values of all variables together
    uint32_t maxTableElements = extension::MaxTableElements;  // each table of the guest
};

class PluginCall;

// Where a call's kernel block entries live: chunks taken from the call's
// budget before they are made (the large ones in pages of their own) and
// given back when the call ends, so the count is what the entries take from
// the system however often blocks are freed and made again.
class entryChunks final : public std::pmr::memory_resource {
public:
    explicit entryChunks(memoryBudget* budget);
    entryChunks(const entryChunks&) = delete;
    entryChunks& operator=(const entryChunks&) = delete;

private:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* p, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    Reservation held_;
};

// A host function of "extism:host/user": one i64 in, one i64 out. It may
// throw to end the invocation.
struct UserFunc {
    std::string name;
    std::function<uint64_t(PluginCall& call, uint64_t arg)> body;
};

// A compiled plug-in, shared read-only by concurrent calls.
class CompiledPlugin {
public:
    const ModuleInfo& Info() const { return info_; }
    engine::Engine& Engine() const { return *engine_; }
    // What the compiled module holds: what compiling it left allocated, or
    // the engine's own account where that is more (memory the engine maps
    // for itself).
    uint64_t Bytes() const;
    // The most one instance holds while it runs, its kernel memory apart
    // (that is taken from the budget as it grows).
    uint64_t InstanceBytes() const { return module_->InstanceBytes(); }
    // Drops the instances kept for reuse (all, or those idle since the last
    // sweep); whether it dropped any.
    bool DropKept(bool idleOnly) const { return engine_->DropKept(*module_, idleOnly); }

private:
    friend std::shared_ptr<const CompiledPlugin> CompilePlugin(engine::Engine&, std::span<const uint8_t>,
                                                               std::vector<UserFunc>, PluginLimits,
                                                               const Context&, memoryBudget*, uint64_t);
    friend struct PluginCallAccess;
    engine::Engine* engine_ = nullptr;
    std::shared_ptr<const engine::Module> module_;
    ModuleInfo info_;
    PluginLimits limits_;
    std::shared_ptr<const std::vector<UserFunc>> user_;
    uint64_t made_ = 0;  // what compiling it left allocated on its thread
};

// Compiles `wasm` for `engine`. Every function import must be a kernel
// function, a WASI function or one of `user`, with its exact type; throws
// base::Error naming what does not fit, or the engine's text. The end of
// `ctx` stops the engine's work on the module, and so does allocating more
// than `maxBytes` on this thread meanwhile (then the error says so).
// Instances are kept for reuse only with a budget to take their memory from.
std::shared_ptr<const CompiledPlugin> CompilePlugin(engine::Engine& engine, std::span<const uint8_t> wasm,
                                                    std::vector<UserFunc> user, PluginLimits limits,
                                                    const Context& ctx = Context(),
                                                    memoryBudget* budget = nullptr,
                                                    uint64_t maxBytes = UINT64_MAX);

// What a compilation allocates on its thread while it lives, bounded: past
// `maxBytes` the engine's work stops (through Hook, which also stops it at
// the end of `ctx`) and ThrowIfOver refuses the module.
class boundedCompile {
public:
    boundedCompile(const Context& ctx, uint64_t maxBytes);
    boundedCompile(const boundedCompile&) = delete;
    boundedCompile& operator=(const boundedCompile&) = delete;

    const engine::StopHook& Hook() const { return hook_; }
    void ThrowIfOver() const;
    // What it left allocated so far.
    uint64_t Held() const { return count_.Held() > 0 ? static_cast<uint64_t>(count_.Held()) : 0; }

private:
    static void over(void* self);

    const uint64_t max_;
    std::function<void()> fire_;  // the engine's stop, while it runs
    engine::StopHook hook_;
    base::AllocationCount count_;
};

// The hook that tells an engine when `ctx` ends.
engine::StopHook StopHookOf(const Context& ctx);

// The kernel and WASI functions as the plug-in layer offers them (name, type).
const std::vector<engine::HostFunc>& KernelFunctions();
const std::vector<engine::HostFunc>& WasiFunctions();

// Log levels as the log callback receives them.
enum LogLevel { kLogTrace = 1, kLogDebug = 2, kLogInfo = 3, kLogWarn = 4, kLogError = 5 };
// Messages below this level are dropped before the callback, process-wide.
inline constexpr int kMinLogLevel = kLogInfo;

struct CallSetup {
    Context ctx;  // the invocation's: its end stops the module and cuts its sleeps
    std::function<void(int level, std::string_view message)> log;
    std::function<void(std::string_view bytes)> stderrOut;
    void* record = nullptr;  // for the user functions
    // What the kernel's memory and blocks take as they grow; none: unbounded
    // but by the kernel's own limit.
    memoryBudget* budget = nullptr;
};

struct CallResult {
    bool instantiated = false;
    std::string loadError;  // when not instantiated
    uint32_t code = 0;
    std::vector<uint8_t> output;
    std::exception_ptr error;          // the call failed: a trap, an error text, an exit status, a stop
    std::chrono::nanoseconds took{0};  // the function's call alone
};

// Runs `_initialize` (or `__wasm_call_ctors`) when exported, then `function`
// with `input`, on a fresh instance; an instance kept from an earlier call
// is already initialised and starts from the state initialisation left.
CallResult CallPlugin(const CompiledPlugin& plugin, std::string_view function, std::span<const uint8_t> input,
                      const CallSetup& setup);

// The state of one instance, seen by host functions.
class PluginCall {
public:
    PluginCall(const CallSetup& setup, std::span<const uint8_t> input, const PluginLimits& limits);
    static PluginCall& Of(engine::HostCall& call);

    const CallSetup& Setup() const { return setup_; }

    // Kernel memory blocks: offsets are never 0; 0 means none (also when
    // the kernel's memory is full). Throws kOutOfMemory when the budget has
    // no room for the block.
    uint64_t Alloc(uint64_t length);
    void Free(uint64_t offset);
    uint64_t Length(uint64_t offset) const;
    // The bytes of the block at `offset` (none at 0); throws when it is no block.
    std::string_view Block(uint64_t offset) const;
    // A new block holding `bytes`; throws when the kernel memory is full.
    uint64_t NewBlock(std::string_view bytes);
    // Bounds-checked access; throws outside the kernel memory.
    std::span<uint8_t> Bytes(uint64_t offset, uint64_t length);

    std::span<const uint8_t> Input() const { return input_; }
    void SetOutput(uint64_t offset, uint64_t length);
    std::vector<uint8_t> Output();
    void SetError(uint64_t offset);
    const std::optional<std::string>& ErrorText() const { return errorText_; }
    std::optional<std::string> VarGet(std::string_view key) const;
    void VarSet(std::string key, std::optional<std::string> value);

private:
    struct BlockInfo {
        uint64_t length;
        uint64_t capacity;
    };
    // Makes sure the budget covers `memory` bytes of kernel memory; throws
    // kOutOfMemory otherwise.
    void cover(uint64_t memory);

    const CallSetup& setup_;
    Reservation held_;
    std::span<const uint8_t> input_;
    const PluginLimits& limits_;
    base::MappedBytes memory_;
    uint64_t top_ = 8;
    // The maps' entries are taken in chunks that go back to the system when
    // the call ends: a call of millions of tiny blocks would otherwise leave
    // as many freed entries in the heap, resident and outside the budget once
    // it is given back.
    entryChunks chunks_;
    std::pmr::unsynchronized_pool_resource entries_{&chunks_};
    std::pmr::map<uint64_t, BlockInfo> blocks_{&entries_};
    std::pmr::multimap<uint64_t, uint64_t> free_{&entries_};  // capacity -> offset
    uint64_t outOffset_ = 0;
    uint64_t outLength_ = 0;
    std::optional<std::string> errorText_;
    std::map<std::string, std::string, std::less<>> vars_;
    int64_t varBytes_ = 0;
};

}  // namespace qv::extension::runner
