#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "api/http_server.hpp"
#include "api/server.hpp"
#include "api/static_files.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "cmd/server/commands.hpp"
#include "embedded/web_dist_fs.hpp"
#include "platform/data_dir.hpp"
#include "service/services.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::cmd::server {

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The extra origins allowed by cross-origin requests, until the
// configuration file takes over: QUORVANE_ALLOW_ORIGINS split at every ",",
// each piece trimmed, empty ones dropped.
std::vector<std::string> allowOrigins() {
    std::vector<std::string> out;
    const std::string value = env("QUORVANE_ALLOW_ORIGINS");
    std::string_view rest = value;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        auto piece = base::TrimSpace(rest.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace

int runRun(const Invocation&, std::span<const std::string>) {
    const auto& files = WebDistFS();
    if (!api::hasApp(files)) {
        base::Log(kMissingFrontEnd);
        return 1;
    }
    base::Logf("Quorvane server %s", kVersion);

    const std::filesystem::path data = platform::resolveDataDir();
    {
        std::error_code ec;
        std::filesystem::create_directories(data, ec);
        if (ec) {
            base::Logf("No se pudo crear la carpeta de datos %s: %s", data.string(), ec.message());
            return 1;
        }
    }
    base::Logf("Carpeta de datos: %s", data.string());

    // Open (and migrate) the databases at start; the store lives as long as the server.
    std::unique_ptr<store::sqlite::Store> db;
    try {
        db = store::sqlite::OpenFile((data / "telk.db").string(), (data / "update-backups").string());
    } catch (const std::exception& e) {
        base::Logf("No se pudo abrir la base de datos: %v", e);
        return 1;
    }

    std::string port = env("PORT");
    if (port.empty()) {
        base::Log(
            "HTTPS en el puerto 443 todavía no está disponible: define PORT para servir HTTP en ese puerto.");
        return 1;
    }
    uint16_t portNumber = 0;
    auto [end, parseError] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
    if (parseError != std::errc() || end != port.data() + port.size() || portNumber == 0) {
        base::Logf("PORT no es un puerto válido: %q", port);
        return 1;
    }

    auto services = service::New(*db);
    std::unique_ptr<api::Server> handler;
    try {
        handler = api::New(*services, {api::WithVersion(std::string(kVersion))});
        api::Harden(*handler, allowOrigins());
        api::MountStatic(*handler, files);
    } catch (const std::exception& e) {
        base::Logf("No se pudo armar la API: %v", e);
        return 1;
    }

    api::HttpServer server(handler->Freeze());
    try {
        server.Listen("", portNumber);
        base::Log("Servidor HTTP en :" + port);
        server.Start();
        server.Wait();
        // Serving only ends by a failure: the process is stopped from outside.
        base::Log("No se pudo servir: el servidor se detuvo");
    } catch (const std::exception& e) {
        base::Logf("No se pudo servir: %v", e);
    }
    return 1;
}

}  // namespace qv::cmd::server
