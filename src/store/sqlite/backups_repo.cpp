/*
 * Reads and writes the register of backup attempts through the generated statements, with the
 * Store's tenant bound into each of them. Create inserts a row and returns the id that Finish
 * later needs to record the outcome; Get and List turn rows back into domain::Backup through
 * toBackup. Adopt is the other way in: it inserts a whole record that already has its id, times
 * and status. What a statement throws passes through withMapErr on its way to the caller.
 */
#include "store/sqlite/backups_repo.hpp"

#include "store/sqlite/errors.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

domain::Backup toBackup(const db::Backup& row) {
    return domain::Backup{
        .Id = row.ID,
        .Path = row.Path,
        .SizeBytes = row.SizeBytes,
        .Status = row.Status,
        .Error = row.Error,
        .StartedAt = row.StartedAt,
        .FinishedAt = row.FinishedAt,
        .Kind = row.Kind,
        .CreatedAt = row.CreatedAt,
        .Scope = row.Scope,
        .Note = row.Note,
    };
}

}  // namespace

std::string backupRepo::Create(const Context& ctx, const NewBackupRecord& backup) {
    std::string scope = backup.Scope.empty() ? std::string(domain::BackupScopeData) : backup.Scope;
    return singleWriteTx(ctx, *s_, [&](Store& tx) {
        std::string id = newID();
        // Read once and bound twice below, so StartedAt and CreatedAt are equal in a new row.
        const int64_t at = now(clock_);
        withMapErr([&] {
            tx.q().CreateBackup(ctx, {id, tx.tenant(), backup.Path, at, backup.Kind, at, scope, backup.Note});
        });
        return id;
    });
}

void backupRepo::Finish(const Context& ctx, std::string_view id, const FinishBackupRecord& result) {
    const int64_t at = now(clock_);
    // An update that matches no row is not an SQL error, so requireRow turns it into ErrNotFound;
    // an unknown id and another tenant's id look the same to the caller.
    requireRow(withMapErr([&] {
        return s_->q().FinishBackup(ctx, {result.Status, result.SizeBytes, result.Error, at, s_->tenant(),
                                          std::string(id), result.Note});
    }));
}

domain::Backup backupRepo::Get(const Context& ctx, std::string_view id) {
    return toBackup(withMapErr([&] { return s_->q().GetBackup(ctx, {s_->tenant(), std::string(id)}); }));
}

std::vector<domain::Backup> backupRepo::List(const Context& ctx) {
    std::vector<db::Backup> rows = withMapErr([&] { return s_->q().ListBackups(ctx, s_->tenant()); });
    std::vector<domain::Backup> out;
    out.reserve(rows.size());
    for (const db::Backup& row : rows) out.push_back(toBackup(row));
    return out;
}

// Keeps the id and the times of the record as given and never reads the clock; only the tenant
// comes from this Store.
void backupRepo::Adopt(const Context& ctx, const domain::Backup& backup) {
    withMapErr([&] {
        s_->q().AdoptBackup(ctx, {backup.Id, s_->tenant(), backup.Path, backup.SizeBytes, backup.Status,
                                  backup.Error, backup.StartedAt, backup.FinishedAt, backup.Kind,
                                  backup.CreatedAt, backup.Scope, backup.Note});
    });
}

}  // namespace qv::store::sqlite
