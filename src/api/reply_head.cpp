/*
 * Writes the head of an HTTP/1 reply, from status line to closing blank line, onto the end of a
 * string the caller owns.
 */
#include "api/reply_head.hpp"

#include <boost/beast/http/status.hpp>
#include <charconv>

namespace qv::api {

// HTTP gives these statuses no body.
bool bodiless(int status) {
    return status < 200 || status == 204 || status == 304;
}

void AppendHead(std::string& out, unsigned version, int status, const std::vector<HttpHeader>& headers,
                Framing framing, size_t length, bool keepAlive) {
    namespace http = boost::beast::http;
    // Twenty digits hold the largest 64-bit size; to_chars adds no terminator, so the end pointer
    // marks the length.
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
    // HTTP/1.0 closes by default and 1.1 stays open, so only a departure from the default is
    // written.
    if (version == 10 && keepAlive) out += "Connection: keep-alive\r\n";
    if (version != 10 && !keepAlive) out += "Connection: close\r\n";
    out += "\r\n";
}

}  // namespace qv::api
