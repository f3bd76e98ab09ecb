#include "extension/runner/wasm_call.hpp"

#include <mutex>
#include <utility>

#include "base/format.hpp"

namespace qv::extension::runner {

namespace interp = wabt::interp;

// Shared with the context's callback, which may run on another thread at any
// time until the guard is gone; the lock keeps the store from being touched after.
struct InterruptWhenDone::Target {
    std::mutex mu;
    interp::Store* store = nullptr;
};

InterruptWhenDone::InterruptWhenDone(const Context& ctx, interp::Store& store)
    : target_(std::make_shared<Target>()) {
    target_->store = &store;
    stop_ = base::AfterFunc(ctx, [target = target_] {
        std::lock_guard lock(target->mu);
        if (target->store != nullptr) target->store->Interrupt();
    });
}

InterruptWhenDone::~InterruptWhenDone() {
    stop_();
    std::lock_guard lock(target_->mu);
    target_->store = nullptr;
}

void HostErrors::Keep(std::exception_ptr err) {
    if (!first_) first_ = std::move(err);
}

std::exception_ptr HostErrors::Take() {
    return std::exchange(first_, nullptr);
}

interp::HostFunc::Ptr NewHostFunc(interp::Store& store, interp::FuncType type,
                                  std::shared_ptr<HostErrors> errors, HostBody body) {
    // noexcept: should reporting the failure itself fail, the process ends
    // rather than unwinding through the interpreter, which has no exceptions.
    auto callback = [errors = std::move(errors), body = std::move(body), resultCount = type.results.size()](
                        interp::Thread& thread, const interp::Values& params, interp::Values& results,
                        interp::Trap::Ptr* outTrap) noexcept -> wabt::Result {
        std::string message;
        try {
            body(thread, params, results);
            // The interpreter pushes the results unchecked in its release build.
            if (results.size() == resultCount) return wabt::Result::Ok;
            throw base::Errorf("wasm: the host function gave %d results, %d expected", results.size(),
                               resultCount);
        } catch (const std::exception& e) {
            message = e.what();
            errors->Keep(std::current_exception());
        } catch (...) {
            message = "host function failed";
            errors->Keep(std::current_exception());
        }
        *outTrap = interp::Trap::New(thread.store(), message);
        return wabt::Result::Error;
    };
    return interp::HostFunc::New(store, std::move(type), std::move(callback));
}

interp::Func::Ptr ExportedFunc(interp::Store& store, const interp::Instance& instance,
                               std::string_view name) {
    auto module = store.UnsafeGet<interp::Module>(instance.module());
    const auto& exports = module->export_types();
    for (size_t i = 0; i < exports.size(); ++i) {
        if (exports[i].name == name && exports[i].type->kind == wabt::ExternalKind::Func) {
            return store.UnsafeGet<interp::Func>(instance.exports()[i]);
        }
    }
    return {};
}

CallOutcome CallWithContext(const Context& ctx, interp::Store& store, interp::Func& func,
                            const interp::Values& params, HostErrors* hostErrors) {
    // The interpreter only asserts this, and not in its release build.
    if (params.size() != func.type().params.size()) {
        throw base::Errorf("wasm: the function takes %d parameters, %d given", func.type().params.size(),
                           params.size());
    }
    CallOutcome outcome;
    interp::Trap::Ptr trap;
    wabt::Result result;
    {
        InterruptWhenDone guard(ctx, store);
        result = func.Call(store, params, outcome.results, &trap);
    }
    if (wabt::Succeeded(result)) {
        outcome.ok = true;
        return outcome;
    }
    outcome.results.clear();
    outcome.trap = trap ? trap->message() : std::string("call failed");
    if (hostErrors != nullptr) outcome.hostError = hostErrors->Take();
    return outcome;
}

}  // namespace qv::extension::runner
