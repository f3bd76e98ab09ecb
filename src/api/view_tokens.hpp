#pragma once

// Signed view tokens: what lets a sandboxed frame, which holds no session,
// load the files of the one view it was opened for. The key is drawn once
// per process and lives only in memory, so every token dies with the process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/errors.hpp"

namespace qv::api {

// Values of viewToken::Kind.
inline constexpr std::string_view ViewTokenAdmin = "admin";
inline constexpr std::string_view ViewTokenCheckout = "checkout";

struct viewToken {
    std::string Kind;
    std::string Id;
    std::string Sha;
    int64_t Index = 0;
    std::string Command;
    int64_t Exp = 0;
};

// Refusals of verify: a token that is not ours (or altered), and one whose
// time ran out.
inline constexpr base::Sentinel ErrTokenInvalid{"token inválido"};
inline constexpr base::Sentinel ErrTokenExpired{"token caducado"};

class viewKeys {
public:
    // Draws the secret; throws when the random source fails.
    explicit viewKeys(std::shared_ptr<const base::Clock> clock);
    // For tests: a known secret.
    viewKeys(std::string secret, std::shared_ptr<const base::Clock> clock);

    std::string sign(std::string_view kind, std::string_view id, std::string_view sha, int64_t index,
                     std::string_view command, int64_t exp) const;
    // Throws base::Error carrying ErrTokenInvalid or ErrTokenExpired.
    viewToken verify(std::string_view token) const;
    int64_t now() const { return clock_->Now(); }

private:
    const std::string secret_;
    std::shared_ptr<const base::Clock> clock_;
};

}  // namespace qv::api
