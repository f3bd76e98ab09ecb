#include "service/csv.hpp"

#include <string_view>

#include "base/text.hpp"

namespace qv::service {

namespace {

bool needsQuotes(std::string_view cell) {
    if (cell.empty()) return false;
    // Some readers take a bare "\." for the end of the data.
    if (cell == "\\.") return true;
    if (cell.find_first_of(",\"\r\n") != std::string_view::npos) return true;
    return base::IsSpace(base::DecodeRune(cell, 0).value);
}

// Writes the cell, led by an apostrophe when `guard` finds it formula-like
// (the same text neutralizeFormula gives, without building it).
void writeCell(std::string& out, std::string_view cell, bool guard) {
    const bool apostrophe = guard && formulaLike(cell);
    // A guarded cell starts with the apostrophe, never with white space.
    const bool quoted =
        apostrophe ? cell.find_first_of(",\"\r\n") != std::string_view::npos : needsQuotes(cell);
    if (!quoted) {
        if (apostrophe) out += '\'';
        out += cell;
        return;
    }
    out += '"';
    if (apostrophe) out += '\'';
    for (char c : cell) {
        switch (c) {
            case '"':
                out += "\"\"";
                break;
            case '\r':
                break;
            case '\n':
                out += "\r\n";
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

void writeRecord(std::string& out, const std::vector<std::string>& cells, const std::vector<colKind>* kinds) {
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ',';
        const bool text = kinds != nullptr && i < kinds->size() && (*kinds)[i] == colKind::text;
        writeCell(out, cells[i], text);
    }
    out += "\r\n";
}

}  // namespace

std::string encodeCSVRows(const std::vector<std::string>& header, const std::vector<colKind>& kinds,
                          const rowSource& rows) {
    std::string out = "\xEF\xBB\xBF";
    writeRecord(out, header, nullptr);
    std::vector<std::string> row;
    while (rows(row)) writeRecord(out, row, &kinds);
    return out;
}

std::string encodeCSV(const std::vector<std::string>& header, const std::vector<colKind>& kinds,
                      const std::vector<std::vector<std::string>>& rows) {
    return encodeCSVRows(header, kinds, rowsOf(rows));
}

}  // namespace qv::service
