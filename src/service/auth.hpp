#pragma once

// Sign-in and sessions. A session is a random bearer token handed to the
// client once; the store keeps only its SHA-256, so a copy of the database
// cannot act as anybody. Sessions last seven days from issue; using one does
// not extend it.

#include <cstdint>
#include <functional>
#include <optional>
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

// Lifetime of a device token, from the sign-in (or password change) that gave it.
inline constexpr int64_t DeviceLifetimeMillis = int64_t{30} * 24 * 3600 * 1000;

// What a browser keeps after signing in as a user, so that its later
// sign-ins are told from guesses made elsewhere (auth/devices.hpp).
struct DeviceToken {
    std::string UserId;
    std::string Value;
    int64_t ExpiresAt = 0;
};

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
    // `deviceKey` signs the device tokens.
    AuthModule(const Deps& deps, std::string deviceKey)
        : now_(*deps.clock), st_(*deps.st), deviceKey_(std::move(deviceKey)) {}

    // Checks the credentials, upgrades an outdated password hash and issues a session.
    domain::Session Login(const LoginArgs& args);
    // The signed-in user behind a token, with the sections of its role
    // resolved (never absent: empty without a role).
    domain::User Authenticate(std::string_view token);
    // Ends the token's session; an empty or unknown token is no error.
    void Logout(std::string_view token);

    // A device token for `user`, just signed in or with a new password;
    // nothing when the user cannot be read (logged: the sign-in stands).
    std::optional<DeviceToken> TrustDevice(const domain::User& user);
    // When `tokenOf` gives, for the id of the user named `userName` (of kind
    // admin or cashier), a valid device token of that user: a name of the
    // device that stays the same while the token does. Empty otherwise.
    std::string DeviceOf(std::string_view userName,
                         const std::function<std::string(std::string_view userId)>& tokenOf);

private:
    const base::Clock& now_;
    store::Store& st_;
    const std::string deviceKey_;
};

}  // namespace qv::service
