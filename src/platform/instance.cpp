/*
 * Moves ownership of the instance marker between locks, and adapts plain callbacks to the
 * watcher's continue-or-stop answer.
 */
#include "platform/instance.hpp"

#include <utility>

namespace qv::platform {

// The source is left empty, so its destructor releases nothing.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        // Overwriting the handle first would lose the marker already held.
        Release();
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

std::unique_ptr<EventWatch> quitRequested(std::function<void()> onQuit) {
    return watchEvent(kQuitEvent, [onQuit = std::move(onQuit)] {
        onQuit();
        return false;
    });
}

std::unique_ptr<EventWatch> openRequested(std::function<void()> onOpen) {
    return watchEvent(kOpenEvent, [onOpen = std::move(onOpen)] {
        onOpen();
        return true;
    });
}

}  // namespace qv::platform
