#pragma once

// The signed-in user's own profile: names and password.

#include <string>

#include "domain/users.hpp"
#include "service/module.hpp"

namespace qv::service {

struct UpdateProfileArgs {
    domain::ProfileData Data;
    std::string Id;  // the signed-in user's
};

struct UpdatePasswordArgs {
    const domain::User* Profile = nullptr;  // the signed-in user, or none
    std::string Token;                      // the current session's; empty ends every session
    domain::PasswordProfileData Data;
};

class ProfileModule final {
public:
    explicit ProfileModule(const Deps& deps) : st_(*deps.st) {}

    // The user with its role and the sections the role grants, read afresh.
    domain::Profile Get(const domain::User* user);
    void UpdateProfile(const UpdateProfileArgs& args);
    // Changes the password and ends every other session of the user.
    void UpdatePassword(const UpdatePasswordArgs& args);

private:
    store::Store& st_;
};

}  // namespace qv::service
