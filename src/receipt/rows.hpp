#pragma once

// Printed documents as rows of text for paper of a given width in characters.
// Rows carry no printer codes: the ESC/POS encoder (escpos/escpos.hpp) turns
// them into bytes. Widths count code points of the UTF-8 text (an invalid
// byte counts as one), never bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/receipts.hpp"

namespace qv::receipt {

// Horizontal alignment of a row; the values are the ones ESC/POS justification takes.
enum Align : uint8_t {
    AlignLeft = 0,
    AlignCenter = 1,
    AlignRight = 2,
};

// One printed line, without its line break.
struct Row {
    std::string Text;
    receipt::Align Align = AlignLeft;
    bool Bold = false;
    // Double height.
    bool Double = false;

    bool operator==(const Row&) const = default;
};

// How one printer prints.
struct Layout {
    // Characters per line: 32 or 48 for the printers the registry saves.
    int WidthChars = 0;
    // Code page name, looked up by the encoder.
    std::string CodePage;
    // Cut the paper after the document.
    bool Cut = false;
    // Pulse the cash drawer after the document.
    bool OpenDrawer = false;
    // Never print the store logo on this printer.
    bool SkipLogo = false;

    bool operator==(const Layout&) const = default;
};

// The five fields of a saved printer, one to one, with no default applied.
Layout LayoutOf(const domain::Printer& printer);

// The printable width in dots the logo is scaled against: 12 dots a character.
int64_t WidthDots(const Layout& layout);

// Breaks a text into lines of at most `width` characters, word by word. Runs
// of white space between words become one space; the spaces that start the
// text are an indent repeated on every line (dropped when not narrower than
// the width); a word longer than a line is cut, never inside a character.
// No lines for a blank text or a width below 1.
std::vector<std::string> Wrap(std::string_view text, int width);

}  // namespace qv::receipt
