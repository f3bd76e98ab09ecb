// The installation's places on Windows: the registry under
// HKEY_CURRENT_USER, the known folders, shell links through COM, and
// processes started with CreateProcessW.
#ifdef _WIN32

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <random>

#include "base/env.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "installer/detail.hpp"
#include "installer/installer.hpp"
#include "installer/removal.hpp"
#include "nativeui/os_error.hpp"
#include "nativeui/utf16.hpp"

namespace qv::installer {

namespace fs = std::filesystem;
using nativeui::LastWindowsError;
using nativeui::WindowsError;

namespace {

// wchar_t has 16 bits on Windows, so the UTF-16 units are copied one to one.
std::wstring wide(std::string_view text) {
    std::u16string units = nativeui::ToUTF16(text);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* text) {
    return nativeui::FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(text)));
}

// Closes a registry handle on leaving scope, also when an exception passes. It cannot be copied,
// because two owners would close the same handle twice.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (h != nullptr) RegCloseKey(h);
    }
    HKEY h = nullptr;
};

// Key store over HKEY_CURRENT_USER. Reading a string turns failures into an empty one, so callers
// cannot tell a missing value from an empty value. Writing and deleting throw, except that
// deleting something missing counts as done.
class RegistryKeyStore final : public KeyStore {
public:
    bool KeyExists(std::string_view key) override {
        Key k;
        LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, KEY_READ, &k.h);
        if (rc == ERROR_SUCCESS) return true;
        if (rc == ERROR_FILE_NOT_FOUND) return false;
        // Other failures, such as denied access, throw so that they are not mistaken for a missing
        // key.
        throw WindowsError(rc);
    }

    std::string ReadString(std::string_view key, std::string_view name) override {
        try {
            std::wstring k = wide(key);
            std::wstring n = wide(name);
            DWORD bytes = 0;
            // The first call asks for the size in bytes, closing zero included: abc takes 8 bytes,
            // so the buffer gets 8 / 2 + 1 = 5 units. A value that grows in between fails the
            // second call and reads as empty.
            if (RegGetValueW(HKEY_CURRENT_USER, k.c_str(), n.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                             &bytes) != ERROR_SUCCESS) {
                return "";
            }
            std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
            if (RegGetValueW(HKEY_CURRENT_USER, k.c_str(), n.c_str(), RRF_RT_REG_SZ, nullptr, value.data(),
                             &bytes) != ERROR_SUCCESS) {
                return "";
            }
            return narrow(value.c_str());
        } catch (const base::Error&) {
            return "";  // a name that cannot be converted reads as missing
        }
    }

    // REG_SZ data is stored with its closing zero: three characters take (3 + 1) * 2 = 8 bytes.
    void SetString(std::string_view key, std::string_view name, std::string_view value) override {
        std::wstring v = wide(value);
        set(key, name, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
            static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
    }

    void SetNumber(std::string_view key, std::string_view name, uint32_t value) override {
        DWORD v = value;
        set(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
    }

    void DeleteValue(std::string_view key, std::string_view name) override {
        Key k;
        LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, KEY_SET_VALUE, &k.h);
        if (rc == ERROR_FILE_NOT_FOUND) return;
        if (rc != ERROR_SUCCESS) throw WindowsError(rc);
        rc = RegDeleteValueW(k.h, wide(name).c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) throw WindowsError(rc);
    }

    // RegDeleteKeyW refuses a key that still has subkeys, and that refusal throws, so subkeys have
    // to be deleted first.
    void DeleteKey(std::string_view key) override {
        LSTATUS rc = RegDeleteKeyW(HKEY_CURRENT_USER, wide(key).c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) throw WindowsError(rc);
    }

private:
    // RegCreateKeyExW opens the key or creates it with its missing parents, so the setters need no
    // earlier step.
    void set(std::string_view key, std::string_view name, DWORD type, const BYTE* data, DWORD size) {
        Key k;
        LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &k.h, nullptr);
        if (rc != ERROR_SUCCESS) throw WindowsError(rc);
        rc = RegSetValueExW(k.h, wide(name).c_str(), 0, type, data, size);
        if (rc != ERROR_SUCCESS) throw WindowsError(rc);
    }
};

// The shell allocates the path, and CoTaskMemFree has to be called on failure too; it accepts
// null.
std::string knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    if (FAILED(hr)) {
        CoTaskMemFree(path);
        throw WindowsError(static_cast<unsigned long>(hr));
    }
    std::string out = narrow(path);
    CoTaskMemFree(path);
    return out;
}

base::Error hresultError(HRESULT hr) {
    return base::Errorf("%v (HRESULT 0x%x)", WindowsError(static_cast<unsigned long>(hr)),
                        static_cast<unsigned long>(hr));
}

void check(HRESULT hr) {
    if (FAILED(hr)) throw hresultError(hr);
}

// COM for this thread while it lives, released as it was found.
class ComScope {
public:
    // When check throws, the destructor does not run, so uninit_ is set after it and
    // CoUninitialize is paired with a successful call.
    ComScope() {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (hr == RPC_E_CHANGED_MODE) return;  // another model already: use it, leave it
        check(hr);
        uninit_ = true;  // S_OK and S_FALSE both ask for an uninitialise
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (uninit_) CoUninitialize();
    }

private:
    bool uninit_ = false;
};

// Releases one reference at the end of its scope. p is public so that its address can take the
// pointer COM hands out; a copy would release twice.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p != nullptr) p->Release();
    }
    T* p = nullptr;
};

// The setters work on an object in memory and nothing reaches the disk before Save, so a failing
// setter leaves an older link as it was.
void writeLink(const ShortcutFile& link, const std::string& exe, const std::string& dir) {
    ComScope com;
    ComPtr<IShellLinkW> shell;
    check(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                           reinterpret_cast<void**>(&shell.p)));
    ComPtr<IPersistFile> file;
    check(shell.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p)));
    check(shell.p->SetPath(wide(exe).c_str()));
    check(shell.p->SetArguments(wide(link.Args).c_str()));
    check(shell.p->SetWorkingDirectory(wide(dir).c_str()));
    check(shell.p->SetDescription(wide(link.Description).c_str()));
    check(shell.p->SetIconLocation(wide(exe).c_str(), 0));
    check(file.p->Save(wide(link.Path).c_str(), TRUE));
    // file is released before shell, then COM (reverse order of declaration).
}

// One argument as the C runtime splits a command line.
std::wstring quoteArg(const std::wstring& arg) {
    // An empty argument needs quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special just in front of a quote: there they are doubled and one more
        // escapes the quote, so one backslash before a quote becomes three. In front of other
        // characters their number stays the same, as in C:\my dir.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

// This process's environment with `extra` ("NAME=value") replacing or
// following its entries, as a block of zero-terminated entries.
std::wstring environmentBlock(const std::vector<std::string>& extra) {
    std::vector<std::wstring> extras;
    for (const auto& e : extra) extras.push_back(wide(e));
    std::wstring block;
    LPWCH current = GetEnvironmentStringsW();
    for (LPWCH e = current; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
        std::wstring entry(e);
        size_t eq = entry.find(L'=', 1);  // entries such as "=C:=C:\" begin with "="
        // The name keeps its = sign, and letter case is ignored as Windows does: an extra
        // PATH=C:\q replaces Path=C:\w but not PATHEXT=.EXE.
        std::wstring name = entry.substr(0, eq == std::wstring::npos ? entry.size() : eq + 1);
        bool replaced = false;
        for (const auto& x : extras)
            replaced = replaced || _wcsnicmp(x.c_str(), name.c_str(), name.size()) == 0;
        if (!replaced) block += entry + L'\0';
    }
    if (current != nullptr) FreeEnvironmentStringsW(current);
    for (const auto& x : extras) block += x + L'\0';
    // The block ends with an additional zero after the one that closes the last entry.
    return block + L'\0';
}

// commandLine is taken by value because CreateProcessW may write into its buffer. A null env gives
// the child this process's environment, and no handles are inherited.
void createProcess(const std::wstring& application, std::wstring commandLine, const std::wstring* env,
                   const std::wstring& dir, DWORD flags) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), commandLine.data(), nullptr,
                        nullptr, FALSE, flags | (env ? CREATE_UNICODE_ENVIRONMENT : 0),
                        env ? const_cast<wchar_t*>(env->c_str()) : nullptr, dir.c_str(), &si, &pi)) {
        throw LastWindowsError();
    }
    // Closing the handles does not end the child; it just gives up this process's hold on it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

}  // namespace

namespace detail {

int64_t currentProcessId() {
    return static_cast<int64_t>(GetCurrentProcessId());
}

}  // namespace detail

std::string RunningExecutable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) throw LastWindowsError();
        // When the buffer is too small the result equals its size, so a smaller n proves that the
        // path fitted. Otherwise the buffer doubles, from 260 to 520 units and so on.
        if (n < path.size()) return narrow(path.substr(0, n).c_str());
        path.resize(path.size() * 2);
    }
}

std::shared_ptr<KeyStore> UserKeyStore() {
    return std::make_shared<RegistryKeyStore>();
}

Roots DefaultRoots() {
    std::string local = base::Env("LOCALAPPDATA");
    if (local.empty()) throw base::Error("no está definida LOCALAPPDATA");
    Roots roots;
    roots.Programs = (fs::path(local) / "Programs").string();
    try {
        // The shell is asked because these folders can be redirected, for example the Desktop to
        // another drive.
        roots.StartMenu = knownFolder(FOLDERID_Programs);
    } catch (const std::exception& e) {
        throw base::Errorf("ubicar el menú Inicio: %w", e);
    }
    try {
        roots.Desktop = knownFolder(FOLDERID_Desktop);
    } catch (const std::exception& e) {
        throw base::Errorf("ubicar el Escritorio: %w", e);
    }
    roots.RegistryBase = "Software\\Microsoft\\Windows\\CurrentVersion";
    roots.Keys = UserKeyStore();
    return roots;
}

void Layout::WriteRun() const {
    if (!Product.RunAtLogin) return;
    Keys->SetString(RunKey, Product.RunAtLogin->Name, detail::commandLine(Exe, Product.RunAtLogin->Args));
}

void Layout::RemoveRun() const {
    if (!Product.RunAtLogin) return;
    Keys->DeleteValue(RunKey, Product.RunAtLogin->Name);
}

// Withdraws the command that start() leaves for the next login, which would otherwise delete a
// copy installed since. newRemoval takes key and name from the layout, so they match.
void Layout::cancelPendingRemoval() const {
    Keys->DeleteValue(RunOnceKey, CleanupName());
}

void Layout::WriteShortcuts() const {
    for (const auto& link : Shortcuts) {
        std::error_code ec;
        // Save does not create folders, so the parent has to exist first.
        fs::create_directories(fs::path(link.Path).parent_path(), ec);
        if (ec) throw base::Error(ec.message());
        writeLink(link, Exe, Dir);
    }
}

void LaunchDetached(std::string_view exe, const std::vector<std::string>& extraEnv,
                    const std::vector<std::string>& args) {
    std::wstring application = wide(exe);
    // By convention the command line begins with the program itself, which the child sees as
    // argv[0]; without it the first real argument would be taken for the name.
    std::wstring commandLine = quoteArg(application);
    for (const auto& a : args) commandLine += L" " + quoteArg(wide(a));
    std::wstring block = environmentBlock(extraEnv);
    // The child is not attached to this process's console and gets its own process group, so
    // pressing Ctrl+C there does not end it.
    createProcess(application, commandLine, &block, fs::path(application).parent_path().wstring(),
                  DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
}

std::string start(const removal& r) {
    try {
        // The fallback is stored before the script runs, because the script deletes this value
        // when it succeeds; stored later, it could outlive the removal. A failure here, such as a
        // command over the length limit, is logged and the script goes ahead.
        UserKeyStore()->SetString(r.RunOnceKey, r.ValueName,
                                  cmd::runOnceCommand(r, base::Env("TEMP"), base::Env("LOCALAPPDATA")));
    } catch (const std::exception& e) {
        base::Logf("No se dejó en RunOnce el borrado de %s para el siguiente inicio de sesión: %v", r.Dir, e);
    }

    const std::string temp = TempDir();
    std::random_device random;
    fs::path script;
    HANDLE file = INVALID_HANDLE_VALUE;
    // CREATE_NEW fails on an existing name, so another file is not overwritten; that case draws a
    // new random name, for up to 101 tries.
    for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
        script = fs::path(temp) / base::Format("%s-%d.cmd", r.ValueName, random());
        file = CreateFileW(script.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt == 100)) {
            throw LastWindowsError();
        }
    }
    const std::string text = cmd::script(r);
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size();
    DWORD err = ok ? 0 : GetLastError();
    // The file was opened without sharing, so cmd could not read it before this close. A failed
    // close counts as a failed write.
    if (!CloseHandle(file) && ok) {
        ok = FALSE;
        err = GetLastError();
    }
    if (!ok) {
        DeleteFileW(script.wstring().c_str());
        throw WindowsError(err);
    }

    // The interpreter by its full path, never one found in the working folder.
    wchar_t system[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // GetSystemDirectoryW returns 0 on failure and the size it needs when the buffer is too small;
    // both cases leave interpreter empty.
    std::wstring interpreter = (n > 0 && n < MAX_PATH) ? std::wstring(system, n) + L"\\cmd.exe" : L"";
    try {
        if (interpreter.empty()) throw LastWindowsError();
        // cmd drops the outer pair of quotes and keeps the inner one, which holds a path with
        // spaces together; /d skips AutoRun commands. Starting in temp keeps the install folder
        // from being the script's working folder, which Windows would refuse to delete.
        createProcess(interpreter, L"cmd /d /c \"\"" + script.wstring() + L"\"\"", nullptr,
                      fs::path(temp).wstring(), CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP);
    } catch (...) {
        // The script did not start and so cannot delete itself; a RunOnce value already stored
        // stays for the next login.
        DeleteFileW(script.wstring().c_str());
        throw;
    }
    return script.string();
}

}  // namespace qv::installer

#endif  // _WIN32
