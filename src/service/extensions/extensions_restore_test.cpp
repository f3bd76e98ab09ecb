// Restoring extensions from a backup made by the real extension store, then
// altered the ways a damaged or stale backup is: a package gone, a byte of a
// package flipped, a version edited in the index, an entity database of a
// newer program, an installed extension moved on since.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "domain/extension_registry.hpp"
#include "extension/test_util.hpp"
#include "service/entities.hpp"
#include "service/extensions/ext_data_test_util.hpp"
#include "service/extensions/extensions.hpp"
#include "store/extension_data.hpp"
#include "store/repos.hpp"
#include "store/sqlite/ext_store.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;
namespace fs = std::filesystem;

// The body is spliced in as bare JSON members after the version, and an empty one adds no comma.
// PackageOf("beta", "1.0.0", kStorage) gives {"sdk":1,"id":"beta","name":"Ext
// beta","version":"1.0.0","permissions":{"storage":true}}. Equal arguments have to give equal
// bytes, because MakeBackup builds zeta 1.3.0 twice, once to send it and once to hash it.
std::string PackageOf(const std::string& id, const std::string& version, const std::string& body) {
    const std::string manifest = R"({"sdk":1,"id":")" + id + R"(","name":"Ext )" + id + R"(","version":")" +
                                 version + "\"" + (body.empty() ? "" : "," + body) + "}";
    return extension::testing::Zip(
        {{.name = "manifest.json", .data = manifest},
         {.name = "plugin.wasm", .data = extension::testing::ModuleExporting({"on_sale"})}});
}

const std::string kStorage = R"("permissions":{"storage":true})";

// Flattens an item to seven fields between bars, so that a whole list compares in one expectation.
// An unset field leaves its bars touching: "alfa|Ext alfa|1.0.0|||2|" has no current version, no
// direction, two keys and no reason.
std::string Item(const domain::ExtensionRestoreItem& i) {
    return i.Id + "|" + i.Name + "|" + i.Version + "|" + i.CurrentVersion + "|" + i.Direction + "|" +
           std::to_string(i.Keys) + "|" + i.Reason;
}

std::vector<std::string> Items(const std::vector<domain::ExtensionRestoreItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(Item(i));
    return out;
}

// Gives id, outcome and reason. "alfa||" stands for a database that was neither restored nor
// refused, which is how a plan shows one that an apply would bring back.
std::vector<std::string> EntityDBs(const domain::ExtensionRestoreReport& r) {
    std::vector<std::string> out;
    for (const auto& e : r.EntityDatabases) {
        out.push_back(e.ExtensionId + "|" + (e.Restored ? "restored" : "") + "|" + e.Reason);
    }
    return out;
}

class ExtensionRestoreTest : public testing::ExtDataTest {
protected:
    // The hash is computed from the same bytes that are sent, so the two agree. A caller that
    // passes its own grants replaces the default list, so zeta, installed with its action alone,
    // gets no storage grant.
    domain::ExtensionView Install(const std::string& bytes,
                                  std::vector<domain::ExtensionPermissionRef> granted = {{"storage", ""}}) {
        return s_->Extensions->Install(bytes, {base::SHA256Hex(bytes), std::move(granted), true}, &admin_);
    }

    // Numbering starts at 1000 so that the keys have equal width and sort as text in the order
    // they were made, up to k9999. Each item carries revision 3, which lets a test see that a
    // restore keeps revisions instead of starting them again.
    void Keys(const std::string& id, int n, const std::string& value) {
        std::vector<store::StorageItem> items;
        for (int i = 0; i < n; ++i) items.push_back({"k" + std::to_string(1000 + i), value, 3});
        store_->ExtensionData()->Storage()->Replace(ctx_, id, items, clock_->Now());
    }

    // The table and its row go straight into the entity store, which does not tell the entity
    // registry. The last call registers the schema, as the registry is kept apart from the entity
    // file.
    void Entities(const std::string& id, const std::string& title) {
        auto repo = store_->ExtensionData()->Entities();
        repo->Create(ctx_, id, Schema("notes"), clock_->Now());
        repo->Insert(ctx_, id, "notes", {{"title", base::json::Value(title)}}, clock_->Now());
        s_->Entities->syncRegistry(ctx_, id, {Schema("notes")}, false);
    }

    // Every extension of the fixture as the backup holds it, then the live
    // store moved on and the backup file altered.
    void MakeBackup() {
        // Alfa asks for three kinds of permission and the next statement grants them, so that
        // permissions found switched off after the restore were switched off by the restore
        // itself.
        alfa_ = PackageOf("alfa", "1.0.0",
                          R"("permissions":{"storage":true,"actions":["products.list"]},)"
                          R"("events":{"listen":{"internal":{"core.sale.completed":"on_sale"}}})");
        Install(alfa_, {{"storage", ""}, {"action", "products.list"}, {"event", "core.sale.completed"}});
        Keys("alfa", 2, "de alfa");
        Entities("alfa", "nota de alfa");
        Install(PackageOf("beta", "1.0.0", kStorage));
        Entities("beta", "nota de beta");
        Install(PackageOf("delta", "1.0.0", kStorage));
        Install(PackageOf("eps", "1.0.0", kStorage));
        // Storage is read 500 keys at a time, so 1001 keys take three pages, 500 + 500 + 1. A
        // reader that stopped after one or two full pages would show up in the key count.
        Keys("eps", 1001, "respaldado");
        Entities("eps", "nota de eps");
        gamma_ = PackageOf("gamma", "1.0.0", kStorage);
        Install(gamma_);
        zeta_ = PackageOf("zeta", "1.2.0", R"("permissions":{"storage":true,"actions":["products.list"]})");
        // The manifest asks for storage but the grant names the action alone. The key written next
        // goes through the store directly and does not depend on that grant.
        Install(zeta_, {{"action", "products.list"}});
        Keys("zeta", 1, "z");

        backup_ = dir_ / "backup" / "ext.db";
        fs::create_directories(backup_.parent_path());
        // This call divides the fixture: what was written above it is in the backup, what follows
        // changes the live store alone. Moving a statement across it changes which of the three
        // outcomes an extension gets.
        store_->ExtensionData()->Backup(ctx_, backup_.string());

        // The live store moves on.
        s_->Extensions->Uninstall("alfa", &admin_);
        // Both the value and the number of keys differ from the backup's, so the live storage
        // cannot be mistaken for the restored one.
        Keys("eps", 3, "nuevo");
        // Version 1.3.0 drops storage and adds sales.list. Going back to 1.2.0 therefore meets one
        // permission in both versions, one that is new again and one that has to go.
        s_->Extensions->Update(
            PackageOf("zeta", "1.3.0", R"("permissions":{"actions":["products.list","sales.list"]})"),
            base::SHA256Hex(
                PackageOf("zeta", "1.3.0", R"("permissions":{"actions":["products.list","sales.list"]})")),
            &admin_);
        store_->Extensions()->SetPermission(ctx_, "zeta", "action", "sales.list", true);
        // Puts a minute between the log entries of this setup and those of a later restore, so
        // Audits can leave the former out by time.
        clock_->Advance(std::chrono::minutes(1));

        // The backup is altered.
        auto db = store::sqlite::Pool::Open(backup_.string());
        // Takes away the package bytes but leaves the index row, so the backup still names beta,
        // its version and a hash that leads nowhere. The hash is looked up in the index because
        // packages are found by hash.
        db->Exec(
            ctx_,
            "DELETE FROM extension_packages WHERE sha256 = (SELECT package_sha256 FROM extension_index WHERE "
            "extension_id = 'beta')");
        std::string flipped = gamma_;
        // Flips the lowest bit of one byte and keeps the length. The row stays under the hash of
        // the untouched bytes, so the mismatch shows when the data is hashed again.
        flipped[40] = static_cast<char>(flipped[40] ^ 0x01);
        db->Exec(ctx_, "UPDATE extension_packages SET data = ? WHERE sha256 = ?",
                 {store::sqlite::Bytes(flipped), base::SHA256Hex(gamma_)});
        // Delta's package still matches its hash and its manifest still says 1.0.0. What gives it
        // away is comparing the manifest with the version in the index.
        db->Exec(ctx_, "UPDATE extension_index SET version = '1.0.1' WHERE extension_id = 'delta'");
        // The parameters are built before the UPDATE runs, so NewerCopy still reads the unaltered
        // image from the same pool.
        db->Exec(ctx_, "UPDATE extension_databases SET data = ? WHERE extension_id = 'eps'",
                 {store::sqlite::Bytes(NewerCopy(*db, "eps"))});
        db->Close();
    }

    // The extension's entity database in the backup, as a newer program would have left it.
    std::string NewerCopy(store::sqlite::Pool& backup, const std::string& id) {
        // Takes the image out of its blob, opens it as a database of its own, adds a migration
        // number far above the real ones and returns the changed file's bytes. The caller writes
        // them back.
        std::string image;
        backup.QueryRow(ctx_, "SELECT data FROM extension_databases WHERE extension_id = ?", {id},
                        [&](const store::sqlite::Row& row) { image = row.Blob(0); });
        const fs::path file = dir_ / "backup" / "newer.db";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before SQLite opens it.
        std::ofstream(file, std::ios::binary) << image;
        auto copy = store::sqlite::Pool::Open(file.string());
        copy->Exec(ctx_, "INSERT INTO goose_db_version (version_id, is_applied) VALUES (999999, 1)");
        // Closing has to come before the file is read back: until then the inserted row may be
        // held outside the main file, in the write-ahead log, and the copy would lack it.
        copy->Close();
        std::ostringstream out;
        out << std::ifstream(file, std::ios::binary).rdbuf();
        return out.str();
    }

    // A working copy of the backup opened as the backups manager opens it.
    store::sqlite::ExtensionBackup Open() {
        // Works on a fresh copy, so that opening it cannot alter backup_ for a later call. An
        // earlier copy is removed first because copy_file fails when the target exists.
        const fs::path copy = dir_ / "backup" / "work.db";
        fs::remove(copy);
        fs::copy_file(backup_, copy);
        return store::sqlite::OpenExtensionBackup(copy.string());
    }

    // SHA-256 of every file of the data folder but the shared-memory index of
    // the write-ahead log, which readers touch.
    std::map<std::string, std::string> DataFiles() {
        // Keyed by relative path, so two snapshots differ when a file appears or vanishes as well
        // as when its bytes change.
        std::map<std::string, std::string> out;
        for (const auto& f : fs::recursive_directory_iterator(dir_)) {
            const std::string rel = fs::relative(f.path(), dir_).string();
            // The backup folder is left out because Open puts its working copy there. The
            // write-ahead log itself is still hashed, so a write that has not reached the main
            // file is noticed too.
            if (!f.is_regular_file() || rel.starts_with("backup") || rel.ends_with("-shm")) continue;
            std::ostringstream bytes;
            bytes << std::ifstream(f.path(), std::ios::binary).rdbuf();
            out[rel] = base::SHA256Hex(bytes.str());
        }
        return out;
    }

    // A permission with no suffix is neither granted nor pending. Storage has an empty name, so it
    // reads "storage:" when off and "storage: granted" when on.
    std::vector<std::string> Permissions(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& p : store_->Extensions()->Get(ctx_, id).Permissions) {
            out.push_back(p.Kind + ":" + p.Name + (p.Granted ? " granted" : "") +
                          (p.Pending ? " pending" : ""));
        }
        return out;
    }

    // The bound is inclusive: an entry stamped with exactly `since` counts, which matters as the
    // test clock stands still during a restore. Entries with equal times come in insertion order
    // through rowid.
    std::vector<std::string> Audits(const std::string& id, int64_t since) {
        return Rows(
            "SELECT what || '|' || actor_name || '|' || detail FROM extension_log WHERE extension_id = ? AND "
            "kind = 'audit' AND at >= ? ORDER BY rowid",
            {id, since});
    }

    std::string alfa_, gamma_, zeta_;
    fs::path backup_;
};

// The fixture holds an extension for each outcome: alfa is gone from the live store, eps has the
// same version, zeta a newer one, and beta, delta and gamma have packages that fail in three
// different ways.
TEST_F(ExtensionRestoreTest, PlanReportsEveryExtensionOfTheBackupAndChangesNothing) {
    MakeBackup();
    auto backup = Open();
    // Taken after the backup is opened, so the comparison covers the plan alone.
    const auto before = DataFiles();
    domain::ExtensionRestoreReport plan = s_->Extensions->RestorePlan(ctx_, *backup.Data, &admin_);
    EXPECT_EQ(DataFiles(), before);

    EXPECT_EQ(Items(plan.Created), (std::vector<std::string>{"alfa|Ext alfa|1.0.0|||2|"}));
    EXPECT_EQ(Items(plan.Restored), (std::vector<std::string>{"eps|Ext eps|1.0.0|1.0.0||1001|"}));
    EXPECT_EQ(Items(plan.Reconciled), (std::vector<std::string>{"zeta|Ext zeta|1.2.0|1.3.0|downgrade|1|"}));
    // A rejected item shows its id in place of its name and counts no keys, and its version is the
    // one the index claims, hence 1.0.1 for delta.
    EXPECT_EQ(
        Items(plan.Rejected),
        (std::vector<std::string>{
            "beta|beta|1.0.0|||0|El paquete no está en el respaldo.",
            "delta|delta|1.0.1|||0|El paquete no corresponde a la extensión que el respaldo dice.",
            "gamma|gamma|1.0.0|||0|El paquete no coincide con su huella: está dañado o fue modificado."}));
    // An entity database is judged apart from its extension. Eps can be restored while its
    // database is refused as too new, whereas beta's database falls with beta.
    EXPECT_EQ(EntityDBs(plan),
              (std::vector<std::string>{
                  "alfa||", "beta||La extensión no se restaura (paquete inválido, faltante o rechazado).",
                  "eps||La base de entidades del respaldo es de una versión más nueva de la app."}));
    // Zeta is the cause: it would go from 1.3.0 down to 1.2.0.
    EXPECT_TRUE(plan.NeedsConfirmation);
    for (const auto& e : plan.EntityDatabases) EXPECT_GT(e.Bytes, 0) << e.ExtensionId;

    // The first 18 characters are the code, a space and the status: 14 + 1 + 3.
    EXPECT_EQ(ErrorOf([&] { s_->Extensions->RestorePlan(ctx_, *backup.Data, nullptr); }).substr(0, 18),
              "admin-required 403");
    backup.Close();
}

// Calls apply twice on the same open backup: first without confirmation, which must leave the
// files as they were, then with it. The rest checks one extension per outcome.
TEST_F(ExtensionRestoreTest, ApplyWaitsForConfirmationThenRestoresEachExtension) {
    MakeBackup();
    // Alfa listens to this event. With three already emitted, a delivery cursor that started at
    // the beginning would hand it old sales, while one at the highest sequence skips them.
    store_->WithTx(ctx_, [&](store::Store& tx) {
        for (int i = 0; i < 3; ++i)
            tx.Events()->Emit(ctx_, {"core.sale.completed", "{}", clock_->Now(), "", 0});
    });
    auto backup = Open();
    const auto before = DataFiles();
    EXPECT_EQ(
        ErrorOf([&] { s_->Extensions->RestoreApply(ctx_, *backup.Data, false, &admin_); }),
        "confirmation-required 409 Restaurar cambia la versión de una o más extensiones instaladas; confirma "
        "el plan antes de aplicarlo.");
    EXPECT_EQ(DataFiles(), before);

    // Read just before the apply that is to succeed, as the lower bound for the log entries looked
    // up below.
    const int64_t at = clock_->Now();
    domain::ExtensionRestoreReport done = s_->Extensions->RestoreApply(ctx_, *backup.Data, true, &admin_);
    backup.Close();
    EXPECT_EQ(
        EntityDBs(done),
        (std::vector<std::string>{
            "alfa|restored|", "beta||La extensión no se restaura (paquete inválido, faltante o rechazado).",
            "eps||La base de entidades del respaldo es de una versión más nueva de la app."}));

    // Created: disabled, nothing granted or pending, under review, no role, no earlier event.
    const domain::Extension alfa = store_->Extensions()->Get(ctx_, "alfa");
    EXPECT_FALSE(alfa.Enabled);
    EXPECT_TRUE(alfa.ReviewPending);
    EXPECT_EQ(Permissions("alfa"),
              (std::vector<std::string>{"action:products.list", "event:core.sale.completed", "storage:"}));
    EXPECT_EQ(Int("SELECT COUNT(*) FROM role_extensions WHERE extension_id = 'alfa'"), 0);
    EXPECT_EQ(store_->ExtensionDeliveries()->Get(ctx_, "alfa").CursorSeq,
              store_->Events()->Bounds(ctx_).Highest);
    EXPECT_EQ(
        ExtRows("SELECT key || '=' || value || '@' || rev FROM extension_storage WHERE extension_id = 'alfa' "
                "ORDER BY key"),
        (std::vector<std::string>{"k1000=de alfa@3", "k1001=de alfa@3"}));
    EXPECT_EQ(FileRows(EntityFile("alfa"), "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(FileRows(EntityFile("alfa"), "SELECT title FROM xe_alfa__notes"),
              (std::vector<std::string>{"nota de alfa"}));
    // The registry does not live in the entity file, so bringing back the file is not enough: the
    // schema has to be registered again.
    EXPECT_EQ(Registry("alfa").size(), 1u);
    // Storage and entity database are reported in one entry, not two. The package is named by the
    // first 12 hex digits of its hash.
    EXPECT_EQ(Audits("alfa", at),
              (std::vector<std::string>{
                  "restored|ana|Restaurada desde un respaldo: versión 1.0.0 (paquete " +
                  base::SHA256Hex(alfa_).substr(0, 12) +
                  "), 2 claves. Quedó desactivada y con todos sus permisos apagados. entities-restored: Se "
                  "restauraron las bases de entidades desde un respaldo."}));

    // Restored: the backup's keys, the live (newer-copy-refused) entity database kept.
    EXPECT_EQ(
        ExtRows("SELECT COUNT(*), MIN(value), MAX(value) FROM extension_storage WHERE extension_id = 'eps'"),
        (std::vector<std::string>{"1001|respaldado|respaldado"}));
    EXPECT_EQ(FileRows(EntityFile("eps"), "SELECT title FROM xe_eps__notes"),
              (std::vector<std::string>{"nota de eps"}));
    EXPECT_EQ(Audits("eps", at),
              (std::vector<std::string>{
                  "storage-restored|ana|Se restauró su almacén desde un respaldo (1001 claves)."}));

    // Reconciled: the backup's package, kept grants kept, new ones off, removed ones gone.
    const domain::Extension zeta = store_->Extensions()->Get(ctx_, "zeta");
    EXPECT_EQ(zeta.Version, "1.2.0");
    EXPECT_EQ(zeta.PackageSha256, base::SHA256Hex(zeta_));
    // A downgrade leaves an enabled extension enabled, unlike alfa, which was created anew and
    // starts disabled.
    EXPECT_TRUE(zeta.Enabled);
    // The action is in both versions and keeps its grant. Storage is in 1.2.0 but not in 1.3.0, so
    // it counts as new and starts off, even though the backup's key was restored.
    EXPECT_EQ(Permissions("zeta"), (std::vector<std::string>{"action:products.list granted", "storage:"}));
    EXPECT_EQ(Audits("zeta", at),
              (std::vector<std::string>{"downgraded|ana|De 1.3.0 a 1.2.0 (paquete " +
                                        base::SHA256Hex(zeta_).substr(0, 12) +
                                        ") por una restauración. Almacén restaurado (1 claves). Sin aprobar "
                                        "(nuevos): storage. Retirados: action:sales.list."}));

    // Rejected ones are untouched; the index follows the registry.
    EXPECT_EQ(Audits("gamma", at), std::vector<std::string>{});
    // Delta stays at 1.0.0, the installed version, and does not take the 1.0.1 of the backup's
    // index. Zeta's row moves back together with the registry.
    EXPECT_EQ(ExtRows("SELECT extension_id || '@' || version FROM extension_index ORDER BY extension_id"),
              (std::vector<std::string>{"alfa@1.0.0", "beta@1.0.0", "delta@1.0.0", "eps@1.0.0", "gamma@1.0.0",
                                        "zeta@1.2.0"}));
    EXPECT_TRUE(store_->ExtensionData()->Packages()->Has(ctx_, base::SHA256Hex(alfa_)));
}

// Storage and registry are not undone together. When the registry step fails, the keys already
// restored stay, while the registry shows neither the new extension nor the downgrade.
TEST_F(ExtensionRestoreTest, FailedRegistryStepKeepsTheRestoredStorageAndTheRegistry) {
    MakeBackup();
    // The trigger fires when an UPDATE sets the version column, which zeta's move from 1.3.0 to
    // 1.2.0 has to do. The abort then fails the registry step.
    Exec(
        "CREATE TRIGGER refuse_update BEFORE UPDATE OF version ON extensions BEGIN SELECT RAISE(ABORT, "
        "'no'); END");
    auto backup = Open();
    EXPECT_EQ(ErrorOf([&] { s_->Extensions->RestoreApply(ctx_, *backup.Data, true, &admin_); }),
              "internal-error 500 No se pudo restaurar las extensiones.");
    backup.Close();
    // Alfa has nothing to do with the refused update, yet it must be missing too: a failure on one
    // extension leaves no other half registered.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extensions WHERE id = 'alfa'"), 0);
    EXPECT_EQ(store_->Extensions()->Get(ctx_, "zeta").Version, "1.3.0");
    EXPECT_EQ(ExtRows("SELECT COUNT(*) FROM extension_storage WHERE extension_id = 'eps'"),
              (std::vector<std::string>{"1001"}));
    // The log entries go the way of the registry changes, so no entry claims a restore that did
    // not complete, even for eps, whose keys did change.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_log WHERE what IN ('restored', 'storage-restored', "
                  "'downgraded')"),
              0);
}

// With no index rows there is nothing to restore, and apply goes through without confirmation
// because no installed version would change.
TEST_F(ExtensionRestoreTest, EmptyIndexAppliesNothing) {
    MakeBackup();
    auto db = store::sqlite::Pool::Open(backup_.string());
    // Packages and entity databases stay in the backup, which is why the report still has
    // databases to list.
    db->Exec(ctx_, "DELETE FROM extension_index");
    db->Close();
    auto backup = Open();
    const auto before = DataFiles();
    const int64_t logs = Int("SELECT COUNT(*) FROM extension_log");
    domain::ExtensionRestoreReport r = s_->Extensions->RestoreApply(ctx_, *backup.Data, false, &admin_);
    backup.Close();
    EXPECT_EQ(DataFiles(), before);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_log"), logs);
    const std::string json = base::json::Marshal(r);
    // The empty lists must be written as [] and not as null or left out, so a reader of the JSON
    // can go through them without a check.
    for (const char* key : {R"("restored":[])", R"("reconciled":[])", R"("created":[])", R"("rejected":[])",
                            R"("needsConfirmation":false)"}) {
        EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;
    }
    // Eps has two reasons to be refused, a database that is too new and an extension that is not
    // restored. The database's own fault is the one reported.
    for (const auto& e : r.EntityDatabases) {
        EXPECT_EQ(e.Reason, e.ExtensionId == "eps"
                                ? "La base de entidades del respaldo es de una versión más nueva de la app."
                                : "La extensión no se restaura (paquete inválido, faltante o rechazado).");
    }
}

}  // namespace
}  // namespace qv::service
