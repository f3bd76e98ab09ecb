/*
 * Checks how export values become cell text and how cells become CSV records. The first tests take
 * the number, date and formula helpers one at a time; the last runs rows through encodeCSV, where
 * the formula guard and the quoting act together and the column kinds decide which cells are
 * guarded.
 */
#include "service/csv.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "service/export_cells.hpp"

namespace qv::service {
namespace {

// Money takes cents and Decimal takes thousandths. The smallest int64 is included because its
// positive counterpart does not fit in an int64, so simply negating it would overflow.
TEST(ExportCells, NumbersAsCellText) {
    const std::vector<std::pair<int64_t, std::string>> money = {
        {0, "0.00"},         {5, "0.05"},   {123456, "1234.56"},
        {-12345, "-123.45"}, {-1, "-0.01"}, {std::numeric_limits<int64_t>::min(), "-92233720368547758.08"},
    };
    for (const auto& [cents, want] : money) EXPECT_EQ(Money(cents), want) << cents;
    const std::vector<std::pair<int64_t, std::string>> decimal = {
        {0, "0"},       {2000, "2"},     {1500, "1.5"},  {1, "0.001"},
        {1230, "1.23"}, {-250, "-0.25"}, {-1, "-0.001"}, {1000, "1"},
    };
    for (const auto& [milli, want] : decimal) EXPECT_EQ(Decimal(milli), want) << milli;
    // The instant is 22:13:20 UTC, six hours ahead of Mexico City; the 999 milliseconds are
    // dropped, not rounded up.
    EXPECT_EQ(dateTimeCell(1'700'000'000'999, base::LoadZone("America/Mexico_City")), "2023-11-14 16:13:20");
}

TEST(ExportCells, FormulaGuardLooksAtTheFirstByteOnly) {
    for (const char* risky : {"=1+2", "+52", "-5", "@SUM(A1)", "\tx", "\rx"}) {
        EXPECT_EQ(neutralizeFormula(risky), std::string("'") + risky) << risky;
    }
    // A formula sign after a blank, a letter or a digit does not count, and text already led by an
    // apostrophe gets no second one.
    for (const char* safe : {"", " =1", "á=", "1=2", "'="}) EXPECT_EQ(neutralizeFormula(safe), safe) << safe;
}

TEST(CSV, Encoding) {
    const std::string bom = "\xEF\xBB\xBF";
    // Headers are written without the guard even above a text column, so "=Título" stays as it is.
    EXPECT_EQ(encodeCSV({"=Título", "B"}, {colKind::text, colKind::text}, {}), bom + "=Título,B\r\n");

    // The money column between two text columns shows that "-5.00" keeps its sign without an
    // apostrophe.
    const std::vector<colKind> kinds = {colKind::text, colKind::money, colKind::text};
    struct Case {
        std::vector<std::string> row;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{"=1+2", "-5.00", "x"}, "'=1+2,-5.00,x"},
        {{"\tuno", "", ""}, "'\tuno,,"},             // guarded, then no longer led by white space
        {{" =uno", "1.00", ""}, "\" =uno\",1.00,"},  // led by a blank: quoted, not guarded
        {{"\xC2\xA0no-break", "", ""}, "\"\xC2\xA0no-break\",,"},
        {{"a,b", "say \"hi\"", "uno\ndos\rtres"}, "\"a,b\",\"say \"\"hi\"\"\",\"uno\r\ndostres\""},
        {{"\\.", "", "\\.x"}, "\"\\.\",,\\.x"},
        {{"-1", "-1", "-1", "=extra"}, "'-1,-1,'-1,=extra"},  // past the kinds: unchanged
        {{"solo"}, "solo"},
        {{"=a,b", "", "\rx"}, "\"'=a,b\",,\"'x\""},  // guarded, then quoted for what it holds
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeCSV({"h"}, kinds, {c.row}), bom + "h\r\n" + c.want + "\r\n") << c.want;
    }
}

}  // namespace
}  // namespace qv::service
