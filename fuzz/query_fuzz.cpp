// Request targets on any bytes: the path through the route table, the query
// through the parameter readers and the readers of numbers, flags and days
// that the routes apply to its values.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/bind.hpp"
#include "api/http.hpp"
#include "api/images.hpp"
#include "api/query.hpp"
#include "api/router.hpp"
#include "base/timeutil.hpp"
#include "base/zones.hpp"
#include "support.hpp"

namespace api = qv::api;
namespace base = qv::base;

using qv::fuzz::require;

namespace {

// Built once and kept between inputs. The eight GET paths get ids 0 to 7 in list order and the
// POST route gets 8, on the same path as GET id 1, so the method alone tells those two apart.
const api::Router& routes() {
    static const api::Router router = [] {
        api::Router r;
        size_t id = 0;
        for (const char* path :
             {"/api/products", "/api/products/:id", "/api/products/:id/image", "/api/sales/:id/return",
              "/api/lots/:id/ledger", "/api/history/:year/:month", "/api/extensions/:id/*", "/*"}) {
            r.Add("GET", path, id++);
        }
        r.Add("POST", "/api/products/:id", id++);
        return r;
    }();
    return router;
}

const base::Zone& shopZone() {
    static const base::Zone zone = base::LoadZone("America/Mexico_City");
    return zone;
}

// The names of the parameters the query holds, decoded.
std::vector<std::string> names(std::string_view query) {
    std::vector<std::string> out;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // "a=1&b&" gives "a" and "b": a pair without '=' is all name, and a trailing '&' adds
        // nothing. Repeated names are listed each time, and names that don't decode are left out.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (auto name = api::PercentDecode(pair.substr(0, pair.find('=')), true)) out.push_back(*name);
    }
    return out;
}

void value(const std::string& text) {
    // Numbers must survive as values, while a day must format back to the very text it was read
    // from.
    if (auto n = api::parseInteger(text)) require(api::parseInteger(std::to_string(*n)) == n);
    if (auto day = base::ParseDay(text)) {
        require(base::FormatDay(*day) == text);
        // A window from a day to itself must still have some length, whatever the zone's clock
        // does that day.
        const base::Window w = base::DaysWindow(*day, *day, shopZone());
        require(w.start < w.end);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    api::Request r;
    r.method = "GET";
    r.target.assign(reinterpret_cast<const char*>(data), size);
    const size_t mark = r.target.find('?');
    // Split at the first '?': "/a?x=1?y" gives path "/a" and query "x=1?y". Without one, substr up
    // to npos takes the whole target.
    r.path = r.target.substr(0, mark);
    if (mark != std::string::npos) r.query = r.target.substr(mark + 1);

    for (const char* method : {"GET", "HEAD", "POST", "DELETE"}) {
        api::Router::Match m = routes().Find(method, r.path);
        // A negative id is no match and leaves the earlier params alone; a later method that
        // matches replaces them.
        if (m.id >= 0) r.params = std::move(m.params);
    }
    (void)api::PercentDecode(r.path);

    for (const std::string& name : names(r.query)) {
        const std::vector<std::string> all = r.QueryAll(name);
        // Both splitters must agree that the name is there, and Query must give the first of
        // repeated values: "1" for "a=1&a=2".
        require(!all.empty() && r.Query(name) == all.front());
        for (const std::string& v : all) value(v);
        (void)api::queryFlag(r, name);
    }
    for (const auto& [name, v] : r.params) value(v);
    (void)api::imageSize(r);
    return 0;
}
