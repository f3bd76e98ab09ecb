#pragma once

// Random and mutated requests for the routes' fuzz tests: bodies, query
// strings and path segments grown from one valid request per route, sent
// until the time or count runs out. Whatever arrives, the answer must never
// be a 5xx.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/test_util.hpp"

namespace qv::api::testing {

// One route with a request it accepts, as the mutations' starting point.
struct Seed {
    http::verb method;
    // Placeholders such as ":sale" stand for ids of the scene (SceneId).
    std::string path;
    std::string body;
};

// An id of the scene: its placeholder in seeds, its value, and the name of
// the route parameter it fills.
struct SceneId {
    std::string name;
    std::string id;
    std::string param;
};

inline const std::vector<std::string_view> kValues = {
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

inline const std::vector<std::string_view> kSegments = {
    "",
    "x",
    "0",
    "-1",
    "..",
    ".",
    "%00",
    "%ff",
    "%2F",
    "%25",
    "%zz",
    "%",
    "a%20b",
    "%C3%B1",
    "null",
    "9223372036854775808",
    "current",
    "day",
    "registers",
    "statement.csv",
    "sales.csv",
    "sales",
    "ventas.xlsx",
    "sales.",
    ".csv",
    "thumb",
    "2024",
    "02",
    "53",
    "core.product",
    "xyz",
};

inline const std::vector<std::string_view> kQueryKeys = {
    "reprint", "archived", "query", "from",   "to",   "userId", "status", "date",      "x",          "",
    "limit",   "offset",   "order", "noCost", "size", "v",      "days",   "productId", "providerId",
};
inline const std::vector<std::string_view> kQueryValues = {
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
inline void ReplaceAll(std::string& s, std::string_view name, F with) {
    for (size_t at = 0; (at = s.find(name, at)) != std::string::npos;) {
        const std::string by = with();
        s.replace(at, name.size(), by);
        at += by.size();
    }
}

// "METHOD /route" of every seed, its placeholders turned back into the
// route's parameters and its query left out.
inline std::set<std::string> SeedRoutes(const std::vector<Seed>& seeds, const std::vector<SceneId>& ids) {
    std::set<std::string> covered;
    for (const auto& seed : seeds) {
        std::string route = seed.path.substr(0, seed.path.find('?'));
        for (const auto& scene : ids) {
            ReplaceAll(route, scene.name, [&] { return scene.param; });
        }
        covered.insert(std::string(http::to_string(seed.method)) + " " + route);
    }
    return covered;
}

// Sends mutated seeds to the server on `port`, most of them with the first
// token and the rest with the last, until `iterations` or `budget` runs out; fails at the first 5xx.
inline void FuzzRoutes(uint16_t port, const std::vector<Seed>& seeds, const std::vector<SceneId>& ids,
                       const std::vector<std::string>& tokens, uint64_t seed, int iterations = 3000,
                       std::chrono::seconds budget = std::chrono::seconds(40)) {
    Fuzz fuzz(seed);
    auto client = std::make_unique<Client>(port);
    const auto start = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < iterations && std::chrono::steady_clock::now() - start < budget; ++done) {
        const Seed& chosen = fuzz.Pick(seeds);
        std::string target = chosen.path;
        for (const auto& scene : ids) {
            ReplaceAll(target, scene.name, [&] { return fuzz.Segment(scene.id); });
        }
        target += fuzz.Query();
        std::string body = chosen.body;
        for (const auto& scene : ids) {
            ReplaceAll(body, scene.name, [&] { return scene.id; });
        }
        body = fuzz.Body(body);
        Headers headers = Bearer(fuzz.Chance(0.8) ? tokens.front() : tokens.back());
        if (fuzz.Chance(0.05)) headers.emplace_back("Content-Type", "text/plain");

        Reply reply;
        try {
            reply = client->Send(chosen.method, target, body, headers);
        } catch (const std::exception&) {
            // The server closes a connection after a refusal it could not read
            // to the end; a new one must work.
            client = std::make_unique<Client>(port);
            reply = client->Send(chosen.method, target, body, headers);
        }
        ASSERT_LT(reply.result_int(), 500) << "iteration " << done << " (seed " << seed
                                           << "): " << http::to_string(chosen.method) << " " << target << "\n"
                                           << body << "\n"
                                           << reply.body();
    }
    EXPECT_GT(done, 300) << "too few requests in the time allowed";
}

}  // namespace qv::api::testing
