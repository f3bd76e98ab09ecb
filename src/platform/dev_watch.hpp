#pragma once

// Developer packages: awaited, validated and put in requirement order before
// the server starts, then loaded and watched while it runs. A file is read
// only once it holds still; every change is validated and loaded again, and
// each "[dev] " line of a file is written once until it changes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/timers.hpp"

namespace qv::platform {

// A developer package as validation sees it.
struct DevPackage {
    std::string Id;
    std::string Version;
    std::string Sha256;
    // Sorted ids the manifest requires or names as optional.
    std::vector<std::string> Requires;
};

// The outcome of loading a developer package.
struct DevLoaded {
    std::string Id;
    std::string Version;
    // Installed or updated (false: that package was installed already).
    bool Changed = false;
};

// Refusals are domain::Error; their Message is what the log shows.
using DevValidateFunc = std::function<DevPackage(std::string_view bytes)>;
using DevLoadFunc = std::function<DevLoaded(std::string_view bytes)>;

// A file read while it was being written: try again later.
inline constexpr base::Sentinel errStillWriting{"el archivo todavía se está escribiendo"};

struct devFileSig {
    std::filesystem::file_time_type modTime{};
    int64_t size = 0;

    bool operator==(const devFileSig&) const = default;
};

struct devFile {
    std::string path;
    std::string id;
    std::string sum;
    devFileSig lastSig;
    std::string loadedSum;
    std::string lastMsg;
    bool conflict = false;
};

// Lower-case hex SHA-256.
std::string hashOf(std::string_view bytes);

// The whole file, when its size and time are the same before and after the
// read; else errStillWriting. A file larger than a package may be is read
// only to one byte past that size. `betweenLooks` runs after the read (tests).
std::string readStable(const std::string& path, const std::function<void()>& betweenLooks = {});

// How the preflight waits; real time unless a test says otherwise.
struct devWaiting {
    std::chrono::milliseconds wait{30000};
    std::chrono::milliseconds poll{500};
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Awaits, reads and validates each package; refuses two with one id.
// Throws base::Error "extensión %d de %d (%s): %s".
std::vector<devFile> preflightDev(const std::vector<std::string>& paths, const DevValidateFunc& validate,
                                  devWaiting waiting = {});

// The files with each after the ones it requires (ids from `requirements`).
std::vector<devFile> orderDevFiles(const std::vector<devFile>& files,
                                   const std::map<std::string, std::vector<std::string>>& requirements);

using DevLogFunc = std::function<void(std::string_view line)>;

// One watcher over the files; the watching task owns it.
class devWatcher {
public:
    devWatcher(std::vector<devFile> files, DevValidateFunc validate, DevLoadFunc load, DevLogFunc log);

    // One look at every file, in order.
    void Pass();
    const std::vector<devFile>& Files() const { return files_; }

private:
    void check(devFile& f);
    void logFile(devFile& f, const std::string& line);

    std::vector<devFile> files_;
    DevValidateFunc validate_;
    DevLoadFunc load_;
    DevLogFunc log_;
    // Extension id -> index of the file that loads it.
    std::map<std::string, size_t> registry_;
};

// Passes at once, then every `interval` until ctx ends.
void watchDev(const Context& ctx, std::vector<devFile> files, DevValidateFunc validate, DevLoadFunc load,
              std::chrono::milliseconds interval, DevLogFunc log,
              base::TimerSource& timers = base::SystemTimers());

}  // namespace qv::platform
