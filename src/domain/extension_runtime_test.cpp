/*
 * Pins the exact JSON text of the delivery, failure, log, action, source and emit records, then
 * checks the kind filter and page limit of the log lists. Most expectations compare whole strings,
 * so the order and presence of keys count as much as the values. Renaming, reordering or omitting
 * a field differently breaks these tests even when no value changes.
 */
#include "domain/extension_runtime.hpp"

#include <gtest/gtest.h>

#include <string>

#include "domain/errors.hpp"
#include "domain/test_util.hpp"

namespace qv::domain {
namespace {

namespace json = base::json;

TEST(ExtensionRuntimeRecords, JsonForms) {
    // No lease keys appear here, because LeaseOwner and LeaseUntil are left out of the record's
    // field list.
    EXPECT_EQ(json::Marshal(testing::SuspendedDelivery()),
              R"({"extensionId":"acme","state":"suspended","cursorSeq":41,"failures":8,"nextAttemptAt":0,)"
              R"("lastError":"timeout","lastErrorAt":1700,"lostEvents":3,"updatedAt":1750})");
    EXPECT_EQ(json::Marshal(DeliveryFailure{40, 2, 1900, "boom", 1800}),
              R"({"cursor":40,"failures":2,"nextAttemptAt":1900,"error":"boom","at":1800})");
    EXPECT_EQ(json::Marshal(ExtensionLogEntry{"l1", "acme", "audit", 5, "", "", "enabled", "Activada."}),
              R"({"id":"l1","extensionId":"acme","kind":"audit","at":5,"actorId":"","actorName":"",)"
              R"("what":"enabled","detail":"Activada."})");

    // ReqHash and Response hold text so that their absence from the JSON proves something; Calls
    // is not given and keeps its default of 1.
    ExtensionActionEntry entry{"a1",
                               "acme",
                               "products.upsert",
                               5,
                               false,
                               "invalid-request",
                               "",
                               "",
                               "hash",
                               json::Raw{R"({"ok":false})"},
                               {},
                               12};
    // An empty Summary is written as null instead of being dropped.
    EXPECT_EQ(
        json::Marshal(entry),
        R"({"id":"a1","extensionId":"acme","action":"products.upsert","at":5,"ok":false,)"
        R"("code":"invalid-request","eventId":"","idemKey":"","summary":null,"durationMs":12,"calls":1})");
    entry.Summary = json::Raw{R"({"created":1})"};
    EXPECT_NE(json::Marshal(entry).find(R"("summary":{"created":1})"), std::string::npos);

    ExtensionSourceView source{"pedidos", "on_pedido", "", false, false, "closed", "", "", 0, "", 0, 0, 0};
    EXPECT_EQ(json::Marshal(source),
              R"({"source":"pedidos","function":"on_pedido","host":"","configured":false,"granted":false,)"
              R"("state":"closed","closedReason":"","lastEventId":"","lastMessageAt":0,"lastError":"",)"
              R"("lastErrorAt":0,"received":0,"dropped":0})");

    // Absent data decodes to null and is written back as null, while the empty key, users and all
    // disappear.
    EmitEventRequest emit = json::Decode<EmitEventRequest>(R"({"name":"listo","level":"internal"})");
    EXPECT_TRUE(emit.Data.IsNull());
    EXPECT_EQ(json::Marshal(emit), R"({"name":"listo","level":"internal","data":null})");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it survives only if integers
    // stay exact. Object keys come back sorted. Decoding accepts users together with all.
    emit = json::Decode<EmitEventRequest>(
        R"({"name":"listo","level":"ui","data":{"b":1,"a":9007199254740993},"users":["u1"],"all":true})");
    EXPECT_EQ(
        json::Marshal(emit),
        R"({"name":"listo","level":"ui","data":{"a":9007199254740993,"b":1},"users":["u1"],"all":true})");
    EXPECT_EQ(json::Marshal(EmitEventResponse{true, "e1"}), R"({"ok":true,"id":"e1"})");
}

TEST(ExtensionRuntimeRecords, LogListKindAndLimit) {
    for (std::string_view kind : {"", "audit", "error"})
        EXPECT_NO_THROW(ValidateExtensionLogKind(kind)) << kind;
    // "Audit" shows that the match is case-sensitive.
    for (std::string_view kind : {"warning", "Audit"}) {
        try {
            ValidateExtensionLogKind(kind);
            // Without this, a call that does not throw would pass unnoticed.
            ADD_FAILURE() << kind;
        } catch (const Error& e) {
            EXPECT_EQ(e.Code, "invalid-request");
            EXPECT_EQ(e.Status, 400);
            EXPECT_EQ(e.Message, "«kind» debe ser «audit» o «error».");
        }
    }
    struct Case {
        int64_t asked, got;
    };
    // 500 is the largest size kept as asked; 1000 is cut to it.
    for (Case c : {Case{0, 100}, Case{-5, 100}, Case{1, 1}, Case{500, 500}, Case{1000, 500}}) {
        EXPECT_EQ(ExtensionLogLimit(c.asked), c.got) << c.asked;
    }
}

}  // namespace
}  // namespace qv::domain
