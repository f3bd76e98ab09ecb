/*
 * Checks the translation of errors against a real database and against errors built by hand.
 * Statements that break a constraint are run on a migrated pool, and each error is mapped both
 * bare and wrapped, as a repository might pass it. The remaining tests need no database: they
 * cover null, the no-row result, errors that pass through, and the text and cause of the
 * newer-schema error.
 */
#include "store/sqlite/errors.hpp"

#include <gtest/gtest.h>

#include "base/format.hpp"
#include "store/errors.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using namespace testing;

class MapErr : public TempDirTest {};

// The error a statement throws, as the repositories receive it.
std::exception_ptr failureOf(Pool& pool, const std::string& sql) {
    try {
        pool.Exec(Context(), sql);
    } catch (...) {
        return std::current_exception();
    }
    // Records the failure and goes on, so a statement that wrongly succeeds is named in the output
    // and the caller gets null.
    ADD_FAILURE() << "no failure: " << sql;
    return nullptr;
}

TEST_F(MapErr, MapsConstraintFailuresByExtendedCode) {
    auto pool = Pool::Open(Path("a.db"));
    applyMigrations(Context(), *pool, collectMigrations(TestSet("store")));
    pool->Exec(Context(), "INSERT INTO items (id, n) VALUES ('a', 1)");
    pool->Exec(Context(), "INSERT INTO parents (id) VALUES ('p')");
    pool->Exec(Context(), "INSERT INTO children (id, parent_id) VALUES ('c', 'p')");

    struct Case {
        const char* sql;
        const base::Sentinel* want;  // null: comes back unchanged
        const char* text;
    };
    // The two rows on guarded carry different trigger messages: the one naming FOREIGN KEY is
    // mapped, and "ref is forbidden" comes back as it was. CHECK and NOT NULL failures have no
    // branch of their own in mapErr.
    const Case cases[] = {
        {"INSERT INTO items (id, n) VALUES ('a', 2)", &ErrConflict,
         "store: conflict: UNIQUE constraint failed: items.id"},
        {"INSERT INTO children (id, parent_id) VALUES ('d', 'nobody')", &ErrForeignKeyViolation,
         "store: foreign key violation: FOREIGN KEY constraint failed"},
        {"DELETE FROM parents WHERE id = 'p'", &ErrForeignKeyViolation,
         "store: foreign key violation: FOREIGN KEY constraint failed"},
        {"INSERT INTO guarded (id, ref) VALUES ('g', 'nobody')", &ErrForeignKeyViolation,
         "store: foreign key violation: FOREIGN KEY constraint failed: guarded.ref"},
        {"INSERT INTO guarded (id, ref) VALUES ('g', 'forbidden')", nullptr, "ref is forbidden"},
        {"INSERT INTO items (id, n) VALUES ('b', -1)", nullptr, "CHECK constraint failed: n >= 0"},
        {"INSERT INTO items (id, n) VALUES ('b', NULL)", nullptr, "NOT NULL constraint failed: items.n"},
    };
    const base::Sentinel* sentinels[] = {&ErrNotFound, &ErrConflict, &ErrForeignKeyViolation};
    for (const Case& c : cases) {
        std::exception_ptr err = failureOf(*pool, c.sql);
        // Repositories may receive it already wrapped.
        for (const std::exception_ptr& in : {err, std::make_exception_ptr(base::Errorf("repo: %w", err))}) {
            // mapErr formats the SqliteError it finds inside, not the wrapper, so both inputs give
            // the same text and the "repo: " prefix is gone.
            std::exception_ptr out = mapErr(in);
            for (const base::Sentinel* s : sentinels) EXPECT_EQ(base::Is(out, *s), s == c.want) << c.sql;
            if (c.want == nullptr) {
                // Comparing the pointers shows that the same exception object came back, not a
                // copy with equal text.
                EXPECT_EQ(out, in) << c.sql;
            } else {
                EXPECT_EQ(base::ErrorText(out), c.text);
            }
        }
        // The text is read from err, since the wrapped input would begin with "repo: ".
        if (c.want == nullptr) {
            EXPECT_EQ(base::ErrorText(err), c.text);
        }
    }
    pool->Close();
}

TEST(MapErrValues, NoRowBecomesNotFoundItselfAndOthersPassThrough) {
    EXPECT_EQ(mapErr(nullptr), nullptr);
    for (const std::exception_ptr& in :
         {std::make_exception_ptr(base::Error(ErrNoRows)),
          std::make_exception_ptr(base::Errorf("get backup: %w", ErrNoRows))}) {
        std::exception_ptr out = mapErr(in);
        EXPECT_TRUE(base::Is(out, ErrNotFound));
        EXPECT_EQ(base::ErrorText(out), "store: not found");
    }
    auto plain = std::make_exception_ptr(base::Error("disk on fire"));
    EXPECT_EQ(mapErr(plain), plain);
    // This code is not among the cases of the switch, so the default branch hands the error back.
    auto busy = std::make_exception_ptr(SqliteError(5, "database is locked"));
    EXPECT_EQ(mapErr(busy), busy);

    EXPECT_EQ(withMapErr([] { return 3; }), 3);
    try {
        withMapErr([]() -> int { throw base::Error(ErrNoRows); });
        FAIL();
    } catch (const base::Error& e) {
        EXPECT_TRUE(e.SameAs(ErrNotFound));
    }
}

TEST(NewerSchema, NamesTheFileAndUnwrapsToTheValue) {
    NewerSchemaError err("/data/dir/telk.db", 63, 62);
    EXPECT_EQ(std::string(err.what()),
              "sqlite: telk.db está en la migración 63 y este programa llega a la 62");
    // The sentinel is found as the cause handed to the base class, and the next check finds it one
    // wrapper deeper.
    EXPECT_TRUE(base::Is(err, ErrNewerSchema));
    EXPECT_TRUE(base::Is(base::Errorf("open: %w", err), ErrNewerSchema));
    EXPECT_FALSE(base::Is(err, ErrLegacySchema));
}

}  // namespace
}  // namespace qv::store::sqlite
