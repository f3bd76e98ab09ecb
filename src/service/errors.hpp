#pragma once

// How every module fails: a domain error passes through unchanged, from
// however deep in a transaction it was thrown; a full disk becomes
// "disk-full" (507); anything else is logged with the operation's message and
// answered as "internal-error" (500) carrying only that message.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/errors.hpp"
#include "domain/users.hpp"

namespace qv::service {

// "required-login": an operation that needs an acting user got none.
extern const domain::Error ErrRequiredLogin;

// The largest amount of money the shop records: a sale's line or payment, a
// shift's float, movement or count.
inline constexpr int64_t MaxAmountCents = 10'000'000'000;

// "invalid-amount" (400): an amount past MaxAmountCents. It is refused as too
// large, not with the rule for its sign or its kind, which is not what is wrong.
extern const domain::Error ErrAmountTooLarge;

// "insufficient-stock" (409) with the message given: the stock cannot give
// what an operation takes.
inline domain::Error insufficientStock(std::string message) {
    return domain::NewError(409, "insufficient-stock", std::move(message));
}

// The labels joined with ", " for a message; "ninguno" when there are none.
std::string labelsOr(const std::vector<std::string>& labels);

// Logs "service: <message>: <cause>" and returns the internal error of the
// operation, or disk-full (507) when the cause is a full disk.
domain::Error internalError(std::string_view message, const std::exception_ptr& cause);

// Nothing for no error; the domain error held anywhere in the error's causes;
// else internalError(message, err).
std::optional<domain::Error> asDomainError(const std::exception_ptr& err, std::string_view message);

// For catch blocks: throws what asDomainError makes of the exception being handled.
[[noreturn]] void rethrowAsDomainError(std::string_view message);

// Runs `fn`, turning whatever it throws into the operation's domain error.
template <class F>
decltype(auto) guarded(std::string_view message, F&& fn) {
    try {
        return std::forward<F>(fn)();
    } catch (...) {
        rethrowAsDomainError(message);
    }
}

// Throws ErrRequiredLogin when there is no acting user.
inline const domain::User& requireUser(const domain::User* user) {
    if (user == nullptr) throw ErrRequiredLogin;
    return *user;
}

}  // namespace qv::service
