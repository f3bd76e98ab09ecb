/*
 * Turns text and amounts into the printable rows of a receipt and holds small rules that several
 * documents share: balance wording, signs, refund names and the time zone. Running text goes
 * through one wrapping helper, while fitted label and value lines, separators and raw rows are
 * appended directly. Rows keep the order of the calls, so callers add content from top to bottom.
 */
#include "receipt/builder.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/settings.hpp"
#include "domain/units.hpp"

namespace qv::receipt {

// bold and dbl are just stored on the rows; the text is wrapped to width_ whatever their value.
void builder::wrapped(std::string_view text, Align align, bool bold, bool dbl) {
    for (std::string& line : Wrap(text, width_)) {
        rows_.push_back(Row{std::move(line), align, bold, dbl});
    }
}

void builder::center(std::string_view text, bool bold, bool dbl) {
    wrapped(text, AlignCenter, bold, dbl);
}

void builder::left(std::string_view text, bool bold) {
    wrapped(text, AlignLeft, bold, false);
}

void builder::right(std::string_view text) {
    wrapped(text, AlignRight, false, false);
}

void builder::pair(std::string_view leftText, std::string_view rightText, bool bold) {
    const size_t width = static_cast<size_t>(width_);
    // Lengths are counted in characters because accented letters take two bytes in UTF-8; padding
    // "Límite de crédito" by bytes would pull its value two columns to the left.
    const size_t l = base::CountRunes(leftText);
    const size_t r = base::CountRunes(rightText);
    // At width 32, "DEVUELTO" (8) and "$360.00" (7) leave 17 spaces. Testing the sum first keeps
    // the unsigned subtraction below from wrapping round.
    if (l + r + 1 <= width) {
        std::string text(leftText);
        text.append(width - l - r, ' ');
        text.append(rightText);
        rows_.push_back(Row{std::move(text), AlignLeft, bold, false});
        return;
    }
    wrapped(leftText, AlignLeft, bold, false);
    // The check covers a value as wide as the line or wider; a value of 7 characters at width 32
    // gets 25 spaces.
    std::string text(r < width ? width - r : 0, ' ');
    text.append(rightText);
    rows_.push_back(Row{std::move(text), AlignLeft, bold, false});
}

void builder::separator() {
    rows_.push_back(Row{std::string(static_cast<size_t>(width_), '-')});
}

void builder::raw(std::string text) {
    rows_.push_back(Row{std::move(text)});
}

void storeHeader(builder& b, const domain::ReceiptStore& store) {
    b.center(store.Name, true, true);
    b.center(store.Address);
    if (!store.Phone.empty()) b.center("Tel. " + store.Phone);
    if (!store.Rfc.empty()) b.center("RFC " + store.Rfc);
}

balanceWords balanceLabel(int64_t cents) {
    // -3000 becomes "a favor" and 3000. The words view a string literal, so they stay valid after
    // the return.
    if (cents < 0) return {"a favor", -cents};
    return {"", cents};
}

void accountBalance(builder& b, std::optional<int64_t> balance) {
    if (!balance) return;
    if (*balance < 0) {
        b.pair("Saldo a favor", domain::FormatMoney(-*balance), true);
    } else if (*balance > 0) {
        b.pair("Saldo pendiente", domain::FormatMoney(*balance), true);
    } else {
        b.pair("Saldo", domain::FormatMoney(0), true);
    }
}

std::string signedMoney(int64_t cents) {
    return cents > 0 ? "+" + domain::FormatMoney(cents) : domain::FormatMoney(cents);
}

std::string refundLabel(std::string_view kind) {
    if (kind == domain::RefundCash) return "Efectivo";
    if (kind == domain::RefundAccount) return "A la cuenta";
    return std::string(kind);
}

std::vector<domain::ReceiptReturnLine> returnLines(const std::vector<domain::SaleReturnItem>& items) {
    std::vector<domain::ReceiptReturnLine> lines;
    lines.reserve(items.size());
    for (const domain::SaleReturnItem& item : items) {
        lines.push_back(domain::ReceiptReturnLine{
            .Name = item.ProductName,
            .QuantityMilli = item.QuantityMilli,
            .Unit = item.Unit,
            .Presentation = item.PresentationName,
            .PresentationCount = item.PresentationCount,
            .AmountCents = item.AmountCents,
        });
    }
    return lines;
}

std::string returnLineDetail(const domain::ReceiptReturnLine& line) {
    // The presentation name decides: a quantity of 12000 with "Caja" and a count of 2 reads "2 x
    // Caja", and the quantity itself is not shown.
    if (line.Presentation.empty()) return domain::FormatQty(line.QuantityMilli, line.Unit);
    return base::Format("%d x %s", line.PresentationCount, line.Presentation);
}

base::Zone receiptZone(std::string_view setting) {
    const std::string_view name = setting.empty() ? domain::DefaultTimezone : setting;
    try {
        return base::LoadZone(name);
    } catch (const base::Error& e) {
        throw base::Errorf("receipt: zona horaria %q: %w", name, e);
    }
}

}  // namespace qv::receipt
