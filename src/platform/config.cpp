/*
 * Fills settings records from command-line flags and environment variables, and reads and writes
 * one INI file. For a group of fields, a FlagSet takes its defaults from them, the command line is
 * filtered down to that group's flags and parsed, and then each field takes its environment
 * variable if usable, else its flag. The INI side keeps no parsed state: a configController holds
 * a path and goes through readIni for each operation. Config finds that path once, binding its own
 * flag through the same machinery, so SetProgramArgs has to run before the first call to Config.
 */
#include "platform/config.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "platform/ini.hpp"
#include "platform/paths.hpp"

namespace qv::platform {

namespace {

// A function-local static is built on first use, so the list can be reached even while other
// static objects are still being initialised.
std::vector<std::string>& programArgs() {
    static std::vector<std::string> args;
    return args;
}

// Lower-casing first makes "TRUE" and "True" match. The set is narrower than the one Flag::Set
// takes: "-on=T" works as a flag, while a variable holding "T" is refused here.
std::optional<bool> parseBool(std::string_view text) {
    std::string lower = base::ToLower(text);
    if (lower == "true" || lower == "1") return true;
    if (lower == "false" || lower == "0") return false;
    return std::nullopt;
}

// Fills problem only on failure, so setFieldValue can tell an overflow from text that is no
// number; callers that need just success or failure leave it out.
std::optional<int64_t> parseInt(std::string_view text, std::string* problem = nullptr) {
    int64_t value = 0;
    // from_chars accepts a minus sign but no plus, so one leading plus is removed: "+5" is read as
    // "5".
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses trailing text. For "1.5" from_chars succeeds with 1 but stops at the
    // dot, so the result is dropped. Blanks are not skipped either, so " 3" fails.
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return value;
    if (problem) *problem = ec == std::errc::result_out_of_range ? "fuera de rango" : "no es un número";
    return std::nullopt;
}

// One flag of a flag set, with the value the command line gave it.
struct Flag {
    enum class Kind { Bool, Int, Text, List };

    std::string name;
    std::string usage;
    Kind kind = Kind::Text;
    bool boolValue = false;
    int64_t intValue = 0;
    std::string textValue;
    std::vector<std::string> listValue;

    // Gives the value as text that setFieldValue can read back for on/off, integer and text flags;
    // LoadExternalConfig relies on this to copy flags into fields.
    std::string Print() const {
        switch (kind) {
            case Kind::Bool:
                return boolValue ? "true" : "false";
            case Kind::Int:
                return std::to_string(intValue);
            case Kind::Text:
                return textValue;
            case Kind::List: {
                std::string out;
                for (size_t i = 0; i < listValue.size(); ++i) out += (i ? ";" : "") + listValue[i];
                return out;
            }
        }
        return "";
    }

    // Sets the value from the command line; false when it does not convert.
    bool Set(std::string_view text) {
        // When the text does not convert, the value held so far stays, which is how a rejected
        // flag keeps its default.
        switch (kind) {
            case Kind::Bool: {
                // The words the standard flag parser takes for on and off.
                static constexpr std::string_view on[] = {"1", "t", "T", "TRUE", "true", "True"};
                static constexpr std::string_view off[] = {"0", "f", "F", "FALSE", "false", "False"};
                if (std::find(std::begin(on), std::end(on), text) != std::end(on)) {
                    boolValue = true;
                    return true;
                }
                if (std::find(std::begin(off), std::end(off), text) != std::end(off)) {
                    boolValue = false;
                    return true;
                }
                return false;
            }
            case Kind::Int: {
                auto v = parseInt(text);
                if (v) intValue = *v;
                return v.has_value();
            }
            case Kind::Text:
                textValue = std::string(text);
                return true;
            case Kind::List:
                // Appends instead of replacing, so "-item a -item b" collects both a and b in the
                // order given.
                listValue.emplace_back(text);
                return true;
        }
        return false;
    }
};

// Supplies a flag's default from the field's present value when no default text is given. A list
// yields an empty text because FlagSet starts list flags empty and does not read their default.
std::string printField(const FieldRef& field) {
    return std::visit(
        [](auto* p) -> std::string {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, bool>) {
                return *p ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::string>) {
                return *p;
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                return "";
            } else {
                return std::to_string(*p);
            }
        },
        field);
}

class FlagSet {
public:
    explicit FlagSet(std::span<const FlagField> fields) {
        for (size_t i = 0; i < fields.size(); ++i) {
            const FlagField& f = fields[i];
            // A field without a flag gets no entry, so positions in fields and flags_ can drift
            // apart. With flags "a", none and "b", byField_ holds (0,0) and (2,1).
            if (f.flag.empty()) continue;
            Flag flag;
            flag.name = std::string(f.flag);
            flag.usage = std::string(f.usage);
            // The default passes through text whichever source it has, so the branches below parse
            // a single form. A default that does not convert becomes false or 0.
            std::string def = f.defaultText.empty() ? printField(f.field) : std::string(f.defaultText);
            std::visit(
                [&](auto* p) {
                    using T = std::remove_pointer_t<decltype(p)>;
                    if constexpr (std::is_same_v<T, bool>) {
                        flag.kind = Flag::Kind::Bool;
                        flag.boolValue = parseBool(def).value_or(false);
                    } else if constexpr (std::is_same_v<T, std::string>) {
                        flag.kind = Flag::Kind::Text;
                        flag.textValue = def;
                    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                        flag.kind = Flag::Kind::List;
                    } else {
                        flag.kind = Flag::Kind::Int;
                        flag.intValue = parseInt(def).value_or(0);
                    }
                },
                f.field);
            // Taken before push_back, size() is the position the new flag is about to get. Indices
            // are stored because pointers into flags_ would dangle when the vector grows.
            byField_.emplace_back(i, flags_.size());
            flags_.push_back(std::move(flag));
        }
    }

    // The pointer refers into flags_, which grows only in the constructor, so it stays valid while
    // this set exists and is not moved or copied. If two flags share a name, the first is found.
    Flag* Find(std::string_view name) {
        for (auto& f : flags_) {
            if (f.name == name) return &f;
        }
        return nullptr;
    }

    // The flag bound to field number `index`, if any.
    const Flag* ForField(size_t index) const {
        for (auto [field, flag] : byField_) {
            if (field == index) return &flags_[flag];
        }
        return nullptr;
    }

    // The arguments that belong to this set: its flags (one or two hyphens,
    // a value after "=" or, for flags that are not on/off, as the next
    // argument); every other argument is dropped.
    std::vector<std::string> FilterArgsFor(std::span<const std::string> args) {
        std::vector<std::string> out;
        for (size_t i = 0; i < args.size(); ++i) {
            std::string_view arg = args[i];
            if (!arg.starts_with('-')) continue;
            // Strips the leading hyphens just for the lookup. An argument of hyphens alone gives
            // an empty name, which matches no flag because the constructor skips empty names.
            std::string_view name =
                arg.substr(arg.find_first_not_of('-') == std::string_view::npos ? arg.size()
                                                                                : arg.find_first_not_of('-'));
            size_t eq = name.find('=');
            std::string_view value = eq == std::string_view::npos ? std::string_view() : name.substr(eq + 1);
            Flag* flag = Find(name.substr(0, eq));
            if (flag == nullptr) continue;
            // The argument is kept as written, so one with three hyphens before a known name still
            // reaches Parse and is reported there as malformed.
            out.emplace_back(arg);
            std::string current = flag->Print();
            bool onOff = current == "true" || current == "false";
            if (value.empty() && !onOff && i + 1 < args.size() && !args[i + 1].starts_with('-')) {
                // Advancing i here keeps the value from being looked at again as an argument of
                // its own.
                out.push_back(args[++i]);
            }
        }
        return out;
    }

    // Parses as the standard flag parser does, stopping at the first
    // argument that is no flag. False (after reporting) on a malformed one.
    bool Parse(std::span<const std::string> args, std::ostream& errors) {
        for (size_t i = 0; i < args.size(); ++i) {
            std::string_view arg = args[i];
            if (arg.size() < 2 || arg.front() != '-') return true;
            size_t hyphens = arg[1] == '-' ? 2 : 1;
            if (hyphens == 2 && arg.size() == 2) return true;  // "--" ends the flags
            std::string_view name = arg.substr(hyphens);
            if (name.empty() || name.front() == '-' || name.front() == '=') {
                return fail(errors, base::Format("sintaxis de flag incorrecta: %s", arg));
            }
            size_t eq = name.find('=');
            // The optional tells "-name=" (an empty value) from "-name" (no value yet, so the next
            // argument is needed).
            std::optional<std::string_view> value;
            if (eq != std::string_view::npos) {
                // Only the first equals sign splits, so "-name=a=b" gives the value "a=b".
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            Flag* flag = Find(name);
            if (flag == nullptr) return fail(errors, base::Format("flag no definido: -%s", name));
            // An on/off flag standing alone means on and leaves the next argument untouched;
            // switching it off takes the "=" form, as in "-on=false".
            if (flag->kind == Flag::Kind::Bool && !value) {
                flag->boolValue = true;
                continue;
            }
            if (!value) {
                if (i + 1 >= args.size())
                    return fail(errors, base::Format("el flag necesita un valor: -%s", name));
                // The next argument is taken whatever it looks like, so a negative number can be a
                // value at this point.
                value = args[++i];
            }
            // Flags set earlier in the loop keep their new values when this one fails; parsing
            // simply ends here.
            if (!flag->Set(*value)) {
                return fail(errors, base::Format("valor inválido %q para el flag -%s", *value, name));
            }
        }
        return true;
    }

private:
    // Returns false in every case so that Parse can report and leave in one statement. On/off
    // flags are listed without a type word.
    bool fail(std::ostream& errors, const std::string& problem) {
        errors << problem << "\nUso:\n";
        for (const auto& f : flags_) {
            errors << "  -" << f.name;
            if (f.kind == Flag::Kind::Int) errors << " int";
            if (f.kind == Flag::Kind::Text) errors << " string";
            if (f.kind == Flag::Kind::List) errors << " value";
            errors << "\n    \t" << f.usage << "\n";
        }
        errors.flush();
        return false;
    }

    std::vector<Flag> flags_;
    // Pairs of field index and position in flags_, for the fields that have a flag.
    std::vector<std::pair<size_t, size_t>> byField_;
};

struct configSource {
    std::string Config;

    // The entry points at this object's own member, so the object must stay in place while the
    // list is used. An empty Config after loading means neither flag nor variable named a file.
    std::vector<FlagField> flagFields() {
        return {{"config", "CONFIG_PATH", "Ruta de archivo de configuración", "", &Config}};
    }
};

// Reading and parsing fail in separate blocks because their messages differ: a read failure
// carries its cause, a syntax failure carries the parser's text with the line number.
IniFile readIni(const std::string& path) {
    std::string text;
    try {
        text = base::ReadFile(path);
    } catch (...) {
        throw base::Errorf("no se pudo leer el archivo de configuración %s: %w", path,
                           std::current_exception());
    }
    try {
        return IniFile::Parse(text);
    } catch (const IniError& e) {
        throw base::Errorf("el archivo de configuración %s tiene un error en la %s", path, e.Text());
    }
}

}  // namespace

void SetProgramArgs(std::vector<std::string> args) {
    programArgs() = std::move(args);
}

// Returns a reference to the stored list, so a later SetProgramArgs changes what the holder sees.
const std::vector<std::string>& ProgramArgs() {
    return programArgs();
}

void LoadExternalConfig(std::span<const FlagField> fields) {
    LoadExternalConfig(fields, ProgramArgs(), std::cerr);
}

void LoadExternalConfig(std::span<const FlagField> fields, std::span<const std::string> args,
                        std::ostream& errors) {
    FlagSet set(fields);
    // The result is not needed: after a malformed flag, the flags already parsed hold their new
    // values and the others their defaults, and the loop below applies both.
    set.Parse(set.FilterArgsFor(args), errors);
    for (size_t i = 0; i < fields.size(); ++i) {
        const FlagField& f = fields[i];
        if (!f.env.empty()) {
            // getenv needs a terminated string, which a string_view does not promise; the
            // temporary copy lives until the call returns.
            const char* value = std::getenv(std::string(f.env).c_str());
            if (value != nullptr && *value != '\0') {
                try {
                    setFieldValue(f.field, value);
                    // Reached only when the conversion succeeded. On a throw setFieldValue has
                    // left the field alone, and control falls through to the flag below.
                    continue;
                } catch (const base::Error&) {
                    // An unusable variable is ignored: the flag or its default applies.
                }
            }
        }
        const Flag* flag = set.ForField(i);
        // A field with neither a usable variable nor a flag keeps the value it came with.
        if (flag == nullptr) continue;
        if (flag->kind == Flag::Kind::List) {
            // Copied directly, since going through Print and splitList would cut an item such as
            // "c;d" in two. With no items given, the field keeps its own list.
            if (!flag->listValue.empty()) *std::get<std::vector<std::string>*>(f.field) = flag->listValue;
            continue;
        }
        try {
            setFieldValue(f.field, flag->Print());
        } catch (const base::Error&) {
            // The flag parser already accepted the value; nothing else can fail here.
        }
    }
}

void setFieldValue(const FieldRef& field, std::string_view text) {
    // Each branch converts into a local and assigns last, so a throw leaves the target as it was.
    std::visit(
        [&](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, bool>) {
                auto v = parseBool(text);
                if (!v) throw base::Errorf("error al convertir %s a booleano", text);
                *p = *v;
            } else if constexpr (std::is_same_v<T, std::string>) {
                *p = std::string(text);
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                auto items = splitList(text);
                if (items.empty()) throw base::Errorf("la lista %q no tiene elementos", text);
                *p = std::move(items);
            } else {
                std::string problem;
                auto v = parseInt(text, &problem);
                if (!v) throw base::Errorf("error al convertir %s a entero: %s", text, problem);
                // Matters when T is narrower than int64_t: 3000000000 parses, yet exceeds a 32-bit
                // int and would be altered by the cast. For int64_t itself the test cannot fail.
                if (*v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) {
                    throw base::Errorf("error al convertir %s a entero: %s", text, "fuera de rango");
                }
                *p = static_cast<T>(*v);
            }
        },
        field);
}

// Traced on "c;d";e;; with the quotes in the text: the first semicolon is inside quotes and stays,
// the second closes the item c;d, the third closes e, and the last finds an empty item and drops
// it.
std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            // A quote only toggles the state and is not copied. If it is never closed, the rest of
            // the text, semicolons included, forms one item.
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            if (!item.empty()) items.push_back(std::move(item));
            // A moved-from string has an unspecified value, so it is cleared before being filled
            // again.
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

bool configController::HasSection(std::string_view section) const {
    return readIni(path_).HasSection(section);
}

void configController::getData(std::string_view section, std::span<const IniField> fields) const {
    IniFile file = readIni(path_);
    if (!file.HasSection(section)) return;
    for (const auto& f : fields) {
        auto value = file.Get(section, f.key);
        // An empty value counts as missing, so a line like "name =" leaves the record's default in
        // place.
        if (value && !value->empty()) *f.value = *value;
    }
}

void configController::putData(std::string_view section, std::span<const IniField> fields) const {
    // Outside the try block, so a read or syntax error keeps its own message instead of being
    // wrapped as a failure to save.
    IniFile file = readIni(path_);
    try {
        // Changes are made in memory first. If Set refuses a value, the write below is not reached
        // and the file on disk stays as it was.
        for (const auto& f : fields) file.Set(section, f.key, *f.value);
        base::WriteFileAtomic(path_, file.Text(), {.ownerOnly = true});
    } catch (...) {
        throw base::Errorf("no se pudo guardar el archivo de configuración %s: %w", path_,
                           std::current_exception());
    }
}

configController loadConfig(std::span<const std::string> args, std::ostream& out) {
    configSource source;
    auto fields = source.flagFields();
    LoadExternalConfig(fields, args, std::cerr);
    // A path from the flag or the variable is made absolute here, so a later change of working
    // directory does not move the file.
    std::string path = source.Config.empty() ? DataPath({"conf.ini"}) : AbsPath({source.Config});
    if (!FileExists(path)) {
        std::error_code ec;
        // An error is collected instead of thrown: whether the file opens decides the outcome, and
        // ec then serves to explain a failure.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        // Append mode creates the file but does not truncate it, so content written by someone
        // else since the existence check survives.
        std::ofstream created(path, std::ios::app);
        if (!created) {
            throw base::Errorf("no se pudo crear el archivo de configuración %s: %s", path,
                               ec ? ec.message() : std::string("no se pudo abrir para escribir"));
        }
    }
    out << "Archivo de configuración cargado: " << path << "\n";
    out.flush();
    return configController(path);
}

const configController& Config() {
    static std::once_flag once;
    static std::optional<configController> controller;
    // If loadConfig throws, call_once does not count the call as done, so the exception reaches
    // the caller and the next call tries again. After a success, new program arguments no longer
    // change the path.
    std::call_once(once, [] { controller.emplace(loadConfig(ProgramArgs(), std::cout)); });
    return *controller;
}

std::vector<std::string> CORSAllowOrigins(const configController& config) {
    struct serverIniConfig {
        std::string AllowOrigins;
        std::vector<IniField> iniFields() { return {{"allow origins", &AllowOrigins}}; }
    } server;
    config.GetData("Server", server);
    std::vector<std::string> origins;
    std::string_view rest = server.AllowOrigins;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        // On the last piece comma is npos, and substr then takes everything that remains.
        auto piece = base::TrimSpace(rest.substr(0, comma));
        if (!piece.empty()) origins.emplace_back(piece);
        // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return origins;
}

std::vector<std::string> CORSAllowOrigins() {
    return CORSAllowOrigins(Config());
}

}  // namespace qv::platform
