/*
 * Encodes rows of cell text as an XLSX workbook with one styled sheet, turning the text back into
 * numbers and dates by column kind. Rows are pulled from a source: the first ones are held back to
 * measure column widths, and the rest are read while the sheet is being written. The workbook
 * drives the writing through a callback that produces one row per call, header first. A cell that
 * does not read as its column's kind ends the encoding with an error that names the cell. Tables
 * already in memory take the same path.
 */
#include "service/exports_xlsx.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "base/timeutil.hpp"
#include "xlsx/workbook.hpp"

namespace qv::service {

namespace {

// Column widths look at this many data rows, so their cost does not grow with the table.
constexpr size_t kWidthRows = 200;
// Both limits count characters: a column whose longest text has 3 gets width 8, and one with 70
// gets 50.
constexpr size_t kMinWidth = 8;
constexpr size_t kMaxWidth = 50;

constexpr std::string_view kBorderColor = "DDD6C8";

xlsx::Style cellStyle() {
    xlsx::Style s;
    s.FontName = "Calibri";
    s.FontSize = 11;
    s.BorderColor = std::string(kBorderColor);
    return s;
}

xlsx::Style headerStyle() {
    xlsx::Style s = cellStyle();
    s.Bold = true;
    s.FontColor = "FFFFFF";
    s.FillColor = "CC2B31";
    s.Vertical = xlsx::VAlign::Center;
    s.Wrap = true;
    return s;
}

// Relies on text being the first kind and date the last; a kind added outside that range would
// count as unknown.
bool knownKind(colKind kind) {
    return kind >= colKind::text && kind <= colKind::date;
}

// The band, 0 or 1, picks the fill of alternate rows. A voided row is struck through in a paler
// font but keeps its band and number format.
xlsx::Style dataStyle(colKind kind, int band, bool voided) {
    xlsx::Style s = cellStyle();
    s.FontColor = voided ? "8A8580" : "0F1419";
    s.Strike = voided;
    s.FillColor = band == 0 ? "F4F1EA" : "FBF9F5";
    switch (kind) {
        case colKind::text:
            s.Horizontal = xlsx::HAlign::Left;
            break;
        case colKind::money:
            s.NumberFormat = "#,##0.00";
            break;
        case colKind::quantity:
            s.NumberFormat = "#,##0.###";
            break;
        case colKind::datetime:
            s.Horizontal = xlsx::HAlign::Left;
            s.NumberFormat = "yyyy-mm-dd hh:mm:ss";
            break;
        case colKind::date:
            s.Horizontal = xlsx::HAlign::Left;
            s.NumberFormat = "yyyy-mm-dd";
            break;
        case colKind::integer:
            break;
    }
    return s;
}

// The sales sheets of the fixed exports carry an "Anulada" column: the 13th
// of "Ventas", the 14th of "Renglones de ventas". Any sheet of those names is
// styled the same way. The index from 0, or nothing.
std::optional<size_t> voidedColumn(std::string_view sheetName) {
    if (sheetName == "Ventas") return 12;
    if (sheetName == "Renglones de ventas") return 13;
    return std::nullopt;
}

// The whole text must be used up, so "12a" is refused, and so are a leading blank or plus sign. A
// number past 64 bits is reported as an error.
std::optional<int64_t> readInteger(std::string_view text) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Fixed notation leaves the exponent of "1e3" unread, so the end check refuses it. The finite
// check is needed because from_chars also accepts "inf" and "nan". The result does not depend on
// the locale.
std::optional<double> readDecimal(std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Two ASCII digits at `at`, when they read as a number no larger than `max`.
std::optional<int> twoDigits(std::string_view text, size_t at, int max) {
    // The caller makes sure that both positions lie inside the text.
    const char a = text[at];
    const char b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
    const int v = (a - '0') * 10 + (b - '0');
    if (v > max) return std::nullopt;
    return v;
}

// "YYYY-MM-DD HH:MM:SS", the datetime text of the cells.
std::optional<base::CivilSecond> readDateTime(std::string_view text) {
    // The length is checked first, which makes every fixed position below valid. The dashes are
    // left to ParseDay.
    if (text.size() != 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':') return std::nullopt;
    const std::optional<base::CivilDay> day = base::ParseDay(text.substr(0, 10));
    const std::optional<int> h = twoDigits(text, 11, 23);
    const std::optional<int> m = twoDigits(text, 14, 59);
    const std::optional<int> s = twoDigits(text, 17, 59);
    if (!day || !h || !m || !s) return std::nullopt;
    return base::CivilSecond(day->year(), day->month(), day->day(), *h, *m, *s);
}

// Writes the cell's value by its kind; an empty text is a styled cell alone.
void writeCell(xlsx::RowWriter& out, int style, colKind kind, const std::string& text, int column,
               int64_t sheetRow) {
    // Comes before the kind is looked at, so an empty amount or date stays blank and does not
    // become zero or an error.
    if (text.empty()) {
        out.Blank(style);
        return;
    }
    auto unreadable = [&](std::string_view why) {
        return base::Errorf("celda %s (%q): %w", xlsx::CellRef(column, sheetRow), text,
                            base::Error(std::string(why)));
    };
    switch (kind) {
        case colKind::text:
            out.String(style, text);
            return;
        case colKind::integer: {
            const std::optional<int64_t> v = readInteger(text);
            if (!v) throw unreadable("no es un número entero de 64 bits");
            out.Integer(style, *v);
            return;
        }
        case colKind::money:
        case colKind::quantity: {
            const std::optional<double> v = readDecimal(text);
            if (!v) throw unreadable("no es un número decimal");
            out.Number(style, *v);
            return;
        }
        case colKind::datetime: {
            const std::optional<base::CivilSecond> t = readDateTime(text);
            if (!t) throw unreadable("no es una fecha y hora AAAA-MM-DD HH:MM:SS");
            out.Number(style, xlsx::SerialDateTime(*t));
            return;
        }
        case colKind::date: {
            const std::optional<base::CivilDay> d = base::ParseDay(text);
            if (!d) throw unreadable("no es una fecha AAAA-MM-DD");
            // Goes through the same serial number as a datetime; the column's number format shows
            // the day alone.
            out.Number(style, xlsx::SerialDateTime(base::CivilSecond(*d)));
            return;
        }
    }
    // Reached only by a kind outside the enumeration, and only when the cell has text.
    throw base::Errorf("tipo de columna desconocido: %d", static_cast<int>(kind));
}

}  // namespace

std::string encodeXLSXRows(std::string_view sheetName, const std::vector<std::string>& header,
                           const std::vector<colKind>& kinds, const rowSource& rows) {
    if (header.empty() || header.size() != kinds.size()) {
        throw base::Errorf("encabezados y tipos incompatibles: %d y %d", header.size(), kinds.size());
    }
    xlsx::Workbook wb(sheetName);
    const int headId = wb.AddStyle(headerStyle());
    wb.SetRowHeight(1, 24);
    const std::optional<size_t> voidedAt = voidedColumn(sheetName);

    // The rows the widths look at are read ahead and written first.
    std::deque<std::vector<std::string>> ahead;
    bool more = true;
    // Stops at 200 rows or at the end of the source, whichever comes first. With exactly 200 rows
    // the end has not been seen yet, so the source is asked once more during writing.
    while (ahead.size() < kWidthRows) {
        std::vector<std::string> row;
        if (!rows(row)) {
            more = false;
            break;
        }
        ahead.push_back(std::move(row));
    }
    for (size_t c = 0; c < header.size(); ++c) {
        size_t width = base::CountRunes(header[c]);
        for (const std::vector<std::string>& row : ahead) {
            // Row lengths are checked only when the row is written, so a short row must not be
            // read past its end here.
            if (c < row.size()) width = std::max(width, base::CountRunes(row[c]));
        }
        wb.SetColumnWidth(static_cast<int>(c + 1),
                          static_cast<double>(std::clamp(width, kMinWidth, kMaxWidth)));
    }
    wb.FreezeRows(1);
    wb.AutoFilter(static_cast<int>(header.size()));

    // Style ids by column, band and voided, registered on first use; the
    // workbook gives equal styles one id, so a workbook holds at most four
    // data styles per kind.
    std::vector<std::array<int, 4>> styles(header.size(), {-1, -1, -1, -1});
    int64_t index = -1;  // of the data row being written; -1 for the header
    std::vector<std::string> row;
    // Returning true means a row was written, and false ends the sheet. The state lives outside
    // the callback and carries over from call to call.
    return wb.Write([&](xlsx::RowWriter& out) {
        if (index < 0) {
            for (const std::string& title : header) out.String(headId, title);
            index = 0;
            return true;
        }
        // The rows held back go out before the source is asked again, which keeps the original
        // order. Once the source has reported its end it is not called again.
        if (!ahead.empty()) {
            row = std::move(ahead.front());
            ahead.pop_front();
        } else if (!more || !rows(row)) {
            more = false;
            return false;
        }
        // Data index 0 is row 2 of the sheet, below the header, so errors name the row a reader
        // sees.
        const int64_t sheetRow = index + 2;
        // Must come before the cell loop, which indexes the kinds and styles by the row's length.
        if (row.size() != header.size()) {
            throw base::Errorf("renglón %d: %d columnas, se esperaban %d", sheetRow, row.size(),
                               header.size());
        }
        const int band = static_cast<int>(index % 2);
        // The bounds check matters for a table that merely bears one of the two sheet names: it
        // may have fewer columns than the fixed export.
        const bool voided = voidedAt && *voidedAt < row.size() && row[*voidedAt] == "Sí";
        for (size_t c = 0; c < row.size(); ++c) {
            int& style = styles[c][static_cast<size_t>(band) * 2 + (voided ? 1 : 0)];
            if (style < 0) {
                // An unknown kind borrows the integer style so that an empty cell can still be
                // written; a cell with text is then refused by writeCell.
                style = knownKind(kinds[c]) ? wb.AddStyle(dataStyle(kinds[c], band, voided))
                                            : wb.AddStyle(dataStyle(colKind::integer, band, voided));
            }
            writeCell(out, style, kinds[c], row[c], static_cast<int>(c + 1), sheetRow);
        }
        ++index;
        return true;
    });
}

std::string encodeXLSX(std::string_view sheetName, const std::vector<std::string>& header,
                       const std::vector<colKind>& kinds, const std::vector<std::vector<std::string>>& rows) {
    return encodeXLSXRows(sheetName, header, kinds, rowsOf(rows));
}

}  // namespace qv::service
