/*
 * Works out where a product is installed and carries out its installation, update and removal.
 * NewLayout turns roots and a product into paths and key names without touching the disk; the
 * Layout methods then act on those. Install and Update run the same basic steps through step(),
 * which puts the failed step's name before the error, but only Install keeps a list of undo
 * actions. The executable has to be in place before the uninstall entry is written, because the
 * entry records its size. Uninstall leaves the program folder to RemoveProgramDir.
 */
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/context.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "installer/detail.hpp"
#include "installer/installer.hpp"
#include "installer/paths.hpp"
#include "installer/removal.hpp"
#include "installer/version.hpp"

namespace qv::installer {

namespace fs = std::filesystem;

namespace {

// Twenty tries with a pause between them make 19 pauses, so CopyExe waits about 1.9 seconds before
// giving up.
constexpr int kRenameAttempts = 20;
constexpr auto kRenamePause = std::chrono::milliseconds(100);

base::Error fsError(const std::error_code& ec) {
    return base::Error(ec.message());
}

// Today's local date as YYYYMMDD.
std::string localDate(const base::Clock& clock) {
    // The clock counts milliseconds, time_t seconds.
    std::time_t now = static_cast<std::time_t>(clock.Now() / 1000);
    std::tm local{};
#ifdef _WIN32
    // The Windows function takes its arguments in the opposite order to localtime_r.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // tm_year counts from 1900 and tm_mon from 0, so 99, 0 and 5 give "19990105".
    return base::Format("%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Runs `fn`, throwing its failure as Errorf(format, failure).
template <class F>
void step(std::string_view format, F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        throw base::Errorf(format, e);
    }
}

}  // namespace

namespace detail {

// The quotes keep a path with blanks together as one word; `args` is appended as it stands, with
// no quoting of its own.
std::string commandLine(std::string_view exe, std::string_view args) {
    std::string out = "\"" + std::string(exe) + "\"";
    if (!args.empty()) out += " " + std::string(args);
    return out;
}

// Quotes have no meaning here: "tray -open" gives two words, and an argument containing a blank
// cannot be expressed.
std::vector<std::string> splitArgs(std::string_view args) {
    std::vector<std::string> out;
    for (auto word : base::Fields(args)) out.emplace_back(word);
    return out;
}

}  // namespace detail

// Built on the first call and kept until the program ends, so callers may hold the reference.
const Product& serverProduct() {
    static const Product product{
        .ID = "QuorvaneServer",
        .DisplayName = "Quorvane Server",
        .Publisher = "Tazmir",
        .DirName = "Quorvane Server",
        .ExeName = "quorvane-server" + std::string(kExeSuffix),
        .RunAtLogin = RunEntry{.Name = "Quorvane Server", .Args = "tray"},
        .Shortcuts = {Shortcut{.Folder = StartMenuFolder,
                               .Name = "Quorvane Server",
                               .Args = "tray -open",
                               .Description = "Quorvane Server"}},
        .UninstallArgs = "uninstall",
        .QuietUninstallArgs = "uninstall -quiet",
    };
    return product;
}

const Product& desktopAppProduct() {
    static const Product product{
        .ID = "Quorvane",
        .DisplayName = "Quorvane",
        .Publisher = "Tazmir",
        .DirName = "Quorvane",
        .ExeName = "Quorvane" + std::string(kExeSuffix),
        .RunAtLogin = std::nullopt,
        .Shortcuts = {Shortcut{.Folder = StartMenuFolder,
                               .Name = "Quorvane",
                               .Description = "Quorvane — punto de venta"},
                      Shortcut{.Folder = DesktopFolder,
                               .Name = "Quorvane",
                               .Description = "Quorvane — punto de venta"}},
        .UninstallArgs = "uninstall",
        .QuietUninstallArgs = "uninstall -quiet",
    };
    return product;
}

// Clock and Timers keep their defaults, the real clock and the system timers; a caller wanting
// others sets them on the result.
Layout NewLayout(const Roots& roots, const Product& product) {
    Layout l;
    l.Product = product;
    l.Dir = (fs::path(roots.Programs) / product.DirName).string();
    l.Exe = (fs::path(l.Dir) / product.ExeName).string();
    for (const auto& s : product.Shortcuts) {
        ShortcutFile file;
        // Copies only the Shortcut part; Path is filled in below.
        static_cast<Shortcut&>(file) = s;
        const std::string& folder = s.Folder == DesktopFolder ? roots.Desktop : roots.StartMenu;
        file.Path = (fs::path(folder) / (s.Name + std::string(kShortcutSuffix))).string();
        l.Shortcuts.push_back(std::move(file));
    }
    // With an autostart folder, both keys are that same folder, so entries of the two kinds are
    // told apart by name alone.
    l.RunKey = roots.Autostart.empty() ? roots.RegistryBase + "\\Run" : roots.Autostart;
    l.RunOnceKey = roots.Autostart.empty() ? roots.RegistryBase + "\\RunOnce" : roots.Autostart;
    l.UninstallKey = roots.RegistryBase + "\\Uninstall\\" + product.ID;
    l.Keys = roots.Keys;
    return l;
}

Layout DefaultLayout(const Product& product) {
    return NewLayout(DefaultRoots(), product);
}

// Both the entry and the executable must be there: an entry left behind without its program counts
// as not installed. Version or InstallDate may still be empty when the entry lacks them.
std::optional<Installed> Layout::ReadInstalled() const {
    if (!Keys->KeyExists(UninstallKey)) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(Exe, ec)) return std::nullopt;
    return Installed{.Version = Keys->ReadString(UninstallKey, "DisplayVersion"),
                     .Exe = Exe,
                     .InstallDate = Keys->ReadString(UninstallKey, "InstallDate")};
}

bool Layout::HasInstallation() const {
    try {
        if (Keys->KeyExists(UninstallKey)) return true;
    } catch (const std::exception&) {
        // An entry that cannot be opened does not count; the executable may.
    }
    std::error_code ec;
    return fs::exists(Exe, ec);
}

std::string InstalledVersion(const Product& product) {
    auto installed = DefaultLayout(product).ReadInstalled();
    return installed ? installed->Version : "";
}

// The order of the tests matters: a temporary build is reported as such even when an installation
// exists, and the versions are looked at only when one was found.
VersionDecision DecideVersion(bool found, std::string_view installedVersion, std::string_view runningVersion,
                              std::string_view self, std::string_view tempDir) {
    if (IsTemporaryBuild(self, tempDir)) return VersionDecision::TemporaryBuild;
    if (!found) return VersionDecision::FreshInstall;
    // Equal texts are settled before parsing, so two identical versions that cannot be compared
    // still count as the same.
    if (installedVersion == runningVersion) return VersionDecision::SameVersion;
    auto order = CompareVersions(installedVersion, runningVersion);
    if (!order) return VersionDecision::Incomparable;
    // Versions written differently may still rank as equal.
    if (*order == 0) return VersionDecision::SameVersion;
    // The order is that of the installed version against the running one: negative means the
    // installed one is older.
    return *order < 0 ? VersionDecision::UpgradeInstalled : VersionDecision::NewerInstalled;
}

// Empty, not an exception, when the system reports no temporary folder.
std::string TempDir() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    return ec ? std::string() : dir.string();
}

// Copies to a ".new" file beside the target and then renames it over the old one, so a copy that
// fails halfway leaves the installed executable as it was.
void Layout::CopyExe(std::string_view self) const {
    if (SamePath(self, Exe)) return;  // the installed copy is the one running
    std::error_code ec;
    fs::create_directories(Dir, ec);
    if (ec) throw fsError(ec);
    fs::permissions(Dir, fs::perms(0755), ec);
    const fs::path fresh = Exe + ".new";
    // Uses its own error code so that `ec` still holds the real failure when it is thrown.
    auto discard = [&] {
        std::error_code ignored;
        fs::remove(fresh, ignored);
    };
    fs::copy_file(fs::path(self), fresh, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(fresh, fs::perms(0755), ec);
    if (ec) {
        discard();
        throw fsError(ec);
    }
    // The old executable may still be held by a process that is ending.
    for (int attempt = 1;; ++attempt) {
        fs::rename(fresh, Exe, ec);
        if (!ec) return;
        // Leaves before the pause, as no further try would follow it.
        if (attempt == kRenameAttempts) break;
        [[maybe_unused]] bool slept = base::SleepFor(base::Background(), kRenamePause, *Timers);
    }
    discard();
    throw fsError(ec);
}

// Needs the executable in place. Its size is read before the first value is set, so a missing file
// fails without leaving a partial entry.
void Layout::WriteUninstall(std::string_view version, std::string_view installDate) const {
    std::error_code ec;
    const uintmax_t bytes = fs::file_size(Exe, ec);
    if (ec) throw fsError(ec);
    Keys->SetString(UninstallKey, "DisplayName", Product.DisplayName);
    Keys->SetString(UninstallKey, "DisplayVersion", version);
    Keys->SetString(UninstallKey, "Publisher", Product.Publisher);
    // ",0" selects the first icon in the executable.
    Keys->SetString(UninstallKey, "DisplayIcon", Exe + ",0");
    Keys->SetString(UninstallKey, "InstallLocation", Dir);
    Keys->SetString(UninstallKey, "InstallDate", installDate);
    Keys->SetString(UninstallKey, "UninstallString", detail::commandLine(Exe, Product.UninstallArgs));
    Keys->SetString(UninstallKey, "QuietUninstallString",
                    detail::commandLine(Exe, Product.QuietUninstallArgs));
    // The size is in KiB, rounded up: 1024 bytes give 1, 1025 give 2.
    Keys->SetNumber(UninstallKey, "EstimatedSize", static_cast<uint32_t>((bytes + 1023) / 1024));
    Keys->SetNumber(UninstallKey, "NoModify", 1);
    Keys->SetNumber(UninstallKey, "NoRepair", 1);
}

void Layout::RemoveUninstall() const {
    Keys->DeleteKey(UninstallKey);
}

// A link already gone is no failure, so this can run again or after a partial installation; any
// other error stops it at that link.
void Layout::RemoveShortcuts() const {
    for (const auto& s : Shortcuts) {
        std::error_code ec;
        fs::remove(s.Path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) throw fsError(ec);
    }
}

// Each undo action is added before the step it reverses, so a step that fails halfway is cleaned
// up too. The actions delete and do not restore earlier contents, which is why this suits a fresh
// installation and Update has no such list.
void Layout::Install(std::string_view self, std::string_view version, const Step& after) const {
    std::vector<std::function<void()>> undo;
    try {
        // Comes first because a removal still pending from an earlier uninstall could delete the
        // folder about to be filled. Nothing is on the undo list yet.
        step("cancelar el borrado pendiente de la carpeta: %w", [&] { cancelPendingRemoval(); });
        std::error_code ec;
        // Must be read before CopyExe, which creates the folder.
        const bool dirExisted = fs::exists(Dir, ec);
        undo.push_back([this, dirExisted] {
            std::error_code ignored;
            fs::remove(Exe, ignored);
            // The folder goes only if this installation created it and nothing else has been put
            // in it.
            if (!dirExisted && fs::is_empty(Dir, ignored)) fs::remove(Dir, ignored);
        });
        step("copiar el programa: %w", [&] { CopyExe(self); });
        undo.push_back([this] { RemoveRun(); });
        step("registrar el arranque con Windows: %w", [&] { WriteRun(); });
        undo.push_back([this] { RemoveShortcuts(); });
        step("crear el acceso directo: %w", [&] { WriteShortcuts(); });
        undo.push_back([this] { RemoveUninstall(); });
        step("registrar la desinstalación: %w", [&] { WriteUninstall(version, localDate(*Clock)); });
        // Inside the try, so its failure undoes everything, but outside step(), so the error keeps
        // its own text.
        if (after) after();
    } catch (...) {
        // Newest first: the uninstall entry goes before the shortcuts, the login entry and finally
        // the executable.
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            try {
                (*it)();
            } catch (const std::exception&) {
                // An undo step that fails leaves its part behind; the install's own error is what counts.
            }
        }
        // Rethrows the original exception with its type; those caught in the loop are finished by
        // now.
        throw;
    }
}

void Layout::Update(std::string_view self, std::string_view version,
                    const std::optional<Installed>& installed, const Step& stop, const Step& after) const {
    // Runs before anything is changed, giving the caller the chance to end a process that holds
    // the executable.
    if (stop) stop();
    step("cancelar el borrado pendiente de la carpeta: %w", [&] { cancelPendingRemoval(); });
    step("reemplazar el programa: %w", [&] { CopyExe(self); });
    // An update keeps the first installation's date; today's is used only when none is recorded.
    std::string date =
        installed && !installed->InstallDate.empty() ? installed->InstallDate : localDate(*Clock);
    step("registrar la desinstalación: %w", [&] { WriteUninstall(version, date); });
    step("crear el acceso directo: %w", [&] { WriteShortcuts(); });
    step("registrar el arranque con Windows: %w", [&] { WriteRun(); });
    if (after) after();
}

void Layout::RemoveProgramDir(std::string_view self, std::string_view dataDir) const {
    // Tested before either way of removing, since both would take the data along. An empty
    // `dataDir` skips the test.
    if (!dataDir.empty() && IsInside(dataDir, Dir))
        throw base::Error("contiene el directorio de datos; no se borra");
    // A running executable cannot be deleted on Windows, so the work is handed over; the folder
    // still exists when this returns.
    if (IsInside(self, Dir)) {
        start(newRemoval(*this, detail::currentProcessId(), TempDir()));
        return;
    }
    std::error_code ec;
    fs::remove_all(Dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fsError(ec);
}

// The first failure ends it, leaving the later parts registered. Once the uninstall entry is gone,
// ReadInstalled finds nothing, while HasInstallation stays true as long as the executable is on
// disk.
void Layout::Uninstall(const Step& stop) const {
    if (stop) stop();
    step("quitar el arranque con Windows: %w", [&] { RemoveRun(); });
    step("quitar el registro de desinstalación: %w", [&] { RemoveUninstall(); });
    step("borrar el acceso directo: %w", [&] { RemoveShortcuts(); });
}

}  // namespace qv::installer
