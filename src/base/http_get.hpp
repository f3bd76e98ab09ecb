#pragma once

// One GET request to an outside service (the maker's online service): no
// redirect followed (a 3xx answer comes back as it is), no cookies, no proxy,
// no compression asked for, only http and https, and a cap on the body. The
// request ends with its context: HttpGetError tells a cancellation from a
// passed deadline, so callers can drop the one and record the other.

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"

namespace qv::base {

struct HttpGetRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // A longer body fails the request with BodyTooLarge.
    size_t maxBody = 0;
};

struct HttpGetReply {
    long status = 0;
    std::string body;
    // Header names in lower case; of repeated headers the last one.
    std::map<std::string, std::string> headers;

    // The header's value, or "" when absent.
    std::string Header(const std::string& lowerName) const;
};

enum class HttpGetFailure {
    Canceled,      // the context was cancelled
    Deadline,      // the context's deadline passed
    Transport,     // no answer: bad address, refused connection, broken stream, TLS
    BodyTooLarge,  // the body is longer than the cap
};

class HttpGetError : public Error {
public:
    HttpGetError(HttpGetFailure failure, std::string text) : Error(std::move(text)), failure_(failure) {}
    HttpGetFailure Failure() const { return failure_; }

private:
    HttpGetFailure failure_;
};

// Throws HttpGetError; any status code is an answer.
HttpGetReply HttpGet(const Context& ctx, const HttpGetRequest& request);

}  // namespace qv::base
