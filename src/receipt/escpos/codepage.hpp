#pragma once

// The printer character tables the system supports (cp858, cp850, cp437) and
// the transliteration of characters a table cannot print. Only printable
// ASCII and the bytes of a table's own characters ever reach the printer:
// control characters, DEL and anything unknown print as "?", so no text can
// carry printer commands.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv::receipt::escpos {

class CodePage {
public:
    // Lower-case page name: "cp437", "cp850" or "cp858".
    std::string Name;
    // The page number sent with ESC t.
    uint8_t Number = 0;

    // The bytes of a UTF-8 text on this page, character by character; a byte
    // that starts no valid sequence counts as U+FFFD.
    std::string Encode(std::string_view text) const;

    // Appends the printable form of one character: printable ASCII as is, a
    // character of the page as its byte, else its transliteration (each of
    // its characters again through this page), else "?".
    void appendRune(std::string& out, char32_t c) const;

private:
    friend CodePage newCodePage(std::string name, uint8_t number,
                                std::initializer_list<const std::unordered_map<char32_t, uint8_t>*> tables);

    // Characters outside printable ASCII that the page prints, with their byte.
    std::unordered_map<char32_t, uint8_t> chars_;
};

// The page of a name compared under Unicode simple case folding (not
// trimmed); DefaultCodePage for an empty name; null for any other.
const CodePage* LookupCodePage(std::string_view name);

// cp858.
const CodePage& DefaultCodePage();

}  // namespace qv::receipt::escpos
