#pragma once

// Fixture of the report, export and history tests: a cashier and a manager,
// two products, and short ways to write sales, returns, voids and stock moves
// at chosen times of the store's zone (the default, America/Mexico_City).
//
// Scenario() writes one month of each kind of record, with a sale before and
// after it; the figures the tests expect of it are worked out by hand from
// the rows below.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/zones.hpp"
#include "service/test_util.hpp"
#include "store/repos.hpp"

namespace qv::service::testing {

class ReportServiceTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        store_->Roles()->EnsureDefaults(ctx_);
        ana_ = store_->Users()->Create(ctx_, {"ana", "Ana", "x", "cashier", "cashier"});
        beto_ = store_->Users()->Create(ctx_, {"beto", "Beto", "x", "admin", "admin"});
        Exec(
            "INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES ('prov', 'local', 'Prov', "
            "'', 1)");
        Exec(R"(INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents, unit,
            stock_milli, min_stock_milli, created_at) VALUES
            ('p1', 'local', 'prov', 'Café', '', '', 1000, 'piece', 0, 0, 1),
            ('p2', 'local', 'prov', 'Azúcar', '', '', 2000, 'kg', 0, 0, 1))");
    }

    // The instant of the wall-clock time on the day, in the store's zone.
    static int64_t At(const std::string& day, int hour = 0, int minute = 0) {
        static const base::Zone zone = base::LoadZone("America/Mexico_City");
        return base::DayStart(*base::ParseDay(day), zone) + (int64_t{hour} * 60 + minute) * 60'000;
    }

    struct Line {
        std::string productId;  // empty: none
        std::string name;
        std::string unit = "piece";
        int64_t quantityMilli = 1000;
        int64_t subtotalCents = 0;
        std::optional<int64_t> costCents;
        std::string presentation;
        int64_t unitPriceCents = 0;  // 0: the subtotal over the whole quantity
    };

    // A sale of `user` at `at` with its payment lines; its total is the sum
    // of the lines' subtotals and it is paid `paidCents` (0: its total).
    std::string Sale(int64_t at, const std::vector<store::NewSalePaymentRecord>& payments,
                     const std::vector<Line>& lines, int64_t paidCents = 0, const std::string& user = "") {
        store::NewSaleRecord s;
        s.Payments = payments;
        s.UserId = user.empty() ? ana_ : user;
        s.CreatedAt = at;
        s.PaymentMethod = "cash";
        for (const Line& l : lines) {
            store::NewSaleItemRecord i;
            i.ProductId = l.productId;
            i.ProductName = l.name;
            i.Unit = l.unit;
            i.QuantityMilli = l.quantityMilli;
            i.SubtotalCents = l.subtotalCents;
            i.UnitPriceCents = l.unitPriceCents ? l.unitPriceCents : l.subtotalCents * 1000 / l.quantityMilli;
            i.PresentationName = l.presentation;
            i.PresentationCount = l.presentation.empty() ? 0 : 1;
            i.CostCents = l.costCents;
            if (l.costCents) i.UnitCostCents = *l.costCents * 1000 / l.quantityMilli;
            s.TotalCents += l.subtotalCents;
            s.Items.push_back(i);
        }
        s.PaidCents = paidCents ? paidCents : s.TotalCents;
        std::string id;
        store_->WithTx(ctx_, [&](store::Store& tx) {
            s.Folio = tx.Sales()->NextFolio(ctx_);
            id = tx.Sales()->Create(ctx_, s);
        });
        return id;
    }

    // A cash refund at `at` of part of the sale's line `line` (from 1).
    void Return(const std::string& saleId, int line, int64_t at, int64_t quantityMilli, int64_t amountCents) {
        store::NewSaleReturnRecord r;
        r.SaleId = saleId;
        r.UserId = ana_;
        r.CreatedAt = at;
        r.RefundKind = "cash";
        r.TotalCents = amountCents;
        r.CashCents = amountCents;
        r.Items = {
            {Rows("SELECT id FROM sale_items WHERE sale_id = ? AND line = ?", {saleId, int64_t{line}})[0],
             quantityMilli, amountCents, 0}};
        store_->WithTx(ctx_, [&](store::Store& tx) {
            r.Folio = tx.SaleReturns()->NextFolio(ctx_);
            tx.SaleReturns()->Create(ctx_, r);
        });
    }

    void Void(const std::string& saleId, int64_t at, const std::string& by) {
        store_->Sales()->Void(ctx_, saleId, by, at);
    }

    // A stock move as stored: the reports read the rows, whoever made them.
    void Move(const std::string& productId, const std::string& kind, int64_t at, int64_t deltaMilli,
              std::optional<int64_t> unitCostCents, int64_t stockAfterMilli, const std::string& refId = "",
              const std::string& reason = "", bool withUser = true) {
        store::sqlite::NullInt64 cost;
        if (unitCostCents) cost = *unitCostCents;
        store::sqlite::NullString ref;
        if (!refId.empty()) ref = refId;
        store::sqlite::NullString user;
        if (withUser) user = ana_;
        Exec(R"(INSERT INTO stock_movements (id, tenant_id, product_id, kind, delta_milli, unit_cost_cents,
                stock_after_milli, reason, ref_id, user_id, created_at)
                VALUES (?, 'local', ?, ?, ?, ?, ?, ?, ?, ?, ?))",
             {"m" + std::to_string(++moves_), productId, kind, deltaMilli, cost, stockAfterMilli, reason, ref,
              user, at});
    }

    // February: one sale. March: a mixed sale with change, a sale of a line
    // without product or cost paid by transfer and wallet, a voided sale, a
    // sale of a presentation partly returned, and valued and unvalued moves.
    // April: one sale at the first instant.
    void Scenario() {
        Sale(At("2024-02-10", 12), {{"cash", 800, 0}}, {{"p1", "Café", "piece", 1000, 800, 500}});
        Sale(At("2024-03-05", 10), {{"cash", 10000, 0}, {"card", 5000, 0}},
             {{"p1", "Café", "piece", 1000, 10000, 6000}, {"p2", "Azúcar", "kg", 2000, 4000, 3000}}, 15000);
        Sale(At("2024-03-06", 11), {{"transfer", 400, 0}, {"wallet", 300, 0}},
             {{"", "Pan dulce", "piece", 1000, 700, std::nullopt}});
        const std::string voided =
            Sale(At("2024-03-07", 12), {{"card", 2000, 0}}, {{"p1", "Café", "piece", 2000, 2000, 1200}});
        Void(voided, At("2024-03-07", 13), beto_);
        const std::string returned = Sale(At("2024-03-08", 9, 30), {{"cash", 3000, 0}},
                                          {{"p1", "Café", "piece", 3000, 3000, 1800, "Paquete", 3000}});
        Return(returned, 1, At("2024-03-09", 10), 1000, 1000);
        Sale(At("2024-04-01"), {{"cash", 1000, 0}}, {{"p1", "Café", "piece", 1000, 1000, 600}});

        Move("p1", "sale", At("2024-03-08", 9, 30), -3000, 600, 7000, returned);
        Move("p2", "waste", At("2024-03-10", 8), -1500, 33, 500, "", "se mojó");
        Move("p2", "adjust", At("2024-03-11", 8), 1000, 250, 1500);
        Move("p1", "count", At("2024-03-12", 8), -2000, 100, 5000, "", "conteo, \"mensual\"");
        Move("p2", "adjust", At("2024-03-13", 8), 500, std::nullopt, 2000, "", "", false);
        Move("p1", "waste", At("2024-02-20", 8), -1000, 500, 10000);
    }

    std::string ana_;
    std::string beto_;
    int moves_ = 0;
};

}  // namespace qv::service::testing
