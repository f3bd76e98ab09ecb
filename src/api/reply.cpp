/*
 * Builds the replies that are not plain JSON values: empty ones, downloads and errors. A failure
 * enters errorHandler as an exception, is turned into one domain error, and processError writes
 * that error as the JSON envelope or, for status 500, as a fixed body with the cause logged.
 * Downloads take their file name through attachmentDisposition, which picks the simplest header
 * form that can carry it.
 */
#include "api/reply.hpp"

#include <map>
#include <utility>

#include "api/redact.hpp"
#include "base/files.hpp"
#include "base/log.hpp"

namespace qv::api {

namespace {

// Written by hand, so it carries the final newline that JSON() adds to other replies. Being
// constant, it can be sent without building any JSON while a failure is handled.
constexpr std::string_view kInternalErrorBody =
    "{\"code\":\"internal-error\",\"message\":\"Ocurrió un error interno, intentalo más tarde.\"}\n";

// Statuses without a code of their own share the last one: 413 gives "http-error".
std::string_view httpErrorCode(int status) {
    switch (status) {
        case 404:
            return "not-found";
        case 405:
            return "method-not-allowed";
        default:
            return "http-error";
    }
}

// The separators of MIME parameters, which a token may not hold.
bool isTSpecial(char c) {
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

// An empty name is not a token, so it ends up quoted, as filename="".
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c <= ' ' || c >= 0x7F || isTSpecial(static_cast<char>(c))) return false;
    }
    return true;
}

// Whether a quoted string cannot carry `s`: a control character other than
// tab, or a byte outside ASCII.
bool needsEncoding(std::string_view s) {
    for (unsigned char c : s) {
        if ((c < ' ' || c > '~') && c != '\t') return true;
    }
    return false;
}

}  // namespace

// Three outcomes: informe.pdf stays bare, "informe 1.pdf" is quoted because of its space, and
// año.pdf becomes filename*=utf-8''a%C3%B1o.pdf.
std::string attachmentDisposition(std::string_view filename) {
    std::string out = "attachment; filename";
    if (needsEncoding(filename)) {
        constexpr std::string_view kHex = "0123456789ABCDEF";
        out += "*=utf-8''";
        for (unsigned char c : filename) {
            // The percent sign starts an escape and the single quote separates the charset and
            // language from the name, so neither may appear as itself.
            if (c <= ' ' || c >= 0x7F || c == '*' || c == '\'' || c == '%' ||
                isTSpecial(static_cast<char>(c))) {
                out += '%';
                // High half first, so byte 0xC3 gives "C3". The unsigned type keeps the index
                // between 0 and 15.
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    }
    out += '=';
    if (isToken(filename)) return out + std::string(filename);
    out += '"';
    for (char c : filename) {
        // A bare quote would end the string early, and a bare backslash would swallow the
        // character after it.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

Response Attachment(std::string_view filename, std::string contentType, std::string bytes) {
    Response r;
    r.status = 200;
    r.SetHeader("Content-Type", std::move(contentType));
    r.SetHeader("Content-Disposition", attachmentDisposition(filename));
    r.body = std::move(bytes);
    return r;
}

// The base is initialized before the members, so it reads the message before the move empties it.
HTTPError::HTTPError(int status, std::string message)
    : base::Error(std::to_string(status) + " " + message), Status(status), Message(std::move(message)) {}

Response NoContent(int status) {
    Response r;
    r.status = status;
    return r;
}

Response processError(const domain::Error& e, const Request& request) {
    if (e.Status == 500) {
        base::Logf("api: error interno en %s %s: %s", base::LogValue(request.method),
                   RedactTarget(request.path), e.Message);
        Response r;
        r.status = 500;
        r.SetHeader("Content-Type", "application/json");
        r.staticBody = kInternalErrorBody;
        return r;
    }
    // Keys in byte order, as a map is written; code and message win over details.
    std::map<std::string, base::json::Value> envelope(e.Details.begin(), e.Details.end());
    envelope["code"] = e.Code;
    envelope["message"] = e.Message;
    return JSON(e.Status, envelope);
}

// The order decides: a domain error wins over the other kinds, and an HTTPError of 500 or more is
// treated as an internal error unless the disk is full.
Response errorHandler(const std::exception_ptr& err, const Request& request) {
    domain::Error e;
    if (const auto* found = domain::AsDomainError(err)) {
        e = *found;
    } else if (const auto* http = base::As<HTTPError>(err); http != nullptr && http->Status < 500) {
        e = domain::NewError(http->Status, std::string(httpErrorCode(http->Status)), http->Message);
    } else if (base::Is(err, base::ErrDiskFull)) {
        base::Logf("api: %s %s: %v", base::LogValue(request.method), RedactTarget(request.path), err);
        // Logged here because processError logs only status 500.
        e = domain::ErrDiskFull;
    } else {
        // The cause goes to the log with the internal error's line, never to the client.
        e = domain::NewError(500, "internal-error", base::ErrorText(err));
    }
    Response r = processError(e, request);
    // The body may sit in either field, the fixed internal error being in staticBody, so both are
    // emptied. Status and headers stay.
    if (request.method == "HEAD") {
        r.body.clear();
        r.staticBody = {};
    }
    return r;
}

}  // namespace qv::api
