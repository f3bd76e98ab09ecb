#pragma once

// Fixture of the catalogue and inventory route tests: the shop fixture with
// calls made as the administrator unless told otherwise, providers made
// through the API and the feature modules switched directly.

#include <gtest/gtest.h>

#include <string>

#include "api/shop_test_util.hpp"
#include "service/flags.hpp"
#include "service/providers.hpp"

namespace qv::api::testing {

class CatalogTest : public ShopTest {
protected:
    // The call as the administrator, or as the holder of `token`.
    Reply Ask(http::verb method, const std::string& target, const std::string& body = "",
              const std::string& token = "") {
        return Send(method, target, token.empty() ? adminToken_ : token, body);
    }

    // A provider made through the API; returns its id.
    std::string AddProvider(const std::string& name) {
        auto reply =
            Ask(http::verb::post, "/api/providers", R"({"name":")" + name + R"(","phone":"5512345678"})");
        EXPECT_EQ(reply.result_int(), 202) << reply.body();
        for (const auto& p : s_->Providers->GetAll()) {
            if (p.Name == name) return p.Id;
        }
        ADD_FAILURE() << "provider not created: " << name;
        return "";
    }

    void SetFlag(const std::string& key, bool on) { s_->Flags->Set(&admin_, key, on); }
};

}  // namespace qv::api::testing
