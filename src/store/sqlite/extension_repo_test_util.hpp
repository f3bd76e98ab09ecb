#pragma once

// Fixture of the extension repository tests: extensions registered through
// the registry, the repositories of the store under test, and the invariants
// of the extension tables, checked after each test.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "domain/extension_registry.hpp"
#include "store/extension_repos.hpp"
#include "store/fields_repos.hpp"
#include "store/sqlite/repo_test_util.hpp"

namespace qv::store::sqlite::testing {

class ExtensionRepoTest : public RepoTest {
protected:
    void TearDown() override {
        ExpectExtensionInvariants();
        RepoTest::TearDown();
    }

    std::unique_ptr<ExtensionRepo> registry() const { return store_->Extensions(); }
    std::unique_ptr<ExtensionDeliveryRepo> deliveries() const { return store_->ExtensionDeliveries(); }
    std::unique_ptr<ExtensionLogRepo> logs() const { return store_->ExtensionLog(); }
    std::unique_ptr<ExtensionSourceRepo> sources() const { return store_->ExtensionSources(); }

    // A registration of `id`, named after it, enabled, without permissions.
    static ExtensionRecord Record(const std::string& id,
                                  std::vector<domain::ExtensionPermission> permissions = {}) {
        ExtensionRecord r;
        r.Id = id;
        r.Name = id;
        r.Version = "1.0.0";
        r.Sdk = 1;
        r.Manifest = R"({"id":")" + id + R"("})";
        r.PackageSha256 = std::string(64, 'a');
        r.Enabled = true;
        r.InstalledAt = 10;
        r.UpdatedAt = 10;
        r.Permissions = std::move(permissions);
        return r;
    }

    void Register(const std::string& id) const { registry()->Create(ctx_, Record(id)); }

    // Emits an event of `type` in a transaction of its own; its sequence number.
    int64_t Emit(const std::string& type) const {
        int64_t seq = 0;
        store_->WithTx(ctx_, [&](store::Store& tx) {
            seq = tx.Events()->Emit(ctx_, {type, "{}", 1, "", 0});
        });
        return seq;
    }

    // What must hold whatever a scenario did: a free lease has no end time
    // (an empty owner never reaches the lease statements); the log rows have
    // version-7 ids in the order they were written.
    void ExpectExtensionInvariants() const {
        EXPECT_EQ(
            Int("SELECT COUNT(*) FROM extension_deliveries WHERE lease_owner = '' AND lease_until <> 0"), 0)
            << "free delivery leases with an end";
        EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_sources WHERE lease_owner = '' AND lease_until <> 0"),
                  0)
            << "free source leases with an end";
        ExpectIdsInCreationOrder({"extension_log", "extension_action_log"});
    }
};

}  // namespace qv::store::sqlite::testing
