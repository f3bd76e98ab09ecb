#pragma once

// Every repository accessor of the Store, listed once, and a Store that hands
// each of them on to another store. A wrapper store derives from
// ForwardingStore and overrides only what it changes, so a repository added to
// the contract reaches it without anyone copying the list again.

#include <memory>
#include <type_traits>

#include "base/context.hpp"
#include "store/repos.hpp"

namespace qv::store {

// X(Type, Accessor) for each repository accessor of Store, in its order.
#define QV_STORE_ACCESSORS(X)                     \
    X(BackupRepo, Backups)                        \
    X(CashRepo, Cash)                             \
    X(CustomFieldRepo, CustomFields)              \
    X(CustomerRepo, Customers)                    \
    X(DashboardRepo, Dashboards)                  \
    X(EntityRepo, Entities)                       \
    X(EventRepo, Events)                          \
    X(ExtensionData, ExtensionData)               \
    X(ExtensionDeliveryRepo, ExtensionDeliveries) \
    X(ExtensionLogRepo, ExtensionLog)             \
    X(ExtensionSourceRepo, ExtensionSources)      \
    X(ExtensionSwitchRepo, ExtensionSwitch)       \
    X(ExtensionRepo, Extensions)                  \
    X(FlagRepo, Flags)                            \
    X(KitRepo, Kits)                              \
    X(PresentationImageRepo, PresentationImages)  \
    X(PresentationRepo, Presentations)            \
    X(ProductImageRepo, ProductImages)            \
    X(ProductProviderRepo, ProductProviders)      \
    X(ProductRepo, Products)                      \
    X(ProviderRepo, Providers)                    \
    X(ReportRepo, Reports)                        \
    X(RoleRepo, Roles)                            \
    X(SaleReturnRepo, SaleReturns)                \
    X(SaleRepo, Sales)                            \
    X(SessionRepo, Sessions)                      \
    X(SettingsRepo, Settings)                     \
    X(ShortcutRepo, Shortcuts)                    \
    X(StockRepo, Stock)                           \
    X(StoreLogoRepo, StoreLogos)                  \
    X(TourRepo, Tours)                            \
    X(UserRepo, Users)

// Hands every call on to `inner`, which must outlive it.
class ForwardingStore : public Store {
public:
    explicit ForwardingStore(Store& inner) : inner_(&inner) {}

#define QV_STORE_FORWARD(Type, Accessor) \
    std::unique_ptr<::qv::store::Type> Accessor() override { return inner_->Accessor(); }
    QV_STORE_ACCESSORS(QV_STORE_FORWARD)
#undef QV_STORE_FORWARD

    void Close() override { inner_->Close(); }
    void WithTx(const Context& ctx, const TxFunc& fn) override { inner_->WithTx(ctx, fn); }
    void ReadTx(const Context& ctx, const TxFunc& fn) override { inner_->ReadTx(ctx, fn); }

protected:
    Store& inner() const { return *inner_; }

private:
    Store* inner_;
};

// The list above misses no accessor of Store (`override` already refuses one
// that Store does not have).
static_assert(!std::is_abstract_v<ForwardingStore>, "QV_STORE_ACCESSORS misses an accessor of Store");

}  // namespace qv::store
