#include "platform/device_key.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "auth/devices.hpp"
#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "platform/paths.hpp"

namespace qv::platform {

namespace {

std::optional<std::string> readDeviceKey(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    std::string text = base::ReadFile(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto key = base::Base64Decode(text, base::Base64Encoding::RawURL);
    if (!key || key->size() != auth::kDeviceKeyBytes) return std::nullopt;
    return key;
}

}  // namespace

std::string LoadDeviceKey(const std::string& path) {
    try {
        if (auto key = readDeviceKey(path)) return *key;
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
