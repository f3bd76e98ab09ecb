// The ceiling of the checkout on SQLite: the statements of one sale, replayed
// through the sqlite3 C API with nothing of the server around them.
//
// The program builds a shop on a new database file in <folder> through the
// store (same schema), records one sale of three lines through the checkout,
// tracing every statement it runs with its bound values, and then replays
// that sale from <clients> threads for <seconds>: each thread on its own
// connection opened with the store's settings, every statement prepared once
// and bound afresh per sale (new ids, three random products, the next folio),
// one transaction per sale as the checkout writes it, the transactions of
// the threads queued on one mutex.
//   qv_checkout_raw <folder> <clients> <seconds>
// Prints one line: "raw <clients> clients: <sales/s> sales/s p50 <ms> p99 <ms> (<n> sales)".

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/context.hpp"
#include "base/ids.hpp"
#include "domain/catalog.hpp"
#include "domain/sales.hpp"
#include "domain/users.hpp"
#include "service/cash.hpp"
#include "service/checkout.hpp"
#include "service/products.hpp"
#include "service/services.hpp"
#include "stock_shop.hpp"
#include "store/repos.hpp"
#include "store/sqlite/conn.hpp"
#include "store/sqlite/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv;
using Clock = std::chrono::steady_clock;

constexpr int kProducts = 1000;

struct Null {};
using Value = std::variant<Null, int64_t, double, std::string>;

// One statement of the recorded sale: its text as prepared and its bound
// values by parameter number.
struct Recorded {
    std::string sql;
    std::map<int, Value> values;
};

std::atomic<bool> recording{false};
std::mutex recordedMu;
std::vector<Recorded> recorded;
// Every text bound before the sale: the ids of what the shop already holds
// (tenant, user, shift, products), which a replay keeps.
std::set<std::string> seenBefore;

// Reads the literal SQLite wrote for a parameter in expanded text.
Value readLiteral(const std::string& s, size_t& i) {
    if (s.compare(i, 4, "NULL") == 0) {
        i += 4;
        return Null{};
    }
    if (s[i] == '\'') {
        std::string out;
        for (++i; i < s.size(); ++i) {
            if (s[i] == '\'') {
                if (i + 1 < s.size() && s[i + 1] == '\'') {
                    out += '\'';
                    ++i;
                    continue;
                }
                ++i;
                return out;
            }
            out += s[i];
        }
        throw std::runtime_error("unterminated text literal");
    }
    if (s[i] == 'x' || s[i] == 'X') throw std::runtime_error("blob parameters are not replayed");
    size_t end = i;
    bool real = false;
    while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '-' ||
                              s[end] == '+' || s[end] == '.' || s[end] == 'e' || s[end] == 'E')) {
        real |= s[end] == '.' || s[end] == 'e' || s[end] == 'E';
        ++end;
    }
    const std::string number = s.substr(i, end - i);
    i = end;
    if (real) return std::stod(number);
    return static_cast<int64_t>(std::stoll(number));
}

// The bound values of a statement, from its text and its expanded text: both
// agree character for character outside the parameters, which SQLite finds
// by its tokenizer (never inside quotes or comments).
std::map<int, Value> boundValues(const std::string& sql, const std::string& expanded) {
    std::map<int, Value> values;
    size_t i = 0, j = 0;
    int next = 1;
    auto copyUntil = [&](const std::string& close) {
        size_t end = sql.find(close, i + 1);
        end = end == std::string::npos ? sql.size() : end + close.size();
        j += end - i;
        i = end;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            copyUntil(std::string(1, c));
        } else if (sql.compare(i, 2, "--") == 0) {
            copyUntil("\n");
        } else if (sql.compare(i, 2, "/*") == 0) {
            copyUntil("*/");
        } else if (c == '?') {
            ++i;
            int index = 0;
            while (i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i])))
                index = index * 10 + (sql[i++] - '0');
            if (index == 0) index = next;
            next = std::max(next, index + 1);
            values[index] = readLiteral(expanded, j);
        } else if (c == ':' || c == '@' || c == '$') {
            throw std::runtime_error("named parameters are not replayed: " + sql);
        } else {
            ++i;
            ++j;
        }
    }
    return values;
}

int trace(unsigned type, void*, void* p, void* x) {
    // A text starting "--" marks a trigger of the statement already traced.
    if (type != SQLITE_TRACE_STMT || std::string_view(static_cast<const char*>(x)).starts_with("--"))
        return 0;
    auto* stmt = static_cast<sqlite3_stmt*>(p);
    Recorded r{sqlite3_sql(stmt), {}};
    char* expanded = sqlite3_expanded_sql(stmt);
    if (expanded != nullptr) {
        r.values = boundValues(r.sql, expanded);
        sqlite3_free(expanded);
    }
    std::lock_guard lock(recordedMu);
    if (recording.load()) {
        recorded.push_back(std::move(r));
    } else {
        for (const auto& [index, value] : r.values)
            if (const auto* text = std::get_if<std::string>(&value)) seenBefore.insert(*text);
    }
    return 0;
}

int traceEveryConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace, nullptr);
    return SQLITE_OK;
}

// The shop, built through the store, and one sale recorded. Returns the
// products' ids, the ids the shop held before the sale (kept as they are in a
// replay), the sale's products in line order and its folio.
struct Template {
    std::vector<std::string> products;
    std::set<std::string> existing;
    std::vector<std::string> soldProducts;
    int64_t folio = 0;
};

Template recordSale(const std::string& path) {
    Template t;
    auto st = store::sqlite::OpenFile(path, "");
    auto s = service::New(*st);
    const Context ctx;
    st->Roles()->EnsureDefaults(ctx);
    domain::User user;
    user.Id = st->Users()->Create(ctx, {"caja", "Caja", "x", "admin", "super-admin"});
    user.UserName = "caja";
    user.Kind = "admin";
    user.IsAdmin = true;
    user.RoleId = "super-admin";
    t.products = bench::stockShop(*st, *s, user, kProducts);
    const domain::CashSession session = s->Cash->Open(&user, {0});
    t.existing = seenBefore;
    t.existing.insert({user.Id, session.Id});
    t.existing.insert(t.products.begin(), t.products.end());

    domain::CheckoutRequest request;
    int64_t total = 0;
    for (int i : {3, 500, 900}) {
        request.Items.push_back({});
        request.Items.back().Id = t.products[i];
        request.Items.back().QuantityMilli = 1000;
        t.soldProducts.push_back(t.products[i]);
        total += 1000 + i;
    }
    request.Payments.push_back({});
    request.Payments.back().Method = "cash";
    request.Payments.back().AmountCents = total;
    request.Payments.back().TenderedCents = total;
    recording = true;
    const domain::Sale sale = s->Checkout->CreateSale(&user, request).Sale;
    recording = false;
    t.folio = sale.Folio;
    s.reset();
    st->Close();
    return t;
}

bool looksLikeId(const std::string& v) {
    return v.size() == 36 && v[8] == '-' && v[14] == '7';
}

// Writers queue here rather than in SQLite's busy handler, whose sleeps
// would leave the file idle between commits: the best one process can do.
std::mutex writer;

struct Result {
    std::vector<double> latenciesMs;
};

void sell(const std::string& path, const Template& t, std::atomic<int64_t>& folio, Clock::time_point end,
          unsigned seed, Result& out) {
    auto conn = store::sqlite::Conn::Open(path, {});
    sqlite3* db = conn->Handle();
    std::vector<sqlite3_stmt*> stmts;
    for (const Recorded& r : recorded) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db, r.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db));
        stmts.push_back(stmt);
    }
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, t.products.size() - 1);
    std::map<std::string, std::string> ids;
    while (Clock::now() < end) {
        const auto start = Clock::now();
        ids.clear();
        std::set<size_t> chosen;
        while (chosen.size() < t.soldProducts.size()) chosen.insert(pick(rng));
        auto product = chosen.begin();
        for (const std::string& sold : t.soldProducts) ids[sold] = t.products[*product++];
        const int64_t myFolio = folio.fetch_add(1);
        std::unique_lock writing(writer, std::defer_lock);
        for (size_t k = 0; k < stmts.size(); ++k) {
            sqlite3_stmt* stmt = stmts[k];
            if (recorded[k].sql.starts_with("BEGIN")) writing.lock();
            for (const auto& [index, value] : recorded[k].values) {
                if (const auto* text = std::get_if<std::string>(&value)) {
                    std::string bound = *text;
                    if (looksLikeId(bound) && !t.existing.count(bound)) {
                        auto [it, fresh] = ids.try_emplace(bound);
                        if (fresh) it->second = base::NewUUIDv7();
                        bound = it->second;
                    } else if (auto it = ids.find(bound); it != ids.end()) {
                        bound = it->second;
                    }
                    sqlite3_bind_text(stmt, index, bound.data(), static_cast<int>(bound.size()),
                                      SQLITE_TRANSIENT);
                } else if (const auto* number = std::get_if<int64_t>(&value)) {
                    const bool isFolio = *number == t.folio && recorded[k].sql.find("INSERT INTO sales") == 0;
                    sqlite3_bind_int64(stmt, index, isFolio ? myFolio : *number);
                } else if (const auto* real = std::get_if<double>(&value)) {
                    sqlite3_bind_double(stmt, index, *real);
                } else {
                    sqlite3_bind_null(stmt, index);
                }
            }
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE)
                throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(db) + " in " +
                                         recorded[k].sql);
            sqlite3_reset(stmt);
            if (recorded[k].sql == "COMMIT") writing.unlock();
        }
        out.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <folder> <clients> <seconds>\n", argv[0]);
        return 2;
    }
    try {
        const fs::path folder = fs::path(argv[1]) / "raw";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string path = (folder / "main.db").string();
        const int clients = std::atoi(argv[2]);
        const double seconds = std::atof(argv[3]);

        sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceEveryConnection));
        const Template t = recordSale(path);
        sqlite3_reset_auto_extension();
        if (getenv("QV_RAW_SHOW") != nullptr) {
            for (const Recorded& r : recorded) std::fprintf(stderr, "%s\n--\n", r.sql.c_str());
        }

        std::atomic<int64_t> folio{t.folio + 1};
        const auto start = Clock::now();
        const auto end =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        std::vector<Result> results(clients);
        std::vector<std::thread> threads;
        std::exception_ptr failure;
        std::mutex failureMu;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                try {
                    sell(path, t, folio, end, 1234u + c, results[c]);
                } catch (...) {
                    std::lock_guard lock(failureMu);
                    failure = std::current_exception();
                }
            });
        }
        for (auto& th : threads) th.join();
        if (failure) std::rethrow_exception(failure);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<double> all;
        for (const Result& r : results) all.insert(all.end(), r.latenciesMs.begin(), r.latenciesMs.end());
        std::sort(all.begin(), all.end());
        auto pct = [&](double p) {
            return all.empty() ? 0.0 : all[static_cast<size_t>(p * (all.size() - 1))];
        };
        std::printf("raw %d clients: %.0f sales/s p50 %.2f ms p99 %.2f ms (%zu sales, %zu statements each)\n",
                    clients, all.size() / elapsed, pct(0.50), pct(0.99), all.size(), recorded.size());
        fs::remove_all(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "raw: %s\n", e.what());
        return 1;
    }
    return 0;
}
