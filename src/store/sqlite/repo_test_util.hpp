#pragma once

// Fixture of the repository tests: a migrated main database opened with
// OpenFile, plain SQL for setting rows up and looking at them, and the
// invariants every scenario must leave behind, checked after each test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "store/sqlite/db/statement_test_util.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite::testing {

using db::testing::FailsUnmapped;
using db::testing::FailsWith;
using Lines = std::vector<std::string>;

// Whether `fn` throws an error that is `sentinel` through its causes, as the
// repository threw it (no mapping applied here).
inline bool Throws(const std::function<void()>& fn, const base::Error& sentinel) {
    try {
        fn();
    } catch (...) {
        return base::Is(std::current_exception(), sentinel);
    }
    return false;
}

class RepoTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        db::testing::CopyMigratedMainDB(Path("main.db"));
        store_ = OpenFile(Path("main.db"), "");
    }
    void TearDown() override {
        ExpectInvariants();
        store_->Close();
        TempDirTest::TearDown();
    }

    void Exec(std::string_view sql, const Args& args = {}) const { store_->runner().Exec(ctx_, sql, args); }

    int64_t Int(std::string_view sql, const Args& args = {}) const {
        int64_t out = 0;
        store_->runner().QueryRow(ctx_, sql, args, [&](const Row& row) { out = row.Int64(0); });
        return out;
    }

    // A cashier; `name` is both its user name and its full name.
    void AddUser(const std::string& id, const std::string& name, const std::string& tenant = "local") const {
        Exec(
            "INSERT INTO users (id, tenant_id, user_name, full_name, hash, created_at, kind)"
            " VALUES (?, ?, ?, ?, 'h', 1, 'cashier')",
            {id, tenant, name, name});
    }

    void AddProvider(const std::string& id, const std::string& name,
                     const std::string& tenant = "local") const {
        Exec("INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES (?, ?, ?, '', 1)",
             {id, tenant, name});
    }

    // Every row of a query, its columns as text joined by "|" (NULL as "").
    std::vector<std::string> Rows(std::string_view sql, const Args& args = {}) const {
        std::vector<std::string> out;
        store_->runner().Query(ctx_, sql, args, [&](const Row& row) {
            std::string line;
            for (int i = 0; i < row.Columns(); ++i) line += (i ? "|" : "") + row.Text(i);
            out.push_back(line);
        });
        return out;
    }

    // What must hold whatever a scenario did: each outflow drew exactly its
    // quantity and nothing else drew; layers stay between 0 and what came in;
    // draws never give back more than they took; no dangling reference; every
    // stored event is JSON; generated ids are version-7 UUIDs that sort in the
    // order their rows were inserted.
    void ExpectInvariants() const {
        EXPECT_EQ(Rows(R"(SELECT m.id FROM stock_movements m
            WHERE m.delta_milli < 0
              AND -m.delta_milli <> (SELECT COALESCE(SUM(d.quantity_milli), 0) FROM stock_draws d
                                     WHERE d.movement_id = m.id))"),
                  std::vector<std::string>{})
            << "outflows whose draws do not sum to their quantity";
        EXPECT_EQ(Int(R"(SELECT COUNT(*) FROM stock_draws d JOIN stock_movements m ON m.id = d.movement_id
            WHERE m.delta_milli >= 0)"),
                  0)
            << "draws of movements that are not outflows";
        EXPECT_EQ(Int("SELECT COUNT(*) FROM stock_layers WHERE remaining_milli < 0 OR remaining_milli > "
                      "qty_in_milli"),
                  0);
        EXPECT_EQ(Int("SELECT COUNT(*) FROM stock_draws WHERE returned_milli < 0 OR returned_milli > "
                      "quantity_milli"),
                  0);
        EXPECT_EQ(Rows("PRAGMA foreign_key_check"), std::vector<std::string>{});
        EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox WHERE NOT json_valid(data)"), 0);
        ExpectIdsInCreationOrder({"stock_movements", "stock_layers", "stock_draws", "event_outbox"});
    }

    // The ids of each table's rows (those matching `where`, when given) are
    // version-7 UUIDs, distinct and sorted in the order the rows were inserted.
    void ExpectIdsInCreationOrder(std::initializer_list<const char*> tables,
                                  const std::string& where = "") const {
        for (const char* table : tables) {
            std::vector<std::string> ids = Rows(std::string("SELECT id FROM ") + table +
                                                (where.empty() ? "" : " WHERE " + where) + " ORDER BY rowid");
            for (const std::string& id : ids) {
                EXPECT_TRUE(id.size() == 36 && id[14] == '7' &&
                            std::string_view("89ab").find(id[19]) != std::string_view::npos)
                    << table << ": " << id;
            }
            EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()) &&
                        std::adjacent_find(ids.begin(), ids.end()) == ids.end())
                << table << ": ids out of creation order";
        }
    }

    std::unique_ptr<Store> store_;
    const Context ctx_;
};

}  // namespace qv::store::sqlite::testing
