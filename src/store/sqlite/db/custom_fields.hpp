/*
 * Gives typed access to the field definitions, the values stored for them and the entity registry.
 * A caller fills a parameter struct and passes it with a Context to CustomFieldsQueries, which
 * runs its statement on the one DBTX handle it holds and returns rows, a count of rows changed, or
 * nothing. Rows build on each other: an entity has to be registered before a definition can name
 * it, and a value is inserted only for an existing definition.
 */
#pragma once

// Statements over the fields people and extensions add to records: the
// entity registry (shared by every tenant, so its statements take no
// tenant), the field definitions of each tenant and entity, and one value
// per record and field.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `entities`.
struct Entity {
    // An extension's entity has the owner, a dot and the name as its id: "ext-a" and "tickets"
    // give "ext-a.tickets". A core entity's id is its bare name, such as "product".
    std::string ID;
    std::string Owner;
    std::string Name;
    std::string Label;
    int64_t CreatedAt = 0;
    int64_t Active = 0;
    bool operator==(const Entity&) const = default;
};

// A field definition as the definition reads give it, with the number of
// values stored for it.
struct GetCustomFieldDefRow {
    std::string ID;
    std::string Entity;
    // Unique within a tenant and entity. When DeclaredBy is set, the key has to begin with it and
    // a dot, as "ext-a.marca" does for "ext-a".
    std::string Key;
    // Unique like the key, but without regard to case: "PESO" collides with "Peso".
    std::string Label;
    std::string Type;
    // JSON text that the types "list" and "two_options" require and "text" refuses.
    NullString Config;
    int64_t Position = 0;
    NullString DeclaredBy;
    // Counted over custom_field_values by the read itself, so it is 0 for a field without values.
    int64_t UsedBy = 0;
    bool operator==(const GetCustomFieldDefRow&) const = default;
};
using ListCustomFieldDefsRow = GetCustomFieldDefRow;
using ListCustomFieldDefsByDeclarerRow = GetCustomFieldDefRow;
using ListDeclaredCustomFieldDefsRow = GetCustomFieldDefRow;

struct CreateCustomFieldDefParams {
    std::string ID;
    std::string TenantID;
    std::string Entity;
    std::string Key;
    std::string Label;
    std::string Type;
    NullString Config;
    int64_t Position = 0;
    int64_t CreatedAt = 0;
    NullString DeclaredBy;
};

struct GetCustomFieldDefParams {
    std::string TenantID;
    std::string Entity;
    std::string ID;
};
using DeleteCustomFieldDefParams = GetCustomFieldDefParams;

struct ListCustomFieldDefsParams {
    std::string TenantID;
    std::string Entity;
};
using ListCustomFieldKeysParams = ListCustomFieldDefsParams;
using ListCustomFieldValuesByEntityParams = ListCustomFieldDefsParams;

struct ListCustomFieldDefsByDeclarerParams {
    std::string TenantID;
    // The extension's id.
    std::string DeclaredBy;
};
using ReleaseCustomFieldDefsParams = ListCustomFieldDefsByDeclarerParams;
using DeleteCustomFieldDefsByDeclarerParams = ListCustomFieldDefsByDeclarerParams;

// The first three members are the new contents and the last three pick the row. Key and Type are
// absent, so this statement cannot change them.
struct UpdateCustomFieldDefParams {
    std::string Label;
    NullString Config;
    int64_t Position = 0;
    std::string TenantID;
    std::string Entity;
    std::string ID;
};

// DeclaredBy is a plain string, so this can set a declarer but not clear one;
// ReleaseCustomFieldDefs clears it.
struct SetCustomFieldDeclarationParams {
    std::string Label;
    NullString Config;
    int64_t Position = 0;
    std::string DeclaredBy;
    std::string TenantID;
    std::string Entity;
    std::string ID;
};

// Type and Config travel together since the table checks one against the other, and changing
// either alone could be refused.
struct ConvertCustomFieldTypeParams {
    std::string Type;
    NullString Config;
    std::string TenantID;
    std::string Entity;
    std::string ID;
};

// The new key need not carry the declarer's prefix, because archiving also clears DeclaredBy.
struct ArchiveCustomFieldDefParams {
    std::string Key;
    std::string Label;
    std::string TenantID;
    std::string Entity;
    std::string ID;
};

struct DeleteRecordCustomFieldValuesParams {
    std::string TenantID;
    std::string Entity;
    std::string EntityID;
};
using ListCustomFieldValuesByRecordParams = DeleteRecordCustomFieldValuesParams;

// Value comes before FieldID and both are strings, so swapping them in a braced list still
// compiles.
struct InsertCustomFieldValueParams {
    std::string TenantID;
    std::string Entity;
    std::string EntityID;
    std::string Value;
    std::string FieldID;
};

struct ListCustomFieldValuesByRecordRow {
    std::string EntityID;
    std::string FieldID;
    std::string Value;
    bool operator==(const ListCustomFieldValuesByRecordRow&) const = default;
};
using ListCustomFieldValuesByIdsRow = ListCustomFieldValuesByRecordRow;
using ListCustomFieldValuesByEntityRow = ListCustomFieldValuesByRecordRow;

struct ListCustomFieldValuesByIdsParams {
    std::string TenantID;
    std::string Entity;
    // The record ids as the text of a JSON array of strings; the empty text
    // matches nothing.
    std::string EntityIds;
};

struct ListCustomFieldValuesByFieldParams {
    std::string TenantID;
    std::string FieldID;
};
using WrapCustomFieldValuesParams = ListCustomFieldValuesByFieldParams;
using UnwrapCustomFieldValuesParams = ListCustomFieldValuesByFieldParams;

struct ListCustomFieldValuesByFieldRow {
    std::string EntityID;
    std::string Value;
    bool operator==(const ListCustomFieldValuesByFieldRow&) const = default;
};

struct CreateEntityParams {
    std::string ID;
    std::string Owner;
    std::string Name;
    std::string Label;
    int64_t CreatedAt = 0;
    int64_t Active = 0;
};

struct SetOwnerEntitiesActiveParams {
    int64_t Active = 0;
    std::string Owner;
};

struct UpdateEntityLabelParams {
    std::string Label;
    std::string ID;
};

// Copies share one DBTX through the shared pointer, which keeps it alive as long as any copy
// exists.
class CustomFieldsQueries {
public:
    explicit CustomFieldsQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // custom_field_defs
    void CreateCustomFieldDef(const Context& ctx, const CreateCustomFieldDefParams& arg) const;
    // Fails with ErrNotFound when tenant, entity and id do not all match one row.
    GetCustomFieldDefRow GetCustomFieldDef(const Context& ctx, const GetCustomFieldDefParams& arg) const;
    // Ordered by position, then by creation time where positions are equal.
    std::vector<ListCustomFieldDefsRow> ListCustomFieldDefs(const Context& ctx,
                                                            const ListCustomFieldDefsParams& arg) const;
    std::vector<ListCustomFieldDefsByDeclarerRow> ListCustomFieldDefsByDeclarer(
        const Context& ctx, const ListCustomFieldDefsByDeclarerParams& arg) const;
    std::vector<ListDeclaredCustomFieldDefsRow> ListDeclaredCustomFieldDefs(const Context& ctx,
                                                                            std::string_view tenantID) const;
    std::vector<std::string> ListCustomFieldKeys(const Context& ctx,
                                                 const ListCustomFieldKeysParams& arg) const;
    int64_t UpdateCustomFieldDef(const Context& ctx, const UpdateCustomFieldDefParams& arg) const;
    int64_t SetCustomFieldDeclaration(const Context& ctx, const SetCustomFieldDeclarationParams& arg) const;
    int64_t ConvertCustomFieldType(const Context& ctx, const ConvertCustomFieldTypeParams& arg) const;
    int64_t ArchiveCustomFieldDef(const Context& ctx, const ArchiveCustomFieldDefParams& arg) const;
    int64_t ReleaseCustomFieldDefs(const Context& ctx, const ReleaseCustomFieldDefsParams& arg) const;
    // The field's stored values are removed with it.
    int64_t DeleteCustomFieldDef(const Context& ctx, const DeleteCustomFieldDefParams& arg) const;
    int64_t DeleteCustomFieldDefsByDeclarer(const Context& ctx,
                                            const DeleteCustomFieldDefsByDeclarerParams& arg) const;

    // custom_field_values
    void DeleteRecordCustomFieldValues(const Context& ctx,
                                       const DeleteRecordCustomFieldValuesParams& arg) const;
    // 0 rows when the field is not the tenant's field of that entity, or the
    // record (a product, customer or provider) does not exist.
    int64_t InsertCustomFieldValue(const Context& ctx, const InsertCustomFieldValueParams& arg) const;
    std::vector<ListCustomFieldValuesByRecordRow> ListCustomFieldValuesByRecord(
        const Context& ctx, const ListCustomFieldValuesByRecordParams& arg) const;
    // Repeated ids give their rows once, ordered by record id and then by the field's place in its
    // entity.
    std::vector<ListCustomFieldValuesByIdsRow> ListCustomFieldValuesByIds(
        const Context& ctx, const ListCustomFieldValuesByIdsParams& arg) const;
    std::vector<ListCustomFieldValuesByFieldRow> ListCustomFieldValuesByField(
        const Context& ctx, const ListCustomFieldValuesByFieldParams& arg) const;
    std::vector<ListCustomFieldValuesByEntityRow> ListCustomFieldValuesByEntity(
        const Context& ctx, const ListCustomFieldValuesByEntityParams& arg) const;
    int64_t WrapCustomFieldValues(const Context& ctx, const WrapCustomFieldValuesParams& arg) const;
    // Keeps only the first element of each array, so it undoes WrapCustomFieldValues without loss
    // just for one-element arrays. One bad value fails the statement and leaves the rows as they
    // were.
    int64_t UnwrapCustomFieldValues(const Context& ctx, const UnwrapCustomFieldValuesParams& arg) const;

    // entities (no tenant)
    int64_t CountEntityFieldDefs(const Context& ctx, std::string_view entity) const;
    void CreateEntity(const Context& ctx, const CreateEntityParams& arg) const;
    // Fails with ErrForeignKeyViolation while a tenant still has a field on the entity. Core
    // entities are not spared here.
    int64_t DeleteEntity(const Context& ctx, std::string_view id) const;
    Entity GetEntity(const Context& ctx, std::string_view id) const;
    std::vector<Entity> ListEntities(const Context& ctx) const;
    // Returns 0 and changes nothing for the owner "core".
    int64_t SetOwnerEntitiesActive(const Context& ctx, const SetOwnerEntitiesActiveParams& arg) const;
    int64_t UpdateEntityLabel(const Context& ctx, const UpdateEntityLabelParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db
