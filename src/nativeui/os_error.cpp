/*
 * Turns system error numbers into base::Error values that carry the system's message for them.
 */
#include "nativeui/os_error.hpp"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "base/format.hpp"
#include "nativeui/utf16.hpp"
#endif

namespace qv::nativeui {

base::Error OSError(int errnum) {
    return base::Error(std::error_code(errnum, std::generic_category()).message());
}

#ifdef _WIN32
base::Error WindowsError(unsigned long code) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and writes its address into text, hence the cast and the
    // LocalFree below. Inserts are ignored because no arguments are passed for placeholders such
    // as %1.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0 || text == nullptr) return base::Errorf("error de Windows 0x%x", code);
    std::string message = FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
    LocalFree(text);
    // System messages usually end in a line break, which would split the sentence they are placed
    // in.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return base::Error(std::move(message));
}

base::Error LastWindowsError() {
    return WindowsError(GetLastError());
}
#endif

}  // namespace qv::nativeui
