// The Windows desktop: message boxes, the shell's "open" and the clipboard.
#ifdef _WIN32

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstring>
#include <thread>

#include "nativeui/desktop.hpp"
#include "nativeui/os_error.hpp"
#include "nativeui/utf16.hpp"

namespace qv::nativeui {

namespace {

const wchar_t* wide(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

// Closes the clipboard on every way out once it is open.
class OpenClipboardScope {
public:
    OpenClipboardScope() = default;
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    ~OpenClipboardScope() { CloseClipboard(); }
};

class WindowsDesktop final : public Desktop {
public:
    bool Confirm(std::string_view title, std::string_view question) override {
        std::u16string t, q;
        try {
            t = ToUTF16(title);
            q = ToUTF16(question);
        } catch (const base::Error&) {
            return false;  // a text that cannot be shown whole is not asked at all
        }
        return MessageBoxW(nullptr, wide(q), wide(t), MB_YESNO | MB_ICONQUESTION) == IDYES;
    }

    void ShowMessage(std::string_view title, std::string_view text, bool isError) override {
        std::u16string t, x;
        try {
            t = ToUTF16(title);
            x = ToUTF16(text);
        } catch (const base::Error&) {
            return;  // as above: nothing is shown
        }
        MessageBoxW(nullptr, wide(x), wide(t), MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
    }

    void ShowMessageDetached(std::string title, std::string text, bool isError) override {
        // Detached on purpose: a box nobody closes must not hold up the quit of
        // the program, and the process's end takes the box down with it.
        std::thread([this, title = std::move(title), text = std::move(text), isError] {
            ShowMessage(title, text, isError);
        }).detach();
    }

    void ShellOpen(std::string_view target) override {
        std::u16string t = ToUTF16(target);
        auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", wide(t), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) throw LastWindowsError();
    }

    void CopyToClipboard(std::string_view text) override {
        std::u16string units = ToUTF16(text);
        // The clipboard may be held by another program for a moment.
        bool opened = false;
        for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
            opened = OpenClipboard(nullptr) != 0;
            if (!opened) Sleep(20);
        }
        if (!opened) throw base::Error("el portapapeles está ocupado");
        OpenClipboardScope scope;
        if (!EmptyClipboard()) throw LastWindowsError();
        const size_t bytes = (units.size() + 1) * sizeof(char16_t);
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (memory == nullptr) throw LastWindowsError();
        void* target = GlobalLock(memory);
        if (target == nullptr) {
            base::Error err = LastWindowsError();
            GlobalFree(memory);
            throw err;
        }
        std::memcpy(target, units.c_str(), bytes);
        GlobalUnlock(memory);
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
            base::Error err = LastWindowsError();
            GlobalFree(memory);
            throw err;
        }
        // The clipboard owns the memory from here on.
    }
};

}  // namespace

Desktop& SystemDesktop() {
    static WindowsDesktop desktop;
    return desktop;
}

}  // namespace qv::nativeui

#endif  // _WIN32
