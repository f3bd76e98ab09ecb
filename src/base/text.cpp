#include "base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <optional>

#include "base/errors.hpp"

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
    const auto u = static_cast<UChar32>(c);
    return u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0 ||
           u_hasBinaryProperty(u, UCHAR_NONCHARACTER_CODE_POINT) != 0 || c == 0x2800;
}

namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kEmojiPresentation = 0xFE0F;
constexpr char32_t kKeycap = 0x20E3;

bool has(char32_t c, UProperty p) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), p) != 0;
}

bool isTag(char32_t c) {
    return c >= 0xE0020 && c <= 0xE007F;
}

// What an emoji sequence may begin with, and follow a joiner.
bool emojiBase(char32_t c) {
    return has(c, UCHAR_EMOJI) || has(c, UCHAR_EXTENDED_PICTOGRAPHIC);
}

// What extends the emoji before it: a selector, a skin tone, a keycap, a tag.
bool emojiExtension(char32_t c) {
    return c == kEmojiPresentation || c == kKeycap || isTag(c) || has(c, UCHAR_EMOJI_MODIFIER);
}

void appendUTF16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        out += static_cast<char16_t>(0xD7C0 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

// Where the fully qualified form of an emoji sequence puts U+FE0F: after a
// character shown as text by default, unless a skin tone follows it.
bool takesSelector(char32_t c, std::optional<char32_t> next) {
    return has(c, UCHAR_EMOJI) && !has(c, UCHAR_EMOJI_PRESENTATION) &&
           !(next && has(*next, UCHAR_EMOJI_MODIFIER));
}

// Whether `seq` is a recommended emoji, fully or minimally qualified: each
// U+FE0F stands where the fully qualified form has one, and that form is
// in the database's RGI_Emoji.
bool recommendedEmoji(const std::u32string& seq) {
    std::u32string bare;
    for (size_t i = 0; i < seq.size(); ++i) {
        if (seq[i] != kEmojiPresentation) {
            bare += seq[i];
            continue;
        }
        const std::optional<char32_t> next =
            i + 1 < seq.size() ? std::optional<char32_t>(seq[i + 1]) : std::nullopt;
        if (i == 0 || !takesSelector(seq[i - 1], next)) return false;
    }
    std::u16string qualified;
    for (size_t i = 0; i < bare.size(); ++i) {
        appendUTF16(qualified, bare[i]);
        const std::optional<char32_t> next =
            i + 1 < bare.size() ? std::optional<char32_t>(bare[i + 1]) : std::nullopt;
        if (takesSelector(bare[i], next)) qualified += static_cast<char16_t>(kEmojiPresentation);
    }
    return u_stringHasBinaryProperty(reinterpret_cast<const UChar*>(qualified.data()),
                                     static_cast<int32_t>(qualified.size()), UCHAR_RGI_EMOJI) != 0;
}

// The end of the emoji sequence at `pos` when it holds a joiner, a selector
// or a tag and is a recommended emoji; `pos` otherwise.
size_t emojiSequenceEnd(std::string_view s, size_t pos) {
    Rune r = DecodeRune(s, pos);
    if (!r.valid || !emojiBase(r.value)) return pos;
    std::u32string seq(1, r.value);
    bool invisibleParts = false;
    size_t end = pos + r.size;
    while (end < s.size()) {
        r = DecodeRune(s, end);
        if (r.valid && emojiExtension(r.value)) {
            invisibleParts = invisibleParts || IsInvisible(r.value);
            seq += r.value;
            end += r.size;
            continue;
        }
        if (!r.valid || r.value != kZeroWidthJoiner || end + r.size >= s.size()) break;
        const Rune next = DecodeRune(s, end + r.size);
        if (!next.valid || !emojiBase(next.value)) break;
        invisibleParts = true;
        seq += kZeroWidthJoiner;
        seq += next.value;
        end += r.size + next.size;
    }
    return invisibleParts && recommendedEmoji(seq) ? end : pos;
}

TextFault faultOf(char32_t c) {
    if (IsControl(c) || c == 0x2028 || c == 0x2029) return TextFault::Control;
    if (c != ' ' && IsSpace(c)) return TextFault::OddSpace;
    if (IsInvisible(c)) return TextFault::Invisible;
    return TextFault::None;
}

}  // namespace

TextFault FindTextFault(std::string_view s, const TextRule& rule) {
    for (size_t i = 0; i < s.size();) {
        if (rule.emojiSequences) {
            if (const size_t end = emojiSequenceEnd(s, i); end != i) {
                i = end;
                continue;
            }
        }
        const Rune r = DecodeRune(s, i);
        if (rule.allowed.find(r.value) == std::u32string_view::npos) {
            const TextFault fault = faultOf(r.value);
            if (fault != TextFault::None && !(fault == TextFault::OddSpace && rule.oddSpaces)) return fault;
        }
        i += r.size;
    }
    return TextFault::None;
}

bool HasControlOrInvisible(std::string_view s, std::u32string_view allowed) {
    return FindTextFault(s, {.allowed = allowed, .oddSpaces = true}) != TextFault::None;
}

std::u16string ToUTF16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const Rune r = DecodeRune(text, pos);  // an invalid byte reads as U+FFFD
        appendUTF16(out, r.value);
        pos += r.size;
    }
    return out;
}

std::string FromUTF16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        AppendRune(out, c);  // an unpaired surrogate writes U+FFFD
    }
    return out;
}

std::string ToNFC(std::string_view s) {
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(s);
    }
    const std::u16string in = ToUTF16(s);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    std::u16string out(in.size(), u'\0');
    const auto normalize = [&] {
        return unorm2_normalize(nfc, reinterpret_cast<const UChar*>(in.data()),
                                static_cast<int32_t>(in.size()), reinterpret_cast<UChar*>(out.data()),
                                static_cast<int32_t>(out.size()), &status);
    };
    int32_t n = U_SUCCESS(status) ? normalize() : 0;
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // A few characters decompose for good.
        status = U_ZERO_ERROR;
        out.resize(static_cast<size_t>(n));
        n = normalize();
    }
    if (U_FAILURE(status))
        throw Error(std::string("base: no se pudo normalizar un texto: ") + u_errorName(status));
    return FromUTF16(std::u16string_view(out).substr(0, static_cast<size_t>(n)));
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
