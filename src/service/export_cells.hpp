#pragma once

// Every export file is first a table of texts: a header of column titles, a
// kind per column and rows of cells already written as text. These are the
// kinds, the text each kind of value takes in a cell, the guard against
// cells a spreadsheet would run as formulas, and the finished file.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/zones.hpp"

namespace qv::service {

// The kind of an export column. The values are fixed: requests name them and
// the XLSX writer types its cells by them. An empty cell is no value in any kind.
enum class colKind : int {
    text = 0,      // any text, unchanged
    integer = 1,   // base 10, "-" for negatives, no separators
    money = 2,     // cents written by Money
    quantity = 3,  // thousandths written by Decimal
    datetime = 4,  // dateTimeCell
    date = 5,      // "YYYY-MM-DD"
};

inline constexpr std::string_view ContentTypeCSV = "text/csv; charset=utf-8";
inline constexpr std::string_view ContentTypeXLSX =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The rows of a table, one at a time: each call puts the next row's cells
// into `row` and returns true, or returns false when no rows are left. The
// row is handed back for the next call, so its strings keep their capacity.
using rowSource = std::function<bool(std::vector<std::string>& row)>;

// The rows of a table held in memory.
rowSource rowsOf(const std::vector<std::vector<std::string>>& rows);

// A finished export, as offered for download.
struct ExportFile {
    std::string Name;  // with its extension
    std::string ContentType;
    std::string Content;  // the file's bytes
};

// "1234.56", "-0.05": no currency sign, no thousands separator.
std::string Money(int64_t cents);

// "1.5", "2", "-0.001": trailing zeros and a bare point left out.
std::string Decimal(int64_t milli);

// "YYYY-MM-DD HH:MM:SS" in `zone`, milliseconds dropped.
std::string dateTimeCell(int64_t unixMilli, const base::Zone& zone);

// A text starting with "=", "+", "-", "@", a tab or a carriage return gets a
// leading apostrophe, so a spreadsheet shows it instead of running it. Only
// the first byte counts.
std::string neutralizeFormula(std::string_view text);
// Whether neutralizeFormula would guard the text.
bool formulaLike(std::string_view text);

}  // namespace qv::service
