#include "api/http_server.hpp"

#include <fcntl.h>
#include <link.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <future>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "api/redact.hpp"
#include "api/worker_pool.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/memory.hpp"
#include "base/text.hpp"

namespace qv::api {

using base::Background;
using base::CancelFunc;
using base::WithCancel;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kInternalErrorBody =
    R"({"code":"internal-error","message":"Ocurrió un error interno, intentalo más tarde."})";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Bytes of pipelined requests read ahead while a handler runs; past this the
// connection stops reading until the reply is out.
constexpr size_t kReadAhead = 64u << 10;
// Size of each read of a buffered body.
constexpr size_t kBodyChunk = 64u << 10;

Response internalErrorReply() {
    Response r;
    r.status = 500;
    r.SetHeader("Content-Type", "application/json");
    r.staticBody = kInternalErrorBody;
    return r;
}

// Whether a reply of this status carries no body at all.
bool bodiless(int status) {
    return status < 200 || status == 204 || status == 304;
}

// How a reply's head tells where its body ends.
enum class Framing { None, Length, Chunked };

// Appends the head of a reply: the status line, the reply's own headers in
// their order, its framing and, where the version's default differs, whether
// the connection stays open. Built by hand into a buffer the connection
// keeps, a head costs no allocation once the buffer has grown.
void AppendHead(std::string& out, unsigned version, int status, const std::vector<HttpHeader>& headers,
                Framing framing, size_t length, bool keepAlive) {
    char digits[20];
    auto number = [&](size_t n) {
        auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        out.append(digits, end);
    };
    out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    number(static_cast<size_t>(status));
    out += ' ';
    auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    out.append(reason.data(), reason.size());
    out += "\r\n";
    for (const auto& h : headers) {
        out += h.name;
        out += ": ";
        out += h.value;
        out += "\r\n";
    }
    if (framing == Framing::Length) {
        out += "Content-Length: ";
        number(length);
        out += "\r\n";
    } else if (framing == Framing::Chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    }
    if (version == 10 && keepAlive) out += "Connection: keep-alive\r\n";
    if (version != 10 && !keepAlive) out += "Connection: close\r\n";
    out += "\r\n";
}

// Bytes of the program's own file (the embedded files live in its
// read-only data), sent to a socket by the kernel without a copy through
// this process, as a file server sends files from disk.
class ProgramFile {
public:
    static const ProgramFile& Get() {
        static const ProgramFile file;
        return file;
    }

    // Where `bytes` lie in the program file, when they lie in it whole.
    std::optional<off_t> OffsetOf(std::string_view bytes) const {
        if (fd_ < 0) return std::nullopt;
        auto at = reinterpret_cast<uintptr_t>(bytes.data());
        for (const auto& seg : segments_) {
            if (at >= seg.start && at + bytes.size() <= seg.end)
                return static_cast<off_t>(at - seg.start) + seg.offset;
        }
        return std::nullopt;
    }
    int Fd() const { return fd_; }

private:
    struct Segment {
        uintptr_t start;
        uintptr_t end;
        off_t offset;
    };

    ProgramFile() {
        // The first object dl_iterate_phdr reports is the program itself.
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                auto& segments = static_cast<ProgramFile*>(data)->segments_;
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const auto& ph = info->dlpi_phdr[i];
                    // Only read-only segments: their pages are the file's bytes as they are.
                    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
                    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                    segments.push_back({start, start + ph.p_filesz, static_cast<off_t>(ph.p_offset)});
                }
                return 1;
            },
            this);
        // Opened once: a program file replaced on disk later is not the one running.
        fd_ = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    }

    int fd_ = -1;
    std::vector<Segment> segments_;
};

// Static bodies from this size on go by sendfile; smaller ones leave with their head in one write.
// The embedded files from this size on start on a page (cmake/embed_generate.cmake).
constexpr size_t kSendfileFrom = 16u << 10;

// Replies built in memory from this size on are followed by giving freed
// memory back: what they and the data they were made from took would
// otherwise stay with the process, which then grows with the largest reply.
constexpr size_t kGiveBackAfter = 1u << 20;

// Descriptors kept for what the server opens besides connections (databases,
// logs, backups, files being sent) when the connection limit comes from the
// open-files limit.
constexpr size_t kReservedDescriptors = 256;

// How long a refused request's connection still reads what its client sends
// before it closes.
constexpr auto kLinger = std::chrono::seconds(1);

size_t connectionLimitOf(const ServerOptions& o) {
    if (o.connectionLimit != 0) return o.connectionLimit;
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<size_t>::max();
    }
    auto soft = static_cast<size_t>(rl.rlim_cur);
    return soft - std::min(soft / 4, kReservedDescriptors);
}

class Tracked;

struct IdleEntry {
    Tracked* conn;
    std::weak_ptr<Tracked> self;
};

// What the connection table of a server knows of one connection. The
// fields are guarded by ServerCore::connMu.
class Tracked {
public:
    virtual ~Tracked() = default;
    // Closes the connection on its own loop.
    virtual void Evict() = 0;

    std::string address;
    bool counted = false;
    // Taken from the idle list to make room: it closes on its own loop and
    // must not be counted as idle again (and chosen twice) before it does.
    bool evicted = false;
    // Where it sits in the idle list while it waits for a request.
    std::optional<std::list<IdleEntry>::iterator> idleAt;
};

// What every connection of one server shares.
struct ServerCore {
    ServerCore(Selector s, ServerOptions o)
        : select(std::move(s)), options(o), connectionLimit(connectionLimitOf(o)) {
        std::tie(root, cancelAll) = WithCancel(Background());
    }

    // Counts a new connection, idle until its first request. Over its
    // address's cap it takes the place of that address's longest idle
    // connection, or is refused (false) when none is idle; at the server's
    // limit it takes the place of the longest idle one of any address.
    // `victim` is the connection to close for it.
    bool Admit(Tracked& conn, std::weak_ptr<Tracked> self, std::shared_ptr<Tracked>& victim) {
        std::lock_guard lock(connMu);
        size_t& count = perAddress[conn.address];
        if (count >= options.connectionsPerAddress) {
            victim = TakeIdle(&conn.address);
            if (!victim) return false;
        } else if (open >= connectionLimit) {
            victim = TakeIdle(nullptr);
        }
        ++count;
        ++open;
        conn.counted = true;
        conn.idleAt = idle.insert(idle.end(), IdleEntry{&conn, std::move(self)});
        return true;
    }

    // Whether the connection waits for a request (or its TLS handshake).
    void SetIdle(Tracked& conn, std::weak_ptr<Tracked> self, bool idleNow) {
        std::lock_guard lock(connMu);
        if (idleNow && !conn.idleAt && conn.counted && !conn.evicted) {
            conn.idleAt = idle.insert(idle.end(), IdleEntry{&conn, std::move(self)});
        } else if (!idleNow && conn.idleAt) {
            idle.erase(*conn.idleAt);
            conn.idleAt.reset();
        }
    }

    // The connection closed (or is being destroyed).
    void Release(Tracked& conn) {
        std::lock_guard lock(connMu);
        if (conn.idleAt) {
            idle.erase(*conn.idleAt);
            conn.idleAt.reset();
        }
        if (!conn.counted) return;
        conn.counted = false;
        --open;
        auto it = perAddress.find(conn.address);
        if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
    }

    // Runs a handler; a failure that escaped it becomes the 500 reply.
    static Response Call(const Handler& handler, Request& request) {
        try {
            return handler(request);
        } catch (...) {
            base::Logf("api: error en %s %s: %v", request.method, RedactTarget(request.path),
                       std::current_exception());
        }
        return internalErrorReply();
    }

    // Posts `fn` to a connection's loop unless the server has stopped (its
    // loops may be gone by then).
    template <class Executor, class F>
    void Post(const Executor& ex, F&& fn) {
        std::lock_guard lock(postMu);
        if (!stopped) net::post(ex, std::forward<F>(fn));
    }

    // A request whose head was read began; it ends with its reply or its
    // connection.
    void RequestBegan() {
        std::lock_guard lock(activeMu);
        ++active;
    }
    void RequestEnded() {
        {
            std::lock_guard lock(activeMu);
            --active;
        }
        activeCv.notify_all();
    }

    // After a reply and its request were freed, given the size of the reply's
    // body. A large one gives freed memory back on a worker (it walks the
    // whole heap), one at a time.
    void Replied(size_t bodySize) {
        if (bodySize < kGiveBackAfter || givingBack.exchange(true)) return;
        pool->Submit([this] {
            base::GiveBackFreedMemory();
            givingBack = false;
        });
    }

    Selector select;
    ServerOptions options;
    const size_t connectionLimit;
    // Set by Shutdown: requests that have not begun are refused, and
    // connections close after their reply.
    std::atomic<bool> draining{false};
    std::mutex activeMu;
    std::condition_variable activeCv;
    size_t active = 0;
    // Parent of every request's context: ended by Stop.
    Context root;
    CancelFunc cancelAll;
    std::atomic<bool> givingBack{false};
    // After every member its tasks use.
    std::unique_ptr<WorkerPool> pool =
        std::make_unique<WorkerPool>(WorkerPoolOptions{.onQuiet = options.onQuiet});
    std::mutex postMu;
    bool stopped = false;

    std::mutex connMu;
    size_t open = 0;
    std::unordered_map<std::string, size_t> perAddress;
    // Connections waiting for a request, longest waiting first.
    std::list<IdleEntry> idle;

private:
    // Unlinks the longest idle connection (of `address` when given); connMu held.
    std::shared_ptr<Tracked> TakeIdle(const std::string* address) {
        for (auto it = idle.begin(); it != idle.end(); ++it) {
            if (address && it->conn->address != *address) continue;
            auto victim = it->self.lock();
            if (!victim) continue;  // being destroyed: it unlinks itself
            victim->idleAt.reset();
            victim->evicted = true;
            idle.erase(it);
            return victim;
        }
        return nullptr;
    }
};

// What a streamed body reads through: its connection.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Reads part of the body into `data` (on the loop); calls `done` with
    // the bytes read or the failure.
    virtual void ReadBodyPart(char* data, size_t size,
                              std::function<void(beast::error_code, size_t)> done) = 0;
    virtual net::any_io_executor Executor() = 0;
    virtual ServerCore& Core() = 0;
};

// The streamed body of one request, read on the handler's thread through
// the connection's loop.
class StreamedBody final : public BodyReader {
public:
    explicit StreamedBody(std::weak_ptr<BodySource> conn) : conn_(std::move(conn)) {}
    size_t Read(char* data, size_t size) override;

private:
    // Weak: the connection owns this reader.
    std::weak_ptr<BodySource> conn_;
};

using PlainStream = beast::tcp_stream;
using TLSStream = beast::ssl_stream<beast::tcp_stream>;

// One client connection, served on one event loop. Requests are read one at
// a time; a handler runs on a worker unless its route runs on the loop.
// Over TLS the handshake comes first, and bodies of the program file go
// through the TLS stream like any other.
template <class Stream>
class Connection final : public BodySource,
                         public Tracked,
                         public std::enable_shared_from_this<Connection<Stream>> {
    static constexpr bool kTLS = std::is_same_v<Stream, TLSStream>;

public:
    using std::enable_shared_from_this<Connection<Stream>>::shared_from_this;
    using std::enable_shared_from_this<Connection<Stream>>::weak_from_this;

    // `tls...` is the TLS context for a TLS stream, nothing for a plain one.
    template <class... TLSContext>
    Connection(tcp::socket socket, const std::shared_ptr<ServerCore>& core, TLSContext&... tls)
        : stream_(std::move(socket), tls...), core_(core) {
        beast::error_code ec;
        auto remote = lowest().socket().remote_endpoint(ec);
        if (!ec) {
            auto address = remote.address();
            // An IPv4 client of a dual-stack socket shows as ::ffff:a.b.c.d;
            // kept so, the loopback rule knows that form.
            remote_ = address.to_string();
        }
        this->address = remote_;
    }

    ~Connection() override { core_->Release(*this); }

    void Evict() override {
        core_->Post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
    }

    // Closes a connection that was never started (refused at accept).
    void CloseNow() { Close(); }

    // Starts reading on the connection's own loop (the acceptor runs on another).
    void Start() {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            if constexpr (kTLS) {
                self->Handshake();
            } else {
                self->ReadHead();
            }
        });
    }

    void ReadBodyPart(char* data, size_t size, std::function<void(beast::error_code, size_t)> done) override {
        if (parser_->is_done()) {
            done({}, 0);
            return;
        }
        auto& body = parser_->get().body();
        body.data = data;
        body.size = size;
        body.more = true;
        lowest().expires_after(core_->options.bodyTimeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this(), size, done = std::move(done)](beast::error_code ec, size_t) {
                size_t got = size - self->parser_->get().body().size;
                if (ec == http::error::need_buffer) ec = {};
                done(ec, got);
            });
    }

    net::any_io_executor Executor() override { return stream_.get_executor(); }
    ServerCore& Core() override { return *core_; }

private:
    using Parser = http::request_parser<http::buffer_body>;

    PlainStream& lowest() { return beast::get_lowest_layer(stream_); }

    void Handshake() {
        lowest().expires_after(core_->options.headerTimeout);
        stream_.async_handshake(net::ssl::stream_base::server,
                                [self = shared_from_this()](beast::error_code ec) {
                                    if (ec) {
                                        // Not TLS, a certificate the client refused, or too slow.
                                        self->Close();
                                        return;
                                    }
                                    self->ReadHead();
                                });
    }

    void BeginRequest() {
        inRequest_ = true;
        core_->RequestBegan();
    }
    void EndRequest() {
        if (!inRequest_) return;
        inRequest_ = false;
        core_->RequestEnded();
    }

    void ReadHead() {
        parser_.emplace();
        parser_->header_limit(static_cast<uint32_t>(core_->options.headerLimit));
        // Body limits are the routes' own (ReadBody), so the parser has none
        // (the largest value: an empty limit compares as exceeded here).
        parser_->body_limit(std::numeric_limits<uint64_t>::max());
        core_->SetIdle(*this, weak_from_this(), true);
        lowest().expires_after(core_->options.headerTimeout);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
    }

    void OnHead(beast::error_code ec) {
        core_->SetIdle(*this, weak_from_this(), false);
        if (core_->draining) {
            // While the server shuts down, no new request begins.
            Close();
            return;
        }
        if (ec) {
            // Malformed or too large: answered before the close. Closed, timed
            // out, or not HTTP at all: nothing can be answered.
            if (int status = refusalOf(ec)) {
                Refuse(status);
            } else {
                Close();
            }
            return;
        }
        const auto& head = parser_->get();
        if (head.version() != 10 && head.version() != 11) {
            Refuse(505);
            return;
        }
        BeginRequest();
        request_ = std::make_unique<Request>();
        Request& r = *request_;
        r.method = std::string(head.method_string());
        r.target = std::string(head.target());
        size_t mark = r.target.find('?');
        r.path = r.target.substr(0, mark);
        if (mark != std::string::npos) r.query = r.target.substr(mark + 1);
        r.headers.reserve(8);
        for (const auto& field : head) {
            r.headers.push_back({std::string(field.name_string()), std::string(field.value())});
        }
        r.remoteAddress = remote_;
        keepAlive_ = head.keep_alive();
        isHead_ = head.method() == http::verb::head;
        version_ = head.version();
        bool expectContinue = beast::iequals(head[http::field::expect], "100-continue");

        dispatch_ = core_->select(r);
        if (!parser_->is_done() && expectContinue) {
            lowest().expires_after(core_->options.writeTimeout);
            net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                             [self = shared_from_this()](beast::error_code ec2, size_t) {
                                 if (ec2) {
                                     self->Close();
                                     return;
                                 }
                                 self->AfterHead();
                             });
            return;
        }
        AfterHead();
    }

    void AfterHead() {
        if (dispatch_.body.kind == BodyPolicy::Kind::Streamed) {
            body_ = std::make_unique<StreamedBody>(weak_from_this());
            request_->bodyReader = body_.get();
            Run();
            return;
        }
        if (auto length = parser_->content_length()) {
            request_->body.reserve(static_cast<size_t>(std::min<uint64_t>(*length, dispatch_.body.limit)));
        }
        ReadBody();
    }

    void ReadBody() {
        std::string& into = request_->body;
        if (parser_->is_done()) {
            Run();
            return;
        }
        size_t have = into.size();
        if (have >= dispatch_.body.limit) {
            // The rest stays unread: this connection cannot carry another request.
            request_->bodyComplete = false;
            keepAlive_ = false;
            Run();
            return;
        }
        size_t chunk = std::min(dispatch_.body.limit - have, kBodyChunk);
        into.resize(have + chunk);
        auto& body = parser_->get().body();
        body.data = into.data() + have;
        body.size = chunk;
        body.more = true;
        lowest().expires_after(core_->options.bodyTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this(), have, chunk](beast::error_code ec, size_t) {
                             size_t got = chunk - self->parser_->get().body().size;
                             self->request_->body.resize(have + got);
                             if (ec == http::error::need_buffer) ec = {};
                             if (ec) {
                                 self->Close();
                                 return;
                             }
                             self->ReadBody();
                         });
    }

    void Run() {
        lowest().expires_never();
        if (dispatch_.onIOThread) {
            Send(std::make_shared<Response>(ServerCore::Call(*dispatch_.handler, *request_)));
            return;
        }
        std::tie(request_->ctx, cancel_) = WithCancel(core_->root);
        // A streamed body is still on the wire: only its reads may touch the socket.
        if (!body_) Watch();
        core_->pool->Submit([self = shared_from_this()] {
            auto reply =
                std::make_shared<Response>(ServerCore::Call(*self->dispatch_.handler, *self->request_));
            self->core_->Post(self->Executor(), [self, reply = std::move(reply)]() mutable {
                self->Continue([self, reply = std::move(reply)]() mutable { self->Send(std::move(reply)); });
            });
        });
    }

    // Reads ahead while the connection waits for a handler or a stream chunk,
    // so a client that leaves is noticed at once: its request's context ends.
    void Watch() {
        if (watching_ || gone_ || closed_ || buffer_.size() >= kReadAhead) return;
        watching_ = true;
        auto& reader = readLayer();
        reader.async_read_some(buffer_.prepare(4096),
                               [self = shared_from_this()](beast::error_code ec, size_t n) {
                                   self->watching_ = false;
                                   if (!ec) {
                                       self->buffer_.commit(n);
                                   } else if (ec != net::error::operation_aborted) {
                                       self->gone_ = true;
                                       if (self->cancel_) self->cancel_();
                                   }
                                   if (self->then_) {
                                       self->Continue(std::exchange(self->then_, nullptr));
                                   } else if (!ec) {
                                       self->Watch();
                                   }
                               });
    }

    // Runs `then` on the loop once no read-ahead is pending; drops it when the
    // client has gone.
    void Continue(std::function<void()> then) {
        if (gone_) {
            Close();
            return;
        }
        if (watching_) {
            then_ = std::move(then);
            beast::error_code ignored;  // nothing pending to cancel is no failure
            lowest().socket().cancel(ignored);
            return;
        }
        then();
    }

    void Send(std::shared_ptr<Response> reply) {
        if (body_ && !parser_->is_done()) {
            // The handler left part of its streamed body unread.
            keepAlive_ = false;
        }
        body_.reset();
        if (core_->draining) keepAlive_ = false;
        reply_ = std::move(reply);
        if (reply_->stream) {
            SendStreamHead();
            return;
        }
        std::string_view bytes = reply_->Body();
        if (!kTLS && !isHead_ && !bodiless(reply_->status) && !reply_->staticBody.empty() &&
            bytes.size() >= kSendfileFrom) {
            if (auto offset = ProgramFile::Get().OffsetOf(bytes)) {
                SendProgramBytes(*offset, bytes.size());
                return;
            }
        }
        // A status without a body has no length either; HEAD gets the length alone.
        const bool noBody = bodiless(reply_->status);
        head_.clear();
        AppendHead(head_, version_, reply_->status, reply_->headers, noBody ? Framing::None : Framing::Length,
                   bytes.size(), keepAlive_);
        if (noBody || isHead_) bytes = {};
        lowest().expires_after(core_->options.writeTimeout);
        std::array<net::const_buffer, 2> buffers{net::buffer(head_), net::buffer(bytes.data(), bytes.size())};
        net::async_write(stream_, buffers,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->AfterReply(ec); });
    }

    // A reply whose body lies in the program file: the head, then sendfile.
    void SendProgramBytes(off_t offset, size_t size) {
        head_.clear();
        AppendHead(head_, version_, reply_->status, reply_->headers, Framing::Length, size, keepAlive_);
        // Corked, the head leaves in the file's first segment instead of one of its own.
        setCork(true);
        lowest().expires_after(core_->options.writeTimeout);
        net::async_write(stream_, net::buffer(head_),
                         [self = shared_from_this(), offset, size](beast::error_code ec, size_t) {
                             if (ec) {
                                 self->Close();
                                 return;
                             }
                             self->lowest().expires_never();
                             self->SendFilePart(offset, size);
                         });
    }

    void SendFilePart(off_t offset, size_t left) {
        auto& socket = lowest().socket();
        beast::error_code ec;
        socket.native_non_blocking(true, ec);
        while (!ec && left > 0) {
            ssize_t n = ::sendfile(socket.native_handle(), ProgramFile::Get().Fd(), &offset, left);
            if (n > 0) {
                left -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The client's window is full: wait, but no longer than a write may take.
                waitTimer_.expires_after(core_->options.writeTimeout);
                waitTimer_.async_wait([self = shared_from_this()](beast::error_code timerEc) {
                    if (!timerEc) self->Close();
                });
                socket.async_wait(tcp::socket::wait_write,
                                  [self = shared_from_this(), offset, left](beast::error_code waitEc) {
                                      self->waitTimer_.cancel();
                                      if (waitEc) {
                                          self->Close();
                                          return;
                                      }
                                      self->SendFilePart(offset, left);
                                  });
                return;
            } else {
                ec = n == 0 ? beast::error_code(net::error::eof)
                            : beast::error_code(errno, beast::system_category());
            }
        }
        setCork(false);
        AfterReply(ec);
    }

    void setCork(bool on) {
        int value = on ? 1 : 0;
        ::setsockopt(lowest().socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
    }

    void AfterReply(beast::error_code ec) {
        const size_t replied = reply_ ? reply_->body.size() : 0;
        reply_.reset();
        request_.reset();
        core_->Replied(replied);
        cancel_ = {};
        EndRequest();
        if (ec || !keepAlive_) {
            Close();
            return;
        }
        ReadHead();
    }

    void SendStreamHead() {
        head_.clear();
        AppendHead(head_, version_, reply_->status, reply_->headers,
                   isHead_ ? Framing::Length : Framing::Chunked, 0, keepAlive_);
        lowest().expires_after(core_->options.writeTimeout);
        net::async_write(stream_, net::buffer(head_),
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec) {
                                 self->Close();
                                 return;
                             }
                             if (self->isHead_) {
                                 self->AfterReply({});
                                 return;
                             }
                             self->NextChunk();
                         });
    }

    void NextChunk() {
        lowest().expires_never();
        Watch();
        auto self = shared_from_this();
        reply_->stream->Next(request_->ctx, [self](std::optional<std::string> chunk) {
            self->core_->Post(self->Executor(), [self, chunk = std::move(chunk)]() mutable {
                self->Continue(
                    [self, chunk = std::move(chunk)]() mutable { self->SendChunk(std::move(chunk)); });
            });
        });
    }

    void SendChunk(std::optional<std::string> chunk) {
        lowest().expires_after(core_->options.writeTimeout);
        if (!chunk) {
            net::async_write(
                stream_, http::make_chunk_last(),
                [self = shared_from_this()](beast::error_code ec, size_t) { self->AfterReply(ec); });
            return;
        }
        if (chunk->empty()) {
            // An empty chunk would end the stream on the wire.
            NextChunk();
            return;
        }
        chunk_ = std::move(*chunk);
        net::async_write(stream_, http::make_chunk(net::buffer(chunk_)),
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec) {
                                 self->Close();
                                 return;
                             }
                             self->NextChunk();
                         });
    }

    void Close() {
        if (closed_) return;
        closed_ = true;
        if (cancel_) cancel_();
        EndRequest();
        beast::error_code ignored;  // the peer may already be gone; nothing is left to tell it
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
        core_->Release(*this);
    }

    // The status a request head that could not be read is answered with;
    // 0 when there is nobody to answer (gone, timed out, not HTTP).
    int refusalOf(beast::error_code ec) const {
        if (ec == http::error::header_limit) {
            // The parser drops the request line and each whole field as they
            // come: what is left begins with the line itself only when that
            // line was too long (a field name holds no space).
            auto data = buffer_.cdata();
            std::string_view rest(static_cast<const char*>(data.data()), data.size());
            size_t stop = rest.find_first_of(" :\r\n");
            return stop != std::string_view::npos && rest[stop] == ' ' ? 414 : 431;
        }
        if (ec == http::error::bad_version) return 505;
        for (auto malformed :
             {http::error::bad_line_ending, http::error::bad_method, http::error::bad_target,
              http::error::bad_field, http::error::bad_value, http::error::bad_content_length,
              http::error::bad_transfer_encoding, http::error::bad_obs_fold}) {
            if (ec == malformed) return 400;
        }
        return 0;
    }

    // Answers a request that cannot be served at all, then closes.
    void Refuse(int status) {
        keepAlive_ = false;
        std::string reason(http::obsolete_reason(static_cast<http::status>(status)));
        std::string body = R"({"code":"http-error","message":")" + reason + "\"}\n";
        chunk_.clear();
        AppendHead(chunk_, 11, status,
                   {{"Content-Type", "application/json"},
                    {"X-Content-Type-Options", "nosniff"},
                    {"Referrer-Policy", "no-referrer"}},
                   Framing::Length, body.size(), false);
        chunk_ += body;
        lowest().expires_after(core_->options.writeTimeout);
        net::async_write(stream_, net::buffer(chunk_),
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec) {
                                 self->Close();
                                 return;
                             }
                             self->Linger();
                         });
    }

    // Reads and drops what the client still sends for a moment before the
    // close: closing with unread bytes resets the connection, which can
    // destroy the reply before the client has read it.
    void Linger() {
        beast::error_code ignored;  // a peer already gone needs no end of stream
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        lowest().expires_never();
        waitTimer_.expires_after(kLinger);
        waitTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->Close();
        });
        chunk_.resize(4096);
        Drain();
    }

    void Drain() {
        lowest().socket().async_read_some(net::buffer(chunk_),
                                          [self = shared_from_this()](beast::error_code ec, size_t) {
                                              if (ec) {
                                                  self->waitTimer_.cancel();
                                                  self->Close();
                                                  return;
                                              }
                                              self->Drain();
                                          });
    }

    // What the watch reads through: the TLS stream, or the socket itself
    // (a plain stream's reads would carry its timer).
    auto& readLayer() {
        if constexpr (kTLS) {
            return stream_;
        } else {
            return lowest().socket();
        }
    }

    Stream stream_;
    net::steady_timer waitTimer_{stream_.get_executor()};
    std::shared_ptr<ServerCore> core_;
    std::string remote_;
    beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    std::unique_ptr<Request> request_;
    std::unique_ptr<StreamedBody> body_;
    Dispatch dispatch_;
    CancelFunc cancel_;
    bool keepAlive_ = false;
    bool isHead_ = false;
    unsigned version_ = 11;
    bool watching_ = false;
    bool gone_ = false;
    bool closed_ = false;
    bool inRequest_ = false;
    std::function<void()> then_;
    std::shared_ptr<Response> reply_;
    std::string head_;
    std::string chunk_;
};

size_t StreamedBody::Read(char* data, size_t size) {
    if (size == 0) return 0;
    struct Result {
        std::mutex mu;
        std::condition_variable_any cv;
        bool done = false;
        beast::error_code ec;
        size_t got = 0;
    };
    auto result = std::make_shared<Result>();
    auto conn = conn_.lock();
    if (!conn) throw base::Error("leer el cuerpo: la conexión se cerró");
    conn->Core().Post(conn->Executor(), [conn, data, size, result] {
        conn->ReadBodyPart(data, size, [result](beast::error_code ec, size_t got) {
            std::lock_guard lock(result->mu);
            result->ec = ec;
            result->got = got;
            result->done = true;
            result->cv.notify_all();
        });
    });
    // The request's context is not at hand here; the server's root ends at Stop.
    const Context& root = conn->Core().root;
    std::unique_lock lock(result->mu);
    if (!root.Wait(result->cv, lock, [&] { return result->done; })) {
        throw base::Error("leer el cuerpo: el servidor se detuvo");
    }
    if (result->ec) throw base::Errorf("leer el cuerpo: %s", result->ec.message());
    return result->got;
}

// One event loop per I/O thread; connections are spread over them in turn.
struct Loop {
    net::io_context ioc{1};
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(ioc);
};

}  // namespace

// The TLS settings of a server: TLS 1.2 and later, the certificate chain and
// its key (checked to match).
std::unique_ptr<net::ssl::context> loadTLS(const std::string& certFile, const std::string& keyFile) {
    auto tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                     net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                     net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    beast::error_code ec;
    tls->use_certificate_chain_file(certFile, ec);
    if (ec) throw base::Errorf("cargar el certificado %s: %s", certFile, ec.message());
    tls->use_private_key_file(keyFile, net::ssl::context::pem, ec);
    if (ec) throw base::Errorf("cargar la clave %s: %s", keyFile, ec.message());
    if (SSL_CTX_check_private_key(tls->native_handle()) != 1) {
        ERR_clear_error();
        throw base::Errorf("la clave %s no corresponde al certificado %s", keyFile, certFile);
    }
    return tls;
}

struct HttpServer::Impl {
    Impl(Selector s, ServerOptions o) : core(std::make_shared<ServerCore>(std::move(s), o)) {
        size_t count = o.ioThreads != 0 ? o.ioThreads : std::max(1u, std::thread::hardware_concurrency());
        for (size_t i = 0; i < count; ++i) loops.push_back(std::make_unique<Loop>());
    }

    void Accept();
    void RunIo(net::io_context& ioc);
    // Serving has ended by `err`: Wait reports it.
    void Fail(std::exception_ptr err);

    std::shared_ptr<ServerCore> core;
    std::unique_ptr<net::ssl::context> tls;
    std::vector<std::unique_ptr<Loop>> loops;
    size_t nextLoop = 0;
    std::optional<tcp::acceptor> acceptor;
    // Spaces out new attempts while the system is out of descriptors or memory.
    std::optional<net::steady_timer> acceptTimer;
    std::chrono::milliseconds acceptDelay{0};
    std::vector<std::jthread> ioThreads;

    std::mutex stopping;  // one Stop at a time
    std::mutex mu;
    std::condition_variable ended;
    bool stopped = false;
    std::exception_ptr failure;
};

void HttpServer::Impl::Accept() {
    // Runs on the first loop only, so nextLoop needs no lock.
    auto& target = loops[nextLoop++ % loops.size()]->ioc;
    acceptor->async_accept(target, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
            ec == net::error::no_memory || ec == std::errc::too_many_files_open_in_system) {
            // Connections that close give the resources back: try again soon, not at once.
            base::Logf("api: no se pudo aceptar una conexión: %s", ec.message());
            acceptDelay = std::min(std::max(acceptDelay * 2, std::chrono::milliseconds(5)),
                                   std::chrono::milliseconds(1000));
            acceptTimer->expires_after(acceptDelay);
            acceptTimer->async_wait([this](beast::error_code timerEc) {
                if (!timerEc) Accept();
            });
            return;
        }
        if (ec && ec != net::error::connection_aborted && ec != net::error::would_block &&
            ec != net::error::interrupted && ec != std::errc::protocol_error &&
            ec != std::errc::operation_not_permitted) {
            // The listening socket itself no longer works: serving has ended.
            Fail(std::make_exception_ptr(
                base::Errorf("api: el servidor dejó de aceptar conexiones: %s", ec.message())));
            return;
        }
        acceptDelay = std::chrono::milliseconds(0);
        if (!ec) {
            beast::error_code ignored;  // Nagle only delays small replies; a socket that refuses still works
            socket.set_option(tcp::no_delay(true), ignored);
            socket.set_option(net::socket_base::send_buffer_size(1 << 20), ignored);
            auto admit = [this](auto conn) {
                std::shared_ptr<Tracked> victim;
                if (!core->Admit(*conn, conn, victim)) {
                    conn->CloseNow();
                    return;
                }
                if (victim) victim->Evict();
                conn->Start();
            };
            if (tls) {
                admit(std::make_shared<Connection<TLSStream>>(std::move(socket), core, *tls));
            } else {
                admit(std::make_shared<Connection<PlainStream>>(std::move(socket), core));
            }
        }
        Accept();
    });
}

void HttpServer::Impl::RunIo(net::io_context& ioc) {
    try {
        ioc.run();
    } catch (...) {
        Fail(std::current_exception());
    }
}

void HttpServer::Impl::Fail(std::exception_ptr err) {
    std::lock_guard lock(mu);
    if (!failure) failure = std::move(err);
    ended.notify_all();
}

HttpServer::HttpServer(Selector select, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(select), options)) {}

HttpServer::~HttpServer() {
    Stop();
}

void HttpServer::Listen(std::string_view address, uint16_t port) {
    auto listenOn = [&](const net::ip::address& ip, bool dualStack) {
        tcp::endpoint endpoint(ip, port);
        tcp::acceptor acceptor(impl_->loops.front()->ioc);
        beast::error_code ec;
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec && dualStack) acceptor.set_option(net::ip::v6_only(false), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec) return ec;
        impl_->acceptor.emplace(std::move(acceptor));
        return ec;
    };

    beast::error_code ec;
    if (address.empty()) {
        ec = listenOn(net::ip::address_v6::any(), true);
        // Systems without IPv6 still serve IPv4.
        if (ec) ec = listenOn(net::ip::address_v4::any(), false);
    } else {
        auto ip = net::ip::make_address(std::string(address), ec);
        if (ec) throw base::Errorf("dirección inválida %q: %s", address, ec.message());
        ec = listenOn(ip, false);
    }
    // The system error stays a cause, so a caller can tell a port already in use.
    if (ec) throw base::Errorf("no se pudo escuchar en %s:%d: %w", address, port, std::system_error(ec));
}

void HttpServer::UseTLS(const std::string& certFile, const std::string& keyFile) {
    if (!impl_->ioThreads.empty()) throw base::Error("el servidor HTTP ya arrancó");
    impl_->tls = loadTLS(certFile, keyFile);
}

uint16_t HttpServer::Port() const {
    return impl_->acceptor ? impl_->acceptor->local_endpoint().port() : 0;
}

void HttpServer::Start() {
    if (!impl_->acceptor) throw base::Error("el servidor HTTP no está escuchando");
    if (!impl_->ioThreads.empty()) return;
    impl_->acceptTimer.emplace(impl_->loops.front()->ioc);
    net::post(impl_->loops.front()->ioc, [this] { impl_->Accept(); });
    for (auto& loop : impl_->loops) {
        impl_->ioThreads.emplace_back([this, &ioc = loop->ioc] { impl_->RunIo(ioc); });
    }
}

void HttpServer::Wait() {
    std::unique_lock lock(impl_->mu);
    impl_->ended.wait(lock, [this] { return impl_->stopped || impl_->failure; });
    if (impl_->failure) std::rethrow_exception(impl_->failure);
}

void HttpServer::Stop() {
    std::lock_guard stopping(impl_->stopping);
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->stopped) return;
    }
    auto& core = *impl_->core;
    {
        std::lock_guard lock(core.postMu);
        core.stopped = true;
    }
    for (auto& loop : impl_->loops) loop->ioc.stop();
    impl_->ioThreads.clear();  // joins
    // Only now, with no loop left to write into their buffers, do handlers
    // waiting on a body read or on their request's context see it end.
    core.cancelAll();
    core.pool.reset();  // waits for running handlers; their replies are dropped
    // Destroying the loops releases the connections their pending work held.
    impl_->acceptTimer.reset();
    impl_->acceptor.reset();
    impl_->loops.clear();
    std::lock_guard lock(impl_->mu);
    impl_->stopped = true;
    impl_->ended.notify_all();
}

void HttpServer::Shutdown(std::chrono::milliseconds grace) {
    auto& core = *impl_->core;
    core.draining = true;
    auto deadline = std::chrono::steady_clock::now() + grace;
    {
        // The acceptor belongs to the first loop: it is closed there.
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        bool posted = false;
        {
            std::lock_guard lock(core.postMu);
            if (!core.stopped && impl_->acceptor && !impl_->ioThreads.empty()) {
                net::post(impl_->loops.front()->ioc, [this, closed] {
                    beast::error_code ignored;  // a closed acceptor only stops accepting
                    impl_->acceptor->close(ignored);
                    closed->set_value();
                });
                posted = true;
            }
        }
        if (posted && done.wait_until(deadline) != std::future_status::ready) {
            // A loop that no longer runs: Stop below takes everything down.
        }
    }
    {
        std::unique_lock lock(core.activeMu);
        core.activeCv.wait_until(lock, deadline, [&] { return core.active == 0; });
    }
    Stop();
}

size_t HttpServer::Workers() const {
    return impl_->core->pool ? impl_->core->pool->Size() : 0;
}

}  // namespace qv::api
