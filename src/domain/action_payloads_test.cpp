/*
 * Pins the JSON contract of the action payloads in both directions: request bodies go through
 * DecodeActionPayload, and answers through json::Marshal, each compared with exact text or values.
 * Refusal turns a thrown Error into a string, and ExpectDecodeCases runs a table of bodies through
 * one record type with it. The first tests cover the decoding rules, paging and checks that the
 * records share; the later ones apply them to catalogue, stock, sales, cash, customer, field and
 * export records. The tests share constants and builders but no mutable state, so they can run in
 * any order.
 */
#include "domain/action_payloads.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "domain/action_payloads_catalog.hpp"
#include "domain/action_payloads_sales.hpp"

namespace qv::domain {
namespace {

namespace json = base::json;

// The ends of the int64 range, used to show that page limits and periods are judged without
// overflowing.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// "code: message" of the domain error `fn` throws; empty when it throws none.
template <class F>
std::string Refusal(F&& fn) {
    // An exception of another type is not caught here; it leaves the helper and GoogleTest reports
    // the test as failed.
    try {
        fn();
    } catch (const Error& err) {
        return err.what();
    }
    // No refusal gives an empty string, so an expected "" in the tables below asserts that the
    // input was accepted.
    return "";
}

// One row of a decoding table. Rules written as {} are the defaults, which accept null members and
// a null body.
struct DecodeCase {
    std::string body;
    ActionDecodeRules rules;
    std::string want;  // "code: message", or empty when the body is accepted
};

// Checks acceptance or refusal alone; the decoded record is thrown away. EXPECT_EQ lets the loop
// go on after a mismatch, and the body is printed to tell which row failed.
template <class T>
void ExpectDecodeCases(const std::vector<DecodeCase>& cases) {
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(Refusal([&] { DecodeActionPayload<T>(c.body, c.rules); }), c.want) << c.body;
    }
}

// Whole messages are compared, so a change of wording in a refusal has to be made here too.
const std::string kNotJSON = "invalid-request: El cuerpo no es JSON válido.";
const std::string kNotObject = "invalid-request: El cuerpo debe ser un objeto JSON.";
const std::string kTrailing = "invalid-request: El cuerpo tiene datos de más después del objeto.";
const std::string kNoNulls = "invalid-request: Los campos de esta lectura no admiten null.";

// The key is given bare even when it sits deeper: an unknown "extra" inside an element of "lines"
// is reported as "extra", not "lines.extra".
std::string Unknown(const std::string& key) {
    return "invalid-request: El campo «" + key + "» no existe.";
}
// The field is a dotted path without array positions: a bad quantity in the second line is
// reported as "lines.quantityMilli". The type is the one expected, not the one received.
std::string WrongType(const std::string& field, const std::string& type) {
    return "invalid-request: El campo «" + field + "» no tiene el tipo esperado (" + type + ").";
}

// ---- the shared reading ------------------------------------------------------------

TEST(ActionPayloadDecoding, RefusalsOfAWriteBody) {
    using Receive = ActionWrite<ActionStockReceiveRequest>;
    // An empty, blank or null body is accepted like an empty object, and keys match whatever their
    // letter case. A leading byte order mark and a trailing comma are refused as syntax. An int64
    // field takes plain integer notation: 1e3 is refused although its value is whole, and
    // 9223372036854775808 is one above the int64 maximum. A wrong element in an array is reported
    // under the array's own name with the element's type, so [5] in "lines" asks for "object".
    ExpectDecodeCases<Receive>({
        {"", {}, ""},
        {" \n\t ", {}, ""},
        {" null ", {}, ""},
        {R"({"REFID":"r","Lines":[{"PRODUCTID":"p"}]})", {}, ""},
        {"{", {}, kNotJSON},
        {"nul", {}, kNotJSON},
        {R"({"refId":"a",})", {}, kNotJSON},
        {"\xEF\xBB\xBF{}", {}, kNotJSON},
        {"[]", {}, kNotObject},
        {R"("text")", {}, kNotObject},
        {"5", {}, kNotObject},
        {R"({"bogus":1})", {}, Unknown("bogus")},
        {R"({"lines":[{"productId":"p","extra":true}]})", {}, Unknown("extra")},
        {R"({"refId":5})", {}, WrongType("refId", "string")},
        {R"({"lines":{}})", {}, WrongType("lines", "array")},
        {R"({"lines":[5]})", {}, WrongType("lines", "object")},
        {R"({"lines":[{},{"quantityMilli":1.5}]})", {}, WrongType("lines.quantityMilli", "int64")},
        {R"({"lines":[{"quantityMilli":1e3}]})", {}, WrongType("lines.quantityMilli", "int64")},
        {R"({"lines":[{"unitCostCents":9223372036854775808}]})",
         {},
         WrongType("lines.unitCostCents", "int64")},
        {R"({"idempotencyKey":7})", {}, WrongType("idempotencyKey", "string")},
        {"{} {}", {}, kTrailing},
        {"{}x", {}, kTrailing},
        {R"({"refId":"a"} null)", {}, kTrailing},
        // Syntax first, then unknown keys and types in document order, then trailing data.
        {R"({"bogus":1)", {}, kNotJSON},
        {R"({"bogus":1,"refId":5})", {}, Unknown("bogus")},
        {R"({"refId":5,"bogus":1})", {}, WrongType("refId", "string")},
        {R"({"bogus":1} x)", {}, Unknown("bogus")},
    });
}

TEST(ActionPayloadDecoding, NullsAndNullBodies) {
    // Refuses members that are null but still accepts a body that is null as a whole.
    const ActionDecodeRules noNulls{.refuseNulls = true};
    // Adds that a null body is refused as not being an object. An empty body is still accepted
    // under both rules.
    const ActionDecodeRules objectOnly{.refuseNulls = true, .objectOnly = true};
    // The same body, {"limit":null}, passes with the default rules and fails with refuseNulls, so
    // the caller's rules decide and not the record.
    ExpectDecodeCases<ActionStockLayerFilter>({
        {R"({"limit":null})", {}, ""},
        {R"({"limit":null})", noNulls, kNoNulls},
        {R"({"productId":"p","openOnly":null})", noNulls, kNoNulls},
        // Reading comes first: its refusals win over the null.
        {R"({"limit":null,"bogus":1})", noNulls, Unknown("bogus")},
        {R"({"limit":"x","after":null})", noNulls, WrongType("limit", "int64")},
        {R"({"after":null} {})", noNulls, kTrailing},
        {"null", noNulls, ""},
        {"", objectOnly, ""},
        {" null\n", objectOnly, kNotObject},
        {"{}", objectOnly, ""},
    });
}

TEST(ActionPayloadDecoding, ReadsKeysAsTheRecordDeclaresThem) {
    // EXTERNALID and externalId name the same field, and the later value "b" stands. The write
    // wrapper reads idempotencyKey from the same object as the request's own keys.
    const auto req = DecodeActionPayload<ActionWrite<ActionStockRequest>>(
        R"({"EXTERNALID":"a","externalId":"b","deltaMilli":-500,"reason":"conteo","idempotencyKey":"k-1"})");
    EXPECT_EQ(req.Request.ExternalId, "b");
    EXPECT_EQ(req.Request.DeltaMilli, -500);
    // A key that did not come leaves the optional empty, which keeps it apart from a setMilli of
    // 0.
    EXPECT_FALSE(req.Request.SetMilli.has_value());
    EXPECT_EQ(req.IdempotencyKey, "k-1");

    // A null body gives the record with its default values, the same as one that sets nothing.
    EXPECT_EQ(DecodeActionPayload<ActionWrite<ActionStockRequest>>("null"),
              ActionWrite<ActionStockRequest>{});
    // A record without keys refuses a member even when its value is null, since unknown keys are
    // judged by name.
    EXPECT_EQ(Refusal([] { DecodeActionPayload<ActionEmptyRequest>(R"({"anything":null})"); }),
              Unknown("anything"));
    EXPECT_EQ(DecodeActionPayload<ActionEmptyRequest>(" {} "), ActionEmptyRequest{});
}

TEST(ActionPayloadDecoding, NestingDepthIsBounded) {
    // {"values":{"k": <n arrays>}} opens n + 2 containers.
    auto nested = [](size_t n) {
        // With n = 2 this gives {"values":{"k":[[]]}}, which is 4 containers deep.
        return R"({"values":{"k":)" + std::string(n, '[') + std::string(n, ']') + "}}";
    };
    // The deepest body accepted: ExtensionJsonMaxDepth - 2 arrays plus the two outer objects reach
    // the limit exactly.
    const auto ok = DecodeActionPayload<ActionFieldsSetRequest>(nested(ExtensionJsonMaxDepth - 2));
    // The value is kept as raw text, with one opening and one closing bracket for each array.
    EXPECT_EQ(ok.Values.at("k").text.size(), 2 * (ExtensionJsonMaxDepth - 2));
    // One array more passes the limit and is refused with the same message as broken syntax.
    EXPECT_EQ(
        Refusal([&] { DecodeActionPayload<ActionFieldsSetRequest>(nested(ExtensionJsonMaxDepth - 1)); }),
        kNotJSON);
    // Nesting this deep must end in an ordinary refusal; a reader that recursed without a bound
    // could exhaust the stack before answering.
    EXPECT_EQ(Refusal([&] { DecodeActionPayload<ActionFieldsSetRequest>(nested(200000)); }), kNotJSON);
    // These brackets are never closed, and the target record has no keys, so the refusal does not
    // depend on a field that takes nested values.
    EXPECT_EQ(Refusal([&] { DecodeActionPayload<ActionEmptyRequest>(std::string(200000, '[')); }), kNotJSON);
}

TEST(ActionPayloadDecoding, KeysTellWhichMembersCameAndWhichWereNull) {
    ActionPayloadKeys keys;
    // The keys object reports how the body was written, which the record alone cannot tell: a null
    // "from" and an absent one both leave From at 0.
    DecodeActionPayload<ActionSaleReturnFilter>(R"({"FROM":null,"to":5,"limit":1,"Limit":null})", {}, &keys);
    EXPECT_TRUE(keys.Has("from"));
    EXPECT_TRUE(keys.IsNull("from"));
    EXPECT_FALSE(keys.IsNull("to"));
    EXPECT_TRUE(keys.IsNull("limit"));  // the last of repeated keys is the one kept
    EXPECT_FALSE(keys.Has("after"));
    // An absent key is not null; Has and IsNull together tell the three states apart.
    EXPECT_FALSE(keys.IsNull("after"));
    // Repeated members are all listed: FROM, to, limit and Limit make four, although the lookup by
    // name sees one "limit".
    ASSERT_EQ(keys.Members().size(), 4u);
    // The list keeps the spelling received, while Has and IsNull ignore case.
    EXPECT_EQ(keys.Members()[0].key, "FROM");

    // Decoding into the same object again drops what the earlier body left, and an empty body
    // leaves no members.
    DecodeActionPayload<ActionSaleReturnFilter>("", {}, &keys);
    EXPECT_TRUE(keys.Members().empty());
}

// ---- the shared checks -------------------------------------------------------------

TEST(ActionPages, LimitDefaultsAndCap) {
    // Zero and negative limits mean the default of 100, and anything above 500 is cut to 500
    // instead of being refused: 501 gives 500.
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 100}, {-1, 100}, {kMin, 100}, {1, 1}, {100, 100}, {500, 500}, {501, 500}, {kMax, 500},
    };
    for (auto [limit, want] : cases) EXPECT_EQ(ActionPageLimit(limit), want) << limit;
}

TEST(ActionPages, NextOnlyWhenMoreRowsCame) {
    // Tells the page which value of a row is its cursor.
    auto id = [](const std::string& s) { return s; };
    // The page is handed up to one row beyond its limit. Two rows for a limit of 2 mean that
    // nothing follows, so there is no cursor.
    const auto full = MakeActionPage(std::vector<std::string>{"a", "b"}, 2, id);
    EXPECT_EQ(full.Data, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(full.Next.has_value());

    // The third row only proves that more exist. It is dropped, and the cursor is the last row
    // kept, "b", so the next read, which continues after it, starts with "c".
    const auto more = MakeActionPage(std::vector<std::string>{"a", "b", "c"}, 2, id);
    EXPECT_EQ(more.Data, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(more.Next, "b");

    // An empty page still writes both keys, with an empty array and a null cursor.
    EXPECT_EQ(json::Marshal(MakeActionPage(std::vector<std::string>{}, 100, id)),
              R"({"data":[],"next":null})");
    // With an int64_t cursor, as for folios, `next` is written as a JSON number and not as a
    // string.
    const auto folios = MakeActionPage<int64_t>(std::vector<int64_t>{7, 9}, 1, [](int64_t f) { return f; });
    EXPECT_EQ(json::Marshal(folios), R"({"data":[7],"next":7})");
}

TEST(ActionChecks, Period) {
    // A day in milliseconds: 24 * 60 * 60 * 1000.
    const int64_t day = 86'400'000;
    struct Case {
        int64_t from, to;
        std::string want;
    };
    // A span of exactly 366 days is accepted and one millisecond more is refused. The end must be
    // greater than the start, so {5, 5} fails as {5, 4} does. From kMin to kMax the difference
    // does not fit in int64, and from kMax - 1 adding 366 days to the start would not fit either,
    // so the check must reach its answer without a signed overflow in either form.
    const Case cases[] = {
        {0, 1, ""},
        {1000, 1000 + 366 * day, ""},
        {1000, 1000 + 366 * day + 1, "invalid-request: El rango admite hasta 366 días."},
        {5, 5, "invalid-request: to debe ser mayor que from."},
        {5, 4, "invalid-request: to debe ser mayor que from."},
        {kMin, kMax, "invalid-request: El rango admite hasta 366 días."},
        {kMax - 1, kMax, ""},
        {kMin, kMin + 366 * day, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Refusal([&] { CheckActionPeriod(c.from, c.to); }), c.want) << c.from << " " << c.to;
    }
}

TEST(ActionChecks, UUIDFields) {
    // An empty value passes, so a field that must be present needs a check of its own.
    EXPECT_EQ(Refusal([] { CheckActionUUID("productId", ""); }), "");
    EXPECT_EQ(Refusal([] { CheckActionUUID("productId", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"); }), "");
    // The same UUID as above in capitals is refused: ids have to come in the one canonical
    // spelling.
    EXPECT_EQ(Refusal([] { CheckActionUUID("productId", "0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B"); }),
              "invalid-request: El campo productId debe ser un UUID canónico en minúsculas.");
    // The field name given to the check is copied into the message, so one function serves for ids
    // and cursors.
    EXPECT_EQ(Refusal([] { CheckActionUUID("after", "x"); }),
              "invalid-request: El campo after debe ser un UUID canónico en minúsculas.");
}

TEST(ActionChecks, IdempotencyKeysAndReferences) {
    // Keys take 1 to 64 characters of the alphabet and no slash. "ñ" fails because it lies outside
    // the ASCII letters. The last key is built with an explicit length of 3: made from the bare
    // literal, the string would end at the zero byte and be the valid key "a".
    const std::pair<std::string, bool> keys[] = {
        {"A.b_c:d-1", true},
        {std::string(64, 'k'), true},
        {"x", true},
        {"", false},
        {std::string(65, 'k'), false},
        {"a/b", false},
        {"a b", false},
        {"ñ", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [key, valid] : keys) EXPECT_EQ(ValidIdempotencyKey(key), valid) << key;

    // The arguments after the text are the minimum length, the maximum length and whether a slash
    // is admitted. A minimum of 0 makes the empty reference valid.
    EXPECT_TRUE(ValidActionReference("", 0, 128, true));
    EXPECT_TRUE(ValidActionReference("pedido/2024:7", 1, 128, true));
    // Refused for the slash alone; its length and other characters are within the rules.
    EXPECT_FALSE(ValidActionReference("pedido/2024", 1, 128, false));
    EXPECT_TRUE(ValidActionReference(std::string(128, 'r'), 1, 128, true));
    EXPECT_FALSE(ValidActionReference(std::string(129, 'r'), 1, 128, true));
}

TEST(ActionWrites, HashTextHasTheRecordKeysThenANullKey) {
    auto req = DecodeActionPayload<ActionWrite<ActionStockRequest>>(
        R"({"idempotencyKey":"k","externalId":"sku-1","setMilli":0,"reason":"conteo"})");
    // The key is cleared before writing, so two requests that differ only in their key give the
    // same text. The member is still written, as null.
    req.IdempotencyKey.reset();
    // Unset deltaMilli is written as null and setMilli keeps its 0, so "set to zero" and "not
    // given" yield different texts. An unset providerId is left out altogether, unlike deltaMilli.
    EXPECT_EQ(
        json::Marshal(req),
        R"({"externalId":"sku-1","deltaMilli":null,"setMilli":0,"reason":"conteo","idempotencyKey":null})");
    // Once set, providerId appears between the request's other keys and idempotencyKey; its place
    // is part of the text being pinned.
    req.Request.ProviderId = "prov";
    req.IdempotencyKey = "k";
    EXPECT_EQ(json::Marshal(req), R"({"externalId":"sku-1","deltaMilli":null,"setMilli":0,"reason":"conteo",)"
                                  R"("providerId":"prov","idempotencyKey":"k"})");
}

TEST(ActionSummaryJson, EveryKeyOmittedWhenEmpty) {
    EXPECT_EQ(json::Marshal(ActionSummary{}), "{}");
    ActionSummary s;
    // Leaving out empty values applies to the summary's own keys. Inside a part that is present,
    // zero amounts, empty references and null changes are still written, as the movement with
    // amountCents 0 and refId "" shows.
    s.CashMovementDelete = ActionCashMovementDeleteRequest{"m1", "ref/1"};
    s.CashMovement = ActionCashMovementSummary{"out", 0, ""};
    s.Created = true;
    s.Changes = {{"name", "Viejo", "Nuevo"}, {"description", nullptr, nullptr}};
    // The figures fit together: 5000 before, less 2000, leaves 3000.
    s.Stock = ActionStockSummary{"count", -2000, 5000, 3000, "conteo"};
    s.StockReceive = ActionStockReceiveSummary{"prov", "R-1", 2};
    EXPECT_EQ(json::Marshal(s),
              R"({"cashMovementDelete":{"movementId":"m1","refId":"ref/1"},)"
              R"("cashMovement":{"kind":"out","amountCents":0,"refId":""},"created":true,)"
              R"("changes":[{"field":"name","from":"Viejo","to":"Nuevo"},)"
              R"({"field":"description","from":null,"to":null}],)"
              R"("stock":{"kind":"count","deltaMilli":-2000,"beforeMilli":5000,"afterMilli":3000,)"
              R"("reason":"conteo"},"stockReceive":{"providerId":"prov","refId":"R-1","lines":2}})");
}

// ---- catalogue and stock -----------------------------------------------------------

ActionProduct SampleProduct() {
    // Description, target stock, provider and archived are left unset to show that their defaults
    // are still written. The status is given by hand; nothing here computes "low" from the stock
    // and its minimum.
    return ActionProduct{
        .ProductId = "p1",
        .CreatedAt = 1700000000000,
        .Kind = "simple",
        .ExternalId = "ext-1",
        .Name = "Café & té",
        .Sku = "CAF",
        .PriceCents = 2500,
        .Unit = "piece",
        .StockMilli = 5000,
        .MinStockMilli = 5000,
        .StockStatus = "low",
    };
}

const char* const kSampleProductJson =
    R"({"archived":false,"productId":"p1","createdAt":1700000000000,"kind":"simple","externalId":"ext-1",)"
    R"("name":"Café \u0026 té","description":"","sku":"CAF","priceCents":2500,"unit":"piece",)"
    R"("stockMilli":5000,"minStockMilli":5000,"targetStockMilli":0,"providerId":"","stockStatus":"low"})";

TEST(ActionCatalogJson, ProductsAndWriteAnswers) {
    EXPECT_EQ(json::Marshal(SampleProduct()), kSampleProductJson);

    ActionProductsPage page;
    page.Data = {SampleProduct()};
    // With one presentation the key appears, in contrast to the sample above, where the empty list
    // leaves it out.
    page.Data[0].Presentations = {{"pr1", "Caja", 12000, true}};
    page.Next = "p1";
    std::string withPacks = kSampleProductJson;
    // Inserts before the closing brace, at size() - 1, so the new key becomes the object's last.
    // This relies on presentations being written after stockStatus.
    withPacks.insert(
        withPacks.size() - 1,
        R"(,"presentations":[{"id":"pr1","name":"Caja","factorMilli":12000,"forPurchase":true}])");
    EXPECT_EQ(json::Marshal(page), R"({"data":[)" + withPacks + R"(],"next":"p1"})");

    // The summaries stay out of every answer.
    ActionSummary summary;
    // Gives the summary some content, so it would show up in the answers below if it were written.
    summary.Created = true;
    EXPECT_EQ(json::Marshal(ActionUpsertResult{true, true, SampleProduct(), summary}),
              std::string(R"({"created":true,"changed":true,"product":)") + kSampleProductJson + "}");
    EXPECT_EQ(
        json::Marshal(ActionPriceResult{false, 2500, SampleProduct(), summary}),
        std::string(R"({"changed":false,"previousPriceCents":2500,"product":)") + kSampleProductJson + "}");
    // A write that changed nothing still reports its figures: a delta of 0, 5000 before and after,
    // and an empty moveId.
    EXPECT_EQ(json::Marshal(ActionStockResult{false, "adjust", 0, 5000, 5000, "", SampleProduct(), summary}),
              std::string(R"({"changed":false,"kind":"adjust","deltaMilli":0,"stockBeforeMilli":5000,)"
                          R"("stockAfterMilli":5000,"moveId":"","product":)") +
                  kSampleProductJson + "}");
    EXPECT_EQ(json::Marshal(ActionArchiveResult{"p1", "ext-1", true, false}),
              R"({"productId":"p1","externalId":"ext-1","archived":true,"changed":false})");
    EXPECT_EQ(json::Marshal(ActionProvider{"v1", "Proveedora", 30, "XAXX010101000", "Proveedora SA"}),
              R"({"id":"v1","name":"Proveedora","creditDays":30,"rfc":"XAXX010101000",)"
              R"("legalName":"Proveedora SA"})");
}

TEST(ActionCatalogJson, CostsMovesAndLayers) {
    ActionProductCostsPage costs;
    // An unknown cost is null and a cost of zero is 0. The two must not be merged, since zero is a
    // real cost.
    costs.Data = {{"p1", "v1", std::nullopt, std::nullopt}, {"p1", "v2", 0, 120}};
    EXPECT_EQ(json::Marshal(costs),
              R"({"data":[{"productId":"p1","providerId":"v1","costCents":null,"productCostCents":null},)"
              R"({"productId":"p1","providerId":"v2","costCents":0,"productCostCents":120}],"next":null})");

    const StockMovedEventData data{"m1", "p1", "ext-1", "adjust", -1500, 3500, "", 42};
    // Has no braces, so that the same keys can open both the plain move and the one with costs.
    const char* const moveKeys =
        R"("moveId":"m1","productId":"p1","externalId":"ext-1","kind":"adjust","deltaMilli":-1500,)"
        R"("stockAfterMilli":3500,"refId":"","createdAt":42)";
    // The source drops extensionId when it is empty, as it is for a move made by a user.
    EXPECT_EQ(json::Marshal(ActionStockMove{data, {"user", ""}}),
              std::string("{") + moveKeys + R"(,"source":{"type":"user"}})");
    // The nested move is flattened: its keys and source stand at the same level as the cost and
    // user that follow.
    EXPECT_EQ(
        json::Marshal(ActionStockMoveCost{{data, {"extension", "acme"}}, std::nullopt, "u1", "ana", "merma"}),
        std::string("{") + moveKeys +
            R"(,"source":{"type":"extension","extensionId":"acme"},"unitCostCents":null,"userId":"u1",)"
            R"("user":"ana","reason":"merma"})");

    ActionStockLayer layer{.LayerId = "l1",
                           .ProductId = "p1",
                           .QtyInMilli = 1000,
                           .RemainingMilli = 250,
                           .CostCents = 90,
                           .CreatedAt = 7};
    // Stops before the closing brace so the lot keys can be added. The unset provider and movement
    // are written as null, not left out.
    const char* const layerKeys =
        R"({"layerId":"l1","productId":"p1","providerId":null,"movementId":null,"qtyInMilli":1000,)"
        R"("remainingMilli":250,"costCents":90,"createdAt":7)";
    EXPECT_EQ(json::Marshal(layer), std::string(layerKeys) + "}");
    // A lot that is present but empty writes both its keys, while a layer without a lot writes
    // neither. Presence of the lot decides, not its contents.
    layer.ActionStockLayerLot = ActionStockLayerLot{};
    EXPECT_EQ(json::Marshal(layer), std::string(layerKeys) + R"(,"lotCode":"","expiresAt":null})");
    layer.ActionStockLayerLot = ActionStockLayerLot{"L-7", 99};
    EXPECT_EQ(json::Marshal(layer), std::string(layerKeys) + R"(,"lotCode":"L-7","expiresAt":99})");
}

TEST(ActionCatalogJson, RequestsAndReceipts) {
    // Filters leave out unset fields, so an empty one becomes {} and says nothing about limits or
    // cursors.
    EXPECT_EQ(json::Marshal(ActionProductCostsFilter{}), "{}");
    EXPECT_EQ(json::Marshal(ActionStockLayerFilter{}), "{}");
    EXPECT_EQ(json::Marshal(ActionStockLayerFilter{"p", "v", true, "a", 5}),
              R"({"productId":"p","providerId":"v","openOnly":true,"after":"a","limit":5})");

    // The first line leaves out its empty lot code and unset expiry. The second writes expiresAt
    // as 0, because an optional is left out when it has no value and not when the value is zero.
    ActionStockReceiveRequest receive{
        "v1", "R-1", "compra", {{"p1", 2000, 150, "", std::nullopt}, {"p2", 1000, 90, "L1", 0}}};
    EXPECT_EQ(json::Marshal(receive),
              R"({"providerId":"v1","refId":"R-1","reason":"compra","lines":[)"
              R"({"productId":"p1","quantityMilli":2000,"unitCostCents":150},)"
              R"({"productId":"p2","quantityMilli":1000,"unitCostCents":90,"lotCode":"L1","expiresAt":0}]})");

    ActionStockReceiveResult result;
    result.Moves = {{"p1", "m1"}};
    MarginWarning warning;
    warning.ProductId = "p1";
    warning.Kind = "cost-over-price";
    result.Warnings = {warning};
    const std::string text = json::Marshal(result);
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test. The warning's keys after productId are not pinned here.
    EXPECT_EQ(text.rfind(R"({"moves":[{"productId":"p1","moveId":"m1"}],"warnings":[{"productId":"p1",)", 0),
              0u)
        << text;
}

TEST(ActionCatalogRequests, Refusals) {
    ExpectDecodeCases<ActionEmptyRequest>({{R"({"limit":1})", {}, Unknown("limit")}, {"null", {}, ""}});
    // Decoding judges types just for typed fields. "ids" must be an array here, while "kinds"
    // accepts even an object, because DecodeActionProductKinds judges it afterwards with its own
    // message.
    ExpectDecodeCases<ActionProductsListRequest>({
        {R"({"ids":"p1"})", {}, WrongType("ids", "array")},
        {R"({"includeArchived":1})", {}, WrongType("includeArchived", "bool")},
        {R"({"kinds":{"x":1},"limit":3})", {}, ""},  // kept raw, judged later
        {R"({"externalId":"e","order":"asc"})", {}, Unknown("order")},
    });
    // The record's Input member is not a JSON key: its fields are read from the top level, so
    // "input" is refused as unknown. Null is accepted for optional fields and for the key.
    ExpectDecodeCases<ActionWrite<ActionUpsertRequest>>({
        {R"({"externalId":"e","priceCents":"10"})", {}, WrongType("priceCents", "int64")},
        {R"({"externalId":"e","stockMilli":1.5})", {}, WrongType("stockMilli", "int64")},
        {R"({"externalId":"e","input":{}})", {}, Unknown("input")},
        {R"({"externalId":"e","name":null,"costCents":0,"idempotencyKey":null})", {}, ""},
    });
    ExpectDecodeCases<ActionArchiveRequest>({{R"({"archived":"yes"})", {}, WrongType("archived", "bool")}});
    // Matching ignores letter case but not other characters, so delta_milli does not reach
    // deltaMilli.
    ExpectDecodeCases<ActionWrite<ActionStockRequest>>({
        {R"({"deltaMilli":"1"})", {}, WrongType("deltaMilli", "int64")},
        {R"({"delta_milli":1})", {}, Unknown("delta_milli")},
    });
    // productIds and order are kept raw, so a text or a number passes, but refuseNulls still
    // applies to them. A wrong element of kinds is reported under "kinds" with the type of an
    // element.
    ExpectDecodeCases<ActionStockMovesCostsRequest>({
        {R"({"productIds":"x","order":5})", {.refuseNulls = true}, ""},
        {R"({"order":null})", {.refuseNulls = true}, kNoNulls},
        {R"({"kinds":[1]})", {.refuseNulls = true}, WrongType("kinds", "string")},
    });
}

TEST(ActionCatalogRequests, AbsentValuesStayApart) {
    const auto upsert = DecodeActionPayload<ActionWrite<ActionUpsertRequest>>(
        R"({"externalId":"e","sku":null,"priceCents":0})");
    // A null sku ends up like an absent one. A price of 0 is kept as a value and must not be taken
    // for "not given".
    EXPECT_FALSE(upsert.Request.Input.Sku.has_value());
    EXPECT_EQ(upsert.Request.Input.PriceCents, 0);
    EXPECT_FALSE(upsert.Request.Input.StockMilli.has_value());
    EXPECT_FALSE(upsert.IdempotencyKey.has_value());

    EXPECT_FALSE(DecodeActionPayload<ActionWrite<ActionPriceRequest>>(R"({"externalId":"e"})")
                     .Request.PriceCents.has_value());
    // Absent and false are different answers for archived, so the field is an optional and not a
    // plain bool.
    EXPECT_FALSE(DecodeActionPayload<ActionArchiveRequest>(R"({"externalId":"e"})").Archived.has_value());
    EXPECT_EQ(DecodeActionPayload<ActionArchiveRequest>(R"({"archived":false})").Archived, false);

    const auto moves =
        DecodeActionPayload<ActionStockMovesCostsRequest>(R"({"productId":"","productIds":"x"})");
    EXPECT_EQ(moves.ProductId, "");
    // The raw member holds the JSON string itself, even though its name suggests a list; decoding
    // passes no judgement on it.
    EXPECT_EQ(moves.ProductIds, json::Value("x"));
    EXPECT_FALSE(moves.From.has_value());
}

TEST(ActionCatalogRequests, ProductKinds) {
    // Reads the raw "kinds" member, so the cases below go through the real request before the
    // second step judges it.
    auto kinds = [](const char* body) { return DecodeActionPayload<ActionProductsListRequest>(body).Kinds; };
    // No "kinds" key gives nullopt, which is distinct from an empty list; that one is refused
    // below.
    EXPECT_EQ(DecodeActionProductKinds(kinds("{}")), std::nullopt);
    // Order and repeats are kept as sent; duplicates are not merged.
    EXPECT_EQ(DecodeActionProductKinds(kinds(R"({"kinds":["stocked","simple","stocked"]})")),
              (std::vector<std::string>{"stocked", "simple", "stocked"}));
    // Explicit null is refused although an absent key is accepted. Values are compared with their
    // case, so "Simple" fails, unlike key names, which match in any case.
    const char* refused[] = {
        R"({"kinds":null})", R"({"kinds":[]})",       R"({"kinds":["virtual"]})",  R"({"kinds":["Simple"]})",
        R"({"kinds":[1]})",  R"({"kinds":"simple"})", R"({"kinds":[["simple"]]})",
    };
    for (const char* body : refused) {
        EXPECT_EQ(Refusal([&] { DecodeActionProductKinds(kinds(body)); }),
                  "invalid-request: kinds admite simple y stocked.")
            << body;
    }
}

// ---- sales, cash, customers, fields, exports, settings -------------------------------

TEST(ActionSalesJson, SalesCostsAndReturns) {
    // The customer and the voiding time are left unset: the customer strings come out as "" and
    // voidedAt as null, and none of the keys is left out.
    ActionSale sale{.SaleId = "s1",
                    .Folio = 12,
                    .CreatedAt = 5,
                    .UserId = "u1",
                    .User = "ana",
                    .CashSessionId = "c1",
                    .PaymentMethod = "cash",
                    .TotalCents = 1000,
                    .PaidCents = 1000,
                    .Status = "completed"};
    // The payment's third value is 0 and does not appear in the JSON.
    sale.Payments = {{"cash", 1000, 0}};
    // Quantities are in thousandths: 2000 is 2 pieces, and 2 at 500 cents give the subtotal of
    // 1000.
    sale.Items = {{"p1", "", "Pan", "piece", 2000, 500, 1000, "", 0}};
    ActionSalesPage sales{{sale}, 12};
    EXPECT_EQ(
        json::Marshal(sales),
        R"({"data":[{"saleId":"s1","folio":12,"createdAt":5,"userId":"u1","user":"ana",)"
        R"("cashSessionId":"c1","customerId":"","customerName":"","paymentMethod":"cash",)"
        R"("payments":[{"method":"cash","amountCents":1000}],"totalCents":1000,"paidCents":1000,)"
        R"("status":"completed","voidedAt":null,"items":[{"productId":"p1","externalId":"","name":"Pan",)"
        R"("unit":"piece","quantityMilli":2000,"unitPriceCents":500,"subtotalCents":1000,)"
        R"("presentationName":"","presentationCount":0}]}],"next":12})");

    // A kit line writes its empty "draws" and carries the stock taken under its component. That
    // draw has no provider, which is written as null.
    ActionSaleCostItem kit{
        "i1", "k1", 1000, 300, 300, {}, {{"c1", 2000, std::nullopt, {{std::nullopt, 2000, 0}}}}};
    // A plain line has draws that add up to its quantity, 600 + 400 = 1000, and leaves out the
    // empty "components" key, whereas empty "draws" are written.
    ActionSaleCostItem plain{"i2", "p1", 1000, std::nullopt, std::nullopt, {{"v1", 600, 100}, {"v2", 400, 0}},
                             {}};
    ActionSaleCostsPage costs{{{"s1", 12, {kit, plain}}}, std::nullopt};
    EXPECT_EQ(
        json::Marshal(costs),
        R"({"data":[{"saleId":"s1","folio":12,"items":[)"
        R"({"saleItemId":"i1","productId":"k1","quantityMilli":1000,"unitCostCents":300,"costCents":300,)"
        R"("draws":[],"components":[{"productId":"c1","quantityMilli":2000,"unitCostCents":null,)"
        R"("draws":[{"providerId":null,"quantityMilli":2000,"returnedMilli":0}]}]},)"
        R"({"saleItemId":"i2","productId":"p1","quantityMilli":1000,"unitCostCents":null,"costCents":null,)"
        R"("draws":[{"providerId":"v1","quantityMilli":600,"returnedMilli":100},)"
        R"({"providerId":"v2","quantityMilli":400,"returnedMilli":0}]}]}],"next":null})");

    // The refund is all cash: 500 in cash and 0 to the account make the total of 500. The unset
    // customer is written as null.
    ActionSaleReturn ret{.ReturnId = "r1",
                         .Folio = 3,
                         .SaleId = "s1",
                         .SaleFolio = 12,
                         .UserId = "u1",
                         .CreatedAt = 9,
                         .RefundKind = "cash",
                         .CashSessionId = "c1",
                         .TotalCents = 500,
                         .CashCents = 500};
    ret.Items = {{"i2", "", 1000, 500, std::nullopt}};
    EXPECT_EQ(
        json::Marshal(ret),
        R"({"returnId":"r1","folio":3,"saleId":"s1","saleFolio":12,"userId":"u1","createdAt":9,)"
        R"("refundKind":"cash","customerId":null,"cashSessionId":"c1","totalCents":500,"cashCents":500,)"
        R"("accountCents":0,"items":[{"saleItemId":"i2","productId":"","quantityMilli":1000,)"
        R"("amountCents":500,"presentationCount":null}]})");
    // `from` and `to` are written whatever they hold, while a zero `after` or `limit` is left out.
    EXPECT_EQ(json::Marshal(ActionSaleReturnFilter{1, 2, 0, 0}), R"({"from":1,"to":2})");
}

TEST(ActionSalesJson, CashAndCustomers) {
    // A session still open: the four closing values are written as null so readers find the same
    // keys in open and closed sessions.
    ActionCashSessionsPage sessions{
        {{"c1", "u1", "ana", 10, 5000, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        std::nullopt};
    EXPECT_EQ(json::Marshal(sessions),
              R"({"data":[{"sessionId":"c1","userId":"u1","user":"ana","openedAt":10,"openingCents":5000,)"
              R"("closedAt":null,"closedBy":null,"countedCents":null,"expectedCents":null}],"next":null})");

    // The movement's keys are lifted to the level of userId, so a listed movement reads like the
    // answer to its creation with one key more.
    ActionCashMovementsPage movements{{{{"m1", "c1", "out", 700, "cambio", "", 11}, "u1"}}, "m1"};
    EXPECT_EQ(
        json::Marshal(movements),
        R"({"data":[{"movementId":"m1","sessionId":"c1","kind":"out","amountCents":700,"reason":"cambio",)"
        R"("refId":"","createdAt":11,"userId":"u1"}],"next":"m1"})");
    // Deleted is true by default, so the answer needs only the id.
    EXPECT_EQ(json::Marshal(ActionCashMovementDeleted{"m1"}), R"({"movementId":"m1","deleted":true})");
    EXPECT_EQ(json::Marshal(ActionCashMovementFilter{}), "{}");

    EXPECT_EQ(json::Marshal(ActionCustomer{"k1", "Luis", "555", "", 3, true}),
              R"({"customerId":"k1","name":"Luis","phone":"555","note":"","createdAt":3,"archived":true})");
    // A positive amount is owed by the customer. The session and payment method are unset and come
    // out as null, while the empty note stays a string.
    ActionCustomerLedgerEntry charge{.EntryId = "e1",
                                     .CustomerId = "k1",
                                     .Kind = "charge",
                                     .AmountCents = 900,
                                     .SaleId = "s1",
                                     .UserId = "u1",
                                     .User = "ana",
                                     .CreatedAt = 4};
    EXPECT_EQ(
        json::Marshal(charge),
        R"({"entryId":"e1","customerId":"k1","kind":"charge","amountCents":900,"saleId":"s1",)"
        R"("cashSessionId":null,"paymentMethod":null,"note":"","userId":"u1","user":"ana","createdAt":4})");
    EXPECT_EQ(json::Marshal(ActionCustomerLedgerFilter{"k1", "", 0}), R"({"customerId":"k1"})");
}

TEST(ActionSalesJson, FieldsExportsAndSettings) {
    // False "multiple" and empty "options" are left out, so a plain field shows three keys.
    EXPECT_EQ(json::Marshal(ActionField{"acme.color", "Color", "text", false, {}}),
              R"({"key":"acme.color","label":"Color","type":"text"})");
    EXPECT_EQ(json::Marshal(ActionField{"talla", "Talla", "list", true, {{"1", "Chica"}}}),
              R"({"key":"talla","label":"Talla","type":"list","multiple":true,)"
              R"("options":[{"value":"1","label":"Chica"}]})");

    ActionFieldValues values;
    // The map sorts its keys, so "a" is written before "z" whatever the order of insertion.
    values.Values = {{"z", json::Value(false)}, {"a", json::Value(json::Value::Array{"x", "y"})}};
    EXPECT_EQ(json::Marshal(values), R"({"values":{"a":["x","y"],"z":false}})");
    // The result's keys are lifted beside `ok`, which is true by default.
    EXPECT_EQ(json::Marshal(ActionFieldsQueryAnswer{}), R"({"ids":[],"next":null,"ok":true})");
    EXPECT_EQ(json::Marshal(ActionFieldsQueryAnswer{{{"r1"}, "r1"}}),
              R"({"ids":["r1"],"next":"r1","ok":true})");
    // The third member is the summary, which has no JSON key in this record and so never reaches
    // the answer.
    EXPECT_EQ(json::Marshal(ActionFieldsSetResult{true, {{"k", json::Value("v")}}, {}}),
              R"({"changed":true,"values":{"k":"v"}})");
    // A condition's value may be a list of mixed types. The zero limit and empty cursor are left
    // out.
    EXPECT_EQ(json::Marshal(ActionFieldsQuery{"product", {{"k", "in", json::Value::Array{1, "a"}}}, 0, ""}),
              R"({"entity":"product","where":[{"key":"k","op":"in","value":[1,"a"]}]})");

    EXPECT_EQ(
        json::Marshal(
            ActionExportFile{"/api/extension-exports/t0k", "ventas.csv", std::string(ActionMimeCSV), 120}),
        R"({"url":"/api/extension-exports/t0k","fileName":"ventas.csv","mime":"text/csv; charset=utf-8",)"
        R"("size":120})");
    EXPECT_EQ(json::Marshal(ActionSettings{"Tienda", "America/Mexico_City"}),
              R"({"name":"Tienda","timezone":"America/Mexico_City"})");
}

TEST(ActionSalesRequests, Refusals) {
    // "ids" is kept raw, so a number passes here and is judged by the read itself. The folio is
    // typed and refuses a number sent as text.
    ExpectDecodeCases<ActionSalesListRequest>({
        {R"({"folio":"1"})", {}, WrongType("folio", "int64")},
        {R"({"ids":5,"LIMIT":1})", {}, ""},  // ids kept raw, judged later
        {R"({"page":1})", {}, Unknown("page")},
    });
    const ActionDecodeRules noNulls{.refuseNulls = true};
    // Decoding checks types and not ranges: a cursor of -1 is accepted at this step.
    ExpectDecodeCases<ActionSaleReturnFilter>({
        {R"({"from":1,"to":2,"after":null})", noNulls, kNoNulls},
        {R"({"from":1,"to":2,"after":-1})", noNulls, ""},
        {R"({"from":"1"})", noNulls, WrongType("from", "int64")},
    });
    const ActionDecodeRules objectOnly{.refuseNulls = true, .objectOnly = true};
    // An empty body passes even with objectOnly, while a null one does not, so "nothing sent" and
    // "null sent" are told apart.
    ExpectDecodeCases<ActionCashMovementFilter>({
        {"null", objectOnly, kNotObject},
        {"", objectOnly, ""},
        {R"({"limit":null})", objectOnly, kNoNulls},
        {R"({"sessionId":1})", objectOnly, WrongType("sessionId", "string")},
    });
    ExpectDecodeCases<ActionCustomerLedgerFilter>({{R"({"customerId":null})", objectOnly, kNoNulls}});
    // An empty idempotencyKey decodes although ValidIdempotencyKey refuses it: the form of the key
    // is a separate check that has to follow decoding.
    ExpectDecodeCases<ActionWrite<ActionCashMovementRequest>>({
        {R"({"kind":"in","amountCents":1.5})", {}, WrongType("amountCents", "int64")},
        {R"({"kind":"in","idempotencyKey":""})", {}, ""},
    });
    // The key is movementId; a short "id" is refused as unknown instead of being ignored.
    ExpectDecodeCases<ActionWrite<ActionCashMovementDeleteRequest>>({{R"({"id":"m1"})", {}, Unknown("id")}});
    ExpectDecodeCases<ActionCustomerFilter>(
        {{R"({"includeArchived":"true"})", {}, WrongType("includeArchived", "bool")}});
    // "values" has to be an object, but what each key holds may be any JSON, null included.
    ExpectDecodeCases<ActionFieldsSetRequest>({
        {R"({"values":[]})", {}, WrongType("values", "object")},
        {R"({"values":{"a":null,"b":{"x":[1]}}})", {}, ""},
    });
    // A condition's value is free JSON, but the condition's own keys are checked like those of any
    // nested record.
    ExpectDecodeCases<ActionFieldsQuery>({
        {R"({"where":[{"key":"k","op":"eq","value":{"deep":[1]}}]})", {}, ""},
        {R"({"where":[{"key":"k","values":1}]})", {}, Unknown("values")},
    });
    // Each row must be an array, and its cells may be any JSON. The wrong row is reported as
    // "rows" with the type "array", which is the element's type and not just the field's.
    ExpectDecodeCases<ActionExportTable>({
        {R"({"rows":[1]})", {}, WrongType("rows", "array")},
        {R"({"rows":[[null,1.5,{"a":1}]]})", {}, ""},
        {R"({"columns":[{"label":"A","kind":"text","width":3}]})", {}, Unknown("width")},
    });
    ExpectDecodeCases<ActionExportRequest>({{R"({"from":20240101})", {}, WrongType("from", "string")}});
    ExpectDecodeCases<ActionEmptyRequest>({{R"({"name":"x"})", {}, Unknown("name")}});
}

TEST(ActionSalesRequests, RawMembersKeepWhatCame) {
    const auto sales = DecodeActionPayload<ActionSalesListRequest>(R"({"ids":null,"from":0})");
    // The raw member separates null from absent, which an optional such as Folio cannot: both
    // would leave it empty.
    EXPECT_TRUE(sales.Ids.IsNull());
    EXPECT_EQ(sales.From, 0);
    EXPECT_FALSE(sales.Folio.has_value());
    EXPECT_TRUE(DecodeActionPayload<ActionSalesListRequest>("{}").Ids.IsAbsent());

    // Each value is kept as JSON text. A null becomes the text "null", and spaces between tokens
    // are not kept, so [ 1 , "x" ] is stored as [1,"x"].
    const auto set = DecodeActionPayload<ActionFieldsSetRequest>(R"({"values":{"a":null,"b":[ 1 , "x" ]}})");
    EXPECT_EQ(set.Values.at("a").text, "null");
    EXPECT_EQ(set.Values.at("b").text, R"([1,"x"])");

    // Null keys count as absent, which asks for every field with a value. An empty list is kept as
    // an empty list and must not be read as the same request.
    EXPECT_FALSE(DecodeActionPayload<ActionFieldsGetRequest>(R"({"keys":null})").Keys.has_value());
    EXPECT_EQ(DecodeActionPayload<ActionFieldsGetRequest>(R"({"keys":[]})").Keys, std::vector<std::string>{});
}

TEST(ActionSalesRequests, CashReferences) {
    // Kind, amount and reason are fixed at plausible values because the check looks at the
    // reference alone.
    auto create = [](std::string ref) {
        return Refusal([&] { CheckActionCashMovementRequest({"in", 100, "fondo", ref}); });
    };
    const std::string createMsg =
        "invalid-request: refId admite hasta 128 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos "
        "puntos, "
        "barra y guion.";
    // The empty reference is accepted on creation and refused on deletion, where it has a minimum
    // of 1. The lengths 128 and 129 stand on each side of the limit.
    EXPECT_EQ(create(""), "");
    EXPECT_EQ(create("pos/2024:a_b-1.c"), "");
    EXPECT_EQ(create(std::string(128, 'r')), "");
    EXPECT_EQ(create(std::string(129, 'r')), createMsg);
    EXPECT_EQ(create("con espacio"), createMsg);

    auto remove = [](std::string id, std::string ref) {
        return Refusal([&] { CheckActionCashMovementDeleteRequest({id, ref}); });
    };
    const std::string idMsg =
        "invalid-request: movementId admite de 1 a 64 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos "
        "puntos y guion.";
    const std::string refMsg =
        "invalid-request: refId admite de 1 a 128 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos "
        "puntos, "
        "barra y guion.";
    EXPECT_EQ(remove("m1", "r/1"), "");
    // The next three ids fail for being empty, one character over 64, and for a slash, which
    // references admit and movement ids do not.
    EXPECT_EQ(remove("", "r"), idMsg);
    EXPECT_EQ(remove(std::string(65, 'm'), "r"), idMsg);
    EXPECT_EQ(remove("m/1", "r"), idMsg);
    EXPECT_EQ(remove("m1", ""), refMsg);
    // Both values are wrong and the id's message wins, which pins the order of the two checks.
    EXPECT_EQ(remove("", ""), idMsg);
}

}  // namespace
}  // namespace qv::domain
