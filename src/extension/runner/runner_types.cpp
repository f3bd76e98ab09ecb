/*
 * Fills in the limits of a run, turns failures into classified errors and caps what a guest may
 * write or log. Limits pass through withDefaults first, so that timeout then picks among positive
 * durations. Error joins a kind's name, a message and an optional cause, and ctxError builds one
 * from a context's error. capWriter and logSink drop the excess without failing, and logSink
 * counts the messages it drops.
 */
#include <algorithm>

#include "base/format.hpp"
#include "base/text.hpp"
#include "extension/runner/runner.hpp"
#include "extension/wasm_module.hpp"

namespace qv::extension::runner {

using namespace std::chrono_literals;

Duration Limits::timeout(int kind) const {
    switch (kind) {
        case KindLifecycle:
            return LifecycleTimeout;
        case KindFunction:
            return FnTimeout;
        default:
            return EventTimeout;
    }
}

// Zero or negative means unset, so a caller can't ask for "no limit" with 0. Order matters:
// MaxConcurrent must be filled before the two limits derived from it.
Limits withDefaults(Limits l) {
    auto dur = [](Duration& d, Duration def) {
        if (d <= Duration::zero()) d = def;
    };
    auto num = [](auto& v, auto def) {
        if (v <= 0) v = def;
    };
    dur(l.EventTimeout, 30s);
    dur(l.LifecycleTimeout, 30s);
    dur(l.FnTimeout, 15s);
    dur(l.CompileTimeout, 30s);
    if (l.MaxPages == 0) l.MaxPages = extension::MaxPages;
    if (l.MaxTableElements == 0) l.MaxTableElements = extension::MaxTableElements;
    num(l.MaxVarBytes, int64_t{65536});
    num(l.MaxOutputBytes, 1048576);
    num(l.MaxHostCalls, 200);
    num(l.MaxHostResponseBytes, 4194304);
    num(l.MaxLogMessages, 200);
    num(l.MaxLogBytes, 4096);
    num(l.MaxStderrBytes, 65536);
    num(l.StderrReport, 2048);
    num(l.MaxConcurrent, 4);
    num(l.MaxModules, 8);
    // With MaxConcurrent 4 this gives 2; with 1, the halving gives 0 and max lifts it to 1.
    num(l.MaxPerExtension, std::max(1, l.MaxConcurrent / 2));
    num(l.MaxWaiting, 2 * l.MaxConcurrent);
    dur(l.MaxWait, 15s);
    num(l.MemoryBudget, int64_t{768} << 20);
    dur(l.KeepIdle, 20s);
    return l;
}

std::string String(ErrKind kind) {
    switch (kind) {
        case ErrKind::Timeout:
            return "timeout";
        case ErrKind::Canceled:
            return "canceled";
        case ErrKind::Exit:
            return "exit";
        case ErrKind::Guest:
            return "guest";
        case ErrKind::HostLimit:
            return "host-limit";
        case ErrKind::Host:
            return "host";
        case ErrKind::OutputTooLarge:
            return "output-too-large";
        case ErrKind::Load:
            return "load";
        case ErrKind::Busy:
            return "busy";
    }
    // Reached only by a value outside the cases above: 42 gives "kind-42".
    return base::Format("kind-%d", static_cast<int>(kind));
}

namespace {
// A null cause gives an empty list, not a list holding a null pointer.
std::vector<std::exception_ptr> CauseList(std::exception_ptr cause) {
    if (!cause) return {};
    return {std::move(cause)};
}
}  // namespace

// The base is initialised before the members, so message is formatted there before it is moved
// into Message.
Error::Error(ErrKind kind, std::string message, std::exception_ptr cause)
    : base::Error(base::Format("extensión: %s: %s", String(kind), message), CauseList(std::move(cause))),
      Kind(kind),
      Message(std::move(message)) {}

std::string firstLine(std::string_view text) {
    if (size_t nl = text.find('\n'); nl != std::string_view::npos) text = text.substr(0, nl);
    text = base::TrimSpace(text);
    if (text.size() <= 300) return std::string(text);
    // 297 bytes plus the three dots keep the result within 300.
    return std::string(base::CutBytes(text, 297)) + "...";
}

void capWriter::Write(std::string_view bytes) {
    // This return also keeps the subtraction below from wrapping around.
    if (buf_.size() >= limit_) return;
    buf_.append(bytes.substr(0, limit_ - buf_.size()));
}

std::string capWriter::Report(int report) const {
    return std::string(base::CutBytes(buf_, static_cast<size_t>(report)));
}

void logSink::Message(int level, std::string_view message) {
    // Held through the log_ call too, so messages reach it one at a time.
    std::lock_guard lock(mu_);
    ++seen_;
    if (seen_ > maxMessages_) {
        ++dropped_;
        return;
    }
    message = base::CutBytes(message, static_cast<size_t>(maxBytes_));
    if (log_) log_(level, message);
}

int logSink::Dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
}

Error ctxError(const Context& ctx, std::string_view step) {
    if (base::Is(ctx.Err(), base::DeadlineExceeded)) {
        return Error(ErrKind::Timeout, std::string(step) + ": se acabó el tiempo", ctx.Err());
    }
    // Anything other than a passed deadline counts as canceled, so call this only once the context
    // has ended.
    return Error(ErrKind::Canceled, std::string(step) + ": se canceló", ctx.Err());
}

}  // namespace qv::extension::runner
