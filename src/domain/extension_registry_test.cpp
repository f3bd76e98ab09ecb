/*
 * Pins the JSON form of the extension records and the behaviour of the approval decoder, the
 * permission helpers and the change headings. Most record tests fill a struct by hand, marshal it
 * and compare the exact text, so a renamed key, a changed order or a list written as null fails
 * them. The approval test works the other way, from text to record, and also checks that each
 * refusal gives the same error. No test shares state with another.
 */
#include "domain/extension_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"

namespace qv::domain {
namespace {

namespace json = base::json;

TEST(ExtensionRecordsJson, RegistryRecordsWriteTheirKeysInOrder) {
    Extension ext;
    ext.Id = "acme-tools";
    ext.Name = "Acme";
    ext.Version = "1.2.0";
    ext.Sdk = 1;
    ext.Description = "Herramientas <extra>";
    // Raw text goes into the output as a nested object, not as a quoted string, which the expected
    // text below shows.
    ext.Manifest = json::Raw{R"({"id":"acme-tools","sdk":1})"};
    ext.PackageSha256 = std::string(64, 'a');
    ext.InstalledAt = 1000;
    ext.UpdatedAt = 2000;
    ext.InstalledById = "u1";
    ext.InstalledByName = "Ana";
    // Permissions was never filled, so this also proves that an empty list is written as [].
    EXPECT_EQ(json::Marshal(ext),
              R"({"id":"acme-tools","name":"Acme","version":"1.2.0","sdk":1,)"
              R"("description":"Herramientas \u003cextra\u003e","manifest":{"id":"acme-tools","sdk":1},)"
              R"("packageSha256":")" +
                  std::string(64, 'a') +
                  R"(","enabled":false,"installedAt":1000,"updatedAt":2000,"installedById":"u1",)"
                  R"("installedByName":"Ana","permissions":[],"reviewPending":false})");

    // One permission is granted and the other pending, as the two flags never go together. The
    // storage entry shows that an empty name is still written.
    ext.Permissions = {{"action", "products.list", true, false}, {"storage", "", false, true}};
    ext.ReviewPending = true;
    const std::string text = json::Marshal(ext);
    // Only the tail is searched for, as the rest was compared above. The closing brace in the
    // pattern keeps reviewPending the last key.
    EXPECT_NE(text.find(R"("permissions":[{"kind":"action","name":"products.list","granted":true,)"
                        R"("pending":false},{"kind":"storage","name":"","granted":false,"pending":true}],)"
                        R"("reviewPending":true})"),
              std::string::npos)
        << text;

    // A default switch must read as on, so this guards the initial value of Enabled.
    EXPECT_EQ(json::Marshal(ExtensionSwitch{}),
              R"({"enabled":true,"changedAt":0,"changedById":"","changedByName":""})");
    EXPECT_EQ(json::Marshal(ExtensionRef{"acme", "Acme", "1.0.0"}),
              R"({"id":"acme","name":"Acme","version":"1.0.0"})");
    EXPECT_EQ(json::Marshal(ExtensionSalePermissions{true, false}), R"({"read":true,"modify":false})");
}

// An installation has no earlier version and nothing to remove or release, so currentVersion is an
// empty string and those lists are []. The keys stay present in both cases.
TEST(ExtensionRecordsJson, PreviewOfAnInstallation) {
    ExtensionPreview p;
    p.Mode = std::string(ExtensionModeInstall);
    p.Id = "acme";
    p.Name = "Acme";
    p.Version = "1.0.0";
    p.Sdk = 1;
    p.Sha256 = "ff";
    p.Size = 2048;
    p.Manifest = json::Raw{R"({"id":"acme"})"};
    p.Permissions = {{"host", "api.example.com", true, std::string(PreviewStatusNew), false}};
    EXPECT_EQ(json::Marshal(p),
              R"({"mode":"install","id":"acme","name":"Acme","version":"1.0.0","description":"","sdk":1,)"
              R"("sha256":"ff","size":2048,"manifest":{"id":"acme"},"currentVersion":"",)"
              R"("permissions":[{"kind":"host","name":"api.example.com","sensitive":true,"status":"new",)"
              R"("granted":false}],"removed":[],"fields":[],"fieldsReleased":[]})");
}

// An optional From is written as an object when set and as null when not; its key is never
// dropped. The archived field declares a single number while the existing one is a multiple list,
// so the two types can't be confused in the output.
TEST(ExtensionRecordsJson, PreviewFieldsCarryTheOldTypeOnlyWhenTheTypeChanges) {
    ExtensionPreviewField archived;
    archived.Entity = "product";
    archived.Name = "talla";
    archived.Key = "acme.talla";
    archived.Label = "Talla";
    archived.Type = "number";
    archived.Change = std::string(FieldChangeArchive);
    archived.From = ExtensionFieldFrom{"list", true};
    archived.Valid = 3;
    archived.Invalid = 1;
    EXPECT_EQ(json::Marshal(archived),
              R"({"entity":"product","name":"talla","key":"acme.talla","label":"Talla","type":"number",)"
              R"("multiple":false,"change":"archive","from":{"type":"list","multiple":true},"valid":3,)"
              R"("invalid":1,"changes":[]})");

    // The copy keeps the identity and type of the archived field, so everything tied to the old
    // type has to be cleared by hand: From, then the counts 3 and 1.
    ExtensionPreviewField updated = archived;
    updated.Change = std::string(FieldChangeUpdate);
    updated.From.reset();
    updated.Valid = 0;
    updated.Invalid = 0;
    updated.Changes = {"label", "order"};
    const std::string text = json::Marshal(updated);
    EXPECT_NE(
        text.find(R"("change":"update","from":null,"valid":0,"invalid":0,"changes":["label","order"]})"),
        std::string::npos)
        << text;
}

TEST(ExtensionRecordsJson, StorageFieldsAndRestoreRecords) {
    EXPECT_EQ(
        json::Marshal(ExtensionStorageUsage{}),
        R"({"entityBytes":0,"keys":0,"bytes":0,"quotaKeys":10000,"quotaBytes":8388608,"quotaEntityBytes":134217728})");
    // Values are given by position, so the order of the struct members matters here.
    // UnusualEntries is left empty and, being marked OmitEmpty, its key vanishes instead of
    // appearing as [].
    EXPECT_EQ(json::Marshal(ExtensionOrphanStorage{4096, "old", 2, 30}),
              R"({"entityBytes":4096,"extensionId":"old","keys":2,"bytes":30})");

    ExtensionDeclaredFields declared;
    declared.Missing = {{"customer", "acme.nivel", "Nivel"}};
    EXPECT_EQ(json::Marshal(declared),
              R"({"fields":[],"missing":[{"entity":"customer","key":"acme.nivel","label":"Nivel"}]})");
    EXPECT_EQ(json::Marshal(ExtensionDeclaredField{"product", "acme.color", "Color", "text", false, 7}),
              R"({"entity":"product","key":"acme.color","label":"Color","type":"text","multiple":false,)"
              R"("usedBy":7})");

    ExtensionRestoreReport report;
    EXPECT_EQ(json::Marshal(report),
              R"({"entityDatabases":[],"restored":[],"reconciled":[],"created":[],"rejected":[],)"
              R"("needsConfirmation":false})");
    report.EntityDatabases = {{"acme", 8192, false, "La base de entidades del respaldo no es válida."}};
    // Version is the backup's and CurrentVersion the installed one, so going from 1.0.0 to 2.0.0
    // is an upgrade. The direction and the confirmation flag are set by hand, because the record
    // derives neither.
    report.Reconciled = {{"acme", "Acme", "2.0.0", "1.0.0", std::string(RestoreUpgrade), 5, ""}};
    report.NeedsConfirmation = true;
    EXPECT_EQ(json::Marshal(report),
              R"({"entityDatabases":[{"extensionId":"acme","bytes":8192,"restored":false,)"
              R"("reason":"La base de entidades del respaldo no es válida."}],"restored":[],)"
              R"("reconciled":[{"id":"acme","name":"Acme","version":"2.0.0","currentVersion":"1.0.0",)"
              R"("direction":"upgrade","keys":5,"reason":""}],"created":[],"rejected":[],)"
              R"("needsConfirmation":true})");
}

// Accepted texts come first, then the refused ones. The first text has spaces around it and spells
// a key "Granted", so it shows that outer spaces are trimmed and that key case does not matter.
TEST(ExtensionApproval, DecodedStrictly) {
    const ExtensionApproval got = DecodeExtensionApproval(
        R"( {"sha256":"ab","Granted":[{"kind":"storage","name":""}],"enabled":true} )");
    EXPECT_EQ(got, (ExtensionApproval{"ab", {{"storage", ""}}, true}));
    // What follows the first value is not looked at.
    EXPECT_EQ(DecodeExtensionApproval(R"({"sha256":"ab"} trailing)").Sha256, "ab");

    // The first four stop at the check for an opening brace; the others reach the decoder. Those
    // fail on a missing closing brace, an unknown key at the top, an unknown key inside a
    // permission, a string for a boolean and an object for a list.
    const char* refused[] = {
        "",
        "null",
        "[]",
        R"("text")",
        R"({"sha256":"ab")",
        R"({"sha256":"ab","extra":1})",
        R"({"granted":[{"kind":"action","name":"x","granted":true}]})",
        R"({"enabled":"yes"})",
        R"({"granted":{"kind":"storage"}})",
    };
    for (const char* text : refused) {
        try {
            DecodeExtensionApproval(text);
            // Reached only when nothing was thrown. It records the failure and the loop goes on,
            // so one run reports each text wrongly accepted.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const Error& err) {
            EXPECT_EQ(err.Code, "invalid-request") << text;
            EXPECT_EQ(err.Message, "El campo «approval» no es válido.") << text;
        }
    }
    // The decoder never throws this one, as empty text gives the invalid error, so only its
    // message is checked.
    EXPECT_EQ(ErrMissingApproval.Message, "Falta el campo «approval».");
}

TEST(ExtensionPermissions, UnknownPermissionNamesItByItsLabel) {
    const Error err = UnknownPermissionError({"action", "products.costs.list"});
    EXPECT_EQ(err.Code, "unknown-permission");
    EXPECT_EQ(err.Status, 400);
    EXPECT_EQ(err.Message, "El permiso action:products.costs.list no está entre los que pide la extensión.");
    EXPECT_EQ(err.Details.at("kind"), json::Value("action"));
    EXPECT_EQ(err.Details.at("name"), json::Value("products.costs.list"));

    // With an empty name the message shows the kind without a colon, yet the name detail must
    // still exist, since at() throws for a missing key.
    const Error storage = UnknownPermissionError({"storage", ""});
    EXPECT_EQ(storage.Message, "El permiso storage no está entre los que pide la extensión.");
    EXPECT_EQ(storage.Details.at("name"), json::Value(""));
}

// Byte order puts capitals before small letters: 'Z' is 0x5A and 'p' is 0x70, so "Zeta.list" comes
// ahead of "products.list". A sort that ignored case would put it last among the actions.
TEST(ExtensionPermissions, SortedByKindThenNameInByteOrder) {
    std::vector<ExtensionPermission> perms = {
        {"host", "b.example", false, false},       {"action", "sales.list", false, false},
        {"action", "Zeta.list", false, false},     {"storage", "", false, false},
        {"action", "products.list", false, false}, {"event", "core.sale.completed", false, false},
    };
    SortExtensionPermissions(perms);
    std::vector<std::string> got;
    got.reserve(perms.size());
    for (const auto& p : perms) got.push_back(ExtensionPermissionLabel(p.Kind, p.Name));
    EXPECT_EQ(got, (std::vector<std::string>{"action:Zeta.list", "action:products.list", "action:sales.list",
                                             "event:core.sale.completed", "host:b.example", "storage"}));
}

TEST(ExtensionFieldChanges, Headings) {
    EXPECT_EQ(ExtensionFieldChangeHeading(FieldChangeCreate), "Creados");
    EXPECT_EQ(ExtensionFieldChangeHeading(FieldChangeLink), "Vinculados de nuevo");
    EXPECT_EQ(ExtensionFieldChangeHeading(FieldChangeUpdate), "Actualizados");
    EXPECT_EQ(ExtensionFieldChangeHeading(FieldChangeConvert), "Convertidos");
    EXPECT_EQ(ExtensionFieldChangeHeading(FieldChangeArchive), "Archivados");
    // The function returns a default view here, which compares equal to "" because both have
    // length zero.
    EXPECT_EQ(ExtensionFieldChangeHeading(FieldChangeUnchanged), "");
    EXPECT_EQ(ExtensionFieldChangeHeading("other"), "");
}

}  // namespace
}  // namespace qv::domain
