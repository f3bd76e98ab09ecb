/*
 * Reduces a caught exception to one domain::Error: rethrowAsDomainError passes the exception in
 * flight to asDomainError, which falls back to internalError when the causes hold no domain error.
 */
#include "service/errors.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "domain/units.hpp"

namespace qv::service {

const domain::Error ErrRequiredLogin = domain::NewError(401, "required-login", "Inicio de sesión requerido.");
const domain::Error ErrAmountTooLarge =
    domain::BadRequest("invalid-amount", "El importe es demasiado grande: el máximo es " +
                                             domain::FormatMoney(MaxAmountCents) + ".");

domain::Error internalError(std::string_view message, const std::exception_ptr& cause) {
    base::Logf("service: %s: %v", message, cause);
    // A full disk is no fault of the program, and the person at the till can act on it.
    if (base::Is(cause, base::ErrDiskFull)) return domain::ErrDiskFull;
    return domain::NewError(500, "internal-error", std::string(message));
}

std::optional<domain::Error> asDomainError(const std::exception_ptr& err, std::string_view message) {
    if (!err) return std::nullopt;
    if (const domain::Error* found = domain::AsDomainError(err)) return *found;
    return internalError(message, err);
}

void rethrowAsDomainError(std::string_view message) {
    // Call this with an exception in flight: outside a catch block current_exception() is null,
    // asDomainError returns an empty optional and dereferencing it is undefined.
    throw *asDomainError(std::current_exception(), message);
}

std::string labelsOr(const std::vector<std::string>& labels) {
    if (labels.empty()) return "ninguno";
    std::string out;
    // The separator depends on whether out is still empty, so "a", "b" gives "a, b".
    for (const std::string& l : labels) out += (out.empty() ? "" : ", ") + l;
    return out;
}

}  // namespace qv::service
