#include "base/text.hpp"

#include <unicode/uchar.h>

namespace qv::base {

Rune DecodeRune(std::string_view s, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const Rune invalid{kReplacementChar, 1, false};
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1, true};
    size_t need;
    char32_t value;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, value = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, value = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, value = b0 & 0x07, min = 0x10000;
    } else {
        return invalid;
    }
    if (pos + need >= s.size()) return invalid;
    for (size_t i = 1; i <= need; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return invalid;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
    return {value, need + 1, true};
}

void AppendRune(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementChar;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool ValidUTF8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const Rune r = DecodeRune(s, i);
        if (!r.valid) return false;
        i += r.size;
    }
    return true;
}

size_t CountRunes(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).size) ++n;
    return n;
}

std::string EndSentence(std::string_view s) {
    for (std::string_view end : {".", "!", "?", "…"}) {
        if (s.ends_with(end)) return std::string(s);
    }
    return std::string(s) + ".";
}

std::string_view CutRunes(std::string_view s, size_t maxRunes) {
    size_t i = 0;
    for (size_t n = 0; i < s.size() && n < maxRunes; ++n) i += DecodeRune(s, i).size;
    return s.substr(0, i);
}

std::string_view CutBytes(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    size_t i = 0;
    while (i < s.size()) {
        const size_t next = i + DecodeRune(s, i).size;
        if (next > maxBytes) break;
        i = next;
    }
    return s.substr(0, i);
}

std::string ToValidUTF8PerByte(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const Rune r = DecodeRune(s, i);
        if (r.valid) {
            out.append(s.substr(i, r.size));
        } else {
            AppendRune(out, kReplacementChar);
        }
        i += r.size;
    }
    return out;
}

std::string ToValidUTF8PerRun(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool inRun = false;
    for (size_t i = 0; i < s.size();) {
        const Rune r = DecodeRune(s, i);
        if (r.valid) {
            out.append(s.substr(i, r.size));
            inRun = false;
        } else if (!inRun) {
            AppendRune(out, kReplacementChar);
            inRun = true;
        }
        i += r.size;
    }
    return out;
}

bool IsSpace(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool IsControl(char32_t c) {
    return IsASCIIControl(c) || (c >= 0x80 && c <= 0x9F);
}

namespace {

template <class Refused>
bool holdsRefused(std::string_view s, std::u32string_view allowed, Refused refused) {
    for (size_t i = 0; i < s.size();) {
        const Rune r = DecodeRune(s, i);
        if (refused(r.value) && allowed.find(r.value) == std::u32string_view::npos) return true;
        i += r.size;
    }
    return false;
}

}  // namespace

bool HasControl(std::string_view s, std::u32string_view allowed) {
    return holdsRefused(s, allowed, IsControl);
}

bool IsInvisible(char32_t c) {
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c <= 0x10FFFF && (c & 0xFFFE) == 0xFFFE)) return true;
    return c == 0x00AD || c == 0x061C || (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0xFEFF;
}

bool HasControlOrInvisible(std::string_view s, std::u32string_view allowed) {
    return holdsRefused(s, allowed, [](char32_t c) { return IsControl(c) || IsInvisible(c); });
}

bool IsPrintable(char32_t c) {
    if (c == ' ') return true;
    constexpr uint32_t kMask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kMask) != 0;
}

bool IsLetter(char32_t c) {
    return u_isalpha(static_cast<UChar32>(c)) != 0;
}

bool IsDigit(char32_t c) {
    return u_isdigit(static_cast<UChar32>(c)) != 0;
}

std::string_view TrimSpace(std::string_view s) {
    size_t start = std::string_view::npos;
    size_t end = 0;
    for (size_t i = 0; i < s.size();) {
        const Rune r = DecodeRune(s, i);
        if (!r.valid || !IsSpace(r.value)) {
            if (start == std::string_view::npos) start = i;
            end = i + r.size;
        }
        i += r.size;
    }
    if (start == std::string_view::npos) return s.substr(0, 0);
    return s.substr(start, end - start);
}

std::vector<std::string_view> Fields(std::string_view s) {
    std::vector<std::string_view> out;
    size_t fieldStart = std::string_view::npos;
    for (size_t i = 0; i < s.size();) {
        const Rune r = DecodeRune(s, i);
        const bool space = r.valid && IsSpace(r.value);
        if (space && fieldStart != std::string_view::npos) {
            out.push_back(s.substr(fieldStart, i - fieldStart));
            fieldStart = std::string_view::npos;
        } else if (!space && fieldStart == std::string_view::npos) {
            fieldStart = i;
        }
        i += r.size;
    }
    if (fieldStart != std::string_view::npos) out.push_back(s.substr(fieldStart));
    return out;
}

namespace {

template <class Map>
std::string mapRunes(std::string_view s, Map map) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const Rune r = DecodeRune(s, i);
        if (r.valid) {
            AppendRune(out, map(r.value));
        } else {
            out += s[i];
        }
        i += r.size;
    }
    return out;
}

}  // namespace

std::string ToLower(std::string_view s) {
    return mapRunes(s, [](char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); });
}

std::string ToUpper(std::string_view s) {
    return mapRunes(s, [](char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); });
}

char32_t SimpleFold(char32_t c) {
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

std::string FoldCase(std::string_view s) {
    return mapRunes(s, SimpleFold);
}

bool EqualFold(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const Rune ra = DecodeRune(a, i);
        const Rune rb = DecodeRune(b, j);
        if (ra.valid != rb.valid) return false;
        if (!ra.valid) {
            if (a[i] != b[j]) return false;
        } else if (ra.value != rb.value && SimpleFold(ra.value) != SimpleFold(rb.value)) {
            return false;
        }
        i += ra.size;
        j += rb.size;
    }
    return i == a.size() && j == b.size();
}

std::string Quote(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    const auto hex = [&](char prefix, uint32_t v, int digits) {
        out += '\\';
        out += prefix;
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
    };
    for (size_t i = 0; i < s.size();) {
        const Rune r = DecodeRune(s, i);
        if (!r.valid) {
            hex('x', static_cast<unsigned char>(s[i]), 2);
        } else if (r.value == '"' || r.value == '\\') {
            out += '\\';
            out += static_cast<char>(r.value);
        } else if (IsPrintable(r.value)) {
            out.append(s.substr(i, r.size));
        } else {
            switch (r.value) {
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                default:
                    if (IsASCIIControl(r.value)) {
                        hex('x', r.value, 2);
                    } else if (r.value < 0x10000) {
                        hex('u', r.value, 4);
                    } else {
                        hex('U', r.value, 8);
                    }
            }
        }
        i += r.size;
    }
    out += '"';
    return out;
}

}  // namespace qv::base
