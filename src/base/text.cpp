/*
 * Decodes UTF-8 into code points, encodes them again, and uses that to cut, clean, split, quote,
 * compare, normalize and inspect text. DecodeRune is the common step: loops over UTF-8 advance by
 * the size it returns, which is 1 for an invalid byte, so they get through malformed input too.
 * Character properties come from ICU. Checks that look at neighbouring characters work on a UTF-32
 * copy, and normalization goes through UTF-16. Functions that return a string_view point into the
 * caller's text, which must outlive the result.
 */
#include "base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <optional>

#include "base/errors.hpp"
#include "base/variation_sequences.hpp"

namespace qv::base {

// `pos` must be below s.size(). A failure gives U+FFFD with size 1 and valid false, while a U+FFFD
// really present in the text has size 3 and valid true; callers must therefore test `valid`, not
// the value.
Rune DecodeRune(std::string_view s, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const Rune invalid{kReplacementChar, 1, false};
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1, true};
    size_t need;
    char32_t value;
    char32_t min;
    // C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF. They fall
    // through to invalid, as does a continuation byte with no lead before it.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, value = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, value = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, value = b0 & 0x07, min = 0x10000;
    } else {
        return invalid;
    }
    // The last byte needed is at pos + need, so that index has to exist: a three-byte lead at 0 in
    // a text of two bytes is invalid.
    if (pos + need >= s.size()) return invalid;
    for (size_t i = 1; i <= need; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return invalid;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    // `min` refuses overlong forms, such as E0 80 80, which yields 0 where three bytes must give
    // at least 0x800. Surrogates and values past U+10FFFF have the right byte pattern and are
    // caught only here.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
    return {value, need + 1, true};
}

void AppendRune(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so they are written as U+FFFD and
    // what is appended is always valid.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementChar;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // The lead byte carries the high bits and each later byte six more: U+00E9 gives C0 | 3 =
        // C3, then 80 | 29 = A9.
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

// An invalid byte counts as one, the same way CutRunes counts it.
size_t CountRunes(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).size) ++n;
    return n;
}

// An empty text becomes a single full stop.
std::string EndSentence(std::string_view s) {
    for (std::string_view end : {".", "!", "?", "…"}) {
        if (s.ends_with(end)) return std::string(s);
    }
    return std::string(s) + ".";
}

// Counts code points, not graphemes, so the cut can fall between a letter and its combining mark.
std::string_view CutRunes(std::string_view s, size_t maxRunes) {
    size_t i = 0;
    for (size_t n = 0; i < s.size() && n < maxRunes; ++n) i += DecodeRune(s, i).size;
    return s.substr(0, i);
}

// Walks from the start so that a cut never splits a character; the result may be shorter than the
// limit. With a limit of 2, "aé" gives "a", because é would end at byte 3.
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

// Each invalid byte becomes its own U+FFFD, so two bad bytes in a row give two. The result can be
// longer than the input, as one byte turns into three.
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
    // Set while the last thing read was an invalid byte, so a run of them writes one U+FFFD; the
    // next valid character ends the run.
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

// `allowed` only excuses characters that `refused` picks out. An invalid byte is judged as U+FFFD.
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

// U+2800, the blank braille pattern, and U+FFFC, the object replacement character, are symbols by
// category and have neither property, so they are named one by one.
bool IsInvisible(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    return u_charType(u) == U_FORMAT_CHAR ||
           u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0 ||
           u_hasBinaryProperty(u, UCHAR_NONCHARACTER_CODE_POINT) != 0 || c == 0x2800 || c == 0xFFFC;
}

namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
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
    // The Emoji property also covers digits, # and *, which lets keycap sequences begin here;
    // recommendedEmoji later turns away what is no real sequence.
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
        // 0xD7C0 is 0xD800 less 0x10000 >> 10, which saves a subtraction from `c`. U+1F600 gives
        // D7C0 + 7D = D83D, then DC00 | 200 = DE00.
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

std::optional<char32_t> at(std::u32string_view s, size_t i) {
    return i < s.size() ? std::optional<char32_t>(s[i]) : std::nullopt;
}

// Whether `seq` is a recommended emoji, fully or minimally qualified: each
// U+FE0F stands where the fully qualified form has one, and that form is
// in the database's RGI_Emoji.
bool recommendedEmoji(std::u32string_view seq) {
    // The first pass drops the selectors and refuses any that is misplaced; the second puts one
    // wherever the full form has it. A heart U+2764 joined to U+1F525 without its selector is thus
    // looked up as 2764 FE0F 200D 1F525.
    std::u32string bare;
    for (size_t i = 0; i < seq.size(); ++i) {
        if (seq[i] != kEmojiPresentation) {
            bare += seq[i];
        } else if (i == 0 || !takesSelector(seq[i - 1], at(seq, i + 1))) {
            return false;
        }
    }
    std::u16string qualified;
    for (size_t i = 0; i < bare.size(); ++i) {
        appendUTF16(qualified, bare[i]);
        if (takesSelector(bare[i], at(bare, i + 1))) qualified += static_cast<char16_t>(kEmojiPresentation);
    }
    return u_stringHasBinaryProperty(reinterpret_cast<const UChar*>(qualified.data()),
                                     static_cast<int32_t>(qualified.size()), UCHAR_RGI_EMOJI) != 0;
}

// The end of the emoji sequence at `pos` when it holds a joiner, a selector
// or a tag and is a recommended emoji; `pos` otherwise.
size_t emojiSequenceEnd(std::u32string_view s, size_t pos) {
    // `pos` must be inside `s`. The sequence is extended as far as it goes and judged once as a
    // whole; no shorter part is tried if that fails.
    if (!emojiBase(s[pos])) return pos;
    bool invisibleParts = false;
    size_t end = pos + 1;
    while (end < s.size()) {
        if (emojiExtension(s[end])) {
            // A skin tone is visible and does not set this. An emoji with nothing invisible in it
            // returns `pos`, and the caller judges its characters one by one.
            invisibleParts = invisibleParts || IsInvisible(s[end]);
            ++end;
        } else if (s[end] == kZeroWidthJoiner && end + 1 < s.size() && emojiBase(s[end + 1])) {
            // A joiner is taken only together with an emoji base after it. One left dangling ends
            // the sequence and is judged alone.
            invisibleParts = true;
            end += 2;
        } else {
            break;
        }
    }
    return invisibleParts && recommendedEmoji(s.substr(pos, end - pos)) ? end : pos;
}

// The scripts whose consonant clusters hold together as one character.
bool indicAksaraScript(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    switch (uscript_getScript(static_cast<UChar32>(c), &status)) {
        case USCRIPT_BENGALI:
        case USCRIPT_DEVANAGARI:
        case USCRIPT_GUJARATI:
        case USCRIPT_MALAYALAM:
        case USCRIPT_ORIYA:
        case USCRIPT_TELUGU:
            return true;
        default:
            return false;
    }
}

// U+E0100..U+E01EF: the selectors of ideographic variation sequences,
// registered for CJK unified ideographs outside the Unicode data.
bool ideographicVariation(std::u32string_view s, size_t i) {
    // Any selector of the range is accepted after a unified ideograph; whether that pair is
    // registered is not checked.
    return s[i] >= 0xE0100 && s[i] <= 0xE01EF && i > 0 && has(s[i - 1], UCHAR_UNIFIED_IDEOGRAPH);
}

// Whether the invisible character at `i` is one the writing rules call for there.
bool calledFor(std::u32string_view s, size_t i, const TextRule& rule) {
    const char32_t c = s[i];
    if (c == kZeroWidthNonJoiner || c == kZeroWidthJoiner) {
        // A joiner needs a character that takes joiners on both sides, so one at either end of the
        // text, or next to a space, is refused.
        return i > 0 && i + 1 < s.size() && TakesJoiners(s[i - 1]) && TakesJoiners(s[i + 1]);
    }
    if (i == 0 || !IsVariationSelector(c)) return false;
    if (ideographicVariation(s, i)) return true;
    const VariationKind kind = VariationSequenceKind(s[i - 1], c);
    // Standardized sequences pass under every rule, emoji ones only where the rule admits emoji.
    return kind == VariationKind::Standardized || (kind == VariationKind::Emoji && rule.emoji);
}

// The scripts with a virama or an invisible stacker, or with letters that
// join their neighbours, by the Unicode data; indexed by UScriptCode.
std::vector<bool> joinerScripts() {
    std::vector<bool> out(static_cast<size_t>(u_getIntPropertyMaxValue(UCHAR_SCRIPT)) + 1);
    UErrorCode status = U_ZERO_ERROR;
    // Common and Inherited are taken out because characters of many scripts share them: marking
    // either would let joiners stand beside characters of no joining script.
    USet* set = uset_openPattern(
        u"[[:ccc=9:][:InSC=Virama:][:InSC=Invisible_Stacker:][:jt=D:][:jt=L:][:jt=R:]"
        u"-[:sc=Zyyy:]-[:sc=Zinh:]]",
        -1, &status);
    // `status` is tested at each step, so the first ICU failure ends both loops and reaches the
    // throw below, after the set is closed.
    for (int32_t i = 0; U_SUCCESS(status) && i < uset_getItemCount(set); ++i) {
        UChar32 first = 0;
        UChar32 last = 0;
        uset_getItem(set, i, &first, &last, nullptr, 0, &status);
        for (UChar32 c = first; U_SUCCESS(status) && c <= last; ++c) {
            const auto script = static_cast<size_t>(uscript_getScript(c, &status));
            if (script < out.size()) out[script] = true;
        }
    }
    uset_close(set);
    if (U_FAILURE(status)) {
        throw Error(std::string("base: no se pudieron leer las escrituras que usan uniones: ") +
                    u_errorName(status));
    }
    return out;
}

// Gives one element per code point or invalid byte, so neighbours are simply i - 1 and i + 1. The
// indexes are not byte offsets into `text`.
std::u32string toUTF32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Rune r = DecodeRune(text, i);  // an invalid byte reads as U+FFFD
        out += r.value;
        i += r.size;
    }
    return out;
}

}  // namespace

// The order decides where categories overlap. U+2028 and U+2029 count as controls, and a
// noncharacter such as U+FFFE is reported as invisible although it is also unassigned. A no-break
// space is an odd space.
TextFault CharacterFault(char32_t c) {
    const int8_t type = u_charType(static_cast<UChar32>(c));
    if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR)
        return TextFault::Control;
    if (type == U_SPACE_SEPARATOR && c != ' ') return TextFault::OddSpace;
    if (IsInvisible(c)) return TextFault::Invisible;
    if (type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR || type == U_SURROGATE)
        return TextFault::Unassigned;
    return TextFault::None;
}

bool TakesJoiners(char32_t c) {
    // Built on the first call and kept; initialization is thread-safe. If joinerScripts throws,
    // the exception reaches the caller and the next call tries again.
    static const std::vector<bool> scripts = joinerScripts();
    const auto u = static_cast<UChar32>(c);
    // Only letters and marks go on, so digits, punctuation and spaces of a joining script do not
    // take joiners.
    if ((U_GET_GC_MASK(u) & (U_GC_L_MASK | U_GC_M_MASK)) == 0) return false;
    std::vector<UScriptCode> extensions(8);
    UErrorCode status = U_ZERO_ERROR;
    int32_t n =
        uscript_getScriptExtensions(u, extensions.data(), static_cast<int32_t>(extensions.size()), &status);
    // On overflow ICU returns the length it needs, so the second call has a buffer of exactly that
    // size. The status must be reset first, since ICU calls do nothing when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        extensions.resize(static_cast<size_t>(n));
        status = U_ZERO_ERROR;
        n = uscript_getScriptExtensions(u, extensions.data(), n, &status);
    }
    for (int32_t i = 0; U_SUCCESS(status) && i < n; ++i) {
        const auto script = static_cast<size_t>(extensions[static_cast<size_t>(i)]);
        if (script < scripts.size() && scripts[script]) return true;
    }
    return false;
}

bool IsEmojiCharacter(char32_t c) {
    // Characters shown as text by default, such as U+2764, do not count here; a selector has to
    // make them emoji.
    return c == kKeycap || has(c, UCHAR_EMOJI_PRESENTATION);
}

// Returns the first fault in text order. Invalid bytes read as U+FFFD, which is no fault in
// itself, so malformed UTF-8 is for ValidUTF8 to find.
TextFault FindTextFault(std::string_view text, const TextRule& rule) {
    const std::u32string s = toUTF32(text);
    for (size_t i = 0; i < s.size();) {
        // Whole sequences go first, because the joiners, selectors and tags inside them would be
        // reported as invisible if judged alone. `allowed` is not consulted for them.
        if (const size_t end = emojiSequenceEnd(s, i); end != i) {
            if (!rule.emoji) return TextFault::Emoji;
            i = end;
            continue;
        }
        if (rule.allowed.find(s[i]) == std::u32string_view::npos) {
            if (!rule.emoji && IsEmojiCharacter(s[i])) return TextFault::Emoji;
            const TextFault fault = CharacterFault(s[i]);
            // A selector that made an emoji of the character before it, but formed no recommended
            // sequence, is reported as emoji rather than as a mere invisible character.
            if (fault == TextFault::Invisible && !rule.emoji && i > 0 &&
                VariationSequenceKind(s[i - 1], s[i]) == VariationKind::Emoji) {
                return TextFault::Emoji;
            }
            // Controls and unassigned characters have no exception here: they pass only by being
            // in `allowed`.
            const bool passes = fault == TextFault::None ||
                                (fault == TextFault::OddSpace && rule.oddSpaces) ||
                                (fault == TextFault::Invisible && calledFor(s, i, rule));
            if (!passes) return fault;
        }
        ++i;
    }
    return TextFault::None;
}

bool HasControlOrInvisible(std::string_view s, std::u32string_view allowed) {
    const TextFault fault = FindTextFault(s, {.allowed = allowed, .oddSpaces = true});
    return fault == TextFault::Control || fault == TextFault::Invisible;
}

bool IsIndicLinkingConsonant(char32_t c) {
    return indicAksaraScript(c) &&
           u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_INDIC_SYLLABIC_CATEGORY) == U_INSC_CONSONANT;
}

bool IsIndicVirama(char32_t c) {
    return indicAksaraScript(c) &&
           u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_INDIC_SYLLABIC_CATEGORY) == U_INSC_VIRAMA;
}

// Makes one pass, deciding at each character whether it joins the one before. The state variables
// describe the text up to `prev`, so they are updated only after that decision. Invalid bytes take
// part as U+FFFD.
size_t CountGraphemes(std::string_view text) {
    const std::u32string s = toUTF32(text);
    if (s.empty()) return 0;
    const auto breakOf = [](char32_t c) {
        return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    };
    // What an Indic consonant cluster holds between its consonants besides
    // viramas: marks with a combining class, and joiners.
    const auto clusterMark = [](char32_t c, int b) {
        return b == U_GCB_ZWJ || (b == U_GCB_EXTEND && u_getCombiningClass(static_cast<UChar32>(c)) != 0);
    };
    const auto control = [](int b) { return b == U_GCB_CONTROL || b == U_GCB_CR || b == U_GCB_LF; };
    // The first character opens a cluster, and each later one that does not join opens another:
    // "e" followed by U+0301 stays at 1.
    size_t count = 1;
    int prev = breakOf(s[0]);
    size_t regionalRun = prev == U_GCB_REGIONAL_INDICATOR ? 1 : 0;
    // An Extended_Pictographic followed by Extend*, and the same then a ZWJ.
    bool pictographic = has(s[0], UCHAR_EXTENDED_PICTOGRAPHIC);
    bool pictographicZwj = false;
    // A linking consonant followed by cluster marks; the same holding a virama.
    enum { none, consonant, consonantVirama } aksara = IsIndicLinkingConsonant(s[0]) ? consonant : none;
    for (size_t i = 1; i < s.size(); ++i) {
        const char32_t c = s[i];
        const int cur = breakOf(c);
        const bool pict = has(c, UCHAR_EXTENDED_PICTOGRAPHIC);
        const bool linking = IsIndicLinkingConsonant(c);
        // The rules of UAX #29 in their order, with CLDR's for Indic
        // consonant clusters after GB9b.
        const bool join = [&] {
            // GB3, then GB4 and GB5.
            if (prev == U_GCB_CR && cur == U_GCB_LF) return true;
            // Has to come before the Extend rule, or a combining mark after a line feed would join
            // it.
            if (control(prev) || control(cur)) return false;
            // GB6 to GB8: Hangul syllables.
            if (prev == U_GCB_L && (cur == U_GCB_L || cur == U_GCB_V || cur == U_GCB_LV || cur == U_GCB_LVT))
                return true;
            if ((prev == U_GCB_LV || prev == U_GCB_V) && (cur == U_GCB_V || cur == U_GCB_T)) return true;
            if ((prev == U_GCB_LVT || prev == U_GCB_T) && cur == U_GCB_T) return true;
            // GB9, GB9a, GB9b, then the consonant clusters.
            if (cur == U_GCB_EXTEND || cur == U_GCB_ZWJ || cur == U_GCB_SPACING_MARK) return true;
            if (prev == U_GCB_PREPEND) return true;
            // Devanagari U+0915 U+094D U+0937 counts as one: the virama joins as an extending
            // character and moves the state to consonantVirama, so the second consonant joins too.
            if (aksara == consonantVirama && linking) return true;
            // GB11, then GB12 and GB13.
            if (pictographicZwj && pict) return true;
            // Flags are pairs, so an indicator joins only after an odd run. Of four in a row, the
            // second and fourth join, which makes two clusters.
            return prev == U_GCB_REGIONAL_INDICATOR && cur == U_GCB_REGIONAL_INDICATOR &&
                   regionalRun % 2 == 1;
        }();
        if (!join) ++count;
        // Needs the value of `pictographic` from before this character, so it must be set before
        // the next line overwrites it.
        pictographicZwj = pictographic && cur == U_GCB_ZWJ;
        pictographic = pict || (pictographic && cur == U_GCB_EXTEND);
        regionalRun = cur == U_GCB_REGIONAL_INDICATOR ? regionalRun + 1 : 0;
        if (linking) {
            aksara = consonant;
        } else if (aksara != none && IsIndicVirama(c)) {
            // Later cluster marks leave this state alone, so a joiner may stand between the virama
            // and the next consonant. Anything else that is not a linking consonant resets it.
            aksara = consonantVirama;
        } else if (aksara != none && !clusterMark(c, cur)) {
            aksara = none;
        }
        prev = cur;
    }
    return count;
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
            // Each half carries ten bits above 0x10000: D83D DE00 gives 10000 + F400 + 200 =
            // 1F600. The extra step of `i` then skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        AppendRune(out, c);  // an unpaired surrogate writes U+FFFD
    }
    return out;
}

namespace {

// `instance` gets one of ICU's shared normalizers, which ICU owns and which must not be freed.
// Invalid bytes in `s` come out as U+FFFD.
std::string normalize(std::string_view s, const UNormalizer2* (*instance)(UErrorCode*)) {
    const std::u16string in = ToUTF16(s);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* form = instance(&status);
    std::u16string out(in.size(), u'\0');
    // Reads the data and size of `out` at each call, so the second run sees the enlarged buffer.
    const auto run = [&] {
        return unorm2_normalize(form, reinterpret_cast<const UChar*>(in.data()),
                                static_cast<int32_t>(in.size()), reinterpret_cast<UChar*>(out.data()),
                                static_cast<int32_t>(out.size()), &status);
    };
    // If the normalizer could not be loaded, nothing runs and the status leads to the throw below.
    int32_t n = U_SUCCESS(status) ? run() : 0;
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // A few characters decompose for good.
        status = U_ZERO_ERROR;
        // After an overflow `n` is the full length needed, not the length written.
        out.resize(static_cast<size_t>(n));
        n = run();
    }
    if (U_FAILURE(status))
        throw Error(std::string("base: no se pudo normalizar un texto: ") + u_errorName(status));
    return FromUTF16(std::u16string_view(out).substr(0, static_cast<size_t>(n)));
}

}  // namespace

std::string ToNFC(std::string_view s) {
    // ASCII is already in NFC, so the trip through UTF-16 is spared. Such a shortcut would be
    // wrong for case folding, which changes capitals.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(s);
    }
    return normalize(s, unorm2_getNFCInstance);
}

std::string UnicodeDataVersion() {
    UVersionInfo version;
    u_getVersion(version);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, text);
    return text;
}

std::string ToNFKC(std::string_view s) {
    return normalize(s, unorm2_getNFKCInstance);
}

std::string ToNFKCCasefold(std::string_view s) {
    return normalize(s, unorm2_getNFKCCasefoldInstance);
}

bool IsPrintable(char32_t c) {
    // The space is the one separator that counts as printable; a no-break space does not, and
    // Quote escapes it.
    if (c == ' ') return true;
    constexpr uint32_t kMask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kMask) != 0;
}

bool IsLetter(char32_t c) {
    return u_isalpha(static_cast<UChar32>(c)) != 0;
}

bool IsDigit(char32_t c) {
    // Accepts decimal digits of every script, not just 0 to 9, so a true result does not mean that
    // c - '0' is the digit's value.
    return u_isdigit(static_cast<UChar32>(c)) != 0;
}

// One forward pass notes where the first non-space begins and the last one ends: "  a b " gives 2
// and 5, hence "a b". An invalid byte counts as text and is kept.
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
        // Only the first space after a field closes it, so runs of spaces and spaces at the ends
        // give no empty fields.
        if (space && fieldStart != std::string_view::npos) {
            out.push_back(s.substr(fieldStart, i - fieldStart));
            fieldStart = std::string_view::npos;
        } else if (!space && fieldStart == std::string_view::npos) {
            fieldStart = i;
        }
        i += r.size;
    }
    // A field that reaches the end of the text has no space to close it.
    if (fieldStart != std::string_view::npos) out.push_back(s.substr(fieldStart));
    return out;
}

namespace {

// Maps one code point to one code point, so ToUpper leaves ß as it is. The byte length may still
// change. Invalid bytes are copied unchanged rather than replaced.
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

// Keeps an index for each text because equal characters can differ in length: the Kelvin sign
// U+212A takes three bytes and folds to the one-byte k.
bool EqualFold(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const Rune ra = DecodeRune(a, i);
        const Rune rb = DecodeRune(b, j);
        // An invalid byte equals only the same invalid byte, never a real U+FFFD, although both
        // decode to that value.
        if (ra.valid != rb.valid) return false;
        if (!ra.valid) {
            if (a[i] != b[j]) return false;
        } else if (ra.value != rb.value && SimpleFold(ra.value) != SimpleFold(rb.value)) {
            return false;
        }
        i += ra.size;
        j += rb.size;
    }
    // If one text ended first, the other has characters left and they differ.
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
            // Both characters are printable, so they must be caught before the IsPrintable test,
            // or they would go out without a backslash.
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
