/*
 * Drives the extension storage calls (get, set, delete, batch, list) through a host and compares
 * the exact JSON answer, then reads the rows from the database file to see what was really
 * written. A shared fixture installs the extension "kv" before each test, and the table-driven
 * tests feed their cases through one runner. Other tests cover quotas, lifecycle hooks, low disk
 * space, racing threads and the administrative usage and purge calls. Expected answers are
 * compared as text, so field order, spacing and the Spanish wording all count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/disk_room.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"
#include "base/test_thread.hpp"
#include "service/extensions/ext_data_test_util.hpp"
#include "store/extension_data.hpp"

namespace qv::service {
namespace {

using testing::Ok;

// Looks at the start of the answer alone, so what follows, such as "rev" or "results", does not
// matter. An answer with "ok":false gives false whatever its code.
bool CodeOfOk(const std::string& answer) {
    return answer.rfind(R"({"ok":true)", 0) == 0;
}

// One storage call against keys set up for it alone.
struct StorageCallCase {
    std::string name;
    // Becomes the whole content of the store before the call, revisions included: {"a", obj, 2}
    // starts the case at revision 2 without two sets having to run first.
    std::vector<store::StorageItem> before;
    std::string call;
    std::string body;
    // The whole answer; empty for any invalid-request.
    std::string answer;
    // The keys after the call, as "key|value|rev".
    std::vector<std::string> after;
};

// Helpers here go round the host on purpose: keys are seeded through the store and read back from
// the file, so a fault in a storage call cannot hide itself in the setup or in the check.
class StorageActionsTest : public testing::ExtDataTest {
protected:
    void SetUp() override {
        // The base fixture has to be set up first, since Install relies on what it builds. "kv"
        // declares no entities, so it has storage keys only.
        ExtDataTest::SetUp();
        Install("kv", {});
    }

    // The extension's keys as "key|value|rev", in key order.
    std::vector<std::string> Keys(const std::string& id = "kv") const {
        // The id is pasted into the SQL text, so pass only plain ids without quotes. The cast
        // gives the value back as text, and the ORDER BY makes the vector comparable without
        // sorting.
        return FileRows(dir_ / "extensions.db",
                        "SELECT key, CAST(value AS TEXT), rev FROM extension_storage WHERE extension_id = '" +
                            id + "' ORDER BY key");
    }

    // Fills the store with `n` keys "k00000"... of `valueBytes` bytes each.
    void Fill(int n, size_t valueBytes, const std::string& id = "kv") {
        std::vector<store::StorageItem> items;
        // The two quotes belong to the size: valueBytes 10 gives eight x's between quotes, a valid
        // JSON string of 10 bytes. valueBytes must be at least 2, because the unsigned subtraction
        // would wrap below that.
        const std::string value = "\"" + std::string(valueBytes - 2, 'x') + "\"";
        for (int i = 0; i < n; ++i) {
            char key[16];
            // Five padded digits keep each key at 6 bytes up to n = 100000, which the byte sums of
            // the quota test count on, and make key order the same as number order.
            std::snprintf(key, sizeof key, "k%05d", i);
            items.push_back({key, value, 1});
        }
        // Writing through the store instead of storage.set lets a test begin at or even above the
        // quota, which the calls themselves would refuse to reach. It also replaces whatever keys
        // the extension had.
        store_->ExtensionData()->Storage()->Replace(ctx_, id, items, 1);
    }

    // Each case on a fresh host, with the extension's keys replaced by its own.
    void RunStorageCalls(const std::vector<StorageCallCase>& cases) {
        for (const StorageCallCase& c : cases) {
            SCOPED_TRACE(c.name);
            // Replacing the keys for each case keeps the cases independent: they can be reordered
            // or removed without changing what the others see.
            store_->ExtensionData()->Storage()->Replace(ctx_, "kv", c.before, 1);
            const std::string answer = HostOf("kv")->Call(ctx_, c.call, c.body);
            if (c.answer.empty()) {
                // With no expected answer the code alone is compared and the message is left open;
                // the failing answer is printed to show what came instead.
                EXPECT_EQ(answer.rfind(R"({"ok":false,"code":"invalid-request")", 0), 0u) << answer;
            } else {
                EXPECT_EQ(answer, c.answer);
            }
            // Checked after refusals too, so a call that answers with an error but has already
            // written something fails here.
            EXPECT_EQ(Keys(), c.after);
        }
    }
};

TEST_F(StorageActionsTest, WritesCountRevisionsAndReadsReturnThem) {
    // The compact form that is expected in the rows and answers. The first set sends the same
    // object with extra spaces, which shows that the stored text is the compacted one and not the
    // request's bytes.
    const std::string obj = R"({"x":[1,2]})";
    RunStorageCalls({
        {"get of a missing key", {}, "storage.get", R"({"key":"a"})", R"({"ok":true,"found":false})", {}},
        {"first set is revision 1, value kept compact",
         {},
         "storage.set",
         R"({"key":"a","value":{ "x" : [1, 2] }})",
         R"({"ok":true,"rev":1})",
         {"a|" + obj + "|1"}},
        {"a set of the same value still counts",
         {{"a", obj, 1}},
         "storage.set",
         R"({"key":"a","value":{"x":[1,2]}})",
         R"({"ok":true,"rev":2})",
         {"a|" + obj + "|2"}},
        {"get returns value and revision",
         {{"a", obj, 2}},
         "storage.get",
         R"({"key":"a"})",
         R"({"ok":true,"found":true,"value":{"x":[1,2]},"rev":2})",
         {"a|" + obj + "|2"}},
        {"set with the current revision",
         {{"a", obj, 2}},
         "storage.set",
         R"({"key":"a","value":"<b>","ifRev":2})",
         R"({"ok":true,"rev":3})",
         {"a|\"<b>\"|3"}},
        {"get escapes markup in texts",
         {{"a", "\"<b>\"", 3}},
         "storage.get",
         R"({"key":"a"})",
         R"({"ok":true,"found":true,"value":"\u003cb\u003e","rev":3})",
         {"a|\"<b>\"|3"}},
        {"delete with the current revision",
         {{"a", "\"<b>\"", 3}},
         "storage.delete",
         R"({"key":"a","ifRev":3})",
         R"({"ok":true,"deleted":true})",
         {}},
        {"delete of a missing key",
         {},
         "storage.delete",
         R"({"key":"a"})",
         R"({"ok":true,"deleted":false})",
         {}},
        {"null is a value",
         {},
         "storage.set",
         R"({"key":"a","value":null})",
         R"({"ok":true,"rev":1})",
         {"a|null|1"}},
        {"delete without a revision",
         {{"a", "null", 1}, {"b", "\"v\"", 2}},
         "storage.delete",
         R"({"key":"b"})",
         R"({"ok":true,"deleted":true})",
         {"a|null|1"}},
        {"a new key starts at revision 1",
         {{"a", "null", 1}},
         "storage.set",
         R"({"key":"b","value":2})",
         R"({"ok":true,"rev":1})",
         {"a|null|1", "b|2|1"}},
    });
    // Storage calls never reach the action log.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_action_log"), 0);
}

// For a set, ifRev 0 means "create", so an existing key is a mismatch. A delete has nothing to
// create and rejects 0 as an invalid request, while a negative number is invalid for both, with
// its own message. In each case the rows must stay as they were.
TEST_F(StorageActionsTest, IfRevRefusesAStaleOrInvalidRevision) {
    const std::string obj = R"({"x":[1,2]})";
    RunStorageCalls({
        {"create of an existing key",
         {{"a", obj, 2}},
         "storage.set",
         R"({"key":"a","value":1,"ifRev":0})",
         R"({"ok":false,"code":"rev-mismatch","message":"La clave «a» ya existe (revisión 2) y se pidió crearla."})",
         {"a|" + obj + "|2"}},
        {"set of a stale revision",
         {{"a", obj, 2}},
         "storage.set",
         R"({"key":"a","value":1,"ifRev":1})",
         R"({"ok":false,"code":"rev-mismatch","message":"La clave «a» tiene la revisión 2 y se esperaba la 1."})",
         {"a|" + obj + "|2"}},
        {"delete of a missing key with a revision",
         {},
         "storage.delete",
         R"({"key":"a","ifRev":2})",
         R"({"ok":false,"code":"rev-mismatch","message":"La clave «a» no existe y se esperaba la revisión 2."})",
         {}},
        {"delete with revision 0",
         {{"a", "null", 1}},
         "storage.delete",
         R"({"key":"a","ifRev":0})",
         R"({"ok":false,"code":"invalid-request","message":"«ifRev» en un borrado debe ser una revisión (1 o más)."})",
         {"a|null|1"}},
        {"delete with a negative revision",
         {{"a", "null", 1}},
         "storage.delete",
         R"({"key":"a","ifRev":-1})",
         R"({"ok":false,"code":"invalid-request","message":"«ifRev» no puede ser negativo."})",
         {"a|null|1"}},
        {"set with a negative revision",
         {{"a", "null", 1}},
         "storage.set",
         R"({"key":"a","value":1,"ifRev":-1})",
         R"({"ok":false,"code":"invalid-request","message":"«ifRev» no puede ser negativo."})",
         {"a|null|1"}},
    });
}

TEST_F(StorageActionsTest, KeysValuesAndFieldsAreChecked) {
    // 262142 letters plus the two JSON quotes make exactly 262144 bytes, the largest value
    // accepted. One more letter in the next case gives the 262145 named in the refusal.
    const std::string big(262144 - 2, 'v');
    const std::string keyRule =
        R"({"ok":false,"code":"invalid-request","message":"La clave admite de 1 a 256 caracteres entre A-Z, a-z, )"
        R"(0-9, punto, guion bajo, dos puntos, diagonal y guion."})";
    // One existing key, so that each refused call can be seen to leave it alone.
    const std::vector<store::StorageItem> a = {{"a", "null", 1}};
    RunStorageCalls({
        {"set without a value",
         a,
         "storage.set",
         R"({"key":"b"})",
         R"({"ok":false,"code":"invalid-request","message":"Falta el campo «value»."})",
         {"a|null|1"}},
        {"key with a space", a, "storage.set", R"({"key":"a b","value":1})", keyRule, {"a|null|1"}},
        {"key with a sign", a, "storage.set", R"({"key":"a#","value":1})", keyRule, {"a|null|1"}},
        {"empty key", a, "storage.get", R"({"key":""})", keyRule, {"a|null|1"}},
        {"key of 257 characters",
         a,
         "storage.set",
         R"({"key":")" + std::string(257, 'k') + R"(","value":1})",
         keyRule,
         {"a|null|1"}},
        {"value of the largest size",
         a,
         "storage.set",
         R"({"key":"b","value":")" + big + R"("})",
         R"({"ok":true,"rev":1})",
         {"a|null|1", "b|\"" + big + "\"|1"}},
        {"value one byte too large",
         {{"a", "null", 1}, {"b", "\"" + big + "\"", 1}},
         "storage.set",
         R"({"key":"b","value":")" + big + R"(x"})",
         R"({"ok":false,"code":"value-too-large","message":"El valor pesa 262145 bytes; el máximo es 262144."})",
         {"a|null|1", "b|\"" + big + "\"|1"}},
        {"white space around the value does not count",
         {{"a", "null", 1}, {"b", "\"" + big + "\"", 1}},
         "storage.set",
         R"({"key":"b","value":   ")" + big + R"("   })",
         R"({"ok":true,"rev":2})",
         {"a|null|1", "b|\"" + big + "\"|2"}},
        {"unknown field",
         {{"a", "null", 1}, {"b", "2", 1}},
         "storage.set",
         R"({"key":"b","value":2,"otro":1})",
         "",
         {"a|null|1", "b|2|1"}},
    });
}

TEST_F(StorageActionsTest, WithoutThePermissionEveryCallIsRefused) {
    // The last argument leaves the storage permission ungranted. Even a read is refused, before it
    // can matter whether the key exists.
    Install("sin", {}, false);
    EXPECT_EQ(
        HostOf("sin")->Call(ctx_, "storage.get", R"({"key":"a"})"),
        R"({"ok":false,"code":"permission-denied","message":"La extensión no tiene concedido el permiso storage."})");
}

TEST_F(StorageActionsTest, Batches) {
    // One host serves all the batches here, and the store is not reset between them, unlike in the
    // table runner.
    auto h = HostOf("kv");
    Ok(*h, ctx_, "storage.set", R"({"key":"c","value":3})");
    struct Case {
        std::string ops;
        std::string answer;
        std::vector<std::string> after;
    };
    // Order matters: each case starts from the rows the previous one left. All but the last end
    // with c at revision 1. The last sets c to revision 2, deletes it expecting 2, then creates it
    // with ifRev 0 and gets revision 1 again, so operations see the effects of earlier ones in the
    // same batch. Positions in the messages count from 0.
    const std::vector<Case> cases = {
        {R"([{"op":"set","key":"a","value":1},{"op":"delete","key":"a"}])",
         R"({"ok":true,"results":[{"rev":1},{"deleted":true}]})",
         {"c|3|1"}},
        // A later revision test undoes the earlier operations and names its position.
        {R"([{"op":"set","key":"a","value":1},{"op":"set","key":"b","value":2},{"op":"set","key":"c","value":4,"ifRev":9}])",
         R"({"ok":false,"code":"rev-mismatch","message":"Operación 2: La clave «c» tiene la revisión 1 y se esperaba la 9."})",
         {"c|3|1"}},
        // A batch of one gets the bare text.
        {R"([{"op":"set","key":"c","value":4,"ifRev":9}])",
         R"({"ok":false,"code":"rev-mismatch","message":"La clave «c» tiene la revisión 1 y se esperaba la 9."})",
         {"c|3|1"}},
        // Every operation is checked before anything is written.
        {R"([{"op":"set","key":"a","value":1},{"op":"put","key":"b","value":2}])",
         R"({"ok":false,"code":"invalid-request","message":"Operación 1: «op» debe ser «set» o «delete»."})",
         {"c|3|1"}},
        {R"([{"op":"delete","key":"c","value":1}])",
         R"({"ok":false,"code":"invalid-request","message":"Operación 0: Un borrado no lleva «value»."})",
         {"c|3|1"}},
        {R"([{"op":"delete","key":"c","ifRev":0}])",
         R"({"ok":false,"code":"invalid-request","message":"Operación 0: «ifRev» en un borrado debe ser una revisión (1 o más)."})",
         {"c|3|1"}},
        {R"([{"op":"set","key":"a"}])",
         R"({"ok":false,"code":"invalid-request","message":"Operación 0: Falta el campo «value»."})",
         {"c|3|1"}},
        {R"([{"op":"set","key":"a","value":1},{"op":"set","key":"","value":1}])",
         R"({"ok":false,"code":"invalid-request","message":"Operación 1: La clave admite de 1 a 256 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos puntos, diagonal y guion."})",
         {"c|3|1"}},
        {"[]",
         R"({"ok":false,"code":"invalid-request","message":"«ops» debe tener de 1 a 100 operaciones."})",
         {"c|3|1"}},
        {R"([{"op":"set","key":"c","value":5,"ifRev":1},{"op":"delete","key":"c","ifRev":2},{"op":"set","key":"c","value":6,"ifRev":0}])",
         R"({"ok":true,"results":[{"rev":2},{"deleted":true},{"rev":1}]})",
         {"c|6|1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(h->Call(ctx_, "storage.batch", R"({"ops":)" + c.ops + "}"), c.answer) << c.ops;
        // Unchanged rows after a refused batch prove that its earlier operations were undone or
        // never run.
        EXPECT_EQ(Keys(), c.after) << c.ops;
    }

    std::string hundred = "[";
    for (int i = 0; i < 101; ++i) {
        // By now the text holds operations 0 to 99 and no closing bracket. Adding one more in the
        // request makes 101 and is refused; leaving the loop before the append keeps the text at
        // exactly 100 for the call below.
        if (i == 100) {
            EXPECT_EQ(
                h->Call(ctx_, "storage.batch",
                        R"({"ops":)" + hundred + R"(,{"op":"set","key":"z","value":1}]})"),
                R"({"ok":false,"code":"invalid-request","message":"«ops» debe tener de 1 a 100 operaciones."})");
            break;
        }
        hundred +=
            std::string(i ? "," : "") + R"({"op":"set","key":"n)" + std::to_string(i) + R"(","value":1})";
    }
    EXPECT_EQ(CodeOfOk(h->Call(ctx_, "storage.batch", R"({"ops":)" + hundred + "]}")), true);
    // The 100 new keys and the "c" left by the cases above. The key "z" of the refused batch would
    // make it 102.
    EXPECT_EQ(Keys().size(), 101u);
}

TEST_F(StorageActionsTest, Listing) {
    auto h = HostOf("kv");
    // Four keys written in one go, each at revision 1. The colon in "x:1" is an allowed character
    // and gives the prefix query something to match.
    Ok(*h, ctx_, "storage.batch",
       R"({"ops":[{"op":"set","key":"a","value":1},{"op":"set","key":"b","value":"<"},{"op":"set","key":"c","value":3},)"
       R"({"op":"set","key":"x:1","value":4}]})");
    // Two of four keys fit the limit, so "next" names the last key returned, to be handed back as
    // "after". An empty prefix matches every key.
    EXPECT_EQ(
        Ok(*h, ctx_, "storage.list", R"({"limit":2,"prefix":""})"),
        R"({"ok":true,"data":[{"key":"a","value":1,"rev":1},{"key":"b","value":"\u003c","rev":1}],"next":"b"})");
    // "after" is exclusive: the page starts at c, not b. It is full as well, yet "next" is null
    // because nothing follows, so a full page does not by itself mean there is more.
    EXPECT_EQ(
        Ok(*h, ctx_, "storage.list", R"({"limit":2,"after":"b"})"),
        R"({"ok":true,"data":[{"key":"c","value":3,"rev":1},{"key":"x:1","value":4,"rev":1}],"next":null})");
    EXPECT_EQ(Ok(*h, ctx_, "storage.list", R"({"prefix":"x:"})"),
              R"({"ok":true,"data":[{"key":"x:1","value":4,"rev":1}],"next":null})");
    // No match is an ordinary empty page and not an error.
    EXPECT_EQ(Ok(*h, ctx_, "storage.list", R"({"prefix":"zz"})"), R"({"ok":true,"data":[],"next":null})");
    EXPECT_EQ(
        h->Call(ctx_, "storage.list", R"({"prefix":"a b"})"),
        R"({"ok":false,"code":"invalid-request","message":"«prefix» y «after» admiten hasta 256 caracteres entre )"
        R"(A-Z, a-z, 0-9, punto, guion bajo, dos puntos, diagonal y guion."})");
    // Another extension's keys are out of reach.
    Install("otra", {});
    EXPECT_EQ(Ok(*HostOf("otra"), ctx_, "storage.list", "{}"), R"({"ok":true,"data":[],"next":null})");
}

TEST_F(StorageActionsTest, Quotas) {
    auto h = HostOf("kv");
    // Exactly the key limit of 10000, at 6 + 10 bytes each, so 160000 bytes: far below the byte
    // quota, which leaves the key count as the only limit in play.
    Fill(10000, 10);
    // Overwriting adds no key, so it passes at the full count even though the value grows from 10
    // to 12 bytes.
    EXPECT_EQ(Ok(*h, ctx_, "storage.set", R"({"key":"k00001","value":"otro valor"})"),
              R"({"ok":true,"rev":2})");
    EXPECT_EQ(Ok(*h, ctx_, "storage.delete", R"({"key":"k00002"})"), R"({"ok":true,"deleted":true})");
    // Uses the place freed by the delete just above and brings the count back to 10000; without
    // that delete it would be refused.
    EXPECT_EQ(Ok(*h, ctx_, "storage.set", R"({"key":"nueva","value":1})"), R"({"ok":true,"rev":1})");
    // Read from the table instead of written as a constant. By hand: 160000 + 2 for the longer
    // value - 16 for the deleted key + 6 for "nueva" = 159992.
    const int64_t bytes =
        std::stoll(FileRows(dir_ / "extensions.db",
                            "SELECT SUM(length(key) + length(value)) FROM extension_storage "
                            "WHERE extension_id = 'kv'")[0]);
    // The message reports the totals the write would have led to: one key more, and 5 bytes more
    // for "otra" (4) with the value 1 (1).
    EXPECT_EQ(
        h->Call(ctx_, "storage.set", R"({"key":"otra","value":1})"),
        R"({"ok":false,"code":"quota-exceeded","message":"El almacén de la extensión pasaría de su cuota )"
        R"((10001 claves y )" +
            std::to_string(bytes + 5) + R"( bytes de 10000 claves y 8388608 bytes)."})");
    // A batch that adds one and removes one stays within it.
    EXPECT_EQ(Ok(*h, ctx_, "storage.batch",
                 R"({"ops":[{"op":"set","key":"otra","value":1},{"op":"delete","key":"nueva"}]})"),
              R"({"ok":true,"results":[{"rev":1},{"deleted":true}]})");
    EXPECT_EQ(
        FileRows(dir_ / "extensions.db", "SELECT COUNT(*) FROM extension_storage WHERE extension_id = 'kv'"),
        std::vector<std::string>{"10000"});

    // A store already over its byte quota may shrink but not grow.
    Install("big", {});
    Fill(33, 262144, "big");  // 33 * (6 + 262144) bytes: above 8,388,608
    auto b = HostOf("big");
    // Takes the total from 8650950 to 8388813 bytes, still 205 above the quota. It passes because
    // it shrinks the store, not because the store fits again.
    EXPECT_EQ(Ok(*b, ctx_, "storage.set", R"({"key":"k00000","value":"corto"})"), R"({"ok":true,"rev":2})");
    // Longer than the "corto" stored just before, so it would grow a store that is still over its
    // quota.
    EXPECT_EQ(CodeOfOk(b->Call(ctx_, "storage.set", R"({"key":"k00000","value":"un poco más largo"})")),
              false);
    // Same length as "corto": a write that leaves the size unchanged is accepted over the quota,
    // so only growth is refused.
    EXPECT_EQ(CodeOfOk(b->Call(ctx_, "storage.set", R"({"key":"k00000","value":"corta"})")), true);
}

TEST_F(StorageActionsTest, LifecycleWithoutEntitiesRunsBareAndChecksNothing) {
    Install("plain", {});
    // Kept outside the hook because the hook ends by throwing; the answer can then be checked
    // after Life returns.
    std::string structure;
    // Life gives back the text of the hook's exception, or an empty string when the hook succeeds,
    // so the comparison also proves that the hook ran to its throw.
    EXPECT_EQ(Life("plain", "install",
                   [&](extension::Host& h) {
                       structure = h.Call(ctx_, "entity.structure", "");
                       Ok(h, ctx_, "storage.set", R"({"key":"a","value":1})");
                       throw std::runtime_error("falla el gancho");
                   },
                   {}),
              "falla el gancho");
    EXPECT_EQ(structure.rfind(R"({"ok":false,"code":"entities-not-declared")", 0), 0u) << structure;
    // No transaction around the hook: its storage write stayed.
    EXPECT_EQ(ExtRows("SELECT key, rev FROM extension_storage"), std::vector<std::string>{"a|1"});
    // With no entities declared, neither registry entries nor an entity database file may come
    // into being.
    EXPECT_TRUE(Registry("plain").empty());
    EXPECT_FALSE(std::filesystem::exists(EntityFile("plain")));
}

// A refused call inside a hook takes back its own operations, and only those.
TEST_F(StorageActionsTest, RefusedCallInsideAHookUndoesOnlyItself) {
    const std::vector<domain::EntitySchema> entities = {Schema("ticket")};
    Install("hook", entities);
    std::string refused;
    EXPECT_EQ(
        Life(
            "hook", "install",
            [&](extension::Host& h) {
                Ok(h, ctx_, "entity.register", R"({"schema":)" + base::json::Marshal(entities[0]) + "}");
                Ok(h, ctx_, "storage.set", R"({"key":"a","value":1})");
                // Traced: b is written, a is deleted, then the last set expects revision 1 of a
                // key that is now gone, so operation 2 fails. Undoing the batch must remove b and
                // bring a back with value 1 at revision 1, while the earlier storage.set of the
                // hook stays.
                refused = h.Call(ctx_, "storage.batch",
                                 R"({"ops":[{"op":"set","key":"b","value":2},{"op":"delete","key":"a"},)"
                                 R"({"op":"set","key":"a","value":3,"ifRev":1}]})");
                // The hook sees its own state, without the refused batch.
                EXPECT_EQ(Ok(h, ctx_, "storage.list", "{}"),
                          R"({"ok":true,"data":[{"key":"a","value":1,"rev":1}],"next":null})");
            },
            entities),
        "");
    EXPECT_EQ(
        refused,
        R"({"ok":false,"code":"rev-mismatch","message":"Operación 2: La clave «a» no existe y se esperaba la )"
        R"(revisión 1."})");
    EXPECT_EQ(Keys("hook"), std::vector<std::string>{"a|1|1"});

    // A failed hook takes back every storage write it made.
    EXPECT_EQ(Life(
                  "hook", "update",
                  [&](extension::Host& h) {
                      // This extension declares an entity, so its write of c is undone when the
                      // hook throws. The hook of an extension without entities keeps its write in
                      // the same situation.
                      Ok(h, ctx_, "storage.set", R"({"key":"c","value":1})");
                      throw std::runtime_error("onUpdate falló");
                  },
                  entities),
              "onUpdate falló");
    EXPECT_EQ(Keys("hook"), std::vector<std::string>{"a|1|1"});
}

// A slow hook of one extension holds no lock the others' writes wait for,
// whether it changes its entities or its own storage: its storage writes
// commit one by one, and a failed hook puts the storage back.
TEST_F(StorageActionsTest, AnotherExtensionsWritesGoThroughWhileAHookRuns) {
    const std::vector<domain::EntitySchema> entities = {Schema("ticket")};
    Install("slow", entities);
    // Every wait below uses this deadline. If a hook did hold a lock the other write needs, the
    // two threads would wait for each other; the time limit turns that into a failed test instead
    // of a hang.
    auto [bounded, cancel] = base::WithTimeout(ctx_, std::chrono::seconds(60));
    const struct {
        const char* kind;
        // A null body means the request is built inside the hook from the entity schema, which is
        // not a constant. The two rows cover the two kinds of write, and otherKey differs so that
        // each round's write can be told apart at the end.
        const char* hookCall;
        const char* hookBody;
        const char* otherKey;
    } hooks[] = {
        {"install", "entity.register", nullptr, "a"},
        {"update", "storage.set", R"({"key":"s","value":1})", "b"},
    };
    for (const auto& c : hooks) {
        SCOPED_TRACE(c.kind);
        // Fresh events for each round, as a set one would let the next round run through without
        // waiting. They are declared before the thread that uses them, so they outlive it.
        base::Event inside;
        base::Event written;
        base::testing::TestThread hook([&] {
            EXPECT_EQ(Life(
                          "slow", c.kind,
                          [&](extension::Host& h) {
                              const std::string body =
                                  c.hookBody != nullptr
                                      ? std::string(c.hookBody)
                                      : R"({"schema":)" + base::json::Marshal(entities[0]) + "}";
                              Ok(h, ctx_, c.hookCall, body);
                              // Set after the hook's own write, so the main thread writes at the
                              // moment when a lock taken by that write would still be held.
                              inside.Set();
                              // Ends only once the other extension's write is done.
                              EXPECT_TRUE(written.Wait(bounded));
                          },
                          entities),
                      "");
        });
        ASSERT_TRUE(inside.Wait(bounded));
        // The step under test: it must finish while the hook is still open, since the hook is
        // released only by the next line.
        Ok(*HostOf("kv"), ctx_, "storage.set", std::string(R"({"key":")") + c.otherKey + R"(","value":1})");
        written.Set();
        hook.join();
    }
    // One key from each round: both writes made during a running hook were kept.
    EXPECT_EQ(Keys("kv"), (std::vector<std::string>{"a|1|1", "b|1|1"}));
    EXPECT_EQ(Keys("slow"), std::vector<std::string>{"s|1|1"});
    cancel();
}

TEST_F(StorageActionsTest, BelowTheDiskFloorOnlyDeletionsGoThrough) {
    // The lambda below captures this variable by reference, so assigning to it changes the free
    // space the host sees. The floor is 1000: 100 is below it, 5000 above.
    int64_t free = 100;
    Build({WithDiskRoom(std::make_shared<base::DiskRoom>([&] { return free; }, 1000))});
    const std::vector<domain::EntitySchema> entities = {Schema("ticket")};
    Install("tables", entities);
    // Enough room for the setup, which has to register an entity, write a key and insert a record
    // before the space runs out.
    free = 5000;
    EXPECT_EQ(Life(
                  "tables", "install",
                  [&](extension::Host& h) {
                      Ok(h, ctx_, "entity.register",
                         R"({"schema":)" + base::json::Marshal(entities[0]) + "}");
                  },
                  entities),
              "");
    auto kv = HostOf("kv");
    auto tables = HostOf("tables");
    Ok(*kv, ctx_, "storage.set", R"({"key":"a","value":1})");
    const base::json::Value inserted = base::json::Parse(
        Ok(*tables, ctx_, "records.insert", R"({"entity":"ticket","values":{"title":"x"}})"));
    // Copied into a string of its own, for building the update and delete requests further down.
    const std::string id(inserted.Find("record")->Find("id")->AsString());
    free = 100;
    struct Case {
        std::string name;
        std::string body;
    };
    // The batch begins with a delete but also holds a set, which is enough to refuse it whole. Key
    // a must survive for the delete at the end to have something to remove.
    const std::vector<Case> refused = {
        {"storage.set", R"({"key":"b","value":1})"},
        {"storage.batch", R"({"ops":[{"op":"delete","key":"a"},{"op":"set","key":"b","value":1}]})"},
    };
    for (const Case& c : refused) {
        // Low disk space arrives as a thrown domain::Error and not as an "ok":false answer, so the
        // return value is ignored and reaching the next line is itself the failure.
        try {
            kv->Call(ctx_, c.name, c.body);
            ADD_FAILURE() << c.name << " went through";
        } catch (const domain::Error& e) {
            EXPECT_EQ(e.Code + " " + std::to_string(e.Status), "disk-space-low 507") << c.name;
        }
    }
    EXPECT_THROW(tables->Call(ctx_, "records.insert", R"({"entity":"ticket","values":{"title":"y"}})"),
                 domain::Error);
    EXPECT_THROW(
        tables->Call(ctx_, "records.update", R"({"entity":"ticket","id":")" + id + R"(","values":{"n":1}})"),
        domain::Error);
    Ok(*tables, ctx_, "records.delete", R"({"entity":"ticket","id":")" + id + R"("})");
    Ok(*kv, ctx_, "storage.delete", R"({"key":"a"})");
    // Empty shows two things: the delete of a went through, and neither refused call left b
    // behind.
    EXPECT_TRUE(Keys("kv").empty());
}

TEST_F(StorageActionsTest, ConcurrentWriters) {
    // Creates the key at revision 1, which is what round 1 expects. Each round raises it by one,
    // so the loop counter doubles as the current revision.
    Ok(*HostOf("kv"), ctx_, "storage.set", R"({"key":"a","value":0})");
    // Two invocations expecting the same revision: exactly one wins.
    for (int round = 1; round <= 5; ++round) {
        std::barrier start(2);
        // Sized in advance so that each thread writes its own element and no lock is needed; the
        // answers are read only after both threads are joined.
        std::vector<std::string> answers(2);
        std::vector<base::testing::TestThread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                // The host is obtained before the barrier, so that the two storage calls start as
                // close together as possible.
                auto h = HostOf("kv");
                start.arrive_and_wait();
                answers[i] = h->Call(ctx_, "storage.set",
                                     R"({"key":"a","value":)" + std::to_string(i) + R"(,"ifRev":)" +
                                         std::to_string(round) + "}");
            });
        }
        for (auto& t : threads) t.join();
        int won = 0;
        for (const std::string& a : answers) {
            // The winner of round 3, for example, gets revision 4. The loser must see a mismatch;
            // a second success would mean a lost update.
            if (a == R"({"ok":true,"rev":)" + std::to_string(round + 1) + "}") {
                ++won;
            } else {
                EXPECT_EQ(a.rfind(R"({"ok":false,"code":"rev-mismatch")", 0), 0u) << a;
            }
        }
        EXPECT_EQ(won, 1) << "round " << round;
    }

    // Writers near the quota never take it past its limit.
    Install("q", {});
    // Leaves room for 10 keys, while 8 threads try 3 each: of the 24 sets exactly 10 must succeed
    // and 14 must be refused.
    Fill(9990, 10, "q");
    std::barrier start(8);
    std::atomic<int> added = 0;
    std::vector<base::testing::TestThread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            auto h = HostOf("q");
            start.arrive_and_wait();
            for (int i = 0; i < 3; ++i) {
                // Thread and counter together make each key unique, as in "t3-1". A repeated key
                // would be an overwrite, which needs no free place and would spoil the count.
                const std::string answer =
                    h->Call(ctx_, "storage.set",
                            R"({"key":"t)" + std::to_string(t) + "-" + std::to_string(i) + R"(","value":1})");
                if (answer.rfind(R"({"ok":true)", 0) == 0) {
                    ++added;
                } else {
                    EXPECT_EQ(answer.rfind(R"({"ok":false,"code":"quota-exceeded")", 0), 0u) << answer;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // Fewer than 10 would mean a write refused while there was still room, more than 10 a quota
    // check that raced with another write.
    EXPECT_EQ(added.load(), 10);
    EXPECT_EQ(
        FileRows(dir_ / "extensions.db", "SELECT COUNT(*) FROM extension_storage WHERE extension_id = 'q'"),
        std::vector<std::string>{"10000"});
    // Looks at the extensions database and then at the one that Rows queries, after all the
    // parallel writing.
    EXPECT_EQ(FileRows(dir_ / "extensions.db", "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// ---- administration ----------------------------------------------------------------

TEST_F(StorageActionsTest, UsageOrphansAndPurge) {
    ExtensionsModule& m = *s_->Extensions;
    auto h = HostOf("kv");
    Ok(*h, ctx_, "storage.batch",
       R"({"ops":[{"op":"set","key":"a","value":"uno"},{"op":"set","key":"bb","value":[1,2]}]})");
    const domain::ExtensionStorageUsage usage = m.StorageUsage("kv", &admin_);
    EXPECT_EQ(
        base::json::Marshal(usage),
        R"({"entityBytes":0,"keys":2,"bytes":)" +
            FileRows(
                dir_ / "extensions.db",
                "SELECT SUM(length(key) + length(value)) FROM extension_storage WHERE extension_id = 'kv'")
                [0] +
            R"(,"quotaKeys":10000,"quotaBytes":8388608,"quotaEntityBytes":134217728})");
    // The same total counted by hand, quotes included: a + "uno" is 1 + 5, bb + [1,2] is 2 + 5, so
    // 13. It keeps the check from resting only on the SQL sum above.
    EXPECT_EQ(usage.Bytes, 1 + 5 + 2 + 5);
    EXPECT_EQ(testing::ErrorOf([&] { m.StorageUsage("nadie", &admin_); }),
              "extension-not-found 404 La extensión no existe.");

    // "gone" left keys, an entity database and registry entries; "solo" only an entity database.
    const std::vector<domain::EntitySchema> entities = {Schema("ticket")};
    for (const std::string id : {"gone", "solo"}) {
        Install(id, entities);
        ASSERT_EQ(Life(
                      id, "install",
                      [&](extension::Host& lh) {
                          Ok(lh, ctx_, "entity.register",
                             R"({"schema":)" + base::json::Marshal(entities[0]) + "}");
                          // Only "gone" gets a key, so the two orphans differ: one with keys and
                          // entity data, the other with entity data alone.
                          if (id == "gone") Ok(lh, ctx_, "storage.set", R"({"key":"x","value":1})");
                      },
                      entities),
                  "");
        EXPECT_GT(m.StorageUsage(id, &admin_).EntityBytes, 0);
        // Removes the extension straight from the store, which leaves its data in place and so
        // produces the orphans looked for below.
        store_->Extensions()->Delete(ctx_, id);
    }
    const std::vector<domain::ExtensionOrphanStorage> orphans = m.OrphanStorage(&admin_);
    // An assert and not an expect, because the lines after it index into the vector. "kv" has keys
    // too but is still installed, so it must not be listed.
    ASSERT_EQ(orphans.size(), 2u);
    EXPECT_EQ(orphans[0].ExtensionId, "gone");
    EXPECT_EQ(orphans[0].Keys, 1);
    EXPECT_EQ(orphans[1].ExtensionId, "solo");
    EXPECT_EQ(orphans[1].Keys, 0);
    EXPECT_EQ(orphans[1].Bytes, 0);
    EXPECT_GT(orphans[1].EntityBytes, 0);

    // A purge is for leftovers only: an installed extension is refused with 409, and an id with
    // neither an installation nor leftovers gets 404.
    EXPECT_EQ(testing::ErrorOf([&] { m.PurgeStorage("kv", &admin_); }),
              "extension-installed 409 La extensión sigue instalada: sus datos se borran al desinstalarla.");
    EXPECT_EQ(testing::ErrorOf([&] { m.PurgeStorage("nadie", &admin_); }),
              "extension-not-found 404 La extensión no existe.");

    m.PurgeStorage("gone", &admin_);
    EXPECT_TRUE(Keys("gone").empty());
    EXPECT_FALSE(std::filesystem::exists(EntityFile("gone")));
    EXPECT_TRUE(Registry("gone").empty());
    // The log entry carries the counts of what was removed and the name of the administrator
    // passed in.
    EXPECT_EQ(Rows("SELECT what, detail, actor_name FROM extension_log WHERE extension_id = 'gone'"),
              std::vector<std::string>{
                  "storage-purged|Se borraron 1 claves y 1 entidades de una extensión desinstalada.|ana"});
    // Nothing is left after the first purge, so the id is now treated like one that was never
    // known.
    EXPECT_EQ(testing::ErrorOf([&] { m.PurgeStorage("gone", &admin_); }),
              "extension-not-found 404 La extensión no existe.");
    // "solo" remains: purging one orphan leaves the others alone.
    ASSERT_EQ(m.OrphanStorage(&admin_).size(), 1u);
    // Keys of "kv" are untouched.
    EXPECT_EQ(Keys().size(), 2u);
}

}  // namespace
}  // namespace qv::service
