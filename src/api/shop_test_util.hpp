#pragma once

// Fixture of the shop's route tests: the API fixture with the real printer
// registry (printers kept in memory) and the test's clock, an administrator
// holding every section, a cashier holding only the checkout, and short ways
// to stock products and sign calls.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "api/test_util.hpp"
#include "domain/catalog.hpp"
#include "printing/registry.hpp"
#include "printing/test_util.hpp"
#include "service/products.hpp"
#include "store/catalog_repos.hpp"

namespace qv::api::testing {

class ShopTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        printers_ = std::make_shared<printing::testing::MemoryStore>();
        registry_ = printing::NewRegistry(printers_);
        Serve(Options());
        admin_ = MakeUser("jefa", std::string(domain::SuperAdminRoleId));
        cashier_ = MakeUser("caja", "cashier");
        adminToken_ = SignIn(admin_);
        cashierToken_ = SignIn(cashier_);
        domain::NewProvider p;
        p.Name = "Proveedor";
        p.Phone = "5512345678";
        provider_ = store_->Providers()->Create(ctx_, p);
    }

    void TearDown() override {
        ApiTest::TearDown();
        registry_.reset();
    }

    // The API's options of these tests: the registry's printers and the test's clock.
    std::vector<Option> Options() {
        return {WithPrinting(FixedSpooler(RegistryPrinting(*registry_))), WithClock(clock_)};
    }

    // A product priced `priceCents` a piece with `stockMilli` in stock; returns its id.
    std::string Product(const std::string& name, int64_t priceCents, int64_t stockMilli) {
        domain::NewProduct p;
        p.Name = name;
        p.Description = name + " de prueba";
        p.Sku = "SKU-" + name;
        p.PriceCents = priceCents;
        p.Unit = "piece";
        p.CostCents = priceCents / 2;
        p.StockMilli = stockMilli;
        p.IdProvider = provider_;
        s_->Products->Create(&admin_, p);
        return store_->Products()->FindBySku(ctx_, p.Sku).back().Id;
    }

    // A saved network printer at `address`; returns its id.
    std::string Printer(const std::string& address, const std::string& name = "Caja 1") {
        domain::Printer p;
        p.Name = name;
        p.Kind = "network";
        p.Target = address;
        return registry_->Save(p).Id;
    }

    Reply Send(http::verb method, const std::string& target, const std::string& token,
               const std::string& body = "") {
        return Call(method, target, body, Bearer(token));
    }

    // Runs the request while `printer` takes one job; returns the reply and the job's bytes.
    std::pair<Reply, std::string> PrintOn(printing::testing::LoopbackPrinter& printer,
                                          const std::string& target, const std::string& token,
                                          const std::string& body) {
        auto job = std::async(std::launch::async, [&] { return printer.TakeJob(); });
        Reply reply = Send(http::verb::post, target, token, body);
        return {std::move(reply), job.get()};
    }

    std::shared_ptr<printing::testing::MemoryStore> printers_;
    std::unique_ptr<printing::Registry> registry_;
    domain::User admin_;
    domain::User cashier_;
    std::string adminToken_;
    std::string cashierToken_;
    std::string provider_;
};

}  // namespace qv::api::testing
