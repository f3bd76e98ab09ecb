/*
 * Builds the error values the layers throw and recovers them from a wrapped exception, so a status
 * and code set deep down can still be read at the top.
 */
#include "domain/errors.hpp"

namespace qv::domain {

// The base text is joined before the moves empty both strings, so what() reads "code: message".
Error::Error(int status, std::string code, std::string message)
    : base::Error(code + ": " + message),
      Code(std::move(code)),
      Message(std::move(message)),
      Status(status) {}

Error Error::With(const std::string& key, base::json::Value value) const {
    // Works on a copy, so shared constants such as ErrDiskFull can gain details per use.
    Error copy = *this;
    copy.Details.insert_or_assign(key, std::move(value));
    return copy;
}

Error NewError(int status, std::string code, std::string message) {
    return Error(status, std::move(code), std::move(message));
}

Error BadRequest(std::string code, std::string message) {
    return Error(400, std::move(code), std::move(message));
}

Error NotFound(std::string code, std::string message) {
    return Error(404, std::move(code), std::move(message));
}

const Error ErrDiskFull =
    NewError(507, "disk-full", "El disco del servidor está lleno: libera espacio para seguir registrando.");

const Error* AsDomainError(const std::exception_ptr& err) {
    return base::As<Error>(err);
}

QV_JSON_DEFINE(Error)

}  // namespace qv::domain
