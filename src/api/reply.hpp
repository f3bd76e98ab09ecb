#pragma once

// Replies and the one JSON error format.
//
// A refused request is answered with one JSON object: the entries of the
// error's details, then "code" and "message" (which win over details of the
// same name), under the error's status. A 500 never shows its own code,
// message or details: it is always {"code":"internal-error","message":
// "Ocurrió un error interno, intentalo más tarde."}, and its cause goes to
// the log. JSON replies carry "application/json" and end with a newline.

#include <exception>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "domain/errors.hpp"

namespace qv::api {

// A failure of the HTTP layer itself (no route for the path, a method the
// path is not served with): a status with its standard reason phrase.
class HTTPError : public base::Error {
public:
    HTTPError(int status, std::string message);
    int Status;
    std::string Message;
};

// `value` as JSON with a final newline.
template <class T>
Response JSON(int status, const T& value) {
    Response r;
    r.status = status;
    r.SetHeader("Content-Type", "application/json");
    r.body = base::json::Marshal(value);
    r.body += '\n';
    return r;
}

// A reply with no body.
Response NoContent(int status);

// The Content-Disposition value "attachment" naming `filename` by the MIME
// parameter rules: as it is when it is a token, quoted when it is plain
// text, in the RFC 2231 form (filename*=utf-8''...) when it holds bytes
// outside printable ASCII.
std::string attachmentDisposition(std::string_view filename);

// A file download: 200 with its type, its name and its bytes.
Response Attachment(std::string_view filename, std::string contentType, std::string bytes);

// The JSON error reply of `e`; a 500 is logged ("api: error interno en ...").
Response processError(const domain::Error& e, const Request& request);

// The reply to any failure: a domain error (found anywhere in the causes) as
// it is; an HTTPError below 500 as not-found, method-not-allowed or
// http-error; a full disk, logged, as disk-full (507); anything else logged
// and answered as the internal error. HEAD requests get the status alone.
Response errorHandler(const std::exception_ptr& err, const Request& request);

}  // namespace qv::api
