/*
 * Turns strings, doubles, integers and number text into compact JSON appended to the caller's
 * string. The free functions settle how one token is spelled or checked, and the Writer methods
 * give it its place: Track checks the order of calls, Sep puts the comma the previous value left
 * pending, and comma_ is set for the next one. Without NDEBUG, Track follows the open containers
 * on a stack of letters and throws before the refused call has written anything.
 */
#include "base/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json_error.hpp"
#include "base/text.hpp"

namespace qv::base::json {

namespace {

// 0: written as it is; 1: an ASCII byte written escaped; 2: a byte that starts or continues a multi-byte
// sequence.
constexpr std::array<uint8_t, 256> kEscapeClass = [] {
    // Entries left at zero, 0x7F among them, are copied as they are. Stray continuation bytes get
    // 2 like the rest from 0x80 up, so DecodeRune judges them.
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
    t['"'] = 1;
    t['\\'] = 1;
    t['<'] = 1;
    t['>'] = 1;
    t['&'] = 1;
    return t;
}();

constexpr char kHex[] = "0123456789abcdef";

void AppendEscapedAscii(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out.append("\\\"", 2);
            return;
        case '\\':
            out.append("\\\\", 2);
            return;
        case '\n':
            out.append("\\n", 2);
            return;
        case '\r':
            out.append("\\r", 2);
            return;
        case '\t':
            out.append("\\t", 2);
            return;
        default: {
            char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(esc, 6);
            return;
        }
    }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    const unsigned char* data = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t start = 0;
    size_t i = 0;
    while (i < n) {
        while (i < n && kEscapeClass[data[i]] == 0) ++i;
        if (i >= n) break;
        if (kEscapeClass[data[i]] == 1) {
            out.append(s, start, i - start);
            AppendEscapedAscii(out, data[i]);
            start = ++i;
            continue;
        }
        Rune r = DecodeRune(s, i);
        if (!r.valid) {
            out.append(s, start, i - start);
            out.append("\\ufffd", 6);
            i += r.size;
            start = i;
        } else if (r.value == 0x2028 || r.value == 0x2029) {
            out.append(s, start, i - start);
            out.append(r.value == 0x2028 ? "\\u2028" : "\\u2029", 6);
            i += r.size;
            start = i;
        } else {
            // A valid character stays in the run: moving `start` here would lose its bytes.
            i += r.size;
        }
    }
    out.append(s, start, n - start);
    out += '"';
}

void AppendFloat(std::string& out, double v) {
    // Checked before the first append, so a refused value leaves `out` as it was.
    if (!std::isfinite(v)) {
        throw Error(ErrorKind::Unsupported,
                    std::string("json: unsupported value: ") + (std::isnan(v) ? "NaN"
                                                                : v > 0       ? "+Inf"
                                                                              : "-Inf"),
                    0);
    }
    // The shortest digits that read back, then placed by hand: fixed notation
    // pads them with zeros rather than printing the exact binary value.
    char buf[64];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    const char* e = p;
    while (*e != 'e') ++e;
    int exponent = 0;
    // from_chars takes no leading plus, so it is stepped over, while a minus is left for it to
    // read. Parsing also drops the zero padding: 1e-07 gives -7.
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, r.ptr, exponent);
    double a = std::fabs(v);
    // Zero is below 1e-6 too and would come out as 0e+0 without its own test.
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        out.append(p, e + 1);
        out += exponent < 0 ? '-' : '+';
        char exp[8];
        std::to_chars_result x = std::to_chars(exp, exp + sizeof exp, exponent < 0 ? -exponent : exponent);
        out.append(exp, x.ptr);
        return;
    }
    // Without the point, 1.23e-04 becomes the digits 123 and the exponent -4, which are placed as
    // 0.000123.
    char digits[32];
    size_t n = 0;
    for (const char* q = p; q < e; ++q) {
        if (*q != '.') digits[n++] = *q;
    }
    AppendPositional(out, std::string_view(digits, n), exponent);
}

bool IsNumberText(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
    if (i < n && s[i] == '-') ++i;
    // A leading zero ends the integer part: in 01 the index stops at 1 and the final comparison
    // with n refuses the text.
    if (i < n && s[i] == '0') {
        ++i;
    } else if (digit(i)) {
        while (digit(i)) ++i;
    } else {
        return false;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    return i == n;
}

void Writer::Int(int64_t v) {
    Track(Step::Value);
    Sep();
    char buf[24];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    comma_ = true;
}

void Writer::Uint(uint64_t v) {
    Track(Step::Value);
    Sep();
    char buf[24];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    comma_ = true;
}

void Writer::Number(std::string_view text) {
    if (text.empty()) text = "0";
    // Comes before Track and Sep, so refused text leaves no stray comma and no change in nest_.
    if (!IsNumberText(text)) {
        throw Error(ErrorKind::Unsupported, "json: invalid number literal " + Quote(text), 0);
    }
    Track(Step::Value);
    Sep();
    out_.append(text);
    comma_ = true;
}

#ifndef NDEBUG
// For {"a":[1]} nest_ goes o, ok, oka, then back to o when the array closes, and is empty after
// the object. An opening container leaves the 'k' beneath it, because the key's value is whole
// only at the matching close.
void Writer::Track(Step step) {
    auto misuse = [](const char* what) { throw base::Error(std::string("json writer: ") + what); };
    const char top = nest_.empty() ? '\0' : nest_.back();
    // A value (or a container that opens) completes the key before it.
    auto valueDone = [&] {
        // Looks at nest_ afresh, since a close has just popped it and `top` is out of date.
        if (!nest_.empty() && nest_.back() == 'k') nest_.pop_back();
        if (nest_.empty()) done_ = true;
    };
    switch (step) {
        case Step::Key:
            if (top == 'a') misuse("a key inside an array");
            if (top == 'k') misuse("a key where its value belongs");
            if (top != 'o') misuse("a key outside an object");
            nest_ += 'k';
            return;
        case Step::Value:
        case Step::OpenObject:
        case Step::OpenArray:
            if (top == 'o') misuse("a value where a key belongs");
            if (top == '\0' && done_) misuse("a second value at the top level");
            if (step == Step::Value) {
                valueDone();
            } else {
                nest_ += step == Step::OpenObject ? 'o' : 'a';
            }
            return;
        case Step::CloseObject:
        case Step::CloseArray: {
            const char want = step == Step::CloseObject ? 'o' : 'a';
            if (top == 'k') misuse("a key without its value");
            if (top == '\0') misuse("a close with nothing open");
            if (top != want)
                misuse(want == 'o' ? "an array closed as an object" : "an object closed as an array");
            nest_.pop_back();
            valueDone();
            return;
        }
    }
}
#endif

}  // namespace qv::base::json
