#pragma once

// The fixed exports of a period: the sales ("sales", a row per sale), their
// lines ("sale-items", a row per line) and the stock moves ("stock-moves", a
// row per move), as CSV or XLSX, with fixed Spanish columns. They only read.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "domain/action_payloads_sales.hpp"
#include "domain/errors.hpp"
#include "service/export_cells.hpp"
#include "service/module.hpp"

namespace qv::service {

extern const domain::Error ErrExportNotFound;

// Bounds of a table an extension hands in.
inline constexpr size_t MaxTableColumns = 30;
inline constexpr size_t MaxTableRows = 50'000;
inline constexpr size_t MaxTableLabelChars = 60;
inline constexpr size_t MaxTableTextChars = 2'000;
inline constexpr size_t MaxSheetNameChars = 31;
// Whole numbers of a table stay within 2^53, where doubles are exact.
inline constexpr int64_t MaxTableNumber = int64_t{1} << 53;

extern const domain::Error ErrExportFormat;
extern const domain::Error ErrExportFileName;
extern const domain::Error ErrExportSheet;
extern const domain::Error ErrTableColumns;
extern const domain::Error ErrTableColumn;
extern const domain::Error ErrTableRows;
extern const domain::Error ErrTableRow;
extern const domain::Error ErrTableCell;

// The text of a datetime cell for Unix milliseconds.
using dateTimeWriter = std::function<std::string(int64_t unixMilli)>;

// The cell text of one value of a table in a column of `kind`, or nothing
// when the kind does not take it. Null is an empty cell in every kind; text
// takes a string of at most 2000 characters, date a "YYYY-MM-DD" string of a
// real day; the number kinds take a JSON number whose exact value is whole
// and within 2^53 (a datetime also not negative and within four digits of
// year), written as Money, Decimal or the datetime text.
std::optional<std::string> tableCell(const base::json::Value& value, colKind kind,
                                     const dateTimeWriter& dateTime);

class ExportsModule final {
public:
    explicit ExportsModule(const Deps& deps) : st_(*deps.st) {}

    // The export `name` of the days `from` to `to` ("YYYY-MM-DD", both
    // included) in `format` ("csv" or "xlsx"), named
    // "<prefix>_<from>_<to>.<format>". Every read runs in one read
    // transaction of its own context, so the file shows one state of the data
    // and a caller that goes away does not cut it short. Records are read a
    // day at a time and turned into the file as they come, so memory follows
    // the file rather than the period's records.
    ExportFile Export(const Context& ctx, std::string_view name, std::string_view format,
                      std::string_view from, std::string_view to);

    // A table an extension built, checked and written as a file named
    // "<fileName>.<format>". Refusals name the column and row from 1 in
    // their details.
    ExportFile Table(const domain::ActionExportTable& request);

private:
    store::Store& st_;
};

}  // namespace qv::service
