/*
 * Checks the pieces that printed documents are made of: wrapping, the builder's rows, the balance
 * row, the zone lookup and the layout of a printer. Builder results are taken by moving the
 * builder out, so each test adds all its rows first and reads them once.
 */
#include "receipt/rows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "receipt/builder.hpp"
#include "receipt/test_util.hpp"

namespace qv::receipt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Show;

TEST(Wrap, BreaksWordsKeepsIndentAndCutsLongWords) {
    struct Case {
        std::string text;
        int width;
        std::vector<std::string> lines;
    };
    // The widths sit at the edges of the rules: "Hola mundo" is 10 characters, so it fits in 10
    // and breaks at 9. With an indent of 2 and a width of 6, a long word is cut every 4
    // characters.
    const std::vector<Case> cases = {
        {"", 32, {}},
        {"   ", 32, {}},
        {"Hola", 0, {}},
        {"Hola", -3, {}},
        {"  Hola mundo", 8, {"  Hola", "  mundo"}},
        {"ABCDEFGHIJ", 4, {"ABCD", "EFGH", "IJ"}},
        {"  ABCDEFGH", 6, {"  ABCD", "  EFGH"}},
        // An indent as wide as the line is dropped.
        {"    abc", 4, {"abc"}},
        // Any white space separates words; only spaces indent.
        {"uno\tdos  tres", 32, {"uno dos tres"}},
        {"\tuno", 32, {"uno"}},
        {"Hola mundo", 10, {"Hola mundo"}},
        {"Hola mundo", 9, {"Hola", "mundo"}},
        {"uno\n\u00A0dos\u2003tres", 32, {"uno dos tres"}},
        // A word longer than the line after a shorter one starts its own line.
        {"ab ABCDEFGHIJ", 4, {"ab", "ABCD", "EFGH", "IJ"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Wrap(c.text, c.width), c.lines) << "\"" << c.text << "\" at " << c.width;
    }
}

TEST(Wrap, CountsCharactersAndNeverSplitsOne) {
    EXPECT_THAT(Wrap("áéíóú ñ", 5), ElementsAre("áéíóú", "ñ"));
    // A cut word splits between characters, whatever their length in bytes.
    const std::vector<std::string> lines = Wrap("€€€€€€€€€€", 4);
    // Each euro sign takes three bytes, so a limit counted in bytes would fit only one per line
    // instead of four.
    ASSERT_THAT(lines, ElementsAre("€€€€", "€€€€", "€€"));
    for (const std::string& line : lines) EXPECT_TRUE(base::ValidUTF8(line));
    // An invalid byte counts as one character and stays as it was.
    EXPECT_THAT(Wrap("ab\xFF"
                     "cd",
                     3),
                ElementsAre("ab\xFF", "cd"));
}

TEST(Builder, PairPadsOrWrapsTheLabel) {
    builder b(32);
    b.pair("TOTAL", "$1,234.56", true);
    b.pair("", "$5.00");
    // The first 32 characters of the label fill a line exactly. The amount does not fit beside the
    // rest, so it gets a row of its own, padded with spaces while the row stays left aligned.
    b.pair("Una etiqueta bastante larga para la línea", "$10.00");
    // An amount wider than the paper is kept whole, not cut or wrapped, so no digit is lost.
    b.pair("Total", std::string(40, '9'));
    b.separator();
    EXPECT_THAT(Show(std::move(b).rows()),
                ElementsAre("<* |TOTAL                  $1,234.56|",  //
                            "<  |                           $5.00|",  //
                            "<  |Una etiqueta bastante larga para|",  //
                            "<  |la línea|",                          //
                            "<  |                          $10.00|",  //
                            "<  |Total|",                             //
                            "<  |" + std::string(40, '9') + "|",      //
                            "<  |--------------------------------|"));
    builder wide(48);
    wide.separator();
    EXPECT_EQ(std::move(wide).rows().at(0).Text, std::string(48, '-'));
}

TEST(Builder, BlankTextsAddNoRows) {
    builder b(32);
    b.center("");
    b.center("  ", true, true);
    b.left("\t");
    b.right("");
    EXPECT_THAT(std::move(b).rows(), IsEmpty());

    // With no width there is no room for text, so even a real word adds no row.
    builder zero(0);
    zero.left("Hola");
    zero.center("Hola");
    EXPECT_THAT(std::move(zero).rows(), IsEmpty());
}

// The sign picks the label and is not printed: -2500 shows as $25.00 in the customer's favour.
// Zero still gets a row, while an absent balance gets none.
TEST(Builder, AccountBalanceWordsBySign) {
    builder b(32);
    accountBalance(b, -2500);
    accountBalance(b, 0);
    accountBalance(b, 12000);
    accountBalance(b, std::nullopt);
    EXPECT_THAT(Show(std::move(b).rows()),
                ElementsAre("<* |Saldo a favor             $25.00|", "<* |Saldo                      $0.00|",
                            "<* |Saldo pendiente          $120.00|"));
}

TEST(ReceiptZone, DefaultZoneAndUnknownZones) {
    // Time 0 is midnight UTC on 1 January 1970, six hours ahead of this zone, hence the evening
    // before.
    EXPECT_EQ(base::FormatDayTime(0, receiptZone("")), "31/12/1969 18:00");
    EXPECT_EQ(base::FormatDayTime(0, receiptZone("America/Mexico_City")), "31/12/1969 18:00");
    try {
        receiptZone("Marte/Base_Alfa");
        FAIL() << "an unknown zone loaded";
    } catch (const base::Error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("receipt: zona horaria \"Marte/Base_Alfa\": "));
        // The underlying error must stay attached as a cause, not just be copied into the message.
        EXPECT_EQ(e.Causes().size(), 1U);
    }
}

TEST(Layout, OfPrinterCopiesFieldsAndCountsDots) {
    domain::Printer p;
    p.WidthChars = 48;
    p.CodePage = "CP850";
    p.Cut = true;
    p.SkipLogo = true;
    const Layout l = LayoutOf(p);
    // The drawer flag was left false between two true ones, so a mix-up with either neighbour
    // would show.
    EXPECT_EQ(l, (Layout{48, "CP850", true, false, true}));
    EXPECT_EQ(WidthDots(l), 576);
    p.WidthChars = 0;  // no default applied here
    EXPECT_EQ(LayoutOf(p).WidthChars, 0);
    EXPECT_EQ(WidthDots(Layout{32}), 384);
}

}  // namespace
}  // namespace qv::receipt
