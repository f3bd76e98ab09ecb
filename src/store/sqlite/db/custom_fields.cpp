/*
 * Holds the SQL for custom fields in three groups: the field definitions, the values that records
 * store for them, and the entities the fields belong to. Each method binds its parameters to one
 * constant statement and runs it through the shared query helpers, and most reads turn rows into
 * structs with a scanner that several of them share. Placeholders are matched by position, so a
 * statement, its argument list and its scanner have to change together. Writes that look for
 * existing rows mostly return the number changed, which lets the caller tell a missing row from a
 * done one. Definitions and values are kept per tenant, while entities have no tenant at all.
 */
#include "store/sqlite/db/custom_fields.hpp"

#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// ---- custom_field_defs

// The head of every definition read, with the count of the field's values
// (by field id alone, through the values' (field_id, value) index).
#define QV_DB_CUSTOM_FIELD_DEF_ROWS                                                    \
    "SELECT custom_field_defs.id, custom_field_defs.entity, custom_field_defs.key,\n"  \
    "    custom_field_defs.label, custom_field_defs.type, custom_field_defs.config,\n" \
    "    custom_field_defs.position, custom_field_defs.declared_by,\n"                 \
    "    (SELECT CAST(COUNT(*) AS INTEGER) FROM custom_field_values\n"                 \
    "     WHERE custom_field_values.field_id = custom_field_defs.id) AS used_by\n"     \
    "FROM custom_field_defs\n"

// The placeholders are unnumbered, so the method's argument list must follow this column order,
// with declared_by after created_at.
constexpr std::string_view kCreateCustomFieldDef =
    R"(INSERT INTO custom_field_defs (id, tenant_id, entity, key, label, type, config, position, created_at,
    declared_by)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// The entity is part of the match, so the id of a product field asked for under 'customer' finds
// nothing.
constexpr std::string_view kGetCustomFieldDef = QV_DB_CUSTOM_FIELD_DEF_ROWS
    R"(WHERE custom_field_defs.tenant_id = ?1 AND custom_field_defs.entity = ?2
  AND custom_field_defs.id = ?3)";

// Position alone may repeat; creation time and then id settle ties, so the order is the same on
// every read.
constexpr std::string_view kListCustomFieldDefs =
    QV_DB_CUSTOM_FIELD_DEF_ROWS R"(WHERE custom_field_defs.tenant_id = ?1 AND custom_field_defs.entity = ?2
ORDER BY custom_field_defs.position, custom_field_defs.created_at, custom_field_defs.id)";

// Spans all entities of the tenant, hence the entity leads the order. A null declarer would match
// nothing, not the fields without one, because = is never true for null.
constexpr std::string_view kListCustomFieldDefsByDeclarer = QV_DB_CUSTOM_FIELD_DEF_ROWS
    R"(WHERE custom_field_defs.tenant_id = ?1 AND custom_field_defs.declared_by = CAST(?2 AS TEXT)
ORDER BY custom_field_defs.entity, custom_field_defs.position, custom_field_defs.created_at, custom_field_defs.id)";

// Sorting by declarer first puts the fields of one declarer next to each other, so a caller can
// group them in a single pass.
constexpr std::string_view kListDeclaredCustomFieldDefs = QV_DB_CUSTOM_FIELD_DEF_ROWS
    R"(WHERE custom_field_defs.tenant_id = ?1 AND custom_field_defs.declared_by IS NOT NULL
ORDER BY custom_field_defs.declared_by, custom_field_defs.entity, custom_field_defs.position,
    custom_field_defs.created_at, custom_field_defs.id)";

// There is no ORDER BY, so callers must not rely on the order of the keys.
constexpr std::string_view kListCustomFieldKeys =
    R"(SELECT key FROM custom_field_defs WHERE tenant_id = ?1 AND entity = ?2)";

// Key, type and declarer are left alone; each of those is changed by a statement of its own below.
constexpr std::string_view kUpdateCustomFieldDef = R"(UPDATE custom_field_defs
SET label = ?, config = ?, position = ?
WHERE tenant_id = ? AND entity = ? AND id = ?)";

// Unlike the plain update this also writes declared_by, so binding null there clears the declarer.
constexpr std::string_view kSetCustomFieldDeclaration = R"(UPDATE custom_field_defs
SET label = ?1, config = ?2, position = ?3, declared_by = CAST(?4 AS TEXT)
WHERE tenant_id = ?5 AND entity = ?6 AND id = ?7)";

// Touches only the definition. Stored values keep their old form until they are wrapped or
// unwrapped by the separate statements below. Type and config change in one statement, so no
// reader sees the new type with the old config.
constexpr std::string_view kConvertCustomFieldType = R"(UPDATE custom_field_defs
SET type = ?1, config = ?2
WHERE tenant_id = ?3 AND entity = ?4 AND id = ?5)";

// Clearing declared_by in the same statement keeps its CHECK satisfied: the
// new key no longer carries the extension's prefix.
constexpr std::string_view kArchiveCustomFieldDef = R"(UPDATE custom_field_defs
SET key = ?1, label = ?2, declared_by = NULL
WHERE tenant_id = ?3 AND entity = ?4 AND id = ?5)";

// Takes every field of the declarer in the tenant, whatever the entity, and leaves keys, labels
// and values as they are.
constexpr std::string_view kReleaseCustomFieldDefs = R"(UPDATE custom_field_defs
SET declared_by = NULL
WHERE tenant_id = ?1 AND declared_by = CAST(?2 AS TEXT))";

constexpr std::string_view kDeleteCustomFieldDef =
    R"(DELETE FROM custom_field_defs WHERE tenant_id = ? AND entity = ? AND id = ?)";

// Not limited to one entity: all the tenant's fields with this declarer go.
constexpr std::string_view kDeleteCustomFieldDefsByDeclarer =
    R"(DELETE FROM custom_field_defs WHERE tenant_id = ?1 AND declared_by = CAST(?2 AS TEXT))";

// ---- custom_field_values

// The head of the value reads that order by their definitions.
#define QV_DB_CUSTOM_FIELD_VALUE_ROWS                                                                 \
    "SELECT custom_field_values.entity_id, custom_field_values.field_id, custom_field_values.value\n" \
    "FROM custom_field_values\n"                                                                      \
    "JOIN custom_field_defs ON custom_field_defs.id = custom_field_values.field_id\n"                 \
    "    AND custom_field_defs.tenant_id = custom_field_values.tenant_id\n"

// Matches the entity as well as the record id, so a customer and a product with the same id do not
// lose each other's values.
constexpr std::string_view kDeleteRecordCustomFieldValues =
    R"(DELETE FROM custom_field_values WHERE tenant_id = ? AND entity = ? AND entity_id = ?)";

// One statement checks and writes: without the tenant's definition of that
// entity the SELECT yields nothing; a record of the core entities must exist
// in its own table (an archived customer still does), while a record of an
// extension's entity is taken as given.
constexpr std::string_view kInsertCustomFieldValue =
    R"(INSERT INTO custom_field_values (tenant_id, entity, entity_id, field_id, value)
SELECT custom_field_defs.tenant_id, custom_field_defs.entity, CAST(?3 AS TEXT), custom_field_defs.id,
    CAST(?4 AS TEXT)
FROM custom_field_defs
WHERE custom_field_defs.id = ?5
  AND custom_field_defs.tenant_id = ?1
  AND custom_field_defs.entity = CAST(?2 AS TEXT)
  AND CASE CAST(?2 AS TEXT)
        WHEN 'product' THEN EXISTS (SELECT 1 FROM products WHERE products.tenant_id = ?1 AND products.id = ?3)
        WHEN 'customer' THEN EXISTS (SELECT 1 FROM customers WHERE customers.tenant_id = ?1 AND customers.id = ?3)
        WHEN 'provider' THEN EXISTS (SELECT 1 FROM providers WHERE providers.tenant_id = ?1 AND providers.id = ?3)
        ELSE 1
      END)";

// The join is there for the order, since a value row does not hold its field's position. It also
// drops a value whose definition belongs to another tenant.
constexpr std::string_view kListCustomFieldValuesByRecord =
    QV_DB_CUSTOM_FIELD_VALUE_ROWS R"(WHERE custom_field_values.tenant_id = ?1
  AND custom_field_values.entity = ?2
  AND custom_field_values.entity_id = ?3
ORDER BY custom_field_defs.position, custom_field_defs.created_at, custom_field_defs.id)";

// The empty text is tested first, so json_each never sees it (it would fail
// as malformed JSON). IN keeps one row per value even when the array names a
// record twice.
constexpr std::string_view kListCustomFieldValuesByIds =
    QV_DB_CUSTOM_FIELD_VALUE_ROWS R"(WHERE custom_field_values.tenant_id = ?1
  AND custom_field_values.entity = ?2
  AND CAST(?3 AS TEXT) <> ''
  AND custom_field_values.entity_id IN (SELECT json_each.value FROM json_each(CAST(?3 AS TEXT)))
ORDER BY custom_field_values.entity_id, custom_field_defs.position, custom_field_defs.created_at,
    custom_field_defs.id)";

// Needs no join: with a single field there is no field order to apply, and the records are sorted
// by id.
constexpr std::string_view kListCustomFieldValuesByField = R"(SELECT entity_id, value
FROM custom_field_values
WHERE tenant_id = ?1 AND field_id = ?2
ORDER BY entity_id)";

// Sorted by field, not by record, so the values of one record are scattered through the result and
// the caller has to group them by entity id. Records within one field come in no promised order.
constexpr std::string_view kListCustomFieldValuesByEntity = QV_DB_CUSTOM_FIELD_VALUE_ROWS
    R"(WHERE custom_field_values.tenant_id = ?1 AND custom_field_values.entity = ?2
ORDER BY custom_field_defs.position, custom_field_defs.created_at, custom_field_defs.id)";

// A field that starts taking several values: each stored text becomes the
// one element of a JSON array (digits stay a string inside it).
constexpr std::string_view kWrapCustomFieldValues = R"(UPDATE custom_field_values
SET value = json_array(value)
WHERE tenant_id = ?1 AND field_id = ?2)";

// Back to one value: the first element, as text. A value that is not a JSON
// array with a first element fails the whole statement (malformed JSON, or
// null refused by the column).
constexpr std::string_view kUnwrapCustomFieldValues = R"(UPDATE custom_field_values
SET value = CAST(json_extract(value, '$[0]') AS TEXT)
WHERE tenant_id = ?1 AND field_id = ?2)";

// ---- entities

// Every tenant's definitions count.
constexpr std::string_view kCountEntityFieldDefs =
    R"(SELECT CAST(COUNT(*) AS INTEGER) FROM custom_field_defs WHERE entity = ?)";

constexpr std::string_view kCreateEntity =
    R"(INSERT INTO entities (id, owner, name, label, created_at, active)
VALUES (?, ?, ?, ?, ?, ?))";

// Refused by the definitions' foreign key while any tenant has fields on it.
constexpr std::string_view kDeleteEntity = R"(DELETE FROM entities WHERE id = ?)";

constexpr std::string_view kGetEntity =
    R"(SELECT id, owner, name, label, created_at, active FROM entities WHERE id = ?)";

// The core's entities first (false sorts before true).
constexpr std::string_view kListEntities = R"(SELECT id, owner, name, label, created_at, active
FROM entities
ORDER BY owner <> 'core', owner, name)";

// The owner test is repeated against 'core', so asking for that owner changes 0 rows and the
// core's entities cannot be switched off this way.
constexpr std::string_view kSetOwnerEntitiesActive =
    R"(UPDATE entities SET active = ? WHERE owner = ? AND owner <> 'core')";

// A core entity's label is out of reach here; trying to change it gives 0 rows, the same as an
// unknown id.
constexpr std::string_view kUpdateEntityLabel =
    R"(UPDATE entities SET label = ? WHERE id = ? AND owner <> 'core')";

// Reads the nine columns of the definition head in order, ending with the count of values. A
// column added to that macro must be added at the same place here, for all four reads that use it.
GetCustomFieldDefRow scanDef(const Row& row) {
    GetCustomFieldDefRow d;
    row.Scan(d.ID, d.Entity, d.Key, d.Label, d.Type, d.Config, d.Position, d.DeclaredBy, d.UsedBy);
    return d;
}

// Serves the three value reads built on the joined head. The read by field selects only two
// columns and has its own scanner.
ListCustomFieldValuesByRecordRow scanValue(const Row& row) {
    ListCustomFieldValuesByRecordRow v;
    row.Scan(v.EntityID, v.FieldID, v.Value);
    return v;
}

// The column order is spelled out in both the single read and the list, and both must match this
// one.
Entity scanEntity(const Row& row) {
    Entity e;
    row.Scan(e.ID, e.Owner, e.Name, e.Label, e.CreatedAt, e.Active);
    return e;
}

}  // namespace

// ---- custom_field_defs

void CustomFieldsQueries::CreateCustomFieldDef(const Context& ctx,
                                               const CreateCustomFieldDefParams& arg) const {
    // Returns no count, since an INSERT of one VALUES row either adds it or fails.
    exec(*db_, ctx, kCreateCustomFieldDef,
         {arg.ID, arg.TenantID, arg.Entity, arg.Key, arg.Label, arg.Type, arg.Config, arg.Position,
          arg.CreatedAt, arg.DeclaredBy});
}

GetCustomFieldDefRow CustomFieldsQueries::GetCustomFieldDef(const Context& ctx,
                                                            const GetCustomFieldDefParams& arg) const {
    // The same scanner serves the single read and the lists, so a definition looks alike however
    // it was fetched.
    return queryOne<GetCustomFieldDefRow>(*db_, ctx, kGetCustomFieldDef, {arg.TenantID, arg.Entity, arg.ID},
                                          scanDef);
}

std::vector<ListCustomFieldDefsRow> CustomFieldsQueries::ListCustomFieldDefs(
    const Context& ctx, const ListCustomFieldDefsParams& arg) const {
    return queryMany<ListCustomFieldDefsRow>(*db_, ctx, kListCustomFieldDefs, {arg.TenantID, arg.Entity},
                                             scanDef);
}

std::vector<ListCustomFieldDefsByDeclarerRow> CustomFieldsQueries::ListCustomFieldDefsByDeclarer(
    const Context& ctx, const ListCustomFieldDefsByDeclarerParams& arg) const {
    return queryMany<ListCustomFieldDefsByDeclarerRow>(*db_, ctx, kListCustomFieldDefsByDeclarer,
                                                       {arg.TenantID, arg.DeclaredBy}, scanDef);
}

std::vector<ListDeclaredCustomFieldDefsRow> CustomFieldsQueries::ListDeclaredCustomFieldDefs(
    const Context& ctx, std::string_view tenantID) const {
    return queryMany<ListDeclaredCustomFieldDefsRow>(*db_, ctx, kListDeclaredCustomFieldDefs, {tenantID},
                                                     scanDef);
}

std::vector<std::string> CustomFieldsQueries::ListCustomFieldKeys(
    const Context& ctx, const ListCustomFieldKeysParams& arg) const {
    // One text column per row, so the generic single-column scanner is enough.
    return queryMany<std::string>(*db_, ctx, kListCustomFieldKeys, {arg.TenantID, arg.Entity},
                                  scanOne<std::string>);
}

int64_t CustomFieldsQueries::UpdateCustomFieldDef(const Context& ctx,
                                                  const UpdateCustomFieldDefParams& arg) const {
    // The new values are bound first and the tenant, entity and id last, following the SET and
    // WHERE clauses. A result of 0 means no definition matched all three.
    return execRows(*db_, ctx, kUpdateCustomFieldDef,
                    {arg.Label, arg.Config, arg.Position, arg.TenantID, arg.Entity, arg.ID});
}

int64_t CustomFieldsQueries::SetCustomFieldDeclaration(const Context& ctx,
                                                       const SetCustomFieldDeclarationParams& arg) const {
    // DeclaredBy is the fourth argument, between the position and the tenant; most of these are
    // text, so a swapped pair would not be caught by its type.
    return execRows(*db_, ctx, kSetCustomFieldDeclaration,
                    {arg.Label, arg.Config, arg.Position, arg.DeclaredBy, arg.TenantID, arg.Entity, arg.ID});
}

int64_t CustomFieldsQueries::ConvertCustomFieldType(const Context& ctx,
                                                    const ConvertCustomFieldTypeParams& arg) const {
    return execRows(*db_, ctx, kConvertCustomFieldType,
                    {arg.Type, arg.Config, arg.TenantID, arg.Entity, arg.ID});
}

// Renames the definition instead of deleting it. Values refer to the field by id, not by key, so
// they stay attached and are still counted in UsedBy. The caller chooses the new key and label.
int64_t CustomFieldsQueries::ArchiveCustomFieldDef(const Context& ctx,
                                                   const ArchiveCustomFieldDefParams& arg) const {
    return execRows(*db_, ctx, kArchiveCustomFieldDef,
                    {arg.Key, arg.Label, arg.TenantID, arg.Entity, arg.ID});
}

int64_t CustomFieldsQueries::ReleaseCustomFieldDefs(const Context& ctx,
                                                    const ReleaseCustomFieldDefsParams& arg) const {
    // The count can be above 1, as one declarer may have many fields. It is 0 on a second call,
    // because nothing carries the declarer any more.
    return execRows(*db_, ctx, kReleaseCustomFieldDefs, {arg.TenantID, arg.DeclaredBy});
}

int64_t CustomFieldsQueries::DeleteCustomFieldDef(const Context& ctx,
                                                  const DeleteCustomFieldDefParams& arg) const {
    return execRows(*db_, ctx, kDeleteCustomFieldDef, {arg.TenantID, arg.Entity, arg.ID});
}

int64_t CustomFieldsQueries::DeleteCustomFieldDefsByDeclarer(
    const Context& ctx, const DeleteCustomFieldDefsByDeclarerParams& arg) const {
    return execRows(*db_, ctx, kDeleteCustomFieldDefsByDeclarer, {arg.TenantID, arg.DeclaredBy});
}

// ---- custom_field_values

void CustomFieldsQueries::DeleteRecordCustomFieldValues(
    const Context& ctx, const DeleteRecordCustomFieldValuesParams& arg) const {
    // Gives no count back, so a record that had no values looks the same to the caller as one that
    // was cleared.
    exec(*db_, ctx, kDeleteRecordCustomFieldValues, {arg.TenantID, arg.Entity, arg.EntityID});
}

// Returns 1 when the value was stored and 0 when a check inside the statement held it back. For
// example, a field defined for 'product' but passed with entity 'customer' selects no definition,
// so nothing is inserted and no error is raised. Callers must look at the count to notice.
int64_t CustomFieldsQueries::InsertCustomFieldValue(const Context& ctx,
                                                    const InsertCustomFieldValueParams& arg) const {
    // The value is bound as ?4 and the field id as ?5, the reverse of the order of the table's
    // columns in the INSERT.
    return execRows(*db_, ctx, kInsertCustomFieldValue,
                    {arg.TenantID, arg.Entity, arg.EntityID, arg.Value, arg.FieldID});
}

std::vector<ListCustomFieldValuesByRecordRow> CustomFieldsQueries::ListCustomFieldValuesByRecord(
    const Context& ctx, const ListCustomFieldValuesByRecordParams& arg) const {
    return queryMany<ListCustomFieldValuesByRecordRow>(*db_, ctx, kListCustomFieldValuesByRecord,
                                                       {arg.TenantID, arg.Entity, arg.EntityID}, scanValue);
}

std::vector<ListCustomFieldValuesByIdsRow> CustomFieldsQueries::ListCustomFieldValuesByIds(
    const Context& ctx, const ListCustomFieldValuesByIdsParams& arg) const {
    // EntityIds is one text holding a JSON array, such as ["p1","p2"], not a list of parameters.
    // An empty text and an empty array both give no rows, while other text that is not JSON fails
    // the query.
    return queryMany<ListCustomFieldValuesByIdsRow>(*db_, ctx, kListCustomFieldValuesByIds,
                                                    {arg.TenantID, arg.Entity, arg.EntityIds}, scanValue);
}

std::vector<ListCustomFieldValuesByFieldRow> CustomFieldsQueries::ListCustomFieldValuesByField(
    const Context& ctx, const ListCustomFieldValuesByFieldParams& arg) const {
    // The caller already knows the field, so the rows carry just the record id and the value.
    return queryMany<ListCustomFieldValuesByFieldRow>(*db_, ctx, kListCustomFieldValuesByField,
                                                      {arg.TenantID, arg.FieldID}, [](const Row& row) {
                                                          ListCustomFieldValuesByFieldRow i;
                                                          row.Scan(i.EntityID, i.Value);
                                                          return i;
                                                      });
}

std::vector<ListCustomFieldValuesByEntityRow> CustomFieldsQueries::ListCustomFieldValuesByEntity(
    const Context& ctx, const ListCustomFieldValuesByEntityParams& arg) const {
    return queryMany<ListCustomFieldValuesByEntityRow>(*db_, ctx, kListCustomFieldValuesByEntity,
                                                       {arg.TenantID, arg.Entity}, scanValue);
}

// A stored 12 becomes ["12"]. The statement does not look at what is already there, so running it
// twice gives an array whose one element is the text of the first array; it must run once per
// conversion.
int64_t CustomFieldsQueries::WrapCustomFieldValues(const Context& ctx,
                                                   const WrapCustomFieldValuesParams& arg) const {
    return execRows(*db_, ctx, kWrapCustomFieldValues, {arg.TenantID, arg.FieldID});
}

// Only the first element survives: ["12","34"] becomes 12 and the 34 is lost. If one value cannot
// be unwrapped, none of the field's values change, because SQLite undoes a statement that fails
// part way.
int64_t CustomFieldsQueries::UnwrapCustomFieldValues(const Context& ctx,
                                                     const UnwrapCustomFieldValuesParams& arg) const {
    return execRows(*db_, ctx, kUnwrapCustomFieldValues, {arg.TenantID, arg.FieldID});
}

// ---- entities

int64_t CustomFieldsQueries::CountEntityFieldDefs(const Context& ctx, std::string_view entity) const {
    // COUNT without grouping returns one row even when nothing matches, so an entity without
    // fields gives 0, not a missing row.
    return queryOne<int64_t>(*db_, ctx, kCountEntityFieldDefs, {entity}, scanOne<int64_t>);
}

void CustomFieldsQueries::CreateEntity(const Context& ctx, const CreateEntityParams& arg) const {
    exec(*db_, ctx, kCreateEntity, {arg.ID, arg.Owner, arg.Name, arg.Label, arg.CreatedAt, arg.Active});
}

int64_t CustomFieldsQueries::DeleteEntity(const Context& ctx, std::string_view id) const {
    // A result of 0 means there is no such entity; one that still has field definitions raises an
    // error instead.
    return execRows(*db_, ctx, kDeleteEntity, {id});
}

Entity CustomFieldsQueries::GetEntity(const Context& ctx, std::string_view id) const {
    return queryOne<Entity>(*db_, ctx, kGetEntity, {id}, scanEntity);
}

std::vector<Entity> CustomFieldsQueries::ListEntities(const Context& ctx) const {
    // Inactive entities are included, and the caller can tell them by Active. With owners acme,
    // core and zeta, the order is core, acme, zeta.
    return queryMany<Entity>(*db_, ctx, kListEntities, {}, scanEntity);
}

int64_t CustomFieldsQueries::SetOwnerEntitiesActive(const Context& ctx,
                                                    const SetOwnerEntitiesActiveParams& arg) const {
    // One call switches every entity of the owner. The count covers all the rows matched,
    // including those that already had the requested state.
    return execRows(*db_, ctx, kSetOwnerEntitiesActive, {arg.Active, arg.Owner});
}

int64_t CustomFieldsQueries::UpdateEntityLabel(const Context& ctx, const UpdateEntityLabelParams& arg) const {
    return execRows(*db_, ctx, kUpdateEntityLabel, {arg.Label, arg.ID});
}

}  // namespace qv::store::sqlite::db
