/*
 * Checks that the listed storage errors keep their exact texts and their identity: base::Is must
 * find each one bare, wrapped once and wrapped twice, and must not take it for another in the
 * table.
 */
#include "store/errors.hpp"

#include <gtest/gtest.h>

#include "base/format.hpp"

namespace qv::store {
namespace {

TEST(StoreErrors, EachValueIsItselfThroughWrappingAndNoOther) {
    struct Value {
        const base::Sentinel* err;
        const char* text;
    };
    const Value values[] = {
        {&ErrNotFound, "store: not found"},
        {&ErrConflict, "store: conflict"},
        {&ErrForeignKeyViolation, "store: foreign key violation"},
        {&ErrRevisionMismatch, "store: la revisión no coincide"},
        {&ErrRequiresTx, "store: requires a transaction"},
        {&ErrStaleDelivery, "store: stale delivery"},
        {&ErrInvalidEntityDatabase, "la base de entidades no es válida"},
        {&ErrNewerEntityDatabase, "es de una versión más nueva del programa"},
    };
    for (const Value& v : values) {
        EXPECT_EQ(v.err->Text(), v.text);
        // Bare, wrapped as a duplicate arrives, and wrapped again by a caller.
        base::Error wrapped =
            base::Errorf("%w: %v", *v.err, base::Error("UNIQUE constraint failed: users.name"));
        base::Error twice = base::Errorf("service: %w", wrapped);
        // The sentinel's text comes first and the cause follows it, so the ErrConflict row gives
        // "store: conflict: UNIQUE constraint failed: users.name".
        EXPECT_EQ(std::string(wrapped.what()),
                  std::string(v.text) + ": UNIQUE constraint failed: users.name");
        for (const Value& other : values) {
            // Rows are told apart by their address in the array. Listing one sentinel in two rows
            // would therefore fail, since base::Is would match where this is false.
            bool same = &other == &v;
            EXPECT_EQ(base::Is(base::Error(*v.err), *other.err), same) << v.text << " / " << other.text;
            EXPECT_EQ(base::Is(wrapped, *other.err), same) << v.text << " / " << other.text;
            EXPECT_EQ(base::Is(twice, *other.err), same) << v.text << " / " << other.text;
        }
        // The same text made anew is not the value.
        EXPECT_FALSE(base::Is(base::Error(v.text), *v.err));
    }
}

}  // namespace
}  // namespace qv::store
