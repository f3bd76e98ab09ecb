#pragma once

// The head of an HTTP/1.x reply, written by hand into a buffer the
// connection keeps: status line, the reply's headers, its framing and the
// connection header where the version's default differs.

#include <cstddef>
#include <string>
#include <vector>

#include "api/http.hpp"

namespace qv::api {

// How a reply's head tells where its body ends.
enum class Framing { None, Length, Chunked };

// Whether a reply of this status carries no body at all.
bool bodiless(int status);

// Appends the head of a reply: the status line, the reply's own headers in
// their order, its framing and, where the version's default differs, whether
// the connection stays open. Built into a buffer the connection keeps, a head
// costs no allocation once the buffer has grown.
void AppendHead(std::string& out, unsigned version, int status, const std::vector<HttpHeader>& headers,
                Framing framing, size_t length, bool keepAlive);

}  // namespace qv::api
