#pragma once

// The register of backup attempts over the main database's `backups` table:
// a row is written pending when a copy starts and completed when it ends.

#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "domain/backups.hpp"
#include "store/fields_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class backupRepo final : public BackupRepo {
public:
    // Runs on `s` (its pool, or its transaction) for its tenant; `clock`
    // stamps the start and the end of an attempt. Both must outlive the repository.
    explicit backupRepo(Store& s, const base::Clock& clock = base::RealClock()) : s_(&s), clock_(clock) {}

    // A new id, started and created now, scope "data" when empty.
    std::string Create(const Context& ctx, const NewBackupRecord& backup) override;
    // Finished now; ErrNotFound when the tenant has no such attempt. A later
    // Finish of the same id overwrites the outcome.
    void Finish(const Context& ctx, std::string_view id, const FinishBackupRecord& result) override;
    domain::Backup Get(const Context& ctx, std::string_view id) override;
    std::vector<domain::Backup> List(const Context& ctx) override;
    void Adopt(const Context& ctx, const domain::Backup& backup) override;

private:
    Store* s_;
    const base::Clock& clock_;
};

}  // namespace qv::store::sqlite
