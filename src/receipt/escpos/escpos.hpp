#pragma once

// ESC/POS byte streams for thermal receipt printers: the rows of a printed
// document (receipt/rows.hpp) with printer initialisation, the code page, an
// optional centred raster logo, each row's alignment, emphasis and double
// height, a final feed, and the optional partial cut and cash-drawer pulse.
// Pure functions: no state, no input or output, no failure; safe on any
// number of threads.
//
// The stream, byte by byte:
//   1B 40                      initialise
//   1B 74 n                    code page n (LookupCodePage of the layout's
//                              CodePage; an unknown name prints with cp858)
//   [1B 61 01                  logo: centred, then
//    1D 76 30 00 xL xH yL yH   raster of Width/8 bytes × Height lines, then
//    data]                     the bitmap's data; no line feed after it
//   per row: 1B 61 a (when the alignment changes), 1B 45 b (bold changes),
//            1D 21 d (double height changes), the text on the page, 0A
//   1B 61 00 / 1B 45 00 / 1D 21 00, each only when not already in that state
//   1B 64 04                   feed four lines
//   [1D 56 01]                 partial cut, when the layout cuts
//   [1B 70 00 19 FA]           drawer pulse (pin 2, 50 ms on, 500 ms off),
//                              when the layout opens the drawer
// The state starts left (centred after a logo), not bold, not double.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domain/cash_sessions.hpp"
#include "domain/receipts.hpp"
#include "receipt/logo.hpp"
#include "receipt/rows.hpp"

namespace qv::receipt::escpos {

// What the encoding options set.
struct options {
    // Printed above the rows; absent: no logo.
    std::shared_ptr<const Bitmap> logo;
};

// Changes the options; applied in the order given, so a later one wins.
using Option = std::function<void(options&)>;

// Prints `logo` above the rows. A bitmap that is not a valid raster (width
// not a positive multiple of 8 up to 524,280 dots, height not 1 to 65,535,
// or data of the wrong length) is skipped without a byte.
Option WithLogo(Bitmap logo);

// The rows as printed by a printer of `layout`. The layout's WidthChars and
// SkipLogo are not read: the rows are already laid out, and whether a logo is
// printed is the caller's choice of options.
std::string EncodeRows(const std::vector<Row>& rows, const Layout& layout,
                       const std::vector<Option>& opts = {});

// A sale receipt: Rows for the layout's width, then EncodeRows.
std::string Encode(const domain::Receipt& receipt, const Layout& layout,
                   const std::vector<Option>& opts = {});

// A cash report: CashReportRows for the layout's width, then EncodeRows
// without options, so a cash report never carries a logo.
std::string EncodeCashReport(const domain::CashReport& report, const Layout& layout);

}  // namespace qv::receipt::escpos
