#pragma once

// The error value every layer exchanges: a stable English code, a Spanish
// message, the HTTP status it is answered with and optional details.

#include <map>
#include <string>

#include "base/errors.hpp"
#include "base/json.hpp"

namespace qv::domain {

class Error : public base::Error {
public:
    Error() = default;
    Error(int status, std::string code, std::string message);

    std::string Code;
    std::string Message;
    int Status = 0;
    std::map<std::string, base::json::Value> Details;

    // A copy with one more detail (replacing one of the same key); the receiver is unchanged.
    Error With(const std::string& key, base::json::Value value) const;

    bool IsInternal() const { return Status == 500; }
};

QV_JSON_FIELDS(Error, (Code, "code"), (Message, "message"))

Error NewError(int status, std::string code, std::string message);
Error BadRequest(std::string code, std::string message);
Error NotFound(std::string code, std::string message);

// The first domain error in the chain of `err`, or nullptr.
const Error* AsDomainError(const std::exception_ptr& err);

// "disk-full" (507): a write found the server's disk without room. Nothing
// of the operation was kept; it goes through once space is freed.
extern const Error ErrDiskFull;

}  // namespace qv::domain
