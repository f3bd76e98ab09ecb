#pragma once

// One tray per logon session, and two requests other processes of the
// program send to it: open the page in the browser, and quit.
//
// On Windows the marker is a named mutex and the requests are named
// auto-reset events in the session's namespace. Elsewhere the marker is a
// lock file held with flock(2) and each request is a local (Unix-domain)
// datagram socket, both in the user's runtime folder ($XDG_RUNTIME_DIR, else
// a private folder of the user in the temporary folder). Either way the
// marker lives exactly as long as the process that holds it, and requests
// sent while one is already pending collapse into one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace qv::platform {

inline constexpr std::string_view kInstanceMarker = "Local\\QuorvaneServer";
inline constexpr std::string_view kQuitEvent = "Local\\QuorvaneServerQuit";
inline constexpr std::string_view kOpenEvent = "Local\\QuorvaneServerOpen";

// The marker of the running instance, when this process holds it.
class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock() { Release(); }

    // Whether this process acquired the marker (and has not released it).
    bool Acquired() const { return handle_ != kNone; }
    // Gives the marker up; later calls do nothing.
    void Release() noexcept;

private:
    friend InstanceLock acquireSingleInstance(std::string_view name);
    static constexpr intptr_t kNone = -1;
    explicit InstanceLock(intptr_t handle) : handle_(handle) {}
    intptr_t handle_ = kNone;
};

// Takes the marker unless another holder has it (then Acquired() is false
// and the other's marker is untouched). Throws base::Error when that cannot
// be found out.
InstanceLock acquireSingleInstance(std::string_view name = kInstanceMarker);

// Signals the event `name`. Nobody watching it is no failure: nothing
// happens. Throws base::Error.
void signalEvent(std::string_view name);

// A watcher of one event, on a thread of its own.
class EventWatch {
public:
    virtual ~EventWatch() = default;
    // Stops the watcher and waits for its thread; later calls do nothing.
    // From any thread but the watcher's own (its callback).
    virtual void Stop() = 0;
};

// Calls `callback` on the watcher's thread each time the event `name` is
// signalled, until the callback answers false or the watch is stopped.
// The callback must not block. Throws base::Error.
std::unique_ptr<EventWatch> watchEvent(std::string_view name, std::function<bool()> callback);

// Calls `onQuit` once, at the first quit request; the watcher then ends.
std::unique_ptr<EventWatch> quitRequested(std::function<void()> onQuit);

// Calls `onOpen` for every open request (signals sent while one is
// pending count once) until stopped.
std::unique_ptr<EventWatch> openRequested(std::function<void()> onOpen);

}  // namespace qv::platform
