/*
 * Runs NetPayments over a table of payment lines and returns and compares the results as JSON
 * text. Line and Ret build the inputs from amounts in cents. Each case also compares the inputs
 * with the table entry afterwards, to show that the calculation leaves them alone. A last test
 * keeps an absent list apart from an empty one.
 */
#include "domain/net_payments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::domain {
namespace {

SalePayment Line(std::string method, int64_t amount, int64_t tendered = 0) {
    return SalePayment{.Method = std::move(method), .AmountCents = amount, .TenderedCents = tendered};
}

// Time and folio default to 1, so returns built without them tie and apply in the order listed.
SaleReturn Ret(int64_t total, int64_t cash, int64_t account, int64_t createdAt = 1, int64_t folio = 1) {
    SaleReturn r;
    r.TotalCents = total;
    r.CashCents = cash;
    r.AccountCents = account;
    r.CreatedAt = createdAt;
    r.Folio = folio;
    return r;
}

// One string comparison covers the whole list, and a failure prints it in readable form.
std::string Text(const std::vector<SalePayment>& lines) {
    return base::json::Marshal(lines);
}

TEST(NetPayments, TakesReturnsOffThePaymentLines) {
    struct Case {
        const char* name;
        std::vector<SalePayment> lines;
        std::vector<SaleReturn> returns;
        std::vector<SalePayment> want;
    };
    // The two ordering cases use the same pair of returns with different times. When folio 1 goes
    // first, its 10 comes out of cash and nothing is left for its account part, so credit stays at
    // 20. When folio 2 goes first, it empties the cash line, and the 10 of folio 1 falls on
    // credit, leaving 10.
    const std::vector<Case> cases = {
        {"cash return off a cash sale", {Line("cash", 100, 200)}, {Ret(30, 30, 0)}, {Line("cash", 70, 200)}},
        {"outside refund off the card", {Line("card", 100)}, {Ret(30, 0, 0)}, {Line("card", 70)}},
        {"account part from credit before cash",
         {Line("cash", 50), Line("credit", 50)},
         {Ret(70, 0, 70)},
         {Line("cash", 30), Line("credit", 0)}},
        {"account part through wallet, cash, card, transfer",
         {Line("transfer", 10), Line("card", 10), Line("cash", 10), Line("wallet", 10)},
         {Ret(35, 0, 35)},
         {Line("transfer", 5), Line("card", 0), Line("cash", 0), Line("wallet", 0)}},
        {"outside refund: every card line before any transfer line",
         {Line("transfer", 40), Line("card", 20), Line("card", 20)},
         {Ret(50, 0, 0)},
         {Line("transfer", 30), Line("card", 0), Line("card", 0)}},
        {"more than all lines: none below 0",
         {Line("cash", 50), Line("card", 30), Line("transfer", 20)},
         {Ret(1000, 1000, 0)},
         {Line("cash", 0), Line("card", 0), Line("transfer", 0)}},
        {"a negative line stays as it was",
         {Line("cash", -10), Line("card", 40)},
         {Ret(100, 100, 0)},
         {Line("cash", -10), Line("card", 0)}},
        {"total beyond cash and account parts without card or transfer is dropped",
         {Line("cash", 100), Line("credit", 100)},
         {Ret(80, 20, 30)},
         {Line("cash", 80), Line("credit", 70)}},
        {"cash part bounded by the cash lines, no spill to other methods",
         {Line("cash", 10), Line("credit", 50)},
         {Ret(30, 30, 0)},
         {Line("cash", 0), Line("credit", 50)}},
        {"account part no more than what is left after cash",
         {Line("cash", 100), Line("credit", 100)},
         {Ret(50, 40, 40)},
         {Line("cash", 60), Line("credit", 90)}},
        {"negative return parts count as 0",
         {Line("cash", 100), Line("card", 100)},
         {Ret(-5, -5, -5), Ret(20, -1, -1)},
         {Line("cash", 100), Line("card", 80)}},
        {"same time: lower folio first",
         {Line("credit", 20), Line("cash", 10)},
         {Ret(50, 20, 0, 100, 2), Ret(10, 10, 10, 100, 1)},
         {Line("credit", 20), Line("cash", 0)}},
        {"earlier time first, whatever the folio",
         {Line("credit", 20), Line("cash", 10)},
         {Ret(10, 10, 10, 200, 1), Ret(50, 20, 0, 100, 2)},
         {Line("credit", 10), Line("cash", 0)}},
        {"no returns", {Line("cash", 10)}, {}, {Line("cash", 10)}},
        {"no lines", {}, {Ret(10, 10, 0)}, {}},
    };
    for (const Case& c : cases) {
        // Copies go into the call, so the table entry remains as the reference for the checks on
        // changed inputs.
        std::vector<SalePayment> lines = c.lines;
        std::vector<SaleReturn> returns = c.returns;
        EXPECT_EQ(Text(NetPayments(lines, returns)), Text(c.want)) << c.name;
        EXPECT_EQ(Text(lines), Text(c.lines)) << c.name << ": input lines changed";
        EXPECT_EQ(base::json::Marshal(returns), base::json::Marshal(c.returns))
            << c.name << ": returns changed";
    }
}

TEST(NetPayments, AbsentLinesStayAbsent) {
    // A return is passed along to show that it does not turn an absent list into an empty one.
    EXPECT_FALSE(NetPayments(std::optional<std::vector<SalePayment>>(), {Ret(10, 10, 0)}).has_value());
    // The explicit optional selects the overload that can tell absent from empty; a plain vector
    // would select the other.
    auto empty = NetPayments(std::optional<std::vector<SalePayment>>(std::vector<SalePayment>{}), {});
    // Stops the test here on failure, because the next line reads through the optional.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace qv::domain
