#pragma once

// Developer mode: an extension author runs the server against package files
// on disk. It only ever works in a temporary data directory of its own,
// marked by a file, kept apart from the user's data folders and removed when
// the process ends. Decided once at process start by InitDevMode, before the
// data directory is resolved; everything else asks DevMode().

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "domain/users.hpp"
#include "platform/config.hpp"

namespace qv::platform {

// The marker file that makes a folder a developer-mode data directory.
inline constexpr std::string_view kDevMarkerName = ".telkext-dev";
inline constexpr std::string_view kDevMarkerText =
    "directorio temporal del modo de desarrollo de extensiones; se borra al terminar\n";
// What starts every refusal line.
inline constexpr std::string_view kDevPrefix = "Modo de desarrollo de extensiones: ";

struct devConfig {
    std::vector<std::string> Extensions;
    std::string DataDir;
    std::string Admin;

    std::vector<FlagField> flagFields();
};

struct devAdmin {
    std::string userName;
    std::string password;
};

struct devMode {
    // Absolute, cleaned package paths in the order given.
    std::vector<std::string> extensions;
    // The prepared, marked directory (its real path).
    std::string dataDir;
    std::optional<devAdmin> admin;
};

// A refusal of the options: its text is the message after kDevPrefix.
class devRefusal : public base::Error {
public:
    using base::Error::Error;
};

// The folders developer mode must stay away from.
struct devUserFolders {
    std::string userDataDir;  // the default data directory
    std::string dataDirEnv;   // QUORVANE_DATA_DIR as it is now
    std::string home;
};

// Binds the options (an environment variable that is set and not empty
// wins; QUORVANE_DEV_EXTENSION lists paths separated as PATH does).
devConfig loadDevConfig(std::span<const std::string> args, std::ostream& errors);

// Checks the options in a fixed order and prepares the data directory;
// nothing when developer mode is off. Throws devRefusal.
std::optional<devMode> decideDevMode(const devConfig& cfg, const devUserFolders& folders);

std::vector<std::string> devExtensionPaths(const std::vector<std::string>& entries);
devAdmin parseDevAdmin(std::string_view text);
// Refuses a root, an overlap with any user folder (compared both as written
// and with symbolic links resolved), a non-empty folder without the marker;
// creates (0700) or reuses the folder and writes the marker (0600). Returns
// the folder's real path.
std::string prepareDevDataDir(std::string_view path, const std::vector<std::string>& userFolders);
// Whether `target` is `base` or lies below it, lexically.
bool inside(std::string_view base, std::string_view target);

// The per-user default data directory, or "" when there is no home to put it in.
std::string userDataDir();

// Decides developer mode for this process from its arguments and
// environment. A refusal writes one line on standard error and ends the
// process with code 2; otherwise QUORVANE_DATA_DIR is set to the prepared
// folder. Call once, at start, before the data directory is resolved.
void InitDevMode();
// The process's developer mode; null when it is off.
const devMode* DevMode();
// For tests: replaces the process's developer mode.
void setDevModeForTesting(std::optional<devMode> mode);

// Creates the first administrator through `create` (the setup module's
// CreateFirstAdmin), only in a marked folder; "setup-done" is accepted.
using FirstAdminCreator = std::function<domain::Session(const domain::FirstAdmin&)>;
using DevLog = std::function<void(std::string_view line)>;
void seedDevAdmin(const FirstAdminCreator& create, const std::optional<devAdmin>& admin,
                  std::string_view dataDir, const DevLog& log);

// Removes a marked folder, trying `attempts` times `pause` apart; a folder
// without its marker is left alone and nothing is logged. Returns the error
// that kept it (also logged), or null.
struct devRemoval {
    std::function<void(const std::filesystem::path&)> remove;  // removes the tree, never following links
    std::function<void(std::chrono::milliseconds)> sleep;
    DevLog log;
};
std::exception_ptr removeDevDir(const std::string& dir, int attempts, std::chrono::milliseconds pause,
                                devRemoval how = {});

}  // namespace qv::platform
