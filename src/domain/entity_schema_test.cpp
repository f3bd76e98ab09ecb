#include "domain/entity_schema.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "domain/errors.hpp"
#include "domain/test_util.hpp"

namespace qv::domain {
namespace {

namespace json = base::json;
using testing::Refusal;
using testing::Repeat;

EntityField Field(std::string name, std::string_view type, std::string label = "Etiqueta") {
    return EntityField{std::move(name), std::move(label), std::string(type), false, {}};
}

// Expected output of a value that comes back unchanged.
constexpr const char* kSame = "=";

TEST(EntityValue, CanonicalFormsByType) {
    struct Case {
        std::string_view type;
        json::Value in;
        const char* want;  // canonical JSON, kSame, or nullptr when refused
    };
    const std::string big(kEntityTextMaxBytes, 'a');
    const Case cases[] = {
        // Null passes for every type.
        {EntityFieldInteger, json::Value(), "null"},
        {EntityFieldDate, json::Value(), "null"},
        {EntityFieldText, json::Value(""), "\"\""},
        {EntityFieldText, json::Value(big), kSame},
        {EntityFieldText, json::Value(big + "a"), nullptr},
        {EntityFieldText, json::Value("\xff"), nullptr},
        {EntityFieldText, json::Value(5), nullptr},
        {EntityFieldDate, json::Value("2024-02-29"), "\"2024-02-29\""},
        {EntityFieldDate, json::Value("2023-02-29"), nullptr},
        {EntityFieldDate, json::Value("2024-02-30"), nullptr},
        {EntityFieldDate, json::Value("2024-2-01"), nullptr},
        {EntityFieldDate, json::Value(" 2024-02-01"), nullptr},
        {EntityFieldDate, json::Value(20240201), nullptr},
        {EntityFieldBoolean, json::Value(true), "true"},
        {EntityFieldBoolean, json::Value(1), nullptr},
        {EntityFieldBoolean, json::Value("true"), nullptr},
        {EntityFieldNumber, json::Value(5), "5"},
        {EntityFieldNumber, json::Value(json::Number("1e2")), "100"},
        {EntityFieldNumber, json::Value(json::Number("0.10")), "0.1"},
        {EntityFieldNumber, json::Value(json::Number("1e400")), nullptr},
        {EntityFieldNumber, json::Value(json::Number("12abc")), nullptr},
        {EntityFieldNumber, json::Value("5"), nullptr},
        {EntityFieldInteger, json::Value(json::Number("9007199254740992")), "9007199254740992"},
        {EntityFieldInteger, json::Value(json::Number("-9007199254740992")), "-9007199254740992"},
        // Exact judgement: a double would round these to 2^53 and accept them.
        {EntityFieldInteger, json::Value(json::Number("9007199254740993")), nullptr},
        {EntityFieldInteger, json::Value(int64_t{9007199254740993}), nullptr},
        {EntityFieldInteger, json::Value(json::Number("9007199254740992.5")), nullptr},
        {EntityFieldInteger, json::Value(json::Number("9.007199254740993e15")), nullptr},
        {EntityFieldInteger, json::Value(9007199254740992.0), "9007199254740992"},
        {EntityFieldInteger, json::Value(json::Number("3.0")), "3"},
        {EntityFieldInteger, json::Value(json::Number("1.2e1")), "12"},
        {EntityFieldInteger, json::Value(json::Number("1200e-2")), "12"},
        {EntityFieldInteger, json::Value(json::Number("-0.0")), "0"},
        {EntityFieldInteger, json::Value(3.5), nullptr},
        {EntityFieldInteger, json::Value(json::Number("1e-400")), nullptr},
        {EntityFieldDatetime, json::Value(json::Number("9223372036854775807")), "9223372036854775807"},
        {EntityFieldDatetime, json::Value(json::Number("9223372036854775808")), nullptr},
        {EntityFieldDatetime, json::Value(json::Number("1.7e12")), "1700000000000"},
        {EntityFieldDatetime, json::Value(0), "0"},
        {EntityFieldDatetime, json::Value(-1), nullptr},
        {EntityFieldDatetime, json::Value("1700000000000"), nullptr},
        {"json", json::Value(1), nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const EntityField field = Field("campo", c.type);
        const std::string label = "case " + std::to_string(i) + " (" + std::string(c.type) + ")";
        if (c.want == nullptr) {
            std::optional<Error> err = Refusal([&] { NormalizeEntityValue(field, c.in); });
            ASSERT_TRUE(err) << label;
            EXPECT_EQ(err->Code, "invalid-field-value") << label;
            EXPECT_EQ(err->Status, 400) << label;
            EXPECT_EQ(err->Message,
                      "El campo «campo» requiere un valor válido de tipo " + std::string(c.type) + ".")
                << label;
            continue;
        }
        json::Value got = NormalizeEntityValue(field, c.in);
        if (c.want == kSame) {
            EXPECT_EQ(got, c.in) << label;
        } else {
            EXPECT_EQ(json::Marshal(got), c.want) << label;
        }
        // Canonical values are fixed points of the rule.
        EXPECT_EQ(NormalizeEntityValue(field, got), got) << label;
    }
}

EntitySchema Lotes() {
    EntitySchema s{"lote", "  Lotes de producción ", {Field("codigo", EntityFieldText, " Código ")}, {}};
    EntityField qty = Field("cantidad", EntityFieldInteger, "Cantidad");
    qty.Default = json::Value(json::Number("3.0"));
    qty.Required = true;
    s.Fields.push_back(qty);
    s.Fields.push_back(Field("caducidad", EntityFieldDate, "Caducidad"));
    s.Indexes.push_back(EntityIndex{"por_codigo", {"codigo", "caducidad"}, true});
    return s;
}

TEST(EntitySchema, NormalizeTrimsLabelsAndMakesDefaultsCanonical) {
    const EntitySchema in = Lotes();
    const EntitySchema copy = in;  // NOLINT(performance-unnecessary-copy-initialization): compared below
    EntitySchema out = in.Normalize();
    EXPECT_EQ(in, copy);
    EXPECT_EQ(json::Marshal(out),
              R"({"name":"lote","label":"Lotes de producción","fields":[)"
              R"({"name":"codigo","label":"Código","type":"text"},)"
              R"({"name":"cantidad","label":"Cantidad","type":"integer","required":true,"default":3},)"
              R"({"name":"caducidad","label":"Caducidad","type":"date"}],)"
              R"("indexes":[{"name":"por_codigo","fields":["codigo","caducidad"],"unique":true}]})");
    out.Indexes.clear();
    EXPECT_EQ(json::Marshal(out).find("indexes"), std::string::npos);

    // The stored form reads back (numbers as exact text) and normalises to itself.
    EntitySchema stored = json::Decode<EntitySchema>(json::Marshal(in.Normalize()));
    EXPECT_EQ(stored.Normalize(), in.Normalize());
}

TEST(EntitySchema, RulesInOrder) {
    struct Case {
        const char* name;
        std::function<void(EntitySchema&)> edit;
        const char* message;  // nullptr: accepted
    };
    const std::string name32(32, 'a');
    const Case cases[] = {
        {"valid", [](EntitySchema&) {}, nullptr},
        {"capital", [](EntitySchema& s) { s.Name = "Lote"; }, "Nombre de entidad inválido: Lote"},
        {"leading digit", [](EntitySchema& s) { s.Name = "1lote"; }, "Nombre de entidad inválido: 1lote"},
        {"trailing newline", [](EntitySchema& s) { s.Name = "lote\n"; },
         "Nombre de entidad inválido: lote\n"},
        {"33 characters", [](EntitySchema& s) { s.Name = std::string(33, 'a'); },
         "Nombre de entidad inválido: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"32 characters everywhere",
         [&](EntitySchema& s) {
             s.Name = name32;
             s.Fields[0].Name = name32;
             s.Indexes[0].Fields[0] = name32;
         },
         nullptr},
        {"blank label", [](EntitySchema& s) { s.Label = " \t\u3000"; }, "Etiqueta de entidad inválida: lote"},
        {"60 accented", [](EntitySchema& s) { s.Label = Repeat("é", 60); }, nullptr},
        {"61 accented", [](EntitySchema& s) { s.Label = Repeat("é", 61); },
         "Etiqueta de entidad inválida: lote"},
        {"61 characters", [](EntitySchema& s) { s.Label = std::string(61, 'x'); },
         "Etiqueta de entidad inválida: lote"},
        {"no fields",
         [](EntitySchema& s) {
             s.Fields.clear();
             s.Indexes.clear();
         },
         "Cantidad de campos inválida en lote"},
        {"40 fields",
         [](EntitySchema& s) {
             while (s.Fields.size() < 40)
                 s.Fields.push_back(Field("f" + std::to_string(s.Fields.size()), "text"));
         },
         nullptr},
        {"41 fields",
         [](EntitySchema& s) {
             while (s.Fields.size() < 41)
                 s.Fields.push_back(Field("f" + std::to_string(s.Fields.size()), "text"));
         },
         "Cantidad de campos inválida en lote"},
        {"reserved rev", [](EntitySchema& s) { s.Fields[2].Name = "rev"; },
         "Nombre de campo inválido, reservado o repetido: rev"},
        {"reserved tenant_id", [](EntitySchema& s) { s.Fields[2].Name = "tenant_id"; },
         "Nombre de campo inválido, reservado o repetido: tenant_id"},
        {"repeated field", [](EntitySchema& s) { s.Fields[2].Name = "codigo"; },
         "Nombre de campo inválido, reservado o repetido: codigo"},
        {"field label blank", [](EntitySchema& s) { s.Fields[1].Label = " "; },
         "Etiqueta inválida del campo cantidad"},
        {"field type json", [](EntitySchema& s) { s.Fields[1].Type = "json"; },
         "Tipo inválido del campo cantidad"},
        {"default 2^53+1 as text",
         [](EntitySchema& s) { s.Fields[1].Default = json::Value(json::Number("9007199254740993")); },
         "Valor por omisión inválido del campo cantidad"},
        {"default 3.5", [](EntitySchema& s) { s.Fields[1].Default = json::Value(3.5); },
         "Valor por omisión inválido del campo cantidad"},
        {"datetime default -1",
         [](EntitySchema& s) {
             s.Fields[1].Type = "datetime";
             s.Fields[1].Default = json::Value(-1);
         },
         "Valor por omisión inválido del campo cantidad"},
        {"date default 30 Feb", [](EntitySchema& s) { s.Fields[2].Default = json::Value("2024-02-30"); },
         "Valor por omisión inválido del campo caducidad"},
        {"date default 29 Feb leap", [](EntitySchema& s) { s.Fields[2].Default = json::Value("2024-02-29"); },
         nullptr},
        {"nine indexes",
         [](EntitySchema& s) {
             for (int i = 0; i < 8; ++i)
                 s.Indexes.push_back(EntityIndex{"i" + std::to_string(i), {"codigo"}, false});
         },
         "Demasiados índices en lote"},
        {"repeated index", [](EntitySchema& s) { s.Indexes.push_back(s.Indexes[0]); },
         "Nombre de índice inválido o repetido: por_codigo"},
        {"index named like a field", [](EntitySchema& s) { s.Indexes[0].Name = "codigo"; }, nullptr},
        {"index of five fields",
         [](EntitySchema& s) {
             s.Indexes[0].Fields = {"codigo", "cantidad", "caducidad", "a", "b"};
         },
         "Cantidad de campos inválida del índice por_codigo"},
        {"index of no field", [](EntitySchema& s) { s.Indexes[0].Fields.clear(); },
         "Cantidad de campos inválida del índice por_codigo"},
        {"index on id",
         [](EntitySchema& s) {
             s.Indexes[0].Fields = {"codigo", "id"};
         },
         "Campo inexistente o repetido en índice por_codigo: id"},
        {"index field twice",
         [](EntitySchema& s) {
             s.Indexes[0].Fields = {"codigo", "cantidad", "codigo"};
         },
         "Campo inexistente o repetido en índice por_codigo: codigo"},
        // The first broken rule decides.
        {"bad name and no fields",
         [](EntitySchema& s) {
             s.Name = "X";
             s.Fields.clear();
         },
         "Nombre de entidad inválido: X"},
    };
    for (const Case& c : cases) {
        EntitySchema s = Lotes();
        c.edit(s);
        std::optional<Error> err = Refusal([&] { s.Validate(); });
        if (c.message == nullptr) {
            EXPECT_FALSE(err) << c.name << ": " << (err ? err->Message : "");
            continue;
        }
        ASSERT_TRUE(err) << c.name;
        EXPECT_EQ(err->Code, "invalid-entity-schema") << c.name;
        EXPECT_EQ(err->Status, 400) << c.name;
        EXPECT_EQ(err->Message, c.message) << c.name;
    }
}

EntityChange Change(std::string_view op) {
    EntityChange c;
    c.Op = std::string(op);
    return c;
}
EntityChange AddField(EntityField f) {
    EntityChange c = Change(EntityChangeAddField);
    c.Field = std::move(f);
    return c;
}
EntityChange Named(std::string_view op, std::string name) {
    EntityChange c = Change(op);
    c.Name = std::move(name);
    return c;
}
EntityChange Rename(std::string from, std::string to) {
    EntityChange c = Change(EntityChangeRenameField);
    c.From = std::move(from);
    c.To = std::move(to);
    return c;
}

TEST(EntityChanges, AppliedInOrderAndNormalised) {
    EntityField nota = Field("nota", EntityFieldNumber, " Nota ");
    nota.Required = true;
    nota.Default = json::Value(json::Number("2"));
    EntityChange label = Change(EntityChangeSetLabel);
    label.Label = "  Lotes  ";
    EntityChange index = Change(EntityChangeAddIndex);
    index.Index = EntityIndex{"por_nota", {"nota", "cantidad"}, false};

    const EntitySchema current = Lotes();
    EntitySchema out = ApplyEntityChanges(
        {AddField(nota), index, label, Rename("cantidad", "piezas"), Rename("codigo", "codigo"),
         Named(EntityChangeDropIndex, "por_codigo"), Named(EntityChangeDropField, "caducidad")},
        current);
    EXPECT_EQ(current, Lotes());
    EXPECT_EQ(json::Marshal(out),
              R"({"name":"lote","label":"Lotes","fields":[)"
              R"({"name":"codigo","label":"Código","type":"text"},)"
              R"({"name":"piezas","label":"Cantidad","type":"integer","required":true,"default":3},)"
              R"({"name":"nota","label":"Nota","type":"number","required":true,"default":2}],)"
              R"("indexes":[{"name":"por_nota","fields":["nota","piezas"]}]})");
}

TEST(EntityChanges, RefusalsEndTheWholeBatch) {
    struct Case {
        const char* name;
        std::vector<EntityChange> changes;
        const char* code;
        const char* message;
    };
    EntityField required = Field("peso", EntityFieldNumber);
    required.Required = true;
    EntityField badDefault = Field("peso", EntityFieldInteger);
    badDefault.Default = json::Value(2.5);
    EntityChange noIndex = Change(EntityChangeAddIndex);
    EntityChange dupIndex = Change(EntityChangeAddIndex);
    dupIndex.Index = EntityIndex{"por_codigo", {"codigo"}, false};
    EntityChange missingIndexField = Change(EntityChangeAddIndex);
    missingIndexField.Index = EntityIndex{"otro", {"nada"}, false};
    EntityChange blankLabel = Change(EntityChangeSetLabel);
    blankLabel.Label = "   ";
    std::vector<EntityChange> fortyOne;
    for (int i = 3; i < 41; ++i) fortyOne.push_back(AddField(Field("f" + std::to_string(i), "text")));
    std::vector<EntityChange> fiftyOne(51, Change(EntityChangeSetLabel));
    for (EntityChange& c : fiftyOne) c.Label = "x";
    const Case cases[] = {
        {"empty list", {}, "unknown-entity-change", "Se requieren entre 1 y 50 cambios."},
        {"51 changes", fiftyOne, "unknown-entity-change", "Se requieren entre 1 y 50 cambios."},
        {"addField without field",
         {Change(EntityChangeAddField)},
         "unknown-entity-change",
         "Falta el campo de addField."},
        {"addField existing",
         {AddField(Field("codigo", "text"))},
         "field-exists",
         "El campo ya existe: codigo"},
        {"required without default",
         {AddField(required)},
         "required-field-needs-default",
         "El campo obligatorio añadido necesita valor por omisión: peso"},
        {"addIndex without index", {noIndex}, "unknown-entity-change", "Falta el índice de addIndex."},
        {"addIndex existing", {dupIndex}, "index-exists", "El índice ya existe: por_codigo"},
        {"setLabel empty", {Change(EntityChangeSetLabel)}, "unknown-entity-change", "Falta la etiqueta."},
        {"dropIndex unnamed",
         {Change(EntityChangeDropIndex)},
         "unknown-entity-change",
         "Falta el nombre del índice."},
        {"dropIndex missing",
         {Named(EntityChangeDropIndex, "nada")},
         "index-not-found",
         "El índice no existe: nada"},
        {"dropField unnamed",
         {Change(EntityChangeDropField)},
         "unknown-entity-change",
         "Falta el nombre del campo."},
        {"dropField missing",
         {Named(EntityChangeDropField, "nada")},
         "field-not-found",
         "El campo no existe."},
        {"dropField indexed",
         {Named(EntityChangeDropField, "caducidad")},
         "field-indexed",
         "El campo pertenece al índice por_codigo"},
        {"rename without to", {Rename("codigo", "")}, "unknown-entity-change", "Falta el nombre del campo."},
        {"rename missing", {Rename("nada", "otro")}, "field-not-found", "El campo no existe."},
        {"rename onto another",
         {Rename("codigo", "cantidad")},
         "field-exists",
         "El campo ya existe: cantidad"},
        {"unknown op", {Change("truncate")}, "unknown-entity-change", "Operación desconocida: truncate"},
        // These pass their change step and fail the final normalisation.
        {"rename onto reserved",
         {Rename("codigo", "rev")},
         "invalid-entity-schema",
         "Nombre de campo inválido, reservado o repetido: rev"},
        {"added field bad default",
         {AddField(badDefault)},
         "invalid-entity-schema",
         "Valor por omisión inválido del campo peso"},
        {"blank label", {blankLabel}, "invalid-entity-schema", "Etiqueta de entidad inválida: lote"},
        {"41st field", fortyOne, "invalid-entity-schema", "Cantidad de campos inválida en lote"},
        {"index over missing field",
         {missingIndexField},
         "invalid-entity-schema",
         "Campo inexistente o repetido en índice otro: nada"},
        // The third change fails: nothing of the first two survives.
        {"third fails",
         {AddField(Field("a", "text")), Named(EntityChangeDropIndex, "por_codigo"),
          Named(EntityChangeDropField, "nada"), Named(EntityChangeDropField, "a")},
         "field-not-found",
         "El campo no existe."},
    };
    for (const Case& c : cases) {
        const EntitySchema current = Lotes();
        std::optional<Error> err = Refusal([&] { ApplyEntityChanges(c.changes, current); });
        ASSERT_TRUE(err) << c.name;
        EXPECT_EQ(err->Code, c.code) << c.name;
        EXPECT_EQ(err->Message, c.message) << c.name;
        EXPECT_EQ(err->Status, 400) << c.name;
        EXPECT_EQ(current, Lotes()) << c.name;
    }

    // An invalid current schema fails with its own rule before any change.
    EntitySchema broken = Lotes();
    broken.Label = "";
    std::optional<Error> err = Refusal([&] { ApplyEntityChanges({Change("nope")}, broken); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message, "Etiqueta de entidad inválida: lote");
}

TEST(EntityChanges, JsonKeysAlwaysPresent) {
    EXPECT_EQ(json::Marshal(Named(EntityChangeDropField, "x")),
              R"({"op":"dropField","field":null,"index":null,"name":"x","from":"","to":"","label":""})");
    EntityChange c = json::Decode<EntityChange>(
        R"({"op":"addField","field":{"name":"n","label":"N","type":"integer","default":9007199254740993}})");
    ASSERT_TRUE(c.Field);
    EXPECT_EQ(c.Field->Default, json::Value(json::Number("9007199254740993")));
}

// ---- queries --------------------------------------------------------------

EntitySchema Productos() {
    return EntitySchema{"producto",
                        "Productos",
                        {Field("nombre", EntityFieldText), Field("precio", EntityFieldNumber),
                         Field("piezas", EntityFieldInteger), Field("activo", EntityFieldBoolean),
                         Field("alta", EntityFieldDate), Field("visto", EntityFieldDatetime)},
                        {}};
}

EntityFilter Filter(std::string field, std::string op, json::Value v) {
    return EntityFilter{std::move(field), std::move(op), std::move(v)};
}

json::Value List(size_t n, const json::Value& v) {
    return json::Value(json::Value::Array(n, v));
}

TEST(EntityFilters, OperandsMadeCanonical) {
    struct Case {
        EntityFilter filter;
        const char* code;  // nullptr: accepted, `want` is the operand
        const char* want;
    };
    const std::string longText(kEntityTextMaxBytes + 1, 'a');
    const Case cases[] = {
        {Filter("piezas", "eq", json::Value(json::Number("4.0"))), nullptr, "4"},
        {Filter("piezas", "eq", json::Value()), nullptr, "null"},
        {Filter("piezas", "ne", json::Value()), nullptr, "null"},
        {Filter("piezas", "gt", json::Value()), "invalid-query", "Solo eq y ne admiten NULL."},
        {Filter("precio", "lte", json::Value(3)), nullptr, "3"},
        {Filter("created_at", "gte", json::Value(json::Number("1.7e12"))), nullptr, "1700000000000"},
        {Filter("id", "eq", json::Value(5)), "invalid-field-value",
         "El campo «id» requiere un valor válido de tipo text."},
        {Filter("piezas", "lt", json::Value(2.5)), "invalid-field-value",
         "El campo «piezas» requiere un valor válido de tipo integer."},
        {Filter("nada", "eq", json::Value(1)), "invalid-query", "Campo de filtro desconocido: nada"},
        {Filter("nombre", "prefix", json::Value("")), nullptr, "\"\""},
        {Filter("alta", "prefix", json::Value("2024-0")), nullptr, "\"2024-0\""},
        {Filter("precio", "prefix", json::Value("1")), "invalid-query", "prefix requiere texto o fecha."},
        {Filter("activo", "prefix", json::Value("t")), "invalid-query", "prefix requiere texto o fecha."},
        {Filter("created_at", "prefix", json::Value("1")), "invalid-query", "prefix requiere texto o fecha."},
        {Filter("nombre", "prefix", json::Value(1)), "invalid-query", "Prefijo inválido."},
        {Filter("nombre", "prefix", json::Value(longText)), "invalid-query", "Prefijo inválido."},
        {Filter("piezas", "in", List(2, json::Value(json::Number("4.0")))), nullptr, "[4,4]"},
        {Filter("piezas", "in", json::Value(json::Value::Array{json::Value(), json::Value(1)})), nullptr,
         "[null,1]"},
        {Filter("piezas", "in", List(50, json::Value(1))), nullptr, nullptr},
        {Filter("piezas", "in", List(51, json::Value(1))), "invalid-query",
         "in requiere entre 1 y 50 valores."},
        {Filter("piezas", "in", List(0, json::Value(1))), "invalid-query",
         "in requiere entre 1 y 50 valores."},
        {Filter("piezas", "in", json::Value(1)), "invalid-query", "in requiere entre 1 y 50 valores."},
        {Filter("piezas", "in", List(3, json::Value("x"))), "invalid-field-value",
         "El campo «piezas» requiere un valor válido de tipo integer."},
        {Filter("piezas", "EQ", json::Value(1)), "invalid-query", "Operador desconocido: EQ"},
    };
    for (const Case& c : cases) {
        const std::string label = c.filter.Field + " " + c.filter.Op;
        const std::vector<EntityFilter> in{c.filter};
        if (c.code == nullptr) {
            std::vector<EntityFilter> out = NormalizeEntityFilters(in, Productos());
            ASSERT_EQ(out.size(), 1u) << label;
            EXPECT_EQ(out[0].Field, c.filter.Field);
            EXPECT_EQ(out[0].Op, c.filter.Op);
            if (c.want != nullptr) {
                EXPECT_EQ(json::Marshal(out[0].Value), c.want) << label;
            }
            EXPECT_EQ(in[0], c.filter) << label;
            continue;
        }
        std::optional<Error> err = Refusal([&] { NormalizeEntityFilters(in, Productos()); });
        ASSERT_TRUE(err) << label;
        EXPECT_EQ(err->Code, c.code) << label;
        EXPECT_EQ(err->Message, c.want) << label;
    }

    std::vector<EntityFilter> eight(8, Filter("piezas", "eq", json::Value(1)));
    EXPECT_EQ(NormalizeEntityFilters(eight, Productos()).size(), 8u);
    eight.push_back(eight[0]);
    std::optional<Error> err = Refusal([&] { NormalizeEntityFilters(eight, Productos()); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message, "Demasiados filtros.");
}

TEST(EntityQuery, LimitsOrderAndFilters) {
    struct Case {
        const char* name;
        std::function<void(EntityQuery&)> edit;
        const char* message;  // nullptr: accepted
        int64_t limit;
    };
    const Case cases[] = {
        {"limit 0", [](EntityQuery&) {}, nullptr, 100},
        {"limit 500", [](EntityQuery& q) { q.Limit = 500; }, nullptr, 500},
        {"limit 501", [](EntityQuery& q) { q.Limit = 501; }, nullptr, 500},
        {"limit -1", [](EntityQuery& q) { q.Limit = -1; }, "Límite inválido.", 0},
        {"order by created_at", [](EntityQuery& q) { q.OrderBy = "created_at"; }, nullptr, 100},
        {"order by id", [](EntityQuery& q) { q.OrderBy = "id"; }, nullptr, 100},
        {"order by unknown", [](EntityQuery& q) { q.OrderBy = "rev"; }, "Campo de orden desconocido: rev", 0},
        // Without an order field, After is a plain record id.
        {"after without order", [](EntityQuery& q) { q.After = "no es un cursor=="; }, nullptr, 100},
        {"nine filters", [](EntityQuery& q) { q.Where.resize(9, Filter("piezas", "eq", json::Value(1))); },
         "Demasiados filtros.", 0},
        // The order field is judged before the limit, the limit before the filters.
        {"order before limit",
         [](EntityQuery& q) {
             q.OrderBy = "x";
             q.Limit = -1;
         },
         "Campo de orden desconocido: x", 0},
        {"limit before filters",
         [](EntityQuery& q) {
             q.Limit = -1;
             q.Where = {Filter("nada", "eq", json::Value(1))};
         },
         "Límite inválido.", 0},
    };
    for (const Case& c : cases) {
        EntityQuery q;
        c.edit(q);
        if (c.message == nullptr) {
            EntityQuery out = q.Normalize(Productos());
            EXPECT_EQ(out.Limit, c.limit) << c.name;
            EXPECT_EQ(out.After, q.After) << c.name;
            EXPECT_FALSE(out.Cursor) << c.name;
            continue;
        }
        std::optional<Error> err = Refusal([&] { q.Normalize(Productos()); });
        ASSERT_TRUE(err) << c.name;
        EXPECT_EQ(err->Code, "invalid-query") << c.name;
        EXPECT_EQ(err->Message, c.message) << c.name;
    }
}

TEST(EntityCursor, EncodedAsUnpaddedBase64urlOfItsObject) {
    // Expected texts made with `basenc --base64url` of the JSON, "=" removed.
    EXPECT_EQ(EncodeEntityCursor("precio", true, json::Value(2.5), "0190a5f3-7c1e-7abc-8def-0123456789ab"),
              "eyJvIjoicHJlY2lvIiwiZCI6dHJ1ZSwidiI6Mi41LCJpZCI6IjAxOTBhNWYzLTdjMWUtN2FiYy04ZGVmLTAxMjM0NTY3OD"
              "lhYiJ9");
    EXPECT_EQ(EncodeEntityCursor("nombre", false, json::Value("Ñandú <b>"), "r1"),
              "eyJvIjoibm9tYnJlIiwiZCI6ZmFsc2UsInYiOiLDkWFuZMO6IFx1MDAzY2JcdTAwM2UiLCJpZCI6InIxIn0");
    EntityRecord rec{"r9", 1, 1700000000000, 1700000000001, {}};
    EXPECT_EQ(EncodeEntityCursor("created_at", false, rec.OrderValue("created_at"), rec.Id),
              "eyJvIjoiY3JlYXRlZF9hdCIsImQiOmZhbHNlLCJ2IjoxNzAwMDAwMDAwMDAwLCJpZCI6InI5In0");
    // A value JSON cannot express gives no cursor.
    EXPECT_EQ(EncodeEntityCursor("precio", false, json::Value(json::Number("NaN")), "r1"), "");
}

TEST(EntityRecord, OrderValueAndJson) {
    EntityRecord rec{"r1", 2, 10, 20, {{"precio", json::Value(2.5)}, {"nombre", json::Value("a")}}};
    EXPECT_EQ(rec.OrderValue("id"), json::Value("r1"));
    EXPECT_EQ(rec.OrderValue("created_at"), json::Value(10));
    EXPECT_EQ(rec.OrderValue("updated_at"), json::Value(20));
    EXPECT_EQ(rec.OrderValue("precio"), json::Value(2.5));
    EXPECT_TRUE(rec.OrderValue("piezas").IsNull());
    EXPECT_EQ(json::Marshal(rec),
              R"({"id":"r1","rev":2,"createdAt":10,"updatedAt":20,"values":{"nombre":"a","precio":2.5}})");
}

// A cursor made of arbitrary JSON text.
std::string CursorOf(std::string_view jsonText) {
    return base::Base64Encode(jsonText, base::Base64Encoding::RawURL);
}

TEST(EntityCursor, ReadBackStrictly) {
    struct Case {
        const char* name;
        std::string orderBy;
        bool desc;
        std::string after;
        const char* value;  // the decoded cursor value as JSON, or nullptr when refused
    };
    const std::string good = EncodeEntityCursor("precio", false, json::Value(2.5), "r1");
    // Blanks make the length leave bits over in the last character.
    std::string strayJSON = R"({"o":"precio","d":false,"v":2.5,"id":"r1"})";
    while (strayJSON.size() % 3 == 0) strayJSON += ' ';
    std::string stray = CursorOf(strayJSON);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    stray.back() = alphabet[alphabet.find(stray.back()) + 1];
    const std::string urlAlphabet = CursorOf(R"({"o":"nombre","d":false,"v":"??>","id":"r1"})");
    ASSERT_NE(urlAlphabet.find_first_of("-_"), std::string::npos);
    const std::string stdAlphabet =
        base::Base64Encode(R"({"o":"nombre","d":false,"v":"??>","id":"r1"})", base::Base64Encoding::RawStd);
    const std::string withNewline = good.substr(0, 8) + "\n" + good.substr(8);
    const Case cases[] = {
        {"round trip", "precio", false, good, "2.5"},
        {"other direction", "precio", true, good, nullptr},
        {"other order field", "piezas", false, good, nullptr},
        {"padding", "precio", false, good + std::string(4 - good.size() % 4, '='), nullptr},
        {"line break", "precio", false, withNewline, nullptr},
        {"stray bits clear", "precio", false, CursorOf(strayJSON), "2.5"},
        {"stray bits", "precio", false, stray, nullptr},
        {"URL alphabet", "nombre", false, urlAlphabet, "\"??\\u003e\""},
        {"standard alphabet", "nombre", false, stdAlphabet, nullptr},
        {"not base64", "precio", false, "***", nullptr},
        {"member names in any case", "precio", false, CursorOf(R"({"O":"precio","D":false,"V":1,"ID":"r1"})"),
         "1"},
        {"unknown members ignored", "precio", false,
         CursorOf(R"({"x":[1],"o":"precio","d":false,"v":1,"id":"r1"})"), "1"},
        {"order field matched exactly", "precio", false,
         CursorOf(R"({"o":"Precio","d":false,"v":1,"id":"r1"})"), nullptr},
        {"d missing", "precio", false, CursorOf(R"({"o":"precio","v":1,"id":"r1"})"), nullptr},
        {"d null", "precio", false, CursorOf(R"({"o":"precio","d":null,"v":1,"id":"r1"})"), nullptr},
        {"d as text", "precio", false, CursorOf(R"({"o":"precio","d":"false","v":1,"id":"r1"})"), nullptr},
        {"v missing", "precio", false, CursorOf(R"({"o":"precio","d":false,"id":"r1"})"), nullptr},
        {"v null", "precio", false, CursorOf(R"({"o":"precio","d":false,"v":null,"id":"r1"})"), "null"},
        {"id empty", "precio", false, CursorOf(R"({"o":"precio","d":false,"v":1,"id":""})"), nullptr},
        {"id a number", "precio", false, CursorOf(R"({"o":"precio","d":false,"v":1,"id":7})"), nullptr},
        {"trailing data", "precio", false, CursorOf(R"({"o":"precio","d":false,"v":1,"id":"r1"} 1)"),
         nullptr},
        {"not an object", "precio", false, CursorOf(R"(["precio",false,1,"r1"])"), nullptr},
        {"invalid UTF-8", "nombre", false,
         CursorOf("{\"o\":\"nombre\",\"d\":false,\"v\":\"\xff\",\"id\":\"r1\"}"), nullptr},
        {"integer 2.5", "piezas", false, CursorOf(R"({"o":"piezas","d":false,"v":2.5,"id":"r1"})"), nullptr},
        {"integer with exponent", "piezas", false, CursorOf(R"({"o":"piezas","d":false,"v":1e2,"id":"r1"})"),
         nullptr},
        {"integer", "piezas", true, CursorOf(R"({"o":"piezas","d":true,"v":-42,"id":"r1"})"), "-42"},
        {"datetime", "updated_at", false, CursorOf(R"({"o":"updated_at","d":false,"v":17,"id":"r1"})"), "17"},
        {"boolean true", "activo", false, CursorOf(R"({"o":"activo","d":false,"v":true,"id":"r1"})"), "1"},
        {"boolean false", "activo", false, CursorOf(R"({"o":"activo","d":false,"v":false,"id":"r1"})"), "0"},
        {"boolean as number", "activo", false, CursorOf(R"({"o":"activo","d":false,"v":1,"id":"r1"})"),
         nullptr},
        {"text on number", "precio", false, CursorOf(R"({"o":"precio","d":false,"v":"2","id":"r1"})"),
         nullptr},
        {"date as text", "alta", false, CursorOf(R"({"o":"alta","d":false,"v":"cualquiera","id":"r1"})"),
         "\"cualquiera\""},
        {"id field", "id", false, CursorOf(R"({"o":"id","d":false,"v":"r0","id":"r1"})"), "\"r0\""},
        {"list", "nombre", false, CursorOf(R"({"o":"nombre","d":false,"v":["a"],"id":"r1"})"), nullptr},
        {"object", "nombre", false, CursorOf(R"({"o":"nombre","d":false,"v":{},"id":"r1"})"), nullptr},
        {"number out of range", "precio", false, CursorOf(R"({"o":"precio","d":false,"v":1e999,"id":"r1"})"),
         nullptr},
        {"deep nesting", "precio", false,
         CursorOf(R"({"o":"precio","d":false,"v":1,"id":"r1","x":)" + std::string(5000, '[') +
                  std::string(5000, ']') + "}"),
         nullptr},
    };
    for (const Case& c : cases) {
        EntityQuery q;
        q.OrderBy = c.orderBy;
        q.Desc = c.desc;
        q.After = c.after;
        if (c.value == nullptr) {
            std::optional<Error> err = Refusal([&] { q.Normalize(Productos()); });
            ASSERT_TRUE(err) << c.name;
            EXPECT_EQ(err->Code, "invalid-query") << c.name;
            EXPECT_EQ(err->Message, "Cursor inválido.") << c.name;
            continue;
        }
        EntityQuery out = q.Normalize(Productos());
        ASSERT_TRUE(out.Cursor) << c.name;
        EXPECT_EQ(json::Marshal(out.Cursor->Value), c.value) << c.name;
        EXPECT_EQ(out.Cursor->Id, "r1") << c.name;
        EXPECT_EQ(out.After, c.after) << c.name;
    }
}

}  // namespace
}  // namespace qv::domain
