/*
 * Writes and reads the register of backup attempts. CreateBackup starts a pending row,
 * FinishBackup fills in its result by tenant and id, and AdoptBackup stores a complete row in one
 * go. Values are bound by position, so each argument list has to follow its statement's
 * placeholders. Both reads go through scanBackup and so must select the same columns in the same
 * order.
 */
#include "store/sqlite/db/backups.hpp"

#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// Size 0, no error and no finish time come from the column defaults.
constexpr std::string_view kCreateBackup =
    R"(INSERT INTO backups (id, tenant_id, path, status, started_at, kind, created_at, scope, note)
VALUES (?, ?, ?, 'pending', ?, ?, ?, ?, ?))";

// The conflict is on the id alone, so an id held by another tenant also blocks the insert. Other
// constraint failures still raise an error.
constexpr std::string_view kAdoptBackup =
    R"(INSERT INTO backups (id, tenant_id, path, size_bytes, status, error, started_at, finished_at, kind,
    created_at, scope, note)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT (id) DO NOTHING)";

// A null note falls through COALESCE to the stored one, while an empty string replaces it.
constexpr std::string_view kFinishBackup = R"(UPDATE backups
SET status = ?, size_bytes = ?, error = ?, finished_at = ?, note = COALESCE(?, note)
WHERE tenant_id = ? AND id = ?)";

constexpr std::string_view kGetBackup = R"(SELECT id, tenant_id, path, size_bytes, status, error, started_at,
    finished_at, kind, created_at, scope, note
FROM backups
WHERE tenant_id = ? AND id = ?)";

constexpr std::string_view kListBackups =
    R"(SELECT id, tenant_id, path, size_bytes, status, error, started_at,
    finished_at, kind, created_at, scope, note
FROM backups
WHERE tenant_id = ?
ORDER BY created_at DESC, id DESC)";

// Fills the fields by column position; a column added to one select has to be added to the other
// and here.
Backup scanBackup(const Row& row) {
    Backup b;
    row.Scan(b.ID, b.TenantID, b.Path, b.SizeBytes, b.Status, b.Error, b.StartedAt, b.FinishedAt, b.Kind,
             b.CreatedAt, b.Scope, b.Note);
    return b;
}

}  // namespace

void BackupsQueries::CreateBackup(const Context& ctx, const CreateBackupParams& arg) const {
    exec(*db_, ctx, kCreateBackup,
         {arg.ID, arg.TenantID, arg.Path, arg.StartedAt, arg.Kind, arg.CreatedAt, arg.Scope, arg.Note});
}

int64_t BackupsQueries::AdoptBackup(const Context& ctx, const Backup& arg) const {
    return execRows(*db_, ctx, kAdoptBackup,
                    {arg.ID, arg.TenantID, arg.Path, arg.SizeBytes, arg.Status, arg.Error, arg.StartedAt,
                     arg.FinishedAt, arg.Kind, arg.CreatedAt, arg.Scope, arg.Note});
}

// The tenant and the id come last, as the WHERE clause follows the SET list.
int64_t BackupsQueries::FinishBackup(const Context& ctx, const FinishBackupParams& arg) const {
    return execRows(*db_, ctx, kFinishBackup,
                    {arg.Status, arg.SizeBytes, arg.Error, arg.FinishedAt, arg.Note, arg.TenantID, arg.ID});
}

Backup BackupsQueries::GetBackup(const Context& ctx, const GetBackupParams& arg) const {
    return queryOne<Backup>(*db_, ctx, kGetBackup, {arg.TenantID, arg.ID}, scanBackup);
}

std::vector<Backup> BackupsQueries::ListBackups(const Context& ctx, std::string_view tenantID) const {
    return queryMany<Backup>(*db_, ctx, kListBackups, {tenantID}, scanBackup);
}

}  // namespace qv::store::sqlite::db
