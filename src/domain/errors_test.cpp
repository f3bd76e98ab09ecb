/*
 * Pins down how domain errors behave as values, as text, as JSON and as thrown exceptions. One
 * shared constant serves the copy and the wrapping tests, so the first test also proves that
 * adding details leaves it empty. The rest build their errors on the spot and compare status, text
 * or output exactly.
 */
#include "domain/errors.hpp"

#include <gtest/gtest.h>

#include "base/format.hpp"

namespace qv::domain {
namespace {

const Error ErrShared = NewError(409, "cash-open", "Ya hay un corte abierto.");

TEST(DomainError, WithCopiesAndNeverTouchesTheReceiver) {
    Error a = ErrShared.With("field", "amount");
    Error b = ErrShared.With("name", "caja");
    EXPECT_TRUE(ErrShared.Details.empty());
    ASSERT_EQ(a.Details.size(), 1u);
    ASSERT_EQ(b.Details.size(), 1u);
    EXPECT_EQ(a.Details.at("field"), base::json::Value("amount"));
    EXPECT_EQ(b.Details.at("name"), base::json::Value("caja"));

    // The first call replaces "field" and the second adds "n", each on a fresh copy, so a still
    // holds "amount" afterwards.
    Error replaced = a.With("field", "note").With("n", 3);
    EXPECT_EQ(replaced.Details.at("field"), base::json::Value("note"));
    EXPECT_EQ(replaced.Details.at("n"), base::json::Value(3));
    EXPECT_EQ(a.Details.at("field"), base::json::Value("amount"));
    EXPECT_EQ(replaced.Code, "cash-open");
    EXPECT_EQ(replaced.Message, "Ya hay un corte abierto.");
    EXPECT_EQ(replaced.Status, 409);
    // The text comes from code and message alone; details added later don't alter it.
    EXPECT_STREQ(replaced.what(), "cash-open: Ya hay un corte abierto.");
}

TEST(DomainError, ConstructorsAndInternal) {
    struct Case {
        Error err;
        int status;
        bool internal;
    };
    // Only 500 counts as internal: the neighbours 501 to 504 are listed to catch a check widened
    // to every 5xx status.
    const Case cases[] = {
        {BadRequest("missing-data", "Datos requeridos."), 400, false},
        {NotFound("not-found", "No encontrado."), 404, false},
        {NewError(500, "internal-error", "Falló."), 500, true},
        {NewError(501, "not-implemented", "No."), 501, false},
        {NewError(502, "package-corrupt", "No."), 502, false},
        {NewError(503, "printer-offline", "No."), 503, false},
        {NewError(504, "printer-timeout", "No."), 504, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.err.Status, c.status) << c.err.Code;
        EXPECT_EQ(c.err.IsInternal(), c.internal) << c.status;
        EXPECT_TRUE(c.err.Details.empty());
    }
}

TEST(DomainError, TextFormKeepsTheBlankAfterAnEmptyMessage) {
    // The separator is joined unconditionally, so an empty message leaves "bad: " with its
    // trailing blank.
    EXPECT_STREQ(NewError(400, "bad", "").what(), "bad: ");
    EXPECT_EQ(base::Format("%v", BadRequest("x", "Y.")), "x: Y.");
}

TEST(DomainError, JSONHoldsOnlyCodeAndMessage) {
    Error err = NewError(409, "name-taken", "Ese nombre <ya> existe.").With("field", "name");
    EXPECT_EQ(base::json::Marshal(err),
              R"({"code":"name-taken","message":"Ese nombre \u003cya\u003e existe."})");
}

TEST(DomainError, FoundThroughWrappingErrors) {
    std::exception_ptr wrapped;
    // The inner handler wraps the exception in flight, so the domain error sits one level below
    // the outer "tx: " error. Storing it in wrapped keeps the exception alive once the handlers
    // end.
    try {
        try {
            throw ErrShared.With("field", "x");
        } catch (...) {
            throw base::Errorf("tx: %w", base::Current());
        }
    } catch (...) {
        wrapped = std::current_exception();
    }
    const Error* found = AsDomainError(wrapped);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Code, "cash-open");
    EXPECT_EQ(found->Details.count("field"), 1u);
    // A plain base::Error is the parent type, not a domain error, so the search yields nullptr.
    EXPECT_EQ(AsDomainError(std::make_exception_ptr(base::Error("plain"))), nullptr);
}

}  // namespace
}  // namespace qv::domain
