#include "platform/device_key.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "auth/devices.hpp"
#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "platform/paths.hpp"

namespace qv::platform {

namespace {

// The key a key file holds, or why it holds none.
struct storedKey {
    std::optional<std::string> key;
    std::string fault;
};

storedKey parseDeviceKey(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) return {std::nullopt, "estaba vacía"};
    auto key = base::Base64Decode(text, base::Base64Encoding::RawURL);
    if (!key) return {std::nullopt, "no era una clave"};
    if (key->size() != auth::kDeviceKeyBytes) {
        return {std::nullopt,
                base::Format("tenía %d bytes en vez de %d", key->size(), auth::kDeviceKeyBytes)};
    }
    return {std::move(key), ""};
}

// What the file at `path` holds, looked at without following a link.
storedKey readDeviceKey(const std::string& path) {
    // A link may lead anywhere: a key is only ever a file of the data folder.
    if (base::UnusualEntry(path) == "enlace simbólico") return {std::nullopt, "era un enlace simbólico"};
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (ec == std::errc::no_such_file_or_directory) return {std::nullopt, "no estaba"};
    // Anything else that keeps it from being looked at is the reading's to report.
    return parseDeviceKey(base::ReadFile(path));
}

}  // namespace

std::string LoadDeviceKey(const std::string& path, bool expected) {
    try {
        storedKey stored = readDeviceKey(path);
        if (stored.key) return std::move(*stored.key);
        if (expected || stored.fault != "no estaba") {
            // Every browser it made known is unknown from now on: the owner
            // must be able to tell why she is held back with the rest.
            base::Logf(
                "platform: la clave de dispositivos %s %s; se hizo una nueva y los navegadores reconocidos "
                "deberán iniciar sesión otra vez para volver a serlo",
                path, stored.fault);
        }
        std::string key = auth::NewDeviceKey();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        base::WriteFileAtomic(path, base::Base64Encode(key, base::Base64Encoding::RawURL) + "\n",
                              {.ownerOnly = true});
        return key;
    } catch (...) {
        base::Logf(
            "platform: la clave de dispositivos %s no se pudo leer ni guardar; los dispositivos "
            "reconocidos valen hasta que el servidor se detenga: %v",
            path, std::current_exception());
        return auth::NewDeviceKey();
    }
}

std::string DeviceKeyFile() {
    return ServerDir().Resolve({"device.key"});
}

}  // namespace qv::platform
