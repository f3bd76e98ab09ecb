/*
 * Stores package bytes under the pair of tenant and SHA-256 hash, so tenants putting the same
 * package each hold a copy. Presence, bytes and listing are read by separate statements, so that
 * the data column is loaded only when it is wanted. Nothing here computes or checks the hash;
 * callers supply it along with the size.
 */
#include "store/sqlite/extdb/db.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::extdb {

namespace {

// The pair is unique, so the count is 0 or 1 and serves as an existence test that does not return
// the data.
constexpr std::string_view kCountExtensionPackage =
    R"(SELECT CAST(COUNT(*) AS INTEGER) FROM extension_packages WHERE tenant_id = ? AND sha256 = ?)";

constexpr std::string_view kDeleteExtensionPackage =
    R"(DELETE FROM extension_packages WHERE tenant_id = ? AND sha256 = ?)";

constexpr std::string_view kGetExtensionPackage =
    R"(SELECT data FROM extension_packages WHERE tenant_id = ? AND sha256 = ?)";

// A package put again keeps its bytes but is stamped with the later time, so
// one about to be used again never looks old to the purge of unused packages.
constexpr std::string_view kInsertExtensionPackage =
    R"(INSERT INTO extension_packages (tenant_id, sha256, size, data, created_at)
VALUES (?, ?, ?, ?, ?)
ON CONFLICT (tenant_id, sha256) DO UPDATE SET created_at = max(created_at, excluded.created_at))";

// Oldest stamp first, with the hash breaking ties so that packages stamped at the same time still
// list in a fixed order.
constexpr std::string_view kListExtensionPackages = R"(SELECT sha256, size, created_at
FROM extension_packages
WHERE tenant_id = ?
ORDER BY created_at, sha256)";

}  // namespace

int64_t Queries::CountExtensionPackage(const Context& ctx, const CountExtensionPackageParams& arg) const {
    return queryOne<int64_t>(*db_, ctx, kCountExtensionPackage, {arg.TenantID, arg.Sha256}, scanOne<int64_t>);
}

// Does not consult extension_index, so the caller must make sure that no entry still points to the
// package.
int64_t Queries::DeleteExtensionPackage(const Context& ctx, const DeleteExtensionPackageParams& arg) const {
    return execRows(*db_, ctx, kDeleteExtensionPackage, {arg.TenantID, arg.Sha256});
}

// The select yields at most one row; none at all makes queryOne throw.
Bytes Queries::GetExtensionPackage(const Context& ctx, const GetExtensionPackageParams& arg) const {
    return queryOne<Bytes>(*db_, ctx, kGetExtensionPackage, {arg.TenantID, arg.Sha256}, scanOne<Bytes>);
}

// On a repeated hash the size and data passed here are ignored; only the time can change the
// stored row.
void Queries::InsertExtensionPackage(const Context& ctx, const InsertExtensionPackageParams& arg) const {
    exec(*db_, ctx, kInsertExtensionPackage, {arg.TenantID, arg.Sha256, arg.Size, arg.Data, arg.CreatedAt});
}

std::vector<ListExtensionPackagesRow> Queries::ListExtensionPackages(const Context& ctx,
                                                                     std::string_view tenantID) const {
    return queryMany<ListExtensionPackagesRow>(*db_, ctx, kListExtensionPackages, {tenantID},
                                               [](const Row& row) {
                                                   ListExtensionPackagesRow i;
                                                   row.Scan(i.Sha256, i.Size, i.CreatedAt);
                                                   return i;
                                               });
}

}  // namespace qv::store::sqlite::extdb
