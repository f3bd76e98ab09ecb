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

void writeCell(std::string& out, std::string_view cell) {
    if (!needsQuotes(cell)) {
        out += cell;
        return;
    }
    out += '"';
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
        writeCell(out, text ? neutralizeFormula(cells[i]) : cells[i]);
    }
    out += "\r\n";
}

}  // namespace

std::string encodeCSV(const std::vector<std::string>& header, const std::vector<colKind>& kinds,
                      const std::vector<std::vector<std::string>>& rows) {
    std::string out = "\xEF\xBB\xBF";
    writeRecord(out, header, nullptr);
    for (const std::vector<std::string>& row : rows) writeRecord(out, row, &kinds);
    return out;
}

}  // namespace qv::service
