/*
 * Exercises the writer through its public calls and compares the resulting XML as text. In the
 * tests that write a sheet, a counting row source feeds Workbook::Write, the named part is taken
 * from the returned archive, and a fragment between two markers is checked. Since the fragments
 * are matched literally, a change in attribute order or spacing fails here even when the XML means
 * the same. Each Workbook is written once, as Write demands.
 */
#include "xlsx/workbook.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "xlsx/test_util.hpp"

namespace qv::xlsx {
namespace {

using testing::Between;
using testing::Entry;
using testing::Unzip;

// A source of `n` rows, each made by `fill`.
RowSource Rows(int64_t n, const std::function<void(RowWriter&, int64_t)>& fill) {
    // The counter lives on the heap because the lambda's call operator is const and std::function
    // may copy it; copies then share one position instead of restarting at row 1.
    auto next = std::make_shared<int64_t>(0);
    return [=](RowWriter& row) {
        // Stops before touching the row, since a source that returns false must have written
        // nothing.
        if (*next == n) return false;
        // Increments first, so fill sees numbers from 1 to n, matching the sheet's row numbers.
        fill(row, ++*next);
        return true;
    };
}

// The names sit on the carries: 26 single letters end at Z, and 26 + 26 * 26 = 702 ends the
// two-letter names at ZZ. The numbers 0 and 16385 lie just outside the valid range.
TEST(XlsxWriter, ColumnNamesAndSerialDates) {
    const std::vector<std::pair<int, std::string>> names = {
        {1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
    for (const auto& [n, want] : names) EXPECT_EQ(ColumnName(n), want) << n;
    EXPECT_EQ(CellRef(3, 5), "C5");
    EXPECT_THROW(ColumnName(0), base::Error);
    EXPECT_THROW(ColumnName(16385), base::Error);

    // Day 61 follows from the 1899-12-30 epoch: 2 days to 1 January 1900, then 31 for January and
    // 28 for February. The times chosen give fractions of .5 and .75, which a double holds
    // exactly, so plain equality works.
    EXPECT_EQ(SerialDateTime(base::CivilSecond(1899, 12, 30, 0, 0, 0)), 0);
    EXPECT_EQ(SerialDateTime(base::CivilSecond(1900, 3, 1, 0, 0, 0)), 61);
    EXPECT_EQ(SerialDateTime(base::CivilSecond(2024, 1, 1, 12, 0, 0)), 45292.5);
    EXPECT_EQ(SerialDateTime(base::CivilSecond(2024, 1, 1, 18, 0, 0)), 45292.75);
}

TEST(XlsxWriter, RefusesNamesASheetCannotTake) {
    // The digits make 32 characters, one over the limit, and lowercase "history" shows that the
    // reserved name is matched in any case.
    for (std::string_view bad : {"", "a:b", "a/b", "a\\b", "a?", "a*", "[a]", "'a", "a'", "history",
                                 "12345678901234567890123456789012", "tab\there"}) {
        EXPECT_THROW(Workbook{bad}, base::Error) << bad;
    }
    // An apostrophe is refused only at the ends, so "it's" passes.
    for (std::string_view good : {"Ventas", "Renglones de ventas", "it's", "Años 2024 ñ"}) {
        EXPECT_NO_THROW(Workbook{good}) << good;
    }
}

TEST(XlsxWriter, TextsKeepOnlyWhatXMLCarries) {
    struct Case {
        std::string text;
        std::string cell;  // the cell's XML after its reference
    };
    // The second text is given its length because a plain literal would end at its NUL. A carriage
    // return becomes &#13; because XML parsers turn a literal CR LF into LF. Spreadsheets read
    // _xHHHH_ as an escaped character, so the underscore opening such a text is itself escaped;
    // _x41_ has too few digits and stays as it is.
    const std::vector<Case> cases = {
        {"a & <b> \"c\"", " t=\"inlineStr\"><is><t>a &amp; &lt;b&gt; &quot;c&quot;</t></is></c>"},
        {std::string("n\0ul\x01\x1F\x7F", 7), " t=\"inlineStr\"><is><t>nul\x7F</t></is></c>"},
        {"\xEF\xBF\xBE\xEF\xBF\xBFok", " t=\"inlineStr\"><is><t>ok</t></is></c>"},  // U+FFFE, U+FFFF
        {"bad\xFF", " t=\"inlineStr\"><is><t>bad\xEF\xBF\xBD</t></is></c>"},
        {"uno\r\ndos\tñ", " t=\"inlineStr\"><is><t>uno&#13;\ndos\tñ</t></is></c>"},
        {"_x0041_ _x41_", " t=\"inlineStr\"><is><t>_x005F_x0041_ _x41_</t></is></c>"},
        {" lead", " t=\"inlineStr\"><is><t xml:space=\"preserve\"> lead</t></is></c>"},
    };
    Workbook wb("Datos");
    const std::string sheet = Entry(wb.Write(Rows(static_cast<int64_t>(cases.size()),
                                                  [&](RowWriter& row, int64_t n) {
                                                      row.String(0, cases[static_cast<size_t>(n - 1)].text);
                                                  })),
                                    "xl/worksheets/sheet1.xml");
    // Row i + 1 holds one cell, so cutting at the row's end yields that whole cell.
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string ref = "A" + std::to_string(i + 1);
        EXPECT_EQ(Between(sheet, "<c r=\"" + ref + "\"", "</row>"), cases[i].cell) << ref;
    }
}

// The whole archive of a small sheet: parts in order, frozen first row,
// widths, heights, filter over every row written, typed cells and the styles
// registered while the rows were written.
TEST(XlsxWriter, OneSheetWithItsLook) {
    // The apostrophe and ampersand need different treatment in the sheet's name and in the
    // filter's formula, checked at the end.
    Workbook wb("It's & co");
    Style head;
    head.Bold = true;
    head.FontColor = "FFFFFF";
    head.FillColor = "CC2B31";
    head.BorderColor = "DDD6C8";
    head.Vertical = VAlign::Center;
    head.Wrap = true;
    // Id 0 is the default look, so the first added style gets 1, and adding an equal one must not
    // create another.
    const int headId = wb.AddStyle(head);
    EXPECT_EQ(headId, 1);
    EXPECT_EQ(wb.AddStyle(head), headId);
    wb.SetRowHeight(1, 24);
    wb.SetColumnWidth(1, 8);
    wb.SetColumnWidth(2, 50);
    wb.FreezeRows(1);
    wb.AutoFilter(3);

    const std::string bytes = wb.Write(Rows(3, [&](RowWriter& row, int64_t n) {
        if (n == 1) {
            for (const char* title : {"Folio", "Total", "Fecha"}) row.String(headId, title);
            return;
        }
        Style money;
        money.NumberFormat = "#,##0.00";
        // Rows 2 and 3 thus differ only in strike, which gives ids 2 and 3 during the write.
        money.Strike = n == 3;
        const int moneyId = wb.AddStyle(money);
        row.Integer(0, -9'007'199'254'740'993);  // beyond a double's exact integers
        row.Number(moneyId, 1234.5);
        row.Blank(moneyId);
    }));

    const auto parts = Unzip(bytes);
    std::vector<std::string> names;
    for (const auto& p : parts) names.push_back(p.first);
    // Styles and workbook come after the sheet because both depend on its rows: styles may be
    // added while they are pulled, and the filter's defined name needs the last row.
    EXPECT_EQ(names,
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels",
                                        "xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/workbook.xml"}));

    const std::string sheet = Entry(bytes, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(Between(sheet, "<sheetView ", "</sheetView>"),
              "tabSelected=\"1\" workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
              "activePane=\"bottomLeft\" "
              "state=\"frozen\"/><selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/>");
    EXPECT_EQ(Between(sheet, "<cols>", "</cols>"),
              "<col min=\"1\" max=\"1\" width=\"8\" customWidth=\"1\"/><col min=\"2\" max=\"2\" width=\"50\" "
              "customWidth=\"1\"/>");
    EXPECT_EQ(Between(sheet, "<row r=\"1\"", ">"), " ht=\"24\" customHeight=\"1\"");
    // Style 0 leaves out the s attribute, and a blank cell keeps its style but has no value
    // element.
    EXPECT_EQ(
        Between(sheet, "<row r=\"3\">", "</row>"),
        "<c r=\"A3\"><v>-9007199254740993</v></c><c r=\"B3\" s=\"3\"><v>1234.5</v></c><c r=\"C3\" s=\"3\"/>");
    EXPECT_EQ(Between(sheet, "</sheetData>", "<pageMargins"), "<autoFilter ref=\"A1:C3\"/>");

    const std::string styles = Entry(bytes, "xl/styles.xml");
    // Both money styles use the same format code, so it is listed once.
    EXPECT_EQ(Between(styles, "<numFmts", "</numFmts>"),
              " count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/>");
    // Four formats: the default, the heading and the two money styles.
    EXPECT_EQ(Between(styles, "<cellXfs count=\"", "\""), "4");
    // The six-digit colour gains a leading FF for opaque alpha.
    EXPECT_NE(styles.find("<font><b/><sz val=\"11\"/><color rgb=\"FFFFFFFF\"/><name val=\"Calibri\"/>"),
              std::string::npos);
    EXPECT_NE(styles.find("<font><strike/><sz val=\"11\"/>"), std::string::npos);
    EXPECT_NE(styles.find("<patternFill patternType=\"solid\"><fgColor rgb=\"FFCC2B31\"/>"),
              std::string::npos);
    EXPECT_NE(styles.find("<left style=\"thin\"><color rgb=\"FFDDD6C8\"/></left>"), std::string::npos);
    EXPECT_NE(styles.find("<alignment vertical=\"center\" wrapText=\"1\"/>"), std::string::npos);

    // In the formula the apostrophe is doubled inside the quoted sheet name, while the ampersand
    // is escaped for XML in both places.
    EXPECT_NE(Entry(bytes, "xl/workbook.xml")
                  .find("<sheet name=\"It's &amp; co\" sheetId=\"1\" r:id=\"rId1\"/></sheets><definedNames>"
                        "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">"
                        "'It''s &amp; co'!$A$1:$C$3</definedName>"),
              std::string::npos);
}

TEST(XlsxWriter, ManyRowsStreamAndAFailingSourceEndsTheWrite) {
    Workbook wb("Datos");
    wb.AutoFilter(2);
    const std::string sheet = Entry(wb.Write(Rows(50'000,
                                                  [](RowWriter& row, int64_t n) {
                                                      row.Integer(0, n);
                                                      row.String(0, "renglón");
                                                  })),
                                    "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<row r=\"50000\"><c r=\"A50000\"><v>50000</v></c>"), std::string::npos);
    EXPECT_NE(sheet.find("<autoFilter ref=\"A1:B50000\"/>"), std::string::npos);

    // A type of its own makes the check strict: an exception wrapped or replaced on its way
    // through Write would not match.
    struct Broken : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    Workbook failing("Datos");
    EXPECT_THROW(failing.Write(Rows(50'000,
                                    [](RowWriter& row, int64_t n) {
                                        // Throws after 19,999 complete rows, so the failure
                                        // arrives in the middle of the sheet.
                                        if (n == 20'000) throw Broken("row 20000");
                                        row.Integer(0, n);
                                    })),
                 Broken);
}

}  // namespace
}  // namespace qv::xlsx
