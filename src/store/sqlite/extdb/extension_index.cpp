/*
 * Keeps one row per tenant and extension, recording which package hash and version the extension
 * points to. Each method binds its arguments to one constant statement by position, and the
 * listing maps rows back to records the same way. The statements touch extension_index alone, so
 * package bytes and stored values have to be removed separately.
 */
#include "store/sqlite/extdb/db.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::extdb {

namespace {

constexpr std::string_view kDeleteExtensionIndex = R"(DELETE FROM extension_index WHERE tenant_id = ?)";

constexpr std::string_view kDeleteExtensionIndexEntry =
    R"(DELETE FROM extension_index WHERE tenant_id = ? AND extension_id = ?)";

// The sort makes the result independent of insertion order.
constexpr std::string_view kListExtensionIndex = R"(SELECT extension_id, package_sha256, version, updated_at
FROM extension_index
WHERE tenant_id = ?
ORDER BY extension_id)";

// The conflict target needs a unique key on tenant and extension. On a clash the whole payload is
// replaced, even when the new updated_at is older.
constexpr std::string_view kUpsertExtensionIndex =
    R"(INSERT INTO extension_index (tenant_id, extension_id, package_sha256, version, updated_at)
VALUES (?, ?, ?, ?, ?)
ON CONFLICT (tenant_id, extension_id) DO UPDATE SET
    package_sha256 = excluded.package_sha256,
    version = excluded.version,
    updated_at = excluded.updated_at)";

}  // namespace

void Queries::DeleteExtensionIndex(const Context& ctx, std::string_view tenantID) const {
    exec(*db_, ctx, kDeleteExtensionIndex, {tenantID});
}

int64_t Queries::DeleteExtensionIndexEntry(const Context& ctx,
                                           const DeleteExtensionIndexEntryParams& arg) const {
    return execRows(*db_, ctx, kDeleteExtensionIndexEntry, {arg.TenantID, arg.ExtensionID});
}

std::vector<ListExtensionIndexRow> Queries::ListExtensionIndex(const Context& ctx,
                                                               std::string_view tenantID) const {
    return queryMany<ListExtensionIndexRow>(*db_, ctx, kListExtensionIndex, {tenantID}, [](const Row& row) {
        ListExtensionIndexRow i;
        // Scan fills by position, so these fields must stay in the order of the SELECT list.
        row.Scan(i.ExtensionID, i.PackageSha256, i.Version, i.UpdatedAt);
        return i;
    });
}

void Queries::UpsertExtensionIndex(const Context& ctx, const UpsertExtensionIndexParams& arg) const {
    exec(*db_, ctx, kUpsertExtensionIndex,
         {arg.TenantID, arg.ExtensionID, arg.PackageSha256, arg.Version, arg.UpdatedAt});
}

}  // namespace qv::store::sqlite::extdb
