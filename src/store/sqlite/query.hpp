#pragma once

// The shape every operation of a statement set has. A statement has one of
// four kinds:
//   :one       one row read by `scan`; ErrNoRows when there is none (or no
//              value, for a row whose absence is an answer read on hot paths:
//              an exception per read costs more than the read)
//   :many      every row read by `scan`, an empty list when there is none, or
//              each row handed to a sink as it is read, for reads too long
//              to hold whole
//   :exec      nothing
//   :execrows  the number of rows it changed
// Arguments are always bound, never spliced into the text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite {

template <class R, class Scan>
R queryOne(DBTX& db, const Context& ctx, std::string_view sql, const Args& args, Scan&& scan) {
    R out{};
    db.QueryRow(ctx, sql, args, [&](const Row& row) { out = scan(row); });
    return out;
}

template <class R, class Scan>
std::optional<R> queryOptional(DBTX& db, const Context& ctx, std::string_view sql, const Args& args,
                               Scan&& scan) {
    std::optional<R> out;
    db.Query(ctx, sql, args, [&](const Row& row) {
        if (!out) out = scan(row);
    });
    return out;
}

template <class R, class Scan>
std::vector<R> queryMany(DBTX& db, const Context& ctx, std::string_view sql, const Args& args, Scan&& scan) {
    std::vector<R> out;
    db.Query(ctx, sql, args, [&](const Row& row) { out.push_back(scan(row)); });
    return out;
}

template <class R>
using RowSink = std::function<void(R&&)>;

template <class R, class Scan>
void queryEach(DBTX& db, const Context& ctx, std::string_view sql, const Args& args, Scan&& scan,
               const RowSink<R>& each) {
    db.Query(ctx, sql, args, [&](const Row& row) { each(scan(row)); });
}

inline void exec(DBTX& db, const Context& ctx, std::string_view sql, const Args& args) {
    db.Exec(ctx, sql, args);
}

inline int64_t execRows(DBTX& db, const Context& ctx, std::string_view sql, const Args& args) {
    return db.Exec(ctx, sql, args);
}

// The one column of a row, for statements that read a single value.
template <class T>
T scanOne(const Row& row) {
    T out{};
    row.Scan(out);
    return out;
}

// A statement whose last parameter is a list used as `column IN (list)`.
// In its text the list stands as the marker comment /*SLICE:name*/ followed
// by one "?"; expandSlice replaces both, once, by `count` placeholders
// separated by commas, or by NULL for an empty list (so the IN test matches no
// row). The list's values are bound after the other arguments, in order.
std::string expandSlice(std::string_view sql, std::string_view name, size_t count);

// A name spliced into SQL text as a quoted identifier ("a""b"). Callers check
// names from outside against their pattern first; quoting keeps any name from
// changing what the statement does.
std::string quoteIdentifier(std::string_view name);

// Appends the values of a list after the other arguments.
template <class T>
void appendList(Args& args, const std::vector<T>& list) {
    for (const T& v : list) args.emplace_back(v);
}

}  // namespace qv::store::sqlite
