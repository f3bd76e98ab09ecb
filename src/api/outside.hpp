#pragma once

// Services the process hands to the API from outside the service layer.
// Each may be absent; the routes that use it then answer as their family
// says (the store settings skip the folder check, the help list is empty,
// the update status is the fixed "disabled" one). Failures come back as
// domain::Error and are answered as they are. Operations that take a context
// get the request's, which ends when the client goes away.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/backups.hpp"
#include "domain/cash_sessions.hpp"
#include "domain/customer_accounts.hpp"
#include "domain/extension_registry.hpp"
#include "domain/print_document.hpp"
#include "domain/receipts.hpp"
#include "domain/users.hpp"

namespace qv::printing {
class Registry;
}  // namespace qv::printing

namespace qv::api {

// The backups manager.
class Backups {
public:
    // Reads up to `size` bytes of an uploaded file into `data`; 0 at its end.
    using Upload = std::function<size_t(char* data, size_t size)>;

    virtual ~Backups() = default;
    // Every backup record, newest first.
    virtual std::vector<domain::Backup> List(const Context& ctx) = 0;
    // A data backup now; a failed copy comes back as a "failed" record.
    virtual domain::Backup Now(const Context& ctx) = 0;
    // A backup of the extension database now.
    virtual domain::Backup NowExtensions(const Context& ctx) = 0;
    // The record and its file, open for reading.
    virtual std::pair<domain::Backup, std::unique_ptr<std::istream>> Open(const Context& ctx,
                                                                          std::string_view id) = 0;
    // Replaces the main database with the uploaded data backup and signs
    // everybody out but the session of `keepToken` (the administrator who
    // restores; empty: nobody stays signed in).
    virtual domain::RestoreReport Restore(const Context& ctx, const Upload& upload,
                                          std::string_view keepToken) = 0;
    // Plans the restore of an extension backup (apply off) or applies it:
    // the listed backup `backupId`, else the upload (null: none).
    virtual domain::ExtensionRestoreReport RestoreExtensions(const Context& ctx, std::string_view backupId,
                                                             const Upload* upload, bool apply, bool confirm,
                                                             const domain::User& user) = 0;
    // Throws domain::Error when the folder cannot serve as the backup folder.
    virtual void ValidateDir(std::string_view dir) = 0;
};

// The help-video catalogue.
class Help {
public:
    virtual ~Help() = default;
    // The videos this audience may see; never fails (it answers with what it has).
    virtual domain::HelpVideosData Videos(const Context& ctx, const domain::HelpAccess& access) = 0;
};

// The update checker.
class Updates {
public:
    virtual ~Updates() = default;
    // Checks for a newer release now.
    virtual domain::UpdateStatus Check(const Context& ctx) = 0;
    // Starts a check in the background when the last one is older than
    // `maxAge`; returns at once.
    virtual void CheckIfStale(std::chrono::milliseconds maxAge) = 0;
    // The last known status, without checking.
    virtual domain::UpdateStatus Status() = 0;
};

// The receipt printers. Print operations wait for their job's turn on the
// printer; `logo` is the store's logo as PNG, empty when it has none.
class Printing {
public:
    virtual ~Printing() = default;
    // The printers the operating system offers.
    virtual std::vector<domain::AvailablePrinter> Available() = 0;
    virtual void Delete(const std::string& id) = 0;
    // The saved printers.
    virtual std::vector<domain::Printer> List() = 0;
    virtual void PrintCashReport(const Context& ctx, const std::string& id,
                                 const domain::CashReport& report) = 0;
    virtual void PrintDocument(const Context& ctx, const std::string& id,
                               const domain::PrintDocument& document) = 0;
    virtual void PrintPaymentReceipt(const Context& ctx, const std::string& id,
                                     const domain::PaymentReceipt& receipt, std::string_view logo) = 0;
    virtual void PrintReceipt(const Context& ctx, const std::string& id, const domain::Receipt& receipt,
                              std::string_view logo) = 0;
    virtual void PrintReturnReceipt(const Context& ctx, const std::string& id,
                                    const domain::ReturnReceipt& receipt, std::string_view logo) = 0;
    virtual void PrintStatement(const Context& ctx, const std::string& id,
                                const domain::CustomerStatement& statement, std::string_view logo) = 0;
    // The test page, headed by the store's name.
    virtual void PrintTest(const Context& ctx, const std::string& id, std::string_view storeName) = 0;
    // Adds the printer when its id is empty, else replaces the saved one;
    // returns it as stored.
    virtual domain::Printer Save(domain::Printer printer) = 0;
};

// The printer registry as the API's printers; the registry must outlive the result.
std::shared_ptr<Printing> RegistryPrinting(printing::Registry& registry);

}  // namespace qv::api
