#pragma once

// The user's key store: on Windows the registry under HKEY_CURRENT_USER;
// elsewhere a small store of files in place of it, with the same key paths
// ("Software\...\Uninstall\QuorvaneServer"). Values are texts or 32-bit
// numbers. A missing key or value is never an error when reading or
// removing: it means that the thing is absent.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace qv::installer {

class KeyStore {
public:
    virtual ~KeyStore() = default;

    // Whether the key can be opened for reading: false when it does not
    // exist; throws base::Error for any other failure.
    virtual bool KeyExists(std::string_view key) = 0;
    // The text value `name` of the key; empty when the key or the value is
    // missing or cannot be read as text.
    virtual std::string ReadString(std::string_view key, std::string_view name) = 0;
    // Create the key (with its parents) when missing and set the value.
    // Throw base::Error.
    virtual void SetString(std::string_view key, std::string_view name, std::string_view value) = 0;
    virtual void SetNumber(std::string_view key, std::string_view name, uint32_t value) = 0;
    // Throw base::Error for failures other than a missing key or value.
    virtual void DeleteValue(std::string_view key, std::string_view name) = 0;
    virtual void DeleteKey(std::string_view key) = 0;
};

// The store of files: one folder per key below `root`, its values in one
// file in that folder, replaced whole at every change.
class FileKeyStore final : public KeyStore {
public:
    using Value = std::variant<std::string, uint32_t>;

    explicit FileKeyStore(std::filesystem::path root) : root_(std::move(root)) {}

    bool KeyExists(std::string_view key) override;
    std::string ReadString(std::string_view key, std::string_view name) override;
    void SetString(std::string_view key, std::string_view name, std::string_view value) override;
    void SetNumber(std::string_view key, std::string_view name, uint32_t value) override;
    void DeleteValue(std::string_view key, std::string_view name) override;
    void DeleteKey(std::string_view key) override;

    // Every value of the key (none when it does not exist). Throws base::Error.
    std::map<std::string, Value> Values(std::string_view key);

private:
    std::filesystem::path folder(std::string_view key) const;
    void write(std::string_view key, const std::map<std::string, Value>& values);
    void set(std::string_view key, std::string_view name, Value value);

    std::filesystem::path root_;
};

// The user's own store: the registry on Windows, a FileKeyStore in the
// user's data folder elsewhere.
std::shared_ptr<KeyStore> UserKeyStore();

}  // namespace qv::installer
