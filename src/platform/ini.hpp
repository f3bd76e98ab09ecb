#pragma once

// A small INI reader and writer for conf.ini: "[section]" headers, "key =
// value" lines (a ":" also separates; keys may hold spaces), comment lines
// starting with "#" or ";". A value may be quoted with "..." or `...` to keep
// "#", ";" or surrounding spaces; unquoted, "#" or ";" starts a comment.
// Keys before any section belong to the section "DEFAULT". A key given twice
// in a section takes its last value; a section given twice is one section.
//
// Changing a value rewrites only that key's line: comments, blank lines,
// other sections and keys stay as they were written, so a person's edits
// survive the program saving the file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace qv::platform {

// A line that cannot be read. The text names the line (counted from 1).
class IniError : public base::Error {
public:
    IniError(int line, const std::string& problem);
    int Line;
};

class IniFile {
public:
    // Throws IniError for the first line that is neither blank, a comment, a
    // section header nor a key with its separator.
    static IniFile Parse(std::string_view text);

    bool HasSection(std::string_view section) const;
    // The key's value; nothing when the section or the key is missing.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Sets the key's value, adding the key at the end of its section, or the
    // section at the end of the file, when missing. Throws base::Error for a
    // value the file cannot hold: a line break, or both kinds of quote in a
    // value that needs quoting.
    void Set(std::string_view section, std::string_view key, std::string_view value);

    // The file's text: the lines as read, with the changes made since.
    std::string Text() const;

private:
    struct Line {
        enum class Kind { Other, Section, Key };
        Kind kind = Kind::Other;
        std::string raw;
        // Section of the header, or of the key.
        std::string section;
        std::string key;
        std::string value;
    };

    // Index of the line after which a new key of `section` goes; nothing
    // when the section has no header.
    std::optional<size_t> endOfSection(std::string_view section) const;

    std::vector<Line> lines_;
    std::string newline_ = "\n";
    bool bom_ = false;
};

}  // namespace qv::platform
