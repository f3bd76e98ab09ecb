// Random and mutated requests against every route of the shop's families:
// bodies, query strings and path segments. Whatever arrives, the answer is
// never a 5xx and the process never breaks (the sanitizer build runs it too).

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/shop_test_util.hpp"

namespace qv::api {
namespace {

using namespace testing;

// One route with a request it accepts, as the mutations' starting point.
struct Seed {
    http::verb method;
    // ":sale", ":return", ":item", ":customer", ":payment", ":session" and
    // ":product" stand for ids of the scene.
    std::string path;
    std::string body;
};

const std::vector<std::string_view> kValues = {
    "0",
    "-1",
    "1",
    "9223372036854775807",
    "-9223372036854775808",
    "9223372036854775808",
    "1e400",
    "1.5",
    "-0",
    "1e3",
    "true",
    "false",
    "null",
    "\"\"",
    "\"\\u0000\"",
    "\"\\ud800\"",
    "\"\xff\xfe\"",
    "[]",
    "{}",
    "[{}]",
    "\"2024-02-30\"",
    "\"9999-12-31\"",
    "\"cash\"",
    "\"card\"",
    "\"credit\"",
    "\"account\"",
    "\"transfer\"",
    "\"in\"",
    "\"out\"",
    "\"network\"",
    "\"linux-device\"",
    "\"windows-spooler\"",
    "\"cp437\"",
    "\"left\"",
    "\"José Núñez\"",
    "[{\"valueCents\":9223372036854775807,\"count\":9223372036854775807}]",
    "[{\"method\":\"cash\",\"amountCents\":9223372036854775807}]",
    "[{\"id\":\"x\",\"quantityMilli\":9223372036854775807}]",
};

const std::vector<std::string_view> kSegments = {
    "",        "x",      "0",         "-1",
    "..",      ".",      "%00",       "%ff",
    "%2F",     "%25",    "%zz",       "%",
    "a%20b",   "%C3%B1", "null",      "9223372036854775808",
    "current", "day",    "registers", "statement.csv",
};

const std::vector<std::string_view> kQueryKeys = {"reprint", "archived", "query", "from", "to",
                                                  "userId",  "status",   "date",  "x",    ""};
const std::vector<std::string_view> kQueryValues = {
    "",
    "1",
    "true",
    "yes",
    "%zz",
    "%00",
    "2024-01-01",
    "2024-02-30",
    "0000-01-01",
    "9999-12-31",
    "-1",
    "2024-1-1",
    "open",
    "closed",
    "%C3%B1",
    "+",
    "2024-01-31&to=2024-01-01",
    "a%26b",
};

class Fuzz {
public:
    explicit Fuzz(uint64_t seed) : rng_(seed) {}

    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <class T>
    const T& Pick(const std::vector<T>& v) {
        return v[Below(v.size())];
    }

    std::string RandomBytes(size_t max) {
        std::string out(Below(max + 1), '\0');
        for (auto& c : out) c = static_cast<char>(Below(256));
        return out;
    }

    // Every byte but the unreserved ones percent-encoded.
    static std::string Escape(std::string_view raw) {
        static constexpr std::string_view kHex = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : raw) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        return out;
    }

    std::string Segment(const std::string& valid) {
        if (Chance(0.7)) return valid;
        if (Chance(0.6)) return std::string(Pick(kSegments));
        return Escape(RandomBytes(40));
    }

    std::string Query() {
        if (Chance(0.4)) return "";
        std::string out;
        for (size_t i = 0, n = 1 + Below(4); i < n; ++i) {
            out += i == 0 ? "?" : "&";
            out += Chance(0.8) ? std::string(Pick(kQueryKeys)) : Escape(RandomBytes(8));
            if (Chance(0.1)) continue;  // a key without "="
            out += "=";
            out += Chance(0.8) ? std::string(Pick(kQueryValues)) : Escape(RandomBytes(30));
        }
        return out;
    }

    // The value after a random ":" of the seed replaced by another.
    std::string Replace(std::string body) {
        for (int n = 1 + static_cast<int>(Below(3)); n > 0; --n) {
            size_t colon = body.find(':', Below(body.size() + 1));
            if (colon == std::string::npos) colon = body.find(':');
            if (colon == std::string::npos) return body;
            size_t end = body.find_first_of(",}]", colon + 1);
            if (end == std::string::npos) end = body.size();
            body.replace(colon + 1, end - colon - 1, Pick(kValues));
        }
        return body;
    }

    std::string Mutate(std::string body) {
        for (size_t n = 1 + Below(6); n > 0; --n) {
            size_t at = Below(body.size() + 1);
            switch (Below(4)) {
                case 0:
                    if (at < body.size()) body.erase(at, 1 + Below(8));
                    break;
                case 1:
                    body.insert(at, 1, "{}[]\",:0\\e-."[Below(12)]);
                    break;
                case 2:
                    if (at < body.size()) body[at] = static_cast<char>(Below(256));
                    break;
                default:
                    body.insert(at, RandomBytes(6));
            }
        }
        return body;
    }

    std::string Body(const std::string& seed) {
        switch (Below(7)) {
            case 0:
                return "";
            case 1:
                return seed;
            case 2:
            case 3:
                return Replace(seed);
            case 4:
                return Mutate(seed);
            case 5:
                return std::string(Below(300), '[') + std::string(Below(300), ']');
            default:
                return RandomBytes(200);
        }
    }

private:
    std::mt19937_64 rng_;
};

// Every `name` in `s` replaced by a fresh `with()`; what was put in is not searched again.
template <class F>
void ReplaceAll(std::string& s, std::string_view name, F with) {
    for (size_t at = 0; (at = s.find(name, at)) != std::string::npos;) {
        const std::string by = with();
        s.replace(at, name.size(), by);
        at += by.size();
    }
}

class ShopFuzz : public ShopTest {};

TEST_F(ShopFuzz, NoRequestGetsA5xx) {
    // The scene the seeds name: a sale with a return, a customer with a
    // payment, an open shift.
    const std::string product = Product("Jabón", 1000, 1'000'000);
    const std::string session =
        Body(Send(http::verb::post, "/api/cash-sessions/open", adminToken_, R"({"openingCents":1000})"))
            .Find("id")
            ->AsString();
    auto sale =
        Body(Send(http::verb::put, "/api/sales", adminToken_,
                  R"({"items":[{"id":")" + product + R"(","quantityMilli":5000}],"paymentMethod":"cash"})"));
    const std::string saleId = sale.Find("id")->AsString();
    const std::string item = sale.Find("items")->AsArray()[0].Find("id")->AsString();
    const std::string returnId =
        Body(Send(http::verb::post, "/api/sales/" + saleId + "/returns", adminToken_,
                  R"({"items":[{"saleItemId":")" + item + R"(","quantityMilli":1000}]})"))
            .Find("id")
            ->AsString();
    const std::string customer =
        Body(Send(http::verb::post, "/api/customers", adminToken_, R"({"name":"Rosa","phone":"5512345678"})"))
            .Find("id")
            ->AsString();
    Send(http::verb::post, "/api/customers/" + customer + "/adjustments", adminToken_,
         R"({"amountCents":50000,"note":"inicial"})");
    const std::string payment = Body(Send(http::verb::post, "/api/customers/" + customer + "/payments",
                                          adminToken_, R"({"amountCents":100,"paymentMethod":"cash"})"))
                                    .Find("entry")
                                    ->Find("id")
                                    ->AsString();

    const std::string print = R"({"printerId":"x","reprint":true})";
    const std::vector<Seed> seeds = {
        {http::verb::get, "/api/checkout/provider-stock/:product", ""},
        {http::verb::get, "/api/sales", ""},
        {http::verb::put, "/api/sales",
         R"({"items":[{"id":")" + product +
             R"(","quantityMilli":1000,"providerId":"","origin":{"extension":"a","command":"b"}}],)"
             R"("payments":[{"method":"cash","amountCents":600,"tenderedCents":1000},{"method":"card","amountCents":400}],)"
             R"("customerId":"","allowShortage":false,"allowOverLimit":false})"},
        {http::verb::put, "/api/sales",
         R"({"items":[{"id":")" + product +
             R"(","amountCents":500}],"paymentMethod":"credit","paidCents":0,"customerId":")" + customer +
             R"("})"},
        {http::verb::post, "/api/sales/:sale/returns",
         R"({"items":[{"saleItemId":":item","quantityMilli":500,"presentationCount":0}],"refundKind":"cash","customerId":""})"},
        {http::verb::get, "/api/sales/:sale/returns", ""},
        {http::verb::delete_, "/api/sales/:sale", ""},
        {http::verb::get, "/api/printers", ""},
        {http::verb::post, "/api/printers",
         R"({"id":"","name":"Caja","kind":"network","target":"10.0.0.9:9100","widthChars":48,"codePage":"cp850","cut":true,"openDrawer":true,"skipLogo":false})"},
        {http::verb::put, "/api/printers",
         R"({"id":"x","name":"Caja","kind":"linux-device","target":"/dev/usb/lp0","widthChars":32})"},
        {http::verb::delete_, "/api/printers/:printer", ""},
        {http::verb::post, "/api/printers/:printer/test", ""},
        {http::verb::post, "/api/documents/print",
         R"({"printerId":"x","document":{"title":"T","rows":[{"text":"a","align":"center","bold":true,"double":true},{"left":"l","right":"r"},{"separator":true}]}})"},
        {http::verb::post, "/api/sales/:sale/print", print},
        {http::verb::get, "/api/sales/:sale/receipt", ""},
        {http::verb::get, "/api/sales/:sale/returns/:return/receipt", ""},
        {http::verb::post, "/api/sales/:sale/returns/:return/print", print},
        {http::verb::get, "/api/cash-sessions/current", ""},
        {http::verb::post, "/api/cash-sessions/open", R"({"openingCents":100})"},
        {http::verb::get, "/api/cash-sessions/registers", ""},
        {http::verb::get, "/api/cash/registers", ""},
        {http::verb::post, "/api/cash-sessions/current/movements",
         R"({"kind":"out","amountCents":100,"reason":"Cambio"})"},
        {http::verb::post, "/api/cash-sessions/current/close",
         R"({"countedCents":0,"denominations":[{"valueCents":500,"count":2}],"note":"n"})"},
        {http::verb::get, "/api/cash-sessions/:session", ""},
        {http::verb::post, "/api/cash-sessions/:session/print", print},
        {http::verb::get, "/api/cash-sessions", ""},
        {http::verb::get, "/api/cash-sessions/day", ""},
        {http::verb::post, "/api/cash-sessions/:session/close", R"({"countedCents":1000,"note":""})"},
        {http::verb::get, "/api/customers", ""},
        {http::verb::post, "/api/customers",
         R"({"name":"Luis","phone":"5512345678","note":"n","creditLimitCents":1000,"unlimited":false,"fields":[{"fieldId":"f","value":"v"}]})"},
        {http::verb::get, "/api/customers/:customer", ""},
        {http::verb::post, "/api/customers/:customer/payments",
         R"({"amountCents":100,"paymentMethod":"card","note":"n"})"},
        {http::verb::get, "/api/customer-payments/:payment/receipt", ""},
        {http::verb::post, "/api/customer-payments/:payment/print", print},
        {http::verb::get, "/api/customers/:customer/statement", ""},
        {http::verb::post, "/api/customers/:customer/statement/print",
         R"({"printerId":"x","from":"2023-01-01","to":"2024-12-31"})"},
        {http::verb::put, "/api/customers",
         R"({"id":")" + customer +
             R"(","name":"Rosa","phone":"5512345678","note":"","creditLimitCents":5000,"unlimited":true})"},
        {http::verb::post, "/api/customers/:customer/archive", R"({"archived":true})"},
        {http::verb::post, "/api/customers/:customer/adjustments", R"({"amountCents":-100,"note":"ajuste"})"},
        {http::verb::get, "/api/customers/:customer/statement.csv", ""},
        {http::verb::get, "/api/reports/receivables", ""},
    };
    const std::vector<std::pair<std::string, std::string>> ids = {
        {":sale", saleId},     {":return", returnId}, {":item", item},       {":customer", customer},
        {":payment", payment}, {":session", session}, {":product", product}, {":printer", "x"},
    };

    // Every route of these families but the list of the system's printers,
    // which reads nothing of the request and asks the machine's spooler.
    std::set<std::string> covered;
    for (const auto& seed : seeds) {
        std::string route = seed.path;
        for (const auto& [name, id] : ids) {
            ReplaceAll(route, name, [&] {
                return name == ":return" ? ":returnId" : name == ":product" ? ":productId" : ":id";
            });
        }
        covered.insert(std::string(http::to_string(seed.method)) + " " + route);
    }
    for (const auto& route : api_->Routes()) {
        if (route.path.starts_with("/api/printers/available")) continue;
        bool mine = route.path.starts_with("/api/sales") ||
                    route.path.starts_with("/api/checkout/provider") ||
                    route.path.starts_with("/api/printers") || route.path.starts_with("/api/documents") ||
                    route.path.starts_with("/api/cash") || route.path.starts_with("/api/customer") ||
                    route.path == "/api/reports/receivables";
        if (!mine) continue;
        EXPECT_TRUE(covered.count(route.method + " " + route.path)) << route.method << " " << route.path;
    }

    constexpr uint64_t kSeed = 20240131;
    constexpr int kIterations = 3000;
    constexpr auto kBudget = std::chrono::seconds(40);
    Fuzz fuzz(kSeed);
    auto client = std::make_unique<Client>(Port());
    const auto start = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < kIterations && std::chrono::steady_clock::now() - start < kBudget; ++done) {
        const Seed& seed = fuzz.Pick(seeds);
        std::string target = seed.path;
        for (const auto& [name, id] : ids) {
            ReplaceAll(target, name, [&] { return fuzz.Segment(id); });
        }
        target += fuzz.Query();
        std::string body = seed.body;
        for (const auto& [name, id] : ids) {
            ReplaceAll(body, name, [&] { return id; });
        }
        body = fuzz.Body(body);
        Headers headers = Bearer(fuzz.Chance(0.8) ? adminToken_ : cashierToken_);
        if (fuzz.Chance(0.05)) headers.emplace_back("Content-Type", "text/plain");

        Reply reply;
        try {
            reply = client->Send(seed.method, target, body, headers);
        } catch (const std::exception&) {
            // The server closes a connection after a refusal it could not read
            // to the end; a new one must work.
            client = std::make_unique<Client>(Port());
            reply = client->Send(seed.method, target, body, headers);
        }
        ASSERT_LT(reply.result_int(), 500) << "iteration " << done << " (seed " << kSeed
                                           << "): " << http::to_string(seed.method) << " " << target << "\n"
                                           << body << "\n"
                                           << reply.body();
    }
    EXPECT_GT(done, 300) << "too few requests in the time allowed";
}

}  // namespace
}  // namespace qv::api
