/*
 * Exercises the per-extension entity databases from schema to file: generated SQL, records and
 * queries, transactions over several files, then backup, validation and restore. Entities opens a
 * file store and keeps the repositories taken from it; EntityImages adds altered copies of one
 * entity file and a temporary folder that must end up empty. Results are often checked past the
 * repositories, through raw connections, file hashes and folder listings. Tests built on
 * TempDirTest alone open and close a store of their own, or need none.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "base/test_env.hpp"
#include "domain/errors.hpp"
#include "store/errors.hpp"
#include "store/sqlite/backups.hpp"
#include "store/sqlite/entity_sql.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/ext_store.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using namespace testing;
namespace json = base::json;
using domain::EntityChange;
using domain::EntityField;
using domain::EntityFilter;
using domain::EntityIndex;
using domain::EntityQuery;
using domain::EntitySchema;
using Values = std::map<std::string, json::Value>;

// Keeps the number as it was spelled, because spelling matters here: Records has "3" accepted for
// a number field and "3.0" refused as not canonical.
json::Value num(std::string text) {
    return json::Value(json::Number(std::move(text)));
}

// The one required field has a default, so a record with no values at all can be inserted. The
// index on when is what later keeps that field from being dropped.
EntitySchema visit() {
    return EntitySchema{"visit",
                        "Visita",
                        {EntityField{"when", "Cuándo", "date", true, json::Value("2024-01-01")},
                         EntityField{"done", "Hecha", "boolean", false, {}},
                         EntityField{"score", "Puntos", "number", false, num("1.5")}},
                        {EntityIndex{"by_when", {"when"}, false}}};
}

// No field is required and none has a default, so an empty insert works and leaves every field
// null. Records adds a required field to its own copy.
EntitySchema note() {
    return EntitySchema{
        "note",
        "Nota",
        {EntityField{"title", "Título", "text", false, {}},
         EntityField{"score", "Puntos", "number", false, {}}, EntityField{"n", "N", "integer", false, {}},
         EntityField{"flag", "Marca", "boolean", false, {}}},
        {}};
}

TEST(EntityTables, StatementsFromSchemas) {
    struct Case {
        std::string ext;
        EntitySchema schema;
        std::vector<std::string> want;
    };
    // Each case lists the exact SQL expected, the table first and then its index. Hyphens in the
    // extension id become underscores, so shop-notes gives xe_shop_notes__visit, and the tenant
    // comes first in the primary key and in the index.
    const Case cases[] = {
        {"shop-notes",
         visit(),
         {"CREATE TABLE \"xe_shop_notes__visit\" (tenant_id TEXT NOT NULL,id TEXT NOT NULL,created_at "
          "INTEGER NOT "
          "NULL,updated_at INTEGER NOT NULL,rev INTEGER NOT NULL DEFAULT 1,\"when\" TEXT CHECK (\"when\" IS "
          "NULL OR "
          "length(\"when\") = 10) NOT NULL DEFAULT '2024-01-01',\"done\" INTEGER CHECK (\"done\" IN "
          "(0,1)),\"score\" REAL DEFAULT 1.5,PRIMARY KEY (tenant_id, id)) WITHOUT ROWID",
          "CREATE INDEX \"xi_shop_notes__visit__by_when\" ON \"xe_shop_notes__visit\" "
          "(\"tenant_id\",\"when\")"}},
        {"a-b",
         EntitySchema{"t",
                      "T",
                      {EntityField{"big", "B", "number", false, num("1000000")},
                       EntityField{"tiny", "T", "number", false, num("0.00001")},
                       EntityField{"mid", "M", "number", false, num("123456")},
                       EntityField{"half", "H", "number", false, num("0.5")},
                       EntityField{"txt", "X", "text", true, json::Value("it's")},
                       EntityField{"yes", "Y", "boolean", false, json::Value(true)},
                       EntityField{"no", "N", "boolean", false, json::Value(false)},
                       EntityField{"n", "N", "integer", false, num("-42")},
                       EntityField{"at", "A", "datetime", false, {}}},
                      {EntityIndex{"u", {"n", "txt"}, true}}},
         {"CREATE TABLE \"xe_a_b__t\" (tenant_id TEXT NOT NULL,id TEXT NOT NULL,created_at INTEGER NOT "
          "NULL,updated_at INTEGER NOT NULL,rev INTEGER NOT NULL DEFAULT 1,\"big\" REAL DEFAULT "
          "1e+06,\"tiny\" REAL "
          "DEFAULT 1e-05,\"mid\" REAL DEFAULT 123456,\"half\" REAL DEFAULT 0.5,\"txt\" TEXT NOT NULL DEFAULT "
          "'it''s',\"yes\" INTEGER CHECK (\"yes\" IN (0,1)) DEFAULT 1,\"no\" INTEGER CHECK (\"no\" IN (0,1)) "
          "DEFAULT 0,\"n\" INTEGER DEFAULT -42,\"at\" INTEGER,PRIMARY KEY (tenant_id, id)) WITHOUT ROWID",
          "CREATE UNIQUE INDEX \"xi_a_b__t__u\" ON \"xe_a_b__t\" (\"tenant_id\",\"n\",\"txt\")"}},
    };
    // Defaults are compared as text, so their formatting counts: 1000000 becomes 1e+06, 0.00001
    // becomes 1e-05 and 123456 stays as it is. The quote in it's is doubled, and true and false
    // turn into 1 and 0.
    for (const Case& c : cases) EXPECT_EQ(entityTableStatements(c.ext, c.schema), c.want) << c.ext;

    struct Bad {
        std::function<void()> run;
        std::string error;
    };
    // Each call breaks one rule on names, types or defaults. A trailing newline is enough to make
    // a name invalid. The error for a field name quotes the name it refuses, with the inner quote
    // escaped.
    const Bad bad[] = {
        {[] { entityTable("Shop", "visit"); }, "sqlite: identificador de entidad inválido"},
        {[] { entityTable("shop", "visit\n"); }, "sqlite: identificador de entidad inválido"},
        {[] { entityIndexName("shop", "visit", "By"); }, "sqlite: nombre de índice inválido"},
        {[] {
             entityColumn(EntityField{"a\"b", "X", "text", false, {}});
         },
         "sqlite: nombre de campo inválido: \"a\\\"b\""},
        {[] {
             entityColumn(EntityField{"a", "X", "blob", false, {}});
         },
         "sqlite: tipo de campo inválido"},
        {[] { entityLiteral("number", json::Value(json::Value::Array{})); },
         "sqlite: default no canónico: []interface {}"},
        {[] {
             createIndexStatement("shop", "visit", EntityIndex{"i", {"bad-name"}, false});
         },
         "sqlite: campo de índice inválido"},
    };
    for (const Bad& b : bad) EXPECT_EQ(ErrorOf(b.run), b.error);
    // Quoting does not refuse the name that entityColumn refused above; it doubles the inner
    // quote.
    EXPECT_EQ(quoteIdentifier("a\"b"), "\"a\"\"b\"");
}

class Entities : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        store_ = OpenFile(Path("telk.db"), "");
        ext_ = store_->ExtensionData();
        repo_ = ext_->Entities();
    }
    // The repositories are released before the store they came from is closed. The store may be
    // null here, as when opening it failed in SetUp.
    void TearDown() override {
        repo_.reset();
        ext_.reset();
        if (store_) store_->Close();
        TempDirTest::TearDown();
    }
    // The file name keeps the hyphens of the id, unlike the table names: shop-notes lives in
    // extdata/shop-notes.db.
    std::string file(const std::string& id) const { return Path("extdata/" + id + ".db"); }
    std::vector<std::string> ids(const std::vector<domain::EntityRecord>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.Id);
        return out;
    }

    const Context ctx_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<store::ExtensionData> ext_;
    std::unique_ptr<ExtensionEntityRepo> repo_;
};

TEST_F(Entities, ReadsNeverCreateFilesAndBadNamesAreRefusedFirst) {
    // With no file for the extension, looking up one entity fails as not found, while the listings
    // and drops below answer with empty, 0 or false.
    EXPECT_TRUE(base::Is(Caught([&] { repo_->Schema(ctx_, "shop", "visit"); }), ErrNotFound));
    EXPECT_TRUE(base::Is(Caught([&] { repo_->Get(ctx_, "shop", "visit", "x"); }), ErrNotFound));
    EXPECT_TRUE(base::Is(Caught([&] { repo_->List(ctx_, "shop", "visit", {}); }), ErrNotFound));
    EXPECT_TRUE(repo_->Schemas(ctx_, "shop").empty());
    EXPECT_EQ(repo_->DropAll(ctx_, "shop"), 0);
    EXPECT_FALSE(ext_->DropEntityDatabase(ctx_, "shop"));
    EXPECT_TRUE(ext_->EntityDatabases(ctx_).empty());

    // Upper case, a hyphen at either end and a length of 65 are refused. The wording depends on
    // the call: Create speaks of an entity identifier, while Schemas and DropEntityDatabase name
    // the extension.
    for (const std::string& id : std::vector<std::string>{"Shop", "-shop", "shop-", std::string(65, 'a')}) {
        EXPECT_EQ(ErrorOf([&] { repo_->Create(ctx_, id, visit(), 1); }),
                  "sqlite: identificador de entidad inválido");
        EXPECT_EQ(ErrorOf([&] { repo_->Schemas(ctx_, id); }), "sqlite: extensión inválida: \"" + id + "\"");
        EXPECT_EQ(ErrorOf([&] { ext_->DropEntityDatabase(ctx_, id); }),
                  "sqlite: extensión inválida: \"" + id + "\"");
    }
    for (const std::string& name : std::vector<std::string>{std::string(33, 'a'), "Visit", "visit\n"}) {
        EXPECT_EQ(ErrorOf([&] { repo_->Schema(ctx_, "shop", name); }),
                  "sqlite: identificador de entidad inválido");
    }
    // Even the folder is absent, so neither the lookups nor the refused creations got as far as
    // the disk.
    EXPECT_FALSE(fs::exists(Path("extdata")));
}

TEST_F(Entities, FilesListingAndDeletion) {
    repo_->Create(ctx_, "shop-notes", visit(), 1);
    repo_->Create(ctx_, "b", note(), 1);
    // The pattern picks the tables and indexes made from schemas, whose names begin with xe_ or
    // xi_. Sorting by type downwards puts "table" before "index", the order in which
    // entityTableStatements gives them.
    EXPECT_EQ(Rows(*RawConn(file("shop-notes"), true),
                   "SELECT sql FROM sqlite_master WHERE name LIKE 'x%' ORDER BY type DESC"),
              entityTableStatements("shop-notes", visit()));
    // A new entity file stands at version 1, which is why the image with a version 2 row counts as
    // too new further down.
    EXPECT_EQ(VersionRows(file("b")), (std::vector<int64_t>{0, 1}));

    // None of these may be listed: side files, a staged restore, a name that is not a valid id and
    // another suffix. The folder made below has a fitting name but is no file.
    for (const std::string name : {"b.db-wal", "b.db-shm", "c.db.restore", "Bad.db", "x.txt"}) {
        std::ofstream(Path("extdata/" + name)) << "x";
    }
    fs::create_directories(Path("extdata/dir.db"));
    auto listed = ext_->EntityDatabases(ctx_);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].ExtensionId, "b");
    EXPECT_EQ(listed[0].Bytes, static_cast<int64_t>(fs::file_size(file("b"))));
    EXPECT_EQ(listed[1].ExtensionId, "shop-notes");

    // Dropping takes the side files along with the database. The second call finds nothing and
    // returns false instead of failing.
    EXPECT_TRUE(ext_->DropEntityDatabase(ctx_, "b"));
    EXPECT_FALSE(fs::exists(file("b")));
    EXPECT_FALSE(fs::exists(file("b") + "-wal"));
    EXPECT_FALSE(fs::exists(file("b") + "-shm"));
    EXPECT_FALSE(ext_->DropEntityDatabase(ctx_, "b"));
    EXPECT_TRUE(repo_->Schemas(ctx_, "b").empty());

    // The last entity dropped outside WithTx takes the file at once.
    EXPECT_EQ(repo_->DropAll(ctx_, "shop-notes"), 1);
    EXPECT_FALSE(fs::exists(file("shop-notes")));
    EXPECT_FALSE(fs::exists(file("shop-notes") + "-wal"));
}

TEST_F(Entities, AStoreWithoutAFolderKeepsItsDatabasesInMemory) {
    // The store is set up from two open pools rather than from a path, so it has no folder in
    // which to put entity files.
    auto mainPool = Pool::Open(Path("mem-main.db"));
    auto extPool = Pool::Open(Path("mem-ext.db"));
    auto st = setup(mainPool, extPool, "local", mainMigrations());
    auto ext = st->ExtensionData();
    EXPECT_TRUE(base::Is(Caught([&] { ext->Entities()->Schema(ctx_, "b", "note"); }), ErrNotFound));
    ext->Entities()->Create(ctx_, "b", note(), 1);
    ext->Entities()->Create(ctx_, "a", visit(), 1);
    ext->Entities()->Insert(ctx_, "a", "visit", {}, 1);
    auto listed = ext->EntityDatabases(ctx_);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].ExtensionId, "a");
    EXPECT_GT(listed[0].Bytes, 0);
    // SQLite databases are made of whole pages, and the smallest page size is 512 bytes, so a true
    // size is a multiple of 512 whatever page size is in use.
    EXPECT_EQ(listed[0].Bytes % 512, 0);
    EXPECT_EQ(ext->Entities()->Count(ctx_, "a", "visit"), 1);
    // The bytes "x" are no database either, but the complaint is about the kind of store, so that
    // check comes before the image is judged.
    EXPECT_EQ(ErrorOf([&] { ext->RestoreEntityDatabase(ctx_, "a", "x"); }),
              "sqlite: restaurar bases de entidades requiere un almacén en archivo");
    EXPECT_TRUE(ext->DropEntityDatabase(ctx_, "a"));
    EXPECT_TRUE(ext->Entities()->Schemas(ctx_, "a").empty());
    st->Close();
    EXPECT_FALSE(fs::exists(Path("extdata")));
}

TEST_F(Entities, SchemaOperationsAndSharedTables) {
    // Both repositories work on the same file and, once each has created visit, on the same table,
    // with rows told apart by tenant.
    auto other = store_->ForTenant("t2")->ExtensionData()->Entities();
    repo_->Create(ctx_, "shop", visit(), 1);
    EXPECT_TRUE(base::Is(Caught([&] { repo_->Create(ctx_, "shop", visit(), 2); }), ErrConflict));
    EXPECT_EQ(repo_->Schema(ctx_, "shop", "visit"), visit());

    // A tenant joining an existing table must bring the same schema. Here the label alone differs
    // and creation is refused, though the same tenant may then join with the original.
    EntitySchema relabelled = visit();
    relabelled.Label = "Otra";
    EXPECT_EQ(ErrorOf([&] { other->Create(ctx_, "shop", relabelled, 2); }),
              "sqlite: esquema incompatible con la tabla compartida");
    other->Create(ctx_, "shop", visit(), 2);

    // Shared: only labels may change, and only for the tenant asking.
    EntityChange label{"setLabel", {}, {}, "", "", "", "Visitas"};
    // The values stand for operation, field, index, name, from, to and label. Paired with the
    // label change, this addition gets the whole call refused; the label change passes when sent
    // alone.
    EntityChange add{"addField", EntityField{"extra", "Extra", "text", false, {}}, {}, "", "", "", ""};
    EXPECT_EQ(ErrorOf([&] {
                  repo_->Alter(ctx_, "shop", "visit", {label, add}, 3);
              }),
              "sqlite: no se puede alterar una tabla compartida entre tenants");
    EXPECT_EQ(repo_->Alter(ctx_, "shop", "visit", {label}, 3).Label, "Visitas");
    EXPECT_EQ(other->Schema(ctx_, "shop", "visit").Label, "Visita");

    // Drop by one tenant keeps the table for the other.
    other->Insert(ctx_, "shop", "visit", {}, 4);
    repo_->Insert(ctx_, "shop", "visit", {}, 4);
    repo_->Drop(ctx_, "shop", "visit");
    // Both tenants had one record, and the first tenant's drop left the other's in place.
    EXPECT_EQ(other->Count(ctx_, "shop", "visit"), 1);
    EXPECT_TRUE(base::Is(Caught([&] { repo_->Schema(ctx_, "shop", "visit"); }), ErrNotFound));

    // Alone now: the table changes in place.
    EntityChange required{
        "addField", EntityField{"kind", "Tipo", "text", true, json::Value("x")}, {}, "", "", "", ""};
    EntityChange rename{"renameField", {}, {}, "", "score", "points", ""};
    // The table already holds a record, so the new required field needs its default: the old
    // record reads back with kind "x". The rename carries its value along, so the 1.5 stored under
    // score is found under points.
    EntitySchema next = other->Alter(ctx_, "shop", "visit", {required, rename}, 5);
    EXPECT_EQ(next.Fields.back().Name, "kind");
    auto rec = other->List(ctx_, "shop", "visit", {});
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].Values.at("kind"), json::Value("x"));
    EXPECT_EQ(rec[0].Values.at("points"), json::Value(1.5));

    // A unique index over duplicates fails and changes nothing.
    other->Insert(ctx_, "shop", "visit", {}, 6);
    // The SQL of the whole file is captured because the failing call makes two changes. Both
    // records have kind "x", so the unique index fails after the new field was asked for, and that
    // field must not remain.
    const std::string sqlBefore =
        Text(*RawConn(file("shop"), true), "SELECT group_concat(sql, ';') FROM sqlite_master");
    EntityChange unique{"addIndex", {}, EntityIndex{"uk", {"kind"}, true}, "", "", "", ""};
    EntityChange add2{"addField", EntityField{"more", "Más", "text", false, {}}, {}, "", "", "", ""};
    EXPECT_TRUE(base::Is(Caught([&] {
                             other->Alter(ctx_, "shop", "visit", {add2, unique}, 7);
                         }),
                         ErrConflict));
    EXPECT_EQ(Text(*RawConn(file("shop"), true), "SELECT group_concat(sql, ';') FROM sqlite_master"),
              sqlBefore);
    EXPECT_EQ(other->Schema(ctx_, "shop", "visit"), next);

    // A field an index uses cannot go.
    EntityChange dropWhen{"dropField", {}, {}, "when", "", "", ""};
    EXPECT_TRUE(Caught([&] { other->Alter(ctx_, "shop", "visit", {dropWhen}, 8); }) != nullptr);
    // The same removal works when the index goes first within one call, so changes are applied in
    // the order given.
    EntityChange dropIdx{"dropIndex", {}, {}, "by_when", "", "", ""};
    EXPECT_EQ(other->Alter(ctx_, "shop", "visit", {dropIdx, dropWhen}, 8).Fields.front().Name, "done");
}

TEST_F(Entities, Records) {
    EntitySchema s = note();
    // This field is required and has no default, so leaving it out fails in SQLite, whose message
    // follows the store's own words.
    s.Fields.push_back(EntityField{"need", "Req", "text", true, {}});
    repo_->Create(ctx_, "shop", s, 1);
    repo_->Create(ctx_, "shop", visit(), 1);

    const std::string missing = ErrorOf([&] { repo_->Insert(ctx_, "shop", "note", {}, 1); });
    EXPECT_TRUE(missing.starts_with("sqlite: falta valor del campo obligatorio: NOT NULL constraint failed"))
        << missing;

    auto v = repo_->Insert(ctx_, "shop", "visit", {}, 10);
    EXPECT_EQ(v.Rev, 1);
    EXPECT_EQ(v.CreatedAt, 10);
    EXPECT_EQ(v.UpdatedAt, 10);
    // A field that was left out comes back with its default, or as null when it has none, so a
    // record always shows all three fields.
    EXPECT_EQ(
        v.Values,
        (Values{{"when", json::Value("2024-01-01")}, {"done", json::Value()}, {"score", json::Value(1.5)}}));

    struct Bad {
        Values values;
        std::string error;
    };
    // The columns id and rev exist in the table but are not fields, so they are refused as
    // unknown. Values are not converted either: text for a number, 2.5 for an integer and 1 for a
    // boolean are all errors.
    const Bad bad[] = {
        {{{"id", json::Value("x")}}, "sqlite: campo desconocido: id"},
        {{{"rev", num("2")}}, "sqlite: campo desconocido: rev"},
        {{{"score", num("3.0")}}, "sqlite: valor no canónico del campo score (float64)"},
        {{{"score", json::Value("3")}}, "sqlite: valor no canónico del campo score (string)"},
        {{{"n", num("2.5")}}, "sqlite: valor no canónico del campo n (float64)"},
        {{{"flag", num("1")}}, "sqlite: valor no canónico del campo flag (int64)"},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(ErrorOf([&] { repo_->Insert(ctx_, "shop", "note", b.values, 1); }), b.error);
    }

    auto r = repo_->Insert(
        ctx_, "shop", "note",
        {{"need", json::Value("x")}, {"score", num("3")}, {"flag", json::Value(true)}, {"n", num("7")}}, 5);
    // The value went in as 3 and comes back as a float, because the column is REAL.
    EXPECT_EQ(r.Values.at("score"), json::Value(3.0));
    EXPECT_EQ(r.Values.at("flag"), json::Value(true));
    EXPECT_EQ(r.Values.at("n"), json::Value(int64_t{7}));
    // Reads the stored types directly: a boolean is kept as the integer 1, and score as a real
    // even though it was given without a fraction.
    EXPECT_EQ(
        Text(*RawConn(file("shop"), true),
             "SELECT typeof(\"flag\") || ':' || \"flag\" || ':' || typeof(\"score\") FROM \"xe_shop__note\""),
        "integer:1:real");

    // Update changes the fields it is given and leaves the others, so n is still 7. The 1 is the
    // revision the caller expects, and the 9 becomes the update time while the revision goes to 2.
    auto u = repo_->Update(ctx_, "shop", "note", r.Id, {{"title", json::Value("t")}}, 1, 9);
    EXPECT_EQ(u.Rev, 2);
    EXPECT_EQ(u.UpdatedAt, 9);
    EXPECT_EQ(u.Values.at("title"), json::Value("t"));
    EXPECT_EQ(u.Values.at("n"), json::Value(int64_t{7}));
    // The record is at revision 2 by now, so an update that expects 1 is refused even though it
    // would change nothing.
    EXPECT_TRUE(
        base::Is(Caught([&] { repo_->Update(ctx_, "shop", "note", r.Id, {}, 1, 9); }), ErrRevisionMismatch));
    // Without an expected revision the check is skipped, and an update with no values still raises
    // the revision.
    EXPECT_EQ(repo_->Update(ctx_, "shop", "note", r.Id, {}, std::nullopt, 11).Rev, 3);
    EXPECT_TRUE(base::Is(Caught([&] { repo_->Update(ctx_, "shop", "note", "none", {}, std::nullopt, 1); }),
                         ErrNotFound));
    // Finding the text at position 0 means that the message starts with it. Setting a required
    // field to null fails just as leaving it out of an insert does.
    EXPECT_EQ(ErrorOf([&] {
                  repo_->Update(ctx_, "shop", "note", r.Id, {{"need", json::Value()}}, std::nullopt, 1);
              }).rfind("sqlite: falta valor del campo obligatorio: ", 0),
              0u);

    // Deleting a missing record returns false, whereas updating one fails as not found.
    EXPECT_FALSE(repo_->Delete(ctx_, "shop", "note", "none", std::nullopt));
    EXPECT_TRUE(base::Is(Caught([&] { repo_->Delete(ctx_, "shop", "note", r.Id, 1); }), ErrRevisionMismatch));
    // Revision 3 still fits, so the refused updates and the refused delete did not move it.
    EXPECT_TRUE(repo_->Delete(ctx_, "shop", "note", r.Id, 3));
    EXPECT_TRUE(base::Is(Caught([&] { repo_->Get(ctx_, "shop", "note", r.Id); }), ErrNotFound));
    EXPECT_TRUE(base::Is(Caught([&] { repo_->Count(ctx_, "shop", "nothing"); }), ErrNotFound));
}

TEST_F(Entities, QueriesOverAFixedSet) {
    repo_->Create(ctx_, "shop", note(), 1);
    auto other = store_->ForTenant("t2")->ExtensionData()->Entities();
    other->Create(ctx_, "shop", note(), 1);
    // This record lies in the same table and would fit the longest prefix tried below. It belongs
    // to the other tenant, and the counts near the end keep the two apart.
    other->Insert(ctx_, "shop", "note", {{"title", json::Value("50%_a\\b")}}, 1);

    // Ids rise in insertion order; names r0..r6 stand for them below.
    struct Row {
        json::Value title, score, flag;
    };
    // The scores hold two nulls and two pairs of equal values, so both the place of nulls and the
    // breaking of ties show in the results.
    const Row rows[] = {
        {json::Value("50%_a\\bc"), json::Value(), json::Value(true)},  // r0
        {json::Value("50xya"), json::Value(), json::Value(false)},     // r1
        {json::Value("Apple"), num("1"), json::Value(true)},           // r2
        {json::Value("apricot"), num("1"), json::Value()},             // r3
        {json::Value("banana"), num("2"), json::Value(false)},         // r4
        {json::Value(), num("0.5"), json::Value(true)},                // r5
        {json::Value("a_c"), num("2"), json::Value()},                 // r6
    };
    std::map<std::string, std::string> name;
    std::vector<std::string> id;
    for (const Row& r : rows) {
        auto rec = repo_->Insert(ctx_, "shop", "note",
                                 {{"title", r.title}, {"score", r.score}, {"flag", r.flag}}, 1);
        // The name is taken before the id is added, so the first record is r0 and id[4] is the id
        // of r4.
        name[rec.Id] = "r" + std::to_string(id.size());
        id.push_back(rec.Id);
    }
    auto names = [&](const std::vector<domain::EntityRecord>& recs) {
        std::string out;
        for (const auto& r : recs) out += (out.empty() ? "" : ",") + name[r.Id];
        return out;
    };

    struct Case {
        std::string what;
        EntityQuery query;
        std::string want;
    };
    // Equal scores follow the id in the direction of the order: r4 before r6 going up, r6 before
    // r4 going down. Comparing with null tests for null itself, so "ne null" on flag leaves out r3
    // and r6. The underscore in "a_" is taken literally; as a LIKE wildcard it would also match
    // Apple and apricot.
    const Case cases[] = {
        {"all by id", {}, "r0,r1,r2,r3,r4,r5,r6"},
        {"desc without order is by id", {.Desc = true}, "r0,r1,r2,r3,r4,r5,r6"},
        {"after an id", {.After = id[4]}, "r5,r6"},
        {"eq null", {.Where = {{"score", "eq", json::Value()}}}, "r0,r1"},
        {"ne null", {.Where = {{"flag", "ne", json::Value()}}}, "r0,r1,r2,r4,r5"},
        {"eq bool", {.Where = {{"flag", "eq", json::Value(false)}}}, "r1,r4"},
        {"in",
         {.Where = {{"score", "in", json::Value(json::Value::Array{num("2"), num("0.5")})}}},
         "r4,r5,r6"},
        {"prefix escapes", {.Where = {{"title", "prefix", json::Value("50%_a\\b")}}}, "r0"},
        {"prefix any case", {.Where = {{"title", "prefix", json::Value("ap")}}}, "r2,r3"},
        {"prefix underscore", {.Where = {{"title", "prefix", json::Value("a_")}}}, "r6"},
        {"gte and lt", {.Where = {{"score", "gte", num("1")}, {"score", "lt", num("2")}}}, "r2,r3"},
        {"order asc, nulls first", {.OrderBy = "score"}, "r0,r1,r5,r2,r3,r4,r6"},
        {"order desc, nulls last", {.OrderBy = "score", .Desc = true}, "r6,r4,r3,r2,r5,r1,r0"},
        {"limit", {.OrderBy = "score", .Limit = 2}, "r0,r1"},
        {"order by id desc", {.OrderBy = "id", .Desc = true, .Limit = 3}, "r6,r5,r4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(repo_->List(ctx_, "shop", "note", c.query)), c.want) << c.what;

    // Pages of two with cursors from each page's last record visit every record once.
    for (bool desc : {false, true}) {
        for (const std::string field : {"score", "flag", "title", "id", "created_at"}) {
            std::string seen;
            std::string after;
            // Seven records in pages of two need four pages and an empty fifth. The limit of ten
            // ends the loop if a cursor should fail to move forward.
            for (int guard = 0; guard < 10; ++guard) {
                auto page = repo_->List(ctx_, "shop", "note",
                                        {.OrderBy = field, .Desc = desc, .Limit = 2, .After = after});
                if (page.empty()) break;
                seen += (seen.empty() ? "" : ",") + names(page);
                const auto& last = page.back();
                // The cursor holds the order value and the id, since the value alone cannot tell
                // where a page ended among equals. With created_at all seven records share the
                // value 1, and the id alone moves the cursor on.
                after = domain::EncodeEntityCursor(field, desc, last.OrderValue(field), last.Id);
            }
            EXPECT_EQ(seen, names(repo_->List(ctx_, "shop", "note", {.OrderBy = field, .Desc = desc})))
                << field << (desc ? " desc" : " asc");
            // Seven names are joined by six commas, so a record lost or repeated would show even
            // if the full list above had the same mistake.
            EXPECT_EQ(std::count(seen.begin(), seen.end(), ','), 6) << field;
        }
    }

    EXPECT_EQ(repo_->Count(ctx_, "shop", "note"), 7);
    EXPECT_EQ(other->Count(ctx_, "shop", "note"), 1);
    // r0, r2 and r5 have the flag set; the records where it is null are not counted.
    EXPECT_EQ(repo_->CountWhere(ctx_, "shop", "note", {{"flag", "eq", json::Value(true)}}), 3);
    EXPECT_TRUE(Caught([&] { repo_->List(ctx_, "shop", "note", {.OrderBy = "nope"}); }) != nullptr);
}

TEST_F(Entities, InsideTheExtensionTransaction) {
    repo_->Create(ctx_, "a", note(), 1);
    repo_->Create(ctx_, "b", note(), 1);

    // Two operations on one extension share its transaction; a failure undoes every file.
    EXPECT_THROW(ext_->WithTx(ctx_,
                              [&](store::ExtensionData& tx) {
                                  auto e = tx.Entities();
                                  e->Insert(ctx_, "b", "note", {}, 1);
                                  e->Insert(ctx_, "a", "note", {}, 1);
                                  // Read inside the transaction, the count includes the insert
                                  // that has not been committed.
                                  EXPECT_EQ(e->Count(ctx_, "b", "note"), 1);
                                  // The extension's key-value storage belongs to the same
                                  // transaction, so the exception must undo this entry along with
                                  // the records in both files.
                                  tx.Storage()->Put(ctx_, "a", "k", "v", 1);
                                  throw Boom{};
                              }),
                 Boom);
    EXPECT_EQ(repo_->Count(ctx_, "a", "note"), 0);
    EXPECT_EQ(repo_->Count(ctx_, "b", "note"), 0);
    EXPECT_TRUE(ext_->Storage()->List(ctx_, "a", "", "", 10).empty());

    // The same two inserts without the exception, to show that the commit reaches both files.
    ext_->WithTx(ctx_, [&](store::ExtensionData& tx) {
        tx.Entities()->Insert(ctx_, "b", "note", {}, 1);
        tx.Entities()->Insert(ctx_, "a", "note", {}, 1);
    });
    EXPECT_EQ(repo_->Count(ctx_, "a", "note"), 1);
    EXPECT_EQ(repo_->Count(ctx_, "b", "note"), 1);

    // The last entity dropped goes with the file only after the commit, and
    // not at all when an entity is created again first.
    ext_->WithTx(ctx_, [&](store::ExtensionData& tx) {
        EXPECT_EQ(tx.Entities()->DropAll(ctx_, "a"), 1);
        EXPECT_TRUE(fs::exists(file("a")));
    });
    EXPECT_FALSE(fs::exists(file("a")));
    ext_->WithTx(ctx_, [&](store::ExtensionData& tx) {
        tx.Entities()->DropAll(ctx_, "b");
        tx.Entities()->Create(ctx_, "b", visit(), 2);
    });
    EXPECT_TRUE(fs::exists(file("b")));
    // Only the entity created after the drop remains; the note schema is gone although the file
    // stayed.
    EXPECT_EQ(repo_->Schemas(ctx_, "b"), std::vector<EntitySchema>{visit()});

    // A restore is refused inside the transaction before the image is looked at.
    ext_->WithTx(ctx_, [&](store::ExtensionData& tx) {
        EXPECT_EQ(ErrorOf([&] { tx.RestoreEntityDatabase(ctx_, "b", "not a database"); }),
                  "sqlite: no se puede restaurar una base de entidades con una transacción en curso en este "
                  "almacén");
    });
}

class EntityImages : public Entities {
protected:
    // The temporary folders of backups and checks go into the test's own
    // "tmp", where the test sees that none of them stays.
    void SetUp() override {
        Entities::SetUp();
        fs::create_directories(dir_ / "tmp");
        env_.Set("TMPDIR", (dir_ / "tmp").string());
    }

    // A copy of b's entity database as a backup carries it, changed by `sql`.
    std::string image(const std::string& sql = "") {
        // VACUUM INTO refuses a target that already has content, so each image gets a number of
        // its own. It also includes what still sits in the write-ahead log, which a plain copy of
        // the main file would miss.
        const std::string path = Path("img-" + std::to_string(++n_) + ".db");
        ExecFile(file("b"), "VACUUM INTO '" + path + "'");
        if (!sql.empty()) ExecFile(path, sql);
        return base::ReadFile(path);
    }
    int n_ = 0;
    base::testing::EnvGuard env_;
};

TEST_F(EntityImages, BackupValidationAndRestore) {
    // No entity database: no rows, and the backup is not opened again.
    ext_->Backup(ctx_, Path("empty.db"));
    EXPECT_FALSE(fs::exists(Path("empty.db-wal")));
    EXPECT_EQ(Scalar(*RawConn(Path("empty.db"), true), "SELECT COUNT(*) FROM extension_databases"), 0);

    repo_->Create(ctx_, "b", note(), 1);
    repo_->Create(ctx_, "a", visit(), 1);
    // A second tenant shares the note table, so the images of b hold two schema rows for a single
    // table.
    auto other = store_->ForTenant("t2")->ExtensionData()->Entities();
    other->Create(ctx_, "b", note(), 1);
    // This record is in the image taken from the backup, and its id is how the test recognises the
    // restored data.
    auto kept = repo_->Insert(ctx_, "b", "note", {{"title", json::Value("kept")}}, 1);

    ext_->Backup(ctx_, Path("full.db"));
    EXPECT_EQ(Text(*RawConn(Path("full.db"), true), "PRAGMA integrity_check"), "ok");
    EXPECT_TRUE(ext_->EntityBackups(ctx_).empty());  // the live file holds none
    auto backup = OpenExtensionBackup(Path("full.db"));
    auto listed = backup.Data->EntityBackups(ctx_);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].ExtensionId, "a");
    EXPECT_EQ(listed[1].ExtensionId, "b");
    const std::string img = backup.Data->EntityBackupData(ctx_, "b");
    EXPECT_EQ(static_cast<int64_t>(img.size()), listed[1].Bytes);
    EXPECT_TRUE(base::Is(Caught([&] { backup.Data->EntityBackupData(ctx_, "zz"); }), ErrNotFound));
    // Both tenants have the note schema, yet validation reports it once.
    EXPECT_EQ(backup.Data->ValidateEntityDatabase(ctx_, "b", img), std::vector<EntitySchema>{note()});
    // An opened backup can be read and validated, but it has no folder of entity files into which
    // to restore.
    EXPECT_EQ(ErrorOf([&] { backup.Data->RestoreEntityDatabase(ctx_, "b", img); }),
              "sqlite: restaurar bases de entidades requiere un almacén en archivo");
    backup.Close();

    // Faulty images: each one invalid with its cause, or too new alone.
    struct Case {
        std::string what;
        std::string bytes;
        std::string cause;  // empty: too new
    };
    // Each altered image starts from a fresh copy, so it carries one fault. With writable_schema
    // on, the SQL kept in sqlite_master can be rewritten while the data stays: an index filled
    // from title then claims to cover n, which integrity_check notices. The same trick removes a
    // CHECK or changes a column type without rebuilding the table, so those cases show that
    // validation compares more than column names.
    const Case cases[] = {
        {"not a database", "hello", "file is not a database"},
        {"no schema table", image("DROP TABLE extension_entities"), "falta la tabla extension_entities"},
        {"trigger", image("CREATE TRIGGER t AFTER INSERT ON xe_b__note BEGIN DELETE FROM xe_b__note; END"),
         "contiene disparadores o vistas"},
        {"view", image("CREATE VIEW v AS SELECT 1"), "contiene disparadores o vistas"},
        {"extra column", image("ALTER TABLE xe_b__note ADD COLUMN extra TEXT"),
         "la tabla de la entidad \"note\" no coincide con su esquema"},
        {"missing table", image("DROP TABLE xe_b__note"),
         "la tabla de la entidad \"note\" no coincide con su esquema"},
        {"bad schema",
         image("UPDATE extension_entities SET schema = '{\"name\":\"note\"}' WHERE tenant_id = 'local'"), ""},
        {"damaged index",
         image("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE TABLE xe_b__note (x)' "
               "WHERE name = 'nothing'; CREATE INDEX i ON xe_b__note (title); PRAGMA writable_schema = ON; "
               "UPDATE sqlite_master SET sql = 'CREATE INDEX i ON xe_b__note (n)' WHERE name = 'i'"),
         "integrity_check: "},
        {"newer", image("INSERT INTO goose_db_version (version_id, is_applied) VALUES (2, 1)"), ""},
        {"entities of another extension", image("UPDATE extension_entities SET extension_id = 'c'"),
         "la entidad \"note\" es de otra extensión (\"c\")"},
        {"a table of another extension", image("ALTER TABLE xe_b__note RENAME TO xe_c__note"),
         "la tabla \"xe_c__note\" no es de ninguna entidad de la extensión"},
        {"an index of another extension", image("CREATE INDEX xi_c__note__t ON xe_b__note (title)"),
         "el índice \"xi_c__note__t\" no es de ninguna entidad de la extensión"},
        {"a boolean without its check",
         image("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = "
               "replace(sql, 'CHECK (\"flag\" IN (0,1))', '') WHERE name = 'xe_b__note'"),
         "la tabla de la entidad \"note\" no coincide con su esquema"},
        {"a column of another type",
         image("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, '\"n\" INTEGER', "
               "'\"n\" TEXT') WHERE name = 'xe_b__note'"),
         "la tabla de la entidad \"note\" no coincide con su esquema"},
        {"a generated column",
         image("ALTER TABLE xe_b__note ADD COLUMN g INTEGER GENERATED ALWAYS AS (1) VIRTUAL"),
         "la tabla \"xe_b__note\" tiene columnas generadas u ocultas"},
        {"a generated column beside the schemas",
         image("ALTER TABLE extension_entities ADD COLUMN g TEXT GENERATED ALWAYS AS (name) VIRTUAL"),
         "la tabla \"extension_entities\" tiene columnas generadas u ocultas"},
    };
    // The hash is taken once, before the first attempt, so a change made by any refused restore
    // would show in the rounds after it too.
    const std::string live = FileSHA(file("b"));
    for (const Case& c : cases) {
        // Refused as b's database, and the live file is not touched.
        EXPECT_FALSE(ErrorOf([&] { ext_->RestoreEntityDatabase(ctx_, "b", c.bytes); }).empty()) << c.what;
        EXPECT_EQ(FileSHA(file("b")), live) << c.what;
        auto err = Caught([&] { ext_->ValidateEntityDatabase(ctx_, "b", c.bytes); });
        ASSERT_NE(err, nullptr) << c.what;
        // The case is picked by its name and not by its empty cause, since "bad schema" has an
        // empty cause as well and must still count as invalid.
        if (c.what == "newer") {
            EXPECT_TRUE(base::Is(err, ErrEntityDatabaseTooNew));
            EXPECT_FALSE(base::Is(err, ErrEntityDatabaseInvalid));
            continue;
        }
        EXPECT_TRUE(base::Is(err, ErrEntityDatabaseInvalid)) << c.what;
        const std::string text = ErrorOf([&] { std::rethrow_exception(err); });
        // Only the beginning is compared. For an empty cause that leaves the common opening of the
        // message, and for the damaged index the detail from SQLite may vary.
        EXPECT_TRUE(text.starts_with("la base de entidades no es válida: " + c.cause))
            << c.what << ": " << text;
    }
    // Images have been written out for checking many times by now, and neither the accepted nor
    // the refused ones left a temporary folder.
    EXPECT_EQ(Entries("tmp"), std::vector<std::string>{});

    // A restore refuses a busy file without touching it.
    repo_->Insert(ctx_, "b", "note", {{"title", json::Value("later")}}, 2);
    ext_->WithTx(ctx_, [&](store::ExtensionData& tx) {
        // Counting is enough to start the transaction on b's file. The restore is then asked of
        // the outer ext_, which is not part of that transaction, and has to notice it.
        tx.Entities()->Count(ctx_, "b", "note");
        EXPECT_EQ(ErrorOf([&] { ext_->RestoreEntityDatabase(ctx_, "b", img); }),
                  "sqlite: la base de entidades tiene una transacción en curso");
    });
    // Both the kept and the later record are there, so the refused restore replaced nothing.
    EXPECT_EQ(repo_->Count(ctx_, "b", "note"), 2);

    // A leftover staging file fails one attempt, which removes it.
    std::ofstream(file("b") + ".restore") << "old";
    EXPECT_FALSE(ErrorOf([&] { ext_->RestoreEntityDatabase(ctx_, "b", img); }).empty());
    EXPECT_FALSE(fs::exists(file("b") + ".restore"));
    ext_->RestoreEntityDatabase(ctx_, "b", img);
    // No log of the replaced database may stay, because SQLite would look for one beside the
    // restored file under the same name.
    EXPECT_FALSE(fs::exists(file("b") + "-wal"));
    EXPECT_FALSE(fs::exists(file("b") + "-shm"));
    EXPECT_EQ(Mode(file("b")), 0600u);
    auto back = repo_->List(ctx_, "b", "note", {});
    // The image was taken before the "later" record was added, so the restore takes the database
    // back to one record.
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Id, kept.Id);

    // An image serves its own extension only; one without an entity database gets one.
    EXPECT_TRUE(
        ErrorOf([&] {
            ext_->RestoreEntityDatabase(ctx_, "c", img);
        }).starts_with("la base de entidades no es válida: la entidad \"note\" es de otra extensión"));
    // The refused image did not leave a file for the extension it was offered to.
    EXPECT_FALSE(fs::exists(file("c")));
    ext_->DropEntityDatabase(ctx_, "b");
    ext_->RestoreEntityDatabase(ctx_, "b", img);
    // The drop removed b's file and the restore made it anew, so a and b are both listed again.
    EXPECT_EQ(ext_->EntityDatabases(ctx_).size(), 2u);
    EXPECT_EQ(repo_->List(ctx_, "b", "note", {}).at(0).Id, kept.Id);
}

TEST_F(EntityImages, ABackupLeavesOutTheFilesItCannotReadAndSaysWhich) {
    repo_->Create(ctx_, "b", note(), 1);
    repo_->Insert(ctx_, "b", "note", {{"title", json::Value("kept")}}, 1);
    repo_->Create(ctx_, "c", note(), 1);
    // A copy of b's file with a page overwritten, a file that is no database,
    // and a sparse file listed above the limit.
    const std::string b = image();
    std::string damaged = b;
    const size_t page = 4096;
    // The image must reach past the two pages overwritten below, or the fill would run beyond its
    // end.
    ASSERT_GT(damaged.size(), 3 * page);
    // Bytes 4096 up to 12288 are the second and third page. The first page, which holds the
    // header, stays whole, so SQLite takes the file for a database and fails only on its content.
    // That is why the reason expected for d is "malformed" and the one for x is "not a database".
    std::fill(damaged.begin() + page, damaged.begin() + 3 * page, '\xff');
    std::ofstream(file("d"), std::ios::binary) << damaged;
    std::ofstream(file("x")) << "hola";
    { std::ofstream(file("z")) << ""; }
    // Growing the empty file sets its size without writing data, so one byte above the limit costs
    // next to no disk space. The block above closes the stream before this happens.
    fs::resize_file(file("z"), kMaxEntityImage + 1);

    // Unreadable files do not fail the backup: they are returned in order of name with a reason,
    // and b and c are still saved.
    const std::vector<SkippedEntityDatabase> skipped = ext_->Backup(ctx_, Path("full.db"));
    ASSERT_EQ(skipped.size(), 3u);
    EXPECT_EQ(skipped[0].File, "extdata/d.db");
    EXPECT_NE(skipped[0].Reason.find("malformed"), std::string::npos) << skipped[0].Reason;
    EXPECT_EQ(skipped[1].File, "extdata/x.db");
    EXPECT_NE(skipped[1].Reason.find("not a database"), std::string::npos) << skipped[1].Reason;
    EXPECT_EQ(skipped[2].File, "extdata/z.db");
    EXPECT_EQ(skipped[2].Reason, "sqlite: respaldo de extensión \"z\" supera 512 MiB");
    EXPECT_EQ(Entries("tmp"), std::vector<std::string>{});
    auto backup = OpenExtensionBackup(Path("full.db"));
    auto listed = backup.Data->EntityBackups(ctx_);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].ExtensionId, "b");
    EXPECT_EQ(listed[1].ExtensionId, "c");
    backup.Close();

    // The unreadable files say so, and can be deleted like any other.
    EXPECT_TRUE(base::Is(Caught([&] { repo_->Schemas(ctx_, "x"); }), ErrDamagedEntityDatabase));
    // DropAll has to read the entities first, so it fails on a damaged file, while
    // DropEntityDatabase can remove a file it cannot read.
    EXPECT_TRUE(base::Is(Caught([&] { repo_->DropAll(ctx_, "d"); }), ErrDamagedEntityDatabase));
    EXPECT_TRUE(ext_->DropEntityDatabase(ctx_, "d"));
    EXPECT_TRUE(ext_->DropEntityDatabase(ctx_, "x"));
    EXPECT_FALSE(fs::exists(file("d")));
    EXPECT_FALSE(fs::exists(file("x")));
}

// A backup file is whole by itself (no journal beside it, not in WAL mode),
// and takes no more than the store measured before writing it.
TEST_F(EntityImages, ABackupFileIsWholeAloneAndWithinItsMeasure) {
    repo_->Create(ctx_, "b", note(), 1);
    repo_->Create(ctx_, "a", visit(), 1);
    // The titles add about 400,000 bytes to b, and each is far longer than a 4096-byte page, while
    // a gets small records. The measure has to hold for both kinds of content.
    for (int i = 0; i < 20; ++i) {
        repo_->Insert(ctx_, "b", "note", {{"title", json::Value(std::string(20000, 'b'))}}, 1);
        repo_->Insert(ctx_, "a", "visit", {{"score", num(std::to_string(i))}}, 1);
    }
    // Measured before the backup is written, because the measure has to tell in advance how much
    // room will be needed.
    const store::BackupNeeds needs = ext_->BackupSize(ctx_);
    const std::string path = Path("ext-backup.db");
    EXPECT_TRUE(ext_->Backup(ctx_, path).empty());
    EXPECT_EQ(CheckBackupFile(path).pragma, "integrity_check");
    for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(path + suffix)) << suffix;
    EXPECT_LE(static_cast<int64_t>(fs::file_size(path)), needs.FileBytes);
    // The temporary space must cover at least one whole copy of b's file.
    EXPECT_GE(needs.TempBytes, static_cast<int64_t>(fs::file_size(file("b"))));
    EXPECT_EQ(Entries("tmp"), std::vector<std::string>{});
}

// What another program put among the entity databases (links, a hard link
// to a file outside, a FIFO, a folder, a socket, a link for a journal) is
// never opened, read or written through: listed apart, left out of backups
// with a note, refused to every reader and writer, and removed itself,
// never what a link points to.
TEST_F(EntityImages, EntriesThatAreNotRegularFilesAreNeverOpenedAndGoThemselves) {
    repo_->Create(ctx_, "b", note(), 1);
    repo_->Insert(ctx_, "b", "note", {{"title", json::Value("kept")}}, 1);
    repo_->Create(ctx_, "c", note(), 1);
    // The store is closed before the entries are planted and opened again afterwards, so it meets
    // them as something that was already in the folder.
    repo_.reset();
    ext_.reset();
    store_->Close();

    const std::string outside = Path("outside.db");
    ExecFile(outside, "CREATE TABLE mine (x TEXT); INSERT INTO mine VALUES ('mío')");
    const std::string outsideLog = Path("outside.log");
    std::ofstream(outsideLog) << "registro ajeno";
    // The hashes are compared after the refused reads and writes, and again after the entries are
    // deleted.
    const std::string outsideSHA = FileSHA(outside);
    const std::string logSHA = FileSHA(outsideLog);
    // The target does not exist, so a check that follows links would take this entry for missing.
    fs::create_symlink(Path("nowhere.db"), file("dangling"));
    fs::create_symlink(outside, file("sym"));
    // A hard link is a regular file by its type; what gives it away is a link count above one.
    fs::create_hard_link(outside, file("hard"));
    // c.db itself is a regular file and only its log is a link. That is enough to have c refused
    // as a whole, since SQLite would open the log along with the database.
    fs::create_symlink(outsideLog, file("c") + "-wal");
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mknod(file("sock").c_str(), S_IFSOCK | 0600, 0), 0);
    fs::create_directories(file("dir"));
    // With a file inside, the folder cannot go by a plain remove, so dropping "dir" has to clear
    // its content too.
    std::ofstream(file("dir") + "/dentro") << "x";

    store_ = OpenFile(Path("telk.db"), "");
    ext_ = store_->ExtensionData();
    repo_ = ext_->Entities();

    std::vector<std::string> listed;
    for (const auto& db : ext_->EntityDatabases(ctx_)) listed.push_back(db.ExtensionId);
    // c is still listed because its main file is regular; its log appears among the unusual
    // entries instead.
    EXPECT_EQ(listed, (std::vector<std::string>{"b", "c"}));
    std::vector<std::string> unusual;
    for (const auto& e : ext_->UnusualEntityEntries(ctx_)) unusual.push_back(e.File + " " + e.Kind);
    EXPECT_EQ(unusual, (std::vector<std::string>{
                           "extdata/c.db-wal enlace simbólico", "extdata/dangling.db enlace simbólico",
                           "extdata/dir.db carpeta", "extdata/fifo.db FIFO", "extdata/hard.db enlace duro",
                           "extdata/sock.db socket", "extdata/sym.db enlace simbólico"}));

    std::vector<std::string> notes;
    for (const auto& skipped : ext_->Backup(ctx_, Path("backup.db"))) notes.push_back(skipped.File);
    // The seven unusual entries come first. c.db follows as a database that could not be copied
    // because of its log, so c accounts for two notes.
    EXPECT_EQ(notes, (std::vector<std::string>{"extdata/c.db-wal", "extdata/dangling.db", "extdata/dir.db",
                                               "extdata/fifo.db", "extdata/hard.db", "extdata/sock.db",
                                               "extdata/sym.db", "extdata/c.db"}));
    auto backup = OpenExtensionBackup(Path("backup.db"));
    ASSERT_EQ(backup.Data->EntityBackups(ctx_).size(), 1u);
    EXPECT_EQ(backup.Data->EntityBackups(ctx_)[0].ExtensionId, "b");
    backup.Close();

    for (const std::string id : {"dangling", "sym", "hard", "fifo", "dir", "sock", "c"}) {
        EXPECT_TRUE(base::Is(Caught([&] { repo_->Schemas(ctx_, id); }), ErrDamagedEntityDatabase)) << id;
        // Creating is tried as well as reading, since a write through the link or the hard link
        // would end up in the file outside.
        EXPECT_TRUE(base::Is(Caught([&] { repo_->Create(ctx_, id, visit(), 2); }), ErrDamagedEntityDatabase))
            << id;
    }
    EXPECT_EQ(FileSHA(outside), outsideSHA);
    EXPECT_EQ(FileSHA(outsideLog), logSHA);
    // Opening the outside database through a link could leave side files next to it, so their
    // absence is checked besides the hashes.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(outside + suffix)) << suffix;

    for (const std::string id : {"dangling", "sym", "hard", "fifo", "dir", "sock", "c"}) {
        EXPECT_TRUE(ext_->DropEntityDatabase(ctx_, id)) << id;
    }
    // The prefix leaves room for b's own log and shared-memory files; every other entry must be
    // gone.
    for (const std::string& name : Entries("extdata")) EXPECT_TRUE(name.starts_with("b.db")) << name;
    EXPECT_TRUE(ext_->UnusualEntityEntries(ctx_).empty());
    EXPECT_EQ(FileSHA(outside), outsideSHA);
    EXPECT_EQ(FileSHA(outsideLog), logSHA);
    EXPECT_EQ(repo_->Count(ctx_, "b", "note"), 1);
}

TEST_F(EntityImages, AnImageChangedOnlyThroughItsSchemaIsAccepted) {
    repo_->Create(ctx_, "b", visit(), 1);
    repo_->Insert(ctx_, "b", "visit", {{"done", json::Value(true)}}, 1);
    // The order matters: done becomes hecha before the new index refers to hecha, and by_when is
    // dropped after its field has been renamed to cuando.
    const std::vector<EntityChange> changes = {
        {.Op = "addField", .Field = EntityField{"flag", "Marca", "boolean", true, json::Value(false)}},
        {.Op = "addField", .Field = EntityField{"due", "Vence", "date", false, json::Value("2025-01-31")}},
        {.Op = "renameField", .From = "done", .To = "hecha"},
        {.Op = "renameField", .From = "when", .To = "cuando"},
        {.Op = "dropField", .Name = "score"},
        {.Op = "addIndex", .Index = EntityIndex{"by_flag", {"flag", "hecha"}, true}},
        {.Op = "dropIndex", .Name = "by_when"},
    };
    // The table reached this shape through seven changes and not through one CREATE of the final
    // schema, and validation still has to find that the two match.
    const EntitySchema altered = repo_->Alter(ctx_, "b", "visit", changes, 2);
    const std::string img = image();
    EXPECT_EQ(ext_->ValidateEntityDatabase(ctx_, "b", img), std::vector<EntitySchema>{altered});
    ext_->RestoreEntityDatabase(ctx_, "b", img);
    auto back = repo_->List(ctx_, "b", "visit", {});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Values.at("hecha"), json::Value(true));
    // The record is older than this field, so the value false comes from the default.
    EXPECT_EQ(back[0].Values.at("flag"), json::Value(false));
}

TEST_F(TempDirTest, AnEntityDatabaseHoldsToItsQuota) {
    OpenOptions options;
    // The quota is 65536 bytes. With titles of 6000 characters no more than ten records can fit,
    // and the overhead takes some of that, so the test asks just for more than four.
    options.entityQuotaBytes = 64 * 1024;
    auto store = OpenFile(Path("telk.db"), "", nullptr, options);
    auto ext = store->ExtensionData();
    auto repo = ext->Entities();
    const Context ctx;
    repo->Create(ctx, "b", note(), 1);
    const Values big = {{"title", json::Value(std::string(6000, 'x'))}};
    int64_t stored = 0;
    std::exception_ptr refusal;
    // The bound of 100 ends the loop if no insert is ever refused, and the assertion after it then
    // reports the missing refusal.
    while (!refusal && stored < 100) {
        try {
            repo->Insert(ctx, "b", "note", big, 1);
            // Reached only when the insert has returned, so stored counts accepted records and can
            // be compared with the table.
            ++stored;
        } catch (...) {
            refusal = std::current_exception();
        }
    }
    ASSERT_NE(refusal, nullptr);
    EXPECT_TRUE(base::Is(refusal, ErrEntityQuotaExceeded))
        << ErrorOf([&] { std::rethrow_exception(refusal); });
    EXPECT_GT(stored, 4);
    EXPECT_EQ(repo->Count(ctx, "b", "note"), stored);

    // Inside a transaction the refused write alone is undone.
    ext->WithTx(ctx, [&](store::ExtensionData& tx) {
        tx.Entities()->Insert(ctx, "b", "note", {{"title", json::Value("corto")}}, 2);
        // The refusal is caught inside the callback, so the transaction goes on to commit and the
        // short record before it is kept. That is the one extra record in the next count.
        EXPECT_TRUE(base::Is(Caught([&] { tx.Entities()->Insert(ctx, "b", "note", big, 2); }),
                             ErrEntityQuotaExceeded));
    });
    EXPECT_EQ(repo->Count(ctx, "b", "note"), stored + 1);

    // Past its quota a database may still shrink or keep its size, and
    // what deletions free serves new records.
    auto all = repo->List(ctx, "b", "note", {});
    // The record updated is not one of the two deleted below. The first records in id order are
    // the big ones, so each deletion frees the room of a whole title.
    repo->Update(ctx, "b", "note", all[1].Id, {{"n", num("1")}}, std::nullopt, 3);
    EXPECT_TRUE(repo->Delete(ctx, "b", "note", all[0].Id, std::nullopt));
    EXPECT_TRUE(repo->Delete(ctx, "b", "note", all[2].Id, std::nullopt));
    repo->Insert(ctx, "b", "note", big, 4);
    // From stored + 1 records two were deleted and one was added, which gives stored again.
    EXPECT_EQ(repo->Count(ctx, "b", "note"), stored);
    store->Close();
}

// A write far larger than the log's usual size (an install hook filling its
// tables in one transaction) leaves no copy of itself in a log beside the
// file: an extension at its quota holds about its quota on disk.
TEST_F(TempDirTest, ALargeWriteLeavesNoLogBesideTheEntityDatabase) {
    auto store = OpenFile(Path("telk.db"), "");
    auto ext = store->ExtensionData();
    const Context ctx;
    ext->Entities()->Create(ctx, "b", note(), 1);
    ext->WithTx(ctx, [&](store::ExtensionData& tx) {
        // 240 titles of 60,000 characters make 14,400,000 bytes in one transaction, above the 12
        // MiB (12,582,912 bytes) expected of the file below.
        for (int i = 0; i < 240; ++i) {
            tx.Entities()->Insert(ctx, "b", "note", {{"title", json::Value(std::string(60000, 'x'))}}, 1);
        }
    });
    const std::string db = Path("extdata/b.db");
    EXPECT_GT(fs::file_size(db), uint64_t{12} << 20);
    std::error_code ec;
    // With the error code a missing log does not throw. Either outcome is accepted: no log at all,
    // or one under 1 MiB.
    const auto log = fs::file_size(db + "-wal", ec);
    EXPECT_TRUE(ec || log < (uint64_t{1} << 20)) << log;
    EXPECT_EQ(ext->Entities()->Count(ctx, "b", "note"), 240);
    store->Close();
}

TEST_F(TempDirTest, ASweepRemovesTheTemporaryFoldersOfEndedProcessesOnly) {
    const fs::path temp = dir_ / "temp";
    // Makes a folder holding a copy and, if asked, a lock file that nobody holds, which is how the
    // folder of an ended process looks.
    auto folder = [&](const std::string& name, bool lockFile) {
        fs::create_directories(temp / name);
        std::ofstream(temp / name / "b.db") << "copia";
        if (lockFile) std::ofstream(temp / name / ".lock") << "";
    };
    folder("telk-entity-backup-ended", true);
    folder("telk-entity-validate-ended", true);
    folder("telk-entity-backup-running", true);
    folder("telk-entity-backup-old", false);
    folder("telk-entity-backup-new", false);
    folder("otra-cosa", true);
    // The running backup holds its lock.
    const int held = ::open((temp / "telk-entity-backup-running" / ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A lock taken with flock belongs to the open file, so the sweep meets a conflict when it
    // opens the same file again, even within this process. That lets the test stand in for a
    // running backup.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // The sweep is given its time explicitly, based on when the newest folder was written, so the
    // result does not depend on how long the test takes.
    const auto written =
        fs::file_time_type::clock::to_sys(fs::last_write_time(temp / "telk-entity-backup-new"));
    fs::last_write_time(temp / "telk-entity-backup-old",
                        fs::file_time_type::clock::from_sys(written - std::chrono::hours(1)));

    // The two ended folders go because their locks are free, and the old one, which has no lock,
    // goes because of its age of 61 minutes. The new one is a minute old and stays, and otra-cosa
    // stays for its name although its lock is free.
    EXPECT_EQ(SweepEntityTemp(temp.string(), written + std::chrono::minutes(1)), 3);
    EXPECT_EQ(Entries("temp"), (std::vector<std::string>{"otra-cosa", "telk-entity-backup-new",
                                                         "telk-entity-backup-running"}));
    ::close(held);
    // Closing the descriptor released the lock, so the folder of the running backup is now
    // removed. The new folder, still a minute old by the time given, stays.
    EXPECT_EQ(SweepEntityTemp(temp.string(), written + std::chrono::minutes(1)), 1);
}

}  // namespace
}  // namespace qv::store::sqlite
