/*
 * Runs one call of a compiled module and turns its end into a Result or a thrown Error.
 * runCompiled sets up a time-limited context, the output sinks and the invocation record, calls
 * the plugin, and lets classify decide what the end means. The record is shared state: host
 * functions reach it through the call, and a cause stored there by abort outranks whatever else
 * ended the call.
 */
#include "extension/runner/invoke.hpp"

#include <chrono>

#include "base/format.hpp"
#include "base/timeutil.hpp"

namespace qv::extension::runner {

void invocation::abort(Error err) {
    {
        // The first cause wins; a later abort still unwinds but changes nothing. The inner block
        // releases the mutex before the throw.
        std::lock_guard lock(mu_);
        if (!cause_) cause_ = std::move(err);
    }
    throw abortSignal{};
}

std::optional<Error> invocation::abortCause() const {
    std::lock_guard lock(mu_);
    return cause_;
}

std::optional<Error> classify(const invocation& inv, const Context& ctx, Duration timeout, uint32_t code,
                              const std::exception_ptr& err) {
    // Checked first, because an abort also unwinds the module and would otherwise look like a
    // guest failure.
    if (std::optional<Error> aborted = inv.abortCause()) return aborted;
    const bool failed = err || code != 0;
    // An ended context counts only when the call failed: one that returned 0 just as time ran out
    // is still a success.
    if (ctx.Done() && failed) {
        if (base::Is(ctx.Err(), base::DeadlineExceeded)) {
            return Error(
                ErrKind::Timeout,
                base::Format("la función pasó del tiempo máximo (%s)", base::FormatDuration(timeout)), err);
        }
        return Error(ErrKind::Canceled, "se canceló la invocación", err);
    }
    if (!err) {
        if (code == 0) return std::nullopt;
        return Error(ErrKind::Guest, base::Format("la función terminó con el código %d", code));
    }
    try {
        std::rethrow_exception(err);
    } catch (const ExitError& e) {
        Error out(ErrKind::Exit, base::Format("el módulo terminó con el código %d", e.Status()), err);
        out.ExitCode = e.Status();
        return out;
    } catch (...) {
        return Error(ErrKind::Guest, firstLine(base::ErrorText(err)), err);
    }
}

invocation* invocationOf(PluginCall& call) {
    // The cast is unchecked, so `record` must hold an invocation, as runCompiled sets it.
    return static_cast<invocation*>(call.Setup().record);
}

Result runCompiled(const Context& caller, const CompiledPlugin& plugin, const Limits& limits,
                   std::string_view function, std::span<const uint8_t> input, int kind,
                   const logSink::Callback& log, invocation& inv, memoryBudget* budget) {
    // Host functions find the record through the call; the invocation
    // context is the one they and the module run under.
    const Duration timeout = limits.timeout(kind);
    // Derived from the caller's context, so either its cancellation or the limit ends the call.
    auto [ctx, cancel] = base::WithTimeout(caller, std::chrono::duration_cast<Context::Duration>(timeout));
    const base::CancelOnExit cancelOnExit(cancel);

    // The callbacks below refer to these two locals, which must therefore outlive the call.
    capWriter stderrCap(limits.MaxStderrBytes);
    logSink sink(limits.MaxLogMessages, limits.MaxLogBytes, log);
    CallSetup setup;
    setup.ctx = ctx;
    setup.stderrOut = [&stderrCap](std::string_view bytes) { stderrCap.Write(bytes); };
    setup.log = [&sink](int level, std::string_view message) { sink.Message(level, message); };
    setup.record = &inv;
    setup.budget = budget;

    CallResult call = CallPlugin(plugin, function, input, setup);
    if (!call.instantiated) {
        throw Error(ErrKind::Load, firstLine("no se pudo instanciar el módulo: " + call.loadError),
                    std::make_exception_ptr(base::Error(call.loadError)));
    }
    const std::string report = stderrCap.Report(limits.StderrReport);
    if (std::optional<Error> err = classify(inv, ctx, timeout, call.code, call.error)) {
        err->Stderr = report;
        throw *err;
    }
    // Reaching the limit exactly is allowed: with 1048576, an output of 1048577 bytes is the first
    // to fail.
    if (call.output.size() > static_cast<size_t>(limits.MaxOutputBytes)) {
        Error err(ErrKind::OutputTooLarge,
                  base::Format("la función %s devolvió %d bytes; el máximo es %d", std::string(function),
                               call.output.size(), limits.MaxOutputBytes));
        err.Stderr = report;
        throw err;
    }
    Result result;
    result.Output.assign(call.output.begin(), call.output.end());
    result.Stderr = report;
    result.LogsDropped = sink.Dropped();
    result.Duration = call.took;
    return result;
}

}  // namespace qv::extension::runner
