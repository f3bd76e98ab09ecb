/*
 * Turns version text into numbers and identifier lists, and ranks two such results. ParseVersion,
 * ValidVersion and CompareVersions all go through Parse, which cuts off the build part, then the
 * prerelease, and splits what remains into three numbers. The fault helpers report by text, an
 * empty string meaning success, and Parse turns other texts into errors. Ranking works on the
 * parsed fields and leaves Build out, so versions that differ only there tie.
 */
#include "extension/versions.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "extension/manifest.hpp"

namespace qv::extension {

namespace {

bool IsDigitByte(char c) {
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), IsDigitByte);
}

// The value of a digit run; nothing when it does not fit 64 bits.
std::optional<uint64_t> DigitsValue(std::string_view s) {
    uint64_t v = 0;
    for (char c : s) {
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. For
        // 18446744073709551615, v is 1844674407370955161 before the last digit and (max - 5) / 10
        // is the same, so it fits; a last digit of 6 lowers the bound by one and is refused.
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// The failure text of one core number, empty when it is fine.
std::string NumericFault(std::string_view piece, uint64_t& out) {
    if (piece.empty()) return "hay un número vacío";
    if (!std::all_of(piece.begin(), piece.end(), IsDigitByte)) {
        return base::Format("«%s» no es un número", printable(piece));
    }
    // The size test lets a lone "0" through while "00" and "01" fail.
    if (piece.size() > 1 && piece[0] == '0')
        return base::Format("«%s» tiene ceros a la izquierda", printable(piece));
    std::optional<uint64_t> v = DigitsValue(piece);
    if (!v) return base::Format("«%s» es demasiado grande", printable(piece));
    out = *v;
    return {};
}

bool IdentifierByte(char c) {
    return IsDigitByte(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// The failure text of a dot-separated identifier list, empty when it is fine.
std::string IdentifiersFault(std::string_view part, bool prerelease) {
    if (part.empty()) return "está vacío";
    size_t start = 0;
    while (true) {
        const size_t dot = part.find('.', start);
        // When no dot is left, npos serves as the length and takes the rest of the text.
        const std::string_view id = part.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (id.empty()) return "hay un identificador vacío";
        if (!std::all_of(id.begin(), id.end(), IdentifierByte)) {
            return base::Format("«%s» tiene caracteres no permitidos", printable(id));
        }
        // Applies to all-digit prerelease identifiers only: "rc.01" fails, while "0a" and the
        // build "exp.007" pass.
        if (prerelease && id.size() > 1 && id[0] == '0' && AllDigits(id)) {
            return base::Format("«%s» tiene ceros a la izquierda", printable(id));
        }
        if (dot == std::string_view::npos) return {};
        // After a trailing dot, start equals the size, so the next round gets an empty identifier
        // and reports it.
        start = dot + 1;
    }
}

// Parses `text` into `out`; on failure returns the error (text and cause).
// `wantError` false skips building it.
bool Parse(std::string_view text, ParsedVersion& out, std::exception_ptr* err) {
    // Always returns false, so a failing branch can return its result directly; the error is
    // stored only when the caller passed a place for it.
    auto fail = [&](base::Error e) {
        if (err) *err = std::make_exception_ptr(std::move(e));
        return false;
    };
    if (text.empty() || text.size() > kMaxVersionBytes) {
        return fail(
            base::Error(base::Format("la versión debe tener entre 1 y %d caracteres", kMaxVersionBytes)));
    }
    std::string_view rest = text;
    // The build part must go first because it may hold hyphens: in "1.0.0+build-7" the dash search
    // would otherwise find a prerelease. A second '+' stays in the build text and is rejected
    // there.
    if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        if (std::string fault = IdentifiersFault(build, false); !fault.empty()) {
            return fail(base::Errorf("build inválido: %w", base::Error(std::move(fault))));
        }
        out.Build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // Only the first dash separates; later ones belong to identifiers, so "1.0.0-x-y-z.--" yields
    // "x-y-z" and "--".
    if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
        const std::string_view pre = rest.substr(dash + 1);
        if (std::string fault = IdentifiersFault(pre, true); !fault.empty()) {
            return fail(base::Errorf("prerrelease inválido: %w", base::Error(std::move(fault))));
        }
        size_t start = 0;
        while (true) {
            const size_t dot = pre.find('.', start);
            out.Pre.emplace_back(pre.substr(start, dot == std::string_view::npos ? dot : dot - start));
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        rest = rest.substr(0, dash);
    }
    std::string_view pieces[3];
    size_t count = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = rest.find('.', start);
        if (count == 3) return fail(base::Error("se espera MAYOR.MENOR.PARCHE"));
        pieces[count++] = rest.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Catches too few pieces. "1..0" has three, the middle one empty, so it passes here and fails
    // in NumericFault.
    if (count != 3) return fail(base::Error("se espera MAYOR.MENOR.PARCHE"));
    uint64_t* targets[3] = {&out.Major, &out.Minor, &out.Patch};
    for (size_t i = 0; i < 3; ++i) {
        if (std::string fault = NumericFault(pieces[i], *targets[i]); !fault.empty()) {
            return fail(base::Error(std::move(fault)));
        }
    }
    return true;
}

// Digit identifiers compare by value, so 2 ranks below 10, and they rank below any other
// identifier. Values beyond 64 bits count as the maximum and so tie with each other.
int ComparePre(std::string_view x, std::string_view y) {
    const bool xn = AllDigits(x);
    const bool yn = AllDigits(y);
    if (xn && yn) {
        const uint64_t a = DigitsValue(x).value_or(std::numeric_limits<uint64_t>::max());
        const uint64_t b = DigitsValue(y).value_or(std::numeric_limits<uint64_t>::max());
        return a < b ? -1 : a > b ? 1 : 0;
    }
    if (xn) return -1;
    if (yn) return 1;
    const int c = x.compare(y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int Cmp(uint64_t a, uint64_t b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

ParsedVersion ParseVersion(std::string_view text) {
    ParsedVersion v;
    std::exception_ptr err;
    // Parse fills err on every path that returns false, so there is always an exception to
    // rethrow.
    if (!Parse(text, v, &err)) std::rethrow_exception(err);
    return v;
}

bool ValidVersion(std::string_view text) {
    ParsedVersion v;
    return Parse(text, v, nullptr);
}

// The first field that differs decides. With equal numbers, a version without a prerelease ranks
// above one that has it.
int Compare(const ParsedVersion& a, const ParsedVersion& b) {
    if (int c = Cmp(a.Major, b.Major)) return c;
    if (int c = Cmp(a.Minor, b.Minor)) return c;
    if (int c = Cmp(a.Patch, b.Patch)) return c;
    if (a.Pre.empty() && b.Pre.empty()) return 0;
    if (a.Pre.empty()) return 1;
    if (b.Pre.empty()) return -1;
    const size_t n = std::min(a.Pre.size(), b.Pre.size());
    for (size_t i = 0; i < n; ++i) {
        if (int c = ComparePre(a.Pre[i], b.Pre[i])) return c;
    }
    // With all shared identifiers equal, the longer list ranks higher: "alpha" comes before
    // "alpha.1".
    return Cmp(a.Pre.size(), b.Pre.size());
}

int CompareVersions(std::string_view a, std::string_view b) {
    ParsedVersion pa;
    ParsedVersion pb;
    std::exception_ptr err;
    // The first text is parsed first, so when both are bad the error names that one.
    if (!Parse(a, pa, &err)) throw base::Errorf("versión %q: %w", printable(a), err);
    if (!Parse(b, pb, &err)) throw base::Errorf("versión %q: %w", printable(b), err);
    return Compare(pa, pb);
}

}  // namespace qv::extension
