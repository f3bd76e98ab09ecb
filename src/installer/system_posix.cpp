// The installation's places where there is no Windows: XDG folders, a file
// key store, autostart and .desktop entries, and processes started with
// posix_spawn.
#ifndef _WIN32

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "installer/detail.hpp"
#include "installer/installer.hpp"
#include "installer/removal.hpp"
#include "nativeui/os_error.hpp"

// POSIX leaves this declaration to the program; currentEnvironment reads it.
extern char** environ;

namespace qv::installer {

namespace fs = std::filesystem;
using nativeui::OSError;

namespace {

// An empty HOME throws, since joining to it would give paths relative to the working folder.
std::string home() {
    std::string dir = base::Env("HOME");
    if (dir.empty()) throw base::Error("no está definida HOME");
    return dir;
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default below the home folder.
std::string xdgDir(const char* name, std::string_view fallback) {
    std::string dir = base::Env(name);
    // A relative value is passed over, as the XDG rules ask. home() is consulted only after this
    // line, so HOME may be missing when the variable is usable.
    if (!dir.empty() && fs::path(dir).is_absolute()) return dir;
    return (fs::path(home()) / fallback).string();
}

std::string dataHome() {
    return xdgDir("XDG_DATA_HOME", ".local/share");
}

void writeEntry(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw base::Error(ec.message());
    base::WriteFileAtomic(path, text);
}

// Removing an entry that is not there counts as done, so this can be repeated.
void removeEntry(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw base::Error(ec.message());
}

// Splits args into words before exec() quotes them one by one; quoting the whole string would make
// it a single argument.
std::string execOf(std::string_view exe, std::string_view args) {
    std::vector<std::string> argv{std::string(exe)};
    for (auto& word : detail::splitArgs(args)) argv.push_back(std::move(word));
    return desktop_entry::exec(argv);
}

fs::path entryPath(std::string_view folder, std::string_view name) {
    return fs::path(folder) / (std::string(name) + ".desktop");
}

// Starts `argv` detached: a session of its own, standard input from `stdinFd`
// (or /dev/null), output to /dev/null, no other inherited descriptor, in
// folder `dir`.
void spawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                   const std::string& dir, int stdinFd) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The file actions run in the child in the order they are added, so the input must be copied
    // to descriptor 0 before the descriptors from 3 up are closed.
    if (stdinFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // This also closes the child's copy of the pipe's writing end; a script holding it would wait
    // for itself.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    // The arrays point into argv and envp, which must stay alive and unchanged until the call
    // returns, and they end in a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const auto& v : envp) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);

    pid_t pid = 0;
    // argv.front() has to be a path, since posix_spawn does not search PATH. The error comes back
    // as the result, not in errno.
    int rc = posix_spawn(&pid, argv.front().c_str(), &actions, &attr, args.data(), vars.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw OSError(rc);
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace

namespace detail {

int64_t currentProcessId() {
    return ::getpid();
}

}  // namespace detail

std::string RunningExecutable() {
    std::error_code ec;
    // The kernel keeps this link to the running program, so the answer does not depend on argv[0]
    // or the working folder.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw base::Errorf("ubicar el programa: %s", ec.message());
    return self.string();
}

std::shared_ptr<KeyStore> UserKeyStore() {
    return std::make_shared<FileKeyStore>(fs::path(dataHome()) / "quorvane-registry");
}

Roots DefaultRoots() {
    const std::string data = dataHome();
    std::string desktop = base::Env("XDG_DESKTOP_DIR");
    if (desktop.empty()) desktop = (fs::path(home()) / "Desktop").string();
    return Roots{
        .Programs = (fs::path(data) / "Programs").string(),
        .StartMenu = (fs::path(data) / "applications").string(),
        .Desktop = desktop,
        .RegistryBase = "Software\\Microsoft\\Windows\\CurrentVersion",
        .Autostart = (fs::path(xdgDir("XDG_CONFIG_HOME", ".config")) / "autostart").string(),
        .Keys = UserKeyStore(),
    };
}

// RunKey is a folder in this build and the entry's name becomes the file name; RemoveRun rebuilds
// the same path, so both must change together.
void Layout::WriteRun() const {
    if (!Product.RunAtLogin) return;
    writeEntry(entryPath(RunKey, Product.RunAtLogin->Name),
               desktop_entry::application({{"Name", desktop_entry::text(Product.RunAtLogin->Name)},
                                           {"Exec", execOf(Exe, Product.RunAtLogin->Args)},
                                           {"Terminal", "false"},
                                           {"X-GNOME-Autostart-enabled", "true"}}));
}

void Layout::RemoveRun() const {
    if (!Product.RunAtLogin) return;
    removeEntry(entryPath(RunKey, Product.RunAtLogin->Name));
}

// Deletes the fallback entry that start() leaves, which would otherwise remove a newly installed
// copy at the next login. newRemoval copies RunOnceKey and CleanupName() into the removal, so both
// sides build the same path.
void Layout::cancelPendingRemoval() const {
    removeEntry(entryPath(RunOnceKey, CleanupName()));
}

void Layout::WriteShortcuts() const {
    for (const auto& s : Shortcuts) {
        writeEntry(s.Path, desktop_entry::application({{"Name", desktop_entry::text(s.Name)},
                                                       {"Comment", desktop_entry::text(s.Description)},
                                                       {"Exec", execOf(Exe, s.Args)},
                                                       {"Path", desktop_entry::text(Dir)},
                                                       {"Terminal", "false"}}));
    }
}

void LaunchDetached(std::string_view exe, const std::vector<std::string>& extraEnv,
                    const std::vector<std::string>& args) {
    std::vector<std::string> envp;
    for (auto& entry : currentEnvironment()) {
        // The name keeps its = sign, so an extra PATH=/q drops PATH=/bin but leaves PATHS=x alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : extraEnv) replaced = replaced || extra.starts_with(name);
        if (!replaced) envp.push_back(std::move(entry));
    }
    envp.insert(envp.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> argv{std::string(exe)};
    argv.insert(argv.end(), args.begin(), args.end());
    spawnDetached(argv, envp, fs::path(exe).parent_path().string(), -1);
}

// Opens the pipe whose end tells the script that this process is gone. O_CLOEXEC keeps other
// programs started meanwhile from inheriting the writing end, which would hold the script back
// until its timeout.
std::string start(const removal& r) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw OSError(errno);
    try {
        std::string script = start(r, fds[0]);
        ::close(fds[0]);
        // The writing end stays open, unused, until this process ends: its
        // end is what the script waits for.
        return script;
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
}

// Leaves the login fallback first, then writes and starts the script, so a removal cut short can
// be finished at the next login. Failing to leave the fallback is logged and not fatal, and a
// fallback already written stays even if a later step throws.
std::string start(const removal& r, int waitFd) {
    const fs::path entry = entryPath(r.RunOnceKey, r.ValueName);
    try {
        writeEntry(
            entry,
            desktop_entry::application(
                {{"Name", desktop_entry::text(r.ValueName)},
                 {"Exec", desktop_entry::exec({"/bin/sh", "-c", sh::fallbackCommand(r, entry.string())})},
                 {"NoDisplay", "true"},
                 {"X-GNOME-Autostart-enabled", "true"}}));
    } catch (const std::exception& e) {
        base::Logf("No se dejó en RunOnce el borrado de %s para el siguiente inicio de sesión: %v", r.Dir, e);
    }

    const std::string temp = TempDir();
    std::random_device random;
    fs::path script;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        script = fs::path(temp) / base::Format("%s-%d.sh", r.ValueName, random());
        // O_EXCL refuses a name that exists, links included, so another file is not overwritten;
        // mode 0700 keeps the script to this user.
        fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        // EEXIST leads to a new random name; attempts 0 to 100 allow 101 tries.
        if (fd < 0 && (errno != EEXIST || attempt == 100)) throw OSError(errno);
    }
    const std::string text = sh::script(r, entry.string());
    // A short write counts as a failure, since half a script must not run.
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int err = written ? 0 : errno;
    // Some file systems report a write error as late as close, so its result counts too.
    if (::close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written) {
        ::unlink(script.c_str());
        throw OSError(err == 0 ? EIO : err);
    }
    try {
        // The script starts in the temporary folder rather than the one it deletes, and removes
        // its own file at the end; the catch below does that when it could not start.
        spawnDetached({"/bin/sh", script.string()}, currentEnvironment(), temp, waitFd);
    } catch (...) {
        ::unlink(script.c_str());
        throw;
    }
    return script.string();
}

}  // namespace qv::installer

#endif  // !_WIN32
