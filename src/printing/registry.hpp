#pragma once

// The shop's receipt printers: the saved list (kept in memory and in the
// store it is given), the printers the system spooler can see, and print
// jobs, one at a time per printer in the order they arrived.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/sync.hpp"
#include "domain/cash_sessions.hpp"
#include "domain/customer_accounts.hpp"
#include "domain/errors.hpp"
#include "domain/print_document.hpp"
#include "domain/receipts.hpp"
#include "printing/transports.hpp"
#include "receipt/rows.hpp"

namespace qv::printing {

extern const domain::Error ErrMissingPrinterName;
extern const domain::Error ErrPrinterNameTooLong;
extern const domain::Error ErrMissingPrinterTarget;
extern const domain::Error ErrInvalidPrinterKind;
extern const domain::Error ErrInvalidPrinterTarget;
// A device printer whose path is no character device (or is a link to one).
extern const domain::Error ErrInvalidDeviceTarget;
extern const domain::Error ErrInvalidWidth;
extern const domain::Error ErrInvalidCodePage;
extern const domain::Error ErrPrinterNotFound;

// 504 "printer-timeout" naming the printer.
domain::Error timeoutError(std::string_view printerName);
// 503 "printer-offline" naming the printer.
domain::Error offlineError(std::string_view printerName);

// Where the saved printers live.
class ConfigStore {
public:
    virtual ~ConfigStore() = default;
    // Throws base::Error.
    virtual std::vector<domain::Printer> Load() = 0;
    // Replaces the whole list. Throws base::Error.
    virtual void Save(const std::vector<domain::Printer>& printers) = 0;
};

// The network target in its saved form ("host:port", "[v6]:port", port 9100
// when none is given), or ErrInvalidPrinterTarget.
std::string normalizeAddress(std::string_view target);

// The printer with its fields trimmed, checked and given their defaults, its
// name in NFC; the first broken rule is thrown as its domain error. `stored`:
// the printer being changed, whose name passes unjudged while it stays.
domain::Printer normalize(domain::Printer printer, const domain::Printer* stored = nullptr);

class Registry final {
public:
    // Changes the registry while it is made (NewRegistry).
    using Setter = std::function<void(Registry&)>;
    // Makes a job's bytes for the printer's layout.
    using Render = std::function<std::string(const receipt::Layout&)>;

    // Every saved printer, sorted by name (bytes compared).
    std::vector<domain::Printer> List() const;
    // Adds a printer (empty Id) or replaces the saved one with its Id; returns
    // it as saved. Throws domain::Error.
    domain::Printer Save(domain::Printer printer);
    // Throws domain::Error.
    void Delete(const std::string& id);
    // The system spooler's printers. Throws domain::Error.
    std::vector<domain::AvailablePrinter> Available() const;

    // The documents. `logo` is the stored store logo (empty when there is
    // none), printed unless the printer skips it; the cash drawer opens only
    // where the printer drives one and the document calls for it. Each
    // throws as Send does.
    void PrintReceipt(const Context& ctx, const std::string& id, const domain::Receipt& receipt,
                      std::string_view logo);
    void PrintCashReport(const Context& ctx, const std::string& id, const domain::CashReport& report);
    void PrintPaymentReceipt(const Context& ctx, const std::string& id, const domain::PaymentReceipt& receipt,
                             std::string_view logo);
    void PrintReturnReceipt(const Context& ctx, const std::string& id, const domain::ReturnReceipt& receipt,
                            std::string_view logo);
    void PrintStatement(const Context& ctx, const std::string& id, const domain::CustomerStatement& statement,
                        std::string_view logo);
    void PrintDocument(const Context& ctx, const std::string& id, const domain::PrintDocument& document);
    // The test page, headed by `text` (the store's name).
    void PrintTest(const Context& ctx, const std::string& id, std::string_view text);

    // One print job: renders with the printer's layout, waits for the
    // printer's turn and hands the bytes to its transport. Throws
    // domain::Error: 404 for an unknown printer, 504 when the context ends
    // before its turn or the printer answers too late, 503 when it fails.
    void Send(const Context& ctx, const std::string& id, const Render& render);

    // Jobs waiting for the printer's turn (not the one printing).
    size_t JobsWaiting(const std::string& id) const;

    // Timeouts handed to every transport.
    void SetTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }

private:
    friend std::unique_ptr<Registry> NewRegistry(std::shared_ptr<ConfigStore> store,
                                                 const std::vector<Setter>& setters);
    Registry(std::shared_ptr<ConfigStore> store, std::vector<domain::Printer> printers)
        : store_(std::move(store)), printers_(std::move(printers)) {}

    std::unique_ptr<Printer> transport(const domain::Printer& printer) const;
    // Under mu_: the index of the printer with exactly `id`, or -1.
    std::ptrdiff_t findLocked(const std::string& id) const;
    // Under mu_: hands `printers` to the store and makes it the list; logs
    // and throws internal-error with `message` when the store refuses it.
    void commitLocked(std::vector<domain::Printer> printers, std::string_view message);

    std::shared_ptr<ConfigStore> store_;
    Timeouts timeouts_;
    mutable std::mutex mu_;
    std::vector<domain::Printer> printers_;
    std::map<std::string, std::shared_ptr<base::FifoSlot>> queues_;
};

// Loads the saved printers ("printing: cargar impresoras: %w" when the store
// fails) and applies the setters in order. Throws base::Error.
std::unique_ptr<Registry> NewRegistry(std::shared_ptr<ConfigStore> store,
                                      const std::vector<Registry::Setter>& setters = {});

// A setter giving the registry other timeouts (and the clock they run on).
Registry::Setter WithTimeouts(const Timeouts& timeouts);

}  // namespace qv::printing
