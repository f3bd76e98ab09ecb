/*
 * Lays out a free-form document made of generic rows, and a printer test page that shows the
 * configured width and code page next to sample characters.
 */
#include <string>

#include "base/format.hpp"
#include "domain/print_document.hpp"
#include "receipt/builder.hpp"
#include "receipt/receipt.hpp"

namespace qv::receipt {

std::vector<Row> DocumentRows(const domain::PrintDocument& document, int width) {
    builder b(width);
    b.center(document.Title, true);
    b.separator();
    for (const domain::PrintRow& row : document.Rows) {
        // The order sets the precedence: a separator ignores its other fields, and a row with Left
        // or Right ignores Text, Align and Double.
        if (row.Separator) {
            b.separator();
        } else if (!row.Left.empty() || !row.Right.empty()) {
            b.pair(row.Left, row.Right, row.Bold);
        } else if (row.Align == domain::PrintAlignCenter) {
            b.center(row.Text, row.Bold, row.Double);
        } else if (row.Align == domain::PrintAlignRight) {
            b.right(row.Text);
        } else {
            b.left(row.Text, row.Bold);
        }
    }
    return std::move(b).rows();
}

std::vector<Row> TestRows(std::string_view storeName, const Layout& layout) {
    builder b(layout.WidthChars);
    b.center(storeName, true, true);
    b.center("Página de prueba", true);
    b.separator();
    b.left(base::Format("Ancho: %d caracteres", layout.WidthChars));
    b.left("Página de códigos: " + layout.CodePage);
    std::string ruler;
    // Digits repeat from 1 to 9 and then 0, so a ruler for width 32 ends in 2. It goes in raw to
    // stay one unbroken row.
    for (int n = 1; n <= layout.WidthChars; ++n) ruler += static_cast<char>('0' + n % 10);
    b.raw(std::move(ruler));
    b.left("áéíóú ñ Ñ ¿¡ $");
    b.left("ÁÉÍÓÚ ü Ü °");
    b.separator();
    return std::move(b).rows();
}

}  // namespace qv::receipt
