#pragma once

// A free-form document printed on a receipt printer: a title and rows of
// text, left/right pairs and separators, checked before it is printed.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace qv::domain {

// Values of `PrintRow::Align`; empty is the same as left.
inline constexpr std::string_view PrintAlignLeft = "left";
inline constexpr std::string_view PrintAlignCenter = "center";
inline constexpr std::string_view PrintAlignRight = "right";

// Exactly one of: a text row (Text), a pair (Left and/or Right), a separator.
struct PrintRow {
    std::string Text;
    std::string Left;
    std::string Right;
    std::string Align;
    bool Bold = false;
    bool Double = false;
    bool Separator = false;

    bool operator==(const PrintRow&) const = default;
};
QV_JSON_FIELDS(PrintRow, (Text, "text", OmitEmpty), (Left, "left", OmitEmpty), (Right, "right", OmitEmpty),
               (Align, "align", OmitEmpty), (Bold, "bold", OmitEmpty), (Double, "double", OmitEmpty),
               (Separator, "separator", OmitEmpty))

struct PrintDocument {
    std::string Title;
    std::vector<PrintRow> Rows;

    // Throws "invalid-document" for the first broken rule; changes nothing
    // (the title is not trimmed).
    void Validate() const;

    bool operator==(const PrintDocument&) const = default;
};
QV_JSON_FIELDS(PrintDocument, (Title, "title"), (Rows, "rows"))

struct PrintDocumentRequest {
    std::string PrinterId;
    PrintDocument Document;

    bool operator==(const PrintDocumentRequest&) const = default;
};
QV_JSON_FIELDS(PrintDocumentRequest, (PrinterId, "printerId"), (Document, "document"))

}  // namespace qv::domain
