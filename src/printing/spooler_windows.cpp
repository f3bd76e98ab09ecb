// The Windows print spooler: raw jobs to a printer by its name, and the local
// and connected printers as the available ones.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/scope.hpp"
#include "printing/transports.hpp"

namespace qv::printing {

namespace {

// The system's text of GetLastError().
base::Error lastError() {
    // Read first, before FormatMessageA can replace the thread's error code.
    const DWORD code = GetLastError();
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through this
    // argument, hence the cast of &text; LocalFree releases it. IGNORE_INSERTS keeps placeholders
    // such as %1 as they are, since no arguments are passed for them.
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n > 0 ? std::string(text, n) : base::Format("error %d", static_cast<int64_t>(code));
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) message.pop_back();
    return base::Error(message);
}

// Converts in two calls, one for the length and one for the text. The size is explicit, so no
// terminator is counted; an empty string returns early because the call fails on a length of zero.
std::wstring toWide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string toUtf8(const wchar_t* s) {
    // A length of -1 counts the terminator: for "Bar" n is 4 and the string gets 3 characters. A
    // failure (0) and an empty name (1) both give an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

// Opens printer, document and page in that order; the guards close them in reverse, on success and
// on a throw alike. A guard is made only after its step succeeded, so nothing is closed that was
// not opened.
void spoolerPrinter::write(std::string_view bytes) const {
    // The API takes a C string, so an embedded NUL would cut the name and could open another
    // printer.
    if (name_.find('\0') != std::string::npos)
        throw base::Errorf("%w: nombre inválido %q", ErrUnavailable, name_);
    std::wstring name = toWide(name_);

    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, nullptr)) {
        throw base::Errorf("%w: OpenPrinter %q: %v", ErrUnavailable, name_, lastError());
    }
    // The closing calls of the steps that succeeded; their results are of no use.
    base::Finally closePrinter([printer] { ClosePrinter(printer); });

    wchar_t docName[] = L"Ticket";
    wchar_t datatype[] = L"RAW";
    DOC_INFO_1W doc{docName, nullptr, datatype};
    if (StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)) == 0) {
        throw base::Errorf("%w: StartDocPrinter %q: %v", ErrUnavailable, name_, lastError());
    }
    base::Finally endDoc([printer] { EndDocPrinter(printer); });

    if (!StartPagePrinter(printer)) {
        throw base::Errorf("%w: StartPagePrinter %q: %v", ErrUnavailable, name_, lastError());
    }
    base::Finally endPage([printer] { EndPagePrinter(printer); });

    while (!bytes.empty()) {
        // The cap keeps the size within a DWORD: 2.5 GiB is offered as 1, 1 and 0.5 GiB if each
        // call takes all it is given. Only the bytes reported as written are dropped below, so a
        // partial write continues where it stopped, and a call that wrote nothing throws instead
        // of looping for ever.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WritePrinter(printer, const_cast<char*>(bytes.data()), chunk, &written) || written == 0) {
            throw base::Errorf("%w: WritePrinter %q: %v", ErrUnavailable, name_, lastError());
        }
        bytes.remove_prefix(written);
    }
}

std::vector<domain::AvailablePrinter> available() {
    constexpr DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD count = 0;
    // Asks for the size only; its failure (the buffer is too small) is expected.
    EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count);
    if (needed == 0) return {};
    // Sized in bytes, not entries: the structures come first and the strings they point to share
    // the buffer, so it must live until the names are copied.
    std::vector<BYTE> buf(needed);
    if (!EnumPrintersW(flags, nullptr, 4, buf.data(), needed, &needed, &count)) {
        throw base::Errorf("EnumPrinters: %v", lastError());
    }
    const auto* infos = reinterpret_cast<const PRINTER_INFO_4W*>(buf.data());
    std::vector<domain::AvailablePrinter> out;
    out.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        std::string name = toUtf8(infos[i].pPrinterName);
        out.push_back({.Name = name, .Kind = std::string(domain::PrinterWindowsSpooler), .Target = name});
    }
    return out;
}

}  // namespace qv::printing

#endif
