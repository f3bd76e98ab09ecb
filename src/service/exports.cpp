/*
 * Builds the fixed exports by pulling rows from the store straight into an encoder. Export finds
 * the column layout in fixedExports, opens a read transaction and gives the encoder the source
 * made by exportRows. Each pull lands in slicedRows, which reads the next day of records when the
 * last ones are used up and has saleRow, saleItemRow or moveRow fill the cells. Reading therefore
 * happens during encoding, and the encoder must finish inside the transaction. Layouts and row
 * functions are tied only by position: cell i belongs to title i and kind i.
 */
#include "service/exports.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/int128.hpp"
#include "base/zones.hpp"
#include "domain/cash.hpp"
#include "domain/reports.hpp"
#include "domain/sales.hpp"
#include "domain/stock.hpp"
#include "service/cents.hpp"
#include "service/config.hpp"
#include "service/csv.hpp"
#include "service/errors.hpp"
#include "service/exports_xlsx.hpp"
#include "service/reports.hpp"
#include "store/repos.hpp"

namespace qv::service {

const domain::Error ErrExportNotFound = domain::NotFound("export-not-found", "La exportación no existe.");
const domain::Error ErrExportFormat =
    domain::BadRequest("invalid-request", "format debe ser «csv» o «xlsx».");
const domain::Error ErrExportFileName = domain::BadRequest(
    "invalid-request",
    "fileName debe tener de 1 a 64 letras ASCII, números, guiones o guiones bajos, sin extensión.");
// The 31 here and the 30, 60 and 50000 in the messages below repeat MaxSheetNameChars,
// MaxTableColumns, MaxTableLabelChars and MaxTableRows as plain text, so changing a bound means
// changing its message too.
const domain::Error ErrExportSheet = domain::BadRequest(
    "invalid-request", "sheet debe tener de 1 a 31 caracteres sin [ ] : * ? / ni barra inversa.");
const domain::Error ErrTableColumns =
    domain::BadRequest("invalid-column", "La tabla debe tener de 1 a 30 columnas.");
const domain::Error ErrTableColumn = domain::BadRequest(
    "invalid-column", "La columna debe tener una etiqueta limpia de 1 a 60 caracteres y un tipo conocido.");
const domain::Error ErrTableRows =
    domain::BadRequest("too-many-rows", "La tabla supera el límite de 50000 renglones.");
const domain::Error ErrTableRow =
    domain::BadRequest("invalid-row", "El renglón debe tener exactamente una celda por columna.");
const domain::Error ErrTableCell =
    domain::BadRequest("invalid-cell", "La celda no tiene un valor válido para el tipo de columna.");

namespace {

constexpr std::string_view kExportFailed = "No se pudo generar la exportación.";

// Records are read this many milliseconds of the period at a time.
constexpr int64_t kSliceMillis = int64_t{24} * 60 * 60 * 1000;

// The layout of one export. `name` is what a request asks for, `prefix` starts the file name, and
// `sheet` is used for XLSX only.
struct fixedExport {
    std::string_view name;
    std::string_view prefix;
    std::string_view sheet;
    std::vector<std::string> header;
    // One kind per title in `header`, in the same order.
    std::vector<colKind> kinds;
};

const std::vector<fixedExport>& fixedExports() {
    using K = colKind;
    // Adding or moving a column takes three matching edits: the title, its kind, and the index and
    // row size in the row function. The sizes are 16, 16 and 11. The table is built on the first
    // call and lives as long as the process, so references into it stay valid.
    static const std::vector<fixedExport> exports = {
        {"sales",
         "ventas",
         "Ventas",
         {"Folio", "Fecha", "Cajero", "Forma de pago", "Desglose de pago", "Renglones", "Total", "Pagado",
          "Cambio", "Costo", "Utilidad", "Renglones sin costo", "Anulada", "Fecha de anulación", "Devuelto",
          "Neto"},
         {K::integer, K::datetime, K::text, K::text, K::text, K::integer, K::money, K::money, K::money,
          K::money, K::money, K::integer, K::text, K::datetime, K::money, K::money}},
        {"sale-items",
         "ventas-renglones",
         "Renglones de ventas",
         {"Folio", "Fecha", "Renglón", "Producto", "Presentación", "Piezas de presentación", "Cantidad",
          "Unidad", "Precio unitario", "Subtotal", "Costo unitario", "Costo", "Utilidad", "Anulada",
          "Cantidad devuelta", "Importe devuelto"},
         {K::integer, K::datetime, K::integer, K::text, K::text, K::integer, K::quantity, K::text, K::money,
          K::money, K::money, K::money, K::money, K::text, K::quantity, K::money}},
        {"stock-moves",
         "movimientos-inventario",
         "Movimientos de inventario",
         {"Fecha", "Producto", "Tipo", "Cantidad", "Unidad", "Costo unitario", "Valor",
          "Existencia resultante", "Motivo", "Folio de venta", "Usuario"},
         {K::datetime, K::text, K::text, K::quantity, K::text, K::money, K::money, K::quantity, K::text,
          K::integer, K::text}},
    };
    return exports;
}

// A missing amount becomes an empty cell, which keeps an unknown cost apart from a cost of "0.00".
std::string optionalMoney(const std::optional<int64_t>& cents) {
    return cents ? Money(*cents) : std::string();
}

std::string voidedText(const domain::Sale& sale) {
    return sale.VoidedAt ? "Sí" : "No";
}

// Each payment of the five methods, in that order and the sale's order within
// a method, as "Efectivo $100.00"; joined by "; ".
std::string paymentBreakdown(const domain::Sale& sale) {
    // This order decides the text: a sale that lists card before cash still shows cash first. A
    // payment whose method is not among these five is left out, and a sale without payments gives
    // an empty text.
    static constexpr std::array<std::string_view, 5> kOrder = {domain::PaymentCash, domain::PaymentCard,
                                                               domain::PaymentTransfer, domain::PaymentWallet,
                                                               domain::PaymentCredit};
    std::string out;
    for (std::string_view method : kOrder) {
        for (const domain::SalePayment& p : sale.Payments) {
            if (p.Method != method) continue;
            if (!out.empty()) out += "; ";
            out += domain::PaymentMethodLabel(method);
            out += " $";
            out += Money(p.AmountCents);
        }
    }
    return out;
}

void saleRow(const domain::Sale& sale, const base::Zone& zone, std::vector<std::string>& row) {
    // Sums run in 128 bits so that adding many 64-bit amounts cannot overflow; fitCents brings
    // them back to the range Money takes.
    int128 cost = 0;
    int128 returned = 0;
    int64_t uncosted = 0;
    for (const domain::SaleItem& item : sale.Items) {
        if (item.CostCents) {
            cost += *item.CostCents;
        } else {
            // A line without a cost is counted rather than taken as zero, and one such line is
            // enough to blank the profit below.
            ++uncosted;
        }
        returned += item.ReturnedCents;
    }
    // A voided sale without returns gave its whole total back.
    if (returned == 0 && sale.VoidedAt) returned = sale.TotalCents;
    const bool cashPaid =
        std::any_of(sale.Payments.begin(), sale.Payments.end(),
                    [](const domain::SalePayment& p) { return p.Method == domain::PaymentCash; });
    // A sale with no method recorded is labelled as cash.
    const std::string_view method = sale.PaymentMethod.empty() ? domain::PaymentCash : sale.PaymentMethod;

    // The row arrives with the cells of the previous record, so each index must be assigned, with
    // an empty string where there is no value. A skipped one would show the earlier record's text.
    row.resize(16);
    row[0] = std::to_string(sale.Folio);
    row[1] = dateTimeCell(sale.CreatedAt, zone);
    row[2] = sale.User;
    row[3] = domain::PaymentMethodLabel(method);
    row[4] = paymentBreakdown(sale);
    row[5] = std::to_string(sale.Items.size());
    row[6] = Money(sale.TotalCents);
    row[7] = Money(sale.PaidCents);
    // Change is shown only when some payment was in cash, and never below zero: 200.00 paid on a
    // total of 150.50 gives "49.50", and a sale paid short gives "0.00".
    row[8] =
        cashPaid
            ? Money(std::max<int64_t>(fitCents(static_cast<int128>(sale.PaidCents) - sale.TotalCents), 0))
            : std::string();
    // The sum of the known costs only. With a total of 100.00, one line costing 30.00 and one
    // without a cost, the cells read "30.00", an empty profit and 1 uncosted line.
    row[9] = Money(fitCents(cost));
    row[10] = uncosted == 0 ? Money(fitCents(sale.TotalCents - cost)) : std::string();
    row[11] = std::to_string(uncosted);
    row[12] = voidedText(sale);
    row[13] = sale.VoidedAt ? dateTimeCell(*sale.VoidedAt, zone) : std::string();
    row[14] = Money(fitCents(returned));
    // A total of 100.00 with 25.00 returned gives "75.00"; a voided sale without returns gives
    // "0.00", because `returned` was set to the total above.
    row[15] = Money(fitCents(sale.TotalCents - returned));
}

// Fills the row of one line of a sale. `line` counts from 0 and must be below the number of items,
// which holds because exportRows gives the item count as the number of parts.
void saleItemRow(const domain::Sale& sale, size_t line, const base::Zone& zone,
                 std::vector<std::string>& row) {
    const domain::SaleItem& item = sale.Items[line];
    row.resize(16);
    row[0] = std::to_string(sale.Folio);
    row[1] = dateTimeCell(sale.CreatedAt, zone);
    // Shown counting from 1.
    row[2] = std::to_string(line + 1);
    row[3] = item.ProductName;
    row[4] = item.PresentationName;
    // The piece count means something only with a presentation, so it stays empty without one.
    row[5] = item.PresentationName.empty() ? std::string() : std::to_string(item.PresentationCount);
    row[6] = Decimal(item.QuantityMilli);
    row[7] = item.Unit;
    row[8] = Money(item.UnitPriceCents);
    row[9] = Money(item.SubtotalCents);
    row[10] = optionalMoney(item.UnitCostCents);
    row[11] = optionalMoney(item.CostCents);
    // Subtotal less cost, before any return: the returned quantity and amount stand in their own
    // columns. The cast makes the subtraction run in 128 bits.
    row[12] = item.CostCents ? Money(fitCents(static_cast<int128>(item.SubtotalCents) - *item.CostCents))
                             : std::string();
    row[13] = voidedText(sale);
    row[14] = Decimal(item.ReturnedMilli);
    row[15] = Money(item.ReturnedCents);
}

// Fills the row of one stock move. As in saleRow, each cell is assigned because the row is reused.
void moveRow(const domain::StockMove& move, const base::Zone& zone, std::vector<std::string>& row) {
    row.resize(11);
    row[0] = dateTimeCell(move.CreatedAt, zone);
    row[1] = move.ProductName;
    row[2] = domain::StockMoveKindLabel(move.Kind);
    // The sign stays: a move of -1500 thousandths reads "-1.5".
    row[3] = Decimal(move.DeltaMilli);
    row[4] = move.Unit;
    row[5] = optionalMoney(move.UnitCostCents);
    // In 128 bits: quantity × unit cost can leave 64.
    row[6] = move.DeltaMilli == 0
                 ? std::string()
                 : optionalMoney(domain::MoveValueCents(move.UnitCostCents, move.DeltaMilli));
    row[7] = Decimal(move.StockAfterMilli);
    row[8] = move.Reason;
    // Empty for a move that belongs to no sale.
    row[9] = move.SaleFolio ? std::to_string(*move.SaleFolio) : std::string();
    row[10] = move.User;
}

// The rows of the records of [start, end), read a slice of the period at a
// time: only one slice's records are held. Records come in the store's order
// and each gives `rowsIn` rows, made by `fill`.
template <class Record>
class slicedRows {
public:
    using reader = std::function<std::vector<Record>(int64_t start, int64_t end)>;
    using counter = std::function<size_t(const Record&)>;
    using filler = std::function<void(const Record&, size_t part, std::vector<std::string>& row)>;

    // Nothing is read here; the first read happens on the first pull.
    slicedRows(int64_t start, int64_t end, reader read, counter rowsIn, filler fill)
        : next_(start),
          end_(end),
          read_(std::move(read)),
          rowsIn_(std::move(rowsIn)),
          fill_(std::move(fill)) {}

    // Gives the next part of the current record, then moves to the next record, then to the next
    // slice. The loop is needed because a record may have no parts and a slice no records, and
    // neither means the end. Only an empty remainder of the period returns false.
    bool operator()(std::vector<std::string>& row) {
        for (;;) {
            if (record_ < records_.size()) {
                const Record& r = records_[record_];
                // A record with zero parts, such as a sale without items in "sale-items", is
                // passed over without giving a row.
                if (part_ < rowsIn_(r)) {
                    fill_(r, part_++, row);
                    return true;
                }
                ++record_;
                part_ = 0;
                continue;
            }
            if (next_ >= end_) return false;
            // Comparing the remaining length keeps the sum from passing `end_`. A period of 60
            // hours is read as 24, 24 and 12 hours. Each slice starts where the last one ended,
            // and as the end is exclusive no record is read twice or missed.
            const int64_t sliceEnd = end_ - next_ > kSliceMillis ? next_ + kSliceMillis : end_;
            // Replaces the previous slice, so both positions must go back to 0 before the next
            // pass.
            records_ = read_(next_, sliceEnd);
            record_ = 0;
            part_ = 0;
            next_ = sliceEnd;
        }
    }

private:
    int64_t next_;
    int64_t end_;
    reader read_;
    counter rowsIn_;
    filler fill_;
    std::vector<Record> records_;
    size_t record_ = 0;
    size_t part_ = 0;
};

// The source keeps references to `ctx`, `st` and `zone`, so it may be used only while all three
// live; Export uses it up inside the transaction callback. `p` is only read here, for its two
// bounds.
rowSource exportRows(const Context& ctx, store::Store& st, std::string_view name, const period& p,
                     const base::Zone& zone) {
    // Shared by both sales exports, which read the same records and differ only in how many rows
    // each sale gives.
    auto sales = [&ctx, &st](int64_t start, int64_t end) {
        return guarded("No se pudo obtener las ventas.",
                       [&] { return st.Reports()->SalesForExport(ctx, start, end); });
    };
    if (name == "sales") {
        return slicedRows<domain::Sale>(
            p.startAt, p.endAt, sales, [](const domain::Sale&) { return size_t{1}; },
            [&zone](const domain::Sale& s, size_t, std::vector<std::string>& row) { saleRow(s, zone, row); });
    }
    if (name == "sale-items") {
        return slicedRows<domain::Sale>(
            p.startAt, p.endAt, sales, [](const domain::Sale& s) { return s.Items.size(); },
            [&zone](const domain::Sale& s, size_t line, std::vector<std::string>& row) {
                saleItemRow(s, line, zone, row);
            });
    }
    // Any other name ends here as stock moves. Export has already matched the name against
    // fixedExports, so a layout added there needs its own branch above.
    return slicedRows<domain::StockMove>(
        p.startAt, p.endAt,
        [&ctx, &st](int64_t start, int64_t end) {
            return guarded("No se pudo obtener los movimientos.",
                           [&] { return st.Stock()->List(ctx, "", start, end); });
        },
        [](const domain::StockMove&) { return size_t{1}; },
        [&zone](const domain::StockMove& m, size_t, std::vector<std::string>& row) {
            moveRow(m, zone, row);
        });
}

}  // namespace

ExportFile ExportsModule::Export(const Context& ctx, std::string_view name, std::string_view format,
                                 std::string_view from, std::string_view to) {
    const auto& exports = fixedExports();
    const auto found =
        std::find_if(exports.begin(), exports.end(), [&](const fixedExport& e) { return e.name == name; });
    // An unknown name and an unknown format get the same error, before any transaction is opened.
    if (found == exports.end() || (format != "csv" && format != "xlsx")) throw ErrExportNotFound;
    const fixedExport& e = *found;

    ExportFile file;
    guarded(kExportFailed, [&] {
        st_.ReadTx(ctx, [&](store::Store& tx) {
            const period p = periodOf(ctx, tx, from, to);
            // Read through the same transaction as the records, so the period, the zone and the
            // rows agree with each other.
            const base::Zone zone = location(ctx, tx);
            const rowSource rows = exportRows(ctx, tx, e.name, p, zone);
            // Failures of the reads come out of the encoders as the domain
            // errors they are; the encoders' own are faults of this code.
            if (format == "xlsx") {
                file.Content = encodeXLSXRows(e.sheet, e.header, e.kinds, rows);
                file.ContentType = ContentTypeXLSX;
            } else {
                file.Content = encodeCSVRows(e.header, e.kinds, rows);
                file.ContentType = ContentTypeCSV;
            }
        });
    });
    // Reached only when the encoding succeeded. Sales from 2024-01-01 to 2024-01-31 as CSV are
    // named "ventas_2024-01-01_2024-01-31.csv".
    file.Name =
        std::string(e.prefix) + "_" + std::string(from) + "_" + std::string(to) + "." + std::string(format);
    return file;
}

}  // namespace qv::service
