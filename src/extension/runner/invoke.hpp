#pragma once

// One invocation of a compiled module, from its time limit to its classified
// outcome: what the runner does once the module is held and a slot taken.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "extension/host_calls.hpp"
#include "extension/runner/plugin.hpp"
#include "extension/runner/runner.hpp"

namespace qv::extension::runner {

// Thrown by a host function to unwind the module after recording an abort.
struct abortSignal {};

// The record of one invocation that its host functions share.
class invocation {
public:
    invocation(extension::Host* host, int32_t maxCalls, int maxResponse)
        : host(host), maxCalls(maxCalls), maxResponse(maxResponse) {}

    extension::Host* const host;
    const int32_t maxCalls;
    const int maxResponse;
    std::atomic<int32_t> calls{0};

    // Records `err` unless an abort is recorded already, then unwinds the module.
    [[noreturn]] void abort(Error err);
    std::optional<Error> abortCause() const;

private:
    mutable std::mutex mu_;
    std::optional<Error> cause_;
};

// The Error for a call's outcome, or none when it succeeded.
std::optional<Error> classify(const invocation& inv, const Context& ctx, Duration timeout, uint32_t code,
                              const std::exception_ptr& err);

// Runs `function` of `plugin` under the time limit of `kind`, with the
// standard-error capture, the log sink and `inv` for its host functions,
// the kernel's memory taken from `budget` as it grows. Throws Error on every
// failure.
Result runCompiled(const Context& caller, const CompiledPlugin& plugin, const Limits& limits,
                   std::string_view function, std::span<const uint8_t> input, int kind,
                   const logSink::Callback& log, invocation& inv, memoryBudget* budget = nullptr);

// The invocation record of the running call, for its host functions; null
// outside an invocation.
invocation* invocationOf(PluginCall& call);

// One host function of "extism:host/user" for each host call, under its
// import name; a name repeated, or that maps back to no host call, is left out.
std::vector<UserFunc> hostFunctions(const std::vector<std::string>& hostCalls);

}  // namespace qv::extension::runner
