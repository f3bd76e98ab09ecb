#pragma once

// Rows shown one per line for comparing whole documents: alignment ("<" left,
// "^" centre, ">" right), "*" when bold, "2" when double height, then the
// text between bars.

#include <string>
#include <vector>

#include "receipt/rows.hpp"

namespace qv::receipt::testing {

inline std::string Show(const Row& row) {
    std::string out;
    out += row.Align == AlignCenter ? '^' : row.Align == AlignRight ? '>' : '<';
    out += row.Bold ? '*' : ' ';
    out += row.Double ? '2' : ' ';
    return out + "|" + row.Text + "|";
}

inline std::vector<std::string> Show(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& row : rows) out.push_back(Show(row));
    return out;
}

}  // namespace qv::receipt::testing
