/*
 * Turns whole cents and thousandths into display text and tells which base units are accepted and
 * which may hold fractions. Both formatters take the unsigned magnitude first, split it by integer
 * division and put the sign in front, so no floating point rounding enters.
 */
#include "domain/units.hpp"

namespace qv::domain {

const Error ErrInvalidQuantity =
    BadRequest("invalid-quantity", "Un producto por pieza solo admite cantidades enteras.");

namespace {

// Magnitude of a signed amount without overflow at INT64_MIN.
uint64_t Magnitude(int64_t v) {
    // Subtracting after the cast wraps modulo 2^64, so INT64_MIN gives 9223372036854775808, where
    // -v would overflow.
    return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

}  // namespace

bool UnitValid(std::string_view unit) {
    return unit == UnitPiece || unit == UnitKg || unit == UnitLitre;
}

bool UnitIsBulk(std::string_view unit) {
    return unit == UnitKg || unit == UnitLitre;
}

std::string FormatMoney(int64_t cents) {
    uint64_t abs = Magnitude(cents);
    std::string whole = std::to_string(abs / 100);
    std::string grouped;
    grouped.reserve(whole.size() + whole.size() / 3);
    for (size_t i = 0; i < whole.size(); ++i) {
        // A comma goes in when the digits left are a multiple of three: "1234" gets it at i = 1.
        // Without i > 0, "100" would start with one.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
        grouped += whole[i];
    }
    uint64_t frac = abs % 100;
    std::string out;
    if (cents < 0) out += '-';
    out += '$';
    out += grouped;
    out += '.';
    out += static_cast<char>('0' + frac / 10);
    out += static_cast<char>('0' + frac % 10);
    return out;
}

std::string FormatQty(int64_t milli, std::string_view unit) {
    uint64_t abs = Magnitude(milli);
    uint64_t frac = abs % 1000;
    std::string digits = {static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                          static_cast<char>('0' + frac % 10)};
    // 250 l leaves "25", and 2000 leaves nothing, which also drops the point below.
    if (unit != UnitKg) {
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
    }
    std::string out;
    if (milli < 0) out += '-';
    out += std::to_string(abs / 1000);
    if (!digits.empty()) {
        out += '.';
        out += digits;
    }
    out += ' ';
    if (unit == UnitPiece || unit.empty()) {
        out += "pz";
    } else {
        out += unit;
    }
    return out;
}

}  // namespace qv::domain
