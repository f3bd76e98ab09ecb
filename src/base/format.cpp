/*
 * Expands printf-like format strings over typed arguments. run makes one pass: it copies plain
 * text, parses flags, width, precision and verb into a Spec, takes the next argument, has render
 * turn it into text and pad fit that to the width. Sprintf and ErrorfList share it and differ in
 * the callback for %w, which ErrorfList uses to collect causes. A faulty format is not thrown as
 * an error; it leaves a marker such as %!d(MISSING) in the output.
 */
#include "base/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/crypto.hpp"
#include "base/text.hpp"

namespace qv::base {

// An empty pointer becomes Nil. Otherwise ErrorText returns a fresh string, so it is stored in
// owned_ and text_ views that copy; cause_ keeps the exception for %w.
FmtArg::FmtArg(const std::exception_ptr& e) : kind_(e ? Kind::Error : Kind::Nil), cause_(e) {
    type_ = e ? "error" : "<nil>";
    if (e) {
        owned_ = ErrorText(e);
        text_ = owned_;
    }
}

FmtArg::FmtArg(const Sentinel& s)
    : kind_(Kind::Error), text_(s.Text()), cause_(std::make_exception_ptr(Error(s))), type_("error") {}

FmtArg::FmtArg(const FmtArg& other)
    : kind_(other.kind_),
      text_(other.text_),
      owned_(other.owned_),
      int_(other.int_),
      uint_(other.uint_),
      float_(other.float_),
      cause_(other.cause_),
      type_(other.type_) {
    // When text_ views the other object's owned_, the copied view would dangle once that object is
    // gone, so it is pointed at this object's string. A view of outside text stays as copied.
    if (!other.owned_.empty() && other.text_.data() == other.owned_.data()) text_ = owned_;
}

// Takes the shortest digits that read back as the same double, then picks the layout by exponent.
// 123456 is 1.23456e+05, so exp is 5 and it prints as 123456; 1234567 has exp 6 and prints as
// 1.234567e+06. At the small end 0.0001 stays positional and 0.00001 becomes 1e-05.
std::string FormatFloat(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    if (v == 0) return std::signbit(v) ? "-0" : "0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    const bool neg = sci.front() == '-';
    if (neg) sci.remove_prefix(1);
    const size_t e = sci.find('e');
    std::string digits;
    // Drops the point: 1.5e-03 gives digits 15 and exp -3.
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());

    std::string out = neg ? "-" : "";
    if (exp < -4 || exp >= 6) {
        // Exponent form: d.ddde±XX, at least two exponent digits.
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exp < 0 ? "e-" : "e+";
        const int a = std::abs(exp);
        if (a < 10) out += '0';
        out += std::to_string(a);
        return out;
    }
    AppendPositional(out, digits, exp);
    return out;
}

// The digits stand for a number with its point after the first digit, times ten to the exponent.
// Digits 15 give 0.0015 with exponent -3 and 1500 with exponent 3; digits 12345 with exponent 1
// give 12.345.
void AppendPositional(std::string& out, std::string_view digits, int exponent) {
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    const auto whole = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        return;
    }
    out += digits.substr(0, whole);
    out += '.';
    out += digits.substr(whole);
}

namespace {

// A width or precision of -1 means that the format gave none; 0 is a real precision.
struct Spec {
    bool minus = false;
    bool zero = false;
    bool plus = false;
    int width = -1;
    int precision = -1;
    char verb = 'v';
};

std::string natural(const FmtArg& a) {
    switch (a.kind()) {
        case FmtArg::Kind::Text:
        case FmtArg::Kind::Error:
            return std::string(a.text());
        case FmtArg::Kind::Int:
            return std::to_string(a.intValue());
        case FmtArg::Kind::Uint:
            return std::to_string(a.uintValue());
        case FmtArg::Kind::Float:
            return FormatFloat(a.floatValue());
        case FmtArg::Kind::Bool:
            return a.intValue() != 0 ? "true" : "false";
        case FmtArg::Kind::Nil:
            return "<nil>";
    }
    return {};
}

std::string fixed(double v, int precision) {
    if (std::isnan(v) || std::isinf(v)) return FormatFloat(v);
    // Sign, up to 309 integer digits, point, then the precision's digits.
    std::string out(size_t{312} + static_cast<size_t>(precision), '\0');
    auto res = std::to_chars(out.data(), out.data() + out.size(), v, std::chars_format::fixed, precision);
    out.resize(static_cast<size_t>(res.ptr - out.data()));
    return out;
}

// The bad-verb form: %!d(float64=1.5).
std::string badVerb(const FmtArg& a, char verb) {
    return "%!" + std::string(1, verb) + "(" + std::string(a.typeWord()) + "=" + natural(a) + ")";
}

std::string hex(const FmtArg& a) {
    switch (a.kind()) {
        case FmtArg::Kind::Int: {
            const int64_t v = a.intValue();
            // Negated as unsigned, since the lowest int64 has no positive counterpart; -255 gives
            // ff here and gets its sign back below.
            const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            char buf[20];
            auto res = std::to_chars(buf, buf + sizeof buf, mag, 16);
            return (v < 0 ? "-" : "") + std::string(buf, res.ptr);
        }
        case FmtArg::Kind::Uint: {
            char buf[20];
            auto res = std::to_chars(buf, buf + sizeof buf, a.uintValue(), 16);
            return std::string(buf, res.ptr);
        }
        default:
            return HexEncode(natural(a));
    }
}

std::string render(const FmtArg& a, const Spec& spec) {
    switch (spec.verb) {
        case 'v':
        case 's':
        case 'w': {
            std::string s = natural(a);
            // Precision cuts text and errors, counted in runes; for numbers under these verbs it
            // is ignored.
            if (spec.precision >= 0 && (a.kind() == FmtArg::Kind::Text || a.kind() == FmtArg::Kind::Error)) {
                s = std::string(CutRunes(s, static_cast<size_t>(spec.precision)));
            }
            return s;
        }
        case 'd':
            if (a.kind() == FmtArg::Kind::Float) {
                // Truncated toward zero where an int64 holds it.
                const double v = a.floatValue();
                // Written as a negation so that NaN fails it too. The cast is undefined outside
                // this range; 2^63 itself is excluded, as the largest int64 is 2^63 - 1.
                if (!(v >= -0x1p63 && v < 0x1p63)) return badVerb(a, 'd');
                return std::to_string(static_cast<int64_t>(v));
            }
            return natural(a);
        case 'q': {
            std::string s = natural(a);
            if (spec.precision >= 0) s = std::string(CutRunes(s, static_cast<size_t>(spec.precision)));
            return Quote(s);
        }
        case 'T':
            return std::string(a.typeWord());
        case 'f':
        case 'F': {
            double v = a.floatValue();
            if (a.kind() == FmtArg::Kind::Int) v = static_cast<double>(a.intValue());
            if (a.kind() == FmtArg::Kind::Uint) v = static_cast<double>(a.uintValue());
            return fixed(v, spec.precision < 0 ? 6 : spec.precision);
        }
        case 'x':
            return hex(a);
        case 'X': {
            std::string s = hex(a);
            for (char& c : s) {
                if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
            }
            return s;
        }
        default:
            return badVerb(a, spec.verb);
    }
}

void pad(std::string& out, std::string s, const Spec& spec, bool numeric) {
    // The plus goes in before the length is taken, so it counts towards the width.
    if (spec.plus && numeric && !s.empty() && s[0] != '-') s.insert(s.begin(), '+');
    const size_t len = CountRunes(s);
    if (spec.width < 0 || static_cast<size_t>(spec.width) <= len) {
        out += s;
        return;
    }
    const size_t fill = static_cast<size_t>(spec.width) - len;
    if (spec.minus) {
        out += s;
        out.append(fill, ' ');
    } else if (spec.zero && numeric) {
        // Zeros go between sign and digits: -42 at width 6 becomes -00042.
        size_t sign = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
        out.append(s, 0, sign);
        out.append(fill, '0');
        out.append(s, sign);
    } else {
        out.append(fill, ' ');
        out += s;
    }
}

// Widths and precisions above this are refused, as no message needs them.
constexpr int kMaxWidth = 1'000'000;

// Reads the digits at `j` into `n` (left as it is when there are none); false,
// with the digits skipped and `n` unset, for a number above kMaxWidth.
bool parseNumber(std::string_view format, size_t& j, int& n) {
    bool any = false;
    bool tooLarge = false;
    int v = 0;
    for (; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j) {
        any = true;
        // Adding up stops once past the limit, so v reaches at most 10,000,009 and a long run of
        // digits cannot overflow it.
        if (!tooLarge) v = v * 10 + (format[j] - '0');
        if (v > kMaxWidth) tooLarge = true;
    }
    if (!any) return true;
    if (tooLarge) {
        n = -1;
        return false;
    }
    n = v;
    return true;
}

// Calls onWrap with each argument that a %w takes, in order, before it is rendered. Arguments left
// over after the last verb are ignored.
template <class OnWrap>
std::string run(std::string_view format, std::initializer_list<FmtArg> args, OnWrap onWrap) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 >= format.size()) {
            out += "%!(NOVERB)";
            break;
        }
        Spec spec;
        size_t j = i + 1;
        // Flags come in any order and may repeat; space and # are accepted without effect. In %05d
        // the 0 is read here and the 5 is left as the width.
        for (; j < format.size(); ++j) {
            const char f = format[j];
            if (f == '-') {
                spec.minus = true;
            } else if (f == '0') {
                spec.zero = true;
            } else if (f == '+') {
                spec.plus = true;
            } else if (f != ' ' && f != '#') {
                break;
            }
        }
        // A refused width leaves its marker and parsing goes on, so the verb still takes its
        // argument and later ones do not shift.
        if (!parseNumber(format, j, spec.width)) out += "%!(BADWIDTH)";
        if (j < format.size() && format[j] == '.') {
            ++j;
            // A point without digits means precision 0, so %.f prints no decimals.
            spec.precision = 0;
            if (!parseNumber(format, j, spec.precision)) {
                out += "%!(BADPREC)";
                spec.precision = -1;
            }
        }
        if (j >= format.size()) {
            out += "%!(NOVERB)";
            break;
        }
        spec.verb = format[j];
        i = j;
        if (spec.verb == '%') {
            out += '%';
            continue;
        }
        if (next == args.end()) {
            out += "%!";
            out += spec.verb;
            out += "(MISSING)";
            continue;
        }
        const FmtArg& arg = *next++;
        if (spec.verb == 'w') onWrap(arg);
        const bool numeric = arg.kind() == FmtArg::Kind::Int || arg.kind() == FmtArg::Kind::Uint ||
                             arg.kind() == FmtArg::Kind::Float;
        // Quoted text and type names are not numbers even when the argument is one, so they get no
        // plus and are padded with spaces.
        pad(out, render(arg, spec), spec, numeric && spec.verb != 'q' && spec.verb != 'T');
    }
    return out;
}

}  // namespace

std::string Sprintf(std::string_view format, std::initializer_list<FmtArg> args) {
    return run(format, args, [](const FmtArg&) {});
}

Error ErrorfList(std::string_view format, std::initializer_list<FmtArg> args) {
    std::vector<std::exception_ptr> causes;
    std::string text = run(format, args, [&](const FmtArg& a) {
        // An empty exception_ptr given to %w still prints, but adds no cause.
        if (a.cause()) causes.push_back(a.cause());
    });
    return Error(std::move(text), std::move(causes));
}

}  // namespace qv::base
