#pragma once

// Fixtures of the statement tests: a main database migrated to the newest
// version in the test's own folder, plain SQL for setting rows up, the store
// error a statement's failure maps to, and the query plan of the SQL text a
// statement runs.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/test_dir.hpp"
#include "store/errors.hpp"
#include "store/sqlite/db/db.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite::db::testing {

// A main database file migrated by the runner to the newest version, once
// per test process (migrating costs about a second under the sanitizers);
// tests start from copies of it.
inline const std::string& MigratedMainDB() {
    static const struct Template {
        std::filesystem::path dir;
        std::string path;
        Template() {
            dir = base::testing::TestDir() / ("main-db-template-" + std::to_string(::getpid()));
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            path = (dir / "main.db").string();
            auto pool = Pool::Open(path);
            migrate(Context(), *pool, mainMigrations());
            pool->Close();  // the last connection checkpoints the WAL into the file
        }
        ~Template() {
            std::error_code ignored;  // a leftover folder in the test area is harmless
            std::filesystem::remove_all(dir, ignored);
        }
    } migrated;
    return migrated.path;
}

// Copies the migrated main database to `path`.
inline void CopyMigratedMainDB(const std::string& path) {
    std::filesystem::copy_file(MigratedMainDB(), path);
}

class MainDBTest : public sqlite::testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        CopyMigratedMainDB(Path("main.db"));
        pool_ = Pool::Open(Path("main.db"));
    }
    void TearDown() override {
        pool_->Close();
        TempDirTest::TearDown();
    }

    Queries q() const { return Queries(pool_); }

    void Exec(std::string_view sql, const Args& args = {}) const { pool_->Exec(ctx_, sql, args); }

    // The first column of the one row of a query, as an integer.
    int64_t Int(std::string_view sql, const Args& args = {}) const {
        int64_t out = 0;
        pool_->QueryRow(ctx_, sql, args, [&](const Row& row) { out = row.Int64(0); });
        return out;
    }

    // The rows a list of whole sales hands over, in order.
    template <class Statements, class Params>
    std::vector<GetSaleRow> SaleRows(void (Statements::*list)(const Context&, const Params&,
                                                              const RowSink<GetSaleRow>&) const,
                                     const Params& arg) const {
        std::vector<GetSaleRow> out;
        (q().*list)(ctx_, arg, [&](GetSaleRow&& row) { out.push_back(std::move(row)); });
        return out;
    }

    // Every row of a query, its columns as text joined by "|".
    std::vector<std::string> Rows(const std::string& sql) const {
        Lease lease = pool_->Take(ctx_);
        return sqlite::testing::Rows(lease.conn(), sql);
    }

    // The SQL texts of the statements `fn` runs.
    std::vector<std::string> SQLOf(const std::function<void(const Queries&)>& fn) const {
        auto lease = std::make_shared<Lease>(pool_->Take(ctx_));
        std::vector<std::string> texts;
        sqlite3_trace_v2(
            lease->conn().Handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* out, void*, void* sql) {
                // Triggers report themselves as "-- TRIGGER name" comments.
                std::string_view text = static_cast<const char*>(sql);
                if (!text.starts_with("--")) static_cast<std::vector<std::string>*>(out)->emplace_back(text);
                return 0;
            },
            &texts);
        try {
            fn(Queries(lease));
        } catch (...) {
            sqlite3_trace_v2(lease->conn().Handle(), 0, nullptr, nullptr);
            throw;
        }
        sqlite3_trace_v2(lease->conn().Handle(), 0, nullptr, nullptr);
        return texts;
    }

    // The details of EXPLAIN QUERY PLAN for the one statement `fn` runs,
    // one line per step. A one-row read that finds no row still shows its plan.
    std::string PlanOf(const std::function<void(const Queries&)>& fn) const {
        std::vector<std::string> texts = SQLOf([&](const Queries& s) {
            try {
                fn(s);
            } catch (const base::Error& e) {
                if (!base::Is(e, ErrNoRows)) throw;
            }
        });
        EXPECT_EQ(texts.size(), 1u);
        if (texts.empty()) return "";
        // Planned with its parameters unbound.
        Lease lease = pool_->Take(ctx_);
        Stmt stmt = lease.conn().PrepareOnce("EXPLAIN QUERY PLAN " + texts.front());
        std::string plan;
        while (stmt.Step()) plan += stmt.Current().Text(3) + "\n";
        return plan;
    }

    std::shared_ptr<Pool> pool_;
    const Context ctx_;
};

// What `fn` throws, passed through the store's error mapping; null when it
// throws nothing.
inline std::exception_ptr MappedError(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        return mapErr(std::current_exception());
    }
    return nullptr;
}

// Whether `fn` fails with `sentinel` once its error is mapped.
inline bool FailsWith(const std::function<void()>& fn, const base::Error& sentinel) {
    std::exception_ptr err = MappedError(fn);
    return err != nullptr && base::Is(err, sentinel);
}

// Whether `fn` fails with SQLite's own constraint error, left unmapped (a
// CHECK or NOT NULL failure).
inline bool FailsUnmapped(const std::function<void()>& fn) {
    std::exception_ptr err = MappedError(fn);
    if (err == nullptr) return false;
    const auto* sqliteErr = base::As<SqliteError>(err);
    return sqliteErr != nullptr && sqliteErr->Primary() == SQLITE_CONSTRAINT && !base::Is(err, ErrConflict) &&
           !base::Is(err, ErrForeignKeyViolation);
}

}  // namespace qv::store::sqlite::db::testing
