/*
 * Tests the fixed exports of sales, sale lines and stock moves against a prepared scenario. Most
 * checks compare whole CSV records, so column order, number format and empty fields are pinned
 * along with the values. Other tests add sales at the edges of a day, swap in a store whose reads
 * fail while another connection holds the write lock, or run every export in both formats. An
 * export is asked for by name, format and two days, both of them included.
 */
#include "service/exports.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "service/report_test_util.hpp"
#include "service/services.hpp"
#include "store/forwarding_store.hpp"
#include "store/sqlite/test_util.hpp"
#include "xlsx/test_util.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

class ExportsTest : public testing::ReportServiceTest {
protected:
    // The file's records after the byte-order mark, one per line.
    static std::vector<std::string> Records(const ExportFile& f) {
        EXPECT_EQ(f.Content.substr(0, 3), "\xEF\xBB\xBF");
        std::vector<std::string> out;
        // Splits on CRLF, so each record, the last one included, must end in it and no field may
        // contain one. Quoted fields are kept as written, quotes included.
        for (size_t at = 3; at < f.Content.size();) {
            const size_t end = f.Content.find("\r\n", at);
            out.push_back(f.Content.substr(at, end - at));
            at = end + 2;
        }
        return out;
    }
};

// Sale 2 shows the arithmetic: its total of 140.00, paid with 150.00, leaves 10.00 change, and a
// cost of 90.00 leaves 50.00 profit. In sale 5 a return of 10.00 takes the net from 30.00 to
// 20.00.
TEST_F(ExportsTest, SalesOfAPeriodOneRowEach) {
    Scenario();
    // Sales 1 and 6 of the scenario fall outside March, so the records start at folio 2 and end at
    // folio 5.
    const ExportFile f = s_->Exports->Export(Context(), "sales", "csv", "2024-03-01", "2024-03-31");
    EXPECT_EQ(f.Name, "ventas_2024-03-01_2024-03-31.csv");
    EXPECT_EQ(f.ContentType, "text/csv; charset=utf-8");
    EXPECT_EQ(
        Records(f),
        (std::vector<std::string>{
            "Folio,Fecha,Cajero,Forma de pago,Desglose de pago,Renglones,Total,Pagado,Cambio,Costo,Utilidad,"
            "Renglones sin costo,Anulada,Fecha de anulación,Devuelto,Neto",
            "2,2024-03-05 10:00:00,ana,Mixto,Efectivo $100.00; Tarjeta $50.00,2,140.00,150.00,10.00,90.00,"
            "50.00,0,No,,0.00,140.00",
            // No cash payment: no change; a line without cost: no profit.
            "3,2024-03-06 11:00:00,ana,Mixto,Transferencia $4.00; Saldo a favor $3.00,1,7.00,7.00,,0.00,,1,"
            "No,,0.00,7.00",
            // Voided without returns: all of it counts as given back.
            "4,2024-03-07 12:00:00,ana,Tarjeta,Tarjeta $20.00,1,20.00,20.00,,12.00,8.00,0,Sí,"
            "2024-03-07 13:00:00,20.00,0.00",
            "5,2024-03-08 09:30:00,ana,Efectivo,Efectivo $30.00,1,30.00,30.00,0.00,18.00,12.00,0,No,,10.00,"
            "20.00",
        }));
}

TEST_F(ExportsTest, SaleLinesAndStockMoves) {
    Scenario();
    // The period starts on the day of sale 2 and ends on the day of sale 5, and both must appear.
    // The two lines of sale 2 add up to the 140.00 total and 50.00 profit of the sales export. The
    // line of voided sale 4 shows nothing returned, while the sales export counts its full 20.00
    // as returned. In sale 5, one of three pieces came back, worth 10.00 of 30.00.
    EXPECT_EQ(Records(s_->Exports->Export(Context(), "sale-items", "csv", "2024-03-05", "2024-03-08")),
              (std::vector<std::string>{
                  "Folio,Fecha,Renglón,Producto,Presentación,Piezas de presentación,Cantidad,Unidad,"
                  "Precio unitario,Subtotal,Costo unitario,Costo,Utilidad,Anulada,Cantidad devuelta,"
                  "Importe devuelto",
                  "2,2024-03-05 10:00:00,1,Café,,,1,piece,100.00,100.00,60.00,60.00,40.00,No,0,0.00",
                  "2,2024-03-05 10:00:00,2,Azúcar,,,2,kg,20.00,40.00,15.00,30.00,10.00,No,0,0.00",
                  "3,2024-03-06 11:00:00,1,Pan dulce,,,1,piece,7.00,7.00,,,,No,0,0.00",
                  "4,2024-03-07 12:00:00,1,Café,,,2,piece,10.00,20.00,6.00,12.00,8.00,Sí,0,0.00",
                  "5,2024-03-08 09:30:00,1,Café,Paquete,1,3,piece,30.00,30.00,6.00,18.00,12.00,No,1,10.00",
              }));

    const ExportFile moves = s_->Exports->Export(Context(), "stock-moves", "csv", "2024-03-01", "2024-03-31");
    EXPECT_EQ(moves.Name, "movimientos-inventario_2024-03-01_2024-03-31.csv");
    // The stock left follows the moves of each product: Azúcar goes from 0.5 to 1.5 to 2, and Café
    // from 7 to 5. The count's reason holds a comma and quotes, so the field is quoted and its
    // inner quotes are doubled. The last move has no cost, and its cost and value stay empty where
    // a zero would claim it was free.
    EXPECT_EQ(Records(moves),
              (std::vector<std::string>{
                  "Fecha,Producto,Tipo,Cantidad,Unidad,Costo unitario,Valor,Existencia resultante,Motivo,"
                  "Folio de venta,Usuario",
                  "2024-03-08 09:30:00,Café,Venta,-3,piece,6.00,-18.00,7,,5,ana",
                  // 1.5 × 0.33 = 0.495, rounded half up to 0.50, with the move's sign.
                  "2024-03-10 08:00:00,Azúcar,Merma,-1.5,kg,0.33,-0.50,0.5,se mojó,,ana",
                  "2024-03-11 08:00:00,Azúcar,Ajuste,1,kg,2.50,2.50,1.5,,,ana",
                  "2024-03-12 08:00:00,Café,Conteo,-2,piece,1.00,-2.00,5,\"conteo, \"\"mensual\"\"\",,ana",
                  "2024-03-13 08:00:00,Azúcar,Ajuste,0.5,kg,,,2,,,",
              }));
}

TEST_F(ExportsTest, PeriodsNamesAndFormats) {
    Scenario();
    // One day, with its first and last instants and the next day's first.
    Sale(At("2024-03-20"), {{"cash", 100, 0}}, {{"p1", "Café", "piece", 1000, 100, std::nullopt}});
    // Adding 59,999 ms to 23:59 gives 23:59:59.999, the last millisecond of the day.
    Sale(At("2024-03-20", 23, 59) + 59'999, {{"cash", 200, 0}},
         {{"p1", "Café", "piece", 1000, 200, std::nullopt}});
    Sale(At("2024-03-21"), {{"cash", 300, 0}}, {{"p1", "Café", "piece", 1000, 300, std::nullopt}});
    const std::vector<std::string> day =
        Records(s_->Exports->Export(Context(), "sales", "csv", "2024-03-20", "2024-03-20"));
    // The header and two sales: the sale at the first instant of March 21 must stay out.
    ASSERT_EQ(day.size(), 3u);
    // Twenty-two characters cover the one-digit folio, the 19 of the datetime and the two commas.
    EXPECT_EQ(day[1].substr(0, 22), "7,2024-03-20 00:00:00,");
    EXPECT_EQ(day[2].substr(0, 22), "8,2024-03-20 23:59:59,");

    // Read a day at a time, a long period still gives every sale once, by time.
    const std::vector<std::string> all =
        Records(s_->Exports->Export(Context(), "sales", "csv", "2024-01-01", "2024-12-31"));
    std::string folios;
    for (size_t i = 1; i < all.size(); ++i) folios += all[i].substr(0, all[i].find(',')) + " ";
    // Sale 6 comes last although its folio is lower than 7, 8 and 9, because the order follows the
    // time of sale and not the folio.
    EXPECT_EQ(folios, "1 2 3 4 5 7 8 9 6 ");

    // Nothing in the period: the header alone.
    EXPECT_EQ(
        Records(s_->Exports->Export(Context(), "stock-moves", "csv", "2023-01-01", "2023-01-31")).size(), 1u);

    const ExportFile x = s_->Exports->Export(Context(), "stock-moves", "xlsx", "2025-01-01", "2025-01-31");
    EXPECT_EQ(x.Name, "movimientos-inventario_2025-01-01_2025-01-31.xlsx");
    EXPECT_EQ(x.ContentType, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_NE(
        xlsx::testing::Entry(x.Content, "xl/workbook.xml").find("<sheet name=\"Movimientos de inventario\""),
        std::string::npos);

    // An unknown export name and an unknown format give the same error.
    const std::string notFound = "export-not-found 404 La exportación no existe.";
    EXPECT_EQ(
        ErrorOf([&] { s_->Exports->Export(Context(), "customers", "csv", "2024-03-01", "2024-03-31"); }),
        notFound);
    EXPECT_EQ(ErrorOf([&] { s_->Exports->Export(Context(), "sales", "pdf", "2024-03-01", "2024-03-31"); }),
              notFound);
    // Covers a period whose end comes before its start, and an empty day.
    const std::string invalid = "invalid-date 400 La fecha solicitada no es válida.";
    EXPECT_EQ(ErrorOf([&] { s_->Exports->Export(Context(), "sales", "csv", "2024-03-02", "2024-03-01"); }),
              invalid);
    EXPECT_EQ(ErrorOf([&] { s_->Exports->Export(Context(), "sales", "xlsx", "", "2024-03-01"); }), invalid);
}

// A store whose report reads fail.
class brokenReports final : public store::ForwardingStore {
public:
    using ForwardingStore::ForwardingStore;
    std::unique_ptr<store::ReportRepo> Reports() override { throw base::Error("disco dañado"); }
    std::unique_ptr<store::StockRepo> Stock() override { throw base::Error("disco dañado"); }
    // The store handed to the callback must be wrapped again. Passed on as it is, it would serve
    // the reads inside the transaction from the real store, and they would not fail.
    void ReadTx(const Context& ctx, const TxFunc& fn) override {
        inner().ReadTx(ctx, [&](store::Store& tx) {
            brokenReports wrapped(tx);
            fn(wrapped);
        });
    }
};

// A failed read comes out as what could not be read, through either encoder,
// while the writer holds the lock: the export takes none.
TEST_F(ExportsTest, AFailedReadIsNamedAsSuchAndNoLockIsTaken) {
    Scenario();
    brokenReports broken(*store_);
    ExportsModule exports(Deps{&broken, clock_.get(), nullptr});
    auto writer = store::sqlite::testing::RawConn((dir_ / "main.db").string());
    // In SQLite this takes the write lock at once, before anything is written. Everything up to
    // the rollback therefore runs while another connection holds it.
    writer->ExecScript("BEGIN IMMEDIATE");
    for (const char* format : {"csv", "xlsx"}) {
        EXPECT_EQ(ErrorOf([&] { exports.Export(Context(), "sales", format, "2024-03-01", "2024-03-31"); }),
                  "internal-error 500 No se pudo obtener las ventas.")
            << format;
        EXPECT_EQ(
            ErrorOf([&] { exports.Export(Context(), "stock-moves", format, "2024-03-01", "2024-03-31"); }),
            "internal-error 500 No se pudo obtener los movimientos.")
            << format;
    }
    // Uses the working store: a complete export must succeed under the same lock, not just fail
    // with the right message.
    EXPECT_EQ(s_->Exports->Export(Context(), "sale-items", "xlsx", "2024-03-01", "2024-03-31").Name,
              "ventas-renglones_2024-03-01_2024-03-31.xlsx");
    writer->ExecScript("ROLLBACK");
}

// Every export in both formats. With QV_EXPORT_CHECK_DIR set, the files are
// left there for scripts/check_exports.py to open with spreadsheet readers.
TEST_F(ExportsTest, EveryExportInBothFormats) {
    Scenario();
    const char* dir = std::getenv("QV_EXPORT_CHECK_DIR");
    for (const char* name : {"sales", "sale-items", "stock-moves"}) {
        for (const char* format : {"csv", "xlsx"}) {
            // The second period has no sales or moves, so files with nothing but a header are
            // covered as well.
            for (const auto& [from, to] :
                 {std::pair{"2024-03-01", "2024-03-31"}, {"2023-01-01", "2023-01-01"}}) {
                const ExportFile f = s_->Exports->Export(Context(), name, format, from, to);
                if (std::string(format) == "xlsx") {
                    // The number of parts in the archive is the same with and without data rows.
                    EXPECT_EQ(xlsx::testing::Unzip(f.Content).size(), 6u);
                }
                // The file name holds the export, the period and the format, so the twelve files
                // do not overwrite each other.
                if (dir != nullptr) base::WriteFileAtomic(std::filesystem::path(dir) / f.Name, f.Content);
            }
        }
    }
}

}  // namespace
}  // namespace qv::service
