#pragma once

// The installer's dialogue: started without a command the program installs
// itself for the current user, offers to update an older installation,
// opens the installed copy when it is this version, or refuses; `uninstall`
// takes the installation back and keeps the data. The person is asked and
// told through the desktop's message boxes (and the console); -quiet asks
// nothing and shows no final message.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timers.hpp"
#include "cmd/server/commands.hpp"
#include "installer/installer.hpp"

namespace qv::nativeui {
class Desktop;
}  // namespace qv::nativeui

namespace qv::cmd::server {

namespace inst = ::qv::installer;

inline constexpr std::string_view kTitle = "Quorvane Server";

// The questions and final messages, as quiet and the console allow.
struct installerUI {
    bool quiet = false;
    bool hasConsole = true;
    Console console;
    nativeui::Desktop* desktop = nullptr;

    // Yes without asking when quiet.
    bool confirm(std::string_view question) const;
    // Nothing when quiet.
    void done(std::string_view message) const;
    // Always on standard error; a box too unless quiet with a console.
    // Answers the exit code 1.
    int fail(std::string_view message) const;
};

// What decideInstall finds.
enum class installCase {
    RunningInstalled,  // this is the installed executable: start its tray
    Install,
    OpenInstalled,
    Update,   // an older installation
    Replace,  // an installed version that cannot be compared with this one
    NewerInstalled,
    TemporaryBuild,
};

installCase decideInstall(const std::optional<inst::Installed>& installed, std::string_view version,
                          std::string_view self, std::string_view tempDir);

// Starts `exe` with `args`, detached, never attached to a console.
void launchDetached(const std::string& exe, const std::vector<std::string>& args);

// Asks a running tray to quit and waits until it has ended, trying the
// instance marker every 200 ms for up to 15 s on `timers`' clock. Throws
// base::Error.
void stopRunningTray(base::TimerSource& timers = base::SystemTimers());

// One run of the install or uninstall command.
struct installer {
    inst::Layout l;
    std::string self;
    std::string version;
    installerUI ui;
    std::function<void(const std::string& exe, const std::vector<std::string>& args)> launch;
    std::function<void()> stopTray;
    // The installed desktop app's version; empty when it is not installed. Throws.
    std::function<std::string()> appVersion;
    // Runs the tray in this process, opening the browser (the installed
    // copy's own start); answers its exit code.
    std::function<int()> startTray;
    std::string dataDir;
    std::string tempDir;

    int run() const;
    int install() const;
    int update(const inst::Installed& installed, const std::string& question) const;
    int openInstalled() const;
    int uninstall() const;

    void launchTray() const;
    std::string outdatedAppNotice() const;
};

// The installer of this program for the invocation; throws base::Error.
installer newInstaller(const Invocation& inv, bool quiet);

// Reads -quiet, builds the installer and runs `action`; answers its code.
int withInstaller(const Invocation& inv, int (installer::*action)() const);

// The message of a build that only lives in the temporary folder.
extern const std::string_view kTemporaryBuildMessage;

}  // namespace qv::cmd::server
