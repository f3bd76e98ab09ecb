#pragma once

// A home folder of the test's own: the variables the installer, the data
// directory and the named objects read (HOME, the XDG folders, TMPDIR) point
// into a fresh folder while it lives, and are put back afterwards. The
// runtime folder is a short one in /tmp, for the length limit of local
// socket paths.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/test_dir.hpp"
#include "base/test_env.hpp"

namespace qv::installer::testing {

class TempHome {
public:
    explicit TempHome(const std::string& name) : root_(base::testing::TestDir() / name) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "tmp");
        char runtime[] = "/tmp/qv-run-XXXXXX";
        runtime_ = ::mkdtemp(runtime);
        set("HOME", root_.string());
        set("XDG_DATA_HOME", (root_ / "share").string());
        set("XDG_CONFIG_HOME", (root_ / "config").string());
        set("XDG_DESKTOP_DIR", (root_ / "Desktop").string());
        set("XDG_RUNTIME_DIR", runtime_.string());
        set("TMPDIR", (root_ / "tmp").string());
        set("APPDATA", std::nullopt);
        set("LOCALAPPDATA", std::nullopt);
        set("QUORVANE_DATA_DIR", std::nullopt);
        set("QUORVANE_SERVER_NO_CONSOLE", std::nullopt);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    ~TempHome() {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
    }

    const std::filesystem::path& Path() const { return root_; }
    std::filesystem::path Programs() const { return root_ / "share" / "Programs"; }
    std::filesystem::path Applications() const { return root_ / "share" / "applications"; }
    std::filesystem::path Autostart() const { return root_ / "config" / "autostart"; }
    std::filesystem::path Registry() const { return root_ / "share" / "quorvane-registry"; }
    std::filesystem::path DataDir() const { return root_ / "config" / "quorvane"; }
    std::filesystem::path Temp() const { return root_ / "tmp"; }

private:
    void set(const std::string& name, const std::optional<std::string>& value) { env_.Set(name, value); }

    std::filesystem::path root_;
    std::filesystem::path runtime_;
    base::testing::EnvGuard env_;
};

}  // namespace qv::installer::testing
