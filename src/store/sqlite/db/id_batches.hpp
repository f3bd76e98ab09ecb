#pragma once

// Running a statement whose last parameter is a list of ids used as
// `column IN (list)` over any number of ids, a bounded number per statement.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

// The most ids bound to one statement.
inline constexpr std::size_t kMaxListIDs = 500;

// Runs `run` (which takes a list of ids and returns rows) once per batch of at
// most kMaxListIDs ids and joins the rows. The ids are taken once each and in
// ascending byte order, as SQLite compares text, so a statement ordered first
// by the listed column yields the same rows, in the same order, as one
// statement over the whole list would. An empty list still runs once: its
// statement matches nothing.
template <class Run>
auto inIDBatches(std::vector<std::string> ids, Run&& run) -> decltype(run(ids)) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.size() <= kMaxListIDs) return run(ids);
    decltype(run(ids)) out;
    for (std::size_t at = 0; at < ids.size(); at += kMaxListIDs) {
        std::vector<std::string> batch(
            ids.begin() + static_cast<std::ptrdiff_t>(at),
            ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kMaxListIDs)));
        auto rows = run(batch);
        out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return out;
}

// The placeholders a list of `count` ids is bound to: the next power of two,
// at most kMaxListIDs. A statement then has a handful of texts, which the
// connections keep prepared, rather than one per length of list: prepared
// anew for nearly every length, statements of hundreds of placeholders filled
// the connections' caches and grew the server by hundreds of MiB.
inline std::size_t listPlaces(std::size_t count) {
    std::size_t places = 1;
    while (places < count) places *= 2;
    return std::min(places, kMaxListIDs);
}

// A :many statement whose last parameter is the list `name` of ids, run over
// `ids` by inIDBatches; `head` holds the arguments before the list. The last
// id fills the places beyond the list (a repeated value changes no IN test).
template <class R, class Scan>
std::vector<R> queryManyByIDs(DBTX& db, const Context& ctx, std::string_view sql, std::string_view name,
                              const Args& head, std::vector<std::string> ids, Scan&& scan) {
    return inIDBatches(std::move(ids), [&](const std::vector<std::string>& batch) {
        Args args = head;
        appendList(args, batch);
        const std::size_t places = batch.empty() ? 0 : listPlaces(batch.size());
        for (std::size_t i = batch.size(); i < places; ++i) args.emplace_back(batch.back());
        return queryMany<R>(db, ctx, expandSlice(sql, name, places), args, scan);
    });
}

}  // namespace qv::store::sqlite::db
