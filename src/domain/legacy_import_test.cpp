/*
 * Fixes the JSON text of a list of import results, including the empty list, and checks that
 * decoding the text gives back equal records.
 */
#include "domain/legacy_import.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qv::domain {
namespace {

TEST(LegacyExtensionImportJSON, Golden) {
    std::vector<LegacyExtensionImport> list = {
        {"alpha", "Alpha", true, 3, 0},
        {"beta", "beta", false, 0, 5},
    };
    EXPECT_EQ(base::json::Marshal(list),
              R"([{"id":"alpha","name":"Alpha","packageImported":true,"keysImported":3,"keysDiscarded":0},)"
              R"({"id":"beta","name":"beta","packageImported":false,"keysImported":0,"keysDiscarded":5}])");
    EXPECT_EQ(base::json::Marshal(std::vector<LegacyExtensionImport>{}), "[]");
    // Compares through the defaulted operator==, so a member added without a JSON key is not
    // noticed until the list gives it a non-default value.
    EXPECT_EQ(base::json::Decode<std::vector<LegacyExtensionImport>>(base::json::Marshal(list)), list);
}

}  // namespace
}  // namespace qv::domain
