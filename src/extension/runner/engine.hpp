#pragma once

// The one interface to the WebAssembly engines: compile a module once, then run
// invocations of it, each on a fresh instance or on one brought back to its
// state after initialisation, on the calling thread. Two
// backends implement it: V8 (compiled code, in a shared object of its own that
// is loaded on first use) and wabt's interpreter. Only the standard library is
// used here, so the shared object needs nothing else of the program.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::extension::runner::engine {

enum class ValType : uint8_t { I32, I64, F32, F64, ExternRef, Unknown };

struct FuncType {
    std::vector<ValType> params;
    std::vector<ValType> results;
    bool operator==(const FuncType&) const = default;
};

// What a host function body sees while it runs; valid during that call only.
class HostCall {
public:
    virtual ~HostCall() = default;
    // The instance's exported memory "memory" (empty when it has none). The
    // span is invalid after anything that may grow the memory.
    virtual std::span<uint8_t> Memory() = 0;
    // The record handed to Run for this invocation.
    virtual void* User() = 0;
};

// A host function body: arguments and results as raw 64-bit slots (i32 and
// f32 in the low half, floats as their bits). Throwing ends the whole
// invocation at once, in a way the module cannot catch; the exception comes
// back in CallOutcome::hostError.
using HostBody = std::function<void(HostCall& call, const uint64_t* args, uint64_t* results)>;

struct HostFunc {
    std::string module;
    std::string name;
    FuncType type;
    HostBody body;
};

// The runner's memory budget as an engine sees it: the engine takes from it
// what it keeps between invocations and gives that back when it lets go.
class Budget {
public:
    virtual ~Budget() = default;
    // Takes `bytes` when they fit without pushing anything else out.
    virtual bool TakeSpare(uint64_t bytes) = 0;
    virtual void Give(uint64_t bytes) = 0;
};

// The most one instance may hold by the module's declarations, within the
// runner's bounds.
struct InstanceBounds {
    uint64_t memoryBytes = 0;    // its memory at its maximum
    uint64_t tableElements = 0;  // its tables at their maximum, all together
};

class Module {
public:
    virtual ~Module() = default;
    // What the compiled module holds in memory.
    virtual uint64_t Bytes() const = 0;
    // The most one instance of it holds while it runs: its memory and tables
    // at their bounds and the engine's own data for the instance.
    virtual uint64_t InstanceBytes() const = 0;
};

// Exports a module gains so that an instance can be brought back to its
// state right after initialisation and serve another invocation.
inline constexpr std::string_view kResetMemory = "qv:reset:memory";
inline constexpr std::string_view kResetGlobal = "qv:reset:global:";  // + index
inline constexpr std::string_view kResetTable = "qv:reset:table:";    // + index

// What such an instance holds beside its code: its one memory (when it has
// one), its mutable globals with their types and its tables, all defined by
// the module itself and exported under the names above.
struct ResetPlan {
    bool memory = false;
    std::vector<std::pair<uint32_t, ValType>> globals;
    std::vector<uint32_t> tables;
};

// The message of a trap for a call stack that ran out, on both engines.
inline constexpr std::string_view kStackExhausted =
    "se agotó la pila de llamadas (recursión demasiado profunda)";

// What an invocation chain (an invocation and those nested in its host
// calls) may hold on the interpreter's stacks: its values (16 bytes each)
// and its frames.
inline constexpr size_t kStackValueBytes = size_t{4} << 20;
inline constexpr size_t kStackFrameBytes = size_t{1} << 20;
// The machine stack that invocations nested through host functions may
// take, below the outermost invocation on the thread: each nesting runs the
// engine's own code again, which a guest must not be able to repeat until
// the thread's stack runs out. V8 stops its own frames at about 1 MiB.
inline constexpr size_t kNestedStackBytes = size_t{512} << 10;

// Marks the outermost engine call on this thread while it lives, and tells a
// nested one whether it starts more than kNestedStackBytes below it.
class NestedStack {
public:
    NestedStack() : outermost_(Top() == 0) {
        if (outermost_) Top() = Here();
    }
    ~NestedStack() {
        if (outermost_) Top() = 0;
    }
    NestedStack(const NestedStack&) = delete;
    NestedStack& operator=(const NestedStack&) = delete;

    bool Exhausted() const { return !outermost_ && Top() - Here() > kNestedStackBytes; }

private:
    static uintptr_t& Top() {
        static thread_local uintptr_t top = 0;
        return top;
    }
    // The frame's address: a local's may live on a sanitizer's fake stack.
    static uintptr_t Here() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

    bool outermost_;
};

struct CallOutcome {
    enum class Status { Ok, Trap, Stopped, HostFailed };
    Status status = Status::Trap;
    std::vector<uint64_t> results;  // when Ok
    std::string message;            // the engine's text, when not Ok
    std::exception_ptr hostError;   // what a host body threw (HostFailed)
};

// One live instance, inside Engine::Run's session only.
class Instance {
public:
    virtual ~Instance() = default;
    // True when the instance served an earlier invocation and was brought
    // back to the state KeepInitialState saw: its initialisation is done.
    virtual bool Initialised() const = 0;
    // Called once initialisation has succeeded: the state a reusable
    // instance is brought back to after this invocation.
    virtual void KeepInitialState() = 0;
    virtual bool HasFunction(std::string_view name) const = 0;
    // Calls the exported function `name`, whose type the caller read from the
    // module (numbers only), with arguments and results as raw slots like a
    // host function's. A call that does not fit the function fails.
    virtual CallOutcome Call(std::string_view name, const FuncType& type, std::span<const uint64_t> args) = 0;
};

// Registers `fire` to run (on any thread) when the invocation's context ends;
// returns the function that removes it. After that returns, `fire` never runs.
using StopHook = std::function<std::function<void()>(std::function<void()> fire)>;

struct CompileOptions {
    std::optional<ResetPlan> reset;  // instances may be reused as it says
    InstanceBounds bounds;
    Budget* budget = nullptr;  // what instances kept for reuse take; none: nothing is kept
};

struct Options {
    uint32_t maxPages = 65536;  // the largest memory any module may grow to, in pages
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual std::string Name() const = 0;

    // The most a compilation of `wasm` may hold while it runs, the copy of
    // the module the caller holds meanwhile included: what the budget sets
    // aside before compiling.
    virtual uint64_t CompileBytes(std::span<const uint8_t> wasm) const = 0;

    // Validates and compiles `wasm`, whose function imports are exactly
    // `imports` in import order (the caller has matched names and types).
    // With a reset plan, instances may be reused as the plan says. Null with
    // `error` set when the module is invalid, or when `onStop` fired before
    // the engine was done. The module is shared read-only by any number of
    // concurrent invocations.
    virtual std::shared_ptr<const Module> Compile(std::span<const uint8_t> wasm,
                                                  std::vector<HostFunc> imports, CompileOptions options,
                                                  std::string& error, const StopHook& onStop) = 0;
    std::shared_ptr<const Module> Compile(std::span<const uint8_t> wasm, std::vector<HostFunc> imports,
                                          std::optional<ResetPlan> reset, std::string& error,
                                          const StopHook& onStop) {
        return Compile(wasm, std::move(imports), CompileOptions{std::move(reset), {}, nullptr}, error,
                       onStop);
    }

    // Drops the instances of `module` kept for reuse and gives back their
    // budget: all of them, or with `idleOnly` those that served no
    // invocation since the previous call with `idleOnly`. One that is in use
    // at that moment is dropped when its invocation ends. True when anything
    // was dropped.
    virtual bool DropKept(const Module& module, bool idleOnly) = 0;
    // Hands back what the engine holds for no module or instance in use
    // (V8: the garbage its idle isolates kept since they last collected).
    virtual void Sweep() {}
    // What a Run that is not nested in another on its thread may hold beside
    // its instance (V8: an isolate, which it may have to make).
    virtual uint64_t RunBytes() const { return 0; }
    // Lets go of what the engine keeps for reuse between runs and counts in
    // `budget` (V8: isolates nobody uses; each Run or Compile given that
    // budget counts the one it takes): all of it, or with `idleOnly` what
    // served nobody since the previous call with `idleOnly`. True when
    // anything went.
    virtual bool DropIdle(Budget* budget, bool idleOnly) {
        (void)budget;
        (void)idleOnly;
        return false;
    }

    // One invocation: an instance of `module` and then `session` with it; all
    // on the calling thread, all stopped when `onStop` fires. The instance is
    // fresh (its start function run), or one brought back to its state after
    // initialisation: an instance is kept for reuse only when its module has
    // a reset plan and a budget with room for it, KeepInitialState was called
    // before any host function ran, every call succeeded and its memory did
    // not grow. A Run from a host body of another Run on this thread is
    // nested and runs at once, with what its callers left of the stacks: past
    // kNestedStackBytes its calls trap as the stack's end (kStackExhausted).
    // False with `error` when the instance could not be made (`stopped`
    // tells whether the stop caused it). No C++ exception leaves Run except
    // one thrown by `session` itself.
    virtual bool Run(const Module& module, void* user, const StopHook& onStop,
                     const std::function<void(Instance&)>& session, std::string& error, bool& stopped) = 0;
};

}  // namespace qv::extension::runner::engine

extern "C" {
// Entry point of the V8 backend's shared object.
using qv_v8_engine_create_fn =
    qv::extension::runner::engine::Engine* (*)(const qv::extension::runner::engine::Options* options,
                                               std::string* error);
}
