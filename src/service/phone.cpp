/*
 * Filters the input down to digits and plus signs first and judges only what is left, so spaces,
 * brackets and letters cause no error by themselves.
 */
#include "service/phone.hpp"

namespace qv::service {

const domain::Error ErrMissingPhone = domain::BadRequest("missing-phone", "Falta el número de teléfono.");
const domain::Error ErrInvalidPhone = domain::BadRequest(
    "invalid-phone", "El teléfono debe tener 10 dígitos, o empezar con + si es internacional.");

std::string normalizePhone(std::string_view phone) {
    std::string kept;
    for (char c : phone) {
        if ((c >= '0' && c <= '9') || c == '+') kept.push_back(c);
    }
    if (kept.empty()) throw ErrMissingPhone;
    const bool international = kept.front() == '+';
    const std::string_view digits = std::string_view(kept).substr(international ? 1 : 0);
    // Without this check the length test would count an inner plus as a digit: "55+1234567" keeps
    // ten characters.
    if (digits.find('+') != std::string_view::npos) throw ErrInvalidPhone;
    const bool ok = international ? digits.size() >= 8 && digits.size() <= 15 : digits.size() == 10;
    if (!ok) throw ErrInvalidPhone;
    return kept;
}

}  // namespace qv::service
