/*
 * Turns a list of options into one Services aggregate. The With functions return closures that
 * each set one field; New runs them over a default Options, settles which store and clock to use,
 * and hands the same Deps to the modules. Deps holds raw pointers, so the store, clock and emitter
 * behind it must outlive the modules; the aggregate keeps the parts it owns in its shared field.
 * Actions and Extensions are built last because they take raw pointers to modules that must
 * already exist.
 */
#include "service/services.hpp"

#include <utility>

#include "auth/devices.hpp"
#include "service/auth.hpp"
#include "service/cash.hpp"
#include "service/checkout.hpp"
#include "service/config.hpp"
#include "service/customers.hpp"
#include "service/dashboards.hpp"
#include "service/entities.hpp"
#include "service/events.hpp"
#include "service/exports.hpp"
#include "service/extensions/actions.hpp"
#include "service/extensions/extensions.hpp"
#include "service/fields.hpp"
#include "service/flags.hpp"
#include "service/history.hpp"
#include "service/kits.hpp"
#include "service/lots.hpp"
#include "service/presentations.hpp"
#include "service/products.hpp"
#include "service/profile.hpp"
#include "service/providers.hpp"
#include "service/reports.hpp"
#include "service/roles.hpp"
#include "service/setup.hpp"
#include "service/shortcuts.hpp"
#include "service/stock.hpp"
#include "service/switches.hpp"
#include "service/tours.hpp"
#include "service/ui_events.hpp"
#include "service/users.hpp"
#include "service/wake_store.hpp"

namespace qv::service {

namespace {

// What every module of one aggregate shares.
struct sharedParts {
    // Null when no event wake was given; the modules then work on the caller's store directly.
    std::unique_ptr<wakeStore> wake;
    std::shared_ptr<const base::Clock> clock;
    // Deps carries the address of this member, so the struct is created once on the heap and never
    // moved.
    eventEmitter ev;
};

}  // namespace

Option WithClock(std::shared_ptr<const base::Clock> clock) {
    // The captured pointer is copied into the options, not moved, so the same Option can be
    // applied again, for instance when one vector is passed to two calls of New.
    return [clock = std::move(clock)](Options& o) { o.clock = clock; };
}

Option WithEventWake(std::function<void()> wake) {
    // An empty function has the same effect as leaving the option out, because New tests it before
    // it wraps the store.
    return [wake = std::move(wake)](Options& o) { o.eventWake = wake; };
}

Option WithExtensionChecker(std::shared_ptr<extension::Checker> checker) {
    return [checker = std::move(checker)](Options& o) { o.extChecker = checker; };
}

Option WithExtensionHooks(std::shared_ptr<ExtensionHooks> hooks) {
    return [hooks = std::move(hooks)](Options& o) { o.extHooks = hooks; };
}

Option WithExtensionHTTP(std::shared_ptr<ExtensionHTTP> client) {
    return [client = std::move(client)](Options& o) { o.extHTTP = client; };
}

Option WithExtensionSources(std::shared_ptr<ExtensionSources> sources) {
    return [sources = std::move(sources)](Options& o) { o.extSources = sources; };
}

Option WithExtensionIdentity(std::function<std::string(std::string_view extensionId)> identity) {
    return [identity = std::move(identity)](Options& o) { o.extIdentity = identity; };
}

Option WithExtensionInvoker(std::shared_ptr<ExtensionInvoker> invoker) {
    return [invoker = std::move(invoker)](Options& o) { o.extInvoker = invoker; };
}

Option WithTimers(base::TimerSource* timers) {
    return [timers](Options& o) { o.timers = timers; };
}

Option WithDiskRoom(std::shared_ptr<const base::DiskRoom> room) {
    return [room = std::move(room)](Options& o) { o.diskRoom = room; };
}

Option WithDeviceKey(std::string key) {
    return [key = std::move(key)](Options& o) { o.deviceKey = key; };
}

Option WithActionLogBudget(int64_t bytes) {
    return [bytes](Options& o) { o.actionLogBudget = bytes; };
}

std::unique_ptr<Services> New(store::Store& st, const std::vector<Option>& options) {
    Options o;
    for (const Option& apply : options) apply(o);

    auto parts = std::make_shared<sharedParts>();
    // This is the store the modules will see: `st` itself, or the wrapper around it when a wake
    // function is set.
    store::Store* shared = &st;
    // The swap has to come before Deps is built; otherwise the modules would hold the bare store
    // and their commits would not pass through the wrapper.
    if (o.eventWake) {
        parts->wake = std::make_unique<wakeStore>(st, o.eventWake);
        shared = parts->wake.get();
    }
    // The system clock lives as long as the program.
    parts->clock =
        o.clock ? o.clock : std::shared_ptr<const base::Clock>(&base::RealClock(), [](const base::Clock*) {});

    // These are plain pointers that keep nothing alive: the clock and emitter belong to `parts`,
    // the store to `parts` or to the caller.
    const Deps deps{shared, parts->clock.get(), &parts->ev};
    auto s = std::make_unique<Services>();
    // The aggregate takes over the parts under a void pointer, which still destroys them as their
    // real type. As the first member declared it is destroyed last. A module pointer copied out
    // and kept after the aggregate is gone does not keep these parts alive.
    s->shared = parts;
    // From here to Roles no constructor is given another module, so these lines may change places.
    // The modules whose pointers go to Actions below must stay above it, or it would receive null.
    s->Lots = std::make_shared<LotsModule>(deps);
    s->Kits = std::make_shared<KitsModule>(deps);
    s->Entities = std::make_shared<EntitiesModule>(deps);
    s->Auth = std::make_shared<AuthModule>(deps, o.deviceKey.empty() ? auth::NewDeviceKey() : o.deviceKey);
    s->Cash = std::make_shared<CashModule>(deps);
    s->Checkout = std::make_shared<CheckoutModule>(deps);
    s->Customers = std::make_shared<CustomersModule>(deps);
    s->Fields = std::make_shared<FieldsModule>(deps);
    s->Exports = std::make_shared<ExportsModule>(deps);
    s->Events = std::make_shared<EventsModule>(deps);
    s->History = std::make_shared<HistoryModule>(deps);
    s->Products = std::make_shared<ProductsModule>(deps);
    s->Presentations = std::make_shared<PresentationsModule>(deps);
    s->Profile = std::make_shared<ProfileModule>(deps);
    s->Providers = std::make_shared<ProvidersModule>(deps);
    s->Reports = std::make_shared<ReportsModule>(deps);
    s->Setup = std::make_shared<SetupModule>(deps);
    s->Stock = std::make_shared<StockModule>(deps);
    s->Users = std::make_shared<UsersModule>(deps);
    s->Flags = std::make_shared<FlagsModule>(deps);
    s->Switches = std::make_shared<SwitchesModule>(deps);
    s->Config = std::make_shared<ConfigModule>(deps);
    s->Shortcuts = std::make_shared<ShortcutsModule>(deps);
    s->Tours = std::make_shared<ToursModule>(deps);
    s->Dashboard = std::make_shared<DashboardModule>(deps);
    s->Roles = std::make_shared<RolesModule>(deps);
    // The hub takes only the store, the wrapped one when there is a wrapper, and not the whole
    // Deps.
    s->UIEvents = std::make_shared<UIEventsHub>(shared);
    // The administration re-mirrors entities through the action host, so the host comes first.
    s->Actions = std::make_shared<ExtensionActions>(
        deps,
        ExtensionActionParts{s->Config.get(), s->Products.get(), s->Stock.get(), o.extIdentity, o.extSources,
                             s->UIEvents.get(), o.extHTTP, o.extInvoker, s->Entities.get(), s->Cash.get(),
                             s->Exports.get(), o.timers, o.diskRoom, o.actionLogBudget});
    // The extension sources go in as a raw pointer, which does not prolong their life, while the
    // checker, hooks and invoker are passed as shared pointers. The Options object itself ends
    // when New returns.
    s->Extensions = std::make_shared<ExtensionsModule>(
        deps, ExtensionsParts{o.extSources.get(), s->Entities.get(), s->Actions.get(), o.extChecker,
                              o.extHooks, o.extInvoker, o.extLimits});
    return s;
}

}  // namespace qv::service
