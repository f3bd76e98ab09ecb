#include "service/exports_xlsx.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "xlsx/test_util.hpp"

namespace qv::service {
namespace {

using xlsx::testing::Between;
using xlsx::testing::Entry;

// The text of the error encodeXLSX throws, or "" when it succeeds.
std::string FailureOf(std::string_view sheet, const std::vector<std::string>& header,
                      const std::vector<colKind>& kinds, const std::vector<std::vector<std::string>>& rows) {
    try {
        encodeXLSX(sheet, header, kinds, rows);
    } catch (const base::Error& e) {
        return e.what();
    }
    return "";
}

TEST(XlsxEncoding, RefusesTablesThatDoNotFit) {
    using K = colKind;
    const std::vector<std::string> two = {"A", "B"};
    struct Case {
        std::vector<std::string> header;
        std::vector<colKind> kinds;
        std::vector<std::vector<std::string>> rows;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{}, {}, {}, "encabezados y tipos incompatibles: 0 y 0"},
        {two, {K::text}, {}, "encabezados y tipos incompatibles: 2 y 1"},
        {two, {K::text, K::text}, {{"a", "b"}, {"solo"}}, "renglón 3: 1 columnas, se esperaban 2"},
        {two, {K::text, K::integer}, {{"a", "1.5"}}, "celda B2 (\"1.5\"): no es un número entero de 64 bits"},
        {two,
         {K::text, K::integer},
         {{"a", "9223372036854775808"}},
         "celda B2 (\"9223372036854775808\"): no es un número entero de 64 bits"},
        {two, {K::text, K::money}, {{"a", "1,234.00"}}, "celda B2 (\"1,234.00\"): no es un número decimal"},
        {two, {K::text, K::quantity}, {{"a", "1e3"}}, "celda B2 (\"1e3\"): no es un número decimal"},
        {two,
         {K::text, K::datetime},
         {{"a", "2024-03-10T10:00:00"}},
         "celda B2 (\"2024-03-10T10:00:00\"): no es una fecha y hora AAAA-MM-DD HH:MM:SS"},
        {two,
         {K::text, K::datetime},
         {{"a", "2024-03-10 24:00:00"}},
         "celda B2 (\"2024-03-10 24:00:00\"): no es una fecha y hora AAAA-MM-DD HH:MM:SS"},
        {two,
         {K::text, K::date},
         {{"a", "2023-02-29"}},
         "celda B2 (\"2023-02-29\"): no es una fecha AAAA-MM-DD"},
        {two, {K::text, static_cast<colKind>(9)}, {{"a", "x"}}, "tipo de columna desconocido: 9"},
        // A column of an unknown kind with no values is only styled.
        {two, {K::text, static_cast<colKind>(9)}, {{"a", ""}}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FailureOf("Datos", c.header, c.kinds, c.rows), c.want) << c.want;
    EXPECT_EQ(FailureOf("a/b", two, {K::text, K::text}, {}), "xlsx: nombre de hoja no válido: \"a/b\"");
}

// A sales sheet: the 13th column says whether the row's sale was voided.
struct SalesTable {
    std::vector<std::string> header = {"Folio", "Total", "Cantidad", "Fecha", "Día", "Nota",   "c7",
                                       "c8",    "c9",    "c10",      "c11",   "c12", "Anulada"};
    std::vector<colKind> kinds = {colKind::integer, colKind::money, colKind::quantity, colKind::datetime,
                                  colKind::date,    colKind::text,  colKind::text,     colKind::text,
                                  colKind::text,    colKind::text,  colKind::text,     colKind::text,
                                  colKind::text};
    std::vector<std::vector<std::string>> rows;

    SalesTable() {
        rows.push_back({"7", "1234.50", "2", "2024-03-10 18:30:00", "2024-03-10", std::string(80, 'x'), "",
                        "", "", "", "", "", "No"});
        rows.push_back({"8", "", "0.25", "", "", "=1+1", "", "", "", "", "", "", "Sí"});
        // Rows past the 200th do not widen their columns.
        while (rows.size() < 201) rows.push_back({"9", "1", "1", "", "", "", "", "", "", "", "", "", "No"});
        rows.back()[6] = std::string(40, 'y');
    }
};

TEST(XlsxEncoding, CellsTurnBackIntoValuesWithTheLookOfTheirRow) {
    const SalesTable t;
    const std::string bytes = encodeXLSX("Ventas", t.header, t.kinds, t.rows);
    const std::string sheet = Entry(bytes, "xl/worksheets/sheet1.xml");
    auto cell = [&](const std::string& ref) { return Between(sheet, "<c r=\"" + ref + "\"", "</c>"); };

    EXPECT_EQ(cell("A2"), " s=\"2\"><v>7</v>");
    EXPECT_EQ(cell("B2"), " s=\"3\"><v>1234.5</v>");
    EXPECT_EQ(cell("C2"), " s=\"4\"><v>2</v>");
    EXPECT_EQ(cell("D2"), " s=\"5\"><v>45361.770833333336</v>");  // 18:30 of the day, no zone
    EXPECT_EQ(cell("E2"), " s=\"6\"><v>45361</v>");
    EXPECT_EQ(cell("F3"), " s=\"13\" t=\"inlineStr\"><is><t>=1+1</t></is>");  // a text, never a formula
    // An empty money cell keeps its style and has no value.
    EXPECT_EQ(Between(sheet, "<c r=\"B3\"", "/>"), " s=\"9\"");

    // Row 3 (voided, second band) has styles of its own; row 4 is back to row 2's.
    EXPECT_EQ(cell("A4"), " s=\"2\"><v>9</v>");
    EXPECT_EQ(cell("B4"), " s=\"3\"><v>1</v>");
    const std::string styles = Entry(bytes, "xl/styles.xml");
    // The default, the header's, and six kinds in each of three looks (two bands, voided).
    EXPECT_EQ(Between(styles, "<cellXfs count=\"", "\""), "20");
    EXPECT_NE(styles.find("<font><strike/><sz val=\"11\"/><color rgb=\"FF8A8580\"/>"), std::string::npos);

    // Widths: at least 8, at most 50, from the header and the first 200 rows.
    EXPECT_EQ(Between(sheet, "<col min=\"1\" max=\"1\" width=\"", "\""), "8");
    EXPECT_EQ(Between(sheet, "<col min=\"4\" max=\"4\" width=\"", "\""), "19");
    EXPECT_EQ(Between(sheet, "<col min=\"6\" max=\"6\" width=\"", "\""), "50");
    EXPECT_EQ(Between(sheet, "<col min=\"7\" max=\"7\" width=\"", "\""), "8");
    EXPECT_EQ(Between(sheet, "<autoFilter ref=\"", "\""), "A1:M202");

    // Another sheet name has no voided column, whatever the 13th cell says.
    EXPECT_EQ(Entry(encodeXLSX("Datos", t.header, t.kinds, t.rows), "xl/styles.xml").find("<strike/>"),
              std::string::npos);
}

TEST(XlsxEncoding, AHeaderAloneIsAFrozenFilteredRow) {
    const std::string bytes =
        encodeXLSX("Datos", {"Id", "Descripción larga"}, {colKind::text, colKind::text}, {});
    const std::string sheet = Entry(bytes, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(
        Between(sheet, "<sheetData>", "</sheetData>"),
        "<row r=\"1\" ht=\"24\" customHeight=\"1\"><c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t>Id</t></is></c>"
        "<c r=\"B1\" s=\"1\" t=\"inlineStr\"><is><t>Descripción larga</t></is></c></row>");
    EXPECT_EQ(Between(sheet, "<autoFilter ref=\"", "\""), "A1:B1");
    EXPECT_NE(
        sheet.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
        std::string::npos);
    EXPECT_EQ(Between(sheet, "<cols>", "</cols>"),
              "<col min=\"1\" max=\"1\" width=\"8\" customWidth=\"1\"/>"
              "<col min=\"2\" max=\"2\" width=\"17\" customWidth=\"1\"/>");
}

}  // namespace
}  // namespace qv::service
