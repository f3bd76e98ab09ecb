/*
 * Turns a folder of embedded SQL files into an ordered list and applies the pending ones to a
 * database. collectMigrations reads and sorts the folder, applyMigrations compares that list with
 * the newest row of each version in goose_db_version, and parseMigration splits a pending file
 * into statements just before it runs. A file's version row is written through the same lease as
 * its statements, after the last of them, so with a runner transaction both are kept or undone
 * together. latestVersionOf reads the folder too, but passes over badly named files where
 * collectMigrations throws.
 */
#include "store/sqlite/migrate.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "base/format.hpp"
#include "base/text.hpp"

namespace qv::store::sqlite {

namespace {

// AUTOINCREMENT keeps new ids above all earlier ones, which lets the highest id stand for the
// latest change. version_id is not unique, so one version may have several rows.
constexpr std::string_view kCreateVersionTable = R"(CREATE TABLE goose_db_version (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    version_id INTEGER NOT NULL,
    is_applied INTEGER NOT NULL,
    tstamp TIMESTAMP DEFAULT (datetime('now'))
))";

// Leaves out id and tstamp, which SQLite fills in itself.
constexpr std::string_view kInsertVersion =
    "INSERT INTO goose_db_version (version_id, is_applied) VALUES (?, ?)";

// Newest row first, so the first row met for a version is its current state.
constexpr std::string_view kListVersions =
    "SELECT version_id, is_applied FROM goose_db_version ORDER BY id DESC";

// A decimal number of ASCII digits only.
std::optional<int64_t> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // from_chars would accept a leading minus sign, so "-5" has to be refused before it.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // A number too large for int64_t ends here as nullopt instead of wrapping. Leading zeros are
    // fine: "00012" gives 12.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

bool isSqlFile(const base::EmbeddedFS& fs, const std::string& path, std::string_view name) {
    // The length test refuses a file called just ".sql". An entry with a fitting name but no
    // content to read is passed over as well.
    return name.size() > 4 && name.ends_with(".sql") && fs.Read(path).has_value();
}

std::string joinPath(std::string_view dir, std::string_view name) {
    // Both "" and "." mean the root, where names carry no prefix. Otherwise "a" and "a/" both give
    // "a/x.sql".
    if (dir.empty() || dir == ".") return std::string(name);
    std::string out(dir);
    if (!out.ends_with('/')) out += '/';
    return out.append(name);
}

// Whether the last word of the line, before a "--" comment, ends in ";".
bool endsWithSemicolon(std::string_view line) {
    // Stays empty for a blank line or one that is all comment, and the answer is then false.
    // "VALUES (1); -- first" stops with "(1);" and is true; "x -- not the end;" stops with "x" and
    // is false.
    std::string_view last;
    for (std::string_view word : base::Fields(line)) {
        if (word.starts_with("--")) break;
        last = word;
    }
    return last.ends_with(';');
}

}  // namespace

std::vector<Migration> collectMigrations(const MigrationSet& set) {
    std::vector<Migration> out;
    std::set<int64_t> seen;
    for (std::string_view name : set.fs->List(set.dir)) {
        std::string path = joinPath(set.dir, name);
        // Files of other kinds are skipped silently, but from here on a .sql file with a bad name
        // throws.
        if (!isSqlFile(*set.fs, path, name)) continue;
        size_t cut = name.find('_');
        if (cut == std::string_view::npos) {
            throw base::Errorf("migraciones: %s no tiene el separador \"_\" tras su versión", name);
        }
        std::optional<int64_t> version = parseDecimal(name.substr(0, cut));
        if (!version || *version < 1) {
            throw base::Errorf("migraciones: %s no empieza con una versión mayor que 0", name);
        }
        // Compares numbers and not text, so 2_a.sql and 00002_b.sql clash.
        if (!seen.insert(*version).second) {
            throw base::Errorf("migraciones: la versión %d está repetida (%s)", *version, name);
        }
        // source is a string_view and holds no copy, so a Migration is usable only while the data
        // behind the embedded file table lives.
        out.push_back(Migration{*version, std::string(name), *set.fs->Read(path)});
    }
    // applyMigrations leaves its loops at the first version past a limit, so it depends on numeric
    // order. By text, 10_x.sql would come before 2_x.sql.
    std::sort(out.begin(), out.end(),
              [](const Migration& a, const Migration& b) { return a.version < b.version; });
    return out;
}

bool tableExists(const Context& ctx, DBTX& db, std::string_view name) {
    int64_t count = 0;
    db.QueryRow(ctx, "SELECT CAST(COUNT(*) AS INTEGER) FROM sqlite_master WHERE type = 'table' AND name = ?",
                {name}, [&](const Row& row) { count = row.Int64(0); });
    return count > 0;
}

// Starts from 0 and takes just larger numbers, so a name without "_" or without a readable number
// leaves the result as it is.
int64_t latestVersionOf(const MigrationSet& set) {
    int64_t latest = 0;
    for (std::string_view name : set.fs->List(set.dir)) {
        if (!isSqlFile(*set.fs, joinPath(set.dir, name), name)) continue;
        size_t cut = name.find('_');
        if (cut == std::string_view::npos) continue;
        if (auto version = parseDecimal(name.substr(0, cut)); version && *version > latest) latest = *version;
    }
    return latest;
}

// Walks the lines through a small state machine. Up gathers lines until a semicolon ends the
// statement, UpBlock gathers until StatementEnd, and the two Down states drop the text but still
// check annotations, so an unknown one there also refuses the file.
ParsedMigration parseMigration(std::string_view source) {
    enum class State { Start, Up, UpBlock, Down, DownBlock };
    ParsedMigration out;
    State state = State::Start;
    std::string statement;
    int lineNo = 0;

    // Throws, so the code after a call is not reached. lineNo is captured by reference and counts
    // from 1.
    auto fail = [&](std::string_view what) { throw base::Errorf("línea %d: %s", lineNo, what); };
    auto pending = [&] { return !base::TrimSpace(statement).empty(); };

    while (!source.empty()) {
        size_t eol = source.find('\n');
        // Without a final newline eol is npos; substr then takes the rest, and the next line
        // empties source to end the loop.
        std::string_view line = source.substr(0, eol);
        source = eol == std::string_view::npos ? std::string_view() : source.substr(eol + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        ++lineNo;

        // Looks at the first column only, so an indented "--" line counts as statement text and
        // not as an annotation.
        if (line.starts_with("--")) {
            std::string_view cmd = base::TrimSpace(line.substr(2));
            if (cmd.starts_with("+goose")) {
                if (cmd == "+goose Up") {
                    if (state != State::Start) fail("\"+goose Up\" repetido");
                    state = State::Up;
                } else if (cmd == "+goose Down") {
                    if (state != State::Up) fail("\"+goose Down\" fuera de lugar");
                    // The check after the loop covers text left over in the Up state only, so an
                    // unfinished statement must be caught before the state changes.
                    if (pending()) fail("sentencia sin terminar (falta \";\")");
                    state = State::Down;
                } else if (cmd == "+goose StatementBegin") {
                    // A block may open only between statements, otherwise the text gathered so far
                    // would be lost.
                    if (state == State::Up && !pending()) {
                        state = State::UpBlock;
                        statement.clear();
                    } else if (state == State::Down) {
                        state = State::DownBlock;
                    } else {
                        fail("\"+goose StatementBegin\" fuera de lugar");
                    }
                } else if (cmd == "+goose StatementEnd") {
                    if (state == State::UpBlock) {
                        out.up.emplace_back(base::TrimSpace(statement));
                        statement.clear();
                        state = State::Up;
                    } else if (state == State::DownBlock) {
                        state = State::Down;
                    } else {
                        fail("\"+goose StatementEnd\" sin \"+goose StatementBegin\"");
                    }
                } else if (cmd == "+goose NO TRANSACTION") {
                    // Accepted in any state and valid for the whole file, wherever the line
                    // stands.
                    out.useTx = false;
                } else {
                    fail(base::Format("anotación desconocida %q", cmd));
                }
                continue;
            }
            // A comment line; inside a block it stays part of the statement.
            if (state != State::UpBlock) continue;
        }

        switch (state) {
            case State::Start:
                if (!base::TrimSpace(line).empty()) fail("sentencias antes de \"-- +goose Up\"");
                break;
            case State::Up:
                // Skips blank lines between statements but keeps those inside one.
                if (statement.empty() && base::TrimSpace(line).empty()) break;
                statement.append(line).append("\n");
                if (endsWithSemicolon(line)) {
                    out.up.emplace_back(base::TrimSpace(statement));
                    statement.clear();
                }
                break;
            case State::UpBlock:
                statement.append(line).append("\n");
                break;
            case State::Down:
            case State::DownBlock:
                break;
        }
    }
    // An empty file ends here too, as it never leaves Start.
    if (state == State::Start) throw base::Error("falta la anotación \"-- +goose Up\"");
    if (state == State::UpBlock || state == State::DownBlock) {
        throw base::Error("bloque \"+goose StatementBegin\" sin \"+goose StatementEnd\"");
    }
    if (state == State::Up && pending()) throw base::Error("sentencia sin terminar (falta \";\")");
    return out;
}

void applyMigrations(const Context& ctx, Pool& pool, const std::vector<Migration>& migrations,
                     const MigrateOptions& options) {
    // Optional, because a file without a runner transaction can cost the connection; the next
    // pending file then takes a new lease.
    std::optional<Lease> lease(pool.Take(ctx));

    if (!tableExists(ctx, *lease, "goose_db_version")) {
        lease->Run(ctx, [&](Conn& conn) {
            // Table and first row must appear together: a table left without rows would be refused
            // by the check below on the next run.
            conn.ExecScript("BEGIN IMMEDIATE");
            try {
                conn.ExecScript(kCreateVersionTable);
                Stmt insert = conn.PrepareOnce(kInsertVersion);
                // The version-0 row marks a database where nothing is applied yet.
                insert.Bind({int64_t{0}, true});
                insert.Run();
                conn.ExecScript("COMMIT");
            } catch (...) {
                // SQLite ends the transaction itself on some errors. A ROLLBACK would then fail
                // and hide the first error.
                if (!conn.Autocommit()) conn.ExecScript("ROLLBACK");
                throw;
            }
        });
    }

    // The current state of each recorded version: its newest row.
    std::map<int64_t, bool> state;
    bool anyRow = false;
    lease->Query(ctx, kListVersions, {}, [&](const Row& row) {
        anyRow = true;
        // emplace keeps the first entry for a key. With newest rows first, version 3 recorded as 1
        // and later as 0 ends up as not applied.
        state.emplace(row.Int64(0), row.Int64(1) != 0);
    });
    if (!anyRow) throw base::Error("migraciones: la tabla goose_db_version no tiene filas");
    int64_t current = 0;
    for (const auto& [version, applied] : state) {
        if (applied) current = std::max(current, version);
    }

    std::string missing;
    int missingCount = 0;
    for (const Migration& m : migrations) {
        if (m.version >= current) break;
        auto it = state.find(m.version);
        // A version whose newest row says not applied counts as missing too. With 1, 2 and 4
        // recorded and files 1 to 4, current is 4 and file 3 is reported.
        if (it == state.end() || !it->second) {
            ++missingCount;
            missing += base::Format("\n\tversión %d: %s", m.version, m.name);
        }
    }
    // Thrown after the whole list is checked, so the message names every gap, and before any
    // pending file runs.
    if (missingCount > 0) {
        throw base::Errorf("migraciones: faltan %d migraciones anteriores a la versión actual %d:%s",
                           missingCount, current, missing);
    }

    bool applied = false;
    for (const Migration& m : migrations) {
        if (m.version <= current) continue;
        // Compared with the version itself, so upTo need not match a file: 3 with files 1, 2 and 4
        // stops after 2.
        if (options.upTo && m.version > *options.upTo) break;
        if (!lease) lease.emplace(pool.Take(ctx));
        applied = true;
        try {
            // Parsing comes before BEGIN, so a malformed file changes nothing, yet its error still
            // gets the file's name below.
            ParsedMigration parsed = parseMigration(m.source);
            auto applyFile = [&] {
                for (const std::string& statement : parsed.up) {
                    lease->Run(ctx, [&](Conn& conn) { conn.ExecScript(statement); });
                }
                // Written last: without a transaction, a file that fails midway stays unrecorded.
                lease->Exec(ctx, kInsertVersion, {m.version, true});
            };
            if (parsed.useTx) {
                lease->Run(ctx, [&](Conn& conn) { conn.ExecScript("BEGIN IMMEDIATE"); });
                try {
                    applyFile();
                    // Inside the try, since COMMIT can fail too, for instance on a deferred
                    // foreign key, and leave the transaction open.
                    lease->Run(ctx, [](Conn& conn) { conn.ExecScript("COMMIT"); });
                } catch (...) {
                    Conn& conn = lease->conn();
                    // Autocommit is on again when SQLite has already rolled back. The inner try
                    // keeps a failing ROLLBACK from replacing the error thrown on below.
                    if (!conn.Autocommit()) {
                        try {
                            conn.ExecScript("ROLLBACK");
                        } catch (...) {
                            // Closing the connection ends the transaction without a commit.
                            lease->Discard();
                        }
                    }
                    throw;
                }
            } else {
                try {
                    applyFile();
                } catch (...) {
                    // The file may have left a transaction open or foreign keys
                    // off: closing the connection undoes the one and forgets the other.
                    lease->Discard();
                    lease.reset();
                    throw;
                }
                // A file that ends with its transaction open or foreign keys
                // off must not pass that state on to the pool.
                bool foreignKeys = false;
                lease->QueryRow(ctx, "PRAGMA foreign_keys", {},
                                [&](const Row& row) { foreignKeys = row.Int64(0) != 0; });
                if (!foreignKeys || !lease->conn().Autocommit()) {
                    lease->Discard();
                    lease.reset();
                }
            }
        } catch (...) {
            // Wraps the cause with %w, so callers can still find the SQLite error by type.
            throw base::Errorf("migración %s: %w", m.name, std::current_exception());
        }
    }
    // Building a new database leaves all of it in the connection's cache,
    // which requests seldom read again.
    if (applied && lease) (void)sqlite3_db_release_memory(lease->conn().Handle());
}

}  // namespace qv::store::sqlite
