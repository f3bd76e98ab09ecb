/*
 * Holds the catalogue's input checks, stock rules and kit arithmetic, plus the JSON definitions of
 * its records. KitFromProduct ties the arithmetic together: it copies a product row, runs
 * KitsAllowed and ComponentAmountCents over the recipe, then picks stock and cost by mode.
 * ProductFromKit turns the result back into a product for listings. Products and sums that could
 * pass 64 bits are formed in 128 bits and saturated at the end.
 */
#include "domain/catalog.hpp"

#include <utility>

#include "domain/saturate.hpp"
#include "domain/units.hpp"

namespace qv::domain {

const Error ErrInvalidImageSize = BadRequest("invalid-image-size", "El tamaño de imagen no es válido.");
const Error ErrKitModeInvalid = BadRequest("kit-mode-invalid", "El modo del kit no es válido.");

bool ProductImageSizeValid(std::string_view size) {
    return size == ProductImageThumb || size == ProductImageFull;
}

void CheckProductImageSize(std::string_view size) {
    if (!ProductImageSizeValid(size)) throw ErrInvalidImageSize;
}

bool KitModeInputValid(std::string_view mode) {
    return mode.empty() || mode == KitModeVirtual || mode == KitModeStocked;
}

void CheckKitModeInput(std::string_view mode) {
    if (!KitModeInputValid(mode)) throw ErrKitModeInvalid;
}

std::string StockStatusOf(int64_t stockMilli, int64_t minStockMilli) {
    // Tested before the minimum, so stock 0 with a minimum of 5000 is "out", not "low".
    if (stockMilli <= 0) return std::string(StockOut);
    if (minStockMilli > 0 && stockMilli <= minStockMilli) return std::string(StockLow);
    return std::string(StockOk);
}

int64_t PacksToOrder(int64_t suggestedMilli, int64_t factorMilli) {
    if (factorMilli <= 0) return 1;
    // Negating before and after a floor division rounds up: 4000 over 3000 gives floor(-4000 /
    // 3000) = -2, so 2 packs. Widening first keeps the negation of the smallest 64-bit value from
    // overflowing.
    return SaturateInt64(-FloorDiv(-static_cast<int128>(suggestedMilli), factorMilli));
}

int64_t KitsAllowed(const KitComponent& component) {
    // The quantity test also keeps a zero divisor away from the division below.
    if (component.Archived || component.QuantityMilli < 1) return 0;
    int64_t stock = component.StockMilli < 0 ? 0 : component.StockMilli;
    return stock / component.QuantityMilli;
}

int64_t ComponentAmountCents(int64_t unitCents, int64_t quantityMilli) {
    // Rounding down keeps the remainder in 0..999 even for a negative quantity. For 2500 at 333: 2
    // × 333 = 666, plus (166500 + 500) / 1000 = 167, gives 833.
    int128 whole = FloorDiv(quantityMilli, 1000);
    int128 rest = static_cast<int128>(quantityMilli) - whole * 1000;
    return SaturateInt64(static_cast<int128>(unitCents) * whole +
                         FloorDiv(static_cast<int128>(unitCents) * rest + 500, 1000));
}

Kit KitFromProduct(const Product& product, std::vector<KitComponent> components) {
    Kit kit;
    kit.Mode = product.KitMode;
    kit.Kind = product.Kind;
    kit.Id = product.Id;
    kit.CreatedAt = product.CreatedAt;
    kit.Name = product.Name;
    kit.Description = product.Description;
    kit.Sku = product.Sku;
    kit.PriceCents = product.PriceCents;
    kit.Unit = std::string(UnitPiece);
    kit.Provider = product.Provider;
    kit.ArchivedAt = product.ArchivedAt;
    kit.ExternalId = product.ExternalId;
    kit.ImageVersion = product.ImageVersion;
    kit.Components = std::move(components);

    // The first component with the fewest kits names the limit; a later tie
    // does not replace it.
    int64_t fewest = 0;
    // Needed because fewest starts at 0: without the flag no component could fall below it and no
    // limit would be named.
    bool first = true;
    int128 cost = 0;
    int128 price = 0;
    // Stays true for an empty recipe, whose cost is therefore 0 rather than absent.
    bool costKnown = true;
    for (const KitComponent& c : kit.Components) {
        int64_t allowed = KitsAllowed(c);
        if (first || allowed < fewest) {
            fewest = allowed;
            kit.LimitingComponentId = c.ComponentId;
            first = false;
        }
        if (c.CostCents) {
            cost += ComponentAmountCents(*c.CostCents, c.QuantityMilli);
        } else {
            // The loop carries on, since the limit and the suggested price still need the
            // remaining components.
            costKnown = false;
        }
        price += ComponentAmountCents(c.PriceCents, c.QuantityMilli);
    }
    kit.AssemblableMilli = SaturateInt64(static_cast<int128>(fewest) * 1000);
    if (costKnown) kit.RecipeCostCents = SaturateInt64(cost);
    kit.SuggestedPriceCents = SaturateInt64(price);

    if (kit.Mode == KitModeStocked) {
        kit.StockMilli = product.StockMilli;
        kit.AvailableMilli = product.StockMilli;
        kit.CostCents = product.CostCents;
    } else {
        // A virtual kit ignores the stock and cost held in the product row.
        kit.StockMilli = 0;
        kit.AvailableMilli = kit.AssemblableMilli;
        kit.CostCents = kit.RecipeCostCents;
    }
    return kit;
}

Product ProductFromKit(const Kit& kit) {
    Product p;
    p.KitMode = kit.Mode;
    p.Kind = std::string(ProductKindKit);
    p.CreatedAt = kit.CreatedAt;
    p.Id = kit.Id;
    p.Name = kit.Name;
    p.Description = kit.Description;
    p.Sku = kit.Sku;
    p.PriceCents = kit.PriceCents;
    p.Unit = std::string(UnitPiece);
    // Uses the available quantity because a virtual kit's own stock is 0.
    p.StockMilli = kit.AvailableMilli;
    p.StockStatus = std::string(kit.AvailableMilli > 0 ? StockOk : StockOut);
    p.Provider = kit.Provider;
    p.Providers = kit.Providers;
    p.ExternalId = kit.ExternalId;
    p.ImageVersion = kit.ImageVersion;
    return p;
}

QV_JSON_DEFINE(ProviderRef)
QV_JSON_DEFINE(Presentation)
QV_JSON_DEFINE(NewPresentation)
QV_JSON_DEFINE(SuggestedPresentation)
QV_JSON_DEFINE(Product)
QV_JSON_DEFINE(ProviderCost)
QV_JSON_DEFINE(NewProduct)
QV_JSON_DEFINE(DataProduct)
QV_JSON_DEFINE(ProductPage)
QV_JSON_DEFINE(ProductImageResult)
QV_JSON_DEFINE(Provider)
QV_JSON_DEFINE(NewProvider)
QV_JSON_DEFINE(ProviderProduct)
QV_JSON_DEFINE(ProviderHistory)
QV_JSON_DEFINE(ProductProviderStock)
QV_JSON_DEFINE(ScanResult)
QV_JSON_DEFINE(KitComponent)
QV_JSON_DEFINE(Kit)
QV_JSON_DEFINE(KitComponentInput)
QV_JSON_DEFINE(KitInput)
QV_JSON_DEFINE(KitAssemblyComponent)
QV_JSON_DEFINE(KitAssembly)

}  // namespace qv::domain
