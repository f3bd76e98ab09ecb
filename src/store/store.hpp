#pragma once

// The storage contract: the only way service code reads and writes persistent
// data. A Store hands out one repository per kind of stored thing and runs
// transactions; the repositories' own interfaces live beside it.
//
// Callers keep the Store and ask it for a repository for every operation
// (`store.Products()->Get(ctx, id)`), so the repository always belongs to the
// transaction or the restored store currently in use. Accessors never fail and
// never touch the database.
//
// Threads: a Store may be used by any number of threads at once; the store
// handed to a WithTx or ReadTx function belongs to that transaction.

#include <functional>
#include <memory>

#include "base/context.hpp"
#include "store/errors.hpp"

namespace qv::store {

class BackupRepo;
class CashRepo;
class CustomFieldRepo;
class CustomerRepo;
class DashboardRepo;
class EntityRepo;
class EventRepo;
class ExtensionData;
class ExtensionDeliveryRepo;
class ExtensionLogRepo;
class ExtensionSourceRepo;
class ExtensionSwitchRepo;
class ExtensionRepo;
class FlagRepo;
class KitRepo;
class PresentationImageRepo;
class PresentationRepo;
class ProductImageRepo;
class ProductProviderRepo;
class ProductRepo;
class ProviderRepo;
class ReportRepo;
class RoleRepo;
class SaleReturnRepo;
class SaleRepo;
class SessionRepo;
class SettingsRepo;
class ShortcutRepo;
class StockRepo;
class StoreLogoRepo;
class TourRepo;
class UserRepo;

class Store {
public:
    // Runs inside one transaction; receives the transactional store.
    using TxFunc = std::function<void(Store&)>;

    virtual ~Store() = default;

    virtual std::unique_ptr<BackupRepo> Backups() = 0;
    virtual std::unique_ptr<CashRepo> Cash() = 0;

    // Closes the store: the main database, then the extension store's
    // databases. Throws on the first failure after trying every step; refused
    // (throws, closes nothing) on the store handed to a WithTx function.
    virtual void Close() = 0;

    virtual std::unique_ptr<CustomFieldRepo> CustomFields() = 0;
    virtual std::unique_ptr<CustomerRepo> Customers() = 0;
    virtual std::unique_ptr<DashboardRepo> Dashboards() = 0;
    virtual std::unique_ptr<EntityRepo> Entities() = 0;
    virtual std::unique_ptr<EventRepo> Events() = 0;
    // The extension store, outside every transaction of this store: the same
    // one inside WithTx as outside.
    virtual std::unique_ptr<store::ExtensionData> ExtensionData() = 0;
    virtual std::unique_ptr<ExtensionDeliveryRepo> ExtensionDeliveries() = 0;
    virtual std::unique_ptr<ExtensionLogRepo> ExtensionLog() = 0;
    virtual std::unique_ptr<ExtensionSourceRepo> ExtensionSources() = 0;
    virtual std::unique_ptr<ExtensionSwitchRepo> ExtensionSwitch() = 0;
    virtual std::unique_ptr<ExtensionRepo> Extensions() = 0;
    virtual std::unique_ptr<FlagRepo> Flags() = 0;
    virtual std::unique_ptr<KitRepo> Kits() = 0;
    virtual std::unique_ptr<PresentationImageRepo> PresentationImages() = 0;
    virtual std::unique_ptr<PresentationRepo> Presentations() = 0;
    virtual std::unique_ptr<ProductImageRepo> ProductImages() = 0;
    virtual std::unique_ptr<ProductProviderRepo> ProductProviders() = 0;
    virtual std::unique_ptr<ProductRepo> Products() = 0;
    virtual std::unique_ptr<ProviderRepo> Providers() = 0;
    virtual std::unique_ptr<ReportRepo> Reports() = 0;
    virtual std::unique_ptr<RoleRepo> Roles() = 0;
    virtual std::unique_ptr<SaleReturnRepo> SaleReturns() = 0;
    virtual std::unique_ptr<SaleRepo> Sales() = 0;
    virtual std::unique_ptr<SessionRepo> Sessions() = 0;
    virtual std::unique_ptr<SettingsRepo> Settings() = 0;
    virtual std::unique_ptr<ShortcutRepo> Shortcuts() = 0;
    virtual std::unique_ptr<StockRepo> Stock() = 0;
    virtual std::unique_ptr<StoreLogoRepo> StoreLogos() = 0;
    virtual std::unique_ptr<TourRepo> Tours() = 0;
    virtual std::unique_ptr<UserRepo> Users() = 0;

    // Runs `fn` inside one database transaction that holds the write lock
    // from its start. Called on a transactional store, `fn` joins the running
    // transaction and gets that same store. An exception from `fn` rolls back
    // what it wrote and passes on unchanged (a nested call's writes are undone
    // even when the outer function carries on); otherwise the outermost call
    // commits. Throws when the transaction cannot begin or commit.
    virtual void WithTx(const Context& ctx, const TxFunc& fn) = 0;

    // Runs `fn` inside one read-only transaction: every read in it sees the
    // same state of the data, and no write lock is taken, so writers carry on
    // meanwhile. `fn` must not write. Called on a transactional store, `fn`
    // joins the running transaction and gets that same store.
    virtual void ReadTx(const Context& ctx, const TxFunc& fn) = 0;
};

}  // namespace qv::store
