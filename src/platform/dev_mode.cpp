/*
 * Turns flags and environment variables into one optional devMode for the process, and looks after
 * the temporary folder behind it. InitDevMode loads the options, decideDevMode checks them and
 * prepares the folder, and the result is kept in a single static that DevMode hands out as a
 * pointer. The marker file links the stages: prepareDevDataDir writes it, and both seeding and
 * removal stop when it is absent. No lock guards the static, so InitDevMode has to finish before
 * other threads ask for the mode.
 */
#include "platform/dev_mode.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "domain/errors.hpp"
#include "platform/extensions.hpp"
#include "platform/paths.hpp"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char kPathListSeparator = ';';
#else
constexpr char kPathListSeparator = ':';
#endif

// The function-local static is built on first use, so callers do not depend on the order in which
// files initialise their globals. An empty optional means developer mode is off.
std::optional<devMode>& processDevMode() {
    static std::optional<devMode> mode;
    return mode;
}

// Absolute and cleaned, without a trailing separator (a root keeps its own).
fs::path cleanAbsolute(std::string_view path, std::error_code& ec) {
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) return {};
    p = p.lexically_normal();
    // A trailing separator shows up as an empty filename: "/tmp/dev/" has none, and its parent is
    // "/tmp/dev". "/" has no relative part, so it is kept.
    if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    return p;
}

// The parent of a root is the root itself, so "/" matches and "/tmp" does not.
bool isRoot(const fs::path& p) {
    return p.parent_path() == p;
}

// The path with every symbolic link of its existing part resolved; the
// cleaned path itself when even that cannot be had.
fs::path realPath(const fs::path& p) {
    std::error_code ec;
    // weakly_canonical accepts a path whose tail does not exist yet, as with a folder still to be
    // created: with /link leading to /home, /link/new becomes /home/new.
    fs::path real = fs::weakly_canonical(p, ec);
    if (ec) return p;
    if (real.has_relative_path() && !real.has_filename()) real = real.parent_path();
    return real;
}

// Both directions matter, because inside looks only one way. For b = /home/ana, a = /home matches
// in the first call and a = /home/ana/dev in the second.
bool overlaps(const fs::path& a, const fs::path& b) {
    return inside(a.string(), b.string()) || inside(b.string(), a.string());
}

// Creates the missing folders of `dir`, each owner-only.
void createPrivate(const fs::path& dir) {
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty() && !fs::exists(p); p = p.parent_path()) {
        missing.push_back(p);
        // A root is its own parent, so without this break a root that does not exist would keep
        // the loop running forever.
        if (isRoot(p)) break;
    }
    // The list was gathered from the deepest folder upwards; walking it backwards creates each
    // parent before its child.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        std::error_code ec;
        // create_directory returns false with no error when the folder already exists, so one that
        // appeared in the meantime is accepted.
        if (!fs::create_directory(*it, ec) && ec) throw std::system_error(ec);
        // The mode a new folder gets depends on the umask, so it is set explicitly.
        fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) throw std::system_error(ec);
    }
}

std::string errText(const std::system_error& e) {
    return e.code().message();
}

// _Exit runs no destructors or exit handlers and need not flush streams, hence the explicit flush
// before it.
[[noreturn]] void devFatal(std::string_view message) {
    std::cerr << kDevPrefix << message << '\n';
    std::cerr.flush();
    std::_Exit(2);
}

}  // namespace

// The entries hold addresses of this object's members, so the config must stay in place for as
// long as they are used.
std::vector<FlagField> devConfig::flagFields() {
    // QUORVANE_DEV_EXTENSION is read by loadDevConfig: its list is split as PATH is.
    return {
        {"dev-extension", "",
         "Paquete .telkext que se carga en modo de desarrollo y se recarga al cambiar (se repite por "
         "paquete).",
         "", &Extensions},
        {"dev-data-dir", "QUORVANE_DEV_DATA_DIR", "Directorio temporal de datos del modo de desarrollo.", "",
         &DataDir},
        {"dev-admin", "QUORVANE_DEV_ADMIN",
         "Administrador que se crea al arrancar el modo de desarrollo (usuario:contraseña).", "", &Admin},
    };
}

devConfig loadDevConfig(std::span<const std::string> args, std::ostream& errors) {
    devConfig cfg;
    auto fields = cfg.flagFields();
    LoadExternalConfig(fields, args, errors);
    std::vector<std::string> fromEnv;
    // The views in the loop point into this string, so it has to be a local that outlives them.
    const std::string list = base::Env("QUORVANE_DEV_EXTENSION");
    for (std::string_view rest = list; !rest.empty();) {
        size_t cut = rest.find(kPathListSeparator);
        std::string_view item = rest.substr(0, cut);
        if (!item.empty()) fromEnv.emplace_back(item);
        // The npos case needs its own branch: npos + 1 wraps to 0, so rest would never shrink and
        // the loop would not end.
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    // The variable replaces the packages given as flags and does not add to them. A list made only
    // of separators counts as not set.
    if (!fromEnv.empty()) cfg.Extensions = std::move(fromEnv);
    return cfg;
}

// Works on text alone, so both paths should be cleaned first. Equal paths give ".", a path below
// gives "x/y", one outside gives "../x", and different roots give an empty result. Testing for
// "../" with its slash keeps a folder named "..data" inside.
bool inside(std::string_view base, std::string_view target) {
    fs::path rel = fs::path(target).lexically_relative(fs::path(base));
    if (rel.empty()) return false;
    std::string text = rel.generic_string();
    return text != ".." && !text.starts_with("../");
}

std::vector<std::string> devExtensionPaths(const std::vector<std::string>& entries) {
    std::vector<std::string> paths;
    std::vector<std::string> lowered;
    for (const std::string& entry : entries) {
        if (base::TrimSpace(entry).empty()) continue;
        std::error_code ec;
        fs::path p = cleanAbsolute(entry, ec);
        if (ec)
            throw devRefusal(base::Format("la ruta del paquete %q no es válida: %v", entry, ec.message()));
        // Duplicates are found without regard to ASCII case, so a.telkext and A.TELKEXT clash even
        // where the file system tells them apart. The returned path keeps its own spelling.
        std::string lower = base::ToLower(p.string());
        for (const std::string& earlier : lowered) {
            if (earlier == lower) {
                throw devRefusal(
                    base::Format("el paquete %s está repetido en la lista de -dev-extension", p.string()));
            }
        }
        lowered.push_back(std::move(lower));
        paths.push_back(p.string());
    }
    return paths;
}

devAdmin parseDevAdmin(std::string_view text) {
    // Only the first colon splits, so a password may contain more: "ana:pa:ss" gives "ana" and
    // "pa:ss". The refusal does not quote the text, which may hold a password.
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
        throw devRefusal("-dev-admin debe ser usuario:contraseña, con las dos partes");
    }
    return devAdmin{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::string prepareDevDataDir(std::string_view path, const std::vector<std::string>& userFolders) {
    std::error_code ec;
    fs::path dir = cleanAbsolute(path, ec);
    if (ec) throw devRefusal(base::Format("la ruta del directorio de datos no es válida: %v", ec.message()));
    const std::string shown = dir.string();
    // A link is judged by where it leads: a link to a user's folder would
    // otherwise put the temporary shop into it.
    const fs::path real = realPath(dir);
    if (isRoot(dir) || isRoot(real)) {
        throw devRefusal(base::Format("%s es una raíz: indica un directorio temporal propio", shown));
    }
    for (const std::string& folder : userFolders) {
        if (folder.empty()) continue;
        std::error_code fec;
        fs::path f = cleanAbsolute(folder, fec);
        if (fec) continue;
        // Either match is enough. If /c links to /h and the user folder is /h, then /c/dev passes
        // as written but resolves to /h/dev and is refused.
        if (overlaps(dir, f) || overlaps(real, realPath(f))) {
            throw devRefusal(
                base::Format("%s coincide con una carpeta del usuario (%s) o la contiene: usa un directorio "
                             "temporal aparte",
                             shown, f.string()));
        }
    }

    bool empty = true;
    bool marked = false;
    // Opening the folder sorts the cases in one call: missing, unreadable (a plain file ends up
    // there too), or ready to be listed.
    fs::directory_iterator it(real, ec);
    if (ec == std::errc::no_such_file_or_directory) {
        try {
            // The fs::exists call inside may throw filesystem_error, which derives from
            // system_error and so becomes a refusal below.
            createPrivate(real);
        } catch (const std::system_error& e) {
            throw devRefusal(base::Format("no se pudo crear %s: %v", shown, errText(e)));
        }
    } else if (ec) {
        throw devRefusal(base::Format("no se pudo leer %s: %v", shown, ec.message()));
    } else {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            empty = false;
            if (it->path().filename() == kDevMarkerName) marked = true;
        }
        // A failed increment turns the iterator into the end iterator, so the loop stops as if
        // finished; only ec tells a broken listing from a complete one.
        if (ec) throw devRefusal(base::Format("no se pudo leer %s: %v", shown, ec.message()));
        if (!empty && !marked) {
            throw devRefusal(base::Format(
                "%s no está vacío y no es un directorio del modo de desarrollo: no se usa ni se borra",
                shown));
        }
    }
    try {
        // Has to come after the refusals above, because the marker is what later lets removeDevDir
        // delete the whole folder. It is written again when a folder is reused.
        base::WriteFileAtomic(real / kDevMarkerName, kDevMarkerText, {.ownerOnly = true});
    } catch (const std::exception& e) {
        throw devRefusal(base::Format("no se pudo marcar %s: %v", shown, e.what()));
    }
    // With the resolved path, pointing the given link elsewhere later does not change which folder
    // is used or removed.
    return real.string();
}

std::optional<devMode> decideDevMode(const devConfig& cfg, const devUserFolders& folders) {
    if (cfg.Extensions.empty()) {
        if (!cfg.DataDir.empty()) throw devRefusal("-dev-data-dir solo se usa junto con -dev-extension.");
        if (!cfg.Admin.empty())
            throw devRefusal("-dev-admin solo se usa junto con -dev-extension y -dev-data-dir.");
        return std::nullopt;
    }
    if (cfg.DataDir.empty()) {
        throw devRefusal(
            "-dev-extension exige -dev-data-dir <directorio temporal> (el modo de desarrollo nunca usa la "
            "carpeta de datos del usuario).");
    }
    devMode mode;
    if (!cfg.Admin.empty()) mode.admin = parseDevAdmin(cfg.Admin);
    mode.extensions = devExtensionPaths(cfg.Extensions);
    // Kept last because it is the only step that writes to disk: a malformed administrator or a
    // repeated package is refused before any folder is made.
    mode.dataDir = prepareDevDataDir(cfg.DataDir, {folders.userDataDir, folders.dataDirEnv, folders.home});
    return mode;
}

std::string userDataDir() {
    // APPDATA is consulted on every platform, ahead of XDG_CONFIG_HOME.
    if (std::string appData = base::Env("APPDATA"); !appData.empty())
        return (fs::path(appData) / "Quorvane").string();
    if (std::string config = base::Env("XDG_CONFIG_HOME"); !config.empty()) {
        return (fs::path(config) / "quorvane").string();
    }
#ifdef _WIN32
    std::string home = base::Env("USERPROFILE");
#else
    std::string home = base::Env("HOME");
#endif
    if (!home.empty()) return (fs::path(home) / ".quorvane").string();
    return "";
}

void InitDevMode() {
    devConfig cfg = loadDevConfig(ProgramArgs(), std::cerr);
    devUserFolders folders;
#ifdef _WIN32
    folders.home = base::Env("USERPROFILE");
#else
    folders.home = base::Env("HOME");
#endif
    folders.userDataDir = userDataDir();
    // Must be read before the variable is overwritten below, so that the user's own setting is
    // among the folders to avoid.
    folders.dataDirEnv = base::Env("QUORVANE_DATA_DIR");
    try {
        processDevMode() = decideDevMode(cfg, folders);
    } catch (const devRefusal& e) {
        devFatal(e.Text());
    }
    // Code that reads the variable directly now gets the temporary folder too. Changing the
    // environment races with getenv in other threads, so this belongs before any are started.
    if (const devMode* mode = DevMode()) {
#ifdef _WIN32
        _putenv_s("QUORVANE_DATA_DIR", mode->dataDir.c_str());
#else
        ::setenv("QUORVANE_DATA_DIR", mode->dataDir.c_str(), 1);
#endif
    }
}

// The pointer leads into the static, so what it shows changes when the mode is replaced.
const devMode* DevMode() {
    const auto& mode = processDevMode();
    return mode ? &*mode : nullptr;
}

void setDevModeForTesting(std::optional<devMode> mode) {
    processDevMode() = std::move(mode);
}

bool DevModeActive() {
    return DevMode() != nullptr;
}

void seedDevAdmin(const FirstAdminCreator& create, const std::optional<devAdmin>& admin,
                  std::string_view dataDir, const DevLog& log) {
    if (!admin) return;
    // The empty case is tested apart because joining "" with the marker name would look for the
    // marker in the working folder.
    if (dataDir.empty() || !FileExists((fs::path(dataDir) / kDevMarkerName).string())) {
        throw base::Errorf("no se siembra el administrador: %q no es un directorio del modo de desarrollo",
                           dataDir);
    }
    domain::FirstAdmin first;
    first.UserName = admin->userName;
    first.FullName = admin->userName;
    first.Password = admin->password;
    try {
        create(first);
    } catch (const domain::Error& e) {
        // A reused folder may already have its administrator from an earlier run, so this answer
        // is logged and counts as success. Other domain errors are rethrown with the user name
        // added.
        if (e.Code == "setup-done") {
            log(base::Format("[dev] ya había un administrador: no se siembra «%s»", admin->userName));
            return;
        }
        throw base::Errorf("no se pudo sembrar el administrador de desarrollo «%s»: %s", admin->userName,
                           e.Message);
    }
    log(base::Format("[dev] administrador de desarrollo «%s» creado", admin->userName));
}

std::exception_ptr removeDevDir(const std::string& dir, int attempts, std::chrono::milliseconds pause,
                                devRemoval how) {
    if (!how.remove) how.remove = [](const fs::path& p) { fs::remove_all(p); };
    if (!how.sleep) how.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!how.log) how.log = [](std::string_view line) { base::Log(line); };
    std::error_code ec;
    fs::file_status marker = fs::symlink_status(fs::path(dir) / kDevMarkerName, ec);
    // A missing marker may be reported through ec or only through the status, so both are tested
    // and the caller gets a real error code either way.
    if (ec || !fs::exists(marker)) {
        return std::make_exception_ptr(
            std::system_error(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    std::exception_ptr last;
    for (int i = 0; i < attempts; ++i) {
        try {
            // remove_all deletes links themselves, never what they point to.
            how.remove(dir);
            how.log(base::Format("[dev] se borró el directorio temporal de datos %s", dir));
            return nullptr;
        } catch (...) {
            last = std::current_exception();
        }
        // The pause also follows the last failure, so 20 attempts at 150 ms wait 3 seconds in
        // total.
        how.sleep(pause);
    }
    how.log(base::Format("[dev] no se pudo borrar %s: %v", dir, last));
    return last;
}

void CleanupDevData() {
    static std::once_flag once;
    // Several shutdown paths may call this: one does the removal, and callers arriving meanwhile
    // wait until it is done.
    std::call_once(once, [] {
        if (const devMode* mode = DevMode()) {
            // The error has been logged; the process is ending either way.
            (void)removeDevDir(mode->dataDir, 20, std::chrono::milliseconds(150));
        }
    });
}

}  // namespace qv::platform
