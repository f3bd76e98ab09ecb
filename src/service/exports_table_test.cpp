/*
 * Tests how a table of JSON values is checked and written, from a single cell up to the whole
 * file. The cell cases call tableCell directly with a date writer bound to one zone. The others
 * start from a small valid request, change it, and pass it to the exports module. Refusals are
 * compared as one line of text with code, status, message and details, so a changed message or
 * position fails as well. The file tests compare CSV content byte for byte and search the unzipped
 * XLSX parts for fragments.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/zones.hpp"
#include "service/exports.hpp"
#include "service/test_util.hpp"
#include "xlsx/test_util.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

// Leaves the file in the folder named by QV_KEEP_TABLE_EXPORTS, for a look
// with other readers.
void Keep(const ExportFile& file) {
    const char* dir = std::getenv("QV_KEEP_TABLE_EXPORTS");
    if (dir == nullptr) return;
    // Binary mode keeps the CSV's CRLF line ends and the XLSX bytes unchanged on platforms that
    // translate line ends in text mode.
    std::ofstream(std::filesystem::path(dir) / file.Name, std::ios::binary) << file.Content;
}

// Runs each value through tableCell with its kind, then null through every kind. The zone is fixed
// because the expected datetimes are local: instant 0 reads 18:00 of the day before, six hours
// behind UTC.
TEST(TableCell, ValuesByKind) {
    const base::Zone zone = base::LoadZone("America/Mexico_City");
    const dateTimeWriter dateTime = [&zone](int64_t ms) { return dateTimeCell(ms, zone); };
    struct Case {
        colKind kind;
        // Kept as JSON source and parsed in the loop, so the spelling of a number is under test
        // too: 1999, 1999.0 and 19.99 take different paths through the whole-number check.
        std::string json;
        std::optional<std::string> want;  // nothing: refused
    };
    const std::string chars2000(2000, 'a');
    std::string accented;
    // Each "é" takes two bytes in UTF-8, so this text has 2000 characters in 4000 bytes. It is
    // accepted only if the limit counts characters.
    for (int i = 0; i < 2000; ++i) accented += "é";
    // The integer cases sit on both sides of 2^53: 9007199254740992 passes and the next number is
    // refused. In the datetime cases milliseconds are dropped, so 1700000000999 ends in second 20.
    // One millisecond after the last accepted instant the year has five digits, the text grows to
    // 20 characters, and the cell is refused.
    const std::vector<Case> cases = {
        {colKind::money, "1999", "19.99"},
        {colKind::money, "1999.0", "19.99"},
        {colKind::money, "19.99", std::nullopt},
        {colKind::money, R"("1999")", std::nullopt},
        {colKind::money, "-5", "-0.05"},
        {colKind::quantity, "1500", "1.5"},
        {colKind::quantity, "-1", "-0.001"},
        {colKind::integer, "9007199254740992", "9007199254740992"},
        {colKind::integer, "-9007199254740992", "-9007199254740992"},
        {colKind::integer, "9007199254740993", std::nullopt},
        {colKind::integer, "90071992547409920e-1", "9007199254740992"},
        {colKind::integer, "1e3", "1000"},
        {colKind::integer, "1.0", "1"},
        {colKind::integer, "0e99999999999", "0"},
        {colKind::integer, "1e99999999999", std::nullopt},
        {colKind::integer, "1.5", std::nullopt},
        {colKind::integer, "true", std::nullopt},
        {colKind::integer, "[1]", std::nullopt},
        {colKind::integer, R"({"a":1})", std::nullopt},
        {colKind::datetime, "0", "1969-12-31 18:00:00"},
        {colKind::datetime, "-1", std::nullopt},
        {colKind::datetime, "1700000000999", "2023-11-14 16:13:20"},
        // The last second of year 9999 in the store's zone, and the next one.
        {colKind::datetime, "253402322399999", "9999-12-31 23:59:59"},
        {colKind::datetime, "253402322400000", std::nullopt},
        {colKind::datetime, "9007199254740992", std::nullopt},
        {colKind::date, R"("2024-02-29")", "2024-02-29"},
        {colKind::date, R"("2023-02-30")", std::nullopt},
        {colKind::date, R"("2024-1-01")", std::nullopt},
        {colKind::date, "20240101", std::nullopt},
        {colKind::text, R"("=1+2")", "=1+2"},
        {colKind::text, "\"" + chars2000 + "\"", chars2000},
        {colKind::text, "\"" + accented + "\"", accented},
        {colKind::text, "\"" + chars2000 + "b\"", std::nullopt},
        {colKind::text, "12", std::nullopt},
    };
    for (const Case& c : cases) {
        // The JSON is cut to 40 characters because the longest text cases run past 2000 and would
        // flood a failure message.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + c.json.substr(0, 40));
        EXPECT_EQ(tableCell(base::json::Parse(c.json), c.kind, dateTime), c.want);
    }
    for (colKind kind : {colKind::text, colKind::integer, colKind::money, colKind::quantity,
                         colKind::datetime, colKind::date}) {
        // A default-constructed value is JSON null. The expected result is an empty string, which
        // is a valid empty cell, and not the missing result that stands for a refusal.
        EXPECT_EQ(tableCell(base::json::Value(), kind, dateTime), std::string());
    }
}

class TableExportTest : public testing::ServiceTest {
protected:
    // A request that passes every check, so a case that changes one thing is refused for that
    // thing alone. The first label is padded with blanks on purpose: they are trimmed before the
    // label is checked.
    static domain::ActionExportTable Request(std::string format = "csv") {
        domain::ActionExportTable t;
        t.Format = std::move(format);
        t.FileName = "corte_2024-01";
        t.Columns = {{"  Producto ", "text"}, {"Importe", "money"}};
        t.Rows = {{base::json::Value("Café"), base::json::Parse("1999")}};
        return t;
    }

    // "code status message", then each detail as " key=value".
    std::string Refusal(const domain::ActionExportTable& t) {
        // Only domain errors are turned into text. Any other exception leaves the function and
        // fails the test.
        try {
            s_->Exports->Table(t);
        } catch (const domain::Error& e) {
            std::string out = e.Code + " " + std::to_string(e.Status) + " " + e.Message;
            // Details appear in the order their container gives them. Expected texts therefore
            // have column before row, although the row is added to the error first.
            for (const auto& [k, v] : e.Details) out += " " + k + "=" + base::json::Marshal(v);
            return out;
        }
        return "accepted";
    }
};

// Applies each change to a fresh valid request, once per format, and compares the refusal. Both
// formats must give the same answer, since the checks run before an encoder is chosen.
TEST_F(TableExportTest, ChecksInOrderWithPositionsFromOne) {
    using T = domain::ActionExportTable;
    const std::string sheet = "sheet debe tener de 1 a 31 caracteres sin [ ] : * ? / ni barra inversa.";
    const std::string column =
        "invalid-column 400 La columna debe tener una etiqueta limpia de 1 a 60 caracteres y un tipo "
        "conocido.";
    struct Case {
        std::string title;
        std::function<void(T&)> apply;
        // "accepted" means no error, and an empty text asks only for some refusal, whatever its
        // message.
        std::string want;
    };
    // Limits are tried just past their edge: 65 characters of file name, 32 of sheet name, 31
    // columns, 61 characters of label and 50001 rows. The accepted sheet name has 31 characters
    // but 32 bytes, because "ñ" takes two, so it also shows that characters are counted.
    const std::vector<Case> cases = {
        {"format", [](T& t) { t.Format = "pdf"; }, "invalid-request 400 format debe ser «csv» o «xlsx»."},
        {"file name with an extension", [](T& t) { t.FileName = "corte.csv"; },
         "invalid-request 400 fileName debe tener de 1 a 64 letras ASCII, números, guiones o guiones bajos, "
         "sin "
         "extensión."},
        {"file name of 65", [](T& t) { t.FileName = std::string(65, 'a'); }, ""},
        {"sheet of 32 characters", [](T& t) { t.Sheet = std::string(32, 'h'); },
         "invalid-request 400 " + sheet},
        {"sheet of 31 accepted", [](T& t) { t.Sheet = "ñ" + std::string(30, 'h'); }, "accepted"},
        {"sheet with a slash, even for CSV", [](T& t) { t.Sheet = "a/b"; }, "invalid-request 400 " + sheet},
        {"sheet starting with an apostrophe", [](T& t) { t.Sheet = "'Datos"; },
         "invalid-request 400 " + sheet},
        {"sheet ending with an apostrophe", [](T& t) { t.Sheet = "Datos'"; }, "invalid-request 400 " + sheet},
        {"sheet named History in any case", [](T& t) { t.Sheet = "hiSTORY"; },
         "invalid-request 400 " + sheet},
        {"sheet with a control character", [](T& t) { t.Sheet = "a\tb"; }, "invalid-request 400 " + sheet},
        {"no columns", [](T& t) { t.Columns.clear(); },
         "invalid-column 400 La tabla debe tener de 1 a 30 columnas."},
        {"31 columns",
         [](T& t) {
             // Keeps the two columns of the request and adds 29. The row still has two cells, but
             // the column count is checked before any row is looked at.
             t.Columns.resize(31, {"c", "text"});
         },
         "invalid-column 400 La tabla debe tener de 1 a 30 columnas."},
        {"label of blanks", [](T& t) { t.Columns[1].Label = " \t "; }, column + " column=2"},
        {"label of 61", [](T& t) { t.Columns[0].Label = std::string(61, 'l'); }, column + " column=1"},
        {"label with a control character", [](T& t) { t.Columns[0].Label = "a\x7f"; }, column + " column=1"},
        {"unknown kind", [](T& t) { t.Columns[1].Kind = "bool"; }, column + " column=2"},
        {"50001 rows",
         [](T& t) {
             const std::vector<base::json::Value> row = t.Rows[0];
             t.Rows.resize(50'001, row);
         },
         "too-many-rows 400 La tabla supera el límite de 50000 renglones."},
        {"short row", [](T& t) { t.Rows.push_back({base::json::Value("x")}); },
         "invalid-row 400 El renglón debe tener exactamente una celda por columna. row=2"},
        {"second cell of the third row",
         [](T& t) {
             t.Rows.push_back(t.Rows[0]);
             // With two good rows before it, this is row 3. Its text cell is valid, and 19.99
             // fails because money must be a whole number of hundredths, so the position is column
             // 2.
             t.Rows.push_back({base::json::Value("x"), base::json::Parse("19.99")});
         },
         "invalid-cell 400 La celda no tiene un valor válido para el tipo de columna. column=2 row=3"},
        {"datetime past year 9999",
         [](T& t) {
             t.Columns.push_back({"Fecha", "datetime"});
             // Every row needs the extra cell, or the row length would be refused first. The
             // number itself is within the 2^53 limit; it is the length of the resulting date text
             // that refuses it.
             for (auto& row : t.Rows) row.push_back(base::json::Parse("9007199254740992"));
         },
         "invalid-cell 400 La celda no tiene un valor válido para el tipo de columna. column=3 row=1"},
    };
    for (const char* format : {"csv", "xlsx"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format) + ": " + c.title);
            // Built anew for each case, so that no change carries over to the next.
            T t = Request(format);
            c.apply(t);
            const std::string got = Refusal(t);
            if (c.want.empty()) {
                EXPECT_NE(got, "accepted");
            } else {
                EXPECT_EQ(got, c.want);
            }
        }
    }
}

TEST_F(TableExportTest, CSVGuardsLabelsAndCells) {
    domain::ActionExportTable t = Request();
    // The blank before "-Importe" is trimmed before the guard runs, so the label starts with the
    // minus sign and gets an apostrophe like the first one.
    t.Columns = {{"=SUM(A1)", "text"}, {" -Importe", "money"}, {"Nota", "text"}};
    // The text "=1+2" is guarded, while the amount -500 comes out as a plain -5.00 although it
    // starts with a minus sign. Null leaves the last field empty, which is why the record ends in
    // a comma.
    t.Rows = {{base::json::Value("=1+2"), base::json::Parse("-500"), base::json::Value()}};
    const ExportFile file = s_->Exports->Table(t);
    Keep(file);
    EXPECT_EQ(file.Name, "corte_2024-01.csv");
    EXPECT_EQ(file.ContentType, "text/csv; charset=utf-8");
    EXPECT_EQ(file.Content, "\xEF\xBB\xBF'=SUM(A1),'-Importe,Nota\r\n'=1+2,-5.00,\r\n");

    // A table without rows is valid and gives the byte-order mark and the header alone.
    t.Rows.clear();
    EXPECT_EQ(s_->Exports->Table(t).Content, "\xEF\xBB\xBF'=SUM(A1),'-Importe,Nota\r\n");
}

// Covers what differs from CSV: labels keep their leading "=" without an apostrophe, amounts are
// stored as numbers, and the sheet name ends up in the workbook part.
TEST_F(TableExportTest, XLSXKeepsLabelsAndNamesTheSheet) {
    domain::ActionExportTable t = Request("xlsx");
    t.Columns[0].Label = "=Producto";
    const ExportFile file = s_->Exports->Table(t);
    Keep(file);
    EXPECT_EQ(file.Name, "corte_2024-01.xlsx");
    EXPECT_EQ(file.ContentType, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    std::string workbook;
    std::string sheet;
    // An XLSX file is a ZIP archive. A part that is not found leaves its string empty, and the
    // searches below for expected text then fail.
    for (const auto& [name, data] : xlsx::testing::Unzip(file.Content)) {
        if (name == "xl/workbook.xml") workbook = data;
        if (name == "xl/worksheets/sheet1.xml") sheet = data;
    }
    // The request names no sheet, so the default name is used.
    EXPECT_NE(workbook.find(R"(name="Datos")"), std::string::npos);
    EXPECT_NE(sheet.find("=Producto"), std::string::npos);
    EXPECT_EQ(sheet.find("'=Producto"), std::string::npos);
    EXPECT_NE(sheet.find("<v>19.99</v>"), std::string::npos) << sheet;

    // A sheet name of 31 characters, accents included.
    t.FileName = "hoja_larga";
    t.Sheet = "Ventas de julio por categoría 1";
    t.Columns.push_back({"Fecha", "datetime"});
    t.Columns.push_back({"Día", "date"});
    // The new cells follow the order of the columns just added, since cells are matched to columns
    // by position.
    t.Rows[0].push_back(base::json::Parse("1700000000000"));
    t.Rows[0].push_back(base::json::Value("2024-02-29"));
    // Keeps the sample name exactly at the limit: a shorter one would still be accepted but would
    // no longer test the edge.
    ASSERT_EQ(base::CountRunes(t.Sheet), 31u);
    const ExportFile named = s_->Exports->Table(t);
    Keep(named);
    for (const auto& [name, data] : xlsx::testing::Unzip(named.Content)) {
        if (name == "xl/workbook.xml") {
            EXPECT_NE(data.find(R"(name="Ventas de julio por categoría 1")"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace qv::service
