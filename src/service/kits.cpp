/*
 * Saves kit recipes and works out what selling a virtual kit takes from its components. Create and
 * Update both end in `save`, which validates the plain fields first and then does the kit checks,
 * the write and the event in one transaction. The free functions take the caller's store or
 * transaction instead of opening one. A sale reads its kit with `kitForSale` and hands it to
 * `virtualKitItem`; the lines of one sale must share the same `taken` map, or two of them could
 * count on the same stock.
 */
#include "service/kits.hpp"

#include <algorithm>
#include <utility>

#include "base/format.hpp"
#include "domain/entities.hpp"
#include "domain/saturate.hpp"
#include "domain/units.hpp"
#include "flags/flags.hpp"
#include "service/errors.hpp"
#include "service/field_values.hpp"
#include "service/products.hpp"
#include "service/store_calls.hpp"

namespace qv::service {

const domain::Error ErrKitsDisabled = domain::NotFound("feature-disabled", "Kits no está disponible.");
const domain::Error ErrKitNotFound = domain::NotFound("kit-not-found", "El kit no existe.");
const domain::Error ErrKitModeLocked =
    domain::NewError(409, "kit-mode-locked", "El kit ya tiene movimientos propios.");
const domain::Error ErrKitRecipeLocked = domain::NewError(
    409, "kit-recipe-locked", "No se puede cambiar la receta mientras el kit tiene existencia.");
const domain::Error ErrKitEmpty = domain::BadRequest("kit-empty", "Agrega al menos un componente.");
const domain::Error ErrKitTooManyComponents =
    domain::BadRequest("kit-too-many-components", "Un kit admite hasta 50 componentes.");
const domain::Error ErrKitSelfComponent =
    domain::BadRequest("kit-self-component", "Un kit no puede contenerse a sí mismo.");
const domain::Error ErrKitDuplicateComponent =
    domain::BadRequest("kit-duplicate-component", "Un componente está repetido.");
const domain::Error ErrKitComponentNotFound =
    domain::NotFound("kit-component-not-found", "El componente no existe.");
const domain::Error ErrKitNested = domain::BadRequest("kit-nested", "Un kit no puede contener otro kit.");
const domain::Error ErrKitComponentArchived =
    domain::NewError(409, "kit-component-archived", "El componente está archivado.");
// Shares the code "kit-empty" with ErrKitEmpty and ErrKitNothingToAssemble, so the code alone does
// not tell a client which of them occurred.
const domain::Error ErrKitWithoutComponents =
    domain::NewError(409, "kit-empty", "El kit no tiene componentes.");
// Also thrown by `fits64` for amounts of money, not only for quantities.
const domain::Error ErrQuantityTooLarge =
    domain::BadRequest("invalid-quantity", "La cantidad es demasiado grande.");
const domain::Error ErrKitQuantityInvalid =
    domain::BadRequest("kit-quantity-invalid",
                       "La cantidad de kits debe ser de 1 a 10000 y no exceder el máximo de componentes.");
const domain::Error ErrKitNotStocked =
    domain::NewError(409, "kit-not-stocked", "El kit no tiene existencia propia.");
const domain::Error ErrKitNothingToAssemble = domain::BadRequest("kit-empty", "El kit no tiene componentes.");

namespace {

constexpr size_t kMaxComponents = 50;

// A sum or product of money and quantities back in 64 bits, refused beyond them.
int64_t fits64(int128 v) {
    // Saturation changes a value only when it lies outside 64 bits, so an equal result can be
    // narrowed without loss.
    if (v != domain::SaturateInt64(v)) throw ErrQuantityTooLarge;
    return static_cast<int64_t>(v);
}

// `milli` thousandths at `cents` per unit, rounded half up.
int128 amountOf(int128 milli, int64_t cents) {
    // 1500 thousandths at 333 cents is 499500 + 500 = 500000, hence 500 cents for an exact 499.5.
    // `milli` is already 128 bits wide, so the product is computed in that width.
    return domain::FloorDiv(milli * cents + 500, 1000);
}

// Whether the requested recipe is the current one: as many components, each
// with its current quantity, a component named twice or not in the recipe
// counting as 0.
bool sameRecipe(const domain::Kit& kit, const std::vector<domain::KitComponentInput>& requested) {
    // With equal sizes, and each match used up below, passing the loop pairs the two recipes one
    // to one, whatever their order.
    if (requested.size() != kit.Components.size()) return false;
    std::map<std::string, int64_t> remaining;
    for (const domain::KitComponent& c : kit.Components) remaining[c.ComponentId] = c.QuantityMilli;
    for (const domain::KitComponentInput& r : requested) {
        auto found = remaining.find(r.ComponentId);
        // An unknown component asked for with quantity 0 therefore passes as equal; `save` still
        // refuses it, because `validateKitComponents` accepts no quantity below 1.
        const int64_t current = found != remaining.end() ? found->second : 0;
        // Without this, asking for A twice would match a recipe of A and B when A's quantity is
        // right both times.
        if (found != remaining.end()) remaining.erase(found);
        if (r.QuantityMilli != current) return false;
    }
    return true;
}

}  // namespace

void kitsEnabled(const Context& ctx, store::Store& st) {
    if (!loadModules(ctx, st).at(std::string(flags::FlagKits))) throw ErrKitsDisabled;
}

std::vector<store::KitComponentRecord> validateKitComponents(
    const Context& ctx, store::Store& st, std::string_view kitId,
    const std::vector<domain::KitComponentInput>& components, const std::set<std::string>& allowedArchived) {
    if (components.empty()) throw ErrKitEmpty;
    // Checked before the loop, which reads one product per component, so a request costs at most
    // 50 reads.
    if (components.size() > kMaxComponents) throw ErrKitTooManyComponents;
    std::set<std::string, std::less<>> seen;
    std::vector<store::KitComponentRecord> recipe;
    for (const domain::KitComponentInput& c : components) {
        // A new kit has no id yet, so it cannot name itself.
        if (!kitId.empty() && c.ComponentId == kitId) throw ErrKitSelfComponent;
        if (!seen.insert(c.ComponentId).second) throw ErrKitDuplicateComponent;
        domain::Product product;
        try {
            product = st.Products()->Get(ctx, c.ComponentId);
        } catch (const base::Error& e) {
            if (base::Is(e, store::ErrNotFound)) throw ErrKitComponentNotFound;
            throw;
        }
        // Refusing kits of either mode keeps recipes one level deep: a component's stock can be
        // drawn directly, without expanding another recipe or meeting a cycle.
        if (product.Kind == domain::ProductKindKit) throw ErrKitNested;
        if (product.ArchivedAt && !allowedArchived.contains(product.Id)) throw ErrKitComponentArchived;
        // Units that are not bulk take whole thousands only: 2000 passes, 1500 does not.
        if (c.QuantityMilli < 1 || c.QuantityMilli > MaxQuantityMilli ||
            (!domain::UnitIsBulk(product.Unit) && c.QuantityMilli % 1000 != 0)) {
            throw domain::ErrInvalidQuantity;
        }
        recipe.push_back({c.ComponentId, c.QuantityMilli});
    }
    return recipe;
}

void requireComponentStock(const domain::Kit& kit, const domain::KitComponent& component,
                           int64_t availableMilli, int64_t neededMilli) {
    // Comes before the stock comparison, so an archived component is refused however much it still
    // holds.
    if (component.Archived) {
        throw insufficientStock(
            base::Format("%s está archivado: no alcanza para armar %s.", component.Name, kit.Name));
    }
    // Stock below zero is reported as 0 in the message.
    if (availableMilli < neededMilli) {
        throw insufficientStock(
            base::Format("No hay suficiente stock de %s para armar %s (disponible: %s).", component.Name,
                         kit.Name, domain::FormatQty(std::max<int64_t>(availableMilli, 0), component.Unit)));
    }
}

domain::Kit kitForSale(const Context& ctx, store::Store& st, std::string_view kitId) {
    domain::Kit kit = guarded("No se pudo obtener el kit.", [&] { return st.Kits()->Get(ctx, kitId); });
    if (kit.Components.empty()) throw ErrKitWithoutComponents;
    return kit;
}

store::NewSaleItemRecord virtualKitItem(const domain::Kit& kit, int64_t quantityMilli,
                                        std::map<std::string, int64_t>& taken) {
    // The division drops any fraction, so callers must pass a multiple of 1000: 3000 means 3 kits.
    // The price above uses the undivided quantity and would no longer agree with the draws
    // otherwise.
    const int64_t kits = quantityMilli / 1000;
    store::NewSaleItemRecord item;
    item.ProductId = kit.Id;
    item.ProductName = kit.Name;
    item.UnitPriceCents = kit.PriceCents;
    item.Unit = std::string(domain::UnitPiece);
    item.QuantityMilli = quantityMilli;
    item.SubtotalCents = fits64(amountOf(quantityMilli, kit.PriceCents));

    int128 unitCost = 0;
    int128 lineCost = 0;
    bool costed = true;
    std::vector<std::pair<std::string, int64_t>> draws;
    for (const domain::KitComponent& c : kit.Components) {
        // Dividing the limit instead of multiplying the quantity avoids overflow in the test
        // itself, and guarantees that `needed` below fits. The `kits > 0` test keeps the division
        // from failing on zero.
        if (kits > 0 && c.QuantityMilli > MaxQuantityMilli / kits) throw ErrQuantityTooLarge;
        auto already = taken.find(c.ComponentId);
        // With 5000 in stock and 3000 taken by earlier lines, 2000 are left. The subtraction is
        // done in 128 bits and the result is clamped before it returns to 64.
        const int128 left =
            static_cast<int128>(c.StockMilli) - (already != taken.end() ? already->second : 0);
        const int64_t needed = c.QuantityMilli * kits;
        requireComponentStock(kit, c, domain::SaturateInt64(left < 0 ? 0 : left), needed);
        item.Components.push_back({c.ComponentId, c.Name, c.Unit, c.QuantityMilli, c.CostCents});
        if (c.CostCents) {
            unitCost += amountOf(c.QuantityMilli, *c.CostCents);
            // The line's cost is rounded from the whole draw, not multiplied up from the unit
            // cost. For 500 thousandths at 33 cents and 3 kits, the unit cost is 17 but the line
            // cost is 50, not 51.
            lineCost += amountOf(needed, *c.CostCents);
        } else {
            // One component without a cost leaves both costs of the item unset, so a partial sum
            // never passes for the full cost.
            costed = false;
        }
        draws.emplace_back(c.ComponentId, needed);
    }
    if (costed) {
        item.UnitCostCents = fits64(unitCost);
        item.CostCents = fits64(lineCost);
    }
    // Written only after the loop, so a throw on a later component leaves the map as it was.
    // Inside the loop a component listed twice would be measured against the same stock both
    // times; `validateKitComponents` refuses such recipes.
    for (const auto& [id, needed] : draws) taken[id] += needed;
    return item;
}

std::vector<domain::Kit> KitsModule::List(bool includeArchived) {
    const Context ctx;
    kitsEnabled(ctx, st_);
    return guarded("No se pudieron obtener los kits.",
                   [&] { return st_.Kits()->List(ctx, includeArchived); });
}

domain::Kit KitsModule::Get(std::string_view id) {
    const Context ctx;
    kitsEnabled(ctx, st_);
    return storeCall("No se pudo obtener el kit.", {{store::ErrNotFound, ErrKitNotFound}},
                     [&] { return st_.Kits()->Get(ctx, id); });
}

domain::Kit KitsModule::Create(const domain::User* user, const domain::KitInput& kit) {
    // The empty id is what tells `save` to create.
    return save(user, "", kit);
}

domain::Kit KitsModule::Update(const domain::User* user, std::string_view id, const domain::KitInput& kit) {
    // An empty id passed on to `save` would create a kit instead of failing. The module check runs
    // first, so a disabled module gives the same answer as for other ids.
    if (id.empty()) {
        kitsEnabled(Context(), st_);
        throw ErrKitNotFound;
    }
    return save(user, id, kit);
}

domain::Kit KitsModule::save(const domain::User* user, std::string_view id, const domain::KitInput& input) {
    const Context ctx;
    kitsEnabled(ctx, st_);
    requireUser(user);
    store::ProductRecord record;
    record.ExternalId = normalizeExternalID(input.ExternalId);
    domain::CheckKitModeInput(input.Mode);
    record.KitMode = input.Mode;
    record.Name = input.Name;
    record.Description = input.Description;
    record.Sku = input.Sku;
    record.PriceCents = input.PriceCents;
    record.IdProvider = input.IdProvider;
    record.Unit = std::string(domain::UnitPiece);
    // This read serves only `validateProduct`. The mode and recipe rules use a second read inside
    // the transaction, where the kit's state is the one being written over.
    const std::optional<domain::Product> stored =
        id.empty() ? std::nullopt
                   : findOrNone("No se pudo obtener el kit.", [&] { return st_.Products()->Get(ctx, id); });
    validateProduct(record, stored);

    constexpr std::string_view failed = "No se pudo guardar el kit.";
    // Each component has been read in the same transaction before the write, so a foreign key
    // failure is taken to mean the provider.
    const std::initializer_list<StoreAnswer> writeAnswers = {
        {store::ErrForeignKeyViolation, ErrProviderNotFound},
        {store::ErrConflict, ErrExternalIDTaken},
        {store::ErrNotFound, ErrKitNotFound},
    };
    domain::Kit saved;
    guarded(failed, [&] {
        ev_.withTx(ctx, st_, [&](store::Store& tx) {
            // A copy, because Create fills it in. `id` itself stays empty for a new kit and later
            // selects the created or updated event.
            std::string kitId(id);
            std::set<std::string> allowedArchived;
            if (!kitId.empty()) {
                const domain::Kit current = storeCall(failed, {{store::ErrNotFound, ErrKitNotFound}},
                                                      [&] { return tx.Kits()->Get(ctx, kitId); });
                // A request without a mode is judged as keeping the current one.
                const std::string_view mode =
                    input.Mode.empty() ? std::string_view(current.Mode) : input.Mode;
                if (current.Mode == domain::KitModeStocked) {
                    // Any recorded movement locks the mode, even if the stock has since returned
                    // to zero.
                    if (mode == domain::KitModeVirtual && tx.Stock()->CountProductMovements(ctx, kitId) > 0) {
                        throw ErrKitModeLocked;
                    }
                    // Tests for non-zero, so negative stock freezes the recipe as well. Listing
                    // the same components in another order is still accepted.
                    if (current.StockMilli != 0 && !sameRecipe(current, input.Components))
                        throw ErrKitRecipeLocked;
                }
                // Components already in the recipe may stay after being archived; otherwise
                // archiving one would block even a change of the kit's name.
                for (const domain::KitComponent& c : current.Components)
                    allowedArchived.insert(c.ComponentId);
            }
            const std::vector<store::KitComponentRecord> recipe =
                validateKitComponents(ctx, tx, kitId, input.Components, allowedArchived);
            skuNotPresentation(ctx, tx, record.Sku);
            externalIDAvailable(ctx, tx, record.ExternalId, kitId);
            storeCall(failed, writeAnswers, [&] {
                if (kitId.empty()) {
                    kitId = tx.Kits()->Create(ctx, record, recipe);
                } else {
                    tx.Kits()->Update(ctx, kitId, record, recipe);
                }
            });
            const int64_t now = now_.Now();
            // Providers and custom values hang on the kit's id, which a new kit has only after the
            // write above.
            setProductProviders(ctx, tx, kitId, now, record);
            applyCustomValues(ctx, tx, domain::EntityProduct, kitId, input.Fields);
            // Read back after the providers and custom values are stored, so the event is built
            // from the product as this transaction leaves it.
            const domain::Product product = tx.Products()->Get(ctx, kitId);
            ev_.emit(ctx, tx, id.empty() ? domain::EventProductCreated : domain::EventProductUpdated,
                     productEventData(product), now);
            // Returned to the caller only if the transaction then completes; a failure there
            // leaves by exception.
            saved = tx.Kits()->Get(ctx, kitId);
        });
    });
    return saved;
}

}  // namespace qv::service
