/*
 * Table tests fix the results of the weighted unit cost and of the Spanish labels for stock moves
 * and customer ledger entries. Each test walks a local array of cases and checks them with
 * EXPECT_EQ, so a failing row names itself and the later rows still run. The cases share no state,
 * so rows can be added in any order.
 */
#include "domain/stock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "domain/customers.hpp"

namespace qv::domain {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(AverageCost, Table) {
    struct Case {
        const char* name;
        int64_t onHand;
        std::optional<int64_t> costOnHand;
        int64_t in;
        std::optional<int64_t> costIn;
        std::optional<int64_t> want;
    };
    // Absent is not 0: an absent cost yields to the other side, while the row of zero costs goes
    // through the average.
    const std::optional<int64_t> none;
    // For the first row the sum is 2,010,000; adding half the total, 10,000, and dividing by
    // 20,000 gives 101. With kMax the products need 128 bits: the true average is kMax - 0.5,
    // which rounds up to kMax.
    const Case cases[] = {
        {"exact half rounds up", 10000, 100, 10000, 101, 101},
        {"a third rounds down", 2000, 100, 1000, 101, 100},
        {"two thirds rounds up", 1000, 100, 2000, 101, 101},
        {"negative stock takes the incoming cost", -5000, 100, 1000, 300, 300},
        {"zero stock takes the incoming cost", 0, 100, 1000, 300, 300},
        {"no cost on hand takes the incoming cost", 5000, none, 1000, 300, 300},
        {"no incoming cost keeps the cost", 5000, 100, 1000, none, 100},
        {"no incoming cost keeps an absent cost", 5000, none, 1000, none, none},
        {"nothing coming in keeps the cost", 5000, 100, 0, 300, 100},
        {"a negative inflow keeps the cost", 5000, 100, -1000, 300, 100},
        {"nothing coming in keeps an absent cost", 5000, none, 0, 300, none},
        {"zero costs average to zero", 1000, 0, 1000, 0, 0},
        {"products beyond 64 bits", kMax, kMax, kMax, kMax - 1, kMax},
        {"products beyond 64 bits, lopsided", kMax - 1, kMax, 1, 0, kMax - 1},
        {"huge quantities, small costs", kMax / 2, 3, kMax / 2, 4, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AverageCost(c.onHand, c.costOnHand, c.in, c.costIn), c.want) << c.name;
    }
}

TEST(StockMoveKind, Labels) {
    struct Case {
        const char* kind;
        const char* label;
    };
    // The lookup is exact, so "transfer", the empty kind and the capitalised "Sale" come back
    // unchanged.
    const Case cases[] = {
        {"initial", "Inicial"},   {"sale", "Venta"},
        {"void", "Anulación"},    {"purchase", "Compra"},
        {"waste", "Merma"},       {"adjust", "Ajuste"},
        {"count", "Conteo"},      {"cost", "Costo"},
        {"assemble", "Armado"},   {"disassemble", "Desarmado"},
        {"transfer", "transfer"}, {"", ""},
        {"Sale", "Sale"},
    };
    for (const Case& c : cases) EXPECT_EQ(StockMoveKindLabel(c.kind), c.label) << c.kind;
}

TEST(LedgerKind, Labels) {
    struct Case {
        const char* kind;
        const char* label;
    };
    // "bonus" and the empty kind are not known ledger kinds and are their own labels.
    const Case cases[] = {
        {"charge", "Venta a crédito"},
        {"spend", "Uso de saldo a favor"},
        {"payment", "Abono"},
        {"adjust", "Ajuste"},
        {"refund", "Devolución"},
        {"void", "Anulación"},
        {"bonus", "bonus"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(LedgerKindLabel(c.kind), c.label) << c.kind;
}

}  // namespace
}  // namespace qv::domain
