#pragma once

// Fixture of the catalogue and inventory route tests: the API fixture with
// an administrator holding every section, a provider, and a short way to
// create products through the API itself.

#include <gtest/gtest.h>

#include <string>

#include "api/test_util.hpp"
#include "service/flags.hpp"
#include "service/products.hpp"
#include "service/providers.hpp"

namespace qv::api::testing {

class CatalogTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        admin_ = MakeUser("jefa", std::string(domain::SuperAdminRoleId));
        adminToken_ = SignIn(admin_);
        provider_ = Provider("Abarrotes Norte");
    }

    Reply Send(http::verb method, const std::string& target, const std::string& body = "",
               const std::string& token = "") {
        return Call(method, target, body, Bearer(token.empty() ? adminToken_ : token));
    }

    // A provider made through the API; returns its id.
    std::string Provider(const std::string& name) {
        auto reply =
            Send(http::verb::post, "/api/providers", R"({"name":")" + name + R"(","phone":"5512345678"})");
        EXPECT_EQ(reply.result_int(), 202) << reply.body();
        for (const auto& p : s_->Providers->GetAll()) {
            if (p.Name == name) return p.Id;
        }
        ADD_FAILURE() << "provider not created: " << name;
        return "";
    }

    // A product by piece from `providerId` (the fixture's when empty), made
    // through the API; returns its id.
    std::string Product(const std::string& name, int64_t stockMilli = 0, const std::string& providerId = "",
                        const std::string& extra = "") {
        const std::string provider = providerId.empty() ? provider_ : providerId;
        auto reply =
            Send(http::verb::post, "/api/products",
                 R"({"name":")" + name + R"(","description":"de prueba","sku":"SKU-)" + name +
                     R"(","priceCents":1500,"costCents":900,"stockMilli":)" + std::to_string(stockMilli) +
                     R"(,"idProvider":")" + provider + "\"" + extra + "}");
        EXPECT_EQ(reply.result_int(), 202) << reply.body();
        for (const auto& p : s_->Products->GetAll()) {
            if (p.Name == name) return p.Id;
        }
        ADD_FAILURE() << "product not created: " << name;
        return "";
    }

    void SetFlag(const std::string& key, bool on) { s_->Flags->Set(&admin_, key, on); }

    domain::User admin_;
    std::string adminToken_;
    std::string provider_;
};

}  // namespace qv::api::testing
