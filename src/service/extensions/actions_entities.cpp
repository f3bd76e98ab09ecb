// Entity tables of extensions: the ten entity and record calls, the
// lifecycle runner that wraps a hook in one transaction of the extension
// store, the check of the stored schemas against the declared ones, and the
// mirror into the entity registry.

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "domain/action_payloads.hpp"
#include "domain/entity_schema.hpp"
#include "extension/manifest.hpp"
#include "service/entities.hpp"
#include "service/errors.hpp"
#include "service/extensions/action_host.hpp"
#include "service/extensions/actions.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {

// ---- requests and answers ---------------------------------------------------------

struct entityRegisterRequest {
    domain::EntitySchema Schema;
};
QV_JSON_FIELDS(entityRegisterRequest, (Schema, "schema"))
QV_JSON_DEFINE(entityRegisterRequest)

struct entityUpdateRequest {
    std::string Entity;
    // Handed to the store as they arrive; unlike the schema of a registration, they are not
    // normalized in the handler.
    std::vector<domain::EntityChange> Changes;
};
QV_JSON_FIELDS(entityUpdateRequest, (Entity, "entity"), (Changes, "changes"))
QV_JSON_DEFINE(entityUpdateRequest)

struct entityNameRequest {
    std::string Entity;
};
QV_JSON_FIELDS(entityNameRequest, (Entity, "entity"))
QV_JSON_DEFINE(entityNameRequest)

struct recordIdRequest {
    std::string Entity;
    std::string Id;
};
QV_JSON_FIELDS(recordIdRequest, (Entity, "entity"), (Id, "id"))
QV_JSON_DEFINE(recordIdRequest)

struct recordInsertRequest {
    std::string Entity;
    // An ordered map, so that with several bad values the one reported does not change between
    // calls.
    std::map<std::string, base::json::Value> Values;
};
QV_JSON_FIELDS(recordInsertRequest, (Entity, "entity"), (Values, "values"))
QV_JSON_DEFINE(recordInsertRequest)

// The body of "records.update".
struct entityRecordInput {
    // Inserts are moved into this same struct after decoding, with Id and IfRev left empty, so
    // both kinds of write share one path.
    std::string Entity;
    std::string Id;
    std::map<std::string, base::json::Value> Values;
    // The revision the caller expects the record to have. When present it must be 1 or more; when
    // absent it is passed on as absent.
    std::optional<int64_t> IfRev;
};
QV_JSON_FIELDS(entityRecordInput, (Entity, "entity"), (Id, "id"), (Values, "values"), (IfRev, "ifRev"))
QV_JSON_DEFINE(entityRecordInput)

struct recordDeleteRequest {
    std::string Entity;
    std::string Id;
    std::optional<int64_t> IfRev;
};
QV_JSON_FIELDS(recordDeleteRequest, (Entity, "entity"), (Id, "id"), (IfRev, "ifRev"))
QV_JSON_DEFINE(recordDeleteRequest)

struct recordsListRequest {
    std::string Entity;
    std::vector<domain::EntityFilter> Where;
    std::string OrderBy;
    bool Desc = false;
    // As the caller sent it. The page is cut by the limit that the normalized query holds, which
    // is also the one to compare its size with.
    int64_t Limit = 0;
    // Where the page starts: the caller sends back the Next of the previous answer, which is a
    // plain id or an encoded cursor depending on the order.
    std::string After;
};
QV_JSON_FIELDS(recordsListRequest, (Entity, "entity"), (Where, "where"), (OrderBy, "orderBy"), (Desc, "desc"),
               (Limit, "limit"), (After, "after"))
QV_JSON_DEFINE(recordsListRequest)

struct recordsCountRequest {
    std::string Entity;
    std::vector<domain::EntityFilter> Where;
};
QV_JSON_FIELDS(recordsCountRequest, (Entity, "entity"), (Where, "where"))
QV_JSON_DEFINE(recordsCountRequest)

struct entityStructureAnswer {
    bool Ok = true;
    std::vector<domain::EntitySchema> Entities;
};
QV_JSON_FIELDS(entityStructureAnswer, (Ok, "ok"), (Entities, "entities"))
QV_JSON_DEFINE(entityStructureAnswer)

struct entityCreatedAnswer {
    bool Ok = true;
    // False when the entity was already there with the same schema, which is a success and not an
    // error.
    bool Created = false;
};
QV_JSON_FIELDS(entityCreatedAnswer, (Ok, "ok"), (Created, "created"))
QV_JSON_DEFINE(entityCreatedAnswer)

struct entitySchemaAnswer {
    bool Ok = true;
    domain::EntitySchema Schema;
};
QV_JSON_FIELDS(entitySchemaAnswer, (Ok, "ok"), (Schema, "schema"))
QV_JSON_DEFINE(entitySchemaAnswer)

struct entityDeletedAnswer {
    bool Ok = true;
    // Shared by entity.unregister and records.delete. False means there was nothing to delete, and
    // the answer is still ok.
    bool Deleted = false;
};
QV_JSON_FIELDS(entityDeletedAnswer, (Ok, "ok"), (Deleted, "deleted"))
QV_JSON_DEFINE(entityDeletedAnswer)

struct recordFoundAnswer {
    bool Ok = true;
    bool Found = false;
    // Left out of the JSON when empty, so a record that was not found answers with found false and
    // no record member.
    std::optional<domain::EntityRecord> Record;
};
QV_JSON_FIELDS(recordFoundAnswer, (Ok, "ok"), (Found, "found"), (Record, "record", OmitEmpty))
QV_JSON_DEFINE(recordFoundAnswer)

struct recordAnswer {
    bool Ok = true;
    domain::EntityRecord Record;
};
QV_JSON_FIELDS(recordAnswer, (Ok, "ok"), (Record, "record"))
QV_JSON_DEFINE(recordAnswer)

struct recordsPageAnswer {
    bool Ok = true;
    std::vector<domain::EntityRecord> Data;
    // Set when the page came back full, unset when the list is known to have ended.
    std::optional<std::string> Next;
};
QV_JSON_FIELDS(recordsPageAnswer, (Ok, "ok"), (Data, "data"), (Next, "next"))
QV_JSON_DEFINE(recordsPageAnswer)

struct recordsCountAnswer {
    bool Ok = true;
    int64_t Count = 0;
};
QV_JSON_FIELDS(recordsCountAnswer, (Ok, "ok"), (Count, "count"))
QV_JSON_DEFINE(recordsCountAnswer)

namespace {

const domain::Error ErrEntitiesNotDeclared =
    domain::NewError(403, "entities-not-declared", "El manifest de la extensión no declara entidades.");
// Thrown by the three calls that change schemas. Reading the structure and working with records
// are admitted outside the lifecycle too.
const domain::Error ErrEntitiesLifecycleOnly =
    domain::NewError(409, "entities-lifecycle-only", "Esta llamada solo se admite durante el ciclo de vida.");
// For a name that is not a valid identifier. It is thrown before the store is asked, unlike the
// error for a valid name that has no entity.
const domain::Error ErrEntityShortName =
    domain::BadRequest("unknown-entity", "El nombre corto de la entidad no es válido.");
const domain::Error ErrEntityMissing = domain::NotFound("entity-not-found", "La entidad no existe.");
const domain::Error ErrTooManyEntities =
    domain::NewError(409, "too-many-entities", "La extensión alcanzó el máximo de entidades.");
const domain::Error ErrEntityOtherSchema =
    domain::NewError(409, "entity-exists", "La entidad ya existe con otro esquema.");
// The store reports a conflict in the same way for a schema change and for a record. This wording
// is for the schema change; ErrRecordUnique is for the record.
const domain::Error ErrEntityConflict = domain::NewError(
    409, "entity-conflict",
    "Los datos existentes impiden el cambio (por ejemplo, un índice único con valores repetidos).");
const domain::Error ErrRecordIfRev = domain::BadRequest("invalid-request", "ifRev debe ser 1 o más.");
const domain::Error ErrRecordUnknownField = domain::BadRequest("unknown-field", "El campo no existe.");
const domain::Error ErrRecordRequiredNull =
    domain::BadRequest("invalid-field-value", "El campo obligatorio no admite null.");
const domain::Error ErrRecordRevMismatch =
    domain::NewError(409, "rev-mismatch", "La revisión del registro no coincide.");
const domain::Error ErrRecordUnique =
    domain::NewError(409, "unique-violation", "Ya existe un registro con ese valor único.");
const domain::Error ErrRecordNotFound = domain::NotFound("record-not-found", "El registro no existe.");
// Its status is below 500, so the extension gets it as a refusal and can delete records and go on,
// instead of having its invocation ended.
const domain::Error ErrEntityQuota = domain::NewError(
    409, "entity-quota-exceeded",
    base::Format(
        "La base de entidades de la extensión pasaría de su cuota de %d bytes; borra registros que ya no "
        "use para guardar otros.",
        domain::ExtensionQuotaEntityBytes));

// Counted before creating: with 19 stored one more is admitted, with 20 it is refused. Registering
// an entity that already exists is not held to it.
constexpr size_t kMaxEntities = 20;
constexpr std::string_view kEntityFailed = "No se pudo operar sobre la entidad.";

// The answer to a failure of an entity call: a domain error as it is, the
// store's revision, conflict and not-found errors in the entity's words, and
// anything else an internal error (which ends the invocation).
domain::Error entityError(const std::exception_ptr& err) {
    // Domain errors go first, so a handler that has already chosen its words keeps them.
    if (const domain::Error* d = domain::AsDomainError(err)) return *d;
    if (base::Is(err, store::ErrRevisionMismatch)) return ErrRecordRevMismatch;
    if (base::Is(err, store::ErrConflict)) return ErrRecordUnique;
    // Can speak of the record because handlers look the entity up first, and entitySchema gives a
    // missing entity its own error.
    if (base::Is(err, store::ErrNotFound)) return ErrRecordNotFound;
    if (base::Is(err, store::ErrEntityQuotaExceeded)) return ErrEntityQuota;
    return internalError(kEntityFailed, err);
}

// Empties the custom field values of one deleted record, in a transaction of the main store. A
// failure is logged and not thrown: the record lives in another store and is already gone, so
// failing the call would not bring it back.
void applyFieldClear(const Context& ctx, store::Store& st, const fieldClear& c) {
    try {
        st.WithTx(ctx,
                  [&](store::Store& tx) { tx.CustomFields()->SetValues(ctx, c.entity, c.recordId, {}); });
    } catch (const std::exception& e) {
        base::Logf("records.delete: limpiar campos: %v", e.what());
    }
}

}  // namespace

// ---- dispatch and admission --------------------------------------------------------

actionHost::handlerList actionHost::entityHandlers() {
    // All ten use the read slot, the writers included, because callEntities calls that member and
    // no other. Admission and the wording of errors are the same for each, and a handler adds its
    // own checks for the lifecycle and disk room.
    return {
        {"entity.structure", {.read = &actionHost::entityStructure}},
        {"entity.register", {.read = &actionHost::entityRegister}},
        {"entity.update", {.read = &actionHost::entityUpdate}},
        {"entity.unregister", {.read = &actionHost::entityUnregister}},
        {"records.get", {.read = &actionHost::recordsGet}},
        {"records.insert", {.read = &actionHost::recordsInsert}},
        {"records.update", {.read = &actionHost::recordsUpdate}},
        {"records.delete", {.read = &actionHost::recordsDelete}},
        {"records.list", {.read = &actionHost::recordsList}},
        {"records.count", {.read = &actionHost::recordsCount}},
    };
}

// Runs one entity call: admission, handler, then the choice between the two ways to fail. A status
// below 500, such as the 409 of a revision mismatch, becomes a refusal in the answer; from 500 on
// the error is thrown and ends the invocation. Errors thrown by the admission itself are outside
// the try and leave as they are.
std::string actionHost::callEntities(const Context& ctx, const handler& h, std::string_view request) {
    const checked c = authorizeEntities(ctx);
    if (c.refusal) return rejection(*c.refusal);
    try {
        return (this->*h.read)(ctx, c.ext, request);
    } catch (...) {
        const domain::Error err = entityError(std::current_exception());
        if (err.Status >= 500) throw err;
        return rejection(err);
    }
}

// Adds to the common admission the rule that the manifest must declare entities. The lifecycle
// flag goes along to the common check, which is told in this way that a hook is running.
actionHost::checked actionHost::authorizeEntities(const Context& ctx) {
    checked c = authorizeBaseEnabled(ctx, lifecycle_);
    if (c.refusal) return c;
    // Looked up once and remembered for the life of this host, so a hook that makes many calls
    // does not read the manifest each time. If the manifest cannot be read nothing is remembered,
    // and the next call tries again.
    if (!entitiesDeclared_) {
        const std::shared_ptr<const extension::Manifest> manifest = a_.manifestFor(c.ext);
        if (!manifest) throw base::Errorf("el manifest guardado de %s no se puede leer", ext_);
        entitiesDeclared_ = manifest->DeclaresEntities();
    }
    if (!*entitiesDeclared_) c.refusal = ErrEntitiesNotDeclared;
    return c;
}

// During a hook with a transaction each entity call has to go through here, so that it sees what
// the hook has already written and is rolled back with it. Using the shared handle there would
// step outside that transaction.
store::ExtensionData& actionHost::extData() {
    if (extTx_ != nullptr) return *extTx_;
    return sharedData();
}

// Opened at the first use and kept by the host; the reference returned is to what the host owns
// and must not outlive it.
store::ExtensionData& actionHost::sharedData() {
    if (!data_) data_ = st_.ExtensionData();
    return *data_;
}

// Also serves as the check that the entity exists: some callers drop the result and call it just
// for its errors.
domain::EntitySchema actionHost::entitySchema(const Context& ctx, std::string_view entity) {
    if (!domain::IsIdentifier(entity)) throw ErrEntityShortName;
    try {
        return extData().Entities()->Schema(ctx, ext_, entity);
    } catch (...) {
        // Translated here because entityError would take the store's not-found for a missing
        // record.
        if (base::Is(std::current_exception(), store::ErrNotFound)) throw ErrEntityMissing;
        throw entityError(std::current_exception());
    }
}

// ---- schemas -----------------------------------------------------------------------

std::string actionHost::entityStructure(const Context& ctx, const domain::Extension&,
                                        std::string_view request) {
    // The result is not used, as the call has no parameters; the body still goes through the
    // decoder like that of any other call.
    domain::DecodeActionPayload<domain::ActionEmptyRequest>(request);
    entityStructureAnswer out;
    out.Entities = extData().Entities()->Schemas(ctx, ext_);
    return base::json::Marshal(out);
}

// Can be repeated: the same schema again answers created false, and another schema under the same
// name is refused and leaves the stored one alone. Changes to an existing entity go through
// entityUpdate.
std::string actionHost::entityRegister(const Context& ctx, const domain::Extension&,
                                       std::string_view request) {
    if (!lifecycle_) throw ErrEntitiesLifecycleOnly;
    requireDiskRoom();
    const auto req = domain::DecodeActionPayload<entityRegisterRequest>(request);
    // Both sides are normalized before they are compared, so two spellings of one schema do not
    // count as different.
    const domain::EntitySchema schema = req.Schema.Normalize();
    entityCreatedAnswer out;
    // The lookup, the count and the creation share one transaction, so what the checks saw still
    // holds when the entity is created. A throw inside undoes it.
    extData().WithTx(ctx, [&](store::ExtensionData& tx) {
        std::unique_ptr<store::ExtensionEntityRepo> repo = tx.Entities();
        std::optional<domain::EntitySchema> stored;
        try {
            stored = repo->Schema(ctx, ext_, schema.Name);
        } catch (const base::Error& e) {
            // Not-found is the expected case of a new entity and leaves stored empty; any other
            // failure must go on, or it would be taken for permission to create.
            if (!base::Is(e, store::ErrNotFound)) throw;
        }
        if (!stored) {
            if (repo->Schemas(ctx, ext_).size() >= kMaxEntities) throw ErrTooManyEntities;
            repo->Create(ctx, ext_, schema, a_.clock_.Now());
            out.Created = true;
            return;
        }
        if (stored->Normalize() != schema) throw ErrEntityOtherSchema;
    });
    return base::json::Marshal(out);
}

// Changes a stored schema and answers with the resulting one. During a hook with a transaction,
// that result must match the manifest's declaration by the time the hook ends, or verifyEntities
// undoes it all.
std::string actionHost::entityUpdate(const Context& ctx, const domain::Extension&, std::string_view request) {
    if (!lifecycle_) throw ErrEntitiesLifecycleOnly;
    requireDiskRoom();
    const auto req = domain::DecodeActionPayload<entityUpdateRequest>(request);
    // Called for its errors: an invalid name or a missing entity is reported as such before the
    // change is tried.
    entitySchema(ctx, req.Entity);
    entitySchemaAnswer out;
    try {
        out.Schema = extData().Entities()->Alter(ctx, ext_, req.Entity, req.Changes, a_.clock_.Now());
    } catch (...) {
        const std::exception_ptr err = std::current_exception();
        // Caught before callEntities sees it, where a conflict would read as a repeated value in
        // one record. Here it means that the rows already stored do not allow the change, such as
        // a new unique index over repeated values.
        if (domain::AsDomainError(err) == nullptr && base::Is(err, store::ErrConflict))
            throw ErrEntityConflict;
        throw;
    }
    return base::json::Marshal(out);
}

// Drops an entity, and counts a missing one as done with deleted false, so a hook can run it
// again. It does not ask for disk room, unlike registering and updating.
std::string actionHost::entityUnregister(const Context& ctx, const domain::Extension&,
                                         std::string_view request) {
    if (!lifecycle_) throw ErrEntitiesLifecycleOnly;
    const auto req = domain::DecodeActionPayload<entityNameRequest>(request);
    entityDeletedAnswer out;
    try {
        entitySchema(ctx, req.Entity);
    } catch (const domain::Error& e) {
        // Compared by code, since an invalid name is also a domain error and must still be
        // refused.
        if (e.Code == ErrEntityMissing.Code) return base::json::Marshal(out);
        throw;
    }
    try {
        extData().Entities()->Drop(ctx, ext_, req.Entity);
        out.Deleted = true;
    } catch (const base::Error& e) {
        // The entity may go away between the lookup and the drop; that ends in the same answer as
        // if it had been missing from the start.
        if (!base::Is(e, store::ErrNotFound)) throw;
    }
    return base::json::Marshal(out);
}

// ---- records -----------------------------------------------------------------------

std::map<std::string, base::json::Value> actionHost::normalizeRecordValues(
    const std::map<std::string, base::json::Value>& values, bool insert, const domain::EntitySchema& schema) {
    // Views and pointers into the schema, not copies, so the schema must outlive this index.
    std::map<std::string_view, const domain::EntityField*> fields;
    for (const domain::EntityField& f : schema.Fields) fields.emplace(f.Name, &f);
    std::map<std::string, base::json::Value> out;
    // The map walks its keys in byte order, so the key reported is always the same.
    for (const auto& [key, value] : values) {
        auto it = fields.find(key);
        // The shared error is const, so the field name goes into the error being thrown and not
        // into the constant.
        if (it == fields.end()) throw ErrRecordUnknownField.With("field", base::json::Value(key));
        base::json::Value normalized;
        try {
            normalized = domain::NormalizeEntityValue(*it->second, value);
        } catch (const domain::Error& e) {
            throw e.With("field", base::json::Value(key));
        }
        // Holds for updates as well as inserts, and is checked after normalizing, so a value that
        // normalizes to null is refused too.
        if (normalized.IsNull() && it->second->Required) {
            throw ErrRecordRequiredNull.With("field", base::json::Value(key));
        }
        out.emplace(key, std::move(normalized));
    }
    // An update may leave out a required field, as it sends only what changes. An insert may not,
    // unless the field has a default; the default is not added to the values here. A field sent as
    // null does not get this far, because the loop above refused it.
    if (insert) {
        for (const domain::EntityField& f : schema.Fields) {
            if (f.Required && f.Default.IsNull() && !values.contains(f.Name)) {
                throw domain::BadRequest("missing-required-field",
                                         "Falta el campo obligatorio «" + f.Name + "».")
                    .With("field", base::json::Value(f.Name));
            }
        }
    }
    return out;
}

// The one path for both writes: disk room, decoding, revision check, schema, values, store. The
// values are checked in full before the store is called, so a bad one leaves nothing half written.
std::string actionHost::writeEntityRecord(const Context& ctx, std::string_view request, bool insert) {
    requireDiskRoom();
    entityRecordInput in;
    if (insert) {
        // Decoded through its own narrower type, which has no id and no ifRev; the revision check
        // below can therefore fire for updates alone.
        auto req = domain::DecodeActionPayload<recordInsertRequest>(request);
        in.Entity = std::move(req.Entity);
        in.Values = std::move(req.Values);
    } else {
        in = domain::DecodeActionPayload<entityRecordInput>(request);
    }
    if (in.IfRev && *in.IfRev < 1) throw ErrRecordIfRev;
    const domain::EntitySchema schema = entitySchema(ctx, in.Entity);
    // The store gets the normalized values; those of the request are not used after this.
    const std::map<std::string, base::json::Value> values = normalizeRecordValues(in.Values, insert, schema);
    std::unique_ptr<store::ExtensionEntityRepo> repo = extData().Entities();
    recordAnswer out;
    const int64_t now = a_.clock_.Now();
    out.Record = insert ? repo->Insert(ctx, ext_, in.Entity, values, now)
                        : repo->Update(ctx, ext_, in.Entity, in.Id, values, in.IfRev, now);
    return base::json::Marshal(out);
}

std::string actionHost::recordsInsert(const Context& ctx, const domain::Extension&,
                                      std::string_view request) {
    return writeEntityRecord(ctx, request, true);
}

std::string actionHost::recordsUpdate(const Context& ctx, const domain::Extension&,
                                      std::string_view request) {
    return writeEntityRecord(ctx, request, false);
}

std::string actionHost::recordsGet(const Context& ctx, const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<recordIdRequest>(request);
    // Without this lookup a misspelled entity could pass for a record that does not exist.
    entitySchema(ctx, req.Entity);
    recordFoundAnswer out;
    try {
        out.Record = extData().Entities()->Get(ctx, ext_, req.Entity, req.Id);
        out.Found = true;
    } catch (const base::Error& e) {
        // A missing record is a normal answer with found false; other failures go up to
        // callEntities to be worded there.
        if (!base::Is(e, store::ErrNotFound)) throw;
    }
    return base::json::Marshal(out);
}

// Deletes the record in the extension's store and then its custom field values in the main one. No
// disk room is asked for, so an extension can still delete when the disk is nearly full.
std::string actionHost::recordsDelete(const Context& ctx, const domain::Extension&,
                                      std::string_view request) {
    const auto req = domain::DecodeActionPayload<recordDeleteRequest>(request);
    if (req.IfRev && *req.IfRev < 1) throw ErrRecordIfRev;
    entitySchema(ctx, req.Entity);
    entityDeletedAnswer out;
    out.Deleted = extData().Entities()->Delete(ctx, ext_, req.Entity, req.Id, req.IfRev);
    // Skipped when there was no record, as there is nothing of it to clear.
    if (out.Deleted) clearRecordFields(ctx, req.Entity, req.Id);
    return base::json::Marshal(out);
}

void actionHost::clearRecordFields(const Context& ctx, std::string_view entity, std::string_view recordId) {
    // The main store knows the entity by its full name: entity "cliente" of extension "acme" is
    // "acme.cliente".
    fieldClear c{ext_ + "." + std::string(entity), std::string(recordId)};
    // Cleared now, a later failure of the hook would roll the record back
    // without its field values.
    if (extTx_ != nullptr && heldClears_ != nullptr) {
        heldClears_->push_back(std::move(c));
        return;
    }
    applyFieldClear(ctx, st_, c);
}

std::string actionHost::recordsList(const Context& ctx, const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<recordsListRequest>(request);
    const domain::EntitySchema schema = entitySchema(ctx, req.Entity);
    domain::EntityQuery q;
    q.Where = req.Where;
    q.OrderBy = req.OrderBy;
    q.Desc = req.Desc;
    q.Limit = req.Limit;
    q.After = req.After;
    // From here on the normalized query is used, also for the limit and the order that build the
    // next cursor.
    const domain::EntityQuery normalized = q.Normalize(schema);
    recordsPageAnswer out;
    out.Data = extData().Entities()->List(ctx, ext_, req.Entity, normalized);
    // A full page is the only sign that more may follow, so with a limit of 50 and exactly 50
    // records Next is set and leads to an empty page. With 49 it stays unset.
    if (!out.Data.empty() && static_cast<int64_t>(out.Data.size()) == normalized.Limit) {
        const domain::EntityRecord& last = out.Data.back();
        // In the default order the last id is enough to continue. With orderBy the cursor also
        // carries the order, its direction and the last value, plus the id to tell apart records
        // that share that value.
        out.Next = normalized.OrderBy.empty()
                       ? last.Id
                       : domain::EncodeEntityCursor(normalized.OrderBy, normalized.Desc,
                                                    last.OrderValue(normalized.OrderBy), last.Id);
    }
    return base::json::Marshal(out);
}

std::string actionHost::recordsCount(const Context& ctx, const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<recordsCountRequest>(request);
    const domain::EntitySchema schema = entitySchema(ctx, req.Entity);
    // Checked against the schema before the store is called, so a filter that does not fit it is
    // refused here.
    const std::vector<domain::EntityFilter> filters = domain::NormalizeEntityFilters(req.Where, schema);
    recordsCountAnswer out;
    out.Count = extData().Entities()->CountWhere(ctx, ext_, req.Entity, filters);
    return base::json::Marshal(out);
}

// ---- lifecycle ---------------------------------------------------------------------

void ExtensionActions::RunLifecycle(const Context& ctx, std::string_view extensionId, std::string_view kind,
                                    const LifecycleHook& hook,
                                    const std::vector<domain::EntitySchema>& declared) {
    std::unique_ptr<store::ExtensionData> data = st_.ExtensionData();
    const std::vector<domain::EntitySchema> stored = data->Entities()->Schemas(ctx, extensionId);
    // With nothing declared and nothing stored there is nothing to verify or roll back, so the
    // hook runs without a transaction. Stored entities alone are enough to need one: a new
    // manifest may have stopped declaring them.
    if (declared.empty() && stored.empty()) {
        actionHost host(*this, extensionId, hostOrigin{.lifecycle = true});
        hook(host);
        return;
    }
    // An uninstall hook is not held to the declaration, and on its failure the registry is not
    // synced from here either.
    const bool uninstall = kind == "uninstall";
    // Lives outside the transaction so that it survives the commit; on a rollback it is simply
    // dropped and the records keep their field values.
    std::vector<fieldClear> held;
    hookStorage storage;
    try {
        data->WithTx(ctx, [&](store::ExtensionData& tx) {
            // Created inside the transaction, because it holds pointers to it and must not outlive
            // it.
            actionHost host(*this, extensionId, hostOrigin{.lifecycle = true});
            host.extTx_ = &tx;
            host.heldClears_ = &held;
            host.hookStorage_ = &storage;
            hook(host);
            // Runs before the commit on purpose: a mismatch throws, and what the hook did to the
            // entities is rolled back.
            if (!uninstall) verifyEntities(ctx, tx, extensionId, declared);
        });
    } catch (...) {
        // Set when a copy of the extension's storage was taken for this hook. The rollback above
        // does not bring that storage back, so the copy is written over it.
        if (storage.taken) {
            try {
                // Goes on even if the context is cancelled, since the cancellation may be the very
                // reason the hook failed.
                data->Storage()->Replace(base::WithoutCancel(ctx), extensionId, storage.items, clock_.Now());
            } catch (const std::exception& e) {
                base::Logf("service: devolver el almacén de %s a como estaba antes del gancho: %v",
                           extensionId, e.what());
            }
        }
        // The registry may already have been synced by verifyEntities when the commit failed, so
        // it is rebuilt from what is really stored.
        if (!uninstall) {
            try {
                ResyncEntities(ctx, extensionId);
            } catch (const std::exception& e) {
                base::Logf("service: resincronizar entidades de %s: %v", extensionId, e.what());
            }
        }
        throw;
    }
    // Reached only after the commit, when the deletions are final. Each clear has its own
    // transaction, so one that fails does not stop the rest.
    for (const fieldClear& c : held) applyFieldClear(ctx, st_, c);
}

// Compares by name and returns one note per difference, or nothing when both sides agree. With a
// and b stored, and c and a changed b declared, it notes that a is extra, b differs and c is
// missing.
std::vector<std::string> entityMismatches(const std::vector<domain::EntitySchema>& stored,
                                          const std::vector<domain::EntitySchema>& declared) {
    std::map<std::string, domain::EntitySchema, std::less<>> index;
    for (const domain::EntitySchema& d : declared) {
        domain::EntitySchema n = d.Normalize();
        // If a name is declared twice the last one counts.
        index.insert_or_assign(n.Name, std::move(n));
    }
    std::vector<std::string> notes;
    for (const domain::EntitySchema& s : stored) {
        const domain::EntitySchema n = s.Normalize();
        auto it = index.find(n.Name);
        if (it == index.end()) {
            notes.push_back("sobra la entidad " + n.Name);
            continue;
        }
        if (it->second != n) notes.push_back("la entidad " + n.Name + " no coincide con la declarada");
        // Matched names leave the index even when they differ, so what remains at the end is
        // declared and not stored.
        index.erase(it);
    }
    // Walks the declared list and not the index, to give the notes in the order of the manifest.
    // Erasing while asking also keeps a name declared twice from being noted twice.
    for (const domain::EntitySchema& d : declared) {
        if (index.erase(d.Name) != 0) notes.push_back("falta la entidad " + d.Name);
    }
    return notes;
}

// Last step of an install or update hook: throws if the stored schemas differ from the declared
// ones, and otherwise copies them to the registry. It reads through the hook's transaction, as the
// changes are not committed yet.
void ExtensionActions::verifyEntities(const Context& ctx, store::ExtensionData& tx,
                                      std::string_view extensionId,
                                      const std::vector<domain::EntitySchema>& declared) {
    const std::vector<domain::EntitySchema> stored = tx.Entities()->Schemas(ctx, extensionId);
    const std::vector<std::string> notes = entityMismatches(stored, declared);
    if (!notes.empty()) {
        std::string message;
        // Joins all the differences with "; ", so they can be corrected in one go.
        for (const std::string& note : notes) message += (message.empty() ? "" : "; ") + note;
        throw domain::NewError(409, "entity-schema-mismatch", message);
    }
    entities_->syncRegistry(ctx, extensionId, stored, false);
}

// Makes the registry match the committed schemas. It opens its own handle, outside any hook's
// transaction, which is why RunLifecycle can call it after a rollback.
void ExtensionActions::ResyncEntities(const Context& ctx, std::string_view extensionId) {
    const std::vector<domain::EntitySchema> stored =
        st_.ExtensionData()->Entities()->Schemas(ctx, extensionId);
    entities_->syncRegistry(ctx, extensionId, stored, false);
}

}  // namespace qv::service
