#pragma once

// Keeps the server-sent-event sources that extensions open: one record per
// source in the main database, one connection per open source held under a
// lease (so two processes sharing the database never read the same source),
// every connection, message and final end stored as an event for the
// extension, rate-limited and held back while the extension lags behind, and
// connections stopped when a source is closed, replaced, undeclared, disabled
// or no longer permitted.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_window.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/disk_room.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"
#include "base/timers.hpp"
#include "extension/httpclient/client.hpp"
#include "extension/httpclient/sse_reader.hpp"
#include "extension/manifest.hpp"
#include "store/extension_repos.hpp"
#include "store/fields_repos.hpp"
#include "store/store.hpp"

namespace qv::extension::sources {

using Duration = std::chrono::nanoseconds;

// Zero or negative fields take their defaults.
struct Limits {
    int PerExtension = 0;     // records one extension may hold; 4
    int Total = 0;            // records in the whole store; 16
    int MaxPending = 0;       // a message waits while this many source events await delivery; 1000
    double Rate = 0;          // messages per second per source; 50
    int Burst = 0;            // token-bucket capacity per source; 200
    Duration Reconcile{0};    // period of the reconcile pass; 2 s
    Duration LeaseTTL{0};     // lease length, renewed every third of it; 30 s
    Duration PendingPoll{0};  // re-check period while the backlog is full; 200 ms
    // Bytes of the events one source may store in BytesWindow, each counted
    // whole as stored (store::StoredEventBytes); 64 MiB: a feed of a full
    // catalogue (10,000 products of 1 KB each) fits six times a day. Past it
    // the source pauses until the window has room again.
    int64_t SourceBytes = 0;
    int64_t ExtensionBytes = 0;           // the same for all the sources of one extension; 128 MiB
    Duration BytesWindow{0};              // the window of both bounds; 24 h
    const base::Clock* Now = nullptr;     // times written and leases; the system clock
    base::TimerSource* Timers = nullptr;  // passes, waits and lease renewals; the system's
};

Limits withDefaults(Limits limits);

struct Config {
    store::Store* Store = nullptr;
    httpclient::Client* Client = nullptr;
    // Asks the event dispatcher to look for new events; optional.
    std::function<void()> Wake;
    // Receives each log line, "fuentes: ..."; none means the process log.
    std::function<void(std::string_view line)> Logger;
    // The free space kept for the shop: below its floor sources pause;
    // none: not watched.
    const base::DiskRoom* Disk = nullptr;
    sources::Limits Limits;
};

// The data of every stored source event.
struct EventData {
    std::string Source;
    std::string Kind;  // "open", "message" or "closed"
    std::string LastEventId;
    int64_t ReceivedAt = 0;
    std::string Reason;
    // Present exactly for messages, also when empty.
    std::optional<std::string> Event;
    std::optional<std::string> Data;

    bool operator==(const EventData&) const = default;
};
QV_JSON_FIELDS(EventData, (Source, "source"), (Kind, "kind"), (LastEventId, "lastEventId", OmitEmpty),
               (ReceivedAt, "receivedAt"), (Reason, "reason", OmitEmpty), (Event, "event", OmitEmpty),
               (Data, "data", OmitEmpty))

// "source:" + extension id + ":" + source name: the worker's key and the type
// of every event the source produces.
std::string KeyOf(std::string_view extensionId, std::string_view source);

class Manager {
public:
    explicit Manager(Config cfg);
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Stores the source (a new one within the limits, or a new revision of an
    // existing one) and stops its running connection; the next pass connects.
    // Throws SourceError: the stream's own refusals, "too-many-sources",
    // "store-error".
    void Open(const Context& ctx, std::string_view extensionId, std::string_view source, std::string_view url,
              const std::map<std::string, std::string>& headers);
    // Stores a "closed" event and deletes the record; a missing source is no
    // error. Throws SourceError "store-error".
    void Close(const Context& ctx, std::string_view extensionId, std::string_view source);
    // "closed" with empty fields for a missing source; a read failure throws.
    SourceStatus Status(const Context& ctx, std::string_view extensionId, std::string_view source);
    // Stops every connection and keeps new ones from starting until the
    // returned function is called (once counts; later calls do nothing).
    // Pauses nest. Throws the context's error, undoing the pause, when ctx
    // ends before every connection has stopped.
    std::function<void()> Pause(const Context& ctx);
    // Asks for a pass now; never blocks.
    void Kick();
    // Passes at once, every Reconcile and on each Kick until ctx ends; then
    // stops every connection. Throws when another Run is going on.
    void Run(const Context& ctx);

    const std::string& Owner() const { return owner_; }

private:
    friend struct managerTestAccess;
    struct worker;

    void reconcile(const Context& runCtx);
    void claimAndStart(const Context& runCtx, const store::ExtensionSource& row);
    void runWorker(const Context& wctx, const std::shared_ptr<worker>& w);
    void renewLease(const Context& wctx, const std::shared_ptr<worker>& w);
    void onMessage(const Context& ctx, const std::shared_ptr<worker>& w, const httpclient::SSEMessage& msg,
                   double& tokens, base::TimerSource::TimePoint& last);
    void writeEvent(const Context& wctx, const std::shared_ptr<worker>& w, std::string_view kind,
                    const httpclient::SSEMessage* msg);
    // Returns the bytes the event takes (store::StoredEventBytes).
    int64_t emit(const Context& ctx, store::Store& tx, std::string_view kind, std::string_view reason,
                 const store::ExtensionSource& row, const httpclient::SSEMessage* msg);
    // Counts a stored message of `bytes`; the reason to pause its source when
    // a bound is reached ("" otherwise), and until when.
    std::string overBound(const Context& ctx, const std::shared_ptr<worker>& w, int64_t bytes,
                          int64_t& until);
    // The bytes stored in the window by the events `which` names, read from
    // the store the first time.
    base::ByteWindow& windowOf(const Context& ctx,
                               std::map<std::string, base::ByteWindow, std::less<>>& windows,
                               const std::string& key, const store::EventBytesFilter& which);
    // Stops the worker's source until `until`, with `reason` in the source's
    // last error and in the extension's log.
    void pauseSource(const Context& ctx, const std::shared_ptr<worker>& w, const std::string& reason,
                     int64_t until);
    // Whether a pause keeps the source from starting now (with mu_ held).
    bool pausedNow(const std::string& key);
    // With mu_ held.
    void stop(const std::string& key, std::string_view reason);
    void reap(std::map<std::string, std::shared_ptr<worker>>::iterator it);
    void wake();
    void log(const std::exception_ptr& err);
    int64_t now() const { return lim_.Now->Now(); }

    Config cfg_;
    sources::Limits lim_;
    std::string owner_;
    base::WakeSignal kick_;

    // The bytes stored in the window, by source key and by extension id, and
    // the sources paused by a bound with the time they may start again.
    // Workers take this lock, never mu_.
    std::mutex bytesMu_;
    std::map<std::string, base::ByteWindow, std::less<>> sourceBytes_;
    std::map<std::string, base::ByteWindow, std::less<>> extensionBytes_;
    std::map<std::string, int64_t, std::less<>> pausedUntil_;

    std::mutex mu_;
    std::map<std::string, std::shared_ptr<worker>> workers_;
    int paused_ = 0;
    bool running_ = false;
};

std::unique_ptr<Manager> New(Config cfg);

}  // namespace qv::extension::sources
