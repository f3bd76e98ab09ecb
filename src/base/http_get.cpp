/*
 * Performs one blocking GET by running a curl easy handle inside a multi handle of its own, round
 * after round, until the transfer or the context ends. The curl callbacks collect headers and body
 * in a Transfer on the caller's stack, which becomes the reply on success. Every failure leaves as
 * an HttpGetError, and the handles are released by scope, so the order of the declarations in
 * HttpGet matters.
 */
#include "base/http_get.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <string_view>

#include "base/curl_library.hpp"
#include "base/curl_multi.hpp"
#include "base/format.hpp"
#include "base/scope.hpp"

namespace qv::base {

// The lookup is exact, and onHeader stores names in lower case, so a name with capitals is never
// found.
std::string HttpGetReply::Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

namespace {

struct Transfer {
    HttpGetReply reply;
    size_t maxBody = 0;
    bool tooLarge = false;
};

// The cap is checked before the append, so the body never grows past maxBody. With a cap of 10 and
// 8 bytes held, a chunk of 2 still fits, while a chunk of 3 sets tooLarge and stops the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->reply.body.size() + n > t->maxBody) {
        t->tooLarge = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    t->reply.body.append(data, n);
    return n;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Curl calls this once per header line and treats any return other than the full size as an error,
// so lines that are skipped return it too. The split is at the first colon, which leaves later
// colons in the value.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->reply.headers.clear();  // a new answer (after a 100 Continue) starts afresh
        return line.size();
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    std::string name(trim(line.substr(0, colon)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    t->reply.headers[name] = std::string(trim(line.substr(colon + 1)));
    return line.size();
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Call this only once the context has ended: any reason other than a passed deadline is reported
// as a cancellation.
[[noreturn]] void throwContextEnd(const Context& ctx) {
    if (Is(ctx.Err(), DeadlineExceeded)) {
        throw HttpGetError(HttpGetFailure::Deadline, "context deadline exceeded");
    }
    throw HttpGetError(HttpGetFailure::Canceled, "context canceled");
}

}  // namespace

HttpGetReply HttpGet(const Context& ctx, const HttpGetRequest& request) {
    if (ctx.Done()) throwContextEnd(ctx);
    // First, so that it ends after every handle and list below.
    CurlHold curl;
    if (!curl.Loaded()) throw HttpGetError(HttpGetFailure::Transport, "curl: libcurl no está disponible");

    Transfer t;
    t.maxBody = request.maxBody;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw HttpGetError(HttpGetFailure::Transport, "curl: init failed");

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": ";
        line += value;
        // On failure the append returns null and leaves the old list alone, so the unique_ptr
        // still frees it.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) throw HttpGetError(HttpGetFailure::Transport, "curl: out of memory");
        (void)headers.release();
        // For a list that already has entries, next is the same head as before. Without the
        // release above, reset would free the list it is about to hold.
        headers.reset(next);
    }

    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // Keeps curl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Curl keeps the pointer without copying the list, so headers must outlive the transfer.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // This stops a transfer early when the server declares too long a body; onBody catches lengths
    // that were not declared.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBody));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);

    // Declared after multi, so that on every way out the wake registration ends first, then the
    // waker is turned off, and only then is the multi handle destroyed.
    auto waker = std::make_shared<CurlWaker>(multi.get());
    const Finally wakerOff([&waker] { waker->Off(); });
    const CurlWakeOnEnd wake(ctx, waker);

    curl_multi_add_handle(multi.get(), h);
    // Detaches the easy handle before either handle is cleaned up, also when the loop below
    // throws.
    struct Remove {
        CURLM* m;
        CURL* e;
        ~Remove() { curl_multi_remove_handle(m, e); }
    } remove{multi.get(), h};

    CURLcode result = CURLE_OK;
    for (;;) {
        const CurlRound round = CurlMultiRound(multi.get(), ctx);
        if (round.state == CurlRound::Failed) {
            throw HttpGetError(HttpGetFailure::Transport, curl_multi_strerror(round.failure));
        }
        if (round.state == CurlRound::ContextDone) throwContextEnd(ctx);
        if (round.state == CurlRound::Ended) {
            result = round.result;
            break;
        }
    }

    // Tested before the general result, because a refusal by onBody arrives as a write error and
    // would otherwise be reported as Transport.
    if (t.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        throw HttpGetError(HttpGetFailure::BodyTooLarge,
                           Format("body longer than %d bytes", static_cast<long long>(request.maxBody)));
    }
    if (result != CURLE_OK) throw HttpGetError(HttpGetFailure::Transport, curl_easy_strerror(result));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.reply.status);
    return std::move(t.reply);
}

}  // namespace qv::base
