#include "printing/transports.hpp"

#include <thread>
#include <utility>

#include "base/format.hpp"
#include "base/sync.hpp"

namespace qv::printing {

base::Error classify(const std::exception_ptr& err, std::string_view step) {
    const auto* net = base::As<NetworkError>(err);
    const bool timeout = base::Is(err, base::DeadlineExceeded) || (net != nullptr && net->Timeout());
    return base::Errorf("%w: %s: %v", timeout ? ErrTimeout : ErrUnavailable, step, err);
}

namespace {

// The job's result; one place, so the job never blocks on a caller that left.
using ResultChannel = base::BoundedQueue<std::exception_ptr>;

void waitJob(const Context& ctx, ResultChannel& results, const Timeouts& timeouts,
             std::string_view description) {
    auto [limited, cancel] = base::WithTimeout(ctx, timeouts.Connect + timeouts.Write, *timeouts.Timers);
    std::optional<std::exception_ptr> result = results.Take(limited);
    cancel();
    if (result) {
        if (*result) std::rethrow_exception(*result);
        return;
    }
    if (ctx.Done()) throw base::Errorf("%w: %s: %v", ErrTimeout, description, ctx.Err());
    throw base::Errorf("%w: %s", ErrTimeout, description);
}

}  // namespace

void runJob(const Context& ctx, std::function<void()> job, const Timeouts& timeouts,
            std::string_view description, Lease lease) {
    auto results = std::make_shared<ResultChannel>(1);
    // Detached on purpose: a write blocked in the kernel (a stuck device, an
    // unreachable spooler) cannot be interrupted, so nothing could join it.
    // The thread owns everything it touches.
    std::thread([results, job = std::move(job), lease = std::move(lease)] {
        std::exception_ptr err;
        try {
            job();
        } catch (...) {
            err = std::current_exception();
        }
        // Cannot fail: only this thread puts, once, into a queue of one place.
        (void)results->TryPut(err);
    }).detach();
    waitJob(ctx, *results, timeouts, description);
}

void spoolerPrinter::Print(const Context& ctx, std::string_view bytes, Lease lease) {
    runJob(
        ctx, [this_ = *this, bytes = std::string(bytes)] { this_.write(bytes); }, timeouts_,
        "spooler " + name_, std::move(lease));
}

}  // namespace qv::printing
