/*
 * Builds the byte stream of a printed document in one pass over its rows. Encode and
 * EncodeCashReport lay out the rows and leave the stream to EncodeRows. That function mirrors the
 * printer's alignment, bold and double height in local variables and sends a command only on a
 * change, so code that alters one of these on the printer must update its variable too.
 */
#include "receipt/escpos/escpos.hpp"

#include "receipt/escpos/codepage.hpp"
#include "receipt/receipt.hpp"

namespace qv::receipt::escpos {

namespace {

// The raster header announces the size in two-byte fields and the printer takes that much data, so
// with too little it would swallow the following rows as image. A 16 × 2 bitmap needs 2 × 2 = 4
// bytes.
bool printable(const Bitmap& b) {
    if (b.Width < 1 || b.Width % 8 != 0 || b.Width / 8 > 0xFFFF) return false;
    if (b.Height < 1 || b.Height > 0xFFFF) return false;
    return b.Data.size() == static_cast<size_t>(b.Height) * static_cast<size_t>(b.Width / 8);
}

void put(std::string& out, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) out.push_back(static_cast<char>(b));
}

// With high, splits a size for the header, low byte first: 300 is 0x012C and goes out as 2C 01.
uint8_t low(int v) {
    return static_cast<uint8_t>(v & 0xFF);
}

uint8_t high(int v) {
    return static_cast<uint8_t>((v >> 8) & 0xFF);
}

}  // namespace

Option WithLogo(Bitmap logo) {
    // Copies of the option share this one bitmap instead of copying its data.
    auto shared = std::make_shared<const Bitmap>(std::move(logo));
    return [shared](options& o) { o.logo = shared; };
}

std::string EncodeRows(const std::vector<Row>& rows, const Layout& layout, const std::vector<Option>& opts) {
    const CodePage* found = LookupCodePage(layout.CodePage);
    const CodePage& page = found != nullptr ? *found : DefaultCodePage();

    std::string out;
    put(out, {0x1B, 0x40, 0x1B, 0x74, page.Number});

    options o;
    for (const Option& opt : opts) opt(o);

    Align align = AlignLeft;
    if (o.logo && printable(*o.logo)) {
        const Bitmap& logo = *o.logo;
        put(out, {0x1B, 0x61, 0x01, 0x1D, 0x76, 0x30, 0x00, low(logo.Width / 8), high(logo.Width / 8),
                  low(logo.Height), high(logo.Height)});
        out.append(reinterpret_cast<const char*>(logo.Data.data()), logo.Data.size());
        // The logo left the printer centred, so a centred first row needs no command.
        align = AlignCenter;
    }

    bool bold = false;
    bool dbl = false;
    for (const Row& row : rows) {
        if (row.Align != align) {
            // The enum's value is the command's argument: 0 left, 1 centre, 2 right.
            put(out, {0x1B, 0x61, static_cast<uint8_t>(row.Align)});
            align = row.Align;
        }
        if (row.Bold != bold) {
            put(out, {0x1B, 0x45, static_cast<uint8_t>(row.Bold ? 1 : 0)});
            bold = row.Bold;
        }
        if (row.Double != dbl) {
            put(out, {0x1D, 0x21, static_cast<uint8_t>(row.Double ? 1 : 0)});
            dbl = row.Double;
        }
        out += page.Encode(row.Text);
        out.push_back('\n');
    }
    if (align != AlignLeft) put(out, {0x1B, 0x61, 0x00});
    if (bold) put(out, {0x1B, 0x45, 0x00});
    if (dbl) put(out, {0x1D, 0x21, 0x00});

    // The feed comes before the cut so that the last rows are past the blade.
    put(out, {0x1B, 0x64, 0x04});
    if (layout.Cut) put(out, {0x1D, 0x56, 0x01});
    if (layout.OpenDrawer) put(out, {0x1B, 0x70, 0x00, 0x19, 0xFA});
    return out;
}

std::string Encode(const domain::Receipt& receipt, const Layout& layout, const std::vector<Option>& opts) {
    return EncodeRows(Rows(layout.WidthChars, receipt), layout, opts);
}

std::string EncodeCashReport(const domain::CashReport& report, const Layout& layout) {
    return EncodeRows(CashReportRows(layout.WidthChars, report), layout);
}

}  // namespace qv::receipt::escpos
