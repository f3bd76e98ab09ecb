/*
 * Keeps the list of printers in a JSON file that is read and written whole. Load decodes the file
 * into a new list on each call, and Save replaces the content with the list it gets, so a caller
 * changing one printer must pass the others too. On the way out the compact JSON is laid out again
 * token by token, to be readable by a person.
 */
#include "printing/printers_file.hpp"

#include <optional>
#include <system_error>

#include "base/files.hpp"
#include "base/format.hpp"
#include "base/json.hpp"

namespace qv::printing {

namespace {

// Compact JSON laid out one member per line, two spaces per level; empty
// containers stay "[]" and "{}".
std::string indented(std::string_view compact) {
    namespace json = base::json;
    std::string out;
    json::Tokenizer tokens(compact);
    size_t depth = 0;
    bool opened = false;    // the last token opened a container
    bool afterKey = false;  // the last token was a key
    bool first = true;
    auto newline = [&] {
        out += '\n';
        out.append(depth * 2, ' ');
    };
    // Separators are written before a token, from what the previous one was. [{"a":1,"b":[]}]
    // gives "[", then "{" at two spaces, "a": 1, and "b": [] at four, and the closing brackets
    // back at two and zero.
    for (json::Token t = tokens.Next(); t.kind != json::TokenKind::End; t = tokens.Next()) {
        const bool closing = t.kind == json::TokenKind::EndObject || t.kind == json::TokenKind::EndArray;
        if (closing) {
            // Lowered before the line break, so the bracket lines up with the line that opened its
            // container.
            --depth;
            if (!opened) newline();
        } else if (opened) {
            newline();
        } else if (!first && !afterKey) {
            // Reached only by a further member or element: the first token and a value after its
            // key get no comma.
            out += ',';
            newline();
        }
        first = false;
        opened = false;
        afterKey = t.kind == json::TokenKind::Key;
        switch (t.kind) {
            case json::TokenKind::BeginObject:
            case json::TokenKind::BeginArray:
                out += t.kind == json::TokenKind::BeginObject ? '{' : '[';
                ++depth;
                opened = true;
                break;
            case json::TokenKind::EndObject:
                out += '}';
                break;
            case json::TokenKind::EndArray:
                out += ']';
                break;
            case json::TokenKind::Key:
                out += '"';
                // Put between the quotes as the tokenizer gives it; nothing is escaped here.
                out += tokens.Text(t);
                out += "\": ";
                break;
            case json::TokenKind::String:
                out += '"';
                out += tokens.Text(t);
                out += '"';
                break;
            default:
                out += tokens.Text(t);
                break;
        }
    }
    return out;
}

}  // namespace

std::vector<domain::Printer> PrintersFile::Load() {
    std::error_code ec;
    // Only a file known to be absent means no printers. If the check itself fails, the read below
    // is still tried.
    if (!std::filesystem::exists(Path, ec) && !ec) return {};
    const std::string text = base::ReadFile(Path);
    // Keys this version does not know are skipped, as a newer version may write them.
    auto printers = base::json::Decode<std::optional<std::vector<domain::Printer>>>(
        text, base::json::DecodeOptions{.ignoreUnknownKeys = true});
    // An empty optional, as from a JSON null, also counts as no printers.
    return printers ? std::move(*printers) : std::vector<domain::Printer>{};
}

void PrintersFile::Save(const std::vector<domain::Printer>& printers) {
    const std::filesystem::path dir = Path.parent_path();
    // A bare file name has no parent, so there is nothing to create.
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) throw base::Errorf("mkdir %s: %s", dir.string(), ec.message());
    }
    // The text is complete before the write begins, so a failure to encode leaves the previous
    // file as it was.
    base::WriteFileAtomic(Path, indented(base::json::Marshal(printers)) + "\n", {.ownerOnly = true});
}

}  // namespace qv::printing
