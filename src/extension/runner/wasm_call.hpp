#pragma once

// Calls into the WebAssembly interpreter that end when their context does, and
// host functions that never let an exception cross the interpreter.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "wabt/interp/interp.h"

namespace qv::extension::runner {

// Message of the trap that stops code of a store whose context ended.
inline constexpr std::string_view kInterruptedTrap = "interrupted";

// While it lives, the end of `ctx` interrupts `store`: code running in it traps
// with kInterruptedTrap at its next batch of instructions. The store stays
// interrupted afterwards, so later calls in it trap at once. Guard anything
// that runs module code: calls, and instantiation (start functions).
class InterruptWhenDone {
public:
    InterruptWhenDone(const Context& ctx, wabt::interp::Store& store);
    // Once this returns the store is never touched again and may be destroyed.
    ~InterruptWhenDone();

    InterruptWhenDone(const InterruptWhenDone&) = delete;
    InterruptWhenDone& operator=(const InterruptWhenDone&) = delete;

private:
    struct Target;
    std::shared_ptr<Target> target_;
    base::AfterFuncStop stop_;
};

// The first exception thrown by the host functions of one store, kept until the
// call that reached them has returned. Used by one thread at a time, like the store.
class HostErrors {
public:
    void Keep(std::exception_ptr err);
    std::exception_ptr Take();

private:
    std::exception_ptr first_;
};

using HostBody = std::function<void(wabt::interp::Thread& thread, const wabt::interp::Values& params,
                                    wabt::interp::Values& results)>;

// A host function of `store` that runs `body`. An exception from `body` ends the
// call with a trap carrying the exception's text and is kept in `errors`.
wabt::interp::HostFunc::Ptr NewHostFunc(wabt::interp::Store& store, wabt::interp::FuncType type,
                                        std::shared_ptr<HostErrors> errors, HostBody body);

// The function `instance` exports as `name`; empty when there is none.
wabt::interp::Func::Ptr ExportedFunc(wabt::interp::Store& store, const wabt::interp::Instance& instance,
                                     std::string_view name);

// How a call ended. Holds no reference into the store, so it may outlive it.
struct CallOutcome {
    bool ok = false;
    wabt::interp::Values results;  // when ok
    std::string trap;              // message of the trap that ended the call, when not ok
    std::exception_ptr hostError;  // what a host function threw, when that ended the call

    // Stopped because the context ended; the context's Err() tells why.
    bool Interrupted() const { return !ok && trap == kInterruptedTrap; }
};

// Calls `func` of `store` with `params`, interrupted when `ctx` ends (at once
// when it already has). `hostErrors` is where the store's host functions keep
// their exceptions. Throws only when `params` do not fit the function.
CallOutcome CallWithContext(const Context& ctx, wabt::interp::Store& store, wabt::interp::Func& func,
                            const wabt::interp::Values& params, HostErrors* hostErrors = nullptr);

}  // namespace qv::extension::runner
