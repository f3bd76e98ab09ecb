/*
 * Outside Windows, defines the curl_* functions itself and forwards them through a table of
 * pointers bound from libcurl at run time. CurlHold objects are counted under one mutex: the first
 * runs load(), which fills the table, and the last to end cleans up, empties it and closes the
 * library. The forwarding functions read the table without locking, so they depend on the caller's
 * hold to keep both table and library in place. With an empty table they return null, an error
 * code or a fixed text, or do nothing. On Windows a hold is just a flag.
 */
#include "base/curl_library.hpp"

#ifdef _WIN32

namespace qv::base {

// Loaded() is true for holds made here, as there is nothing to load or count.
CurlHold::CurlHold() : loaded_(true) {}
CurlHold::~CurlHold() = default;
CurlHold::CurlHold(const CurlHold&) : loaded_(true) {}
CurlHold& CurlHold::operator=(const CurlHold&) = default;
CurlHold::CurlHold(CurlHold&&) noexcept : loaded_(true) {}
CurlHold& CurlHold::operator=(CurlHold&&) noexcept = default;

bool CurlLoaded() {
    return true;
}

}  // namespace qv::base

#else

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "base/shared_library.hpp"

namespace qv::base {

namespace {

// Taking the types from the header's declarations keeps the pointers in step with it. A null
// member means not loaded, which the forwarding functions test before they call.
struct Api {
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_global_cleanup) globalCleanup = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_multi_init) multiInit = nullptr;
    decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&::curl_multi_perform) multiPerform = nullptr;
    decltype(&::curl_multi_poll) multiPoll = nullptr;
    decltype(&::curl_multi_wakeup) multiWakeup = nullptr;
    decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&::curl_multi_setopt) multiSetopt = nullptr;
    decltype(&::curl_multi_strerror) multiStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
};

// Written only under mu with no hold left or by the first hold; read by
// calls made under a hold, which took mu after the library was loaded.
Api api;
// Held for the whole of a load or unload, so a second hold waits until the library is ready or
// gone.
std::mutex mu;
// Counts the holds whose loaded_ is true. Whenever mu is free, library is non-null exactly when
// this is above zero.
size_t holds = 0;
void* library = nullptr;

// With mu held. False (and nothing loaded) when the library or one of its
// functions is missing.
bool load() {
    SharedLibraryLoader lib("libcurl.so.4");
    // Filled apart from api, so that a failure halfway leaves the shared table empty.
    Api loaded;
    lib.Bind(loaded.globalInit, "curl_global_init");
    lib.Bind(loaded.globalCleanup, "curl_global_cleanup");
    lib.Bind(loaded.easyInit, "curl_easy_init");
    lib.Bind(loaded.easyCleanup, "curl_easy_cleanup");
    lib.Bind(loaded.easySetopt, "curl_easy_setopt");
    lib.Bind(loaded.easyGetinfo, "curl_easy_getinfo");
    lib.Bind(loaded.easyStrerror, "curl_easy_strerror");
    lib.Bind(loaded.multiInit, "curl_multi_init");
    lib.Bind(loaded.multiCleanup, "curl_multi_cleanup");
    lib.Bind(loaded.multiAddHandle, "curl_multi_add_handle");
    lib.Bind(loaded.multiRemoveHandle, "curl_multi_remove_handle");
    lib.Bind(loaded.multiPerform, "curl_multi_perform");
    lib.Bind(loaded.multiPoll, "curl_multi_poll");
    lib.Bind(loaded.multiWakeup, "curl_multi_wakeup");
    lib.Bind(loaded.multiInfoRead, "curl_multi_info_read");
    lib.Bind(loaded.multiSetopt, "curl_multi_setopt");
    lib.Bind(loaded.multiStrerror, "curl_multi_strerror");
    lib.Bind(loaded.slistAppend, "curl_slist_append");
    lib.Bind(loaded.slistFreeAll, "curl_slist_free_all");
    void* handle = lib.Finish("curl");
    if (handle == nullptr) return false;
    // Runs once per load and is matched by the globalCleanup in release().
    if (loaded.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        Logf("curl: no se pudo iniciar libcurl");
        // Initialization failed, so no cleanup is due, but the handle must still be closed or the
        // library would stay mapped with no hold to release it.
        dlclose(handle);
        return false;
    }
    api = loaded;
    library = handle;
    return true;
}

// A failed load leaves the count at zero, so the next new hold tries again. After false the caller
// must not call release().
bool acquire() {
    std::lock_guard lock(mu);
    if (holds == 0 && !load()) return false;
    ++holds;
    return true;
}

void release() {
    std::lock_guard lock(mu);
    // Needs one earlier successful acquire() per call: the count is unsigned and would wrap below
    // zero.
    if (--holds > 0) return;
    // The order matters: the cleanup runs code inside the library, and the table is emptied before
    // dlclose so that no pointer into unmapped code remains.
    api.globalCleanup();
    api = Api{};
    dlclose(library);
    library = nullptr;
}

// The type libcurl reads an option's argument as, from the option's number.
template <class R, class H, class O>
R forwardOption(R (*fn)(H*, O, ...), H* handle, O option, va_list args) {
    // A variadic argument cannot be passed on unread, so it is fetched with its exact type and
    // sent again. libcurl numbers options in ranges by type, tested here in rising order:
    // CURLOPT_TIMEOUT_MS (155) is read as a long, CURLOPT_URL (10002) as a pointer,
    // CURLOPT_MAXFILESIZE_LARGE (30117) as a curl_off_t.
    if (option < CURLOPTTYPE_OBJECTPOINT) return fn(handle, option, va_arg(args, long));
    if (option < CURLOPTTYPE_FUNCTIONPOINT) return fn(handle, option, va_arg(args, void*));
    if (option < CURLOPTTYPE_OFF_T) return fn(handle, option, va_arg(args, void (*)()));
    if (option < CURLOPTTYPE_BLOB) return fn(handle, option, va_arg(args, curl_off_t));
    return fn(handle, option, va_arg(args, void*));
}

constexpr const char* kNotLoaded = "libcurl is not loaded";

}  // namespace

// loaded_ records that this object owns one count, which its destructor gives back.
CurlHold::CurlHold() : loaded_(acquire()) {}

CurlHold::~CurlHold() {
    if (loaded_) release();
}

// A loaded source already keeps the count above zero, so copying it just adds one and cannot start
// a load. A copy of a failed hold stays failed and does not retry.
CurlHold::CurlHold(const CurlHold& other) : loaded_(other.loaded_ ? acquire() : false) {}

CurlHold& CurlHold::operator=(const CurlHold& other) {
    if (this != &other) {
        // The new hold is taken before the old one is dropped, so the count cannot touch zero
        // between them and cause an unload.
        CurlHold copy(other);
        if (loaded_) release();
        loaded_ = copy.loaded_;
        // Hands the copy's count to this object; otherwise the copy's destructor would release it
        // as well.
        copy.loaded_ = false;
    }
    return *this;
}

// Moves ownership of the count without changing it, so no lock is needed.
CurlHold::CurlHold(CurlHold&& other) noexcept : loaded_(std::exchange(other.loaded_, false)) {}

CurlHold& CurlHold::operator=(CurlHold&& other) noexcept {
    if (this != &other) {
        // If the source is loaded, its own count keeps the library in place during this release.
        if (loaded_) release();
        loaded_ = std::exchange(other.loaded_, false);
    }
    return *this;
}

// Without a hold of one's own the answer may be out of date as soon as it is returned.
bool CurlLoaded() {
    std::lock_guard lock(mu);
    return library != nullptr;
}

}  // namespace qv::base

using qv::base::api;

// The functions <curl/curl.h> declares, forwarded to the loaded library. The
// names in parentheses are not taken for the header's type-checking macros.
extern "C" {

CURL* curl_easy_init() {
    return api.easyInit ? api.easyInit() : nullptr;
}

// Handles must be cleaned up while a hold remains, since without the library this does nothing.
void curl_easy_cleanup(CURL* h) {
    if (api.easyCleanup) api.easyCleanup(h);
}

CURLcode(curl_easy_setopt)(CURL* h, CURLoption option, ...) {
    if (!api.easySetopt) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    // The table's pointer is itself variadic, so forwardOption picks the argument's type from the
    // option.
    CURLcode r = qv::base::forwardOption(api.easySetopt, h, option, args);
    va_end(args);
    return r;
}

CURLcode(curl_easy_getinfo)(CURL* h, CURLINFO info, ...) {
    if (!api.easyGetinfo) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    // Unlike the options, getinfo takes a pointer to the result whatever the info, so one pointer
    // type serves.
    CURLcode r = api.easyGetinfo(h, info, va_arg(args, void*));
    va_end(args);
    return r;
}

const char* curl_easy_strerror(CURLcode code) {
    return api.easyStrerror ? api.easyStrerror(code) : qv::base::kNotLoaded;
}

CURLM* curl_multi_init() {
    return api.multiInit ? api.multiInit() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* m) {
    return api.multiCleanup ? api.multiCleanup(m) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
    return api.multiAddHandle ? api.multiAddHandle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
    return api.multiRemoveHandle ? api.multiRemoveHandle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
    return api.multiPerform ? api.multiPerform(m, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* m, curl_waitfd extra[], unsigned int extraCount, int timeoutMs, int* ready) {
    return api.multiPoll ? api.multiPoll(m, extra, extraCount, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* m) {
    return api.multiWakeup ? api.multiWakeup(m) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
    return api.multiInfoRead ? api.multiInfoRead(m, left) : nullptr;
}

CURLMcode(curl_multi_setopt)(CURLM* m, CURLMoption option, ...) {
    if (!api.multiSetopt) return CURLM_BAD_HANDLE;
    va_list args;
    va_start(args, option);
    // Multi options use the same number ranges for their types as easy options, so the helper is
    // shared.
    CURLMcode r = qv::base::forwardOption(api.multiSetopt, m, option, args);
    va_end(args);
    return r;
}

const char* curl_multi_strerror(CURLMcode code) {
    return api.multiStrerror ? api.multiStrerror(code) : qv::base::kNotLoaded;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    // Null means failure, as in libcurl, and the list passed in remains the caller's to free.
    return api.slistAppend ? api.slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (api.slistFreeAll) api.slistFreeAll(list);
}

}  // extern "C"

#endif
