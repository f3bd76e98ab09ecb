#pragma once

// The transports that deliver one finished ESC/POS job to one printer: raw TCP
// to a network printer, a raw job through the system's print spooler, and a
// write into a character device. Every failure wraps exactly one of
// ErrTimeout and ErrUnavailable, so callers sort it with base::Is.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/timers.hpp"
#include "domain/receipts.hpp"

namespace qv::printing {

// "printing: tiempo de espera agotado": the printer did not answer in time,
// or the job's context ended while the job was waited for.
inline constexpr base::Sentinel ErrTimeout{"printing: tiempo de espera agotado"};
// "printing: impresora no disponible": every other failure.
inline constexpr base::Sentinel ErrUnavailable{"printing: impresora no disponible"};
// Wrapped (beside ErrUnavailable) when a device printer's path names anything
// but a character device: the saved target is wrong, not the printer off.
inline constexpr base::Sentinel ErrNotDevice{"printing: no es un dispositivo de caracteres"};

struct Timeouts {
    base::TimerSource::Duration Connect = std::chrono::seconds(3);
    // Reading and writing on a network printer; a spooler or device job gets
    // Connect + Write in all.
    base::TimerSource::Duration Write = std::chrono::seconds(10);
    // The clock both are measured on.
    base::TimerSource* Timers = &base::SystemTimers();
};

// Kept alive until a job has really ended, also when Print returned before
// (a spooler or device job still writing after its time-out).
using Lease = std::shared_ptr<const void>;

// Delivers one job to one printer.
class Printer {
public:
    virtual ~Printer() = default;
    // Throws base::Error wrapping ErrTimeout or ErrUnavailable.
    virtual void Print(const Context& ctx, std::string_view bytes, Lease lease) = 0;
};

// Raw TCP to "host:port" ("[v6]:port"): connect within Connect and the
// context, one deadline of Write (or the context's earlier one) for the rest,
// half close, then read until the printer closes its side.
class networkPrinter final : public Printer {
public:
    networkPrinter(std::string addr, Timeouts timeouts) : addr_(std::move(addr)), timeouts_(timeouts) {}
    void Print(const Context& ctx, std::string_view bytes, Lease lease) override;

private:
    std::string addr_;
    Timeouts timeouts_;
};

// A raw document of the system spooler's queue `name`, written on a thread of
// its own that the caller stops waiting for after Connect + Write.
class spoolerPrinter final : public Printer {
public:
    spoolerPrinter(std::string name, Timeouts timeouts) : name_(std::move(name)), timeouts_(timeouts) {}
    void Print(const Context& ctx, std::string_view bytes, Lease lease) override;
    // The spooler calls themselves, without context or timer.
    void write(std::string_view bytes) const;

private:
    std::string name_;
    Timeouts timeouts_;
};

// Appends the job to an existing character device (never created, links not
// followed), on a thread of its own that the caller stops waiting for after
// Connect + Write.
class devicePrinter final : public Printer {
public:
    devicePrinter(std::string path, Timeouts timeouts) : path_(std::move(path)), timeouts_(timeouts) {}
    void Print(const Context& ctx, std::string_view bytes, Lease lease) override;

private:
    std::string path_;
    Timeouts timeouts_;
};

// The system spooler's printers, in its order. Throws base::Error.
std::vector<domain::AvailablePrinter> available();

// A system error of a network step; Timeout() when the system reports a time-out.
class NetworkError : public base::Error {
public:
    NetworkError(std::string text, bool timeout) : base::Error(std::move(text)), timeout_(timeout) {}
    bool Timeout() const { return timeout_; }

private:
    bool timeout_;
};

// "%w: %s: %v" with ErrTimeout when `err` is or wraps the context's
// DeadlineExceeded or is a NetworkError reporting a time-out, else with
// ErrUnavailable; `step` names the step and its address.
base::Error classify(const std::exception_ptr& err, std::string_view step);

// Runs `job` on a thread of its own that keeps `lease` until it ends, and
// waits for it at most Connect + Write and while `ctx` lasts: the job's own
// error, or one wrapping ErrTimeout that names `description`.
void runJob(const Context& ctx, std::function<void()> job, const Timeouts& timeouts,
            std::string_view description, Lease lease);

}  // namespace qv::printing
