/*
 * Builds small trees of errors with Errorf and Join and checks what Is and As find in them, and
 * what text the outer error shows. Matching must go by identity or type at any depth, equal texts
 * are not enough, and a typed error must keep its type when it is wrapped.
 */
#include "base/errors.hpp"

#include <gtest/gtest.h>

#include "base/context.hpp"
#include "base/format.hpp"
#include "base/json_error.hpp"

namespace qv::base {
namespace {

constexpr Sentinel ErrMissing{"store: not found"};
constexpr Sentinel ErrClash{"store: conflict"};

// Built while this file's objects are initialised, which the program may do
// before it initialises the file that defines the sentinel.
const bool canceledFoundAtStartup =
    Is(std::make_exception_ptr(Errorf("shutting down: %w", Canceled)), Canceled);

struct Payload : Error {
    explicit Payload(int v) : Error("payload"), value(v) {}
    int value;
};

TEST(Errors, SentinelsCompareByIdentityNotText) {
    // Same text as ErrMissing but made from a string, so it has no identity.
    const Error lookalike("store: not found");
    EXPECT_FALSE(Is(std::make_exception_ptr(lookalike), ErrMissing));
    EXPECT_TRUE(Is(std::make_exception_ptr(Error(ErrMissing)), ErrMissing));
    EXPECT_FALSE(Is(std::make_exception_ptr(Error(ErrMissing)), ErrClash));
    EXPECT_FALSE(Is(std::exception_ptr(), ErrMissing));
}

TEST(Errors, ErrorfWrapsEveryPercentW) {
    const auto inner = std::make_exception_ptr(Errorf("read: %w", ErrMissing));
    const Error outer = Errorf("%w: %w (%v)", ErrClash, inner, std::string("x"));
    EXPECT_EQ(outer.Text(), "store: conflict: read: store: not found (x)");
    // The third argument went in through %v, so three arguments leave two causes.
    ASSERT_EQ(outer.Causes().size(), 2u);
    EXPECT_TRUE(Is(outer, ErrClash));
    EXPECT_TRUE(Is(outer, ErrMissing));  // two levels down
}

TEST(Errors, PercentVBorrowsTextWithoutWrapping) {
    const Error e = Errorf("%w: %v", ErrClash, ErrMissing);
    EXPECT_EQ(e.Text(), "store: conflict: store: not found");
    EXPECT_TRUE(Is(e, ErrClash));
    // %v put the text of ErrMissing in the message but kept no cause, so the tree holds ErrClash
    // alone.
    EXPECT_FALSE(Is(e, ErrMissing));
}

TEST(Errors, AsFindsTypedPayloadDeepInTheChain) {
    const auto deep = std::make_exception_ptr(Payload(7));
    const auto chain =
        std::make_exception_ptr(Errorf("a: %w", std::make_exception_ptr(Errorf("b: %w", deep))));
    const Payload* p = As<Payload>(chain);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->value, 7);
    EXPECT_EQ(As<Payload>(std::make_exception_ptr(Error(ErrMissing))), nullptr);
    // Nothing in the chain derives from std::runtime_error; both wrappers and the payload are
    // base::Error.
    EXPECT_EQ(As<std::runtime_error>(chain), nullptr);
}

TEST(Errors, SentinelIdentityDoesNotDependOnInitialisationOrder) {
    EXPECT_TRUE(canceledFoundAtStartup);
}

TEST(Errors, WrappingACaughtErrorKeepsItsDynamicType) {
    try {
        throw json::Error(json::ErrorKind::Syntax, "invalid character", 12);
    } catch (const Error& e) {
        // The handler sees the json::Error as its base class; a plain copy here would slice off
        // the offset that As reads below.
        const Error wrapped = Errorf("custom fields: %w", e);
        const auto* found = As<json::Error>(wrapped);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->Offset(), 12u);
        EXPECT_EQ(wrapped.Text(), "custom fields: invalid character");
    }
}

TEST(Errors, JoinKeepsAllCausesAndSkipsNulls) {
    // A list of nulls alone counts as no error.
    EXPECT_EQ(Join({nullptr, nullptr}), nullptr);
    const auto joined =
        Join({std::make_exception_ptr(Error(ErrMissing)), nullptr, std::make_exception_ptr(Error(ErrClash))});
    EXPECT_EQ(ErrorText(joined), "store: not found\nstore: conflict");
    EXPECT_TRUE(Is(joined, ErrMissing));
    EXPECT_TRUE(Is(joined, ErrClash));
}

}  // namespace
}  // namespace qv::base
