/*
 * Converts a saved printer into a layout and breaks text into lines that fit the paper. Wrap
 * measures in characters and cuts by characters, so accented letters neither shorten a line nor
 * get split.
 */
#include "receipt/rows.hpp"

#include <algorithm>
#include <limits>

#include "base/text.hpp"

namespace qv::receipt {

Layout LayoutOf(const domain::Printer& printer) {
    // Limits the stored 64-bit width to what an int holds before narrowing it, so a huge value
    // cannot wrap round.
    constexpr int64_t kMax = std::numeric_limits<int>::max();
    return Layout{
        .WidthChars = static_cast<int>(std::clamp<int64_t>(printer.WidthChars, -kMax, kMax)),
        .CodePage = printer.CodePage,
        .Cut = printer.Cut,
        .OpenDrawer = printer.OpenDrawer,
        .SkipLogo = printer.SkipLogo,
    };
}

int64_t WidthDots(const Layout& layout) {
    return int64_t{layout.WidthChars} * 12;
}

std::vector<std::string> Wrap(std::string_view text, int width) {
    std::vector<std::string> lines;
    if (width < 1 || base::TrimSpace(text).empty()) return lines;
    const size_t limit = static_cast<size_t>(width);

    size_t spaces = 0;
    while (spaces < text.size() && text[spaces] == ' ') ++spaces;
    // Keeps the indent below the limit, so each line has room for at least one character and
    // cutting a long word always advances.
    const size_t indent = spaces < limit ? spaces : 0;

    std::string line(indent, ' ');
    size_t length = indent;  // in characters
    bool holdsWord = false;
    auto close = [&] {
        lines.push_back(std::move(line));
        line.assign(indent, ' ');
        length = indent;
        holdsWord = false;
    };

    for (std::string_view rest : base::Fields(text)) {
        while (!rest.empty()) {
            const size_t chars = base::CountRunes(rest);
            // The joining space counts too: "Hola mundo" needs 4 + 1 + 5 = 10.
            if (length + (holdsWord ? 1 : 0) + chars <= limit) {
                if (holdsWord) line += ' ';
                line += rest;
                length += (holdsWord ? 1 : 0) + chars;
                holdsWord = true;
                break;
            }
            if (holdsWord) {
                // Ends the line and tries the same word again on an empty one.
                close();
                continue;
            }
            // Only the indent so far and the word does not fit: fill the line exactly.
            const std::string_view head = base::CutRunes(rest, limit - length);
            line += head;
            rest.remove_prefix(head.size());
            close();
        }
    }
    if (holdsWord) close();
    return lines;
}

}  // namespace qv::receipt
