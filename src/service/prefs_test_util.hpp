#pragma once

// Fixture of the tests of a user's own preferences (shortcuts, tours,
// dashboard): the service fixture plus one stored user to act as.

#include <string>

#include "domain/users.hpp"
#include "service/test_util.hpp"
#include "store/repos.hpp"

namespace qv::service::testing {

class PrefsTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        user_.UserName = "ana";
        user_.FullName = "Ana";
        user_.Kind = "cashier";
        user_.RoleId = "cashier";
        store_->WithTx(ctx_, [&](store::Store& tx) {
            user_.Id =
                tx.Users()->Create(ctx_, {user_.UserName, user_.FullName, "-", user_.Kind, user_.RoleId});
        });
    }

    // The user's row goes; what was stored for it goes with it.
    void RemoveUser() { Exec("DELETE FROM users WHERE id = ?", {user_.Id}); }

    domain::User user_;
};

}  // namespace qv::service::testing
