/*
 * Keeps finished files in memory under random tokens: Put stores one, Take moves it out, and the
 * Drop methods discard files early. The map and its byte total `pending` change together under
 * `mu`. Put, Take and Pending clear expired files before they look at the rest, and a timer set by
 * each successful Put does the same when no further call comes. The generation slot is independent
 * of all this, an atomic flag that the mutex does not cover.
 */
#include "service/export_files.hpp"

#include <chrono>
#include <utility>

#include "base/crypto.hpp"
#include "base/format.hpp"
#include "service/tables.hpp"

namespace qv::service {

const domain::Error ErrExportsBusy = domain::NewError(
    429, "exports-busy",
    "Se está generando otra exportación o hay demasiadas esperando a descargarse. Intenta de nuevo en unos "
    "segundos.");
const domain::Error ErrExportGone = domain::NotFound(
    "export-not-found", "La descarga no existe, ya se usó o venció. Pide la exportación otra vez.");

namespace {

constexpr size_t kTokenBytes = 32;
// The sweep runs a second after a file's expiry, so it finds the file expired.
constexpr std::chrono::milliseconds kSweepAfter{ExportFileTTLMillis + 1'000};

}  // namespace

// Integer division makes the maximum 26214400 / 1048576 = 25, while the size keeps one decimal:
// 27262976 bytes read "26.0 MiB".
domain::Error errExportTooLarge(int64_t size) {
    return domain::BadRequest(
        "export-too-large",
        base::Format(
            "La exportación pesa %.1f MiB y el máximo es %d MiB. Acota el periodo (por ejemplo, un mes o "
            "un año a la vez).",
            static_cast<double>(size) / 1'048'576.0, MaxExportBytes / 1'048'576));
}

template <class Pred>
void exportFiles::state::removeIf(Pred pred) {
    for (auto it = files.begin(); it != files.end();) {
        if (pred(it->second)) {
            // The size must be taken off before the erase, which destroys the entry it is read
            // from.
            pending -= static_cast<int64_t>(it->second.content.size());
            it = files.erase(it);
        } else {
            ++it;
        }
    }
}

void exportFiles::state::removeExpired() {
    const int64_t t = now.Now();
    // A file is already gone at the exact millisecond of its expiry.
    removeIf([t](const exportFile& f) { return f.expires <= t; });
}

// The clock and the timer source are held by reference, so both must outlive the store.
exportFiles::exportFiles(const base::Clock& now, base::TimerSource& timers)
    : st_(std::make_shared<state>(now)), timers_(timers) {}

exportFiles::~exportFiles() = default;

std::shared_ptr<exportFiles> newExportFiles(const base::Clock& now, base::TimerSource* timers) {
    return std::make_shared<exportFiles>(now, timers != nullptr ? *timers : base::SystemTimers());
}

std::string exportFiles::Put(std::string_view extensionId, std::string_view userId, std::string_view session,
                             std::string_view name, std::string_view mime, std::string content) {
    // Measured here because `content` is moved into the entry before `pending` is raised.
    const int64_t size = static_cast<int64_t>(content.size());
    std::string token;
    {
        const std::lock_guard lock(st_->mu);
        // Expired files must go first, or they would count against both limits below.
        st_->removeExpired();
        int64_t mine = 0;
        for (const auto& [_, f] : st_->files) {
            if (f.userID == userId) ++mine;
        }
        if (mine >= MaxWaitingExports) throw ErrTooManyExports;
        // Reaching the bound exactly is allowed: with 90 MiB waiting, a 10 MiB file is stored and
        // an 11 MiB one is refused.
        if (st_->pending + size > MaxPendingExportBytes) throw ErrExportsBusy;
        // 2^256 tokens: a drawn one is never in use.
        token = base::Base64Encode(base::RandomBytes(kTokenBytes), base::Base64Encoding::RawURL);
        exportFile f{std::string(extensionId),
                     std::string(userId),
                     std::string(session),
                     std::string(name),
                     std::string(mime),
                     std::move(content),
                     st_->now.Now() + ExportFileTTLMillis};
        st_->files.insert_or_assign(token, std::move(f));
        st_->pending += size;
    }
    // Scheduled after `mu` is released, since the callback locks it too. The weak pointer lets the
    // state die with the store, and a late timer then does nothing.
    timers_.Schedule(timers_.Now() + kSweepAfter, [weak = std::weak_ptr<state>(st_)] {
        const std::shared_ptr<state> s = weak.lock();
        if (!s) return;
        const std::lock_guard lock(s->mu);
        s->removeExpired();
    });
    return token;
}

exportFile exportFiles::Take(std::string_view token, std::string_view userId, std::string_view session) {
    const std::lock_guard lock(st_->mu);
    st_->removeExpired();
    auto it = st_->files.find(token);
    // The same error covers all three cases, so the caller cannot tell a foreign token from an
    // unknown one.
    if (it == st_->files.end() || it->second.userID != userId || it->second.session != session) {
        throw ErrExportGone;
    }
    exportFile f = std::move(it->second);
    st_->files.erase(it);
    // The size is read from `f`, which now owns the content.
    st_->pending -= static_cast<int64_t>(f.content.size());
    return f;
}

void exportFiles::DropSession(std::string_view session) {
    const std::lock_guard lock(st_->mu);
    st_->removeIf([session](const exportFile& f) { return f.session == session; });
}

void exportFiles::DropExtension(std::string_view extensionId) {
    const std::lock_guard lock(st_->mu);
    st_->removeIf([extensionId](const exportFile& f) { return f.extensionID == extensionId; });
}

std::pair<int64_t, int64_t> exportFiles::Pending() {
    const std::lock_guard lock(st_->mu);
    st_->removeExpired();
    return {static_cast<int64_t>(st_->files.size()), st_->pending};
}

// Only the caller that flips the flag from false to true gets a full slot. The slot points into
// this object, so it must be gone before the store is.
exportFiles::slot exportFiles::Acquire() {
    bool expected = false;
    if (!gen_.compare_exchange_strong(expected, true)) return slot();
    return slot(&gen_);
}

}  // namespace qv::service
