#pragma once

// The server's settings: the file conf.ini, command-line flags and
// environment variables.
//
// Each group of settings is a plain record that lists its bindable fields
// once (flagFields) and has them filled by LoadExternalConfig from the whole
// command line and the environment; an environment variable that is set, not
// empty and valid wins over the flag. Each group picks its own flags out of
// the one command line and ignores everyone else's, so groups bind at
// different times without knowing each other.
//
// conf.ini is read from disk at every call, so edits made while the server
// runs are seen by later reads. A record lists its INI keys once (iniFields).

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::platform {

// The program's arguments without its own path, fixed once at start.
void SetProgramArgs(std::vector<std::string> args);
const std::vector<std::string>& ProgramArgs();

// A bindable field: on/off, integer, text, or list of texts (a repeatable flag).
using FieldRef = std::variant<bool*, int*, int64_t*, std::string*, std::vector<std::string>*>;

struct FlagField {
    // The flag's name, without hyphens; empty for no flag.
    std::string_view flag;
    // A variable that can set the field; empty for none.
    std::string_view env;
    // The flag's help text.
    std::string_view usage;
    // The flag's default as text; empty: the field's value at the call.
    std::string_view defaultText;
    FieldRef field;
};

// Fills the fields from the program's arguments and the environment. A
// malformed flag value is reported on standard error with the flags' help;
// that flag and the ones after it keep their defaults, and the environment
// still applies. A variable whose value does not convert is ignored.
void LoadExternalConfig(std::span<const FlagField> fields);
// The same over `args`, reporting on `errors`.
void LoadExternalConfig(std::span<const FlagField> fields, std::span<const std::string> args,
                        std::ostream& errors);

template <class Record>
void LoadExternalConfig(Record& record) {
    auto fields = record.flagFields();
    LoadExternalConfig(fields);
}

// Converts `text` into the field: on/off from "true"/"1"/"false"/"0" (any
// case), integers in decimal, lists split by splitList (at least one item),
// texts as they are. Throws base::Error and leaves the field unchanged when
// the text does not convert.
void setFieldValue(const FieldRef& field, std::string_view text);

// The items of a list text: split at ";", where a double-quoted stretch may
// hold ";" and loses its quotes; empty items dropped.
std::vector<std::string> splitList(std::string_view text);

// A text field tied to an INI key.
struct IniField {
    std::string_view key;
    std::string* value;
};

// conf.ini: the file in use. Every operation reads the file again; a file
// that cannot be read, parsed or saved throws base::Error whose text names
// the file (and the line, for a malformed one).
class configController {
public:
    explicit configController(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }

    bool HasSection(std::string_view section) const;

    // Fills the record's fields from the section's keys; missing keys and
    // empty values leave a field as it is, and so does a missing section.
    template <class Record>
    void GetData(std::string_view section, Record& record) const {
        auto fields = record.iniFields();
        getData(section, fields);
    }
    // Writes the record's fields into the section (made when missing) and
    // saves the file, keeping its other lines as they were.
    template <class Record>
    void PutData(std::string_view section, Record& record) const {
        auto fields = record.iniFields();
        putData(section, fields);
    }

    void getData(std::string_view section, std::span<const IniField> fields) const;
    void putData(std::string_view section, std::span<const IniField> fields) const;

private:
    std::string path_;
};

// The process-wide conf.ini, located on first use: the flag "config" or
// CONFIG_PATH (against the working directory), else conf.ini in the data
// directory. A missing file is created empty (its folder too). Throws
// base::Error when it cannot be created.
const configController& Config();

// Locates (and creates when missing) the configuration file given by `args`
// and the environment; prints the line telling which file was loaded.
configController loadConfig(std::span<const std::string> args, std::ostream& out);

// The origins of the `allow origins` key of the `Server` section: split at
// ",", trimmed, empty pieces dropped. No section or no value: none.
std::vector<std::string> CORSAllowOrigins(const configController& config);
std::vector<std::string> CORSAllowOrigins();

}  // namespace qv::platform
