/*
 * Checks the statement helpers, first the text expansion alone and then the query and exec
 * functions on a database file. The fixture fills one small table with rows of two tenants, so a
 * filter that ignored the tenant would change the ids or counts. The later tests join the pieces
 * as a repository would: expand the list, append its values to the arguments, run the statement.
 */
#include "store/sqlite/query.hpp"

#include <gtest/gtest.h>

#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using namespace testing;

TEST(ExpandSlice, ReplacesTheMarkerOnceByPlaceholdersOrNull) {
    const std::string sql = "SELECT id FROM t WHERE tenant_id = ? AND id IN (/*SLICE:ids*/?) ORDER BY id";
    EXPECT_EQ(expandSlice(sql, "ids", 3),
              "SELECT id FROM t WHERE tenant_id = ? AND id IN (?,?,?) ORDER BY id");
    EXPECT_EQ(expandSlice(sql, "ids", 1), "SELECT id FROM t WHERE tenant_id = ? AND id IN (?) ORDER BY id");
    EXPECT_EQ(expandSlice(sql, "ids", 0),
              "SELECT id FROM t WHERE tenant_id = ? AND id IN (NULL) ORDER BY id");
    // A wrong name has to throw. Left in place, the marker would be a plain SQL comment before a
    // single "?", and the statement would still parse.
    EXPECT_THROW(expandSlice(sql, "other", 1), base::Error);
}

class StatementKinds : public TempDirTest {
protected:
    // The base fixture is set up first and torn down last, so the pool is opened and closed while
    // the base's own setup still stands.
    void SetUp() override {
        TempDirTest::SetUp();
        pool_ = Pool::Open(Path("q.db"));
        pool_->Exec(ctx_, "CREATE TABLE t (tenant_id TEXT NOT NULL, id TEXT NOT NULL, note TEXT, n INTEGER)");
        // "ab" contains "a", which lets the id-list test tell a whole id from a substring. The id
        // 'a' also exists under the other tenant, with a different n.
        for (const char* id : {"a", "ab", "b", "c"}) {
            pool_->Exec(ctx_, "INSERT INTO t VALUES ('local', ?, NULL, 1)", {id});
        }
        pool_->Exec(ctx_, "INSERT INTO t VALUES ('other', 'a', 'x', 2)");
    }
    void TearDown() override {
        pool_->Close();
        TempDirTest::TearDown();
    }
    std::vector<std::string> ids(const std::string& sql, const Args& args) {
        return queryMany<std::string>(*pool_, ctx_, sql, args, scanOne<std::string>);
    }
    std::shared_ptr<Pool> pool_;
    const Context ctx_;
};

TEST_F(StatementKinds, OneManyExecAndExecRows) {
    EXPECT_EQ(queryOne<int64_t>(*pool_, ctx_, "SELECT n FROM t WHERE tenant_id = ? AND id = ?",
                                {"other", "a"}, scanOne<int64_t>),
              2);
    // Caught by hand because the identity of the error matters: EXPECT_THROW would accept any
    // base::Error.
    try {
        queryOne<int64_t>(*pool_, ctx_, "SELECT n FROM t WHERE id = ?", {"zz"}, scanOne<int64_t>);
        FAIL();
    } catch (const base::Error& e) {
        EXPECT_TRUE(e.SameAs(ErrNoRows));
    }
    auto none = ids("SELECT id FROM t WHERE id = ?", {"zz"});
    EXPECT_TRUE(none.empty());

    // A nullable column reads as absent.
    auto notes = queryMany<NullString>(*pool_, ctx_, "SELECT note FROM t WHERE id = 'a' ORDER BY tenant_id",
                                       {}, scanOne<NullString>);
    // Ordered by tenant, so the NULL of 'local' comes before the 'x' of 'other'.
    EXPECT_EQ(notes, (std::vector<NullString>{std::nullopt, "x"}));

    // An :execrows on another tenant's id changes nothing.
    EXPECT_EQ(execRows(*pool_, ctx_, "UPDATE t SET n = 5 WHERE tenant_id = ? AND id = ?", {"local", "zz"}),
              0);
    // The four rows of 'local' change; the fifth row belongs to the other tenant.
    EXPECT_EQ(execRows(*pool_, ctx_, "UPDATE t SET n = 5 WHERE tenant_id = ?", {"local"}), 4);
    exec(*pool_, ctx_, "DELETE FROM t WHERE id = ?", {"c"});
    EXPECT_EQ(ids("SELECT id FROM t WHERE tenant_id = 'local' ORDER BY id", {}),
              (std::vector<std::string>{"a", "ab", "b"}));
}

TEST_F(StatementKinds, OptionalFiltersIdListsAndExpandedLists) {
    // ?2 is bound once and used twice. Empty text makes the first half of the OR true, which turns
    // the filter off.
    const std::string filtered =
        "SELECT id FROM t WHERE tenant_id = ?1 AND (CAST(?2 AS TEXT) = '' OR id = ?2) ORDER BY id";
    EXPECT_EQ(ids(filtered, {"local", ""}), (std::vector<std::string>{"a", "ab", "b", "c"}));
    EXPECT_EQ(ids(filtered, {"local", "b"}), (std::vector<std::string>{"b"}));

    // The commas around the id make the match exact: ",a," is found in ",a,", but ",ab," is not.
    const std::string idList =
        "SELECT id FROM t WHERE tenant_id = ?1 AND (CAST(?2 AS TEXT) = '' OR instr(CAST(?2 AS TEXT), ',' || "
        "id || "
        "',') > 0) ORDER BY id";
    EXPECT_EQ(ids(idList, {"local", ",a,"}), (std::vector<std::string>{"a"})) << "a, not ab";

    const std::string listed = "SELECT id FROM t WHERE tenant_id = ? AND id IN (/*SLICE:ids*/?) ORDER BY id";
    // "zz" matches no row, and the result comes back as a, c because ORDER BY decides, not the
    // order of the list.
    std::vector<std::string> wanted = {"c", "a", "zz"};
    Args args = {"local"};
    appendList(args, wanted);
    EXPECT_EQ(args.size(), 4u);
    EXPECT_EQ(ids(expandSlice(listed, "ids", wanted.size()), args), (std::vector<std::string>{"a", "c"}));
    // Only the tenant is bound, as the NULL that stands for an empty list takes no argument.
    EXPECT_EQ(ids(expandSlice(listed, "ids", 0), {"local"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace qv::store::sqlite
