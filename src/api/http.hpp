#pragma once

// The request and reply values that handlers and middleware exchange. No
// Beast or Asio here: handlers see plain values, the HTTP server
// (http_server.hpp) moves them to and from the wire.
//
// A handler takes the request and returns the reply, or throws; the error
// middleware turns what it throws into the JSON error reply. A middleware
// wraps the next handler and returns a new one; chains are built once, when
// the server starts, never per request.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"

namespace qv::api {

struct HttpHeader {
    std::string name;
    std::string value;
};

// The strict JSON body limit (1 MiB); JSON routes read one byte more, so a
// body over the limit is told from one exactly at it.
inline constexpr size_t JSONBodyLimit = 1u << 20;

// How a route's request body reaches its handler.
struct BodyPolicy {
    enum class Kind : uint8_t {
        // Read whole before the handler runs, at most `limit` bytes; a longer
        // body is cut there (Request::bodyComplete false) and the connection
        // closes after the reply, since the rest was never read.
        Buffered,
        // Left on the connection: the handler pulls it through Request::bodyReader.
        Streamed,
    };
    Kind kind = Kind::Buffered;
    size_t limit = JSONBodyLimit + 1;
};

// A raw body read up to `limit` bytes (uploads).
inline BodyPolicy RawBody(size_t limit) {
    return {BodyPolicy::Kind::Buffered, limit};
}
// A body the handler streams (restores of large files).
inline BodyPolicy StreamedBody() {
    return {BodyPolicy::Kind::Streamed, 0};
}

// The body of a streamed route, pulled on the handler's thread.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    // Reads up to `size` bytes into `data`; 0 at the end of the body. Throws
    // base::Error when the client breaks off or stalls past the body timeout.
    virtual size_t Read(char* data, size_t size) = 0;
};

struct Request {
    std::string method;
    // As received: path and query.
    std::string target;
    // The target without its query, not decoded.
    std::string path;
    // What follows the "?", not decoded; empty without one.
    std::string query;
    std::vector<HttpHeader> headers;
    // The client's IP address as text, without the port: the peer of the
    // connection itself (no forwarded-for header is read).
    std::string remoteAddress;
    // Came over TLS.
    bool secure = false;
    // Buffered routes: the body, at most the route's limit.
    std::string body;
    // False when the body went on past the route's limit.
    bool bodyComplete = true;
    // Streamed routes: the body, not read yet.
    BodyReader* bodyReader = nullptr;
    // Path parameters by name, decoded; the trailing wildcard under "*", as received.
    std::vector<std::pair<std::string, std::string>> params;
    // Ends when the client goes away; carries the signed-in user once a guard set it.
    Context ctx;

    // The first header of that name (any letter case), or empty.
    std::string_view Header(std::string_view name) const;
    // The path parameter `name`, or empty.
    std::string_view Param(std::string_view name) const;
    // The first query parameter `name`, decoded ('+' as a space); empty when absent.
    std::string Query(std::string_view name) const;
    // Every value of the query parameter `name`, in order; none when absent.
    std::vector<std::string> QueryAll(std::string_view name) const;
};

// A reply whose body is produced over time (server-sent events): the server
// writes the head, then asks for one chunk at a time. The source answers
// through `deliver` from any thread whenever it has the chunk, so no thread
// waits while the stream is idle; nothing (std::nullopt) ends the stream.
// The request's context ends when the client goes away or the server stops;
// a source should then deliver the end.
class ResponseStream {
public:
    using Deliver = std::function<void(std::optional<std::string> chunk)>;
    virtual ~ResponseStream() = default;
    virtual void Next(const Context& ctx, Deliver deliver) = 0;
};

struct Response {
    int status = 200;
    std::vector<HttpHeader> headers;
    std::string body;
    // Bytes that live as long as the program (embedded files): sent in place
    // of `body`, without a copy, when not empty.
    std::string_view staticBody;
    // Set for a streamed reply; `body` is then unused.
    std::shared_ptr<ResponseStream> stream;

    // Replaces every header of that name (any letter case) with one.
    void SetHeader(std::string name, std::string value);
    // Adds a header beside those of the same name.
    void AddHeader(std::string name, std::string value);
    // The first header of that name, or empty.
    std::string_view Header(std::string_view name) const;
    std::string_view Body() const { return staticBody.empty() ? std::string_view(body) : staticBody; }
};

using Handler = std::function<Response(Request&)>;
using Middleware = std::function<Handler(Handler next)>;

// Holds a request back before its handler runs, without holding a thread
// while it waits (a sign-in waiting for its turn). Called on a worker with
// the request; calls `proceed` once, at once or later from any thread, and
// the handler chain then runs on a worker. The request stays as it is until
// then; the gate may leave values in its context for the handler. It must
// not throw, nor keep `proceed` past the end of the request's context
// (the server's stop ends it): `proceed` holds the connection.
using Gate = std::function<void(Request&, std::function<void()> proceed)>;

// The value `v` of a percent-encoded text ('+' kept unless `plusIsSpace`);
// nothing when an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view v, bool plusIsSpace = false);

}  // namespace qv::api
