// The repository accessors. Each repository arrives with its own statements;
// until then its accessor reports that it is not there, rather than handing
// out something that would fail later.

#include "base/format.hpp"
#include "store/sqlite/backups_repo.hpp"
#include "store/sqlite/events.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/sqlite/stock.hpp"

namespace qv::store::sqlite {

namespace {

[[noreturn]] void missingRepo(std::string_view repo) {
    throw base::Errorf("sqlite: el repositorio %s todavía no está disponible", repo);
}

}  // namespace

std::unique_ptr<BackupRepo> Store::Backups() {
    return std::make_unique<backupRepo>(*this);
}

std::unique_ptr<CashRepo> Store::Cash() {
    missingRepo("CashRepo");
}

std::unique_ptr<CustomFieldRepo> Store::CustomFields() {
    missingRepo("CustomFieldRepo");
}

std::unique_ptr<CustomerRepo> Store::Customers() {
    missingRepo("CustomerRepo");
}

std::unique_ptr<DashboardRepo> Store::Dashboards() {
    missingRepo("DashboardRepo");
}

std::unique_ptr<EntityRepo> Store::Entities() {
    missingRepo("EntityRepo");
}

std::unique_ptr<EventRepo> Store::Events() {
    return std::make_unique<eventRepo>(*this);
}

std::unique_ptr<store::ExtensionData> Store::ExtensionData() {
    missingRepo("ExtensionData");
}

std::unique_ptr<ExtensionDeliveryRepo> Store::ExtensionDeliveries() {
    missingRepo("ExtensionDeliveryRepo");
}

std::unique_ptr<ExtensionLogRepo> Store::ExtensionLog() {
    missingRepo("ExtensionLogRepo");
}

std::unique_ptr<ExtensionSourceRepo> Store::ExtensionSources() {
    missingRepo("ExtensionSourceRepo");
}

std::unique_ptr<ExtensionSwitchRepo> Store::ExtensionSwitch() {
    missingRepo("ExtensionSwitchRepo");
}

std::unique_ptr<ExtensionRepo> Store::Extensions() {
    missingRepo("ExtensionRepo");
}

std::unique_ptr<FlagRepo> Store::Flags() {
    missingRepo("FlagRepo");
}

std::unique_ptr<KitRepo> Store::Kits() {
    missingRepo("KitRepo");
}

std::unique_ptr<PresentationImageRepo> Store::PresentationImages() {
    missingRepo("PresentationImageRepo");
}

std::unique_ptr<PresentationRepo> Store::Presentations() {
    missingRepo("PresentationRepo");
}

std::unique_ptr<ProductImageRepo> Store::ProductImages() {
    missingRepo("ProductImageRepo");
}

std::unique_ptr<ProductProviderRepo> Store::ProductProviders() {
    missingRepo("ProductProviderRepo");
}

std::unique_ptr<ProductRepo> Store::Products() {
    missingRepo("ProductRepo");
}

std::unique_ptr<ProviderRepo> Store::Providers() {
    missingRepo("ProviderRepo");
}

std::unique_ptr<ReportRepo> Store::Reports() {
    missingRepo("ReportRepo");
}

std::unique_ptr<RoleRepo> Store::Roles() {
    missingRepo("RoleRepo");
}

std::unique_ptr<SaleReturnRepo> Store::SaleReturns() {
    missingRepo("SaleReturnRepo");
}

std::unique_ptr<SaleRepo> Store::Sales() {
    missingRepo("SaleRepo");
}

std::unique_ptr<SessionRepo> Store::Sessions() {
    missingRepo("SessionRepo");
}

std::unique_ptr<SettingsRepo> Store::Settings() {
    missingRepo("SettingsRepo");
}

std::unique_ptr<ShortcutRepo> Store::Shortcuts() {
    missingRepo("ShortcutRepo");
}

std::unique_ptr<StockRepo> Store::Stock() {
    return std::make_unique<stockRepo>(*this);
}

std::unique_ptr<StoreLogoRepo> Store::StoreLogos() {
    missingRepo("StoreLogoRepo");
}

std::unique_ptr<TourRepo> Store::Tours() {
    missingRepo("TourRepo");
}

std::unique_ptr<UserRepo> Store::Users() {
    missingRepo("UserRepo");
}

}  // namespace qv::store::sqlite
