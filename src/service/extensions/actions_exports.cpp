// The export actions of extensions: the fixed exports and tables of their
// own, made into files that wait for the calling person's download.

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/timeutil.hpp"
#include "domain/action_payloads.hpp"
#include "domain/action_payloads_sales.hpp"
#include "service/errors.hpp"
#include "service/export_files.hpp"
#include "service/exports.hpp"
#include "service/extensions/action_host.hpp"
#include "service/extensions/actions.hpp"
#include "service/roles.hpp"

namespace qv::service {

namespace {

// The token is appended to this as it stands, so the trailing slash has to stay.
constexpr std::string_view kDownloadPath = "/api/extension-exports/";
// Both end days count, so a whole leap year fits: 2024-01-01 to 2024-12-31 is 366 days and passes,
// while 2023-01-01 to 2024-01-02 is 367 and is refused.
constexpr int64_t kMaxExportDays = 366;
// Checked before the export service is called; a name that is not listed here is answered as not
// found.
constexpr std::array<std::string_view, 3> kOpenExports = {
    domain::ActionExportSales, domain::ActionExportSaleItems, domain::ActionExportStockMoves};

const domain::Error ErrExportNotOpen = domain::NotFound(
    "export-not-found", "Esa exportación no existe o todavía no está disponible para extensiones.");

domain::Error errPeriodTooLong(int64_t days) {
    return domain::BadRequest(
        "period-too-long",
        base::Format("El periodo abarca %d días y el máximo es %d. Acótalo (por ejemplo, un "
                     "año a la vez).",
                     days, kMaxExportDays));
}

// The days from `from` to `to`, both counted; nothing when either is not a
// day or `to` comes first.
std::optional<int64_t> inclusiveDays(std::string_view from, std::string_view to) {
    const std::optional<base::CivilDay> a = base::ParseDay(from);
    const std::optional<base::CivilDay> b = base::ParseDay(to);
    if (!a || !b || *b < *a) return std::nullopt;
    // The difference leaves out the first day, hence the + 1: a period that starts and ends on the
    // same day counts 1.
    return static_cast<int64_t>(*b - *a) + 1;
}

}  // namespace

// Goes to the action log through summary_: what was asked for and the resulting size, without the
// content.
struct exportSummary {
    std::string Name;
    std::string Format;
    std::string From;
    std::string To;
    int64_t Size = 0;
};
QV_JSON_FIELDS(exportSummary, (Name, "name"), (Format, "format"), (From, "from"), (To, "to"), (Size, "size"))

struct tableSummary {
    // The name as the request gave it, so the log has "lista" where the answer to the caller has
    // "lista.csv".
    std::string FileName;
    std::string Format;
    int64_t Columns = 0;
    int64_t Rows = 0;
    int64_t Size = 0;
};
QV_JSON_FIELDS(tableSummary, (FileName, "fileName"), (Format, "format"), (Columns, "columns"), (Rows, "rows"),
               (Size, "size"))

QV_JSON_DEFINE(exportSummary)
QV_JSON_DEFINE(tableSummary)

actionHost::handlerList actionHost::exportHandlers() {
    return {
        {"exports.export", {.read = &actionHost::exportsExport}},
        {"exports.table", {.read = &actionHost::exportsTable}},
    };
}

// Name, format, caller and period are checked in that order, all before the slot is taken, so a
// request refused by them does not hold up another export.
std::string actionHost::exportsExport(const Context& ctx, const domain::Extension&,
                                      std::string_view request) {
    const auto req = domain::DecodeActionPayload<domain::ActionExportRequest>(request);
    if (!among(kOpenExports, req.Name)) throw ErrExportNotOpen;
    if (req.Format != domain::ActionFormatCSV && req.Format != domain::ActionFormatXLSX)
        throw ErrExportFormat;
    // deliverExport dereferences caller_ and files the result under this session, so a call
    // lacking either must stop here.
    if (!caller_ || session_.empty()) throw domain::ErrExportCallerRequired;
    // An unreadable period passes here; the export refuses it as invalid-date.
    const std::optional<int64_t> days = inclusiveDays(req.From, req.To);
    if (days && *days > kMaxExportDays) throw errPeriodTooLong(*days);
    // Held until the function returns or throws, so it covers both generation and storing. A
    // request that finds it taken is refused at once instead of waiting.
    const exportFiles::slot slot = a_.files_->Acquire();
    if (!slot) throw ErrExportsBusy;
    ExportFile file = a_.exports_->Export(ctx, req.Name, req.Format, req.From, req.To);
    // The size must be read here, before the file is moved into deliverExport.
    std::string summary = base::json::Marshal(
        exportSummary{req.Name, req.Format, req.From, req.To, static_cast<int64_t>(file.Content.size())});
    return deliverExport(std::move(file), std::move(summary));
}

std::string actionHost::exportsTable(const Context&, const domain::Extension&, std::string_view request) {
    // An empty body is no table (an empty object still reaches the checks).
    if (base::TrimSpace(request).empty()) throw domain::ErrActionBodyInvalid;
    const auto req = domain::DecodeActionPayload<domain::ActionExportTable>(request);
    if (!caller_ || session_.empty()) throw domain::ErrExportCallerRequired;
    const exportFiles::slot slot = a_.files_->Acquire();
    if (!slot) throw ErrExportsBusy;
    ExportFile file = a_.exports_->Table(req);
    std::string summary = base::json::Marshal(
        tableSummary{req.FileName, req.Format, static_cast<int64_t>(req.Columns.size()),
                     static_cast<int64_t>(req.Rows.size()), static_cast<int64_t>(file.Content.size())});
    return deliverExport(std::move(file), std::move(summary));
}

// Both actions end here. The size is read first because Content is moved into the store, yet the
// answer still needs it. The limit is inclusive: a file of exactly MaxExportBytes passes.
std::string actionHost::deliverExport(ExportFile file, std::string summary) {
    const int64_t size = static_cast<int64_t>(file.Content.size());
    if (size > MaxExportBytes) throw errExportTooLarge(size);
    const std::string token =
        a_.files_->Put(ext_, caller_->Id, session_, file.Name, file.ContentType, std::move(file.Content));
    // Set only once the store has accepted the file, so a refusal by size or by the store leaves
    // summary_ untouched.
    summary_ = std::move(summary);
    return base::json::Marshal(
        domain::ActionExportFile{std::string(kDownloadPath) + token, file.Name, file.ContentType, size});
}

// Taking the file comes first and uses it up: a refusal by the later checks does not put it back,
// and the person has to export again.
ExportDownload ExtensionActions::TakeExport(const Context& ctx, std::string_view token,
                                            const domain::User& user, std::string_view session) {
    exportFile file = files_->Take(token, user.Id, session);
    // From here the file is out of the store, whatever the checks say.
    bool usable = false;
    try {
        actionHost host(*this, file.extensionID);
        usable = !host.authorizeBaseEnabled(ctx, false).refusal.has_value();
    } catch (const std::exception& e) {
        // A check that throws counts as a refusal: usable stays false, the cause goes to the log
        // and the person is told the file is gone.
        base::Logf("service: extensión %s: no se pudo comprobar para una descarga: %v", file.extensionID,
                   e.what());
    }
    if (!usable) throw ErrExportGone;
    // Throws its own error, so a role that lost the extension after the export gets a different
    // answer from a missing file.
    requireAssigned(ctx, st_, file.extensionID, user);
    return {std::move(file.name), std::move(file.mime), std::move(file.content)};
}

// Files the same person has waiting under other sessions stay available.
void ExtensionActions::DropExportsOfSession(std::string_view session) {
    files_->DropSession(session);
}

void ExtensionActions::DropExportsOfExtension(std::string_view extensionId) {
    files_->DropExtension(extensionId);
}

}  // namespace qv::service
