// The connection of the HTTP server: reading requests one at a time,
// buffered or streamed bodies, running handlers, and writing replies from
// memory, from the program file (sendfile) or as a chunked stream.

#include "api/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <array>
#include <atomic>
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
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "api/program_file.hpp"
#include "api/redact.hpp"
#include "api/reply_head.hpp"
#include "api/server_core.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/log.hpp"

namespace qv::api {

using base::CancelFunc;
using base::WithCancel;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Bytes of pipelined requests read ahead while a handler runs; past this the
// connection stops reading until the reply is out.
constexpr size_t kReadAhead = 64u << 10;
// Size of each read of a buffered body.
constexpr size_t kBodyChunk = 64u << 10;

// Static bodies from this size on go by sendfile; smaller ones leave with their head in one write.
// The embedded files from this size on start on a page (cmake/embed_generate.cmake).
constexpr size_t kSendfileFrom = 16u << 10;

// How long a refused request's connection still reads what its client sends
// before it closes.
constexpr auto kLinger = std::chrono::seconds(1);

// What a streamed body reads through: its connection.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Reads part of the body into `data` (on the loop); calls `done` with
    // the bytes read or the failure.
    virtual void ReadBodyPart(char* data, size_t size,
                              std::function<void(beast::error_code, size_t)> done) = 0;
    virtual net::any_io_executor Executor() = 0;
    virtual serverCore& Core() = 0;
};

// The streamed body of one request, read on the handler's thread through
// the connection's loop.
class connectionBody final : public BodyReader {
public:
    explicit connectionBody(std::weak_ptr<BodySource> conn) : conn_(std::move(conn)) {}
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
                         public tracked,
                         public std::enable_shared_from_this<Connection<Stream>> {
    static constexpr bool kTLS = std::is_same_v<Stream, TLSStream>;

public:
    using std::enable_shared_from_this<Connection<Stream>>::shared_from_this;
    using std::enable_shared_from_this<Connection<Stream>>::weak_from_this;

    // `tls...` is the TLS context for a TLS stream, nothing for a plain one.
    template <class... TLSContext>
    Connection(std::shared_ptr<void> loop, tcp::socket socket, const std::shared_ptr<serverCore>& core,
               TLSContext&... tls)
        : loop_(std::move(loop)), stream_(std::move(socket), tls...), core_(core) {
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

    ~Connection() override { core_->connections.Release(*this); }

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
    serverCore& Core() override { return *core_; }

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
        core_->connections.SetIdle(*this, weak_from_this(), true);
        lowest().expires_after(core_->options.headerTimeout);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
    }

    void OnHead(beast::error_code ec) {
        core_->connections.SetIdle(*this, weak_from_this(), false);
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
        const unsigned version = parser_->get().version();
        if (version != 10 && version != 11) {
            Refuse(505);
            return;
        }
        BeginRequest();
        const bool expectContinue = TakeRequest();
        dispatch_ = core_->select(*request_);
        if (!parser_->is_done() && expectContinue) {
            SendContinue();
            return;
        }
        AfterHead();
    }

    // Makes the request of the head just read; true when the client waits
    // for "100 Continue" before it sends the body.
    bool TakeRequest() {
        const auto& head = parser_->get();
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
        r.secure = kTLS;
        keepAlive_ = head.keep_alive();
        isHead_ = head.method() == http::verb::head;
        version_ = head.version();
        return beast::iequals(head[http::field::expect], "100-continue");
    }

    void SendContinue() {
        lowest().expires_after(core_->options.writeTimeout);
        Write(net::buffer(kContinue.data(), kContinue.size()), [](Connection& c) { c.AfterHead(); });
    }

    void AfterHead() {
        if (dispatch_.body.kind == BodyPolicy::Kind::Streamed) {
            body_ = std::make_unique<connectionBody>(weak_from_this());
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
            Send(std::make_shared<Response>(serverCore::Call(*dispatch_.handler, *request_)));
            return;
        }
        std::tie(request_->ctx, cancel_) = WithCancel(core_->root);
        // A streamed body is still on the wire: only its reads may touch the socket.
        if (!body_) Watch();
        if (dispatch_.gate != nullptr) {
            core_->Submit([self = shared_from_this()] { self->PassGate(); });
            return;
        }
        core_->Submit([self = shared_from_this()] { self->Handle(); });
    }

    // On a worker: the route's gate, which lets the handler run once it
    // calls `proceed` (a refusal is the handler's to answer).
    void PassGate() {
        auto once = std::make_shared<std::atomic<bool>>(false);
        auto proceed = [self = shared_from_this(), once] {
            if (once->exchange(true)) return;
            self->core_->Submit([self] { self->Handle(); });
        };
        try {
            (*dispatch_.gate)(*request_, proceed);
        } catch (...) {
            base::Logf("api: error en %s %s: %v", request_->method, RedactTarget(request_->path),
                       std::current_exception());
            proceed();
        }
    }

    // On a worker: the handler chain, then the reply on the loop.
    void Handle() {
        auto reply = std::make_shared<Response>(serverCore::Call(*dispatch_.handler, *request_));
        core_->Post(Executor(), [self = shared_from_this(), reply = std::move(reply)]() mutable {
            self->Continue([self, reply = std::move(reply)]() mutable { self->Send(std::move(reply)); });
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
        if (auto offset = programFileOffset(bytes)) {
            SendProgramBytes(*offset, bytes.size());
            return;
        }
        SendFromMemory(bytes);
    }

    // Where a reply's body lies in the program file, when it goes from there
    // by sendfile: a large static body of a plain connection.
    std::optional<off_t> programFileOffset(std::string_view bytes) const {
        if (kTLS || isHead_ || bodiless(reply_->status) || reply_->staticBody.empty() ||
            bytes.size() < kSendfileFrom) {
            return std::nullopt;
        }
        return programFile::Get().OffsetOf(bytes);
    }

    // The head and the body in one write.
    void SendFromMemory(std::string_view bytes) {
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
        Write(net::buffer(head_), [offset, size](Connection& c) {
            c.lowest().expires_never();
            c.SendFilePart(offset, size);
        });
    }

    void SendFilePart(off_t offset, size_t left) {
        auto& socket = lowest().socket();
        beast::error_code ec;
        socket.native_non_blocking(true, ec);
        while (!ec && left > 0) {
            ssize_t n = ::sendfile(socket.native_handle(), programFile::Get().Fd(), &offset, left);
            if (n > 0) {
                left -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                WaitWritable(offset, left);
                return;
            } else {
                ec = n == 0 ? beast::error_code(net::error::eof)
                            : beast::error_code(errno, beast::system_category());
            }
        }
        setCork(false);
        AfterReply(ec);
    }

    // The client's window is full: waits for room, but no longer than a write
    // may take, then sends the rest of the file's bytes.
    void WaitWritable(off_t offset, size_t left) {
        waitTimer_.expires_after(core_->options.writeTimeout);
        waitTimer_.async_wait([self = shared_from_this()](beast::error_code timerEc) {
            if (!timerEc) self->Close();
        });
        lowest().socket().async_wait(tcp::socket::wait_write,
                                     [self = shared_from_this(), offset, left](beast::error_code waitEc) {
                                         self->waitTimer_.cancel();
                                         if (waitEc) {
                                             self->Close();
                                             return;
                                         }
                                         self->SendFilePart(offset, left);
                                     });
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
        Write(net::buffer(head_), [](Connection& c) {
            if (c.isHead_) {
                c.AfterReply({});
                return;
            }
            c.NextChunk();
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
        Write(http::make_chunk(net::buffer(chunk_)), [](Connection& c) { c.NextChunk(); });
    }

    // Writes `buffers`, then goes on with `next`; a failed write closes the connection.
    template <class Buffers, class Next>
    void Write(const Buffers& buffers, Next next) {
        net::async_write(stream_, buffers,
                         [self = shared_from_this(), next = std::move(next)](beast::error_code ec, size_t) {
                             if (ec) {
                                 self->Close();
                                 return;
                             }
                             next(*self);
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
        core_->connections.Release(*this);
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
        Write(net::buffer(chunk_), [](Connection& c) { c.Linger(); });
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

    // First, so last to go: the socket and the timer need their loop.
    std::shared_ptr<void> loop_;
    Stream stream_;
    net::steady_timer waitTimer_{stream_.get_executor()};
    std::shared_ptr<serverCore> core_;
    std::string remote_;
    beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    std::unique_ptr<Request> request_;
    std::unique_ptr<connectionBody> body_;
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

size_t connectionBody::Read(char* data, size_t size) {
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

template <class Stream, class... TLSContext>
void admitAndStart(std::shared_ptr<void> loop, tcp::socket socket, const std::shared_ptr<serverCore>& core,
                   TLSContext&... tls) {
    auto conn = std::make_shared<Connection<Stream>>(std::move(loop), std::move(socket), core, tls...);
    std::shared_ptr<tracked> victim;
    if (!core->connections.Admit(*conn, conn, victim)) {
        conn->CloseNow();
        return;
    }
    if (victim) victim->Evict();
    conn->Start();
}

}  // namespace

void serveConnection(tcp::socket socket, const std::shared_ptr<serverCore>& core, net::ssl::context* tls,
                     std::shared_ptr<void> loop) {
    if (tls != nullptr) {
        admitAndStart<TLSStream>(std::move(loop), std::move(socket), core, *tls);
    } else {
        admitAndStart<PlainStream>(std::move(loop), std::move(socket), core);
    }
}

}  // namespace qv::api
