/*
 * Works out the data folder and the paths below it, keeps them in one object for the whole process
 * and answers from it. Joining and cleaning are done on the text alone, while the existence checks
 * ask the file system. SetDataDir assigns into that same object, so references handed out earlier
 * show the new values.
 */
#include "platform/paths.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/format.hpp"
#include "platform/data_dir.hpp"

namespace qv::platform {

namespace {

struct Paths {
    std::string dataDir;
    Dir serverDir;
    std::string certFile;
    std::string keyFile;
};

Paths derive(std::string dataDir) {
    Paths p;
    p.serverDir = Dir(joinPath({dataDir, "server"}));
    p.certFile = p.serverDir.Resolve({"certs", "telk.crt"});
    p.keyFile = p.serverDir.Resolve({"certs", "telk.key"});
    // Moved last, because the server folder above is built from this string.
    p.dataDir = std::move(dataDir);
    return p;
}

Paths& current() {
    // Resolved on first use, even when that first use is SetDataDir, which then replaces the
    // result.
    static Paths paths = derive(resolveDataDir());
    return paths;
}

bool isAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

// Shortens a path without looking at the disk, so links are not followed. "/a/../../b" becomes
// "/b", as nothing lies above the root; "a/../../b" keeps the climb as "../b"; "a/.." becomes ".".
std::string cleanPath(std::string_view path) {
    bool rooted = isAbsolute(path);
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    if (out.empty()) out = ".";
    return out;
}

bool statMode(std::string_view path, mode_t& mode) {
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) != 0) return false;
    mode = st.st_mode;
    return true;
}

}  // namespace

std::string joinPath(std::initializer_list<std::string_view> elements) {
    std::string joined;
    for (std::string_view e : elements) {
        if (e.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += e;
    }
    // Without this case, cleanPath would turn nothing into "." and DataPath could not tell that no
    // elements were given.
    return joined.empty() ? "" : cleanPath(joined);
}

std::string Dir::Resolve(std::initializer_list<std::string_view> elements) const {
    // Joined below the folder even when it starts with a slash, unlike in DataPath, which returns
    // an absolute path as it is.
    std::string below = joinPath(elements);
    return joinPath({path_, below});
}

void SetDataDir(std::string dir) {
    current() = derive(std::move(dir));
}

const std::string& DataDir() {
    return current().dataDir;
}

const Dir& ServerDir() {
    return current().serverDir;
}

const std::string& CertFile() {
    return current().certFile;
}

const std::string& KeyFile() {
    return current().keyFile;
}

std::string DataPath(std::initializer_list<std::string_view> elements) {
    std::string joined = joinPath(elements);
    if (joined.empty()) return DataDir();
    if (isAbsolute(joined)) return joined;
    return joinPath({DataDir(), joined});
}

std::string AbsPath(std::initializer_list<std::string_view> elements) {
    std::string joined = joinPath(elements);
    if (isAbsolute(joined)) return joined;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) throw base::Errorf("no se pudo leer la carpeta de trabajo: %s", ec.message());
    return joinPath({cwd.string(), joined});
}

bool DirExists(std::string_view path) {
    mode_t mode = 0;
    return statMode(path, mode) && S_ISDIR(mode);
}

bool FileExists(std::string_view path) {
    mode_t mode = 0;
    // Whatever exists and is not a folder counts, devices included; when stat fails, both checks
    // answer false.
    return statMode(path, mode) && !S_ISDIR(mode);
}

}  // namespace qv::platform
