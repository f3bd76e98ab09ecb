#pragma once

// What every repository of the main database shares: new ids and times for
// the rows it makes, the write transaction an insert runs in, and the
// conversions between empty values and NULL columns.
//
// A repository holds one pointer to the store value it was obtained from and
// nothing else, so one obtained inside WithTx runs on that transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

// A new row id: a version-7 UUID, 36 lower-case characters. Ids of one process
// strictly increase in the order they are drawn. Draw them inside writeTx, so
// that the order they are drawn in is also the order their rows commit in.
std::string newID();

// The current time in Unix milliseconds, for rows that stamp their own time.
int64_t now(const base::Clock& clock = base::RealClock());

// Runs `fn(Store&)` in a transaction of `options` on `s` and returns what it
// returns: `s` itself when it is inside a transaction (joined under a
// savepoint, so a failure undoes only this part and passes on), otherwise a
// new transaction, committed when `fn` returns and rolled back when it throws.
template <class F>
auto inTx(const Context& ctx, Store& s, TxOptions options, F&& fn) -> std::invoke_result_t<F&, Store&> {
    using R = std::invoke_result_t<F&, Store&>;
    auto body = [&](store::Store& tx) -> decltype(auto) { return fn(static_cast<Store&>(tx)); };
    if constexpr (std::is_void_v<R>) {
        s.withTx(ctx, options, [&](store::Store& tx) { body(tx); });
    } else {
        std::optional<R> out;
        s.withTx(ctx, options, [&](store::Store& tx) { out.emplace(body(tx)); });
        return std::move(*out);
    }
}

// inTx on a store value that holds the write lock: a new transaction begins
// with "BEGIN IMMEDIATE".
//
// Every insert that draws an id runs here and draws the id inside `fn`: with
// the write lock held, no other writer can commit between the draw and our
// commit, so a reader paging by id never skips a row that commits later with
// a smaller id.
template <class F>
auto writeTx(const Context& ctx, Store& s, F&& fn) -> std::invoke_result_t<F&, Store&> {
    return inTx(ctx, s, TxOptions{}, fn);
}

// writeTx for a body whose only write is one statement, which is atomic by
// itself: inside a transaction `fn` runs on `s` at once, without the
// savepoint (a copy of every page the body changes) that would take nothing
// back.
template <class F>
auto singleWriteTx(const Context& ctx, Store& s, F&& fn) -> std::invoke_result_t<F&, Store&> {
    if (s.tx()) return fn(s);
    return writeTx(ctx, s, fn);
}

// inTx for several reads that must agree with each other: a new transaction
// is read-only and gives them one consistent view; inside a transaction they
// already have one, and reads leave nothing for a savepoint to undo.
template <class F>
auto readTx(const Context& ctx, Store& s, F&& fn) -> std::invoke_result_t<F&, Store&> {
    if (s.tx()) return fn(s);
    return inTx(ctx, s, TxOptions{.readOnly = true}, fn);
}

// Refuses with ErrRequiresTx unless `s` is inside a transaction: for writes
// that must never stand alone.
void requireTx(const Store& s);

// ErrNotFound when an update or delete of one row by key changed none.
void requireRow(int64_t rows);

// Empty text as NULL, and NULL as empty text.
NullString nullIfEmpty(std::string_view text);
std::string orEmpty(const NullString& text);

// Ids (or kinds) as one text for a statement's list filter: joined by commas,
// with one more before the first and after the last (",a,b,"); no ids give
// the empty text, which filters nothing.
std::string commaList(const std::vector<std::string>& ids);

}  // namespace qv::store::sqlite
