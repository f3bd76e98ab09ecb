/*
 * Exercises the entity and record calls that an extension's host answers with JSON, running them
 * both through ordinary hosts and inside lifecycle hooks. The tests install an extension with
 * declared schemas, let a hook register them through `Life`, then send calls and compare the
 * answer text or its refusal code. Several tests then read the entity tables, the registry rows or
 * the custom field values directly, so that a refusal or a failed hook is also checked by what it
 * left behind. The last test bypasses hosts and hooks and drives `syncRegistry` itself.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "service/entities.hpp"
#include "service/extensions/ext_data_test_util.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {
namespace {

using domain::EntitySchema;
using testing::Ok;

// "ok" for an answer that is not a refusal, else its code.
std::string CodeOf(const std::string& answer) {
    // The answer is parsed, not searched as text, so a refusal can be compared without pinning its
    // human-readable message.
    const base::json::Value v = base::json::Parse(answer);
    if (v.Find("ok") && v.Find("ok")->AsBool()) return "ok";
    // An answer that is neither ok nor carries a code becomes "?", which matches no expected code,
    // so the assertion fails with a readable value.
    std::string code = v.Find("code") ? std::string(v.Find("code")->AsString()) : "?";
    // When the refusal names a field it is appended, so one string checks both parts, for example
    // "missing-required-field field=title".
    if (const base::json::Value* field = v.Find("field")) code += " field=" + std::string(field->AsString());
    return code;
}

// Marshal already yields a complete JSON object, so it is spliced in without quotes. The result is
// the request body that entity.register takes, with the schema under one key.
std::string Register(const EntitySchema& s) {
    return R"({"schema":)" + base::json::Marshal(s) + "}";
}

// Adds to the shared extension fixture the steps these tests repeat: installing with a registering
// hook, inserting a record, and giving a record a custom field value to watch.
class EntityActionsTest : public testing::ExtDataTest {
protected:
    // Installs `id` declaring `entities` and runs an install hook that registers them.
    void InstallWith(const std::string& id, const std::vector<EntitySchema>& entities) {
        // The same list goes to the manifest, to the hook's registrations and to the check that
        // `Life` makes afterwards. They have to agree, or the install ends in
        // entity-schema-mismatch instead of the empty string expected below.
        Install(id, entities);
        // An empty result means the hook ran and was accepted. ASSERT_EQ needs a function
        // returning void, and a failure leaves this helper alone: the calling test carries on
        // unless it checks for the failure.
        ASSERT_EQ(Life(
                      id, "install",
                      [&](extension::Host& h) {
                          for (const EntitySchema& s : entities) Ok(h, ctx_, "entity.register", Register(s));
                      },
                      entities),
                  "");
    }

    std::string Insert(extension::Host& h, const std::string& entity, const std::string& values) {
        // Both arguments are pasted into the body as they are: `entity` must need no JSON escaping
        // and `values` must be a whole JSON object.
        const std::string out =
            Ok(h, ctx_, "records.insert", R"({"entity":")" + entity + R"(","values":)" + values + "}");
        // The id is taken from the answer because the caller does not choose it; sending an "id"
        // among the values is refused as an unknown field.
        return std::string(base::json::Parse(out).Find("record")->Find("id")->AsString());
    }

    // A custom field on the extension's entity with a value for `recordId`.
    std::string FieldWithValue(const std::string& entity, const std::string& recordId) {
        domain::NewCustomFieldDef def;
        def.Entity = entity;
        def.Key = "color";
        def.Label = "Color";
        def.Type = "text";
        // The id returned by Create is what SetValues is keyed by, not the readable key "color".
        // Callers keep it to put further values in the same field.
        std::string fieldId = store_->CustomFields()->Create(ctx_, def, 0);
        store_->WithTx(ctx_, [&](store::Store& tx) {
            tx.CustomFields()->SetValues(ctx_, entity, recordId, {{fieldId, "rojo"}});
        });
        return fieldId;
    }

    int64_t FieldValues(const std::string& recordId) {
        // Counts by record id alone, whatever the entity or field, so a record with one value
        // gives 1 and 0 means that nothing is left for it.
        return Int("SELECT COUNT(*) FROM custom_field_values WHERE entity_id = ?", {recordId});
    }
};

TEST_F(EntityActionsTest, AdmittedByTheManifestAndSchemasOnlyInTheLifecycle) {
    Install("plain", {});
    // The extension is installed but declares no entities, and that alone refuses the call. The
    // same call with the same empty body succeeds for "tk" further down.
    EXPECT_EQ(CodeOf(HostOf("plain")->Call(ctx_, "entity.structure", "")), "entities-not-declared");

    InstallWith("tk", {Schema("ticket")});
    domain::StoredEvent event;
    event.Id = "evento-1";
    // A host made for a stored event stands for an ordinary run, outside install, update and
    // uninstall. Its three schema calls below are refused, even an update with an empty change
    // list, while reading the structure and inserting records work.
    auto onEvent = s_->Actions->HostFor("tk", event);
    EXPECT_EQ(CodeOf(onEvent->Call(ctx_, "entity.register", Register(Schema("otra")))),
              "entities-lifecycle-only");
    EXPECT_EQ(CodeOf(onEvent->Call(ctx_, "entity.update", R"({"entity":"ticket","changes":[]})")),
              "entities-lifecycle-only");
    EXPECT_EQ(CodeOf(onEvent->Call(ctx_, "entity.unregister", R"({"entity":"ticket"})")),
              "entities-lifecycle-only");
    // This record also serves later: it is the one that the uninstall hook counts while the
    // extension is disabled.
    Insert(*onEvent, "ticket", R"({"title":"uno"})");
    EXPECT_EQ(
        Ok(*onEvent, ctx_, "entity.structure", ""),
        R"({"ok":true,"entities":[{"name":"ticket","label":"Etiqueta","fields":[{"name":"title","label":)"
        R"("Título","type":"text","required":true},{"name":"n","label":"Número","type":"integer",)"
        R"("default":0}]}]})");
    // Entity calls leave nothing in the action log.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_action_log"), 0);

    // Disabled: ordinary hosts are refused, a lifecycle host may still use its
    // entities, but other calls of the hook get the ordinary checks.
    store_->Extensions()->SetEnabled(ctx_, "tk", false, 3);
    EXPECT_EQ(CodeOf(HostOf("tk")->Call(ctx_, "records.count", R"({"entity":"ticket"})")),
              "extension-disabled");
    // Filled inside the hook and checked after `Life` returns. As it starts empty, the later
    // comparison also proves that the hook really ran.
    std::string emit;
    EXPECT_EQ(Life("tk", "uninstall",
                   [&](extension::Host& h) {
                       EXPECT_EQ(Ok(h, ctx_, "records.count", R"({"entity":"ticket"})"),
                                 R"({"ok":true,"count":1})");
                       emit = CodeOf(h.Call(ctx_, "settings.get", "{}"));
                   },
                   {}),
              "");
    EXPECT_EQ(emit, "extension-disabled");
}

TEST_F(EntityActionsTest, SchemaCallsInsideAHook) {
    // Declares the entity without running an install hook, so no table exists yet and the first
    // entity.register below answers created true.
    Install("reg", {Schema("ticket")});
    // An uninstall hook is used because its changes commit without being compared with the
    // declared schemas. An install or update hook that left the 19 entities built here would be
    // refused for the undeclared ones.
    EXPECT_EQ(
        Life("reg", "uninstall",
             [&](extension::Host& h) {
                 // The same name is registered three ways: new gives created true, an identical
                 // schema gives created false, and a schema differing just in its label is
                 // refused. Repeating a registration is therefore harmless, but it cannot serve to
                 // alter an entity.
                 EXPECT_EQ(Ok(h, ctx_, "entity.register", Register(Schema("ticket"))),
                           R"({"ok":true,"created":true})");
                 EXPECT_EQ(Ok(h, ctx_, "entity.register", Register(Schema("ticket"))),
                           R"({"ok":true,"created":false})");
                 EXPECT_EQ(CodeOf(h.Call(ctx_, "entity.register", Register(Schema("ticket", "Otra")))),
                           "entity-exists");
                 EXPECT_EQ(CodeOf(h.Call(ctx_, "entity.register", R"({"schema":{"name":"Mal"}})")),
                           "invalid-entity-schema");
                 // These are not well-formed entity names and are refused outright. "nada" is well
                 // formed but not registered, so unregister reports deleted false and update
                 // answers entity-not-found.
                 for (const char* bad : {"Bad", "1x", ""}) {
                     EXPECT_EQ(CodeOf(h.Call(ctx_, "entity.unregister",
                                             std::string(R"({"entity":")") + bad + R"("})")),
                               "unknown-entity")
                         << bad;
                 }
                 EXPECT_EQ(Ok(h, ctx_, "entity.unregister", R"({"entity":"nada"})"),
                           R"({"ok":true,"deleted":false})");
                 EXPECT_EQ(CodeOf(h.Call(ctx_, "entity.update", R"({"entity":"nada","changes":[]})")),
                           "entity-not-found");

                 // Repeated titles stop a unique index, and the change rules pass as they are.
                 Insert(h, "ticket", R"({"title":"x"})");
                 // Two records with the same title have to exist before addIndex is tried, since
                 // it is the stored data, not the change itself, that makes the unique index
                 // impossible.
                 Insert(h, "ticket", R"({"title":"x"})");
                 EXPECT_EQ(CodeOf(h.Call(ctx_, "entity.update",
                                         R"({"entity":"ticket","changes":[{"op":"addIndex","index":)"
                                         R"({"name":"u","fields":["title"],"unique":true}}]})")),
                           "entity-conflict");
                 EXPECT_EQ(
                     CodeOf(h.Call(ctx_, "entity.update",
                                   R"({"entity":"ticket","changes":[{"op":"dropField","name":"zz"}]})")),
                     "field-not-found");
                 // The answer to an update carries the resulting schema, so the new label can be
                 // read from it without another call.
                 const std::string altered =
                     Ok(h, ctx_, "entity.update",
                        R"({"entity":"ticket","changes":[{"op":"setLabel","label":"Boletos"}]})");
                 EXPECT_EQ(base::json::Parse(altered).Find("schema")->Find("label")->AsString(), "Boletos");

                 // 20 entities at most; an identical schema may still be registered again.
                 for (int i = 1; i < 20; ++i) {
                     // "ticket" is already there, so e1 to e19 bring the total to exactly 20. The
                     // refusal of e20 is then about the limit, and the repeat of e7 passes because
                     // it adds nothing.
                     Ok(h, ctx_, "entity.register", Register(Schema("e" + std::to_string(i))));
                 }
                 EXPECT_EQ(CodeOf(h.Call(ctx_, "entity.register", Register(Schema("e20")))),
                           "too-many-entities");
                 EXPECT_EQ(Ok(h, ctx_, "entity.register", Register(Schema("e7"))),
                           R"({"ok":true,"created":false})");
                 EXPECT_EQ(Ok(h, ctx_, "entity.unregister", R"({"entity":"e7"})"),
                           R"({"ok":true,"deleted":true})");
             },
             {}),
        "");
    // 20 registered entities less the removed e7 leave 19 tables, read after the hook has
    // finished, which also shows that its changes were committed.
    EXPECT_EQ(Tables("reg").size(), 19u);
}

TEST_F(EntityActionsTest, RecordCalls) {
    EntitySchema s = Schema("ticket");
    // An optional text field with a unique index gives the cases below something to collide on
    // and, later, a field that null may clear.
    s.Fields.push_back({"code", "Código", "text", false, base::json::Value()});
    s.Indexes = {{"by_code", {"code"}, true}};
    InstallWith("tk", {s});
    auto h = HostOf("tk");
    // This record holds code "A" at revision 1 and is the fixed point for the cases: a second "A"
    // collides with it, and ifRev 7 does not match it.
    const std::string r1 = Insert(*h, "ticket", R"({"title":"uno","code":"A"})");
    clock_->Advance(std::chrono::milliseconds(5));

    struct Case {
        std::string call;
        std::string body;
        std::string want;
    };
    // The cases share one host and one stored record, so they rely on leaving it untouched: a
    // write that slipped through would change the count or the revision expected after the loop.
    // The last case is not a refusal, since records.get on an unknown id answers ok with found
    // false.
    const std::vector<Case> cases = {
        {"records.insert", R"({"entity":"ticket"})", "missing-required-field field=title"},
        {"records.insert", R"({"entity":"ticket","values":{"title":"x","id":"r"}})",
         "unknown-field field=id"},
        {"records.insert", R"({"entity":"ticket","values":{"title":"x"},"ifRev":1})", "invalid-request"},
        {"records.insert", R"({"entity":"ticket","values":{"title":null}})",
         "invalid-field-value field=title"},
        {"records.insert", R"({"entity":"ticket","values":{"title":"x","n":1.5}})",
         "invalid-field-value field=n"},
        // Two bad keys: the first in byte order is reported.
        {"records.insert", R"({"entity":"ticket","values":{"zz":1,"aa":2,"title":"x"}})",
         "unknown-field field=aa"},
        {"records.insert", R"({"entity":"ticket","values":{"title":"dos","code":"A"}})", "unique-violation"},
        {"records.insert", R"({"entity":"nada","values":{}})", "entity-not-found"},
        {"records.insert", R"({"entity":"Nada","values":{}})", "unknown-entity"},
        // ifRev is checked before the entity is looked up.
        {"records.update", R"({"entity":"nada","id":"x","values":{},"ifRev":0})", "invalid-request"},
        {"records.delete", R"({"entity":"nada","id":"x","ifRev":-1})", "invalid-request"},
        {"records.update", R"({"entity":"ticket","id":")" + r1 + R"(","values":{},"ifRev":7})",
         "rev-mismatch"},
        {"records.update", R"({"entity":"ticket","id":"no-existe","values":{}})", "record-not-found"},
        {"records.delete", R"({"entity":"ticket","id":")" + r1 + R"(","ifRev":7})", "rev-mismatch"},
        {"records.list", R"({"entity":"ticket","orderBy":"nada"})", "invalid-query"},
        {"records.count", R"({"entity":"ticket","where":[{"field":"title","op":"raro","value":1}]})",
         "invalid-query"},
        {"records.get", R"({"entity":"ticket","id":"no-existe"})", "ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeOf(h->Call(ctx_, c.call, c.body)), c.want) << c.call << " " << c.body;
    // Nothing of the refused writes stayed.
    EXPECT_EQ(Ok(*h, ctx_, "records.count", R"({"entity":"ticket"})"), R"({"ok":true,"count":1})");
    EXPECT_EQ(Ok(*h, ctx_, "records.get", R"({"entity":"ticket","id":"no-existe"})"),
              R"({"ok":true,"found":false})");

    // An update of no values still moves the revision and the time.
    const base::json::Value updated = base::json::Parse(
        Ok(*h, ctx_, "records.update", R"({"entity":"ticket","id":")" + r1 + R"(","values":{}})"));
    // An insert starts at revision 1 and none of the refused updates moved it, so the first
    // accepted update gives 2. The next update passes that 2 as its ifRev.
    EXPECT_EQ(updated.Find("record")->Find("rev")->AsNumber().Text(), "2");
    // The clock is the test's own and was advanced 5 ms after the insert. The update time
    // therefore equals the current reading and the creation time is exactly 5 less, which shows
    // that the update left createdAt alone.
    EXPECT_EQ(updated.Find("record")->Find("updatedAt")->AsNumber().Text(), std::to_string(clock_->Now()));
    EXPECT_EQ(updated.Find("record")->Find("createdAt")->AsNumber().Text(),
              std::to_string(clock_->Now() - 5));
    // null clears a field that is not required.
    Ok(*h, ctx_, "records.update",
       R"({"entity":"ticket","id":")" + r1 + R"(","values":{"code":null},"ifRev":2})");
    // Compares the values as a whole: "code" is present as null instead of missing, "n" shows its
    // default 0 although no call supplied it, and "title" kept its value through two updates that
    // did not mention it.
    EXPECT_EQ(base::json::Marshal(*base::json::Parse(Ok(*h, ctx_, "records.get",
                                                        R"({"entity":"ticket","id":")" + r1 + R"("})"))
                                       .Find("record")
                                       ->Find("values")),
              R"({"code":null,"n":0,"title":"uno"})");

    // Pages: a full page gives a next that leads to an empty one.
    const std::string r2 = Insert(*h, "ticket", R"({"title":"dos"})");
    // The limit equals the number of records, the edge case where a page is full yet nothing
    // follows it.
    const base::json::Value page =
        base::json::Parse(Ok(*h, ctx_, "records.list", R"({"entity":"ticket","limit":2})"));
    ASSERT_EQ(page.Find("data")->AsArray().size(), 2u);
    const std::string next = std::string(page.Find("next")->AsString());
    // Without orderBy the records come in id order and the cursor is the last id of the page.
    // Either insert may have the greater id, hence the maximum instead of r2.
    EXPECT_EQ(next, std::max(r1, r2));
    EXPECT_EQ(Ok(*h, ctx_, "records.list", R"({"entity":"ticket","limit":2,"after":")" + next + R"("})"),
              R"({"ok":true,"data":[],"next":null})");
    // Descending by title puts "uno" (r1) before "dos" (r2), so with a limit of 1 the first page
    // holds r1.
    const base::json::Value ordered = base::json::Parse(
        Ok(*h, ctx_, "records.list", R"({"entity":"ticket","limit":1,"orderBy":"title","desc":true})"));
    // The cursor is handed back exactly as received, together with the same orderBy and desc, and
    // the second page then starts at r2.
    const std::string cursor = std::string(ordered.Find("next")->AsString());
    const base::json::Value rest = base::json::Parse(
        Ok(*h, ctx_, "records.list",
           R"({"entity":"ticket","limit":1,"orderBy":"title","desc":true,"after":")" + cursor + R"("})"));
    EXPECT_EQ(rest.Find("data")->AsArray()[0].Find("id")->AsString(), r2);  // "uno" came first, then "dos"
    EXPECT_EQ(Ok(*h, ctx_, "records.count",
                 R"({"entity":"ticket","where":[{"field":"title","op":"eq","value":"dos"}]})"),
              R"({"ok":true,"count":1})");

    // Deleting twice: true, then false (with an ifRev too).
    EXPECT_EQ(Ok(*h, ctx_, "records.delete", R"({"entity":"ticket","id":")" + r2 + R"(","ifRev":1})"),
              R"({"ok":true,"deleted":true})");
    // The record is already gone, so the ifRev has nothing to be compared with and the answer is
    // deleted false, not rev-mismatch.
    EXPECT_EQ(Ok(*h, ctx_, "records.delete", R"({"entity":"ticket","id":")" + r2 + R"(","ifRev":1})"),
              R"({"ok":true,"deleted":false})");
}

TEST_F(EntityActionsTest, NoCallReachesAnotherExtensionsTables) {
    // Both extensions use the same entity name on purpose: the name in a request is resolved
    // within the calling extension, so "ticket" means a different table for each.
    InstallWith("uno", {Schema("ticket")});
    InstallWith("dos", {Schema("ticket")});
    auto a = HostOf("uno");
    auto b = HostOf("dos");
    const std::string id = Insert(*a, "ticket", R"({"title":"de uno"})");
    // With an id that belongs to the other extension, get, update and delete answer just as they
    // would for an id that does not exist.
    EXPECT_EQ(Ok(*b, ctx_, "records.get", R"({"entity":"ticket","id":")" + id + R"("})"),
              R"({"ok":true,"found":false})");
    EXPECT_EQ(
        CodeOf(b->Call(ctx_, "records.update", R"({"entity":"ticket","id":")" + id + R"(","values":{}})")),
        "record-not-found");
    EXPECT_EQ(Ok(*b, ctx_, "records.delete", R"({"entity":"ticket","id":")" + id + R"("})"),
              R"({"ok":true,"deleted":false})");
    // The owner still counts its record after the other extension's update and delete attempts.
    EXPECT_EQ(Ok(*a, ctx_, "records.count", R"({"entity":"ticket"})"), R"({"ok":true,"count":1})");
    // Reads the second extension's own file and table directly, to show that the calls wrote
    // nothing there either.
    EXPECT_EQ(FileRows(EntityFile("dos"), "SELECT COUNT(*) FROM xe_dos__ticket"),
              std::vector<std::string>{"0"});
}

// A record deleted by a hook that fails afterwards comes back with its field
// values: they are cleared only once the hook's transaction has committed.
TEST_F(EntityActionsTest, FieldValuesOfADeletedRecordGoOnlyWithTheCommit) {
    InstallWith("tk", {Schema("ticket")});
    auto h = HostOf("tk");
    // The three records take different routes: one is deleted in a hook that fails, one in a hook
    // that succeeds, and one by an ordinary call outside hooks.
    const std::string kept = Insert(*h, "ticket", R"({"title":"se queda"})");
    const std::string gone = Insert(*h, "ticket", R"({"title":"se va"})");
    const std::string outside = Insert(*h, "ticket", R"({"title":"fuera"})");
    // Custom fields know the entity by its full name, the extension id and the entity name joined
    // by a dot, while the calls on the host use the bare "ticket".
    const std::string field = FieldWithValue("tk.ticket", kept);
    // Both records get a value in the field created above, so each of the three starts with
    // exactly one value and FieldValues moves between 1 and 0.
    store_->WithTx(ctx_, [&](store::Store& tx) {
        tx.CustomFields()->SetValues(ctx_, "tk.ticket", gone, {{field, "azul"}});
        tx.CustomFields()->SetValues(ctx_, "tk.ticket", outside, {{field, "verde"}});
    });
    const auto deleteIn = [&](const std::string& id, bool fail) {
        // `id` and `fail` are copied into the returned hook because they are parameters of
        // `deleteIn` and are gone by the time `Life` runs it. The rest is captured by reference
        // and outlives that run.
        return [&, id, fail](extension::Host& lh) {
            Ok(lh, ctx_, "records.delete", R"({"entity":"ticket","id":")" + id + R"("})");
            // Still inside the transaction: nothing cleared yet.
            EXPECT_EQ(FieldValues(id), 1);
            // The exception leaves the hook after a delete that had succeeded, and its text
            // becomes the result of `Life`, which the first check below compares.
            if (fail) throw std::runtime_error("el gancho falló después de borrar");
        };
    };

    EXPECT_EQ(Life("tk", "update", deleteIn(kept, true), {Schema("ticket")}),
              "el gancho falló después de borrar");
    EXPECT_EQ(CodeOf(h->Call(ctx_, "records.get", R"({"entity":"ticket","id":")" + kept + R"("})")), "ok");
    // Compares the value itself, not just the count, so the original "rojo" must still be there.
    EXPECT_EQ(Rows("SELECT value FROM custom_field_values WHERE entity_id = ?", {kept}),
              std::vector<std::string>{"rojo"});

    EXPECT_EQ(Life("tk", "update", deleteIn(gone, false), {Schema("ticket")}), "");
    EXPECT_EQ(FieldValues(gone), 0);

    // An ordinary call has no surrounding hook to wait for, so the field values are already
    // cleared when it returns.
    Ok(*h, ctx_, "records.delete", R"({"entity":"ticket","id":")" + outside + R"("})");
    EXPECT_EQ(FieldValues(outside), 0);
    // Neither of the two completed deletes touched the values of the record whose delete was
    // undone.
    EXPECT_EQ(FieldValues(kept), 1);
}

// ---- lifecycle ---------------------------------------------------------------------

void RegisterAll(extension::Host& h, const Context& ctx, const std::vector<EntitySchema>& schemas) {
    // Registers in the order given, which lets a case pass its schemas in another order than the
    // manifest declares them.
    for (const EntitySchema& s : schemas) Ok(h, ctx, "entity.register", Register(s));
}

TEST_F(EntityActionsTest, InstallAndUpdateHooksMustLeaveTheDeclaredSchemas) {
    struct Case {
        std::string title;
        std::vector<EntitySchema> declared;
        std::vector<EntitySchema> registered;
        std::string want;
    };
    // The expected text is the code followed by the notes, joined with "; ". In the fourth case
    // the stored but undeclared zeta is noted before the declared but absent alpha. The last case
    // registers beta before alpha and still matches, so order plays no part in the comparison.
    const std::vector<Case> cases = {
        {"undeclared entity",
         {Schema("ticket")},
         {Schema("ticket"), Schema("extra")},
         "entity-schema-mismatch sobra la entidad extra"},
        {"missing entity", {Schema("ticket")}, {}, "entity-schema-mismatch falta la entidad ticket"},
        {"one label differs",
         {Schema("alpha"), Schema("beta")},
         {Schema("alpha"), Schema("beta", "Otra")},
         "entity-schema-mismatch la entidad beta no coincide con la declarada"},
        {"stored notes first",
         {Schema("alpha")},
         {Schema("zeta")},
         "entity-schema-mismatch sobra la entidad zeta; falta la entidad alpha"},
        {"matching", {Schema("alpha"), Schema("beta")}, {Schema("beta"), Schema("alpha")}, ""},
    };
    // Gives the cases separate extensions, ext-0 to ext-4, so that nothing an earlier case stored
    // can affect a later one.
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "ext-" + std::to_string(n++);
        Install(id, c.declared);
        EXPECT_EQ(
            Life(
                id, "install", [&](extension::Host& h) { RegisterAll(h, ctx_, c.registered); }, c.declared),
            c.want)
            << c.title;
        if (!c.want.empty()) {
            // The hook itself succeeded here and the mismatch was found after it, yet both the
            // tables it created and the registry entries must be absent.
            EXPECT_TRUE(Tables(id).empty()) << c.title;
            EXPECT_TRUE(Registry(id).empty()) << c.title;
        } else {
            // A matching install also mirrors the entities into the registry, under ids made of
            // the extension id and the entity name, such as "ext-4.alpha".
            EXPECT_EQ(Registry(id), (std::vector<std::string>{id + ".alpha|alpha|Etiqueta|1",
                                                              id + ".beta|beta|Etiqueta|1"}));
        }
    }
}

TEST_F(EntityActionsTest, FailedUpdatesLeaveWhatStayedAndUninstallHooksCommitUnchecked) {
    InstallWith("tk", {Schema("ticket")});
    auto h = HostOf("tk");
    Insert(*h, "ticket", R"({"title":"uno"})");

    // The update hook fails after registering a new entity: nothing of it stays.
    const std::vector<EntitySchema> next = {Schema("ticket"), Schema("extra")};
    // The new manifest has to be in place before the update runs. It declares "extra" as well, so
    // the failure comes from the exception and not from a mismatch.
    Redeclare("tk", next);
    EXPECT_EQ(Life(
                  "tk", "update",
                  [&](extension::Host& lh) {
                      RegisterAll(lh, ctx_, {Schema("extra")});
                      Insert(lh, "ticket", R"({"title":"dos"})");
                      throw std::runtime_error("onUpdate falló");
                  },
                  next),
              "onUpdate falló");
    // Both kinds of change made by the failed hook are undone: the table for "extra" is gone, and
    // the count stays at 1 in spite of the second insert.
    EXPECT_EQ(Tables("tk"), std::vector<std::string>{"xe_tk__ticket"});
    EXPECT_EQ(Registry("tk"), std::vector<std::string>{"tk.ticket|ticket|Etiqueta|1"});
    EXPECT_EQ(Ok(*h, ctx_, "records.count", R"({"entity":"ticket"})"), R"({"ok":true,"count":1})");

    // A manifest that declares no entity while one is stored: the update is
    // refused, and its hook cannot even reach the entity calls.
    Redeclare("tk", {});
    // Carries the refusal code out of the hook, because the result of `Life` reports the mismatch
    // and not what the hook's own call was answered.
    std::string reach;
    EXPECT_EQ(Life("tk", "update",
                   [&](extension::Host& lh) {
                       reach = CodeOf(lh.Call(ctx_, "entity.unregister", R"({"entity":"ticket"})"));
                   },
                   {}),
              "entity-schema-mismatch sobra la entidad ticket");
    EXPECT_EQ(reach, "entities-not-declared");
    EXPECT_EQ(Registry("tk"), std::vector<std::string>{"tk.ticket|ticket|Etiqueta|1"});

    // An uninstall hook's changes commit without any check or mirror.
    Redeclare("tk", {Schema("ticket")});
    // The entity calls depend on the manifest, so "ticket" was declared again just before;
    // otherwise this unregister would be refused as in the previous step.
    EXPECT_EQ(Life("tk", "uninstall",
                   [&](extension::Host& lh) { Ok(lh, ctx_, "entity.unregister", R"({"entity":"ticket"})"); },
                   {Schema("ticket")}),
              "");
    EXPECT_TRUE(Tables("tk").empty());
    // The table is gone but the registry row remains, as an uninstall hook's changes are not
    // mirrored.
    EXPECT_EQ(Registry("tk"), std::vector<std::string>{"tk.ticket|ticket|Etiqueta|1"});
}

TEST_F(EntityActionsTest, RegistryMirror) {
    EntitiesModule& reg = *s_->Entities;
    // Called directly with schemas, without an extension's tables behind them, so the mirror is
    // tested by itself. The last argument is the force flag, which stays false until the final
    // step.
    reg.syncRegistry(ctx_, "tk", {Schema("ticket"), Schema("order")}, false);
    const std::vector<std::string> created =
        Rows("SELECT id, created_at FROM entities WHERE owner = 'tk' ORDER BY id");
    // Moves the time on so that an entry deleted and created again would get another created_at
    // and differ from the rows saved above.
    clock_->Advance(std::chrono::seconds(1));

    // A second mirror of the same schemas changes nothing; a new label changes only the label.
    reg.syncRegistry(ctx_, "tk", {Schema("ticket"), Schema("order")}, false);
    reg.syncRegistry(ctx_, "tk", {Schema("ticket", "Boletos"), Schema("order")}, false);
    EXPECT_EQ(Rows("SELECT id, created_at FROM entities WHERE owner = 'tk' ORDER BY id"), created);
    EXPECT_EQ(Registry("tk"),
              (std::vector<std::string>{"tk.order|order|Etiqueta|1", "tk.ticket|ticket|Boletos|1"}));

    // Inactive entries that are kept come back.
    Exec("UPDATE entities SET active = 0 WHERE owner = 'tk'");
    // The schemas are the same as in the previous mirror, so the inactive state alone has to be
    // enough for the entries to be updated.
    reg.syncRegistry(ctx_, "tk", {Schema("ticket", "Boletos"), Schema("order")}, false);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM entities WHERE owner = 'tk' AND active = 1"), 2);

    // Fields on an entry that would go: the extension's own do not block,
    // another extension's (or an undeclared one without its prefix) do.
    const auto field = [&](const std::string& key, const std::string& declaredBy) {
        domain::NewCustomFieldDef def;
        def.Entity = "tk.order";
        def.Key = key;
        def.Label = key;
        def.Type = "text";
        def.DeclaredBy = declaredBy;
        return store_->CustomFields()->Create(ctx_, def, 0);
    };
    // Two ways of being the extension's own: this one has no declarer but carries the "tk."
    // prefix, and the next one names "tk" as its declarer.
    field("tk.propio", "");
    field("tk.declarado", "tk");
    reg.syncRegistry(ctx_, "tk", {Schema("ticket", "Boletos"), Schema("order")}, false);
    const std::string foreign = field("otra.campo", "otra");
    // Leaving "order" out of the list asks for its entry to be dropped, and the field declared by
    // "otra" stops that with a 409.
    EXPECT_EQ(testing::ErrorOf([&] { reg.syncRegistry(ctx_, "tk", {Schema("ticket", "Boletos")}, false); }),
              "entity-in-use 409 La entidad tiene campos personalizados de otra extensión.");
    Exec("DELETE FROM custom_field_defs WHERE id = ?", {foreign});
    // The other extension's field was removed first, so this second refusal can come from nothing
    // but a field with neither declarer nor prefix.
    field("suelto", "");
    EXPECT_EQ(testing::ErrorOf([&] { reg.syncRegistry(ctx_, "tk", {Schema("ticket", "Boletos")}, false); }),
              "entity-in-use 409 La entidad tiene campos personalizados de otra extensión.");
    // The three are tk.propio, tk.declarado and suelto: a refused mirror must not have removed
    // even the extension's own fields.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM custom_field_defs WHERE entity = 'tk.order'"), 3);

    // Forced with no schemas: every entry goes with every field on it.
    field("otra.campo", "otra");
    // The entry now holds four fields, two of which would block an unforced call. With force they
    // no longer do, and the fields are removed along with the entries.
    reg.syncRegistry(ctx_, "tk", {}, true);
    EXPECT_TRUE(Registry("tk").empty());
    EXPECT_EQ(Int("SELECT COUNT(*) FROM custom_field_defs WHERE entity LIKE 'tk.%'"), 0);
}

}  // namespace
}  // namespace qv::service
