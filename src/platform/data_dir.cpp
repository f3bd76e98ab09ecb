/*
 * Tries each source in turn and returns the first that yields a path; since developer mode comes
 * first, it must be decided before anything asks for the folder.
 */
#include "platform/data_dir.hpp"

#include <filesystem>
#include <system_error>

#include "base/env.hpp"
#include "platform/dev_mode.hpp"

namespace qv::platform {

std::string resolveDataDir() {
    namespace fs = std::filesystem;
    if (const devMode* mode = DevMode()) return mode->dataDir;
    if (std::string dir = base::Env("QUORVANE_DATA_DIR"); !dir.empty()) {
        std::error_code ec;
        fs::path absolute = fs::absolute(dir, ec);
        return ec ? dir : absolute.lexically_normal().string();
    }
    if (std::string dir = userDataDir(); !dir.empty()) return dir;
    return ".quorvane";
}

}  // namespace qv::platform
