#include "domain/names.hpp"

#include <string>

#include "base/text.hpp"

namespace qv::domain {

namespace {

[[noreturn]] void refuse(std::string_view code, std::string_view what) {
    throw BadRequest(std::string(code), std::string(what) + " no puede llevar caracteres de control.");
}

}  // namespace

bool HasControlCharacter(std::string_view text) {
    return base::HasControl(text);
}

void CheckName(std::string_view name, std::string_view what) {
    if (HasControlCharacter(name)) refuse("invalid-name", what);
}

void CheckText(std::string_view text, std::string_view what) {
    if (HasControlCharacter(text)) refuse("invalid-text", what);
}

void CheckLines(std::string_view text, std::string_view what) {
    if (base::HasControl(text, U"\n\t")) refuse("invalid-text", what);
}

}  // namespace qv::domain
