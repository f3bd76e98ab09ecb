// The notification-area icon on Windows: a hidden window receives the icon's
// messages; the pop-up menu is built from the model at every click.
#ifdef _WIN32

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <map>

#include "nativeui/os_error.hpp"
#include "nativeui/tray_icon.hpp"
#include "nativeui/utf16.hpp"

namespace qv::nativeui {

namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kRefreshMessage = WM_APP + 2;
constexpr UINT kQuitMessage = WM_APP + 3;
// Menu commands are this number plus the item id, so item 3 is sent as 1003.
constexpr UINT kFirstCommand = 1000;
constexpr UINT kIconId = 1;
const wchar_t* const kWindowClass = L"QuorvaneServerTray";

std::wstring wide(std::string_view text) {
    try {
        std::u16string units = ToUTF16(text);
        // wchar_t has 16 bits on Windows, so copying unit by unit keeps surrogate pairs intact.
        return std::wstring(units.begin(), units.end());
    } catch (const base::Error&) {
        return std::wstring();  // our own titles never hold a NUL; show nothing rather than fail
    }
}

// The picture of `ico` that fits `size` best: the smallest one at least that
// large, else the largest.
HICON makeIcon(std::string_view ico, int size) {
    const IconPicture* best = nullptr;
    for (const auto& picture : ParseICO(ico)) {
        if (best == nullptr) {
            best = &picture;
            continue;
        }
        const bool fits = picture.size >= size;
        const bool bestFits = best->size >= size;
        // With size 20 and pictures of 16, 24 and 32, the 24 replaces the 16 because it is large
        // enough, and the 32 is passed over as larger than needed.
        if ((fits && (!bestFits || picture.size < best->size)) ||
            (!fits && !bestFits && picture.size > best->size)) {
            best = &picture;
        }
    }
    if (best == nullptr) return nullptr;
    auto* bytes = reinterpret_cast<PBYTE>(const_cast<char*>(best->bytes.data()));
    return CreateIconFromResourceEx(bytes, static_cast<DWORD>(best->bytes.size()), TRUE, 0x00030000, size,
                                    size, LR_DEFAULTCOLOR);
}

// Run creates the window and handles its messages on the calling thread. Other threads reach it
// only by posting to window_, so the icon and menu calls stay on that one thread.
class WindowsTrayIcon final : public TrayIcon {
public:
    ~WindowsTrayIcon() override {
        for (HICON icon : {running_, stopped_}) {
            if (icon != nullptr) DestroyIcon(icon);
        }
    }

    void Run(const std::function<void()>& onReady) override {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof(cls);
        cls.lpfnWndProc = &WindowsTrayIcon::windowProc;
        cls.hInstance = instance;
        cls.lpszClassName = kWindowClass;
        // The class stays registered for the process, so a later Run finds it there and carries
        // on.
        if (RegisterClassExW(&cls) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            throw LastWindowsError();
        taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");

        const int size = GetSystemMetrics(SM_CXSMICON);
        running_ = makeIcon(TrayImageICO(TrayImage::Running), size);
        stopped_ = makeIcon(TrayImageICO(TrayImage::Stopped), size);

        // Passing this lets windowProc find the object. The window is an ordinary top-level one
        // that is never shown, since a message-only window would not receive the TaskbarCreated
        // broadcast.
        HWND window = CreateWindowExW(0, kWindowClass, L"Quorvane Server", 0, 0, 0, 0, 0, nullptr, nullptr,
                                      instance, this);
        if (window == nullptr) throw LastWindowsError();
        // Must come before addIcon, which takes the window handle from window_.
        window_.store(window);
        addIcon();

        onReady();
        setReady();
        // A Quit made before window_ was stored had no window to post to. Quit sets the flag
        // before reading window_, and here the order is reversed, so at least one side posts the
        // message.
        if (Snapshot().quit) PostMessageW(window, kQuitMessage, 0, 0);

        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 on failure; both end the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        window_.store(nullptr);
    }

    void Quit() override {
        TrayIcon::Quit();
        if (HWND window = window_.load()) PostMessageW(window, kQuitMessage, 0, 0);
    }

protected:
    void Changed() override {
        // Runs on whichever thread changed the model, so it only posts. The refresh covers picture
        // and tooltip; the menu needs none because showMenu rebuilds it.
        if (HWND window = window_.load()) PostMessageW(window, kRefreshMessage, 0, 0);
    }

private:
    NOTIFYICONDATAW iconData(UINT flags) const {
        State state = Snapshot();
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = window_.load();
        data.uID = kIconId;
        data.uFlags = flags;
        data.uCallbackMessage = kIconMessage;
        data.hIcon = state.image == TrayImage::Running ? running_ : stopped_;
        // Cut to one unit less than the array, whose zeroed last element remains as the
        // terminator.
        std::wstring tip = wide(state.tooltip).substr(0, std::size(data.szTip) - 1);
        tip.copy(data.szTip, tip.size());
        return data;
    }

    void addIcon() {
        NOTIFYICONDATAW data = iconData(NIF_MESSAGE | NIF_ICON | NIF_TIP);
        Shell_NotifyIconW(NIM_ADD, &data);
    }

    void refreshIcon() {
        NOTIFYICONDATAW data = iconData(NIF_ICON | NIF_TIP);
        Shell_NotifyIconW(NIM_MODIFY, &data);
    }

    void removeIcon() {
        // No flags are needed: the window and kIconId identify the icon to remove.
        NOTIFYICONDATAW data = iconData(0);
        Shell_NotifyIconW(NIM_DELETE, &data);
    }

    void showMenu(HWND window) {
        // A copy, so changes made by other threads while the menu is open do not disturb the loops
        // below.
        State state = Snapshot();
        std::map<int, HMENU> submenus;
        // Sub-menus are created first because a parent is appended before its sub-items and needs
        // the handle by then.
        for (const auto& item : state.items) {
            if (item.parent >= 0 && !submenus.contains(item.parent))
                submenus[item.parent] = CreatePopupMenu();
        }
        HMENU root = CreatePopupMenu();
        for (int id = 0; id < static_cast<int>(state.items.size()); ++id) {
            const Item& item = state.items[static_cast<size_t>(id)];
            if (item.hidden) continue;
            HMENU into = item.parent >= 0 ? submenus[item.parent] : root;
            if (item.separator) {
                AppendMenuW(into, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            const UINT grayed = item.enabled ? 0 : MF_GRAYED;
            std::wstring title = wide(item.title);
            if (auto sub = submenus.find(id); sub != submenus.end()) {
                AppendMenuW(into, MF_POPUP | grayed, reinterpret_cast<UINT_PTR>(sub->second), title.c_str());
            } else {
                AppendMenuW(into, MF_STRING | grayed, kFirstCommand + static_cast<UINT>(id), title.c_str());
            }
        }
        POINT at{};
        GetCursorPos(&at);
        // The menu closes when the person clicks elsewhere only if the window is in front.
        SetForegroundWindow(window);
        // Blocks until the menu closes; a chosen item reaches handle as WM_COMMAND.
        TrackPopupMenu(root, TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
        // The empty message makes the menu close properly the next time it is opened, a known need
        // of notification-area menus.
        PostMessageW(window, WM_NULL, 0, 0);
        // Also destroys every sub-menu attached to root, so the loop below must check which
        // handles are still menus.
        DestroyMenu(root);
        for (auto& [id, menu] : submenus) {
            // A hidden parent left its sub-menu unattached.
            if (IsMenu(menu)) DestroyMenu(menu);
        }
    }

    LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case kIconMessage:
                if (LOWORD(lParam) == WM_RBUTTONUP || LOWORD(lParam) == WM_LBUTTONUP) showMenu(window);
                return 0;
            case WM_COMMAND:
                // Click checks the current model again, so an item disabled while the menu was
                // open does not run.
                if (LOWORD(wParam) >= kFirstCommand) Click(static_cast<int>(LOWORD(wParam) - kFirstCommand));
                return 0;
            case kRefreshMessage:
                refreshIcon();
                return 0;
            case kQuitMessage:
                // Only the thread that created a window may destroy it, which is why Quit posts a
                // message instead.
                DestroyWindow(window);
                return 0;
            case WM_DESTROY:
                // window_ still holds the handle here, and iconData needs it to name the icon.
                removeIcon();
                PostQuitMessage(0);
                return 0;
            default:
                // The number is assigned at run time, so it cannot be a case label. Zero means
                // registration failed and would otherwise match WM_NULL, which showMenu posts.
                if (message == taskbarCreated_ && taskbarCreated_ != 0) {
                    addIcon();  // the taskbar was restarted and lost every icon
                    return 0;
                }
                return DefWindowProcW(window, message, wParam, lParam);
        }
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Stores the object passed to CreateWindowExW. Messages that arrive before this one find
        // no object and get the default handling.
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<WindowsTrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
        return self->handle(window, message, wParam, lParam);
    }

    // Atomic because Quit and Changed read it from other threads; null outside the life of the
    // window's loop, when there is nothing to post to.
    std::atomic<HWND> window_{nullptr};
    UINT taskbarCreated_ = 0;
    HICON running_ = nullptr;
    HICON stopped_ = nullptr;
};

}  // namespace

std::unique_ptr<TrayIcon> NewSystemTrayIcon() {
    return std::make_unique<WindowsTrayIcon>();
}

}  // namespace qv::nativeui

#endif  // _WIN32
