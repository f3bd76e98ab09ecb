// The history, report and export routes over the real server: path numbers
// that are not numbers, impossible dates, and downloads named as the
// exports module names them.

#include <gtest/gtest.h>

#include <string>

#include "api/catalog_test_util.hpp"

namespace qv::api {
namespace {

using namespace testing;

// Every test starts with one open cash session and exactly one sale, of `product_`, made at the
// fixture's clock; the expected counts below rest on that.
class History : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        product_ = Product("Jabón", 1000, 10'000);
        // The session is opened before the sale is sent, and ASSERT ends the setup here if that
        // fails.
        ASSERT_EQ(Ask(http::verb::post, "/api/cash-sessions/open", R"({"openingCents":5000})").result_int(),
                  200);
        auto sold =
            Ask(http::verb::put, "/api/sales",
                R"({"items":[{"id":")" + product_ + R"(","quantityMilli":2000}],"paymentMethod":"cash"})");
        ASSERT_EQ(sold.result_int(), 200) << sold.body();
    }
    std::string product_;
};

TEST_F(History, PathNumbersThatAreNotNumbersFindNothingAndImpossibleDatesAreRefused) {
    // The fixture's clock stands in November 2023.
    struct Case {
        std::string path;
        // A 200 is compared by the length of its list and anything else by its error line, so one
        // text column serves both outcomes.
        std::string answer;  // the error line, or the number of sales
    };
    // Text such as "feb" or "1.5" stops at the path parsing and gives an empty list, while numbers
    // that form no date reach the service and are refused. "%2B11" decodes to "+11" and counts as
    // 11. ISO year 2020 has 53 weeks and 2021 only 52, so week 53 is empty in one and an error in
    // the other.
    for (const auto& c : std::vector<Case>{
             {"/api/history/month/2023/11", "1"},
             {"/api/history/month/2023/%2B11", "1"},
             {"/api/history/month/2023/10", "0"},
             {"/api/history/month/2023/nov", "0"},
             {"/api/history/day/2024/feb/30", "0"},
             {"/api/history/day/x/2/1", "0"},
             {"/api/history/week/2023/1.5", "0"},
             {"/api/history/day/2024/2/30", "400 invalid-date La fecha solicitada no es válida."},
             {"/api/history/month/2023/13", "400 invalid-date La fecha solicitada no es válida."},
             {"/api/history/week/2021/53", "400 invalid-date La fecha solicitada no es válida."},
             {"/api/history/week/2021/0", "400 invalid-date La fecha solicitada no es válida."},
             {"/api/history/week/2020/53", "0"},
         }) {
        auto reply = Ask(http::verb::get, c.path);
        std::string got =
            reply.result_int() == 200 ? std::to_string(Body(reply).AsArray().size()) : ErrorLine(reply);
        EXPECT_EQ(got, c.answer) << c.path;
    }
    // The table looks only at the length; this fixes the exact body, an empty JSON array and a
    // newline.
    EXPECT_EQ(Ask(http::verb::get, "/api/history/day/2024/feb/30").body(), "[]\n");
}

TEST_F(History, ExportsDownloadUnderTheModulesNameAndOnlyTheAdmittedOnes) {
    // The route's name is "sales", but the download is called "ventas" followed by the two dates
    // of the query.
    auto csv = Ask(http::verb::get, "/api/exports/sales.csv?from=2023-11-01&to=2023-11-30");
    ASSERT_EQ(csv.result_int(), 200) << csv.body();
    EXPECT_EQ(csv[http::field::content_disposition], "attachment; filename=ventas_2023-11-01_2023-11-30.csv");
    EXPECT_EQ(csv[http::field::content_type], "text/csv; charset=utf-8");
    EXPECT_NE(csv.body().find('\n'), std::string::npos);
    auto xlsx = Ask(http::verb::get, "/api/exports/stock-moves.xlsx?from=2023-11-01&to=2023-11-30");
    ASSERT_EQ(xlsx.result_int(), 200);
    EXPECT_EQ(xlsx[http::field::content_disposition],
              "attachment; filename=movimientos-inventario_2023-11-01_2023-11-30.xlsx");
    EXPECT_EQ(xlsx[http::field::content_type],
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    // An xlsx file is a ZIP archive, which begins with these two letters.
    EXPECT_EQ(xlsx.body().substr(0, 2), "PK");

    // In order: an unknown format, the download's name in place of the route's, no dot, an empty
    // format, an empty name, and "csv.csv" as the format, since the name ends at the first dot.
    for (const std::string file : {"sales.pdf", "ventas.csv", "sales", "sales.", ".csv", "sales.csv.csv"}) {
        EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/exports/" + file + "?from=2023-11-01&to=2023-11-30")),
                  "404 export-not-found La exportación no existe.")
            << file;
    }
    // A missing end, a reversed range and a day that February lacks. The export itself is an
    // admitted one, so the dates alone cause the refusal.
    for (const std::string query :
         {"?from=2023-11-01", "?from=2023-11-30&to=2023-11-01", "?from=2023-02-30&to=2023-03-01"}) {
        EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/exports/sale-items.csv" + query)),
                  "400 invalid-date La fecha solicitada no es válida.")
            << query;
    }
}

TEST_F(History, TheProfitReportAndAProvidersProductsAnswerTheirSections) {
    // The role holds nothing but "dashboard", which shows that this section is enough for the
    // report.
    const std::string dashboard = SignIn(MakeUser("tablero", MakeRole("Tablero", {"dashboard"})));
    auto report = Ask(http::verb::get, "/api/reports/profit?from=2023-11-01&to=2023-11-30", "", dashboard);
    ASSERT_EQ(report.result_int(), 200) << report.body();
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/reports/profit?from=2023-11-01", "", dashboard)),
              "400 invalid-date La fecha solicitada no es válida.");

    auto products =
        Body(Ask(http::verb::get, "/api/providers/" + provider_ + "/history")).Find("products")->AsArray();
    // ASSERT, because the next line reads the first element.
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0].Find("id")->AsString(), product_);
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/providers/nada/history")),
              "404 provider-not-found El proveedor no existe.");
}

}  // namespace
}  // namespace qv::api
