#include "domain/names.hpp"

#include <string>

#include "base/text.hpp"

namespace qv::domain {

namespace {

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
    }
    throw BadRequest(std::string(code), std::string(what) + " no puede llevar " + wrong);
}

std::string keep(std::string_view name, const base::TextRule& rule, std::string_view what, Stored stored) {
    if (stored && name == *stored) return std::string(name);
    std::string kept = base::ToNFC(name);
    check(kept, rule, "invalid-name", what);
    return kept;
}

}  // namespace

std::string KeepName(std::string_view name, std::string_view what, Stored stored) {
    return keep(name, {}, what, stored);
}

std::string KeepUserName(std::string_view name, std::string_view what, Stored stored) {
    return keep(name, {.emojiSequences = false}, what, stored);
}

void CheckText(std::string_view text, std::string_view what, Stored stored) {
    if (stored && text == *stored) return;
    check(text, {.oddSpaces = true}, "invalid-text", what);
}

void CheckLines(std::string_view text, std::string_view what, Stored stored) {
    if (stored && text == *stored) return;
    check(text, {.allowed = U"\n\t", .oddSpaces = true}, "invalid-text", what);
}

}  // namespace qv::domain
