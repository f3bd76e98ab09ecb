/*
 * Checks a document before printing and throws the error of the first rule it breaks, so the order
 * of the checks decides which message is seen. The title comes first, then the number of rows,
 * then each row in turn: its kind, its texts, its alignment and its styles. Text lengths are
 * counted in characters, not bytes.
 */
#include "domain/print_document.hpp"

#include <cstddef>

#include "base/text.hpp"
#include "domain/errors.hpp"

namespace qv::domain {

namespace {

// The messages below spell out these three limits, so a change here needs one there too.
constexpr size_t kMaxTitleRunes = 120;
constexpr size_t kMaxRows = 1000;
constexpr size_t kMaxRowRunes = 300;

const Error ErrBadTitle = BadRequest(
    "invalid-document", "El título es obligatorio, de hasta 120 caracteres y sin saltos de línea.");
const Error ErrRowCount = BadRequest("invalid-document", "El documento lleva de 1 a 1000 renglones.");
const Error ErrRowKind =
    BadRequest("invalid-document", "Cada renglón es un texto, un par izquierda/derecha o un separador.");
const Error ErrRowText =
    BadRequest("invalid-document", "Un renglón pasa de 300 caracteres o trae caracteres de control.");
const Error ErrAlign = BadRequest("invalid-document", "La alineación es left, center o right.");
const Error ErrSeparatorStyle =
    BadRequest("invalid-document", "Un separador no lleva énfasis ni alineación.");
const Error ErrPairStyle = BadRequest("invalid-document", "Un par izquierda/derecha solo admite negritas.");

// At most `maxRunes` characters and no control character; an invalid byte
// counts as one character that is not a control character.
bool Printable(std::string_view s, size_t maxRunes) {
    return base::CountRunes(s) <= maxRunes && !base::HasControl(s);
}

}  // namespace

void PrintDocument::Validate() const {
    if (base::TrimSpace(Title).empty() || !Printable(Title, kMaxTitleRunes)) throw ErrBadTitle;
    if (Rows.empty() || Rows.size() > kMaxRows) throw ErrRowCount;
    for (const PrintRow& row : Rows) {
        const bool pair = !row.Left.empty() || !row.Right.empty();
        // A pair counts once even with both sides filled. An empty row gives 0 and a text with a
        // left side gives 2; both are refused.
        const int kinds = int{row.Separator} + int{!row.Text.empty()} + int{pair};
        if (kinds != 1) throw ErrRowKind;
        // Empty members pass, so all three are checked without asking which kind the row is.
        if (!Printable(row.Text, kMaxRowRunes) || !Printable(row.Left, kMaxRowRunes) ||
            !Printable(row.Right, kMaxRowRunes)) {
            throw ErrRowText;
        }
        if (!row.Align.empty() && row.Align != PrintAlignLeft && row.Align != PrintAlignCenter &&
            row.Align != PrintAlignRight) {
            throw ErrAlign;
        }
        // An explicit "left" is refused on a separator too, although empty means the same
        // alignment.
        if (row.Separator && (row.Bold || row.Double || !row.Align.empty())) throw ErrSeparatorStyle;
        if (pair && (row.Double || !row.Align.empty())) throw ErrPairStyle;
    }
}

QV_JSON_DEFINE(PrintRow)
QV_JSON_DEFINE(PrintDocument)
QV_JSON_DEFINE(PrintDocumentRequest)

}  // namespace qv::domain
