/*
 * Holds key-value pairs per tenant and extension, each with a revision number. Ordinary writes go
 * through the upsert, which manages the revision itself, while the plain insert stores a revision
 * chosen by the caller and leaves existing keys alone. Reads fetch one key, a bounded range of
 * keys, or totals for one extension or for each extension of a tenant. Values are bound and
 * scanned by position throughout.
 */
#include "store/sqlite/extdb/db.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::extdb {

namespace {

constexpr std::string_view kDeleteAllExtensionStorage =
    R"(DELETE FROM extension_storage WHERE tenant_id = ? AND extension_id = ?)";

constexpr std::string_view kDeleteExtensionStorage =
    R"(DELETE FROM extension_storage WHERE tenant_id = ? AND extension_id = ? AND key = ?)";

// "bytes" counts the key in characters and the value in bytes.
constexpr std::string_view kExtensionStorageUsage = R"(SELECT
    CAST(COUNT(*) AS INTEGER) AS keys,
    CAST(COALESCE(SUM(length(key) + length(value)), 0) AS INTEGER) AS bytes
FROM extension_storage
WHERE tenant_id = ? AND extension_id = ?)";

constexpr std::string_view kGetExtensionStorage =
    R"(SELECT value, rev FROM extension_storage WHERE tenant_id = ? AND extension_id = ? AND key = ?)";

// The revision is a bound value here, so a copied row can keep the one it had. DO NOTHING turns a
// clash into a silent skip, which also makes it harmless to repeat a copy.
constexpr std::string_view kInsertExtensionStorageRow =
    R"(INSERT INTO extension_storage (tenant_id, extension_id, key, value, rev, updated_at)
VALUES (?, ?, ?, ?, ?, ?)
ON CONFLICT (tenant_id, extension_id, key) DO NOTHING)";

// Both lower bounds apply together: ?3 is inclusive and fixes the start of the range, ?4 is
// exclusive and resumes after the last key already seen. ?5 is an exclusive upper bound, dropped
// when it is empty. The parameters are numbered because ?5 appears twice but is bound once. With
// keys a, a1, a2, b and the bounds a, a1, b, only a2 is returned.
constexpr std::string_view kListExtensionStorage = R"(SELECT key, value, rev
FROM extension_storage
WHERE tenant_id = ?1
  AND extension_id = ?2
  AND key >= ?3
  AND key > ?4
  AND (CAST(?5 AS TEXT) = '' OR key < ?5)
ORDER BY key
LIMIT ?6)";

// Grouping produces rows only for extensions that hold at least one key, so an extension with
// empty storage is absent instead of being listed with zeros. The byte sum must stay the same as
// in kExtensionStorageUsage for the two to agree.
constexpr std::string_view kListExtensionStorageOwners = R"(SELECT
    extension_id,
    CAST(COUNT(*) AS INTEGER) AS keys,
    CAST(COALESCE(SUM(length(key) + length(value)), 0) AS INTEGER) AS bytes
FROM extension_storage
WHERE tenant_id = ?
GROUP BY extension_id
ORDER BY extension_id)";

// A new key gets the literal 1; an existing one gets its stored revision plus one, so three writes
// in a row return 1, 2 and 3. Deleting the row forgets the count and the next write returns 1
// again, so an equal revision does not prove that a key was left untouched in between.
constexpr std::string_view kUpsertExtensionStorage =
    R"(INSERT INTO extension_storage (tenant_id, extension_id, key, value, rev, updated_at)
VALUES (?, ?, ?, ?, 1, ?)
ON CONFLICT (tenant_id, extension_id, key) DO UPDATE SET
    value = excluded.value,
    rev = extension_storage.rev + 1,
    updated_at = excluded.updated_at
RETURNING rev)";

}  // namespace

// Returns how many keys were removed, which is 0 for an extension without storage.
int64_t Queries::DeleteAllExtensionStorage(const Context& ctx,
                                           const DeleteAllExtensionStorageParams& arg) const {
    return execRows(*db_, ctx, kDeleteAllExtensionStorage, {arg.TenantID, arg.ExtensionID});
}

int64_t Queries::DeleteExtensionStorage(const Context& ctx, const DeleteExtensionStorageParams& arg) const {
    return execRows(*db_, ctx, kDeleteExtensionStorage, {arg.TenantID, arg.ExtensionID, arg.Key});
}

ExtensionStorageUsageRow Queries::ExtensionStorageUsage(const Context& ctx,
                                                        const ExtensionStorageUsageParams& arg) const {
    // An aggregate without GROUP BY gives one row even when nothing matches, so queryOne does not
    // fail here, and COALESCE turns the NULL sum into 0.
    return queryOne<ExtensionStorageUsageRow>(*db_, ctx, kExtensionStorageUsage,
                                              {arg.TenantID, arg.ExtensionID}, [](const Row& row) {
                                                  ExtensionStorageUsageRow i;
                                                  row.Scan(i.Keys, i.Bytes);
                                                  return i;
                                              });
}

GetExtensionStorageRow Queries::GetExtensionStorage(const Context& ctx,
                                                    const GetExtensionStorageParams& arg) const {
    // Value and revision come from the same row in one statement, so they belong to the same
    // write.
    return queryOne<GetExtensionStorageRow>(*db_, ctx, kGetExtensionStorage,
                                            {arg.TenantID, arg.ExtensionID, arg.Key}, [](const Row& row) {
                                                GetExtensionStorageRow i;
                                                row.Scan(i.Value, i.Rev);
                                                return i;
                                            });
}

void Queries::InsertExtensionStorageRow(const Context& ctx,
                                        const InsertExtensionStorageRowParams& arg) const {
    exec(*db_, ctx, kInsertExtensionStorageRow,
         {arg.TenantID, arg.ExtensionID, arg.Key, arg.Value, arg.Rev, arg.UpdatedAt});
}

std::vector<ListExtensionStorageRow> Queries::ListExtensionStorage(
    const Context& ctx, const ListExtensionStorageParams& arg) const {
    return queryMany<ListExtensionStorageRow>(
        *db_, ctx, kListExtensionStorage,
        {arg.TenantID, arg.ExtensionID, arg.Lo, arg.After, arg.Hi, arg.RowLimit}, [](const Row& row) {
            ListExtensionStorageRow i;
            row.Scan(i.Key, i.Value, i.Rev);
            return i;
        });
}

std::vector<ListExtensionStorageOwnersRow> Queries::ListExtensionStorageOwners(
    const Context& ctx, std::string_view tenantID) const {
    return queryMany<ListExtensionStorageOwnersRow>(*db_, ctx, kListExtensionStorageOwners, {tenantID},
                                                    [](const Row& row) {
                                                        ListExtensionStorageOwnersRow i;
                                                        row.Scan(i.ExtensionID, i.Keys, i.Bytes);
                                                        return i;
                                                    });
}

int64_t Queries::UpsertExtensionStorage(const Context& ctx, const UpsertExtensionStorageParams& arg) const {
    // Run as a query instead of an exec because RETURNING hands back one row, on the insert path
    // and the update path alike. Only five values are bound for six columns, since the revision is
    // set in the SQL.
    return queryOne<int64_t>(*db_, ctx, kUpsertExtensionStorage,
                             {arg.TenantID, arg.ExtensionID, arg.Key, arg.Value, arg.UpdatedAt},
                             scanOne<int64_t>);
}

}  // namespace qv::store::sqlite::extdb
