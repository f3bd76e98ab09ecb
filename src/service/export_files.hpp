#pragma once

// Export files made for extensions, waiting in memory for the person who
// asked to download them once through a one-time link. One store for the
// whole process. Files are bounded in size, count per person, total bytes
// and time (a minute); one export is generated at a time in the process, and
// a request that finds the slot taken is refused at once instead of waiting.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "base/timers.hpp"
#include "domain/errors.hpp"

namespace qv::service {

inline constexpr int64_t ExportFileTTLMillis = 60'000;
// Largest file that may wait: 25 MiB.
inline constexpr int64_t MaxExportBytes = 26'214'400;
// Largest total of waiting files: 100 MiB.
inline constexpr int64_t MaxPendingExportBytes = 104'857'600;

extern const domain::Error ErrExportsBusy;
extern const domain::Error ErrExportGone;

// "La exportación pesa 25.0 MiB ...": the size in MiB with one decimal.
domain::Error errExportTooLarge(int64_t size);

// One waiting file.
struct exportFile {
    std::string extensionID;
    std::string userID;
    // The hash of the session token of the person who will download it.
    std::string session;
    std::string name;
    std::string mime;
    std::string content;
    int64_t expires = 0;
};

class exportFiles final {
public:
    // `now` dates the files; `timers` runs the sweep a little after each expiry.
    exportFiles(const base::Clock& now, base::TimerSource& timers);
    ~exportFiles();
    exportFiles(const exportFiles&) = delete;
    exportFiles& operator=(const exportFiles&) = delete;

    // Stores the file and returns its download token: 43 URL-safe characters
    // of 32 random bytes. Throws too-many-exports when the user already has
    // four waiting files, exports-busy when the total would pass its bound.
    std::string Put(std::string_view extensionId, std::string_view userId, std::string_view session,
                    std::string_view name, std::string_view mime, std::string content);
    // Hands out the file once; export-not-found for an unknown token, or one
    // of another user or session (the file then stays for its owner).
    exportFile Take(std::string_view token, std::string_view userId, std::string_view session);
    void DropSession(std::string_view session);
    void DropExtension(std::string_view extensionId);
    // Waiting files and their bytes, after dropping the expired ones.
    std::pair<int64_t, int64_t> Pending();

    // The generation slot, held while alive. Empty when another holds it.
    class slot {
    public:
        slot() = default;
        explicit slot(std::atomic<bool>* gen) : gen_(gen) {}
        slot(slot&& o) noexcept : gen_(std::exchange(o.gen_, nullptr)) {}
        slot& operator=(slot&& o) noexcept {
            if (this != &o) {
                release();
                gen_ = std::exchange(o.gen_, nullptr);
            }
            return *this;
        }
        ~slot() { release(); }
        explicit operator bool() const { return gen_ != nullptr; }

    private:
        void release() {
            if (gen_ != nullptr) gen_->store(false);
            gen_ = nullptr;
        }
        std::atomic<bool>* gen_ = nullptr;
    };
    // Takes the slot without waiting.
    slot Acquire();

private:
    // Shared with the sweep timers, which may fire after the store is gone.
    struct state {
        const base::Clock& now;
        std::mutex mu;
        std::map<std::string, exportFile, std::less<>> files;
        int64_t pending = 0;

        // Call with `mu` held.
        void removeExpired();
        template <class Pred>
        void removeIf(Pred pred);
    };

    std::shared_ptr<state> st_;
    base::TimerSource& timers_;
    std::atomic<bool> gen_{false};
};

// The store of the process; the timers are SystemTimers() when null.
std::shared_ptr<exportFiles> newExportFiles(const base::Clock& now, base::TimerSource* timers);

}  // namespace qv::service
