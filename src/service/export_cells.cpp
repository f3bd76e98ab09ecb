/*
 * Turns stored numbers and times into the text of export cells. Money and Decimal share
 * fixedPoint, which works on integers from start to end, so no amount passes through a float or
 * gets rounded. rowsOf turns a table in memory into a rowSource, and formulaLike decides for
 * neutralizeFormula which texts get the apostrophe.
 */
#include "service/export_cells.hpp"

#include <cstdio>

namespace qv::service {

namespace {

// `v` as a whole part, a point and `places` decimals; with `trim` the
// trailing zeros of the decimals go, and the point with them when none is left.
std::string fixedPoint(int64_t v, int places, bool trim) {
    uint64_t scale = 1;
    for (int i = 0; i < places; ++i) scale *= 10;
    // The magnitude without overflow at INT64_MIN.
    const uint64_t abs = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    std::string frac(static_cast<size_t>(places), '0');
    uint64_t rest = abs % scale;
    for (int i = places - 1; i >= 0; --i, rest /= 10)
        frac[static_cast<size_t>(i)] = static_cast<char>('0' + rest % 10);
    if (trim) {
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
    }
    // The sign comes from `v` because the whole part may be 0: -5 with two places gives "-", "0"
    // and ".05", so "-0.05".
    std::string out = v < 0 ? "-" : "";
    out += std::to_string(abs / scale);
    if (!frac.empty()) out += "." + frac;
    return out;
}

}  // namespace

std::string Money(int64_t cents) {
    return fixedPoint(cents, 2, false);
}

std::string Decimal(int64_t milli) {
    return fixedPoint(milli, 3, true);
}

std::string dateTimeCell(int64_t unixMilli, const base::Zone& zone) {
    const base::CivilSecond t = base::CivilIn(unixMilli, zone);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(t.year()),
                  t.month(), t.day(), t.hour(), t.minute(), t.second());
    return buf;
}

rowSource rowsOf(const std::vector<std::vector<std::string>>& rows) {
    // Holds a reference, so the table must outlive the source. Each copy of the source counts on
    // from its own `next`.
    return [&rows, next = size_t{0}](std::vector<std::string>& row) mutable {
        if (next == rows.size()) return false;
        row = rows[next++];
        return true;
    };
}

bool formulaLike(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
        case '=':
        case '+':
        // Negative output of Money or Decimal matches too: passed to neutralizeFormula, "-0.05"
        // would become "'-0.05".
        case '-':
        case '@':
        case '\t':
        case '\r':
            return true;
        default:
            return false;
    }
}

std::string neutralizeFormula(std::string_view text) {
    return formulaLike(text) ? "'" + std::string(text) : std::string(text);
}

}  // namespace qv::service
