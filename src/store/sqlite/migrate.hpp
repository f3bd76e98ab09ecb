#pragma once

// The migration runner: applies a set of numbered SQL files carried in the
// program to a database, upwards only, and records each applied version in
// the table goose_db_version, whose layout and rows every database file made
// by any build keeps.
//
// A file is named "<version>_<description>.sql" (00001_init.sql). Its
// annotations are comment lines:
//   -- +goose Up              the statements to apply start here
//   -- +goose Down            the reverse statements (never run) start here
//   -- +goose StatementBegin  ... -- +goose StatementEnd
//                             one statement that holds semicolons of its own
//   -- +goose NO TRANSACTION  the file runs without a transaction of the runner
// Outside a StatementBegin block a statement ends with the line whose last
// word (before a "--" comment) ends in ";".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/embed.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite {

// The .sql files of one folder of an embedded file table ("" is its root).
struct MigrationSet {
    const base::EmbeddedFS* fs = nullptr;
    std::string dir;
};

struct Migration {
    int64_t version = 0;
    std::string name;
    std::string_view source;
};

// The set's files in version order. Throws when a .sql name does not start
// with a version above 0 followed by "_", or two files share a version: the
// runner cannot be prepared.
std::vector<Migration> collectMigrations(const MigrationSet& set);

struct ParsedMigration {
    std::vector<std::string> up;
    bool useTx = true;
};

// Reads the statements of a file's up part. Throws on a file without an up
// part, statements before it, an unknown annotation, an unfinished block or a
// last statement without its semicolon.
ParsedMigration parseMigration(std::string_view source);

struct MigrateOptions {
    // Applies the pending files up to this version only (tests build older
    // databases with it).
    std::optional<int64_t> upTo;
};

// Applies every pending file, in version order, on one connection of `pool`:
// creates goose_db_version with its version-0 row when missing; refuses a
// version table without rows and a file missing below the highest recorded
// version (nothing is applied then); runs each pending file in a transaction
// of its own ("BEGIN IMMEDIATE", its statements, its version row, commit), or
// without one when the file says so, on a connection that is discarded if the
// file fails. The first failure stops the run; files before it stay applied.
void applyMigrations(const Context& ctx, Pool& pool, const std::vector<Migration>& migrations,
                     const MigrateOptions& options = {});

// Whether the database has a table of that name.
bool tableExists(const Context& ctx, DBTX& db, std::string_view name);

// The highest version among the set's .sql files (the number before the first
// "_"; names without one are skipped), or 0.
int64_t latestVersionOf(const MigrationSet& set);

}  // namespace qv::store::sqlite
