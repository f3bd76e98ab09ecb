#include "domain/names.hpp"

#include <algorithm>
#include <string>

namespace qv::domain {

bool HasControlCharacter(std::string_view text) {
    // UTF-8 never uses these bytes inside a longer sequence.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

void CheckName(std::string_view name, std::string_view what) {
    if (HasControlCharacter(name)) {
        throw BadRequest("invalid-name", std::string(what) + " no puede llevar caracteres de control.");
    }
}

}  // namespace qv::domain
