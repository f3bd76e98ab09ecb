/*
 * Drives the checkout from a request to what the database holds afterwards: merging of lines,
 * prices, stock, payments, customer credit, lots and events. The merge rules are tested by calling
 * `mergeItems` directly. The other tests build a request with the fixture's short helpers, sell it
 * as a user and compare the returned sale, the stock or rows read back by SQL. Failures are
 * compared as one string of code, HTTP status and Spanish message, so rewording a message breaks
 * tests here. Several tests sell in sequence over the same products, so the stock, balances and
 * folios expected later depend on the sales before them.
 */
#include "service/checkout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/test_thread.hpp"
#include "service/checkout_test_util.hpp"

namespace qv::service {
namespace {

using testing::Amount;
using testing::ErrorOf;
using testing::Pack;
using testing::Qty;

// Adds a text form of a sale's lines, so that one comparison covers names, quantities, prices and
// packs, and a mismatch prints readable rows.
class SaleTest : public testing::CheckoutTest {
protected:
    // "name qty unit-price subtotal [presentation xcount]" per stored line.
    std::vector<std::string> Lines(const domain::Sale& sale) {
        std::vector<std::string> out;
        for (const domain::SaleItem& i : sale.Items) {
            std::string line = i.ProductName + " " + std::to_string(i.QuantityMilli) + " " +
                               std::to_string(i.UnitPriceCents) + " " + std::to_string(i.SubtotalCents);
            // The suffix appears for lines sold by pack. Two boxes of 12 give "24000 15000 30000
            // Caja x2": the quantity is in the product's own units, while the unit price is that
            // of the pack.
            if (!i.PresentationName.empty())
                line += " " + i.PresentationName + " x" + std::to_string(i.PresentationCount);
            out.push_back(line);
        }
        return out;
    }
};

// Calls `mergeItems` without a store: these rules depend on the request lines alone, before a
// product or a price is known.
TEST(MergeItems, MergesQuantitiesAndPacksByProviderAndRefusesBadLines) {
    const auto withProvider = [](domain::CheckoutItem i, const std::string& p) {
        i.ProviderId = p;
        return i;
    };
    const auto withId = [](domain::CheckoutItem i, const std::string& id) {
        i.Id = id;
        return i;
    };
    // One string per merged line: product/presentation/provider, then quantity, amount and count.
    // The two measures a line does not use show as 0, so "q0 a50 c0" is a line sold by amount.
    const auto show = [](const std::vector<saleLine>& lines) {
        std::vector<std::string> out;
        for (const saleLine& l : lines) {
            out.push_back(l.id + "/" + l.presentationId + "/" + l.providerId + " q" +
                          std::to_string(l.quantityMilli) + " a" + std::to_string(l.amountCents) + " c" +
                          std::to_string(l.count));
        }
        return out;
    };
    // Quantities of one product and provider add up (1000 + 500 = 1500), and so do packs (2 + 3 =
    // 5), even when one names its product and the other does not. A different provider keeps a
    // line apart, and two amounts of 50 stay two lines. The result follows the order in which the
    // lines first appear.
    EXPECT_EQ(
        show(mergeItems({Qty("p", 1000), Amount("p", 50), Qty("p", 2000, "x"), Pack("k", 2), Qty("p", 500),
                         Amount("p", 50), withId(Pack("k", 3), "p"), withProvider(Pack("k", 1), "x")})),
        (std::vector<std::string>{"p// q1500 a0 c0", "p// q0 a50 c0", "p//x q2000 a0 c0", "/k/ q0 a0 c5",
                                  "p// q0 a50 c0", "/k/x q0 a0 c1"}));

    // A line must be exactly one of the three kinds. This one has a quantity and a count, the next
    // a count with no presentation, and the last a presentation with a quantity in place of a
    // count.
    domain::CheckoutItem both = Qty("p", 1000);
    both.Count = 1;
    domain::CheckoutItem countOnly = Qty("p", 1000);
    countOnly.QuantityMilli.reset();
    countOnly.Count = 1;
    domain::CheckoutItem presOnly = Qty("p", 1000);
    presOnly.PresentationId = "k";
    // Two cases repeat a line to test the merged sum and not just its parts: 600,000 + 400,001
    // packs and 600,000,000 + 400,000,001 thousandths are each one past a round limit. Two packs
    // of one presentation that name different products contradict each other and are refused as
    // well.
    const struct {
        std::vector<domain::CheckoutItem> items;
        std::string want;
    } cases[] = {
        {{}, "empty-sale 400 La venta no tiene productos."},
        {{both}, "invalid-item 400 Cada renglón lleva una cantidad, un importe o una presentación."},
        {{countOnly}, "invalid-item 400 Cada renglón lleva una cantidad, un importe o una presentación."},
        {{presOnly}, "invalid-item 400 Cada renglón lleva una cantidad, un importe o una presentación."},
        {{withId(Pack("k", 1), "a"), withId(Pack("k", 1), "b")},
         "invalid-item 400 Cada renglón lleva una cantidad, un importe o una presentación."},
        {{Pack("k", 0)}, "invalid-count 400 La cantidad de empaques debe ser un entero mayor que cero."},
        {{Pack("k", 600'000), Pack("k", 400'001)},
         "invalid-count 400 La cantidad de empaques es demasiado grande."},
        {{Qty("", 1000)}, "missing-product 400 Falta el producto."},
        {{Amount("p", 0)}, "invalid-amount 400 El importe debe ser mayor que cero."},
        {{Amount("p", 10'000'000'001)},
         "invalid-amount 400 El importe es demasiado grande: el máximo es $100,000,000.00."},
        {{Qty("p", -1)}, "invalid-quantity 400 La cantidad debe ser mayor que cero."},
        {{Qty("p", MaxQuantityMilli + 1)}, "invalid-quantity 400 La cantidad es demasiado grande."},
        {{Qty("p", 600'000'000), Qty("p", 400'000'001)},
         "invalid-quantity 400 La cantidad es demasiado grande."},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { mergeItems(c.items); }), c.want);
}

// The product has stock and the cashier an open shift, so what is wrong with each request in the
// table is its payment. The count at the end shows that no refusal left a sale behind.
TEST_F(SaleTest, TheRequestIsCheckedBeforeAnythingIsRead) {
    const std::string p = Stocked("Pan", "piece", 1000, 10'000);
    // The last field is the cash handed over, which a card line must leave at 0; a case below
    // sends 1000 there and is refused even though it equals the amount.
    const auto card = [](int64_t amount) { return domain::SalePaymentInput{"card", amount, 0}; };
    // Some cases break more than one rule and so fix the order of the checks. The one with six
    // lines also holds the unavailable method "mixed" and credit without a customer, yet must
    // report the number of lines. Two card lines of 500 do add up to the total of 1000, but a
    // repeated method is refused anyway.
    const struct {
        domain::CheckoutRequest request;
        std::string want;
    } cases[] = {
        {[&] {
             auto r = Request({Qty(p, 1000)});
             r.PaidCents = -1;
             return r;
         }(),
         "invalid-payment 400 El pago no es válido."},
        {[&] {
             // The single-payment fields and the list of payments are two ways to say the same
             // thing; a request that fills both is refused, not resolved in favour of one.
             auto r = Request({Qty(p, 1000)}, {card(1000)});
             r.PaymentMethod = "card";
             return r;
         }(),
         "invalid-payment 400 No combines pagos con los campos de pago anteriores."},
        {Request({Qty(p, 1000)}, {card(1),
                                  {"cash", 1, 0},
                                  {"transfer", 1, 0},
                                  {"credit", 1, 0},
                                  {"wallet", 1, 0},
                                  {"mixed", 1, 0}}),
         "too-many-payment-lines 400 Se permiten hasta cinco líneas de pago."},
        {Request({Qty(p, 1000)}, {{"mixed", 1000, 0}}),
         "payment-method-unavailable 400 El método de pago no está disponible."},
        {Request({Qty(p, 1000)}, {card(500), card(500)}),
         "duplicate-payment-method 400 El método de pago está repetido."},
        {Request({Qty(p, 1000)}, {{"cash", 1000, 999}}), "invalid-payment 400 El pago no es válido."},
        // Amounts past the largest the shop records say so.
        {Request({Qty(p, 1000)}, {{"cash", 1000, 10'000'000'001}}),
         "invalid-amount 400 El importe es demasiado grande: el máximo es $100,000,000.00."},
        {Request({Qty(p, 1000)}, {card(10'000'000'001)}),
         "invalid-amount 400 El importe es demasiado grande: el máximo es $100,000,000.00."},
        {[&] {
             // One cent over the limit of 10,000,000,000 cents, here through the single-payment
             // field; the cases above reach the same limit through a payment line.
             auto r = Request({Qty(p, 1000)});
             r.PaidCents = 10'000'000'001;
             return r;
         }(),
         "invalid-amount 400 El importe es demasiado grande: el máximo es $100,000,000.00."},
        {Request({Qty(p, 1000)}, {card(-1)}), "invalid-payment 400 El pago no es válido."},
        {Request({Qty(p, 1000)}, {{"card", 1000, 1000}}), "invalid-payment 400 El pago no es válido."},
        {[&] {
             // A balance in favour can be spent through a payment line but not through this field.
             // The next case sends the same method as a line, and there the complaint is the
             // missing customer.
             auto r = Request({Qty(p, 1000)});
             r.PaymentMethod = "wallet";
             return r;
         }(),
         "invalid-payment-method 400 El método de pago debe ser efectivo, tarjeta, transferencia o a "
         "crédito."},
        {Request({Qty(p, 1000)}, {{"wallet", 1000, 0}}),
         "missing-customer 400 Una venta con saldo a favor o a crédito necesita el cliente."},
        {[&] {
             auto r = Request({Qty(p, 1000)});
             r.PaymentMethod = "credit";
             return r;
         }(),
         "missing-customer 400 Una venta a crédito necesita el cliente."},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { Sell(cashier_, c.request); }), c.want);
    // Goes to the service directly because `Sell` takes the user by reference and cannot pass a
    // null one.
    EXPECT_EQ(ErrorOf([&] { s_->Checkout->CreateSale(nullptr, Request({Qty(p, 1000)})); }),
              "required-login 401 Inicio de sesión requerido.");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales"), 0);
}

// Covers the three ways to price a line, by quantity, amount and pack, and checks that they draw
// on one stock when they share a product.
TEST_F(SaleTest, LinesArePricedByQuantityAmountAndPack) {
    const std::string bread = Stocked("Pan", "piece", 1000, 10'000);
    const std::string ham = Stocked("Jamón", "kg", 2300, 10'000);
    const std::string soda = Stocked("Refresco", "piece", 1500, 100'000);
    const std::string box = Presentation(soda, "Caja", 12'000, 15'000);

    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, Request({Qty(bread, 1500)})); }),
              "invalid-quantity 400 Un producto por pieza solo admite cantidades enteras.");
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, Request({Amount(bread, 1000)})); }),
              "invalid-amount 400 Pan se vende por pieza, no por importe.");
    // One cent at 2300 per kg buys 0.43 g, which rounds down to nothing, so the line is refused
    // instead of charging for a quantity of 0.
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, Request({Amount(ham, 1)})); }),
              "amount-too-small 400 El importe no alcanza para vender Jamón.");

    // The two ham lines stay apart because one is by amount and the other by quantity. By amount,
    // 1000 × 1000 / 2300 = 434.78 is cut to 434 g and the subtotal stays at the 1000 asked for. By
    // quantity, 1234 × 2300 / 1000 = 2838.2 gives 2838.
    const domain::Sale sale =
        Sell(cashier_,
             Request({Qty(bread, 2000), Amount(ham, 1000), Qty(ham, 1234), Pack(box, 2), Qty(soda, 1000)}));
    EXPECT_EQ(Lines(sale),
              (std::vector<std::string>{"Pan 2000 1000 2000", "Jamón 434 2300 1000", "Jamón 1234 2300 2838",
                                        "Refresco 24000 15000 30000 Caja x2", "Refresco 1000 1500 1500"}));
    EXPECT_EQ(sale.TotalCents, 2000 + 1000 + 2838 + 30000 + 1500);
    // The three refused sales above did not use up a folio.
    EXPECT_EQ(sale.Folio, 1);
    // The administrator has a shift open too; the sale must land in that of the user who sells.
    EXPECT_EQ(sale.CashSessionId, cashierShift_);
    // Two boxes of 12 and one loose piece come out of the same stock: 24,000 + 1,000.
    EXPECT_EQ(Stock(soda), 100'000 - 25'000);
    EXPECT_EQ(Stock(ham), 10'000 - 434 - 1234);
}

// Lines of one sale that share a product must not each see the full stock; the amount reported as
// available is what the earlier lines have left.
TEST_F(SaleTest, StockIsCheckedAgainstWhatTheSaleAlreadyTakes) {
    const std::string other = Provider("Otro");
    const std::string bread = Stocked("Pan", "piece", 1000, 5'000);
    // The second provider keeps the two lines from merging. Of 5 pieces the first takes 3, so the
    // second finds 2.
    EXPECT_EQ(ErrorOf([&] {
                  Sell(cashier_, Request({Qty(bread, 3000), Qty(bread, 3000, other)}));
              }),
              "insufficient-stock 409 No hay suficiente stock de Pan (disponible: 2 pz).");
    const std::string box = Presentation(bread, "Bolsa", 2'000, 1800);
    // The pack is converted before the check: 2 loose pieces leave 3, and two bags of 2 need 4.
    EXPECT_EQ(ErrorOf([&] {
                  Sell(cashier_, Request({Qty(bread, 2000), Pack(box, 2)}));
              }),
              "insufficient-stock 409 No hay suficiente stock de Pan (disponible: 3 pz).");

    const std::string cheese = Stocked("Queso", "kg", 10'000, 1'000);
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, Request({Qty(cheese, 1500)})); }),
              "insufficient-stock-bulk 409 El inventario de Queso no alcanza: disponible 1.000 kg, pedido "
              "1.500 kg.");
    // The same request that was just refused goes through with the flag set and takes the stock
    // from 1,000 to -500.
    domain::CheckoutRequest shortage = Request({Qty(cheese, 1500)});
    shortage.AllowShortage = true;
    Sell(cashier_, shortage);
    EXPECT_EQ(Stock(cheese), -500);
    // The permission belongs to one request. With the stock already below zero, a sale without the
    // flag is refused again, and the message shows the negative figure.
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, Request({Qty(cheese, 100)})); }),
              "insufficient-stock-bulk 409 El inventario de Queso no alcanza: disponible -0.500 kg, pedido "
              "0.100 kg.");

    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, Request({Qty(bread, 1000, "nadie")})); }),
              "provider-not-found 404 El proveedor no existe.");
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, Request({Qty("nada", 1000)})); }),
              "product-not-found 404 El producto no existe.");
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, Request({Pack("nada", 1)})); }),
              "presentation-not-found 404 La presentación no existe.");
    // A pack line may name its product, but it has to be the one the presentation belongs to; this
    // bag is of bread, not cheese.
    EXPECT_EQ(ErrorOf([&] {
                  Sell(cashier_, Request({[&] {
                           auto i = Pack(box, 1);
                           i.Id = cheese;
                           return i;
                       }()}));
              }),
              "invalid-item 400 Cada renglón lleva una cantidad, un importe o una presentación.");
    s_->Products->SetArchived(&user_, bread, true);
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, Request({Qty(bread, 1000)})); }),
              "product-archived 409 Pan está archivado: no se vende.");
    // Uses a new cashier because those of the fixture have their shifts open; `Cashier` adds the
    // user without one.
    EXPECT_EQ(ErrorOf([&] { Sell(Cashier("caro"), Request({Qty(cheese, 1)})); }),
              "no-open-session 409 No tienes un turno de caja abierto; ábrelo con el fondo inicial.");
}

// The kit takes 1 cup and 0.5 kg of coffee and holds no stock of its own, so whether it can be
// sold depends on its components. Coffee, at 0.8 kg, runs out first.
TEST_F(SaleTest, AVirtualKitSellsFromItsComponents) {
    const std::string cup = Stocked("Taza", "piece", 1000, 10'000, 300);
    const std::string coffee = Stocked("Café", "kg", 20'000, 800, std::nullopt);
    SetModule("kits", true);
    const std::string kit2 = s_->Kits->Create(&user_, KitInput("Desayuno", {{cup, 1000}, {coffee, 500}})).Id;
    // The module is switched off after the kit exists, to show that the sale checks it too and not
    // just the creation.
    SetModule("kits", false);
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, Request({Qty(kit2, 1000)})); }),
              "feature-disabled 404 Kits no está disponible.");
    SetModule("kits", true);
    EXPECT_EQ(
        ErrorOf([&] { Sell(cashier_, Request({Qty(kit2, 2000)})); }),
        "insufficient-stock 409 No hay suficiente stock de Café para armar Desayuno (disponible: 0.800 kg).");
    // The loose coffee comes first and leaves 0.3 kg, short of the 0.5 kg the kit needs.
    // Components are checked against what earlier lines take, like ordinary products.
    EXPECT_EQ(
        ErrorOf([&] {
            Sell(cashier_, Request({Qty(coffee, 500), Qty(kit2, 1000)}));
        }),
        "insufficient-stock 409 No hay suficiente stock de Café para armar Desayuno (disponible: 0.300 kg).");

    // The kit sells at its own price of 5000, not the 11,000 its parts would come to separately.
    // One cup goes with the kit and one on its own line, which leaves 8 of 10.
    const domain::Sale sale = Sell(cashier_, Request({Qty(kit2, 1000), Qty(cup, 1000)}));
    ASSERT_EQ(sale.Items.size(), 2u);
    EXPECT_EQ(sale.Items[0].ProductName, "Desayuno");
    EXPECT_EQ(sale.Items[0].SubtotalCents, 5000);
    ASSERT_EQ(sale.Items[0].Components.size(), 2u);
    EXPECT_EQ(Stock(cup), 8'000);
    EXPECT_EQ(Stock(coffee), 300);
    EXPECT_EQ(Stock(kit2), 0);
    // Stored with the costs known: the cup's; the kit, with an uncosted component, has none.
    EXPECT_EQ(Rows("SELECT product_name, unit_cost_cents, cost_cents FROM sale_items ORDER BY line"),
              (std::vector<std::string>{"Desayuno||", "Taza|300|300"}));
    EXPECT_EQ(Rows("SELECT component_name, unit_cost_cents FROM sale_item_components ORDER BY line"),
              (std::vector<std::string>{"Café|", "Taza|300"}));

    const std::string box = Presentation(cup, "Caja", 6000, 5000);
    // Moves an existing pack to the kit by SQL, so that the refusal has to come from the sale
    // itself.
    Exec("UPDATE product_presentations SET product_id = ? WHERE id = ?", {kit2, box});
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, Request({Pack(box, 1)})); }),
              "kit-no-presentations 409 Un kit no admite presentaciones.");
}

// Follows how `PaidCents` and the stored payment lines derive from the two forms of payment, the
// single fields and the list.
TEST_F(SaleTest, PaymentsDecideWhatWasHandedOver) {
    const std::string p = Stocked("Pan", "piece", 1000, 1'000'000);
    // Sells and returns the paid total followed by method:amount/tendered for each stored payment,
    // in the order the sale returns them.
    const auto paid = [&](const domain::CheckoutRequest& r) {
        const domain::Sale s = Sell(cashier_, r);
        std::string lines;
        for (const domain::SalePayment& l : s.Payments) {
            lines +=
                " " + l.Method + ":" + std::to_string(l.AmountCents) + "/" + std::to_string(l.TenderedCents);
        }
        return std::to_string(s.PaidCents) + lines;
    };
    // With no cash figure given, the sale is accepted and the paid total stays 0, while the cash
    // line still carries the full 42,000. Once 50,000 is given, it appears both as paid and as
    // tendered.
    domain::CheckoutRequest single = Request({Qty(p, 42'000)});
    EXPECT_EQ(paid(single), "0 cash:42000/0");
    single.PaidCents = 50'000;
    EXPECT_EQ(paid(single), "50000 cash:42000/50000");
    single.PaidCents = 41'999;
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, single); }),
              "insufficient-payment 400 El pago ($419.99) no cubre el total ($420.00).");
    single.PaidCents = 0;
    single.PaymentMethod = "card";
    // For a card the paid total is the sale's total, with nothing tendered.
    EXPECT_EQ(paid(single), "42000 card:42000/0");

    // Cash counts as what was handed over, not what it covers: 20,000 + 5,000 = 25,000 for a sale
    // of 15,000.
    EXPECT_EQ(paid(Request({Qty(p, 15'000)}, {{"cash", 10'000, 20'000}, {"card", 5'000, 0}})),
              "25000 cash:10000/20000 card:5000/0");
    EXPECT_EQ(ErrorOf([&] {
                  Sell(cashier_, Request({Qty(p, 15'000)}, {{"cash", 10'000, 0}, {"card", 4'999, 0}}));
              }),
              "payment-total-mismatch 400 El pago ($149.99) no coincide con el total ($150.00).");
    // A lone cash line with nothing tendered gives a paid total of 0, just like the single form.
    // In the split that follows, the cash line counts with its amount, so the total is 3000. The
    // stored order is cash, card, transfer, wallet, credit, whatever the order of the request.
    EXPECT_EQ(paid(Request({Qty(p, 15'000)}, {{"cash", 15'000, 0}})), "0 cash:15000/0");
    // Five methods at once, two of them empty, need no customer.
    EXPECT_EQ(paid(Request({Qty(p, 3'000)}, {{"transfer", 1000, 0},
                                             {"card", 1000, 0},
                                             {"credit", 0, 0},
                                             {"wallet", 0, 0},
                                             {"cash", 1000, 0}})),
              "3000 cash:1000/0 card:1000/0 transfer:1000/0 wallet:0/0 credit:0/0");
    // The empty wallet and credit lines are stored with the sale but write nothing to a customer's
    // ledger.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM customer_ledger"), 0);
}

// Change is cash tendered minus the amount cash covers, and the limit is 100,000 cents. The
// refused cases sit a cent over it in each form of payment; the accepted ones sit exactly on it.
TEST_F(SaleTest, CashLeavingMoreChangeThanTheLargestNoteIsRefusedAndNothingIsStored) {
    const std::string p = Stocked("Arroz", "piece", 3200, 1'000'000);
    const auto tender = [&](int64_t tendered) { return Request({Qty(p, 1000)}, {{"cash", 3200, tendered}}); };
    // Change of exactly $1,000.00 is a note's worth; a cent more is not.
    EXPECT_EQ(Sell(cashier_, tender(103'200)).PaidCents, 103'200);
    // Counted after the accepted sale, so that the comparison below is about the refused ones
    // alone.
    const int64_t sales = Int("SELECT COUNT(*) FROM sales");
    const struct {
        domain::CheckoutRequest request;
        std::string want;
    } cases[] = {
        {tender(103'201),
         "change-too-large 400 El efectivo recibido ($1,032.01) deja un cambio de $1,000.01, más que un "
         "billete de $1,000.00: revisa lo recibido."},
        // An 8-digit bar code read into the cash received.
        {tender(7'501'234'500),
         "change-too-large 400 El efectivo recibido ($75,012,345.00) deja un cambio de $75,012,313.00, más "
         "que un billete de $1,000.00: revisa lo recibido."},
        // Split: the change comes from the cash line alone.
        {Request({Qty(p, 1000)}, {{"card", 3000, 0}, {"cash", 200, 100'201}}),
         "change-too-large 400 El efectivo recibido ($1,002.01) deja un cambio de $1,000.01, más que un "
         "billete de $1,000.00: revisa lo recibido."},
        // The single-payment form, checked against the priced total.
        {[&] {
             // Two pieces come to 6,400, so 106,401 leaves 100,001. This form states no amount for
             // the cash, so the check needs the total first.
             auto r = Request({Qty(p, 2000)});
             r.PaidCents = 106'401;
             return r;
         }(),
         "change-too-large 400 El efectivo recibido ($1,064.01) deja un cambio de $1,000.01, más que un "
         "billete de $1,000.00: revisa lo recibido."},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { Sell(cashier_, c.request); }), c.want);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales"), sales);
    domain::CheckoutRequest single = Request({Qty(p, 2000)});
    single.PaidCents = 106'400;
    EXPECT_EQ(Sell(cashier_, single).PaidCents, 106'400);
}

// A negative balance is money in the customer's favour and a positive one is debt. Ana starts with
// 5.00 in favour, Beto at zero.
TEST_F(SaleTest, CreditAndBalanceInFavourGoThroughTheLedger) {
    const std::string p = Stocked("Pan", "piece", 1000, 1'000'000);
    const std::string ana = Customer("Ana", -500);
    const std::string beto = Customer("Beto", 0);

    EXPECT_EQ(ErrorOf([&] {
                  Sell(cashier_, Request({Qty(p, 1000)}, {{"wallet", 1000, 0}}, ana));
              }),
              "wallet-insufficient 409 El saldo a favor de Ana es $5.00; no alcanza para $10.00.");
    EXPECT_EQ(ErrorOf([&] {
                  Sell(cashier_, Request({Qty(p, 1000)}, {{"wallet", 1000, 0}}, beto));
              }),
              "wallet-insufficient 409 Beto no tiene saldo a favor.");
    EXPECT_EQ(ErrorOf([&] {
                  Sell(cashier_, Request({Qty(p, 1000)}, {{"credit", 1000, 0}}, "nadie"));
              }),
              "customer-not-found 404 El cliente no existe.");

    // Spending the 500 in favour and charging 1500 both raise the balance: -500 + 500 + 1500 =
    // 1500. That is why both ledger entries are positive.
    const domain::Sale mixed =
        Sell(cashier_, Request({Qty(p, 2000)}, {{"credit", 1500, 0}, {"wallet", 500, 0}}, ana));
    EXPECT_EQ(mixed.PaidCents, 2000);
    EXPECT_EQ(mixed.CustomerName, "Ana");
    EXPECT_EQ(
        Rows("SELECT kind, amount_cents, note FROM customer_ledger WHERE sale_id = ? ORDER BY created_at, id",
             {mixed.Id}),
        (std::vector<std::string>{"spend|500|Folio 1", "charge|1500|Folio 1"}));
    EXPECT_EQ(Balance(ana), 1500);

    domain::CheckoutRequest onCredit = Request({Qty(p, 3000)}, {}, beto);
    onCredit.PaymentMethod = "credit";
    const domain::Sale single = Sell(cashier_, onCredit);
    // Credit given through the single field leaves the paid total at 0, whereas the mixed sale
    // above, sent as payment lines, counted its credit as paid. The ledger gets the full charge
    // either way.
    EXPECT_EQ(single.PaidCents, 0);
    EXPECT_EQ(Rows("SELECT kind, amount_cents, note FROM customer_ledger WHERE sale_id = ?", {single.Id}),
              (std::vector<std::string>{"charge|3000|Folio 2"}));

    // Over the limit: refused, and nothing of the sale stays.
    const std::string carla = Customer("Carla", 0, 1000);
    EXPECT_EQ(ErrorOf([&] {
                  Sell(cashier_, Request({Qty(p, 2000)}, {{"credit", 2000, 0}}, carla));
              }).substr(0, 16),
              "credit-limit 409");
    // The flag alone is not enough: the cashier is still refused, and the same request passes for
    // the administrator, who sells from a shift of their own.
    domain::CheckoutRequest over = Request({Qty(p, 2000)}, {{"credit", 2000, 0}}, carla);
    over.AllowOverLimit = true;
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, over); }).substr(0, 16), "credit-limit 409");
    Sell(user_, over);
    EXPECT_EQ(Balance(carla), 2000);
    // The sales to Ana, Beto and Carla; the refused attempts left none.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales"), 3);
}

// The product starts without stock so that its pieces come from lots with known expiry dates, set
// one day (86,400,000 ms) before and after the test clock.
TEST_F(SaleTest, ExpiredLotsWarnOrBlockAsTheModulesSay) {
    SetModule("lots", true);
    const std::string milk = Stocked("Leche", "piece", 2000, 0);
    const int64_t now = clock_->Now();
    Move(milk, "purchase", 3'000, 500, "L1", now - 86'400'000);
    Move(milk, "purchase", 5'000, 500, "L2", now + 86'400'000);
    const std::string other = Provider("Otro");

    // The lines need 4 pieces: the 3 of L1, which has expired, and 1 of L2. Both lines draw on L1,
    // yet the sale gives one warning with the joint quantity of 3000.
    const domain::Sale sale = Sell(cashier_, Request({Qty(milk, 1000), Qty(milk, 3000, other)}));
    ASSERT_EQ(sale.LotWarnings.size(), 1u);
    EXPECT_EQ(base::json::Marshal(sale.LotWarnings[0]),
              R"({"kind":"expired-lot","productId":")" + milk +
                  R"(","productName":"Leche","lotCode":"L1","expiresAt":)" +
                  std::to_string(now - 86'400'000) + R"(,"quantityMilli":3000})");

    // L1 is used up, so another expired lot is needed to test the block. L3 arrives after L2 but
    // expired a millisecond ago, and selling a single piece is refused although L2 still has 4
    // good ones.
    Move(milk, "purchase", 1'000, 500, "L3", now - 1);
    SetModule("block-expired-lots", true);
    const int64_t sales = Int("SELECT COUNT(*) FROM sales");
    const int64_t moves = Int("SELECT COUNT(*) FROM stock_movements");
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, Request({Qty(milk, 1000)})); }).substr(0, 41),
              "expired-lot 409 No se puede vender Leche:");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales"), sales);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM stock_movements"), moves);
}

// Receivers of events see the sale before the stock moves it caused. Costs are stored with the
// sale but must not show in the answer given to the cashier.
TEST_F(SaleTest, TheSaleEventComesFirstAndNoCostLeaves) {
    const std::string p = Stocked("Pan", "piece", 1000, 3'000, 400);
    Exec("UPDATE products SET external_id = 'pan-1' WHERE id = ?", {p});
    // Drops the events that creating the product left, so that the list below holds those of the
    // sale. Selling all 3 pieces is what adds the stock-out event.
    Exec("DELETE FROM event_outbox");
    const domain::Sale sale = Sell(cashier_, Request({Qty(p, 3000)}));
    EXPECT_EQ(EventTypes(),
              (std::vector<std::string>{"core.sale.completed", "core.stock.moved", "core.stock.out"}));
    EXPECT_EQ(Rows("SELECT json_extract(data, '$.items[0].externalId') FROM event_outbox "
                   "WHERE type = 'core.sale.completed'"),
              std::vector<std::string>{"pan-1"});
    const std::string answer = base::json::Marshal(sale);
    // Without its first letter the text matches both "costCents" and "unitCostCents", whose
    // capital letters differ.
    EXPECT_EQ(answer.find("ostCents"), std::string::npos) << answer;
    EXPECT_EQ(Rows("SELECT unit_cost_cents, cost_cents FROM sale_items"),
              std::vector<std::string>{"400|1200"});
    EXPECT_EQ(Rows("SELECT kind, delta_milli, ref_id FROM stock_movements WHERE kind = 'sale'"),
              std::vector<std::string>{"sale|-3000|" + sale.Id});

    // A later line that fails leaves nothing of the sale behind.
    const std::string q = Stocked("Queso", "piece", 1000, 1'000);
    Exec("DELETE FROM event_outbox");
    // The first line could be sold and the second cannot, since the earlier sale took all of `p`.
    // Sales, moves, events and the stock of `q` must stay as they were.
    EXPECT_EQ(ErrorOf([&] {
                  Sell(cashier_, Request({Qty(q, 1000), Qty(p, 1000)}));
              }).substr(0, 22),
              "insufficient-stock 409");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM stock_movements WHERE kind = 'sale'"), 1);
    EXPECT_EQ(EventTypes(), std::vector<std::string>{});
    EXPECT_EQ(Stock(q), 1'000);
}

TEST_F(SaleTest, AmountsBeyondWhatAReturnCanGiveBackAreRefused) {
    // Price times quantity passes 64 bits before it is divided: still refused, never wrapped.
    const std::string gold = Stocked("Oro", "kg", 10'000'000'000, 1'000'000'000);
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, Request({Qty(gold, 1'000'000'000)})); }),
              "invalid-quantity 400 La cantidad es demasiado grande.");
    const std::string salt = Stocked("Sal", "kg", 1, 1'000);
    // At 1 cent per kg, 10,000,000 cents buy 10,000,000 kg, or 10^10 thousandths. The amount is
    // within its limit, but the quantity derived from it is not. Shortage is allowed so that the
    // stock of 1 kg does not refuse the sale first.
    domain::CheckoutRequest lots = Request({Amount(salt, 10'000'000)});
    lots.AllowShortage = true;
    EXPECT_EQ(ErrorOf([&] { Sell(cashier_, lots); }),
              "invalid-quantity 400 La cantidad es demasiado grande.");
    // Each line is within the limit, 6,000,000,000 and 5,000,000,000 cents, but their sum is over
    // 10,000,000,000. The second provider keeps them as two lines, so it is the sale's total that
    // is tested.
    EXPECT_EQ(ErrorOf([&] {
                  Sell(cashier_, Request({Qty(gold, 600), Qty(gold, 500, Provider("Otro"))}));
              }),
              "invalid-amount 400 El total de la venta es demasiado grande.");
    // The most a sale may come to, paid with as much cash handed over.
    const domain::Sale most =
        Sell(cashier_, Request({Qty(gold, 1'000)}, {{"cash", 10'000'000'000, 10'000'000'000}}));
    EXPECT_EQ(most.TotalCents, 10'000'000'000);
    // Voiding the largest sale has to work too, and it puts the whole kilogram back.
    s_->Checkout->VoidSale(&cashier_, most.Id);
    EXPECT_EQ(Stock(gold), 1'000'000'000);
}

// Eight cashiers try 4 sales each, 32 in all, for 10 pieces. Exactly 10 must succeed and 22 be
// refused for lack of stock, whatever the order in which the threads run.
TEST_F(SaleTest, ConcurrentSalesTakeTheirOwnFolioAndNeverOversell) {
    const std::string p = Stocked("Pan", "piece", 1000, 10'000);
    constexpr int kThreads = 8;
    constexpr int kEach = 4;
    // Filled completely before the first thread starts: the threads hold references into it, and
    // growing it would move the users.
    std::vector<domain::User> users;
    for (int i = 0; i < kThreads; ++i) {
        users.push_back(Cashier("cajero" + std::to_string(i)));
        // A sale needs an open shift of its own user, so without this the threads would fail with
        // another error.
        s_->Cash->Open(&users.back(), {0});
    }
    std::atomic<int> sold{0};
    std::atomic<int> refused{0};
    std::vector<base::testing::TestThread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing `t` while the threads
        // run; by reference they could sell as the wrong cashier.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string err = ErrorOf([&] { Sell(users[t], Request({Qty(p, 1000)})); });
                // An empty string means nothing was thrown, so the sale went through. An error
                // other than lack of stock fails the test instead of being counted as a refusal.
                if (err.empty()) {
                    ++sold;
                } else if (err.starts_with("insufficient-stock 409")) {
                    ++refused;
                } else {
                    ADD_FAILURE() << err;
                }
            }
        });
    }
    // The counters are final, and the locals the threads refer to can go, once every thread has
    // been joined.
    for (auto& t : threads) t.join();
    EXPECT_EQ(sold, 10);
    EXPECT_EQ(refused, kThreads * kEach - 10);
    EXPECT_EQ(Stock(p), 0);
    // Ten sales with 10 as the highest folio: the 22 refused attempts used none.
    EXPECT_EQ(Int("SELECT MAX(folio) FROM sales"), 10);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox WHERE type = 'core.sale.completed'"), 10);
}

}  // namespace
}  // namespace qv::service
