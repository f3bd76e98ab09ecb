/*
 * Decides which names and texts may be stored and when two names are too alike to coexist. The
 * Keep functions return a stored value untouched, otherwise tidy the input, judge it and throw a
 * BadRequest or the caller's own error on refusal. NameClash compares two names, first as plain
 * text and then through AreTwins. AreTwins and KeysOf both build on `comparable`, so index keys
 * and the final decision start from the same forms.
 */
#include "domain/names.hpp"

#include <string>

#include "base/confusables.hpp"
#include "base/format.hpp"
#include "base/text.hpp"

namespace qv::domain {

namespace {

// Returns quietly when no fault is found. Each fragment ends the sentence begun with `what`, so a
// new TextFault needs its own case here.
void check(std::string_view text, const base::TextRule& rule, std::string_view code, std::string_view what) {
    const char* wrong = nullptr;
    switch (base::FindTextFault(text, rule)) {
        case base::TextFault::None:
            return;
        case base::TextFault::Control:
            wrong = "caracteres de control.";
            break;
        case base::TextFault::OddSpace:
            wrong = "espacios especiales, solo el espacio común.";
            break;
        case base::TextFault::Invisible:
            wrong = "caracteres invisibles.";
            break;
        case base::TextFault::Unassigned:
            wrong = "caracteres de uso privado o sin asignar.";
            break;
        case base::TextFault::Emoji:
            wrong = "emoji.";
            break;
    }
    throw BadRequest(std::string(code), std::string(what) + " no puede llevar " + wrong);
}

// `name` with each ideographic space a blank.
std::string withBlanks(std::string_view name) {
    constexpr std::string_view kIdeographicSpace = "\u3000";
    std::string out(name);
    // The search resumes at the blank just written, which cannot match again, so the loop ends and
    // neighbouring ideographic spaces are all replaced.
    for (size_t at = out.find(kIdeographicSpace); at != std::string::npos;
         at = out.find(kIdeographicSpace, at)) {
        out.replace(at, kIdeographicSpace.size(), " ");
    }
    return out;
}

std::string keepName(std::string_view name, const base::TextRule& rule, std::string_view what, Stored stored,
                     Tidy tidy, CharLimit limit) {
    if (stored && name == *stored) return std::string(name);
    // Blanks go in before the check, which then meets no ideographic space. Normalising comes
    // last, so the rule and the limits judge the very form that is returned.
    std::string kept = base::ToNFC(Tidied(withBlanks(name), tidy));
    check(kept, rule, "invalid-name", what);
    // Counts code points, whereas the next bound counts graphemes. The caller's error is thrown by
    // copy and must stay alive during the call; a null pointer means no such limit.
    if (limit.tooLong != nullptr && base::CountRunes(kept) > limit.max) throw *limit.tooLong;
    if (base::CountGraphemes(kept) > MaxNameChars) {
        throw BadRequest("name-too-long", base::Format("%s admite hasta %d caracteres.", what, MaxNameChars));
    }
    // One grapheme can hold many code points, so the character bound does not limit the size. 300
    // characters of 4 bytes make exactly 1200 and pass.
    if (kept.size() > MaxNameBytes) {
        throw BadRequest("name-too-long", base::Format("%s ocupa más de %d bytes.", what, MaxNameBytes));
    }
    return kept;
}

std::string keepText(std::string_view text, std::u32string_view allowed, std::string_view what, Stored stored,
                     Tidy tidy) {
    if (stored && text == *stored) return std::string(text);
    // Unlike a name, a text is neither normalised nor bounded in length here.
    std::string kept = Tidied(text, tidy);
    check(kept, {.allowed = allowed, .oddSpaces = true}, "invalid-text", what);
    return kept;
}

}  // namespace

std::string Tidied(std::string_view text, Tidy tidy) {
    switch (tidy) {
        case Tidy::None:
            break;
        case Tidy::Trim:
            return std::string(base::TrimSpace(text));
        case Tidy::Collapse: {
            std::string out;
            // The blank goes before each word but the first, so "  a   b " becomes "a b".
            for (std::string_view word : base::Fields(text)) {
                if (!out.empty()) out.push_back(' ');
                out.append(word);
            }
            return out;
        }
    }
    return std::string(text);
}

std::string KeepName(std::string_view name, std::string_view what, Stored stored, Tidy tidy,
                     CharLimit limit) {
    return keepName(name, {}, what, stored, tidy, limit);
}

std::string KeepUserName(std::string_view name, std::string_view what, Stored stored, Tidy tidy) {
    // The empty CharLimit leaves just the general bounds.
    return keepName(name, {.emoji = false}, what, stored, tidy, {});
}

std::string KeepText(std::string_view text, std::string_view what, Stored stored, Tidy tidy) {
    return keepText(text, {}, what, stored, tidy);
}

std::string KeepLines(std::string_view text, std::string_view what, Stored stored, Tidy tidy) {
    // Tidy::Collapse would turn the line feeds and tabs allowed here into blanks.
    return keepText(text, U"\n\t", what, stored, tidy);
}

void CheckText(std::string_view text, std::string_view what) {
    check(text, {.oddSpaces = true}, "invalid-text", what);
}

namespace {

// `name` as twins are compared: without what draws nothing, in NFKC_Casefold
// when `fold`, else in NFKC, without the white space at its ends.
std::string comparable(std::string_view name, bool fold) {
    std::string seen;
    seen.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const base::Rune r = base::DecodeRune(name, i);
        // Invisible characters go before normalising, so one between a letter and its accent does
        // not keep the two from composing.
        if (!base::IsInvisible(r.value)) seen.append(name, i, r.size);
        i += r.size;
    }
    // Trimmed last, because compatibility normalisation turns special spaces such as U+00A0 into
    // blanks.
    return std::string(base::TrimSpace(fold ? base::ToNFKCCasefold(seen) : base::ToNFKC(seen)));
}

}  // namespace

bool AreTwins(std::string_view a, std::string_view b) {
    const std::string foldedA = comparable(a, true);
    const std::string foldedB = comparable(b, true);
    // Both forms are needed because folding changes shapes: a Greek capital Nu looks like N, but
    // its small form looks like v. The costlier comparisons run only if the earlier ones fail.
    return foldedA == foldedB || base::ConfusableAcrossScripts(foldedA, foldedB) ||
           base::ConfusableAcrossScripts(comparable(a, false), comparable(b, false));
}

NameKeys KeysOf(std::string_view name) {
    return {base::Skeleton(comparable(name, true)), base::Skeleton(comparable(name, false))};
}

std::string NameKeyVersion() {
    // The leading 2 has to change whenever `comparable` or KeysOf does, or keys stored under the
    // old rule would pass as current.
    return "2/icu" + base::UnicodeDataVersion();
}

Error TwinRefusal(const Error& taken, std::string_view noun, std::string_view twin) {
    // Works on a copy, so everything in `taken` but the message is kept.
    Error out = taken;
    out.Message = base::Format("Ya existe %s que se confunde con este: «%s».", noun, twin);
    return out;
}

std::optional<Error> NameClash(std::string_view name, std::string_view other, const Error& same,
                               std::string_view noun) {
    // Tested first, so "ana" against "ANA" gets the plain refusal; a look-alike in another script
    // gets the one that quotes `other`.
    if (base::EqualFold(base::ToNFC(name), base::ToNFC(other))) return same;
    if (AreTwins(name, other)) return TwinRefusal(same, noun, other);
    return std::nullopt;
}

}  // namespace qv::domain
