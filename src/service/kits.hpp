#pragma once

// Kits: products made of other products in fixed quantities. A virtual kit
// has no stock of its own and is sold from its components; a stocked kit is
// assembled ahead into stock of its own. Everything here sits behind the
// feature module "kits".
//
// A stocked kit may turn virtual only while it has never moved stock, and its
// recipe is frozen while it holds stock.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/catalog.hpp"
#include "domain/errors.hpp"
#include "domain/users.hpp"
#include "service/events.hpp"
#include "service/module.hpp"
#include "store/repos.hpp"

namespace qv::service {

extern const domain::Error ErrKitsDisabled;
extern const domain::Error ErrKitNotFound;
extern const domain::Error ErrKitModeLocked;
extern const domain::Error ErrKitRecipeLocked;
extern const domain::Error ErrKitEmpty;
extern const domain::Error ErrKitTooManyComponents;
extern const domain::Error ErrKitSelfComponent;
extern const domain::Error ErrKitDuplicateComponent;
extern const domain::Error ErrKitComponentNotFound;
extern const domain::Error ErrKitNested;
extern const domain::Error ErrKitComponentArchived;
// A virtual kit sold without a recipe.
extern const domain::Error ErrKitWithoutComponents;
// A quantity whose product with a kit's recipe leaves the accepted range.
extern const domain::Error ErrQuantityTooLarge;
extern const domain::Error ErrKitQuantityInvalid;
extern const domain::Error ErrKitNotStocked;
// Assembling or taking apart a stocked kit without a recipe.
extern const domain::Error ErrKitNothingToAssemble;

// Most kits one assembly or disassembly handles.
inline constexpr int64_t MaxKitsPerAssembly = 10'000;

// Throws ErrKitsDisabled while the module "kits" is off; reads through `st`.
void kitsEnabled(const Context& ctx, store::Store& st);

// The recipe rows of the requested components, in request order. `kitId` is
// empty for a new kit; components in `allowedArchived` may stay although
// archived. Store failures pass on unchanged.
std::vector<store::KitComponentRecord> validateKitComponents(
    const Context& ctx, store::Store& st, std::string_view kitId,
    const std::vector<domain::KitComponentInput>& components, const std::set<std::string>& allowedArchived);

// What the sale of a virtual kit needs, for the checkout.
//
// The kit of a sale line, read inside the sale's transaction: internal-error
// when it cannot be read, ErrKitWithoutComponents without a recipe.
domain::Kit kitForSale(const Context& ctx, store::Store& st, std::string_view kitId);

// The sale item of `quantityMilli` (whole kits) of the virtual kit: priced at
// the kit's price and checked against what its components hold beyond
// `taken` (product id -> quantity the sale already takes). Its components
// carry their per-kit quantities and costs; the item's cost is known only
// when every component's is. Only when every component passes does `taken`
// grow by what the line draws. Throws ErrQuantityTooLarge and
// "insufficient-stock".
store::NewSaleItemRecord virtualKitItem(const domain::Kit& kit, int64_t quantityMilli,
                                        std::map<std::string, int64_t>& taken);

// Throws "insufficient-stock" when the component cannot give `neededMilli`
// towards the kit: it is archived, or `availableMilli` falls short.
void requireComponentStock(const domain::Kit& kit, const domain::KitComponent& component,
                           int64_t availableMilli, int64_t neededMilli);

class KitsModule final {
public:
    explicit KitsModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st), ev_(*deps.ev) {}

    // By name, then id; archived kits only when asked.
    std::vector<domain::Kit> List(bool includeArchived);
    domain::Kit Get(std::string_view id);
    domain::Kit Create(const domain::User* user, const domain::KitInput& kit);
    domain::Kit Update(const domain::User* user, std::string_view id, const domain::KitInput& kit);

    // Turns component stock into `quantity` whole kits of a stocked kit, or
    // kits back into component stock. Costs move with the stock, exactly: the
    // kits enter at the cost of the component stock drawn for them, and kits
    // taken apart hand their drawn cost to the components. With "lots" on,
    // the new stock expires with the earliest stock drawn for it. Every move
    // of one operation shares one new reference.
    domain::KitAssembly Assemble(const domain::User* user, std::string_view kitId, int64_t quantity);
    domain::KitAssembly Disassemble(const domain::User* user, std::string_view kitId, int64_t quantity);

private:
    domain::KitAssembly assembly(const domain::User* user, std::string_view kitId, int64_t quantity,
                                 bool disassemble);

    // Creates the kit when `id` is empty, else updates it.
    domain::Kit save(const domain::User* user, std::string_view id, const domain::KitInput& input);

    const base::Clock& now_;
    store::Store& st_;
    eventEmitter& ev_;
};

}  // namespace qv::service
