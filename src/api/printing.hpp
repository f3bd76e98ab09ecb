#pragma once

// What the print routes of every family share: the refusal of a server
// without printers, the print body that must name a printer, and the store's
// logo for receipts.

#include <memory>
#include <string>

#include "api/bind.hpp"
#include "api/http.hpp"
#include "api/outside.hpp"
#include "domain/errors.hpp"

namespace qv::service {
struct Services;
}  // namespace qv::service

namespace qv::api {

extern const domain::Error ErrPrintingUnavailable;
extern const domain::Error ErrMissingPrinter;

// The printers, or ErrPrintingUnavailable on a server built without them.
// Print routes ask for them before they read the body.
Printing& needPrinting(const std::shared_ptr<Printing>& printing);

// A print body (any record with PrinterId): one that does not bind or names
// no printer is ErrMissingPrinter.
template <class T>
T bindPrintRequest(const Request& request) {
    T body = bindBody<T>(request, ErrMissingPrinter);
    if (body.PrinterId.empty()) throw ErrMissingPrinter;
    return body;
}

// The store's logo as PNG for a receipt; empty when the store has none. A
// failure to read it is logged and the receipt prints without it.
std::string storeLogo(service::Services& services);

}  // namespace qv::api
