#pragma once

// Statements over the register of backup attempts: a row is written pending
// when an attempt starts and completed when it ends; none is ever deleted.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `backups`.
struct Backup {
    std::string ID;
    std::string TenantID;
    std::string Path;
    int64_t SizeBytes = 0;
    std::string Status;
    std::string Error;
    int64_t StartedAt = 0;
    // Absent until the attempt ends.
    NullInt64 FinishedAt;
    std::string Kind;
    int64_t CreatedAt = 0;
    std::string Scope;
    std::string Note;
    bool operator==(const Backup&) const = default;
};

struct CreateBackupParams {
    std::string ID;
    std::string TenantID;
    std::string Path;
    int64_t StartedAt = 0;
    std::string Kind;
    int64_t CreatedAt = 0;
    std::string Scope;
    std::string Note;
};

struct FinishBackupParams {
    std::string Status;
    int64_t SizeBytes = 0;
    std::string Error;
    NullInt64 FinishedAt;
    std::string TenantID;
    std::string ID;
    // The note's new text; null keeps it.
    NullString Note;
};

struct GetBackupParams {
    std::string TenantID;
    std::string ID;
};

class BackupsQueries {
public:
    explicit BackupsQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    void CreateBackup(const Context& ctx, const CreateBackupParams& arg) const;
    // Inserts the row as it is (the tenant's own in `arg`) unless its id is
    // taken; the rows inserted (0 or 1).
    int64_t AdoptBackup(const Context& ctx, const Backup& arg) const;
    // 0 rows for an id that matches no attempt of the tenant.
    int64_t FinishBackup(const Context& ctx, const FinishBackupParams& arg) const;
    Backup GetBackup(const Context& ctx, const GetBackupParams& arg) const;
    // Newest first: by created_at, then id, both descending.
    std::vector<Backup> ListBackups(const Context& ctx, std::string_view tenantID) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db
