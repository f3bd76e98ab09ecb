/*
 * Carries out one HTTPS request through libcurl and keeps idle connections for later requests. A
 * Transfer gets a multi handle from its Pool or makes one; Prepare, which must come first, checks
 * the addresses and sets the options. After that Run fetches the whole answer, or WaitHeaders and
 * Read take it piece by piece. While step drives the handle, the libcurl callbacks store headers,
 * body and failures in the Transfer, and fail turns a stored failure into an exception once
 * libcurl has returned. The destructor gives the handle back to the pool only after a complete,
 * successful transfer.
 */
#include "extension/httpclient/transfer.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/text.hpp"

namespace qv::extension::httpclient::detail {

namespace {

// Applies to one answer's header block; the count restarts at each status line.
constexpr size_t kMaxResponseHeaderBytes = 65536;
constexpr long kConnectTimeoutMs = 10000;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Header lines come from libcurl with their line ending, so CR and LF are cut at the end too.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// A name resolution other than from our pinned entries would bypass the
// address check: refuse it outright.
int refuseResolve(void*, void*, void*) {
    // A nonzero result makes libcurl give up the transfer.
    return 1;
}

}  // namespace

Pool::Pool(base::TimerSource& timers) : timers_(timers) {}

Pool::~Pool() {
    // Takes no lock: the timers hold only weak pointers, so none can enter the pool once it is
    // being destroyed.
    for (Entry& e : idle_) {
        timers_.Cancel(e.timer);
        curl_multi_cleanup(e.multi);
    }
}

// Call with mu_ held. The entry's timer is cancelled and its handle passes to the caller, who must
// clean it up or use it.
Pool::Entry Pool::removeLocked(std::vector<Entry>::iterator it) {
    Entry e = std::move(*it);
    timers_.Cancel(e.timer);
    idle_.erase(it);
    return e;
}

CURLM* Pool::Take(const std::string& host) {
    {
        std::lock_guard lock(mu_);
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            // The search runs from the back, so the most recently used connection is taken first.
            // std::next(it).base() is the forward iterator to the element that `it` refers to.
            if (it->host == host) return removeLocked(std::next(it).base()).multi;
        }
    }
    // No idle handle for this host: the new one has no connection yet, and is null if libcurl
    // could not create it.
    return curl_multi_init();
}

void Pool::Put(const std::string& host, CURLM* multi) {
    std::vector<Entry> closing;
    {
        std::lock_guard lock(mu_);
        auto sameHost = [&](const Entry& e) { return e.host == host; };
        // New entries go to the back, so the first match is the oldest one of this host.
        if (static_cast<size_t>(std::count_if(idle_.begin(), idle_.end(), sameHost)) >= kMaxIdlePerHost) {
            closing.push_back(removeLocked(std::find_if(idle_.begin(), idle_.end(), sameHost)));
        }
        // Checked after the host limit, which may already have made room; otherwise the oldest
        // entry of any host goes.
        if (idle_.size() >= kMaxIdle) closing.push_back(removeLocked(idle_.begin()));
        Entry e;
        e.id = nextId_++;
        e.host = host;
        e.multi = multi;
        // A strong pointer in the timer would keep the pool alive until the timeout. The id is
        // captured because positions in idle_ shift as entries come and go.
        std::weak_ptr<Pool> weak = weak_from_this();
        e.timer = timers_.Schedule(timers_.Now() + kIdleTimeout, [weak, id = e.id] {
            if (auto pool = weak.lock()) pool->expire(id);
        });
        idle_.push_back(std::move(e));
    }
    // Cleaning up closes connections, so it is done after the lock is released and does not hold
    // up other threads.
    for (Entry& e : closing) curl_multi_cleanup(e.multi);
}

void Pool::expire(uint64_t id) {
    std::vector<Entry> closing;
    {
        std::lock_guard lock(mu_);
        auto it = std::find_if(idle_.begin(), idle_.end(), [&](const Entry& e) { return e.id == id; });
        // Take or an eviction may have removed the entry while its timer was firing; the handle
        // then belongs to someone else.
        if (it == idle_.end()) return;
        closing.push_back(std::move(*it));
        idle_.erase(it);  // its timer is the one running
    }
    curl_multi_cleanup(closing.front().multi);
}

void Pool::CloseIdle() {
    std::vector<Entry> closing;
    {
        std::lock_guard lock(mu_);
        while (!idle_.empty()) closing.push_back(removeLocked(idle_.begin()));
    }
    for (Entry& e : closing) curl_multi_cleanup(e.multi);
}

size_t Pool::Idle() const {
    std::lock_guard lock(mu_);
    return idle_.size();
}

Transfer::Transfer(const Client& client, TransferSpec spec) : client_(client), spec_(std::move(spec)) {
    // A failed init is not reported here; Prepare throws if either handle is null.
    easy_ = curl_easy_init();
    // The default port is written out, so URLs with and without ":443" share the same connections.
    hostKey_ = spec_.url.host + ":" + (spec_.url.port.empty() ? "443" : spec_.url.port);
    multi_ = spec_.pool ? spec_.pool->Take(hostKey_) : curl_multi_init();
    // One connection per handle: the pool counts handles.
    if (multi_ != nullptr) curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1L);
    waker_ = std::make_shared<base::CurlWaker>(multi_);
}

Transfer::~Transfer() {
    // Comes first, because the waker was built on multi_, which is about to be handed on or freed.
    waker_->Off();
    // The connection of an answer read whole stays in the handle when libcurl kept it.
    bool keep = false;
    // A transfer that was abandoned, failed or cut off for size may leave its connection in the
    // middle of an answer, so its handle is not kept.
    if (added_ && spec_.pool && done_ && result_ == CURLE_OK && !tooLarge_) {
        curl_socket_t sock = CURL_SOCKET_BAD;
        keep = curl_easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &sock) == CURLE_OK && sock != CURL_SOCKET_BAD;
    }
    // libcurl wants this order: detach the easy handle, clean it up, then clean up the multi
    // handle.
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (keep) {
        spec_.pool->Put(hostKey_, multi_);
    } else if (multi_ != nullptr) {
        curl_multi_cleanup(multi_);
    }
    // libcurl does not copy these lists, so they must outlive the easy handle.
    curl_slist_free_all(headerList_);
    curl_slist_free_all(resolveList_);
}

void Transfer::Prepare(const base::Context& ctx) {
    if (easy_ == nullptr || multi_ == nullptr) throw base::Error("curl: sin memoria");
    const std::string& host = spec_.url.host;
    std::string port = spec_.url.port.empty() ? "443" : spec_.url.port;
    auto literal = ParseIP(host);
    std::vector<IPAddr> addrs = literal ? std::vector<IPAddr>{*literal} : client_.lookup(ctx, host);
    // One refused address rejects the request, even if the others would be allowed.
    for (const IPAddr& a : addrs) {
        if (!client_.allowed(a)) throw BlockedError(a);
    }
    if (addrs.empty()) throw LookupError("no hay direcciones: " + host);
    if (!literal) {
        // Builds host:port: followed by the addresses, separated by commas and with IPv6 ones in
        // brackets. libcurl then connects only to addresses checked above.
        std::string entry = host + ":" + port + ":";
        for (size_t i = 0; i < addrs.size(); ++i) {
            if (i > 0) entry += ',';
            entry += addrs[i].v4 ? addrs[i].String() : "[" + addrs[i].String() + "]";
        }
        resolveList_ = curl_slist_append(nullptr, entry.c_str());
    }
    for (const std::string& line : spec_.headers) {
        // On failure libcurl returns null and leaves the old list as it was, so headerList_ is
        // replaced only after the check and the destructor can still free it.
        curl_slist* next = curl_slist_append(headerList_, line.c_str());
        if (next == nullptr) throw base::Error("curl: sin memoria");
        headerList_ = next;
    }

    CURL* h = easy_;
    curl_easy_setopt(h, CURLOPT_URL, spec_.url.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A redirect is handed back as the answer, since its target has not been through the checks
    // above.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // No host goes through a proxy, not even one set in the environment; otherwise the socket hook
    // would check the proxy's address instead of the server's.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Keeps libcurl from using signals for its timeouts, which does not work well with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolveList_);
    // libcurl asks this hook before it reads an address literal too, so only
    // names (whose addresses are all pinned above) get it.
    if (!literal) curl_easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, &refuseResolve);
    // Checks again at connect time, on the very address libcurl is about to dial.
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!client_.cfg().RootCAs.empty()) {
        // The blob struct is local, but CURL_BLOB_COPY makes libcurl copy the bytes it points to.
        curl_blob blob{const_cast<char*>(client_.cfg().RootCAs.data()), client_.cfg().RootCAs.size(),
                       CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        // Without this a default CA directory could still be used beside RootCAs.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    if (spec_.timeout.count() > 0) {
        // Rounded up, because a timeout below one millisecond would otherwise become 0, which
        // libcurl takes as no timeout.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(spec_.timeout).count();
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
    }
    // libcurl also unpacks the answer, so onBody counts and stores the unpacked bytes.
    if (spec_.compressed) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (spec_.pool) {
        curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(Pool::kIdleTimeout.count()));
    } else {
        // Without a pool, the connection is neither taken from earlier use nor left for later.
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    if (spec_.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (spec_.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // CURLOPT_POSTFIELDS below makes the request a POST, so another method such as PUT needs
        // its name set.
        if (spec_.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, spec_.method.c_str());
        // A DELETE without a body sends none, while other methods send even an empty one.
        if (spec_.hasBody || spec_.method != "DELETE") {
            // The size is given because the body may contain zero bytes. libcurl keeps the pointer
            // without copying, so spec_.body must not change during the transfer.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec_.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, spec_.body.data());
        }
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList_);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    if (spec_.onActivity) {
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Transfer::onDebug);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
        // libcurl calls the debug function only in verbose mode.
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }
    curl_multi_add_handle(multi_, h);
    added_ = true;
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // A maxBody of 0 means no limit. With a limit of 10 and 8 bytes stored, a chunk of 3 is
    // refused whole and the 8 stay.
    if (t->spec_.maxBody > 0 && t->body_.size() + n > static_cast<size_t>(t->spec_.maxBody)) {
        t->tooLarge_ = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    t->body_.append(data, n);
    return n;
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    t->headerBytes_ += line.size();
    if (t->headerBytes_ > kMaxResponseHeaderBytes) {
        t->headersTooLarge_ = true;
        return 0;
    }
    if (line.starts_with("HTTP/")) {
        // A new answer (after an interim 1xx) starts afresh.
        t->headers_.clear();
        t->headerBytes_ = line.size();
        size_t sp = line.find(' ');
        // For "HTTP/2 200" the space is at 6 and the next three characters give 200; a line
        // without a space gives 0.
        t->status_ =
            sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        return line.size();
    }
    if (trim(line).empty()) {
        // The blank line after an interim 1xx does not count, so WaitHeaders goes on to the final
        // answer.
        if (t->status_ >= 200) t->headersDone_ = true;
        return line.size();
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    // Names are lower-cased, and repeated headers stay as separate entries in the order received.
    t->headers_.emplace_back(base::ToLower(trim(line.substr(0, colon))),
                             std::string(trim(line.substr(colon + 1))));
    return line.size();
}

curl_socket_t Transfer::onOpenSocket(void* user, curlsocktype, curl_sockaddr* addr) {
    auto* t = static_cast<Transfer*>(user);
    try {
        auto ip = FromSockaddr(&addr->addr);
        if (!ip) {
            // libcurl would report just a failed connection, so the real reason is kept here for
            // fail to throw.
            t->blocked_ = std::make_exception_ptr(base::Error("dirección de conexión no válida"));
            return CURL_SOCKET_BAD;
        }
        if (!t->client_.allowed(*ip)) {
            t->blocked_ = std::make_exception_ptr(BlockedError(*ip));
            return CURL_SOCKET_BAD;
        }
    } catch (...) {
        // No exception may cross into libcurl; the failure surfaces after it returns.
        t->blocked_ = std::current_exception();
        return CURL_SOCKET_BAD;
    }
    return ::socket(addr->family, addr->socktype, addr->protocol);
}

int Transfer::onDebug(CURL*, curl_infotype type, char*, size_t, void* user) {
    // Only incoming traffic counts as activity. Raw TLS data is included, even when it brings no
    // header or body.
    if (type == CURLINFO_SSL_DATA_IN || type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN) {
        static_cast<Transfer*>(user)->spec_.onActivity();
    }
    return 0;
}

bool Transfer::step(const base::Context& ctx) {
    // Lets callers step again after the end without touching the handle.
    if (done_) return false;
    const base::CurlRound round = base::CurlMultiRound(multi_, ctx);
    switch (round.state) {
        case base::CurlRound::Failed:
            throw base::Error(curl_multi_strerror(round.failure));
        case base::CurlRound::ContextDone:
            std::rethrow_exception(ctx.Err());
        case base::CurlRound::Ended:
            // Stored and not thrown, because the callers decide whether a bad result matters.
            result_ = round.result;
            done_ = true;
            return false;
        case base::CurlRound::Running:
            break;
    }
    return true;
}

void Transfer::fail() {
    // The stored causes come before result_, since libcurl's own code for them says only that
    // connecting or writing failed. After a clean transfer this returns normally.
    if (blocked_) std::rethrow_exception(blocked_);
    if (headersTooLarge_) throw base::Error("las cabeceras de la respuesta pasan de 64 KiB");
    if (result_ != CURLE_OK) throw CurlError(result_);
}

void Transfer::Run(const base::Context& ctx) {
    const base::CurlWakeOnEnd wake(ctx, waker_);
    while (step(ctx)) {
    }
    // Going over the size limit is no exception here: it returns with the body cut short and
    // tooLarge_ set. fail would throw the write error that onBody provoked.
    if (tooLarge_) return;
    fail();
}

void Transfer::WaitHeaders(const base::Context& ctx) {
    const base::CurlWakeOnEnd wake(ctx, waker_);
    // Body bytes that arrive in the same step as the headers stay in body_ for Read.
    while (!headersDone_ && step(ctx)) {
    }
    if (!headersDone_) {
        // Throws the specific cause if there is one; the general error below is for a transfer
        // that ended cleanly without a final header block.
        fail();
        throw base::Error("la respuesta terminó sin cabeceras");
    }
}

size_t Transfer::Read(const base::Context& ctx, char* out, size_t n) {
    const base::CurlWakeOnEnd wake(ctx, waker_);
    // Waits only while nothing is buffered, so it returns as soon as some bytes are there, perhaps
    // fewer than n.
    while (bodyRead_ == body_.size() && step(ctx)) {
    }
    if (bodyRead_ == body_.size()) {
        // Reached only when the buffer is used up, so bytes received before a failure are
        // delivered first. A return of 0 for a nonzero n means the body ended properly.
        fail();
        return 0;
    }
    // With 10 bytes unread and n = 4 this copies 4, and the next call goes on from there.
    size_t k = std::min(n, body_.size() - bodyRead_);
    std::memcpy(out, body_.data() + bodyRead_, k);
    bodyRead_ += k;
    // Starting over once all is read keeps the buffer from growing over a long stream.
    if (bodyRead_ == body_.size()) {
        body_.clear();
        bodyRead_ = 0;
    }
    return k;
}

}  // namespace qv::extension::httpclient::detail
