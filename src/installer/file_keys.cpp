/*
 * Keeps registry-like keys on disk: a key path becomes a chain of folders below root_, and the
 * key's values sit in a JSON file in the last one. Key paths are turned into folders, and checked,
 * in folder(). A change to a value reads the whole map with Values(), alters it in memory and
 * hands it to write(), so nothing is cached between calls.
 */
#include <system_error>

#include "base/files.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "installer/keys.hpp"

namespace qv::installer {

namespace fs = std::filesystem;
namespace json = base::json;

namespace {

constexpr std::string_view kValuesFile = "values.json";

}  // namespace

// Splits the key at backslashes and skips empty pieces, so "\Software\\Run\" gives
// root_/Software/Run.
fs::path FileKeyStore::folder(std::string_view key) const {
    fs::path out = root_;
    size_t parts = 0;
    while (!key.empty()) {
        size_t at = key.find('\\');
        std::string_view part = key.substr(0, at);
        key = at == std::string_view::npos ? std::string_view() : key.substr(at + 1);
        if (part.empty()) continue;
        // These pieces could lead outside root_ or name another folder than the key says.
        if (part == "." || part == ".." || part.find('/') != std::string_view::npos ||
            part.find('\0') != std::string_view::npos) {
            throw base::Errorf("clave no válida: %q", part);
        }
        out /= std::string(part);
        ++parts;
    }
    // Without this, an empty key would mean root_ itself, and DeleteKey would erase the whole
    // store.
    if (parts == 0) throw base::Error("clave vacía");
    return out;
}

// A folder made only as the parent of another key counts as existing too, though it holds no
// values.
bool FileKeyStore::KeyExists(std::string_view key) {
    std::error_code ec;
    fs::file_status st = fs::status(folder(key), ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw base::Errorf("abrir la clave: %s", ec.message());
    return fs::is_directory(st);
}

std::map<std::string, FileKeyStore::Value> FileKeyStore::Values(std::string_view key) {
    std::map<std::string, Value> out;
    fs::path file = folder(key) / kValuesFile;
    std::error_code ec;
    if (!fs::exists(file, ec)) return out;
    auto stored = json::Decode<std::map<std::string, json::Value>>(base::ReadFile(file));
    for (auto& [name, value] : stored) {
        if (value.IsString()) {
            // Entries that are neither text nor a number in range are left out, so the next
            // write() of this key drops them.
            out.emplace(name, std::string(value.AsString()));
        } else if (auto n = value.IsNumber() ? value.AsNumber().Int64() : std::nullopt;
                   n && *n >= 0 && *n <= UINT32_MAX) {
            // The range test makes this cast lossless: 4294967295 is kept, 4294967296 is not.
            out.emplace(name, static_cast<uint32_t>(*n));
        }
    }
    return out;
}

std::string FileKeyStore::ReadString(std::string_view key, std::string_view name) {
    try {
        auto values = Values(key);
        auto it = values.find(std::string(name));
        if (it == values.end()) return "";
        // A number is not turned into text; it reads as empty.
        const auto* text = std::get_if<std::string>(&it->second);
        return text ? *text : "";
    } catch (const std::exception&) {
        return "";  // an unreadable value reads as missing
    }
}

// `values` must be the complete set for the key, since the file is replaced and not merged.
void FileKeyStore::write(std::string_view key, const std::map<std::string, Value>& values) {
    std::map<std::string, json::Value> stored;
    for (const auto& [name, value] : values) {
        stored.emplace(name, std::holds_alternative<std::string>(value)
                                 ? json::Value(std::get<std::string>(value))
                                 : json::Value(std::get<uint32_t>(value)));
    }
    fs::path dir = folder(key);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw base::Errorf("crear la clave: %s", ec.message());
    base::WriteFileAtomic(dir / kValuesFile, json::Marshal(stored));
}

void FileKeyStore::set(std::string_view key, std::string_view name, Value value) {
    auto values = Values(key);
    values[std::string(name)] = std::move(value);
    write(key, values);
}

void FileKeyStore::SetString(std::string_view key, std::string_view name, std::string_view value) {
    set(key, name, std::string(value));
}

void FileKeyStore::SetNumber(std::string_view key, std::string_view name, uint32_t value) {
    set(key, name, value);
}

void FileKeyStore::DeleteValue(std::string_view key, std::string_view name) {
    if (!KeyExists(key)) return;
    auto values = Values(key);
    // Nothing was removed, so the file stays untouched.
    if (values.erase(std::string(name)) == 0) return;
    write(key, values);
}

// Keys below this one live in its subfolders and go with it.
void FileKeyStore::DeleteKey(std::string_view key) {
    std::error_code ec;
    fs::remove_all(folder(key), ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw base::Errorf("borrar la clave: %s", ec.message());
}

}  // namespace qv::installer
