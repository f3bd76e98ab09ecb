/*
 * Stores the registered extensions with their permissions, and the tenant's switch for extensions
 * as a whole. An extension is spread over two tables, so creating and reading one takes a
 * transaction that covers both, and the reads join the parts in memory. Changes to an existing row
 * are single statements whose result goes to requireRow, because in SQL an update or delete that
 * matches nothing is not an error. The switch has at most one answer per tenant, and a missing row
 * counts as on.
 */
#include "store/sqlite/extensions.hpp"

#include <map>
#include <string>
#include <utility>

#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

// Moves Kind and Name out of `p` but leaves its ExtensionID intact, which List relies on when it
// groups by that id.
domain::ExtensionPermission permissionOf(db::ExtensionPermission& p) {
    return {std::move(p.Kind), std::move(p.Name), p.Granted, p.Pending};
}

// Moves the strings out of `row`, the id included, so whatever needs row.ID must use it before
// this call.
domain::Extension extensionOf(db::Extension& row, std::vector<domain::ExtensionPermission> permissions) {
    domain::Extension e;
    e.Id = std::move(row.ID);
    e.Name = std::move(row.Name);
    e.Version = std::move(row.Version);
    e.Sdk = row.Sdk;
    e.Description = std::move(row.Description);
    e.Manifest.text = std::move(row.Manifest);
    e.PackageSha256 = std::move(row.PackageSha256);
    e.Enabled = row.Enabled;
    e.InstalledAt = row.InstalledAt;
    e.UpdatedAt = row.UpdatedAt;
    e.InstalledById = std::move(row.InstalledByID);
    e.InstalledByName = std::move(row.InstalledByName);
    e.Permissions = std::move(permissions);
    e.ReviewPending = row.ReviewPending;
    return e;
}

}  // namespace

void extensionRepo::Create(const Context& ctx, const ExtensionRecord& x) {
    // One transaction: an extension is never left with only some of its permissions.
    withMapErr([&] {
        writeTx(ctx, *s_, [&](Store& tx) {
            tx.q().CreateExtension(ctx, {tx.tenant(), x.Id, x.Name, x.Version, x.Sdk, x.Description,
                                         x.Manifest, x.PackageSha256, x.Enabled, x.InstalledAt, x.UpdatedAt,
                                         x.InstalledById, x.InstalledByName, x.ReviewPending});
            // Follows the insert of the extension these rows refer to. A failure on one of them
            // undoes the extension as well.
            for (const domain::ExtensionPermission& p : x.Permissions) {
                tx.q().InsertExtensionPermission(ctx,
                                                 {tx.tenant(), x.Id, p.Kind, p.Name, p.Granted, p.Pending});
            }
        });
    });
}

domain::Extension extensionRepo::Get(const Context& ctx, std::string_view id) {
    return withMapErr([&] {
        // Both reads see the same state of the database, so a change committed between them cannot
        // pair the extension with permissions from another moment.
        return readTx(ctx, *s_, [&](Store& tx) {
            db::Extension row = tx.q().GetExtension(ctx, {tx.tenant(), std::string(id)});
            std::vector<domain::ExtensionPermission> permissions;
            // Uses row.ID while it is still there; extensionOf moves it away afterwards.
            for (db::ExtensionPermission& p : tx.q().ListExtensionPermissions(ctx, {tx.tenant(), row.ID})) {
                permissions.push_back(permissionOf(p));
            }
            return extensionOf(row, std::move(permissions));
        });
    });
}

std::vector<domain::Extension> extensionRepo::List(const Context& ctx) {
    return withMapErr([&] {
        return readTx(ctx, *s_, [&](Store& tx) {
            // The order of this query is the order of the result, as the map below is used for
            // lookup alone.
            std::vector<db::Extension> rows = tx.q().ListExtensions(ctx, tx.tenant());
            // Every permission of the tenant in one read, grouped in (kind, name) order.
            std::map<std::string, std::vector<domain::ExtensionPermission>, std::less<>> byExtension;
            for (db::ExtensionPermission& p : tx.q().ListTenantExtensionPermissions(ctx, tx.tenant())) {
                byExtension[p.ExtensionID].push_back(permissionOf(p));
            }
            std::vector<domain::Extension> out;
            out.reserve(rows.size());
            for (db::Extension& row : rows) {
                // Has to come before extensionOf, which empties row.ID. An extension without
                // permissions is not in the map and gets an empty list.
                auto found = byExtension.find(row.ID);
                out.push_back(extensionOf(row, found != byExtension.end()
                                                   ? std::move(found->second)
                                                   : std::vector<domain::ExtensionPermission>{}));
            }
            return out;
        });
    });
}

// Replaces the descriptive fields and the package data. Permissions, the enabled flag and the
// pending review are left as they are and have methods of their own.
void extensionRepo::Update(const Context& ctx, std::string_view id, const ExtensionUpdate& u) {
    requireRow(withMapErr([&] {
        return s_->q().UpdateExtension(ctx, {u.Name, u.Version, u.Sdk, u.Description, u.Manifest,
                                             u.PackageSha256, u.UpdatedAt, s_->tenant(), std::string(id)});
    }));
}

// Stores `at` along with the flag, unlike SetReviewPending, which takes no time.
void extensionRepo::SetEnabled(const Context& ctx, std::string_view id, bool enabled, int64_t at) {
    requireRow(withMapErr([&] {
        return s_->q().SetExtensionEnabled(ctx, {enabled, at, s_->tenant(), std::string(id)});
    }));
}

void extensionRepo::SetReviewPending(const Context& ctx, std::string_view id, bool pending) {
    requireRow(withMapErr([&] {
        return s_->q().SetExtensionReviewPending(ctx, {pending, s_->tenant(), std::string(id)});
    }));
}

// The log entries and calls of the extension are kept, since those tables do not hang off the
// registry.
void extensionRepo::Delete(const Context& ctx, std::string_view id) {
    requireRow(withMapErr([&] { return s_->q().DeleteExtension(ctx, {s_->tenant(), std::string(id)}); }));
}

// Adds one permission to an extension that already exists. The insert gives no row count to check,
// so this goes through withExtension where the updates around it use requireRow.
void extensionRepo::AddPermission(const Context& ctx, std::string_view extensionId,
                                  const domain::ExtensionPermission& p) {
    withExtension([&] {
        s_->q().InsertExtensionPermission(
            ctx, {s_->tenant(), std::string(extensionId), p.Kind, p.Name, p.Granted, p.Pending});
    });
}

// A permission is identified by extension, kind and name together, so the same name under another
// kind is untouched.
void extensionRepo::RemovePermission(const Context& ctx, std::string_view extensionId, std::string_view kind,
                                     std::string_view name) {
    requireRow(withMapErr([&] {
        return s_->q().DeleteExtensionPermission(
            ctx, {s_->tenant(), std::string(extensionId), std::string(kind), std::string(name)});
    }));
}

// Passes just the granted flag; whether the permission is pending is not among the arguments.
void extensionRepo::SetPermission(const Context& ctx, std::string_view extensionId, std::string_view kind,
                                  std::string_view name, bool granted) {
    requireRow(withMapErr([&] {
        return s_->q().SetExtensionPermission(
            ctx, {granted, s_->tenant(), std::string(extensionId), std::string(kind), std::string(name)});
    }));
}

// Returns the stored state with the time and the person of the last change, or the defaults when
// the tenant has no row.
domain::ExtensionSwitch extensionSwitchRepo::Get(const Context& ctx) {
    std::optional<db::GetExtensionSwitchRow> row =
        withMapErr([&] { return s_->q().GetExtensionSwitch(ctx, s_->tenant()); });
    // No row: the switch was never changed, which means on.
    if (!row) return domain::ExtensionSwitch{};
    return {row->Enabled, row->ChangedAt, std::move(row->ChangedByID), std::move(row->ChangedByName)};
}

// Returns true when the switch was changed and false when it already had the value. An unchanged
// switch is not written, so the time and name of the last real change survive a repeated request.
bool extensionSwitchRepo::Set(const Context& ctx, bool enabled, int64_t at, std::string_view byId,
                              std::string_view byName) {
    // Read and write under the write lock: two callers asking for different
    // values cannot both read the old one, so an answer of "unchanged" always
    // means the switch holds the value asked for.
    return writeTx(ctx, *s_, [&](Store& tx) {
        // The repository is built on `tx`, so this read happens inside the write transaction.
        // Without a row Get answers on: a first Set to true returns false and stores nothing,
        // while a first Set to false writes the row.
        if (extensionSwitchRepo(tx).Get(ctx).Enabled == enabled) return false;
        // Turns the number of rows written into the answer, so true means that a row was really
        // stored.
        return withMapErr([&] {
                   return tx.q().SetExtensionSwitch(
                       ctx, {tx.tenant(), enabled, at, std::string(byId), std::string(byName)});
               }) > 0;
    });
}

}  // namespace qv::store::sqlite
