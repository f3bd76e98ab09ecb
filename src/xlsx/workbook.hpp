#pragma once

// A small XLSX writer: a workbook of one worksheet, built in memory. The
// parts are our own XML, zipped by libzip; the sheet's rows are pulled from
// the caller while the archive is being compressed, so the sheet's XML never
// exists whole in memory and the cost in memory follows the finished file.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/timeutil.hpp"

namespace qv::xlsx {

enum class HAlign { General, Left, Center, Right };
enum class VAlign { Bottom, Center, Top };

// The look of a cell. Colours are six hexadecimal digits, "RRGGBB".
struct Style {
    std::string FontName = "Calibri";
    double FontSize = 11;
    std::string FontColor;  // empty: the reader's default
    bool Bold = false;
    bool Strike = false;
    std::string FillColor;    // a solid fill; empty: none
    std::string BorderColor;  // a thin line on the four sides; empty: no border
    HAlign Horizontal = HAlign::General;
    VAlign Vertical = VAlign::Bottom;
    bool Wrap = false;
    std::string NumberFormat;  // a format code such as "#,##0.00"; empty: General

    friend bool operator==(const Style&, const Style&) = default;
};

inline constexpr int kMaxColumns = 16384;

// "A", "Z", "AA", ... "XFD" for columns 1 to 16384.
std::string ColumnName(int column);
// "C5".
std::string CellRef(int column, int64_t row);

// The serial number a spreadsheet keeps for a wall-clock date and time: days
// since 1899-12-30 plus the fraction of the day. No time zone is involved.
double SerialDateTime(base::CivilSecond t);

// Writes the cells of one row, from column 1 on.
class RowWriter {
public:
    // A cell with a style and no value.
    void Blank(int style);
    // Characters XML cannot carry are left out.
    void String(int style, std::string_view text);
    void Integer(int style, int64_t value);
    // Finite values only.
    void Number(int style, double value);

private:
    friend class Workbook;
    // Opens the next cell's element with its reference and style.
    void begin(int style);

    std::string* out_ = nullptr;
    std::string rowNumber_;
    std::vector<std::string>* names_ = nullptr;
    int column_ = 0;
};

// Writes the next row into `row` and returns true, or returns false (having
// written nothing) when no rows are left. Rows are numbered from 1.
using RowSource = std::function<bool(RowWriter& row)>;

// Whether a sheet may bear the name: 1 to 31 characters of valid UTF-8, none
// of : \ / ? * [ ] nor a control character, not starting or ending with an
// apostrophe, and not "History" in any case.
bool ValidSheetName(std::string_view name);

class Workbook {
public:
    // Throws base::Error for a name a sheet cannot take: empty, over 31
    // characters, holding one of : \ / ? * [ ], starting or ending with an
    // apostrophe, or "History".
    explicit Workbook(std::string_view sheetName);

    // The id of a style for the cells; 0 is the default look. The same style
    // twice gives the same id. May be called while Write pulls rows.
    int AddStyle(const Style& style);

    // Width of a column in characters.
    void SetColumnWidth(int column, double width);
    // Height of a row in points.
    void SetRowHeight(int64_t row, double points);
    // Keeps the first `rows` rows in view while the rest scrolls.
    void FreezeRows(int rows);
    // An auto-filter over columns 1 to `columns`, from row 1 down to the last
    // row written.
    void AutoFilter(int columns);

    // The archive's bytes. Rows are pulled from `rows` as the sheet is
    // compressed; an exception from it ends the writing and passes on
    // unchanged. Call once.
    std::string Write(const RowSource& rows);

private:
    struct sheetState;
    std::string workbookXML(int64_t lastRow) const;
    std::string stylesXML() const;
    bool sheetChunk(sheetState& state, const RowSource& rows, std::string& out);

    std::string sheetName_;
    std::vector<Style> styles_;
    std::map<int, double> widths_;
    std::map<int64_t, double> heights_;
    int frozenRows_ = 0;
    int filterColumns_ = 0;
};

}  // namespace qv::xlsx
