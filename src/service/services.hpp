#pragma once

// The service layer: one aggregate, Services, with one module per area of
// the shop. New builds it once at start-up; the HTTP API calls the modules,
// the extension runtime reaches the shop through Actions.
//
// How modules are added:
// - A module is a final class in a file of its own (roles.hpp, cash.hpp, ...),
//   constructed from Deps (module.hpp): the shared store, clock and emitter.
// - Services names it by a forward declaration below, and New (services.cpp)
//   includes its header and builds it with one line.
// - An area whose work is not done yet has its class already, with no
//   operations. The work that builds it adds the operations to that class;
//   an operation declared before it is written answers through notBuilt
//   (internal-error), never with an empty success.
// - The form of an operation that the HTTP API calls takes no context: it
//   runs on a fresh background Context. An operation that another module,
//   the checkout, returns or the extension action host may call inside its
//   own transaction also has a form whose first parameters are
//   (const Context& ctx, store::Store& st, ...): it reads and writes only
//   through `st`, never through the module's own store, and runs its writes
//   through st.WithTx(ctx, ...) or the emitter's withTx(ctx, st, ...), which
//   join the caller's transaction under a savepoint when `st` is one. The
//   context-free form is then one line: `return Op(Context{}, st_, ...);`.
// - Inside a transaction nothing reaches for the module's own store: the
//   SQLite store refuses a second transaction, or a write on another
//   connection, to a thread that holds a transaction of the same database,
//   at once and logged as a fault of the program (it would otherwise wait
//   for its own write lock and fail after the busy timeout). Reads there
//   would see only what was committed.
// - To go on after a failed operation inside its own transaction, a caller
//   runs the operation in a nested WithTx: its savepoint takes back what the
//   operation wrote.
//
// Threads: modules are shared by every request thread at once; what a module
// keeps in memory is guarded by its own mutex.
//
// Failure convention: operations throw domain::Error. A failure that is not
// one is logged as "service: <message>: <cause>" and becomes internal-error
// (errors.hpp); an operation that needs an acting user and has none throws
// ErrRequiredLogin first.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/disk_room.hpp"
#include "base/timers.hpp"
#include "extension/package.hpp"
#include "store/store.hpp"

namespace qv::service {

// What the extension runtime hands to the service layer.
class ExtensionHooks;
class ExtensionHTTP;
class ExtensionInvoker;
class ExtensionSources;

class AuthModule;
class CashModule;
class CheckoutModule;
class ConfigModule;
class CustomersModule;
class DashboardModule;
class EntitiesModule;
class EventsModule;
class ExportsModule;
class ExtensionActions;
class ExtensionsModule;
class FieldsModule;
class FlagsModule;
class HistoryModule;
class KitsModule;
class LotsModule;
class PresentationsModule;
class ProductsModule;
class ProfileModule;
class ProvidersModule;
class ReportsModule;
class RolesModule;
class SetupModule;
class ShortcutsModule;
class StockModule;
class SwitchesModule;
class ToursModule;
class UIEventsHub;
class UsersModule;

struct Options {
    // Source of "now" for the modules that stamp times; the system clock when unset.
    std::shared_ptr<const base::Clock> clock;
    // Called after a commit that stored events; when set, the store is wrapped to notice them.
    std::function<void()> eventWake;
    std::shared_ptr<extension::Checker> extChecker;
    std::shared_ptr<ExtensionHooks> extHooks;
    std::shared_ptr<ExtensionHTTP> extHTTP;
    // Per-machine identifier of an extension.
    std::function<std::string(std::string_view extensionId)> extIdentity;
    std::shared_ptr<ExtensionSources> extSources;
    std::shared_ptr<ExtensionInvoker> extInvoker;
    // Runs the sweeps of waiting export files; must outlive the services.
    // The process-wide timer thread when null.
    base::TimerSource* timers = nullptr;
    // Package size limits of the administration; no option sets them, so each
    // takes the package reader's default.
    extension::Limits extLimits;
    // The free space kept for the shop's own writes: below its floor what
    // extensions would store is refused. None: not watched.
    std::shared_ptr<const base::DiskRoom> diskRoom;
    // Signs the device tokens of sign-in. Empty: a random key of this run,
    // so its tokens end with the process.
    std::string deviceKey;
    // What one extension's action records of a day may take before they are
    // only counted; 0: the action log's own budget.
    int64_t actionLogBudget = 0;
};

// Changes one field of the options; New applies them in order, so a later
// option of the same kind wins.
using Option = std::function<void(Options&)>;

Option WithClock(std::shared_ptr<const base::Clock> clock);
Option WithEventWake(std::function<void()> wake);
Option WithExtensionChecker(std::shared_ptr<extension::Checker> checker);
Option WithExtensionHooks(std::shared_ptr<ExtensionHooks> hooks);
Option WithExtensionHTTP(std::shared_ptr<ExtensionHTTP> client);
Option WithExtensionSources(std::shared_ptr<ExtensionSources> sources);
Option WithExtensionInvoker(std::shared_ptr<ExtensionInvoker> invoker);
Option WithExtensionIdentity(std::function<std::string(std::string_view extensionId)> identity);
Option WithTimers(base::TimerSource* timers);
Option WithDiskRoom(std::shared_ptr<const base::DiskRoom> room);
Option WithDeviceKey(std::string key);
Option WithActionLogBudget(int64_t bytes);

struct Services {
    // What the modules share (store wrapper, clock, emitter); released after them.
    std::shared_ptr<void> shared;

    std::shared_ptr<FlagsModule> Flags;
    std::shared_ptr<LotsModule> Lots;
    std::shared_ptr<KitsModule> Kits;
    std::shared_ptr<EntitiesModule> Entities;
    std::shared_ptr<SwitchesModule> Switches;
    std::shared_ptr<AuthModule> Auth;
    std::shared_ptr<CashModule> Cash;
    std::shared_ptr<CheckoutModule> Checkout;
    std::shared_ptr<ConfigModule> Config;
    std::shared_ptr<CustomersModule> Customers;
    std::shared_ptr<FieldsModule> Fields;
    std::shared_ptr<ExportsModule> Exports;
    std::shared_ptr<EventsModule> Events;
    std::shared_ptr<ExtensionsModule> Extensions;
    std::shared_ptr<ExtensionActions> Actions;
    std::shared_ptr<UIEventsHub> UIEvents;
    std::shared_ptr<HistoryModule> History;
    std::shared_ptr<ProductsModule> Products;
    std::shared_ptr<PresentationsModule> Presentations;
    std::shared_ptr<ProfileModule> Profile;
    std::shared_ptr<ShortcutsModule> Shortcuts;
    std::shared_ptr<ToursModule> Tours;
    std::shared_ptr<DashboardModule> Dashboard;
    std::shared_ptr<ProvidersModule> Providers;
    std::shared_ptr<ReportsModule> Reports;
    std::shared_ptr<SetupModule> Setup;
    std::shared_ptr<StockModule> Stock;
    std::shared_ptr<RolesModule> Roles;
    std::shared_ptr<UsersModule> Users;
};

// Builds every module over `st`, which must outlive the result. Starts
// nothing and never fails.
std::unique_ptr<Services> New(store::Store& st, const std::vector<Option>& options = {});

}  // namespace qv::service
