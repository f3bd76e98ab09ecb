/*
 * Turns INI text into a list of line records and back. Parse keeps each line's raw text beside the
 * section, key and value read from it; lookups use the parsed fields, while Text joins only the
 * raw ones. Set must therefore update both, and it goes through the same quoting rules that the
 * reader undoes.
 */
#include "platform/ini.hpp"

#include "base/format.hpp"
#include "base/text.hpp"

namespace qv::platform {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
constexpr std::string_view kDefaultSection = "DEFAULT";

// An unquoted value ends at a comment; a quoted one is what the quotes hold.
std::string readValue(std::string_view text) {
    // Text after the closing quote is dropped: `"a #b" ; note` gives `a #b`. A quote that is never
    // closed falls through to the unquoted rule and stays part of the value.
    text = base::TrimSpace(text);
    for (char quote : {'"', '`'}) {
        if (text.size() >= 2 && text.front() == quote) {
            size_t close = text.find(quote, 1);
            if (close != std::string_view::npos) return std::string(text.substr(1, close - 1));
        }
    }
    size_t comment = text.find_first_of("#;");
    return std::string(base::TrimSpace(text.substr(0, comment)));
}

// The value as it must be written to read back the same; nothing when it
// needs quotes and holds both kinds, which no form of the line can keep.
std::optional<std::string> writeValue(std::string_view value) {
    // Each test matches something readValue would alter: a comment sign, outer spaces or a leading
    // quote. A quote further in, as in `5" disk`, needs no quoting.
    bool plain = value.find_first_of("#;") == std::string_view::npos && base::TrimSpace(value) == value &&
                 !value.starts_with('"') && !value.starts_with('`');
    if (plain) return std::string(value);
    if (value.find('"') == std::string_view::npos) return "\"" + std::string(value) + "\"";
    if (value.find('`') == std::string_view::npos) return "`" + std::string(value) + "`";
    return std::nullopt;
}

std::string keyLine(std::string_view key, std::string_view value) {
    std::string line = std::string(key) + " =";
    // The dereference relies on the value being writable, which Set checks before calling. An
    // empty value leaves just `key =`, with no trailing space.
    if (!value.empty()) line += " " + *writeValue(value);
    return line;
}

}  // namespace

IniError::IniError(int line, const std::string& problem)
    : base::Error(base::Format("línea %d: %s", line, problem)), Line(line) {}

IniFile IniFile::Parse(std::string_view text) {
    IniFile file;
    // Left in place, the mark would become part of the first line's key or hide the `[` of a
    // header.
    if (text.starts_with(kBOM)) {
        file.bom_ = true;
        text.remove_prefix(kBOM.size());
    }
    if (text.find("\r\n") != std::string_view::npos) file.newline_ = "\r\n";

    std::string section(kDefaultSection);
    int number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // A final newline leaves nothing to read, so `a=1\n` gives one line, not an extra blank
        // one.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The raw text is held without its line ending, because Text adds newline_ after every
        // line.
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        ++number;

        Line line;
        line.raw = std::string(raw);
        std::string_view trimmed = base::TrimSpace(raw);
        if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') {
            // Kind::Other keeps the line as it is.
        } else if (trimmed.front() == '[') {
            // The last bracket closes the name, so `[a]b]` names the section `a]b`; anything after
            // that bracket is ignored.
            size_t close = trimmed.rfind(']');
            if (close == std::string_view::npos) {
                throw IniError(number, "falta el «]» que cierra el nombre de la sección");
            }
            std::string_view name = base::TrimSpace(trimmed.substr(1, close - 1));
            if (name.empty()) throw IniError(number, "la sección no tiene nombre");
            section = std::string(name);
            line.kind = Line::Kind::Section;
            line.section = section;
        } else {
            // The first separator of either kind splits the line: `a:b=c` is key `a` with value
            // `b=c`.
            size_t sep = trimmed.find_first_of("=:");
            if (sep == std::string_view::npos) {
                throw IniError(number, base::Format("se esperaba «clave = valor» y se encontró %q",
                                                    base::CutRunes(trimmed, 60)));
            }
            std::string_view key = base::TrimSpace(trimmed.substr(0, sep));
            if (key.empty()) throw IniError(number, "falta el nombre de la clave antes del «=»");
            line.kind = Line::Kind::Key;
            line.section = section;
            line.key = std::string(key);
            line.value = readValue(trimmed.substr(sep + 1));
        }
        file.lines_.push_back(std::move(line));
    }
    return file;
}

bool IniFile::HasSection(std::string_view section) const {
    for (const auto& line : lines_) {
        // Keys ahead of any header carry the default section's name, so that section exists
        // without a header.
        if (line.section == section && (line.kind == Line::Kind::Section || section == kDefaultSection)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
    std::optional<std::string> value;
    for (const auto& line : lines_) {
        // The scan runs on after a match, so the last duplicate wins.
        if (line.kind == Line::Kind::Key && line.section == section && line.key == key) value = line.value;
    }
    return value;
}

std::optional<size_t> IniFile::endOfSection(std::string_view section) const {
    std::optional<size_t> at;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.section != section) continue;
        // A later header of the same name continues the section there.
        if (line.kind == Line::Kind::Section || (line.kind == Line::Kind::Key && at)) at = i;
    }
    return at;
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        throw base::Errorf("el valor de %q no puede tener saltos de línea", key);
    }
    // Both checks come before any change, so a rejected value leaves the lines untouched.
    if (!writeValue(value)) {
        throw base::Errorf("el valor de %q necesita comillas y ya lleva las dos clases (\" y `)", key);
    }
    // Searching backwards finds the duplicate that Get reports; changing an earlier one would have
    // no visible effect.
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
        if (it->kind == Line::Kind::Key && it->section == section && it->key == key) {
            it->value = std::string(value);
            it->raw = keyLine(key, value);
            return;
        }
    }
    Line line;
    line.kind = Line::Kind::Key;
    line.section = std::string(section);
    line.key = std::string(key);
    line.value = std::string(value);
    line.raw = keyLine(key, value);
    if (auto at = endOfSection(section)) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*at + 1), std::move(line));
        return;
    }
    // A blank line sets the new section apart, unless the file is empty or already ends in one.
    if (!lines_.empty() && !base::TrimSpace(lines_.back().raw).empty()) lines_.push_back(Line{});
    Line header;
    header.kind = Line::Kind::Section;
    header.section = std::string(section);
    header.raw = "[" + std::string(section) + "]";
    lines_.push_back(std::move(header));
    lines_.push_back(std::move(line));
}

std::string IniFile::Text() const {
    std::string out = bom_ ? std::string(kBOM) : "";
    for (const auto& line : lines_) {
        out += line.raw;
        out += newline_;
    }
    return out;
}

}  // namespace qv::platform
