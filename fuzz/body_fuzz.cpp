// Request bodies on any bytes, read as the API reads them: the lenient binder
// of most routes and the strict reader, into the records of real requests.
// Each either binds or refuses with the route's domain error; what binds
// writes back to JSON that binds to the same record again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/bind.hpp"
#include "api/http.hpp"
#include "base/json.hpp"
#include "domain/catalog.hpp"
#include "domain/custom_fields.hpp"
#include "domain/errors.hpp"
#include "domain/inventory.hpp"
#include "domain/receipts.hpp"
#include "domain/sales.hpp"
#include "domain/settings.hpp"
#include "support.hpp"

namespace json = qv::base::json;
namespace api = qv::api;
namespace domain = qv::domain;

using qv::fuzz::require;

namespace {

// Binds `request` into T both ways; a refusal must be the route's 400.
template <class T>
void bindAs(const api::Request& request) {
    try {
        T record = api::bindBody<T>(request);
        const std::string text = json::Marshal(record);
        require(json::Marshal(json::Decode<T>(text, json::Lenient)) == text);
    } catch (const domain::Error& err) {
        require(err.Status == 400);
    }
    try {
        (void)api::decodeJSON<T>(request);
    } catch (const domain::Error& err) {
        require(err.Status == 400);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    api::Request request;
    request.method = "POST";
    request.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
    request.body.assign(reinterpret_cast<const char*>(data), size);

    bindAs<domain::CheckoutRequest>(request);
    bindAs<domain::ReturnRequest>(request);
    bindAs<domain::NewProduct>(request);
    bindAs<domain::KitInput>(request);
    bindAs<domain::StockMoveRequest>(request);
    bindAs<domain::Printer>(request);
    bindAs<domain::ConfigData>(request);
    bindAs<std::vector<domain::CustomFieldUpdate>>(request);

    try {
        for (const auto& item : api::bindBody<domain::CheckoutRequest>(request).Items) {
            (void)domain::CheckoutItemShapeValid(item);
        }
    } catch (const domain::Error&) {
    }
    return 0;
}
