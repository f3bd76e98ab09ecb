/*
 * Waits for package files to hold still, validates them, orders them by requirement and loads them
 * again when their bytes change. preflightDev and orderDevFiles build the devFile records before
 * the watch; devWatcher then carries its own copy of them from pass to pass. A pass compares size
 * and time first, then the hash, and validates or loads only when both differ from what it has
 * noted. Reading goes through readStable in both phases, so a file that changes under the read is
 * tried again later. registry_ refers to files by index, so files_ must keep its order and length,
 * and no lock guards this state.
 */
#include "platform/dev_watch.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "base/crypto.hpp"
#include "base/format.hpp"
#include "base/timeutil.hpp"
#include "domain/errors.hpp"
#include "extension/package.hpp"
#include "extension/requirements.hpp"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

// Throws fs::filesystem_error when either query fails. preflightDev needs the code in that error
// to tell a missing file from an unreadable one.
devFileSig look(const std::string& path) {
    fs::path p(path);
    devFileSig sig;
    sig.modTime = fs::last_write_time(p);
    sig.size = static_cast<int64_t>(fs::file_size(p));
    return sig;
}

// The same as look, without throwing.
bool tryLook(const std::string& path, devFileSig& sig) {
    std::error_code ec;
    fs::path p(path);
    auto t = fs::last_write_time(p, ec);
    if (ec) return false;
    auto size = fs::file_size(p, ec);
    if (ec) return false;
    // Assigned once both queries have succeeded, so a failure leaves the caller's value as it was.
    sig = devFileSig{t, static_cast<int64_t>(size)};
    return true;
}

// What a refusal says in a log line or a preflight failure.
std::string messageOf(const std::exception_ptr& err) {
    if (const auto* e = domain::AsDomainError(err)) return e->Message;
    return base::ErrorText(err);
}

bool isNotFound(const std::exception_ptr& err) {
    try {
        // An exception_ptr gives no direct access to its object, so the error is thrown again to
        // be inspected. filesystem_error derives from system_error and is caught with its code;
        // the io_error of a file that exists but does not open is not "not found".
        std::rethrow_exception(err);
    } catch (const std::system_error& e) {
        return e.code() == std::errc::no_such_file_or_directory;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string hashOf(std::string_view bytes) {
    return base::SHA256Hex(bytes);
}

std::string readStable(const std::string& path, const std::function<void()>& betweenLooks) {
    devFileSig before = look(path);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("no se pudo abrir", fs::path(path),
                                   std::make_error_code(std::errc::io_error));
    // At most one byte past the largest package: the package reader refuses
    // a longer file by its size, and the rest of it is never held in memory.
    const auto cap = static_cast<size_t>(extension::DefaultMaxPackageBytes) + 1;
    // A negative size counts as 0. With a limit of 16 MiB, a 64 MiB file gives want = 16 MiB + 1.
    const size_t want = std::min(static_cast<size_t>(std::max<int64_t>(before.size, 0)), cap);
    std::string bytes(want, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(want));
    bytes.resize(static_cast<size_t>(in.gcount()));
    // Reaching the end early sets eofbit and failbit, not badbit. A file that shrank therefore
    // gets past this test and is caught by the size comparison below.
    if (in.bad())
        throw fs::filesystem_error("no se pudo leer", fs::path(path),
                                   std::make_error_code(std::errc::io_error));
    if (betweenLooks) betweenLooks();
    devFileSig after;
    // Looks without throwing, so a file removed or renamed during the read counts as still being
    // written, like one whose signature moved or that gave fewer bytes than expected.
    if (!tryLook(path, after) || after != before || bytes.size() != want) throw base::Error(errStillWriting);
    return bytes;
}

std::vector<devFile> preflightDev(const std::vector<std::string>& paths, const DevValidateFunc& validate,
                                  devWaiting waiting) {
    if (!waiting.now) waiting.now = [] { return std::chrono::steady_clock::now(); };
    if (!waiting.sleep) waiting.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    std::vector<devFile> files;
    std::map<std::string, std::string> seen;  // id -> path
    const size_t n = paths.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& path = paths[i];
        auto fail = [&](const std::string& detail) {
            return base::Errorf("extensión %d de %d (%s): %s", static_cast<int64_t>(i + 1),
                                static_cast<int64_t>(n), path, detail);
        };
        // The deadline is set per package: time spent waiting for one file is not taken from the
        // next.
        const auto deadline = waiting.now() + waiting.wait;
        std::string bytes;
        for (;;) {
            try {
                bytes = readStable(path);
                break;
            } catch (...) {
                std::exception_ptr err = std::current_exception();
                // Tested after a failed read, so a file is tried at least once even with a wait of
                // zero. errStillWriting is retried like any other failure until the deadline has
                // passed.
                if (waiting.now() > deadline) {
                    if (isNotFound(err)) {
                        throw fail(base::Format("no existe después de esperar %s",
                                                base::FormatDuration(waiting.wait)));
                    }
                    throw fail(base::Format("no se pudo leer: %v", err));
                }
            }
            waiting.sleep(waiting.poll);
        }
        DevPackage pkg;
        // Only reading is retried. Once the bytes are stable, a refusal ends the whole preflight
        // at once.
        try {
            pkg = validate(bytes);
        } catch (...) {
            throw fail(messageOf(std::current_exception()));
        }
        if (auto it = seen.find(pkg.Id); it != seen.end()) {
            throw fail(base::Format("el id «%s» ya lo declara el paquete %s", pkg.Id, it->second));
        }
        seen.emplace(pkg.Id, path);
        devFile f;
        f.path = path;
        f.id = pkg.Id;
        // The watcher compares this hash before validating, so unchanged bytes are not validated
        // twice. loadedSum stays empty, which makes the first pass load the file.
        f.sum = hashOf(bytes);
        files.push_back(std::move(f));
    }
    return files;
}

std::vector<devFile> orderDevFiles(const std::vector<devFile>& files,
                                   const std::map<std::string, std::vector<std::string>>& requirements) {
    std::vector<extension::Node> nodes;
    std::map<std::string, const devFile*> byId;
    for (const devFile& f : files) {
        extension::Node node{f.id, {}};
        if (auto it = requirements.find(f.id); it != requirements.end()) node.Requires = it->second;
        nodes.push_back(std::move(node));
        // The pointers lead into the caller's vector and are used only within this call. Ids are
        // expected to be unique: for a duplicate, emplace would keep the first file.
        byId.emplace(f.id, &f);
    }
    std::vector<devFile> ordered;
    for (const std::string& id : extension::OrderByRequires(nodes)) ordered.push_back(*byId.at(id));
    return ordered;
}

devWatcher::devWatcher(std::vector<devFile> files, DevValidateFunc validate, DevLoadFunc load, DevLogFunc log)
    : files_(std::move(files)), validate_(std::move(validate)), load_(std::move(load)), log_(std::move(log)) {
    // Files from a preflight claim their ids before anything is loaded. A file without an id
    // claims one in check, after its first validation.
    for (size_t i = 0; i < files_.size(); ++i) {
        if (!files_[i].id.empty()) registry_.emplace(files_[i].id, i);
    }
}

void devWatcher::Pass() {
    // Order matters for ids that move: a file that lets go of an id frees it for files later in
    // the same pass, while an earlier file gets it in the next pass.
    for (devFile& f : files_) check(f);
}

void devWatcher::logFile(devFile& f, const std::string& line) {
    if (line == f.lastMsg) return;
    f.lastMsg = line;
    log_(line);
}

void devWatcher::check(devFile& f) {
    // f must be an element of files_, or this subtraction has no meaning.
    const size_t self = static_cast<size_t>(&f - files_.data());
    auto holder = [&](const std::string& id) -> std::optional<size_t> {
        auto it = registry_.find(id);
        if (it == registry_.end()) return std::nullopt;
        return it->second;
    };

    // A file in conflict rests while another file holds its id and its own signature is unchanged.
    // Otherwise lastSig is cleared, because the comparison further down would skip an unchanged
    // file even though its id is now free.
    if (f.conflict) {
        auto other = holder(f.id);
        devFileSig sig;
        if (other && *other != self && tryLook(f.path, sig) && sig == f.lastSig) return;
        f.conflict = false;
        f.lastSig = {};
    }
    // Taken before the read and stored as lastSig afterwards. If the file changes in between, the
    // next pass sees a different signature and reads again, so the change is not missed.
    devFileSig seen;
    if (!tryLook(f.path, seen)) {
        logFile(f, base::Format("[dev] esperando el paquete %s", f.path));
        return;
    }
    if (seen == f.lastSig) return;
    std::string bytes;
    try {
        bytes = readStable(f.path);
    } catch (const base::Error& e) {
        // lastSig is left alone, so the next pass tries again.
        if (e.SameAs(errStillWriting)) return;
        logFile(f, base::Format("[dev] no se pudo leer %s: %v", f.path, e.Text()));
        return;
    } catch (const std::exception& e) {
        logFile(f, base::Format("[dev] no se pudo leer %s: %v", f.path, e.what()));
        return;
    }
    const std::string sum = hashOf(bytes);
    if (sum == f.loadedSum) {
        f.lastSig = seen;
        return;
    }
    // f.sum is the hash of the last bytes that passed validation, here or in the preflight. Equal
    // bytes go straight to the id check.
    if (sum != f.sum) {
        DevPackage pkg;
        try {
            pkg = validate_(bytes);
        } catch (...) {
            f.lastSig = seen;
            logFile(f, base::Format("[dev] no se cargó %s: %s", f.path, messageOf(std::current_exception())));
            return;
        }
        // The old id is given up only if this file holds it. A file in conflict carries an id that
        // belongs to another file, whose claim must stay.
        if (auto h = holder(f.id); !f.id.empty() && h && *h == self) registry_.erase(f.id);
        f.id = pkg.Id;
        f.sum = sum;
    }
    auto h = holder(f.id);
    if (!h || *h == self) {
        // Claimed before the load, so the id stays with this file even when load_ refuses the
        // bytes.
        registry_[f.id] = self;
        DevLoaded loaded;
        try {
            loaded = load_(bytes);
        } catch (...) {
            // Noting the signature stops the same refusal from being repeated each pass. loadedSum
            // still names the version loaded before.
            f.lastSig = seen;
            logFile(f, base::Format("[dev] no se cargó %s: %s", f.path, messageOf(std::current_exception())));
            return;
        }
        f.lastSig = seen;
        f.loadedSum = sum;
        logFile(f, base::Format(loaded.Changed ? "[dev] extensión «%s» %s cargada (paquete %.12s)"
                                               : "[dev] extensión «%s» %s ya estaba cargada (paquete %.12s)",
                                loaded.Id, loaded.Version, sum));
        return;
    }
    f.conflict = true;
    f.lastSig = seen;
    logFile(f, base::Format(
                   "[dev] no se cargó %s: el id «%s» ya lo carga %s. Se carga cuando ese paquete lo suelte.",
                   f.path, f.id, files_[*h].path));
}

void watchDev(const Context& ctx, std::vector<devFile> files, DevValidateFunc validate, DevLoadFunc load,
              std::chrono::milliseconds interval, DevLogFunc log, base::TimerSource& timers) {
    devWatcher watcher(std::move(files), std::move(validate), std::move(load), std::move(log));
    // Runs before ctx is consulted, so a context that has already ended still gets one pass.
    watcher.Pass();
    while (base::SleepFor(ctx, interval, timers)) watcher.Pass();
}

}  // namespace qv::platform
