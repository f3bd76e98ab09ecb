// The instance marker and the named events on Windows: a named mutex and
// named auto-reset events in the session's namespace.
#ifdef _WIN32

#include <windows.h>

#include <mutex>
#include <thread>

#include "base/format.hpp"
#include "nativeui/os_error.hpp"
#include "nativeui/utf16.hpp"
#include "platform/instance.hpp"

namespace qv::platform {

namespace {

using nativeui::LastWindowsError;

// Copies unit by unit, which loses nothing because wchar_t is 16 bits wide on Windows.
std::wstring wideName(std::string_view name) {
    std::u16string units = nativeui::ToUTF16(name);
    return std::wstring(units.begin(), units.end());
}

// Owns both handles and the thread that waits on them. The thread ends when stop_ is signalled, a
// wait fails or the callback returns false; the handles stay open until Stop.
class WindowsEventWatch final : public EventWatch {
public:
    WindowsEventWatch(HANDLE event, HANDLE stop, std::function<bool()> callback)
        : event_(event), stop_(stop), callback_(std::move(callback)) {
        // Started in the body, when the handles and the callback it uses are already in place.
        thread_ = std::thread([this] { watch(); });
    }
    ~WindowsEventWatch() override { Stop(); }

    void Stop() override {
        // Runs once, so an explicit Stop followed by the destructor is fine. The join comes before
        // the handles are closed because the thread waits on them. The callback must not call
        // this: its thread would be joining itself.
        std::call_once(stopped_, [this] {
            SetEvent(stop_);
            thread_.join();
            CloseHandle(stop_);
            CloseHandle(event_);
        });
    }

private:
    void watch() {
        HANDLE handles[2] = {event_, stop_};
        for (;;) {
            // With both signalled the lower index wins, so a pending request is handled before the
            // stop. The wait resets event_, and signals that arrive during a callback leave it set
            // once, giving one further call.
            DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            if (which != WAIT_OBJECT_0) return;  // the stop event, or a failed wait
            if (!callback_()) return;
        }
    }

    HANDLE event_;
    HANDLE stop_;
    std::function<bool()> callback_;
    std::once_flag stopped_;
    std::thread thread_;
};

}  // namespace

void InstanceLock::Release() noexcept {
    if (handle_ == kNone) return;
    // handle_ is cleared as it is closed, so a second Release returns at the check above.
    CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kNone)));
}

InstanceLock acquireSingleInstance(std::string_view name) {
    std::wstring wide = wideName(name);
    // The mutex is never owned; that its name exists is the marker, and it lasts until the last
    // handle is closed.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
    // Read at once, since CreateMutexW sets ERROR_ALREADY_EXISTS even when it succeeds and returns
    // a handle to the existing mutex.
    DWORD err = GetLastError();
    if (mutex != nullptr && err == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return InstanceLock();
    }
    if (mutex == nullptr) throw nativeui::WindowsError(err);
    return InstanceLock(reinterpret_cast<intptr_t>(mutex));
}

void signalEvent(std::string_view name) {
    std::wstring wide = wideName(name);
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, wide.c_str());
    if (event == nullptr) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return;  // nobody is listening
        throw nativeui::WindowsError(err);
    }
    BOOL ok = SetEvent(event);
    // Saved before CloseHandle, which may overwrite it.
    DWORD err = GetLastError();
    CloseHandle(event);
    if (!ok) throw nativeui::WindowsError(err);
}

std::unique_ptr<EventWatch> watchEvent(std::string_view name, std::function<bool()> callback) {
    std::wstring wide = wideName(name);
    // Auto-reset, not signalled; an existing event of that name is shared.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, wide.c_str());
    if (event == nullptr) throw LastWindowsError();
    // Manual-reset and unnamed: it stays signalled once set, and no other process can open it by
    // name.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
        base::Error err = LastWindowsError();
        CloseHandle(event);
        throw err;
    }
    return std::make_unique<WindowsEventWatch>(event, stop, std::move(callback));
}

}  // namespace qv::platform

#endif  // _WIN32
