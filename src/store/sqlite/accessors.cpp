// The repository accessors: each hands out a repository bound to this store
// (or to its transaction, in a transactional copy).

#include "store/sqlite/accounts.hpp"
#include "store/sqlite/backups_repo.hpp"
#include "store/sqlite/cash.hpp"
#include "store/sqlite/custom_fields.hpp"
#include "store/sqlite/customers.hpp"
#include "store/sqlite/deliveries.hpp"
#include "store/sqlite/entities.hpp"
#include "store/sqlite/events.hpp"
#include "store/sqlite/extension_log.hpp"
#include "store/sqlite/extensions.hpp"
#include "store/sqlite/images.hpp"
#include "store/sqlite/kits.hpp"
#include "store/sqlite/products.hpp"
#include "store/sqlite/providers.hpp"
#include "store/sqlite/reports.hpp"
#include "store/sqlite/returns.hpp"
#include "store/sqlite/sales.hpp"
#include "store/sqlite/settings.hpp"
#include "store/sqlite/sources.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/sqlite/stock.hpp"

namespace qv::store::sqlite {

// Returns a new repository on each call, owned by the caller and kept apart from the store. It is
// handed `*this` by reference; the account repositories keep that as a plain pointer, so a
// repository taken from here must be dropped before the store it came from. Called on the store
// given to a WithTx callback, the same code yields a repository that works inside that
// transaction.
std::unique_ptr<BackupRepo> Store::Backups() {
    return std::make_unique<backupRepo>(*this);
}

std::unique_ptr<CashRepo> Store::Cash() {
    return std::make_unique<cashRepo>(*this);
}

std::unique_ptr<CustomFieldRepo> Store::CustomFields() {
    return std::make_unique<customFieldRepo>(*this);
}

std::unique_ptr<CustomerRepo> Store::Customers() {
    return std::make_unique<customerRepo>(*this);
}

std::unique_ptr<DashboardRepo> Store::Dashboards() {
    return std::make_unique<dashboardRepo>(*this);
}

std::unique_ptr<EntityRepo> Store::Entities() {
    return std::make_unique<entityRepo>(*this);
}

std::unique_ptr<EventRepo> Store::Events() {
    return std::make_unique<eventRepo>(*this);
}

// Unlike its neighbours, this one is built from `ext_` rather than from `*this`, so writes made
// through the result are not undone when a transaction on the main database rolls back.
std::unique_ptr<store::ExtensionData> Store::ExtensionData() {
    // A copy sharing the open files: every caller reaches the one store,
    // never the main database's transaction.
    return std::make_unique<extStore>(ext_);
}

std::unique_ptr<ExtensionDeliveryRepo> Store::ExtensionDeliveries() {
    return std::make_unique<extensionDeliveryRepo>(*this);
}

std::unique_ptr<ExtensionLogRepo> Store::ExtensionLog() {
    return std::make_unique<extensionLogRepo>(*this);
}

std::unique_ptr<ExtensionSourceRepo> Store::ExtensionSources() {
    return std::make_unique<extensionSourceRepo>(*this);
}

std::unique_ptr<ExtensionSwitchRepo> Store::ExtensionSwitch() {
    return std::make_unique<extensionSwitchRepo>(*this);
}

std::unique_ptr<ExtensionRepo> Store::Extensions() {
    return std::make_unique<extensionRepo>(*this);
}

std::unique_ptr<FlagRepo> Store::Flags() {
    return std::make_unique<flagRepo>(*this);
}

std::unique_ptr<KitRepo> Store::Kits() {
    return std::make_unique<kitRepo>(*this);
}

std::unique_ptr<PresentationImageRepo> Store::PresentationImages() {
    return std::make_unique<presentationImageRepo>(*this);
}

std::unique_ptr<PresentationRepo> Store::Presentations() {
    return std::make_unique<presentationRepo>(*this);
}

std::unique_ptr<ProductImageRepo> Store::ProductImages() {
    return std::make_unique<productImageRepo>(*this);
}

std::unique_ptr<ProductProviderRepo> Store::ProductProviders() {
    return std::make_unique<productProviderRepo>(*this);
}

std::unique_ptr<ProductRepo> Store::Products() {
    return std::make_unique<productRepo>(*this);
}

std::unique_ptr<ProviderRepo> Store::Providers() {
    return std::make_unique<providerRepo>(*this);
}

std::unique_ptr<ReportRepo> Store::Reports() {
    return std::make_unique<reportRepo>(*this);
}

// The clock argument is left to its default, so roles made or renamed through this accessor are
// stamped with real time. Code that needs a fixed time has to construct roleRepo itself and pass a
// clock.
std::unique_ptr<RoleRepo> Store::Roles() {
    return std::make_unique<roleRepo>(*this);
}

std::unique_ptr<SaleReturnRepo> Store::SaleReturns() {
    return std::make_unique<saleReturnRepo>(*this);
}

std::unique_ptr<SaleRepo> Store::Sales() {
    return std::make_unique<saleRepo>(*this);
}

// No clock is involved here: sessionRepo takes creation and expiry times from the record and the
// current time as an argument, so the caller must use one time scale for them.
std::unique_ptr<SessionRepo> Store::Sessions() {
    return std::make_unique<sessionRepo>(*this);
}

std::unique_ptr<SettingsRepo> Store::Settings() {
    return std::make_unique<settingsRepo>(*this);
}

std::unique_ptr<ShortcutRepo> Store::Shortcuts() {
    return std::make_unique<shortcutRepo>(*this);
}

std::unique_ptr<StockRepo> Store::Stock() {
    return std::make_unique<stockRepo>(*this);
}

std::unique_ptr<StoreLogoRepo> Store::StoreLogos() {
    return std::make_unique<storeLogoRepo>(*this);
}

std::unique_ptr<TourRepo> Store::Tours() {
    return std::make_unique<tourRepo>(*this);
}

// Binds the default real clock, as Roles() does. Inside WithTx, a user created through
// `tx.Users()` can be read back through the same `tx`, while the plain store finds it only after
// the commit.
std::unique_ptr<UserRepo> Store::Users() {
    return std::make_unique<userRepo>(*this);
}

}  // namespace qv::store::sqlite
