#include "domain/names.hpp"

#include <string>

#include "base/text.hpp"

namespace qv::domain {

namespace {

[[noreturn]] void refuse(std::string_view code, std::string_view what) {
    throw BadRequest(std::string(code), std::string(what) + " no puede llevar caracteres de control.");
}

}  // namespace

void CheckName(std::string_view name, std::string_view what) {
    if (base::HasControlOrInvisible(name)) refuse("invalid-name", what);
}

void CheckText(std::string_view text, std::string_view what) {
    if (base::HasControlOrInvisible(text)) refuse("invalid-text", what);
}

void CheckLines(std::string_view text, std::string_view what) {
    if (base::HasControlOrInvisible(text, U"\n\t")) refuse("invalid-text", what);
}

}  // namespace qv::domain
