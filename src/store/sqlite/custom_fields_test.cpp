/*
 * Runs the custom field repository against a test store and checks it twice over, through its own
 * methods and by raw SQL on the tables. The base fixture registers an extension entity and
 * supplies helpers that create definitions, replace values and flatten results into comparable
 * lines. A derived fixture loads five records for the query tests. The fixtures share one store,
 * context and clock per test, and creating a field moves that clock, so creation order is also
 * time order.
 */
#include "store/sqlite/custom_fields.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "store/errors.hpp"
#include "store/sqlite/catalog_repo_test_util.hpp"
#include "store/sqlite/entities.hpp"

namespace qv::store::sqlite {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::Lines;
using Json = base::json::Value;

domain::CustomFieldConfig Options(bool multiple, std::vector<domain::CustomFieldOption> options) {
    // Read before the move on the next line, which may leave the vector empty. Two options give 3,
    // and none gives 1.
    const int64_t next = static_cast<int64_t>(options.size()) + 1;
    return {multiple, std::move(options), next};
}

// Holds what the tests share; the store, context and clock are inherited from CatalogRepoTest.
class CustomFieldRepoTest : public testing::CatalogRepoTest {
protected:
    void SetUp() override {
        CatalogRepoTest::SetUp();
        // A definition must name a registered entity, so "ext.cosas" has to exist before a test
        // puts fields on it. Otherwise Create fails with ErrForeignKeyViolation.
        entityRepo(*store_).Create(ctx_, {"ext.cosas", "ext", "cosas", "Cosas", true, 1});
    }

    // Builds a new repository per call, which is cheap because it holds just a pointer and a
    // reference. Passing the fixture's clock makes created_at predictable.
    customFieldRepo fields() { return customFieldRepo(*store_, clock_); }

    // Returns the new id. The label is "Etiqueta " plus the key, and the uniqueness test relies on
    // that wording.
    std::string Field(const std::string& entity, const std::string& key, const std::string& type,
                      std::optional<domain::CustomFieldConfig> config = std::nullopt, int64_t position = 0,
                      const std::string& declaredBy = "") {
        // Gives each definition its own millisecond, so that fields at the same position have a
        // definite order by creation time.
        clock_.Advance(std::chrono::milliseconds(1));
        return fields().Create(ctx_, {entity, key, "Etiqueta " + key, type, std::move(config), declaredBy},
                               position);
    }

    // SetValues as the services call it: inside a transaction.
    void SetValues(const std::string& entity, const std::string& record,
                   const std::vector<domain::CustomFieldValue>& values) {
        // The repository must come from `tx`: one built on store_ would write outside this
        // transaction. An exception from the callback rolls everything back, which the failure
        // cases below depend on.
        store_->WithTx(ctx_,
                       [&](store::Store& tx) { tx.CustomFields()->SetValues(ctx_, entity, record, values); });
    }

    // Keeps the order of its input, so comparing the lines checks the sorting as well as the
    // content.
    static Lines Keys(const std::vector<domain::CustomFieldDef>& defs) {
        Lines out;
        for (const domain::CustomFieldDef& d : defs) out.push_back(d.Entity + ":" + d.Key);
        return out;
    }

    // Prints what FieldId holds, which is a field id for Values but a record id for FieldValues;
    // hence lines such as "r1=a1" below.
    static Lines Text(const std::vector<domain::CustomFieldValue>& values) {
        Lines out;
        for (const domain::CustomFieldValue& v : values) out.push_back(v.FieldId + "=" + v.Value);
        return out;
    }
};

// Positions 2, 1, 2 are given in creation order, so a list sorted by creation alone would fail.
// "color" and "ext9.peso" tie at 2 and fall back to creation time, one millisecond apart.
TEST_F(CustomFieldRepoTest, DefinitionsRoundTripInFieldOrder) {
    domain::CustomFieldConfig config = Options(true, {{"1", "Rojo"}, {"2", "Azul"}});
    const std::string later = Field("product", "color", "list", config, 2);
    const std::string first = Field("product", "marca", "text", std::nullopt, 1);
    const std::string tie = Field("product", "ext9.peso", "number", std::nullopt, 2, "ext9");
    Field("customer", "marca", "text");

    domain::CustomFieldDef d = fields().Get(ctx_, "product", later);
    EXPECT_EQ(d.Id, later);
    EXPECT_EQ(d.Entity, "product");
    EXPECT_EQ(d.Key, "color");
    EXPECT_EQ(d.Label, "Etiqueta color");
    EXPECT_EQ(d.Type, "list");
    EXPECT_EQ(d.Config, config);
    EXPECT_EQ(d.Position, 2);
    EXPECT_EQ(d.DeclaredBy, "");
    EXPECT_EQ(d.UsedBy, 0);
    EXPECT_EQ(fields().Get(ctx_, "product", tie).DeclaredBy, "ext9");
    EXPECT_FALSE(fields().Get(ctx_, "product", first).Config.has_value());
    // An absent configuration and an empty declarer are stored as NULL. This field was the second
    // of four, and the clock moved twice after it, hence Now() - 2.
    EXPECT_EQ(
        Rows("SELECT config IS NULL, declared_by IS NULL, created_at FROM custom_field_defs WHERE id = ?",
             {first}),
        Lines{"1|1|" + std::to_string(clock_.Now() - 2)});
    // Compares the stored JSON as plain text, so key names, key order and spacing all count.
    // "next" is 3 because Options received two entries.
    EXPECT_EQ(
        Rows("SELECT config FROM custom_field_defs WHERE id = ?", {later}),
        Lines{
            R"({"multiple":true,"options":[{"value":"1","label":"Rojo"},{"value":"2","label":"Azul"}],"next":3})"});

    // Position, then creation time, then id.
    EXPECT_EQ(Keys(fields().List(ctx_, "product")),
              (Lines{"product:marca", "product:color", "product:ext9.peso"}));
    // The id exists, but under "product"; asking for it under "customer" must miss.
    EXPECT_TRUE(FailsWith([&] { fields().Get(ctx_, "customer", later); }, ErrNotFound));
    EXPECT_TRUE(store_->ForTenant("other")->CustomFields()->List(ctx_, "product").empty());
}

TEST_F(CustomFieldRepoTest, KeysAndLabelsAreUniquePerEntityLabelsWithoutCase) {
    Field("product", "marca", "text");
    EXPECT_TRUE(FailsWith(
        [&] {
            // The key is new, and the label differs from "Etiqueta marca" in case alone, which is
            // enough to conflict.
            fields().Create(ctx_, {"product", "otra", "ETIQUETA MARCA", "text", {}, ""}, 0);
        },
        ErrConflict));
    EXPECT_TRUE(FailsWith(
        [&] {
            // Here the label is new and the key is the repeated part, so each rule is tested
            // without the other.
            fields().Create(ctx_, {"product", "marca", "Otra", "text", {}, ""}, 0);
        },
        ErrConflict));
    // Another entity may reuse both key and label. Called without a failure check, so an exception
    // here fails the test.
    fields().Create(ctx_, {"provider", "marca", "Etiqueta marca", "text", {}, ""}, 0);
    EXPECT_TRUE(FailsWith(
        [&] {
            fields().Create(ctx_, {"nadie.nada", "k", "L", "text", {}, ""}, 0);
        },
        ErrForeignKeyViolation));
    // The configuration goes with the list types and only with them.
    EXPECT_TRUE(FailsUnmapped([&] { fields().Create(ctx_, {"product", "a", "A", "list", {}, ""}, 0); }));
    // The opposite mismatch: a text field is refused when it has a configuration, even one with no
    // options.
    EXPECT_TRUE(FailsUnmapped([&] {
        fields().Create(ctx_, {"product", "b", "B", "text", Options(false, {}), ""}, 0);
    }));
}

TEST_F(CustomFieldRepoTest, StoredConfigurationsReadLeniently) {
    const std::string id =
        Field("product", "sino", "two_options", Options(false, {{"s", "Sí"}, {"n", "No"}}));
    // Writes the column directly, since the repository would store a full configuration. Both
    // "multiple" and "options" are absent here.
    Exec(R"(UPDATE custom_field_defs SET config = '{"next":4}' WHERE id = ?)", {id});
    std::optional<domain::CustomFieldConfig> config = fields().Get(ctx_, "product", id).Config;
    ASSERT_TRUE(config.has_value());
    // Missing options must read as an empty list, not as no list, so a caller can go through them
    // without a special case.
    ASSERT_TRUE(config->Options.has_value());
    EXPECT_TRUE(config->Options->empty());
    EXPECT_EQ(config->Next, 4);

    // Still valid JSON, but "next" is text where a number is needed, so decoding fails instead of
    // falling back to a default.
    Exec(R"(UPDATE custom_field_defs SET config = '{"next":"x"}' WHERE id = ?)", {id});
    try {
        // One unreadable row fails the whole listing; it is not skipped silently.
        fields().List(ctx_, "product");
        ADD_FAILURE() << "a configuration that does not decode was read";
    } catch (const base::Error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("sqlite: configuración de campo guardada: "))
            << e.what();
        // The decoding error stays attached as a cause beneath the message that gives the context.
        EXPECT_FALSE(e.Causes().empty());
    }
}

TEST_F(CustomFieldRepoTest, ChangesToOneDefinitionReportAMissingRow) {
    const std::string id =
        Field("product", "ext9.talla", "list", Options(false, {{"1", "Chica"}}), 0, "ext9");
    fields().Update(ctx_, "product", id, "Talla", Options(false, {{"1", "Chica"}, {"2", "Grande"}}), 4);
    domain::CustomFieldDef d = fields().Get(ctx_, "product", id);
    EXPECT_EQ(d.Label, "Talla");
    EXPECT_EQ(d.Position, 4);
    EXPECT_EQ(d.Config->Options->size(), 2u);
    // Update has no declarer parameter and must leave the stored one alone. SetDeclaration is the
    // call that writes it.
    EXPECT_EQ(d.DeclaredBy, "ext9");

    fields().SetDeclaration(ctx_, "product", id, "Talla 2", Options(true, {}), 5, "ext9");
    EXPECT_TRUE(fields().Get(ctx_, "product", id).Config->Multiple);
    // Type and configuration change in one call because they must agree: a text field may not keep
    // the list's configuration.
    fields().ConvertType(ctx_, "product", id, "text", std::nullopt);
    EXPECT_EQ(fields().Get(ctx_, "product", id).Type, "text");
    fields().Archive(ctx_, "product", id, "archivado_1", "Talla (archivado)");
    d = fields().Get(ctx_, "product", id);
    EXPECT_EQ(d.Key, "archivado_1");
    // Archiving dropped "ext9" by itself; no argument asked for it.
    EXPECT_EQ(d.DeclaredBy, "");

    // The entity is part of the key.
    EXPECT_TRUE(FailsWith([&] { fields().Update(ctx_, "customer", id, "X", std::nullopt, 0); }, ErrNotFound));
    EXPECT_TRUE(FailsWith(
        [&] { fields().SetDeclaration(ctx_, "product", "nope", "X", std::nullopt, 0, "e"); }, ErrNotFound));
    EXPECT_TRUE(
        FailsWith([&] { fields().ConvertType(ctx_, "product", "nope", "text", std::nullopt); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { fields().Archive(ctx_, "product", "nope", "k", "l"); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { fields().Delete(ctx_, "customer", id); }, ErrNotFound));
    fields().Delete(ctx_, "product", id);
    // Deleting twice is reported as a missing row, not accepted as already done.
    EXPECT_TRUE(FailsWith([&] { fields().Delete(ctx_, "product", id); }, ErrNotFound));
}

// Creates "ext9.b" before "ext9.a" but at a later position, so the expected order cannot come from
// creation time.
TEST_F(CustomFieldRepoTest, DeclaredFieldsAreListedReleasedAndDeletedByExtension) {
    const std::string p2 = Field("product", "ext9.b", "text", std::nullopt, 2, "ext9");
    const std::string p1 = Field("product", "ext9.a", "text", std::nullopt, 1, "ext9");
    const std::string c = Field("customer", "ext9.c", "text", std::nullopt, 9, "ext9");
    Field("product", "ext1.z", "text", std::nullopt, 0, "ext1");
    Field("product", "mio", "text");
    const std::string product = Product("Café");
    SetValues("product", product, {{p1, "uno"}});

    // Entity sorts before position: the customer field at 9 comes ahead of the product fields at 1
    // and 2.
    EXPECT_EQ(Keys(fields().ListByDeclarer(ctx_, "ext9")),
              (Lines{"customer:ext9.c", "product:ext9.a", "product:ext9.b"}));
    // Declarer sorts first here, so ext1 leads although "customer" comes before "product". "mio"
    // has no declarer and is left out.
    EXPECT_EQ(Keys(fields().ListDeclared(ctx_)),
              (Lines{"product:ext1.z", "customer:ext9.c", "product:ext9.a", "product:ext9.b"}));
    // One record holds a value of this field. The definition was created before that value, so the
    // count follows later writes.
    EXPECT_EQ(fields().Get(ctx_, "product", p1).UsedBy, 1);

    // The count is of definitions released. The repeat finds none still declared by ext1 and
    // returns 0.
    EXPECT_EQ(fields().Release(ctx_, "ext1"), 1);
    EXPECT_EQ(fields().Release(ctx_, "ext1"), 0);
    EXPECT_EQ(fields().DeleteByDeclarer(ctx_, "ext9"), 3);
    // The released field outlives its extension and keeps its "ext1.z" key. Both survivors are at
    // position 0, so creation time orders them.
    EXPECT_EQ(Keys(fields().List(ctx_, "product")), (Lines{"product:ext1.z", "product:mio"}));
    // The value "uno" belonged to one of the deleted fields and must not be left without a
    // definition.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM custom_field_values"), 0);
    EXPECT_TRUE(FailsWith([&] { fields().Get(ctx_, "customer", c); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { fields().Get(ctx_, "product", p2); }, ErrNotFound));
}

// `second` is created first but has the later position, so reading the values back shows which of
// the two orders them.
TEST_F(CustomFieldRepoTest, SetValuesReplacesARecordsValues) {
    const std::string second = Field("product", "b", "text", std::nullopt, 2);
    const std::string first = Field("product", "a", "text", std::nullopt, 1);
    const std::string ofCustomers = Field("customer", "c", "text");
    const std::string p = Product("Café");

    SetValues("product", p, {{second, "dos"}, {first, "uno"}});
    EXPECT_EQ(Text(fields().Values(ctx_, "product", p)), (Lines{first + "=uno", second + "=dos"}));
    // `first` is left out, so its "uno" has to disappear: the call replaces the set and does not
    // merge into it.
    SetValues("product", p, {{second, "otro"}});
    EXPECT_EQ(Text(fields().Values(ctx_, "product", p)), (Lines{second + "=otro"}));

    // `err` is a reference, so each row names one of the store's global errors without copying it.
    struct Case {
        const char* name;
        std::string entity;
        std::string record;
        std::vector<domain::CustomFieldValue> values;
        const base::Error& err;
    } cases[] = {
        {"missing product", "product", "nope", {{first, "x"}}, ErrNotFound},
        {"field of another entity", "product", p, {{ofCustomers, "x"}}, ErrNotFound},
        {"missing field", "product", p, {{"nope", "x"}}, ErrNotFound},
        {"field twice", "product", p, {{first, "x"}, {first, "y"}}, ErrConflict},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(FailsWith([&] { SetValues(c.entity, c.record, c.values); }, c.err)) << c.name;
        // The old value must survive each failure. With "field twice", the earlier steps of the
        // call are undone when the second entry conflicts.
        EXPECT_EQ(Text(fields().Values(ctx_, "product", p)), (Lines{second + "=otro"})) << c.name;
    }

    // Records of extension entities are not looked up.
    const std::string ext = Field("ext.cosas", "n", "number");
    SetValues("ext.cosas", "cualquier-id", {{ext, "4"}});
    EXPECT_EQ(Text(fields().Values(ctx_, "ext.cosas", "cualquier-id")), Lines{ext + "=4"});
    // An empty list is a valid call that clears the record, not a request to leave it as it is.
    SetValues("ext.cosas", "cualquier-id", {});
    EXPECT_TRUE(fields().Values(ctx_, "ext.cosas", "cualquier-id").empty());

    // A deleted product takes its values with it.
    store_->Products()->Delete(ctx_, p);
    // Counts table rows directly, which proves that the values are gone and not merely hidden from
    // Values.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM custom_field_values WHERE entity = 'product'"), 0);
}

TEST_F(CustomFieldRepoTest, ValuesByIdsMapsOnlyRecordsWithValues) {
    const std::string a = Field("ext.cosas", "a", "text", std::nullopt, 1);
    const std::string b = Field("ext.cosas", "b", "text", std::nullopt, 2);
    SetValues("ext.cosas", "r1", {{b, "b1"}, {a, "a1"}});
    SetValues("ext.cosas", "r2", {{b, "b2"}});
    SetValues("ext.cosas", "r3", {{a, "a3"}});

    // The ids hold a repeat, one without values and one with a double quote. The repeat must not
    // double r1's values, and the quote must not break the statement.
    std::map<std::string, std::vector<domain::CustomFieldValue>> got =
        fields().ValuesByIds(ctx_, "ext.cosas", {"r2", "r1", "sin-valores", "r1", "quote\"d"});
    // Checked before the lookups below, because operator[] on a map adds a key that is missing.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(Text(got["r1"]), (Lines{a + "=a1", b + "=b1"}));
    EXPECT_EQ(Text(got["r2"]), Lines{b + "=b2"});
    EXPECT_TRUE(fields().ValuesByIds(ctx_, "ext.cosas", {}).empty());
    // "r1" has values under "ext.cosas" alone; the same record id under another entity finds
    // nothing.
    EXPECT_TRUE(fields().ValuesByIds(ctx_, "product", {"r1"}).empty());

    // FieldValues lists a field's values by record, the record id in FieldId.
    EXPECT_EQ(Text(fields().FieldValues(ctx_, a)), (Lines{"r1=a1", "r3=a3"}));
}

TEST_F(CustomFieldRepoTest, ValuesWrapIntoArraysAndBack) {
    const std::string f = Field("ext.cosas", "l", "list", Options(false, {{"7", "Siete"}}));
    SetValues("ext.cosas", "r1", {{f, "7"}});
    // The inner quotes show that wrapping escapes the text as JSON instead of just putting
    // brackets around it.
    SetValues("ext.cosas", "r2", {{f, "a \"b\""}});
    fields().WrapValues(ctx_, f);
    EXPECT_EQ(Text(fields().FieldValues(ctx_, f)), (Lines{R"(r1=["7"])", R"(r2=["a \"b\""])"}));
    fields().UnwrapValues(ctx_, f);
    EXPECT_EQ(Text(fields().FieldValues(ctx_, f)), (Lines{"r1=7", "r2=a \"b\""}));

    // A value that is no array stops the whole statement.
    SetValues("ext.cosas", "r3", {{f, R"(["x"])"}});
    // r1 and r2 are plain again and r3 alone holds an array, so the call throws. The next check
    // shows that r3 was not unwrapped either.
    EXPECT_ANY_THROW(fields().UnwrapValues(ctx_, f));
    EXPECT_EQ(Text(fields().FieldValues(ctx_, f)), (Lines{"r1=7", "r2=a \"b\"", R"(r3=["x"])"}));
}

// Records r1..r5 of "ext.cosas" with a text, a number, a date and a
// multiple-choice list field.
class QueryRecordsTest : public CustomFieldRepoTest {
protected:
    // The gaps are deliberate: r2 has no tags, r4 no date or tags, and r5 just a name, so
    // conditions also meet records without a value. The other tenant's 'Abc' equals r3's name and
    // would add r9 to the "eq" result if tenants mixed.
    void SetUp() override {
        CustomFieldRepoTest::SetUp();
        name_ = Field("ext.cosas", "nombre", "text");
        weight_ = Field("ext.cosas", "peso", "number");
        date_ = Field("ext.cosas", "fecha", "date");
        tags_ = Field("ext.cosas", "etiquetas", "list", Options(true, {{"a", "A"}, {"b", "B"}}));
        SetValues("ext.cosas", "r1",
                  {{name_, "100%_puro"}, {weight_, "9"}, {date_, "2024-01-05"}, {tags_, R"(["a","b"])"}});
        SetValues("ext.cosas", "r2", {{name_, "100x puro"}, {weight_, "10"}, {date_, "2024-02-01"}});
        SetValues("ext.cosas", "r3",
                  {{name_, "Abc"}, {weight_, "10.5"}, {date_, "2023-12-31"}, {tags_, R"(["b"])"}});
        SetValues("ext.cosas", "r4", {{name_, "abd"}, {weight_, "-1"}});
        SetValues("ext.cosas", "r5", {{name_, "x' OR 1=1 --"}});
        // Another tenant's value of the same field id never matches.
        Exec(
            "INSERT INTO custom_field_values (tenant_id, entity, entity_id, field_id, value) "
            "VALUES ('other', 'ext.cosas', 'r9', ?, 'Abc')",
            {name_});
    }

    // By default it starts before the first id, and a limit of 100 is well above the five records,
    // so paging does not affect the results.
    std::vector<std::string> Query(const std::vector<domain::FieldRecordFilter>& filters,
                                   const std::string& after = "", int64_t limit = 100) {
        return fields().QueryRecords(ctx_, "ext.cosas", filters, after, limit);
    }

    domain::FieldRecordFilter On(const std::string& field, const std::string& type, const std::string& op,
                                 Json value) const {
        // The third member is set for list fields, which holds here because the one list field in
        // this fixture takes multiple values.
        return {field, type, type == "list", op, std::move(value)};
    }

    std::string name_, weight_, date_, tags_;
};

// Weights show why the type matters: "gt" 9.5 finds 10 and 10.5, while as text "10" sorts before
// "9.5" and both would be lost. An unescaped "100%_" would also find r2's "100x puro". "ne"
// returns just records that hold a value, and ids come sorted whatever the order given to "in".
TEST_F(QueryRecordsTest, EachOperatorTestsTheStoredValue) {
    struct Case {
        domain::FieldRecordFilter filter;
        Lines ids;
    } cases[] = {
        {On(name_, "text", "eq", "Abc"), {"r3"}},
        {On(name_, "text", "ne", "Abc"), {"r1", "r2", "r4", "r5"}},
        {On(name_, "text", "in", Json::Array{"abd", "Abc", "zz"}), {"r3", "r4"}},
        // "%" and "_" are taken literally; ASCII letters match either case.
        {On(name_, "text", "prefix", "100%_"), {"r1"}},
        {On(name_, "text", "prefix", "100"), {"r1", "r2"}},
        {On(name_, "text", "prefix", "AB"), {"r3", "r4"}},
        {On(name_, "text", "prefix", "a\\"), {}},
        // A backslash is no escape of its own: "a\b" would otherwise find "abd".
        {On(name_, "text", "prefix", "a\\b"), {}},
        {On(name_, "text", "prefix", ""), {"r1", "r2", "r3", "r4", "r5"}},
        // Numbers compare as numbers (10 after 9), dates as text.
        {On(weight_, "number", "gt", 9.5), {"r2", "r3"}},
        {On(weight_, "number", "gte", Json(base::json::Number("10"))), {"r2", "r3"}},
        {On(weight_, "number", "lt", 0.0), {"r4"}},
        {On(weight_, "number", "lte", "9"), {"r1", "r4"}},
        {On(date_, "date", "gt", "2024-01-01"), {"r1", "r2"}},
        {On(date_, "date", "lte", "2024-01-05"), {"r1", "r3"}},
        {On(tags_, "list", "contains", "b"), {"r1", "r3"}},
        // Values are bound, never read as SQL.
        {On(name_, "text", "eq", "x' OR 1=1 --"), {"r5"}},
        {On(name_, "text", "eq", "' OR '1'='1"), {}},
    };
    for (const Case& c : cases) {
        // The cases share this one check, so the operator and value are printed to tell which of
        // them failed.
        EXPECT_EQ(Query({c.filter}), c.ids) << c.filter.Op << " " << base::json::Marshal(c.filter.Value);
    }
}

TEST_F(QueryRecordsTest, ConditionsCombineAndPageById) {
    // The prefix finds r1 and r2, the weight finds r2 and r3, and both conditions must hold, which
    // leaves r2.
    EXPECT_EQ(Query({On(name_, "text", "prefix", "100"), On(weight_, "number", "gt", 9.5)}), Lines{"r2"});
    EXPECT_EQ(Query({On(tags_, "list", "contains", "b"), On(name_, "text", "ne", "x"),
                     On(weight_, "number", "gte", 9), On(date_, "date", "gt", "2024-01-01")}),
              Lines{"r1"});
    // A record without a value of a condition's field never matches it.
    EXPECT_EQ(Query({On(name_, "text", "prefix", ""), On(tags_, "list", "contains", "a")}), Lines{"r1"});

    // An empty prefix matches each record that has a name, which gives the paging checks a known
    // list, r1 to r5.
    const domain::FieldRecordFilter all = On(name_, "text", "prefix", "");
    EXPECT_EQ(Query({all}, "", 2), (Lines{"r1", "r2"}));
    // The after id is exclusive: the last id of one page starts the next without being repeated.
    EXPECT_EQ(Query({all}, "r2", 2), (Lines{"r3", "r4"}));
    EXPECT_EQ(Query({all}, "r5", 2), Lines{});
    // A limit of 0 means no rows, not an unlimited page.
    EXPECT_EQ(Query({all}, "r1", 0), Lines{});

    // Inside a transaction the query sees its writes.
    store_->WithTx(ctx_, [&](store::Store& tx) {
        tx.CustomFields()->SetValues(ctx_, "ext.cosas", "r6", {{name_, "nuevo"}});
        EXPECT_EQ(tx.CustomFields()->QueryRecords(ctx_, "ext.cosas", {all}, "r4", 10), (Lines{"r5", "r6"}));
        // store_ reads outside the open transaction, so it does not see the uncommitted r6.
        EXPECT_EQ(store_->CustomFields()->QueryRecords(ctx_, "ext.cosas", {all}, "r4", 10), Lines{"r5"});
    });
}

TEST_F(QueryRecordsTest, MalformedFiltersArePlainErrors) {
    // Returns the error's text, or "no error" when the query passes, so a filter wrongly accepted
    // shows up as a readable mismatch.
    auto message = [&](const std::vector<domain::FieldRecordFilter>& filters) -> std::string {
        try {
            Query(filters);
        } catch (const base::Error& e) {
            // A malformed filter is the caller's mistake and must not look like a missing row or a
            // conflict, which callers may handle differently.
            EXPECT_FALSE(base::Is(e, ErrNotFound) || base::Is(e, ErrConflict)) << e.what();
            return e.what();
        }
        return "no error";
    };
    // No conditions is an error, since it would otherwise have to mean each record of the entity.
    EXPECT_EQ(message({}), "sqlite: consulta sin condiciones");
    EXPECT_EQ(message({On(name_, "text", "like", "x")}), "sqlite: operador de campo inválido: \"like\"");
    EXPECT_EQ(message({On(name_, "text", "eq) OR (1=1", "x")}),
              "sqlite: operador de campo inválido: \"eq) OR (1=1\"");
    EXPECT_EQ(message({On(name_, "text", "in", Json::Array{})}), "sqlite: in vacío o inválido");
    EXPECT_EQ(message({On(name_, "text", "in", "Abc")}), "sqlite: in vacío o inválido");
    // One element that is not text spoils the list for this text field; it is neither skipped nor
    // converted.
    EXPECT_EQ(message({On(name_, "text", "in", Json::Array{"Abc", 3})}), "sqlite: in vacío o inválido");
    EXPECT_EQ(message({On(name_, "text", "prefix", 3)}), "sqlite: prefix sin texto");
    // A later condition's fault stops the query as well.
    EXPECT_EQ(message({On(name_, "text", "eq", "Abc"), On(name_, "text", "nope", "x")}),
              "sqlite: operador de campo inválido: \"nope\"");
}

}  // namespace
}  // namespace qv::store::sqlite
