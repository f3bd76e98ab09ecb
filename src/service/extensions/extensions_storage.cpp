// Storage administration: what an installed extension uses of its quota,
// the data left by extensions that are gone, and its purge.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "domain/entities.hpp"
#include "service/entities.hpp"
#include "service/errors.hpp"
#include "service/extensions/extensions.hpp"
#include "service/store_calls.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"
#include "store/extension_repos.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {

namespace {

constexpr std::string_view kEntityDatabasesFailed = "No se pudieron consultar las bases de entidades.";

// Whether the registry holds the id; not-found is the only answer that is no failure.
bool installed(const Context& ctx, store::Store& st, std::string_view extensionId) {
    // PurgeStorage deletes data when this is false, so a registry that cannot be read has to end
    // in an error and must not pass for "not installed".
    return findOrNone(kExtensionReadFailed, [&] { return st.Extensions()->Get(ctx, extensionId); })
        .has_value();
}

}  // namespace

std::vector<domain::EntitySchema> schemasUnlessDamaged(const Context& ctx, store::ExtensionData& data,
                                                       std::string_view extensionId) {
    try {
        return data.Entities()->Schemas(ctx, extensionId);
    } catch (...) {
        if (!base::Is(std::current_exception(), store::ErrDamagedEntityDatabase)) throw;
        base::Logf("service: extensión %s: %v", extensionId, std::current_exception());
        // A caller cannot tell this from an extension without entities. PurgeStorage therefore
        // also looks for the database itself before it decides that there is nothing to purge.
        return {};
    }
}

void dropEntityData(const Context& ctx, store::ExtensionData& data, std::string_view extensionId) {
    try {
        data.Entities()->DropAll(ctx, extensionId);
    } catch (...) {
        if (!base::Is(std::current_exception(), store::ErrDamagedEntityDatabase)) throw;
        // Runs inside the handler, so a failure here leaves the function as the new error in place
        // of the damage.
        data.DropEntityDatabase(ctx, extensionId);
    }
}

// Refusals come in a fixed order: the user first, then the extension, then the measurements. The
// entity database is reported as its own figure and is not added to the bytes shown beside the
// quota.
domain::ExtensionStorageUsage ExtensionsModule::StorageUsage(std::string_view extensionId,
                                                             const domain::User* user) {
    guard(user);
    const Context ctx;
    // The result is dropped on purpose: the call is there to fail for an extension that cannot be
    // read.
    guarded(kExtensionReadFailed, [&] { return readExtension(ctx, st_, extensionId); });
    std::unique_ptr<store::ExtensionData> data = st_.ExtensionData();
    const store::StorageUsage usage = guarded("No se pudo medir el almacén de la extensión.",
                                              [&] { return data->Storage()->Usage(ctx, extensionId); });
    const std::vector<store::EntityDatabaseInfo> dbs =
        guarded("No se pudieron medir las bases de entidades.", [&] { return data->EntityDatabases(ctx); });
    domain::ExtensionStorageUsage out;
    // An extension without an entity database matches nothing here and keeps the default of
    // EntityBytes.
    for (const store::EntityDatabaseInfo& db : dbs) {
        if (db.ExtensionId == extensionId) out.EntityBytes = db.Bytes;
    }
    out.Keys = usage.Keys;
    out.Bytes = usage.Bytes;
    out.QuotaKeys = domain::ExtensionQuotaKeys;
    out.QuotaBytes = domain::ExtensionQuotaBytes;
    return out;
}

// Gathers every id that owns stored keys, an entity database or an unusual entry, then takes away
// the installed ones. Something with three keys and no database is listed just as something with a
// database and no keys.
std::vector<domain::ExtensionOrphanStorage> ExtensionsModule::OrphanStorage(const domain::User* user) {
    guard(user);
    const Context ctx;
    std::unique_ptr<store::ExtensionData> data = st_.ExtensionData();
    const std::vector<store::StorageOwner> owners = guarded(
        "No se pudo consultar el almacén de las extensiones.", [&] { return data->Storage()->Owners(ctx); });
    const std::vector<domain::Extension> list =
        guarded("No se pudo consultar las extensiones.", [&] { return st_.Extensions()->List(ctx); });
    const std::vector<store::EntityDatabaseInfo> dbs =
        guarded(kEntityDatabasesFailed, [&] { return data->EntityDatabases(ctx); });
    const std::vector<store::UnusualEntityEntry> unusual =
        guarded(kEntityDatabasesFailed, [&] { return data->UnusualEntityEntries(ctx); });

    // The first loop that meets an id creates its entry, so each loop sets ExtensionId itself. The
    // map also puts the result in id order.
    std::map<std::string, domain::ExtensionOrphanStorage> byId;
    for (const store::EntityDatabaseInfo& db : dbs) {
        domain::ExtensionOrphanStorage& o = byId[db.ExtensionId];
        o.ExtensionId = db.ExtensionId;
        o.EntityBytes = db.Bytes;
    }
    for (const store::UnusualEntityEntry& e : unusual) {
        domain::ExtensionOrphanStorage& o = byId[e.ExtensionId];
        o.ExtensionId = e.ExtensionId;
        o.UnusualEntries.push_back(base::Format("%s (%s)", e.File, e.Kind));
    }
    for (const store::StorageOwner& owner : owners) {
        domain::ExtensionOrphanStorage& o = byId[owner.ExtensionId];
        o.ExtensionId = owner.ExtensionId;
        o.Keys = owner.Keys;
        o.Bytes = owner.Bytes;
    }
    // Erasing an id that has no data does nothing, so the installed list needs no check.
    for (const domain::Extension& ext : list) byId.erase(ext.Id);
    std::vector<domain::ExtensionOrphanStorage> out;
    out.reserve(byId.size());
    // The entries can be moved out because the map is not used again.
    for (auto& [id, o] : byId) out.push_back(std::move(o));
    return out;
}

// Works in three stages: find out what is there, delete it, then write the log entry. The names
// and the database check have to come before the first deletion, since afterwards there would be
// nothing left to count.
void ExtensionsModule::PurgeStorage(std::string_view extensionId, const domain::User* user) {
    guard(user);
    const Context ctx;
    const int64_t now = clock_.Now();
    if (installed(ctx, st_, extensionId)) throw ErrExtensionInstalled;

    std::unique_ptr<store::ExtensionData> data = st_.ExtensionData();
    const std::vector<store::EntityDatabaseInfo> dbs =
        guarded(kEntityDatabasesFailed, [&] { return data->EntityDatabases(ctx); });
    const std::vector<store::UnusualEntityEntry> unusual =
        guarded(kEntityDatabasesFailed, [&] { return data->UnusualEntityEntries(ctx); });
    bool hasDatabase = false;
    for (const store::EntityDatabaseInfo& db : dbs)
        hasDatabase = hasDatabase || db.ExtensionId == extensionId;
    for (const store::UnusualEntityEntry& e : unusual)
        hasDatabase = hasDatabase || e.ExtensionId == extensionId;

    // Names come from the registry and from the stored schemas, because either may know an entity
    // the other lacks, for instance when the database is damaged. The set counts a name found in
    // both once: {notes, tags} and {notes} make 2.
    std::set<std::string> names;
    const std::vector<domain::Entity> registry =
        guarded("No se pudo consultar el registro de entidades.", [&] {
            std::vector<domain::Entity> all;
            st_.ReadTx(ctx, [&](store::Store& tx) { all = tx.Entities()->List(ctx); });
            return all;
        });
    for (const domain::Entity& e : registry) {
        if (e.Owner == extensionId) names.insert(e.Name);
    }
    const std::vector<domain::EntitySchema> schemas = guarded("No se pudieron consultar las entidades.", [&] {
        return schemasUnlessDamaged(ctx, *data, extensionId);
    });
    for (const domain::EntitySchema& s : schemas) names.insert(s.Name);

    // The deletion doubles as the test for stored keys. If it returns 0 and no database or name
    // was found, nothing has been removed and the id is reported as unknown.
    const int64_t keys = guarded("No se pudieron borrar los datos de la extensión.",
                                 [&] { return data->Storage()->DeleteAll(ctx, extensionId); });
    if (keys == 0 && !hasDatabase && names.empty()) throw ErrExtensionNotFound;

    guarded("No se pudieron borrar las entidades.", [&] { dropEntityData(ctx, *data, extensionId); });
    // Removes the database itself after its tables. For a damaged one dropEntityData has already
    // done so, so this call has to cope with a database that is gone.
    guarded("No se pudo borrar la base de entidades.", [&] { data->DropEntityDatabase(ctx, extensionId); });
    entities_->syncRegistry(ctx, extensionId, {}, true);

    const std::string detail =
        base::Format("Se borraron %d claves y %d entidades de una extensión desinstalada.", keys,
                     static_cast<int64_t>(names.size()));
    // The data is already deleted and this transaction covers the log entry alone, so a failure
    // here cannot bring anything back and the message says as much. Dereferencing user relies on
    // guard having refused null.
    guarded("Se borraron los datos, pero no se pudo anotar en el registro.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            audit(ctx, tx, extensionId, "storage-purged", now, *user, detail);
        });
    });
}

}  // namespace qv::service
