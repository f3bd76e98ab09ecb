#pragma once

// Used by the document layouts only: the row builder every document appends
// to, and the row pieces and the date rule several documents share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/zones.hpp"
#include "domain/receipts.hpp"
#include "domain/sales.hpp"
#include "receipt/rows.hpp"

namespace qv::receipt {

// The rows of one document, laid out for a width in characters; a width
// below 1 wraps no text at all.
class builder {
public:
    explicit builder(int width) : width_(width > 0 ? width : 0) {}

    // Centred rows of the wrapped text; a blank text adds none.
    void center(std::string_view text, bool bold = false, bool dbl = false);
    // Left-aligned rows of the wrapped text, never double.
    void left(std::string_view text, bool bold = false);
    // Right-aligned rows of the wrapped text, plain.
    void right(std::string_view text);
    // A label and a value flush right on one line, padded with spaces; when
    // they do not fit with a space between, the label wraps on its own rows
    // and the value follows on a row of its own (never wrapped, so a value
    // wider than the line makes a longer row).
    void pair(std::string_view leftText, std::string_view rightText, bool bold = false);
    // A line of hyphens as wide as the paper.
    void separator();
    // One row as given, not wrapped.
    void raw(std::string text);

    int width() const { return width_; }
    std::vector<Row> rows() && { return std::move(rows_); }

private:
    void wrapped(std::string_view text, Align align, bool bold, bool dbl);

    int width_;
    std::vector<Row> rows_;
};

// Name (bold, double), address, "Tel. " phone and "RFC " RFC, centred; the
// phone and RFC rows only when they are set.
void storeHeader(builder& b, const domain::ReceiptStore& store);

// A balance as the statement shows it: a negative balance (money in the
// customer's favour) is the words "a favor" and the amount without its sign;
// any other balance has no words and the amount unchanged.
struct balanceWords {
    std::string_view words;
    int64_t cents = 0;
};
balanceWords balanceLabel(int64_t cents);

// A bold "Saldo a favor", "Saldo pendiente" or "Saldo" row with the amount;
// nothing without a balance.
void accountBalance(builder& b, std::optional<int64_t> balance);

// "+" and FormatMoney of a positive amount, plain FormatMoney otherwise
// ("-$5.00", "$0.00").
std::string signedMoney(int64_t cents);

// "Efectivo", "A la cuenta", or the kind itself.
std::string refundLabel(std::string_view kind);

// The receipt lines of a return's items, in their order.
std::vector<domain::ReceiptReturnLine> returnLines(const std::vector<domain::SaleReturnItem>& items);

// "1.500 kg", or "2 x Caja" for a line returned by presentation.
std::string returnLineDetail(const domain::ReceiptReturnLine& line);

// The zone receipts show times in: the setting, or America/Mexico_City when
// it is empty. Throws "receipt: zona horaria %q: %w" when it does not load.
base::Zone receiptZone(std::string_view setting);

}  // namespace qv::receipt
