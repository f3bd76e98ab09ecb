// Tables that extensions hand in, checked and written as CSV or XLSX.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/timeutil.hpp"
#include "base/zones.hpp"
#include "service/config.hpp"
#include "service/csv.hpp"
#include "service/errors.hpp"
#include "service/exports.hpp"
#include "service/exports_xlsx.hpp"
#include "service/tables.hpp"
#include "xlsx/workbook.hpp"

namespace qv::service {

namespace {

constexpr std::string_view kDefaultSheet = "Datos";
// "YYYY-MM-DD HH:MM:SS": a year past 9999 makes the text longer.
constexpr size_t kDateTimeChars = 19;

// The caller trims the label first, so a label of blanks arrives here empty and fails the lower
// bound. The encoding is checked before the characters are counted.
bool cleanLabel(std::string_view label) {
    if (!base::ValidUTF8(label)) return false;
    const size_t chars = base::CountRunes(label);
    return chars >= 1 && chars <= MaxTableLabelChars && !base::HasControl(label);
}

// Adds the position to a copy, so the shared error constants stay as they are. Callers pass
// positions counted from 1 and leave out the one that does not apply: a bad column has no row.
domain::Error at(const domain::Error& err, std::optional<size_t> row, std::optional<size_t> column) {
    domain::Error out = err;
    if (row) out = out.With("row", base::json::Value(static_cast<int64_t>(*row)));
    if (column) out = out.With("column", base::json::Value(static_cast<int64_t>(*column)));
    return out;
}

}  // namespace

// Two results must be kept apart: nothing means the value is refused, an empty string means an
// empty cell. Null gives the empty cell for every kind. Amounts come as whole hundredths and
// quantities as whole thousandths, so 1999 becomes "19.99" and 1500 becomes "1.5".
std::optional<std::string> tableCell(const base::json::Value& value, colKind kind,
                                     const dateTimeWriter& dateTime) {
    if (value.IsNull()) return std::string();
    switch (kind) {
        case colKind::text:
            if (!value.IsString()) return std::nullopt;
            if (!base::ValidUTF8(value.AsString()) ||
                base::CountRunes(value.AsString()) > MaxTableTextChars) {
                return std::nullopt;
            }
            return std::string(value.AsString());
        case colKind::date:
            if (!value.IsString() || !base::ParseDay(value.AsString())) return std::nullopt;
            return std::string(value.AsString());
        case colKind::integer:
        case colKind::money:
        case colKind::quantity:
        case colKind::datetime:
            break;
    }
    // Text and date have returned by now, so whatever is left must be a JSON number; a number in
    // quotes is refused.
    if (!value.IsNumber()) return std::nullopt;
    // Whole numbers within the table's ±2^53 only.
    const std::optional<int64_t> n = value.AsNumber().WholeInt64();
    // A fraction such as 1.5 is refused, not rounded, while 1e3 and 1.0 pass as 1000 and 1.
    if (!n || *n > MaxTableNumber || *n < -MaxTableNumber) return std::nullopt;
    switch (kind) {
        case colKind::integer:
            return std::to_string(*n);
        case colKind::money:
            return Money(*n);
        case colKind::quantity:
            return Decimal(*n);
        case colKind::datetime: {
            if (*n < 0) return std::nullopt;
            std::string text = dateTime(*n);
            // Spreadsheets keep four-digit years only.
            if (text.size() != kDateTimeChars) return std::nullopt;
            return text;
        }
        // Text and date never get this far; the branch catches a kind outside the enumeration.
        default:
            return std::nullopt;
    }
}

// Checks run in a fixed order and the first failure is thrown: format, file name, sheet, columns,
// row count, then cells row by row. Every cell is turned into text before an encoder starts, so a
// refused table never yields part of a file.
ExportFile ExportsModule::Table(const domain::ActionExportTable& request) {
    const bool xlsx = request.Format == "xlsx";
    if (!xlsx && request.Format != "csv") throw ErrExportFormat;
    if (!Matches(Pattern::ExportFileName, request.FileName)) throw ErrExportFileName;
    const std::string_view sheet = request.Sheet.empty() ? kDefaultSheet : std::string_view(request.Sheet);
    // Checked for CSV too, although only the XLSX encoder uses the name.
    if (!xlsx::ValidSheetName(sheet)) throw ErrExportSheet;
    if (request.Columns.empty() || request.Columns.size() > MaxTableColumns) throw ErrTableColumns;

    std::vector<std::string> header;
    std::vector<colKind> kinds;
    header.reserve(request.Columns.size());
    kinds.reserve(request.Columns.size());
    for (size_t c = 0; c < request.Columns.size(); ++c) {
        const std::string_view label = base::TrimSpace(request.Columns[c].Label);
        const std::optional<ColKind> kind = ColKindByName(request.Columns[c].Kind);
        if (!cleanLabel(label) || !kind) throw at(ErrTableColumn, std::nullopt, c + 1);
        header.emplace_back(label);
        // The cast carries the number over, so both types must number the kinds alike.
        kinds.push_back(static_cast<colKind>(*kind));
    }
    if (request.Rows.size() > MaxTableRows) throw ErrTableRows;

    const Context ctx;
    const base::Zone zone = location(ctx, st_);
    // Holds the zone by reference, so it must not outlive this call.
    const dateTimeWriter dateTime = [&zone](int64_t ms) { return dateTimeCell(ms, zone); };
    std::vector<std::vector<std::string>> rows;
    rows.reserve(request.Rows.size());
    for (size_t r = 0; r < request.Rows.size(); ++r) {
        const std::vector<base::json::Value>& values = request.Rows[r];
        // Must come before the cell loop, which indexes the kinds by the row's own length.
        if (values.size() != kinds.size()) throw at(ErrTableRow, r + 1, std::nullopt);
        std::vector<std::string>& row = rows.emplace_back();
        row.reserve(values.size());
        for (size_t c = 0; c < values.size(); ++c) {
            std::optional<std::string> cell = tableCell(values[c], kinds[c], dateTime);
            // Row 1 is the first data row; the header is not counted.
            if (!cell) throw at(ErrTableCell, r + 1, c + 1);
            row.push_back(std::move(*cell));
        }
    }

    ExportFile file;
    file.Name = request.FileName + "." + request.Format;
    // Only the encoding runs inside this call; the checks above throw their own errors outside it.
    guarded("No se pudo generar la exportación.", [&] {
        if (xlsx) {
            // Labels go in unchanged: they are written as string cells, so "=Producto" needs no
            // apostrophe.
            file.Content = encodeXLSX(sheet, header, kinds, rows);
            file.ContentType = ContentTypeXLSX;
        } else {
            // The labels are the extension's text, so they are guarded like its cells.
            for (std::string& label : header) label = neutralizeFormula(label);
            file.Content = encodeCSV(header, kinds, rows);
            file.ContentType = ContentTypeCSV;
        }
    });
    return file;
}

}  // namespace qv::service
