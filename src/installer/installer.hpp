#pragma once

// The per-user installation: the running executable copied into a program
// folder of the user's, started at logon, a shortcut in the menu of
// programs, and an entry in the user's list of installed programs; updating
// it in place; uninstalling it and removing its folder while the data stays.
//
// On Windows: %LOCALAPPDATA%\Programs, the Run and RunOnce values and the
// Uninstall key of the registry under HKEY_CURRENT_USER, and shell links in
// the Start menu and on the desktop. Elsewhere: the folder "Programs" of the
// XDG data home, autostart entries (XDG_CONFIG_HOME/autostart) in place of
// the Run and RunOnce values, a FileKeyStore in place of the registry, and
// .desktop files in the applications folder and on the desktop.
//
// Errors are base::Error values whose Spanish text names the failed step,
// with the system's words after a colon; the install command shows them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/timers.hpp"
#include "installer/keys.hpp"

namespace qv::installer {

struct RunEntry {
    std::string Name;  // the value's (or autostart entry's) name
    std::string Args;  // after the quoted executable; empty for none
};

enum ShortcutFolder : int { StartMenuFolder = 0, DesktopFolder = 1 };

struct Shortcut {
    ShortcutFolder Folder = StartMenuFolder;  // any value but DesktopFolder means the menu
    std::string Name;                         // the link's file name without its extension
    std::string Args;
    std::string Description;
};

struct ShortcutFile : Shortcut {
    std::string Path;
};

struct Product {
    std::string ID;           // the uninstall key's name; the pending removal is ID + "Cleanup"
    std::string DisplayName;  // shown in the list of installed programs
    std::string Publisher;
    std::string DirName;  // the program folder below the programs root
    std::string ExeName;
    std::optional<RunEntry> RunAtLogin;
    std::vector<Shortcut> Shortcuts;
    std::string UninstallArgs;
    std::string QuietUninstallArgs;
};

// The executable's extension and a link's file extension on this system.
#ifdef _WIN32
inline constexpr std::string_view kExeSuffix = ".exe";
inline constexpr std::string_view kShortcutSuffix = ".lnk";
#else
inline constexpr std::string_view kExeSuffix = "";
inline constexpr std::string_view kShortcutSuffix = ".desktop";
#endif

// The server itself, and the maker's desktop app, whose version is only read.
const Product& serverProduct();
const Product& desktopAppProduct();

// Where the user's installations live.
struct Roots {
    std::string Programs;      // the programs root
    std::string StartMenu;     // the menu's programs folder
    std::string Desktop;       // the desktop folder
    std::string RegistryBase;  // "Software\Microsoft\Windows\CurrentVersion"
    // Where Run and RunOnce entries go when they are files (autostart); empty
    // on Windows, where they are registry values below RegistryBase.
    std::string Autostart;
    std::shared_ptr<KeyStore> Keys;
};

// The user's roots. Throws base::Error ("no está definida LOCALAPPDATA",
// "ubicar el menú Inicio: %w", "ubicar el Escritorio: %w").
Roots DefaultRoots();

struct Installed {
    std::string Version;      // the uninstall entry's "DisplayVersion"
    std::string Exe;          // the layout's executable
    std::string InstallDate;  // "InstallDate": YYYYMMDD, local time
};

enum class VersionDecision : int {
    TemporaryBuild = 0,
    FreshInstall = 1,
    SameVersion = 2,
    UpgradeInstalled = 3,
    NewerInstalled = 4,
    Incomparable = 5,
};

// A step handed to Install, Update and Uninstall: throws its failure.
using Step = std::function<void()>;

// Where one product lives for this user. A plain value, copied freely; its
// operations change nothing in it.
struct Layout {
    installer::Product Product;
    std::string Dir;
    std::string Exe;
    std::vector<ShortcutFile> Shortcuts;
    std::string RunKey;      // a registry key, or the autostart folder
    std::string RunOnceKey;  // likewise
    std::string UninstallKey;
    std::shared_ptr<KeyStore> Keys;
    // Time for the install date and the pauses between retries.
    const base::Clock* Clock = &base::RealClock();
    base::TimerSource* Timers = &base::SystemTimers();

    // The installation found, or none (no uninstall entry, or no executable).
    // Throws base::Error when the entry exists but cannot be opened.
    std::optional<Installed> ReadInstalled() const;
    // Looser: an uninstall entry that opens, or the executable on disk.
    bool HasInstallation() const;

    // Each throws base::Error with the system's words.
    void CopyExe(std::string_view self) const;
    void WriteRun() const;
    void RemoveRun() const;
    void WriteUninstall(std::string_view version, std::string_view installDate) const;
    void RemoveUninstall() const;
    void WriteShortcuts() const;
    void RemoveShortcuts() const;
    void cancelPendingRemoval() const;

    // A fresh installation of the running executable `self`; a failure
    // undoes every step taken and is thrown. `after` runs last; its failure
    // undoes the whole installation and is thrown unwrapped.
    void Install(std::string_view self, std::string_view version, const Step& after = {}) const;
    // Replaces the installed copy in place; undoes nothing. `stop` runs
    // first and `after` last, their failures thrown unwrapped.
    void Update(std::string_view self, std::string_view version, const std::optional<Installed>& installed,
                const Step& stop = {}, const Step& after = {}) const;
    // Takes back the registrations (not the program folder, never the data).
    void Uninstall(const Step& stop = {}) const;
    // Removes the program folder: at once, or, when `self` runs from inside
    // it, through a detached script that waits for this process to end.
    // Refuses when the data directory `dataDir` lies inside the folder.
    void RemoveProgramDir(std::string_view self, std::string_view dataDir) const;

    // The name of the pending-removal value: ID + "Cleanup".
    std::string CleanupName() const { return Product.ID + "Cleanup"; }
};

Layout NewLayout(const Roots& roots, const Product& product);
// DefaultRoots then NewLayout.
Layout DefaultLayout(const Product& product);

// The installed version of `product` for this user; empty when it is not
// installed. Throws base::Error.
std::string InstalledVersion(const Product& product);

VersionDecision DecideVersion(bool found, std::string_view installedVersion, std::string_view runningVersion,
                              std::string_view self, std::string_view tempDir);

// The system's temporary folder.
std::string TempDir();

// The full path of the running executable. Throws base::Error.
std::string RunningExecutable();

// Starts `exe` with `args` in its own folder, detached (no console, a
// process group of its own, no inherited handles), with this process's
// environment plus `extraEnv` ("NAME=value"); does not wait. Throws
// base::Error.
void LaunchDetached(std::string_view exe, const std::vector<std::string>& extraEnv,
                    const std::vector<std::string>& args);

}  // namespace qv::installer
