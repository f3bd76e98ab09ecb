/*
 * Runs a table of payment method codes through three validity checks and the label lookup, with
 * one pass over the table covering them all.
 */
#include "domain/cash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::domain {
namespace {

TEST(PaymentMethod, ValiditySetsAndLabels) {
    struct Case {
        const char* method;
        bool valid;
        bool forSale;
        bool forSalePayment;
        const char* label;
    };
    // The accepted sets nest: credit joins for sales, wallet joins for sale payments, and mixed
    // has a label yet passes none. Codes without a label, including "" and "Cash", fall back to
    // "Efectivo".
    const Case cases[] = {
        {"cash", true, true, true, "Efectivo"},          {"card", true, true, true, "Tarjeta"},
        {"transfer", true, true, true, "Transferencia"}, {"credit", false, true, true, "A crédito"},
        {"wallet", false, false, true, "Saldo a favor"}, {"mixed", false, false, false, "Mixto"},
        {"", false, false, false, "Efectivo"},           {"Cash", false, false, false, "Efectivo"},
        {"cheque", false, false, false, "Efectivo"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PaymentMethodValid(c.method), c.valid) << c.method;
        EXPECT_EQ(PaymentMethodValidForSale(c.method), c.forSale) << c.method;
        EXPECT_EQ(PaymentMethodValidForSalePayment(c.method), c.forSalePayment) << c.method;
        EXPECT_EQ(PaymentMethodLabel(c.method), c.label) << c.method;
    }
}

}  // namespace
}  // namespace qv::domain
