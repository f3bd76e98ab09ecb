/*
 * Runs the custom field statements against a database and pins down their scoping, ordering, row
 * counts and errors, together with the table constraints behind them. Each test starts from the
 * rows of SetUp, adds definitions through Def and values through Put, and reads the outcome back
 * through the queries or through plain SQL. Rows of a second tenant, "other", sit beside those of
 * "local" so that a statement that forgets its tenant gives a wrong count. The last test looks at
 * query plans instead of results.
 */
#include "store/sqlite/db/custom_fields.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "store/sqlite/db/statement_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::MainDBTest;

// Compared as text after a round trip, so the configuration has to come back exactly as it was
// stored.
constexpr const char* kOptions = R"({"options":["rojo","azul"]})";

// A provider, a product, an archived customer and an extension's entity,
// with three product fields of "local".
class CustomFieldsTables : public MainDBTest {
protected:
    // This override replaces the base SetUp, so the base has to be called by hand before the
    // database is used.
    void SetUp() override {
        MainDBTest::SetUp();
        // Providers go in before the products that name them, one for each tenant.
        Exec(R"(INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES
                ('pr-1', 'local', 'Proveedor', '', 1), ('pr-o', 'other', 'Otro', '', 1))");
        // Product p-o repeats the name and sku of p-1 under the tenant "other"; it serves as the
        // existing record that "local" must not reach.
        Exec(R"(INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents,
                stock_milli, min_stock_milli, created_at) VALUES
                ('p-1', 'local', 'pr-1', 'Pan', '', 'S1', 100, 0, 0, 1),
                ('p-2', 'local', 'pr-1', 'Leche', '', 'S2', 100, 0, 0, 1),
                ('p-o', 'other', 'pr-o', 'Pan', '', 'S1', 100, 0, 0, 1))");
        // The customer is archived from the start, so a value accepted for it shows that archived
        // records still count as existing.
        Exec(R"(INSERT INTO customers (id, tenant_id, name, created_at, archived_at) VALUES
                ('c-1', 'local', 'Cliente', 1, 50))");
        // Registered before any definition, since a field on an unregistered entity is refused by
        // the foreign key.
        q().CreateEntity(ctx_, {"ext-a.tickets", "ext-a", "tickets", "Boletos", 1, 1});

        // Positions 2, 1, 1: the two fields at position 1 go by creation time.
        Def("f-color", "product", "color", "Color", "list", kOptions, 2, 30);
        Def("f-peso", "product", "peso", "Peso", "number", std::nullopt, 1, 20);
        // Inserted last but listed first: it ties with f-peso at position 1 and its time 10 is
        // before 20. A listing in insertion order would therefore be noticed.
        Def("f-lote", "product", "lote", "Lote", "text", std::nullopt, 1, 10);
    }

    // The defaults describe a field of "local" that no extension declares. A refused insert leaves
    // as an exception, which is what the failure checks catch.
    void Def(const std::string& id, const std::string& entity, const std::string& key,
             const std::string& label, const std::string& type, NullString config, int64_t position,
             int64_t createdAt, NullString declaredBy = std::nullopt, const std::string& tenant = "local") {
        // The braces fill the struct by member order, so the tenant, last among the arguments
        // here, goes second.
        q().CreateCustomFieldDef(ctx_, {id, tenant, entity, key, label, type, std::move(config), position,
                                        createdAt, std::move(declaredBy)});
    }

    // Returns the insert's row count: 1 when written, 0 when the field or record does not match.
    int64_t Put(const std::string& entity, const std::string& record, const std::string& field,
                const std::string& value, const std::string& tenant = "local") {
        // The struct wants the value before the field id, the reverse of this helper's arguments.
        return q().InsertCustomFieldValue(ctx_, {tenant, entity, record, value, field});
    }

    // The rows of the other definition listings are aliases of this row type, so one helper serves
    // them all.
    static std::vector<std::string> IDs(const std::vector<GetCustomFieldDefRow>& defs) {
        std::vector<std::string> ids;
        for (const auto& d : defs) ids.push_back(d.ID);
        return ids;
    }

    // Gives strings such as "p-2=L2". It reads the table directly, so a mistake in the value
    // queries cannot hide a wrong write.
    std::vector<std::string> ValuesOf(const std::string& field) {
        return Rows("SELECT entity_id || '=' || value FROM custom_field_values WHERE field_id = '" + field +
                    "' ORDER BY entity_id");
    }
};

TEST_F(CustomFieldsTables, DefinitionsAreOrderedAndCountTheirValues) {
    EXPECT_EQ(IDs(q().ListCustomFieldDefs(ctx_, {"local", "product"})),
              (std::vector<std::string>{"f-lote", "f-peso", "f-color"}));
    // The "other" tenant has a product but no fields, and "customer" has none in "local", so
    // either result would fill up if its filter were dropped.
    EXPECT_TRUE(q().ListCustomFieldDefs(ctx_, {"other", "product"}).empty());
    EXPECT_TRUE(q().ListCustomFieldDefs(ctx_, {"local", "customer"}).empty());

    ASSERT_EQ(Put("product", "p-1", "f-color", "rojo"), 1);
    ASSERT_EQ(Put("product", "p-2", "f-color", "azul"), 1);
    // The last three members are position 2, no declarer, and a count of 2 from the two values
    // just stored.
    EXPECT_EQ(
        q().GetCustomFieldDef(ctx_, {"local", "product", "f-color"}),
        (GetCustomFieldDefRow{"f-color", "product", "color", "Color", "list", kOptions, 2, std::nullopt, 2}));
    // A field without values is still found and counts 0.
    EXPECT_EQ(q().GetCustomFieldDef(ctx_, {"local", "product", "f-peso"}).UsedBy, 0);
    // The id exists, but under "product"; a wrong entity is treated like a missing field.
    EXPECT_TRUE(FailsWith(
        [&] {
            q().GetCustomFieldDef(ctx_, {"local", "customer", "f-color"});
        },
        ErrNotFound));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().GetCustomFieldDef(ctx_, {"other", "product", "f-color"});
        },
        ErrNotFound));

    // Sorted here because the test does not rely on the order in which keys are returned.
    std::vector<std::string> keys = q().ListCustomFieldKeys(ctx_, {"local", "product"});
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"color", "lote", "peso"}));
}

TEST_F(CustomFieldsTables, KeysAndLabelsAreUniquePerTenantAndEntity) {
    // Only the key is taken; the id and the label "Otro" are free, so the conflict comes from the
    // key alone.
    EXPECT_TRUE(
        FailsWith([&] { Def("f-x", "product", "peso", "Otro", "text", std::nullopt, 9, 1); }, ErrConflict));
    // The key is free now, and the label differs from "Peso" only in case, which is enough for a
    // conflict.
    EXPECT_TRUE(
        FailsWith([&] { Def("f-x", "product", "otro", "PESO", "text", std::nullopt, 9, 1); }, ErrConflict));
    // Key and label are free under "customer", so the clash is on the id: it has to be unique
    // beyond one entity.
    EXPECT_TRUE(
        FailsWith([&] { Def("f-lote", "customer", "x", "X", "text", std::nullopt, 9, 1); }, ErrConflict));
    EXPECT_TRUE(FailsWith([&] { Def("f-x", "nothing", "x", "X", "text", std::nullopt, 9, 1); },
                          ErrForeignKeyViolation));
    // Neither call may throw: the same key and label are free under another entity and under
    // another tenant.
    Def("f-c", "customer", "peso", "Peso", "text", std::nullopt, 1, 1);
    Def("f-o", "product", "peso", "Peso", "text", std::nullopt, 1, 1, std::nullopt, "other");
}

// Refusals here come from checks on the row itself and are expected as unmapped errors, unlike the
// ErrConflict of the uniqueness rules.
TEST_F(CustomFieldsTables, TheTableChecksConfigurationAndDeclaredKeys) {
    struct Case {
        const char* type;
        NullString config;
        const char* key;
        NullString declaredBy;
        bool accepted;
    };
    // The first cases pair types with configurations: "list" and "two_options" need one, "text"
    // takes none, and the text has to be JSON. The declared cases turn on the prefix: for "ext-x",
    // the key "ext-x.nota" passes, while "ext-xnota" lacks the dot. Of the cases with key "a" only
    // the last is accepted, so no case finds that key already taken.
    const Case cases[] = {
        {"list", std::nullopt, "a", std::nullopt, false},
        {"two_options", std::nullopt, "a", std::nullopt, false},
        {"text", "{}", "a", std::nullopt, false},
        {"list", "{not json", "a", std::nullopt, false},
        {"money", std::nullopt, "a", std::nullopt, false},
        {"text", std::nullopt, "", std::nullopt, false},
        {"two_options", R"({"yes":"Sí","no":"No"})", "a", std::nullopt, true},
        {"text", std::nullopt, "ext-x.nota", "ext-x", true},
        {"text", std::nullopt, "ext-xnota", "ext-x", false},
        {"text", std::nullopt, "ext-y.nota", "ext-x", false},
        {"text", std::nullopt, "nota", "ext-x", false},
        // "_" and "%" are themselves, not LIKE wildcards.
        {"text", std::nullopt, "a_b.nota", "a_b", true},
        {"text", std::nullopt, "axb.nota", "a_b", false},
        {"text", std::nullopt, "a%.nota", "a%", true},
        {"text", std::nullopt, "abc.nota", "a%", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "f-case" + std::to_string(n);
        // The counter moves on only after both strings are built, so the first case gets "f-case0"
        // and "Caso 0". Distinct ids and labels keep uniqueness from deciding a case.
        const std::string label = "Caso " + std::to_string(n++);
        auto create = [&] { Def(id, "customer", c.key, label, c.type, c.config, 1, 1, c.declaredBy); };
        if (c.accepted) {
            EXPECT_NO_THROW(create()) << c.type << " " << c.key;
        } else {
            EXPECT_TRUE(FailsUnmapped(create)) << c.type << " " << c.key;
        }
    }
}

TEST_F(CustomFieldsTables, ChangesOfOneDefinitionReportZeroRowsWhenItIsNotThere) {
    EXPECT_EQ(q().UpdateCustomFieldDef(ctx_, {"Peso neto", std::nullopt, 5, "local", "product", "f-peso"}),
              1);
    // A row outside the given tenant or entity is not an error for an update; only the count of 0
    // tells the caller.
    EXPECT_EQ(q().UpdateCustomFieldDef(ctx_, {"X", std::nullopt, 5, "other", "product", "f-peso"}), 0);
    EXPECT_EQ(q().UpdateCustomFieldDef(ctx_, {"X", std::nullopt, 5, "local", "customer", "f-peso"}), 0);
    // "LOTE" matches the label "Lote" of f-lote without regard to case, so renaming is held to the
    // same rule as creating.
    EXPECT_TRUE(FailsWith(
        [&] {
            q().UpdateCustomFieldDef(ctx_, {"LOTE", std::nullopt, 5, "local", "product", "f-peso"});
        },
        ErrConflict));

    // The field was a number without configuration. Type and configuration change in one
    // statement, as "two_options" without a configuration would be refused.
    EXPECT_EQ(q().ConvertCustomFieldType(
                  ctx_, {"two_options", R"({"yes":"a","no":"b"})", "local", "product", "f-peso"}),
              1);
    // A "text" field may not keep a configuration, so the conversion fails; the row read below is
    // still "two_options".
    EXPECT_TRUE(FailsUnmapped([&] {
        q().ConvertCustomFieldType(ctx_, {"text", R"({"yes":"a","no":"b"})", "local", "product", "f-peso"});
    }));
    EXPECT_EQ(q().ConvertCustomFieldType(ctx_, {"text", std::nullopt, "other", "product", "f-peso"}), 0);
    // Label and position 5 come from the update, type and configuration from the conversion, and
    // the key "peso" is untouched by both.
    EXPECT_EQ(q().GetCustomFieldDef(ctx_, {"local", "product", "f-peso"}),
              (GetCustomFieldDefRow{"f-peso", "product", "peso", "Peso neto", "two_options",
                                    R"({"yes":"a","no":"b"})", 5, std::nullopt, 0}));

    // Stored first so that the deletion has a value to take along.
    ASSERT_EQ(Put("product", "p-1", "f-lote", "L1"), 1);
    EXPECT_EQ(q().DeleteCustomFieldDef(ctx_, {"other", "product", "f-lote"}), 0);
    EXPECT_EQ(q().DeleteCustomFieldDef(ctx_, {"local", "product", "f-lote"}), 1);
    EXPECT_TRUE(ValuesOf("f-lote").empty()) << "values go with their field";
}

TEST_F(CustomFieldsTables, AnExtensionsDeclaredFieldsAreListedReleasedArchivedAndDeleted) {
    // This field has position 1 and f-a1 has position 3, yet f-a1 is listed first below, which
    // shows that the declarer is compared before the position.
    Def("f-b1", "product", "ext-b.talla", "Talla", "text", std::nullopt, 1, 40, "ext-b");
    Def("f-a1", "product", "ext-a.marca", "Marca", "text", std::nullopt, 3, 41, "ext-a");
    Def("f-a2", "customer", "ext-a.rfc", "RFC", "text", std::nullopt, 1, 42, "ext-a");
    // An extension can also declare fields on an entity it owns.
    Def("f-a3", "ext-a.tickets", "ext-a.folio", "Folio", "text", std::nullopt, 0, 43, "ext-a");
    // The same key and label as f-a1 in another tenant; it has to survive every change made to
    // "local" below.
    Def("f-ao", "product", "ext-a.marca", "Marca", "text", std::nullopt, 1, 44, "ext-a", "other");

    // The entity decides first: customer, ext-a.tickets, product. By position alone f-a3, at 0,
    // would lead.
    EXPECT_EQ(IDs(q().ListCustomFieldDefsByDeclarer(ctx_, {"local", "ext-a"})),
              (std::vector<std::string>{"f-a2", "f-a3", "f-a1"}));
    EXPECT_EQ(IDs(q().ListDeclaredCustomFieldDefs(ctx_, "local")),
              (std::vector<std::string>{"f-a2", "f-a3", "f-a1", "f-b1"}));

    // A shop field whose key carries the prefix becomes declared.
    Def("f-shop", "product", "ext-b.color", "Color B", "text", std::nullopt, 2, 45);
    // The statement does not touch the key. It succeeds because "ext-b.color" already begins with
    // "ext-b.".
    EXPECT_EQ(q().SetCustomFieldDeclaration(
                  ctx_, {"Color (B)", std::nullopt, 7, "ext-b", "local", "product", "f-shop"}),
              1);
    EXPECT_EQ(q().GetCustomFieldDef(ctx_, {"local", "product", "f-shop"}).DeclaredBy, "ext-b");
    // The key "peso" lacks the prefix "ext-b.", so the table refuses to mark the field as
    // declared.
    EXPECT_TRUE(FailsUnmapped([&] {
        q().SetCustomFieldDeclaration(ctx_, {"Peso", std::nullopt, 1, "ext-b", "local", "product", "f-peso"});
    }));
    EXPECT_EQ(
        q().SetCustomFieldDeclaration(ctx_, {"X", std::nullopt, 1, "ext-b", "other", "product", "f-shop"}),
        0);

    // Archiving moves the field out of the extension's key space.
    EXPECT_EQ(
        q().ArchiveCustomFieldDef(ctx_, {"talla_archivado", "Talla (archivado)", "local", "product", "f-b1"}),
        1);
    // The new key has no "ext-b." prefix, which the table accepts because the declarer is cleared
    // in the same statement. Type and position stay.
    EXPECT_EQ(q().GetCustomFieldDef(ctx_, {"local", "product", "f-b1"}),
              (GetCustomFieldDefRow{"f-b1", "product", "talla_archivado", "Talla (archivado)", "text",
                                    std::nullopt, 1, std::nullopt, 0}));
    EXPECT_EQ(q().ArchiveCustomFieldDef(ctx_, {"k", "L", "local", "customer", "f-b1"}), 0);

    // Only f-shop is left to release, as archiving already cleared the declarer of f-b1; the
    // repeat finds nothing.
    EXPECT_EQ(q().ReleaseCustomFieldDefs(ctx_, {"local", "ext-b"}), 1);
    EXPECT_EQ(q().ReleaseCustomFieldDefs(ctx_, {"local", "ext-b"}), 0);
    EXPECT_EQ(q().GetCustomFieldDef(ctx_, {"local", "product", "f-shop"}).DeclaredBy, std::nullopt);

    ASSERT_EQ(Put("customer", "c-1", "f-a2", "XAXX"), 1);
    // Counts f-a1, f-a2 and f-a3, across three entities of "local".
    EXPECT_EQ(q().DeleteCustomFieldDefsByDeclarer(ctx_, {"local", "ext-a"}), 3);
    EXPECT_TRUE(ValuesOf("f-a2").empty());
    EXPECT_TRUE(q().ListDeclaredCustomFieldDefs(ctx_, "local").empty());
    EXPECT_EQ(IDs(q().ListDeclaredCustomFieldDefs(ctx_, "other")), (std::vector<std::string>{"f-ao"}));
}

TEST_F(CustomFieldsTables, AValueIsWrittenOnlyForAnExistingFieldAndRecord) {
    // One field per entity, so that each case below can fail on its record or its field without
    // the other being in doubt.
    Def("f-cust", "customer", "nota", "Nota", "text", std::nullopt, 1, 1);
    Def("f-prov", "provider", "nota", "Nota", "text", std::nullopt, 1, 1);
    Def("f-tick", "ext-a.tickets", "nota", "Nota", "text", std::nullopt, 1, 1);
    Def("f-o", "product", "nota", "Nota", "text", std::nullopt, 1, 1, std::nullopt, "other");

    struct Case {
        const char* entity;
        const char* record;
        const char* field;
        int64_t rows;
    };
    // Records of the core entities are looked up within the tenant, so p-o is missing for "local".
    // The id given for an extension's entity is stored without such a lookup.
    const Case cases[] = {
        {"product", "p-1", "f-lote", 1},
        {"product", "p-missing", "f-lote", 0},
        {"product", "p-o", "f-lote", 0},   // another tenant's product
        {"customer", "c-1", "f-cust", 1},  // archived, still there
        {"provider", "pr-1", "f-prov", 1},
        {"provider", "pr-o", "f-prov", 0},
        {"ext-a.tickets", "anything", "f-tick", 1},  // taken as given
        {"customer", "c-1", "f-lote", 0},            // a field of another entity
        {"product", "p-1", "f-o", 0},                // a field of another tenant
        {"product", "p-1", "f-missing", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Put(c.entity, c.record, c.field, "v"), c.rows)
            << c.entity << " " << c.record << " " << c.field;
    }
    EXPECT_EQ(Put("product", "p-o", "f-lote", "v", "other"), 0) << "the field is another tenant's";
    // The first case already stored a value for this record and field. An insert does not
    // overwrite, so with these statements a changed value means deleting and inserting again.
    EXPECT_TRUE(FailsWith([&] { Put("product", "p-1", "f-lote", "w"); }, ErrConflict));
    // Product p-2 has no value for the field yet, so the refusal is for the empty text and not for
    // a duplicate.
    EXPECT_TRUE(FailsUnmapped([&] { Put("product", "p-2", "f-lote", ""); }));
    // Matches the four cases above that expect 1; the refused and unmatched inserts left nothing
    // behind.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM custom_field_values"), 4);
    // The stored row carries the tenant and entity as well; Rows joins the columns with a bar.
    EXPECT_EQ(Rows("SELECT tenant_id, entity FROM custom_field_values WHERE field_id = 'f-tick'"),
              (std::vector<std::string>{"local|ext-a.tickets"}));
}

TEST_F(CustomFieldsTables, DeletingAProductOrProviderTakesItsValuesButArchivingACustomerDoesNot) {
    Def("f-cust", "customer", "nota", "Nota", "text", std::nullopt, 1, 1);
    Def("f-prov", "provider", "nota", "Nota", "text", std::nullopt, 1, 1);
    ASSERT_EQ(Put("product", "p-1", "f-lote", "L1"), 1);
    ASSERT_EQ(Put("product", "p-2", "f-lote", "L2"), 1);
    ASSERT_EQ(Put("customer", "c-1", "f-cust", "VIP"), 1);
    ASSERT_EQ(Put("provider", "pr-1", "f-prov", "Bueno"), 1);

    // Plain SQL on the product alone, so the values have to be removed by the database and not by
    // a separate call.
    Exec("DELETE FROM products WHERE id = 'p-1'");
    EXPECT_EQ(ValuesOf("f-lote"), (std::vector<std::string>{"p-2=L2"}));
    // Product p-2 still names pr-1, so it goes before its provider.
    Exec("DELETE FROM products WHERE provider_id = 'pr-1'");
    Exec("DELETE FROM providers WHERE id = 'pr-1'");
    EXPECT_TRUE(ValuesOf("f-prov").empty());
    // Archiving is an update of the row, which stays in place and keeps its values.
    Exec("UPDATE customers SET archived_at = 99 WHERE id = 'c-1'");
    EXPECT_EQ(ValuesOf("f-cust"), (std::vector<std::string>{"c-1=VIP"}));
}

TEST_F(CustomFieldsTables, ValuesAreReadByRecordFieldEntityOrAListOfIds) {
    for (const char* p : {"p-1", "p-2"}) {
        ASSERT_EQ(Put("product", p, "f-color", "rojo"), 1);
        ASSERT_EQ(Put("product", p, "f-lote", std::string("L-") + p), 1);
    }
    // Gives p-2 three values against two for p-1, so the counts at the end tell the two records
    // apart.
    ASSERT_EQ(Put("product", "p-2", "f-peso", "1.5"), 1);

    // Values follow their fields: f-lote and f-peso share position 1 and go by creation time, then
    // f-color at position 2.
    EXPECT_EQ(q().ListCustomFieldValuesByRecord(ctx_, {"local", "product", "p-2"}),
              (std::vector<ListCustomFieldValuesByRecordRow>{
                  {"p-2", "f-lote", "L-p-2"}, {"p-2", "f-peso", "1.5"}, {"p-2", "f-color", "rojo"}}));
    EXPECT_TRUE(q().ListCustomFieldValuesByRecord(ctx_, {"other", "product", "p-2"}).empty());

    // The order and the repeated "p-2" in the list have no effect, and the unknown "p-none" adds
    // no row.
    EXPECT_EQ(q().ListCustomFieldValuesByIds(ctx_, {"local", "product", R"(["p-2","p-1","p-2","p-none"])"}),
              (std::vector<ListCustomFieldValuesByIdsRow>{{"p-1", "f-lote", "L-p-1"},
                                                          {"p-1", "f-color", "rojo"},
                                                          {"p-2", "f-lote", "L-p-2"},
                                                          {"p-2", "f-peso", "1.5"},
                                                          {"p-2", "f-color", "rojo"}}));
    // Empty text is not valid JSON, yet it has to give no rows instead of an error, just like an
    // empty array.
    EXPECT_TRUE(q().ListCustomFieldValuesByIds(ctx_, {"local", "product", ""}).empty());
    EXPECT_TRUE(q().ListCustomFieldValuesByIds(ctx_, {"local", "product", "[]"}).empty());
    EXPECT_TRUE(q().ListCustomFieldValuesByIds(ctx_, {"local", "customer", R"(["p-1"])"}).empty());

    EXPECT_EQ(q().ListCustomFieldValuesByField(ctx_, {"local", "f-lote"}),
              (std::vector<ListCustomFieldValuesByFieldRow>{{"p-1", "L-p-1"}, {"p-2", "L-p-2"}}));
    EXPECT_TRUE(q().ListCustomFieldValuesByField(ctx_, {"other", "f-lote"}).empty());

    // Ordered by the field only: compare the fields' runs.
    std::vector<std::string> fields;
    for (const auto& v : q().ListCustomFieldValuesByEntity(ctx_, {"local", "product"}))
        fields.push_back(v.FieldID);
    EXPECT_EQ(fields, (std::vector<std::string>{"f-lote", "f-lote", "f-peso", "f-color", "f-color"}));

    // The delete returns nothing, so a wrong tenant or entity shows only in the two values still
    // there afterwards.
    q().DeleteRecordCustomFieldValues(ctx_, {"other", "product", "p-1"});
    q().DeleteRecordCustomFieldValues(ctx_, {"local", "customer", "p-1"});
    EXPECT_EQ(q().ListCustomFieldValuesByRecord(ctx_, {"local", "product", "p-1"}).size(), 2u);
    q().DeleteRecordCustomFieldValues(ctx_, {"local", "product", "p-1"});
    EXPECT_TRUE(q().ListCustomFieldValuesByRecord(ctx_, {"local", "product", "p-1"}).empty());
    EXPECT_EQ(q().ListCustomFieldValuesByRecord(ctx_, {"local", "product", "p-2"}).size(), 3u);
}

TEST_F(CustomFieldsTables, ValuesAreWrappedIntoArraysAndUnwrappedToTheirFirstElement) {
    ASSERT_EQ(Put("product", "p-1", "f-color", "rojo"), 1);
    // Digits on purpose: the value has to be wrapped as the string "12", not as the number 12.
    ASSERT_EQ(Put("product", "p-2", "f-color", "12"), 1);
    EXPECT_EQ(q().WrapCustomFieldValues(ctx_, {"other", "f-color"}), 0);
    EXPECT_EQ(q().WrapCustomFieldValues(ctx_, {"local", "f-color"}), 2);
    EXPECT_EQ(ValuesOf("f-color"), (std::vector<std::string>{R"(p-1=["rojo"])", R"(p-2=["12"])"}));

    // A second element makes the loss visible: unwrapping keeps "azul" and drops "rojo".
    Exec(R"(UPDATE custom_field_values SET value = '["azul","rojo"]' WHERE entity_id = 'p-1')");
    EXPECT_EQ(q().UnwrapCustomFieldValues(ctx_, {"local", "f-color"}), 2);
    EXPECT_EQ(ValuesOf("f-color"), (std::vector<std::string>{"p-1=azul", "p-2=12"}));

    // A value that is not an array with a first element fails the whole statement.
    for (const char* bad : {"[]", "no es json"}) {
        // The values are plain text at the start of each round, so they are wrapped again to give
        // p-1 a valid array.
        q().WrapCustomFieldValues(ctx_, {"local", "f-color"});
        Exec("UPDATE custom_field_values SET value = ? WHERE entity_id = 'p-2'", {bad});
        EXPECT_THROW(q().UnwrapCustomFieldValues(ctx_, {"local", "f-color"}), SqliteError) << bad;
        // The array of p-1 could have been unwrapped, but it is still wrapped: the failure on p-2
        // undid the work on both rows.
        EXPECT_EQ(ValuesOf("f-color"),
                  (std::vector<std::string>{R"(p-1=["azul"])", std::string("p-2=") + bad}));
        // Puts both rows back to plain text; otherwise the next round would wrap an array inside
        // an array.
        Exec("UPDATE custom_field_values SET value = 'azul'");
    }
}

TEST_F(CustomFieldsTables, TheRegistryListsTheCoreFirstAndNeverChangesIt) {
    // By id alone "aaa.items" would come before "customer", so its fourth place shows that core
    // entities are sorted ahead of the rest.
    q().CreateEntity(ctx_, {"aaa.items", "aaa", "items", "Artículos", 2, 1});
    // Created after "ext-a.tickets" but listed before it, so ids and not creation times order the
    // extensions' entities.
    q().CreateEntity(ctx_, {"ext-a.bonos", "ext-a", "bonos", "Bonos", 3, 1});
    std::vector<std::string> ids;
    for (const Entity& e : q().ListEntities(ctx_)) ids.push_back(e.ID);
    EXPECT_EQ(ids, (std::vector<std::string>{"customer", "product", "provider", "aaa.items", "ext-a.bonos",
                                             "ext-a.tickets"}));
    Entity product = q().GetEntity(ctx_, "product");
    product.CreatedAt = 0;  // the migration's time
    EXPECT_EQ(product, (Entity{"product", "core", "product", "Productos", 0, 1}));
    EXPECT_EQ(q().GetEntity(ctx_, "ext-a.tickets"),
              (Entity{"ext-a.tickets", "ext-a", "tickets", "Boletos", 1, 1}));
    EXPECT_TRUE(FailsWith([&] { q().GetEntity(ctx_, "missing"); }, ErrNotFound));

    EXPECT_TRUE(FailsWith(
        [&] {
            q().CreateEntity(ctx_, {"ext-a.bonos", "ext-a", "bonos", "B", 1, 1});
        },
        ErrConflict));
    // In turn: a dot in a core name, an id whose prefix is not its owner, an empty name, a dot in
    // the owner, and an Active that is neither 0 nor 1.
    for (CreateEntityParams bad : std::vector<CreateEntityParams>{{"x.y", "core", "x.y", "L", 1, 1},
                                                                  {"ext-a.z", "ext-b", "z", "L", 1, 1},
                                                                  {"ext-a.", "ext-a", "", "L", 1, 1},
                                                                  {"a.b.c", "a.b", "c", "L", 1, 1},
                                                                  {"ext-a.w", "ext-a", "w", "L", 1, 2}}) {
        EXPECT_TRUE(FailsUnmapped([&] { q().CreateEntity(ctx_, bad); })) << bad.ID;
    }

    // The row exists, so the 0 shows that the statement itself leaves core labels alone.
    EXPECT_EQ(q().UpdateEntityLabel(ctx_, {"Cosas", "product"}), 0);
    EXPECT_EQ(q().UpdateEntityLabel(ctx_, {"Vales", "ext-a.bonos"}), 1);
    EXPECT_EQ(q().SetOwnerEntitiesActive(ctx_, {0, "core"}), 0);
    // Counts "ext-a.tickets" and "ext-a.bonos"; the entity of "aaa" is not touched.
    EXPECT_EQ(q().SetOwnerEntitiesActive(ctx_, {0, "ext-a"}), 2);
    EXPECT_EQ(q().GetEntity(ctx_, "ext-a.bonos"), (Entity{"ext-a.bonos", "ext-a", "bonos", "Vales", 3, 0}));
    EXPECT_EQ(q().GetEntity(ctx_, "product").Active, 1);
}

TEST_F(CustomFieldsTables, AnEntityWithFieldsInAnyTenantCannotBeDeleted) {
    // The field belongs to "other" only. Since the registry is shared, one tenant's field is
    // enough to hold the entity for all.
    Def("f-t", "ext-a.tickets", "nota", "Nota", "text", std::nullopt, 1, 1, std::nullopt, "other");
    EXPECT_EQ(q().CountEntityFieldDefs(ctx_, "ext-a.tickets"), 1);
    EXPECT_EQ(q().CountEntityFieldDefs(ctx_, "product"), 3);
    EXPECT_TRUE(FailsWith([&] { q().DeleteEntity(ctx_, "ext-a.tickets"); }, ErrForeignKeyViolation));
    // With its last field gone the entity can be deleted; the order cannot be reversed.
    EXPECT_EQ(q().DeleteCustomFieldDef(ctx_, {"other", "ext-a.tickets", "f-t"}), 1);
    EXPECT_EQ(q().DeleteEntity(ctx_, "ext-a.tickets"), 1);
    EXPECT_EQ(q().DeleteEntity(ctx_, "ext-a.tickets"), 0);
    // It succeeds because no field refers to "customer" here, so a caller that wants to keep core
    // entities has to check for that first.
    EXPECT_EQ(q().DeleteEntity(ctx_, "customer"), 1) << "the statement itself does not spare the core";
}

// Pins the SQLite query plans, so that a changed statement or index that falls back to scanning a
// table makes a test fail.
TEST_F(CustomFieldsTables, StatementsUseTheIndexesMadeForThem) {
    struct Case {
        const char* name;
        std::function<void(const Queries&)> run;
        const char* index;
    };
    // The ids given need not exist, as only the plan matters. SQLite itself names the
    // "sqlite_autoindex" one after the table and a running number, so changing the table's unique
    // constraints can change that name.
    const Case cases[] = {
        {"ListCustomFieldValuesByField",
         [&](const Queries& s) {
             s.ListCustomFieldValuesByField(ctx_, {"local", "f"});
         },
         "INDEX custom_field_values_field_value (field_id=?)"},
        {"WrapCustomFieldValues",
         [&](const Queries& s) {
             s.WrapCustomFieldValues(ctx_, {"local", "f"});
         },
         "INDEX custom_field_values_field_value (field_id=?)"},
        {"UnwrapCustomFieldValues",
         [&](const Queries& s) {
             s.UnwrapCustomFieldValues(ctx_, {"local", "f"});
         },
         "INDEX custom_field_values_field_value (field_id=?)"},
        {"ListCustomFieldDefs (used_by)",
         [&](const Queries& s) {
             // A covering index holds every column needed, so the values are counted without
             // reading the table's rows.
             s.ListCustomFieldDefs(ctx_, {"local", "product"});
         },
         "COVERING INDEX custom_field_values_field_value (field_id=?)"},
        {"ListCustomFieldValuesByRecord",
         [&](const Queries& s) {
             s.ListCustomFieldValuesByRecord(ctx_, {"local", "product", "p"});
         },
         "INDEX sqlite_autoindex_custom_field_values_1 (entity=? AND entity_id=?)"},
        {"DeleteRecordCustomFieldValues",
         [&](const Queries& s) {
             s.DeleteRecordCustomFieldValues(ctx_, {"local", "product", "p"});
         },
         "INDEX sqlite_autoindex_custom_field_values_1 (entity=? AND entity_id=?)"},
        {"ReleaseCustomFieldDefs",
         [&](const Queries& s) {
             s.ReleaseCustomFieldDefs(ctx_, {"local", "x"});
         },
         "INDEX custom_field_defs_declared_by (tenant_id=? AND declared_by=?)"},
        {"DeleteCustomFieldDefsByDeclarer",
         [&](const Queries& s) {
             s.DeleteCustomFieldDefsByDeclarer(ctx_, {"local", "x"});
         },
         "INDEX custom_field_defs_declared_by (tenant_id=? AND declared_by=?)"},
    };
    for (const Case& c : cases) {
        std::string plan = PlanOf(c.run);
        // Searches for a part of the plan, since a plan can have several steps. An entry starting
        // with "INDEX" also accepts a covering use of the same index.
        EXPECT_NE(plan.find(c.index), std::string::npos) << c.name << "\n" << plan;
    }
}

}  // namespace
}  // namespace qv::store::sqlite::db
