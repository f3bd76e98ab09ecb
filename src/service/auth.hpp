#pragma once

// Sign-in and sessions. A session is a random bearer token handed to the
// client once; the store keeps only its SHA-256, so a copy of the database
// cannot act as anybody. Sessions last seven days from issue; using one does
// not extend it.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "domain/errors.hpp"
#include "domain/users.hpp"
#include "service/module.hpp"

namespace qv::service {

// A password that does not match the stored hash, at sign-in and when
// changing one's own password.
extern const domain::Error ErrWrongPassword;

// Lifetime of a session, fixed.
inline constexpr int64_t SessionLifetimeMillis = 604'800'000;

struct LoginArgs {
    std::string UserName;  // exact: no trimming, no case folding
    std::string Password;
};

// Issues a session for `user` through the sessions of `st` (the caller's
// transaction, when it has one), purging every expired session first.
domain::Session issueSession(const Context& ctx, store::Store& st, const base::Clock& clock,
                             const domain::User& user);

class AuthModule final {
public:
    explicit AuthModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st) {}

    // Checks the credentials, upgrades an outdated password hash and issues a session.
    domain::Session Login(const LoginArgs& args);
    // The signed-in user behind a token, with the sections of its role
    // resolved (never absent: empty without a role).
    domain::User Authenticate(std::string_view token);
    // Ends the token's session; an empty or unknown token is no error.
    void Logout(std::string_view token);

private:
    const base::Clock& now_;
    store::Store& st_;
};

}  // namespace qv::service
