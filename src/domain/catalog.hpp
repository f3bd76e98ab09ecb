#pragma once

// The catalogue as it travels between the store, the services and the API:
// products, presentations, providers and their links, scan results, kits and
// kit assembly. Money in cents, quantities in thousandths of the base unit,
// times in Unix milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "domain/custom_fields.hpp"
#include "domain/errors.hpp"

namespace qv::domain {

// Values of `ProductKind`; fixed when the product is created.
inline constexpr std::string_view ProductKindSimple = "simple";
inline constexpr std::string_view ProductKindKit = "kit";

// Values of `KitMode`. A virtual kit has no stock of its own and sells from its
// components; a stocked kit is assembled ahead into its own stock.
inline constexpr std::string_view KitModeVirtual = "virtual";
inline constexpr std::string_view KitModeStocked = "stocked";

// Values of `ProductImageSize`: the thumbnail (at most 160 pixels a side) or
// the large image (at most 1024).
inline constexpr std::string_view ProductImageThumb = "thumb";
inline constexpr std::string_view ProductImageFull = "full";

// Values of `StockStatus`.
inline constexpr std::string_view StockOk = "ok";
inline constexpr std::string_view StockLow = "low";
inline constexpr std::string_view StockOut = "out";

extern const Error ErrInvalidImageSize;
extern const Error ErrKitModeInvalid;

// "thumb" or "full", exactly.
bool ProductImageSizeValid(std::string_view size);
// Throws ErrInvalidImageSize for anything but "thumb" and "full".
void CheckProductImageSize(std::string_view size);

// Empty (the caller's default), "virtual" or "stocked", exactly.
bool KitModeInputValid(std::string_view mode);
// Throws ErrKitModeInvalid unless KitModeInputValid.
void CheckKitModeInput(std::string_view mode);

// "out" at 0 or less; "low" when a minimum above 0 is set and the stock is at
// most that minimum; "ok" otherwise.
std::string StockStatusOf(int64_t stockMilli, int64_t minStockMilli);

// A provider as seen from a product.
struct ProviderRef {
    std::string Id;
    std::string Name;
    std::optional<int64_t> CostCents;  // absent for the primary provider in Product and at the checkout
};
QV_JSON_FIELDS(ProviderRef, (Id, "id"), (Name, "name"), (CostCents, "costCents", OmitEmpty))

// A pack size of a product with its own price and bar code.
struct Presentation {
    int64_t ImageVersion = 0;
    std::string Id;
    std::string ProductId;
    std::string Name;
    int64_t FactorMilli = 0;  // thousandths of the product's base unit in one pack
    int64_t PriceCents = 0;
    std::string Barcode;
    bool ForPurchase = false;  // at most one per product
};
QV_JSON_FIELDS(Presentation, (ImageVersion, "imageVersion", OmitEmpty), (Id, "id"), (ProductId, "productId"),
               (Name, "name"), (FactorMilli, "factorMilli"), (PriceCents, "priceCents"), (Barcode, "barcode"),
               (ForPurchase, "forPurchase"))

struct NewPresentation {
    std::string ProductId;
    std::string Name;
    int64_t FactorMilli = 0;
    int64_t PriceCents = 0;
    std::string Barcode;
    bool ForPurchase = false;
};
QV_JSON_FIELDS(NewPresentation, (ProductId, "productId"), (Name, "name"), (FactorMilli, "factorMilli"),
               (PriceCents, "priceCents"), (Barcode, "barcode"), (ForPurchase, "forPurchase"))

// A restock suggestion expressed in the product's purchase presentation.
struct SuggestedPresentation {
    std::string Id;
    std::string Name;
    int64_t FactorMilli = 0;
    int64_t Count = 0;
};
QV_JSON_FIELDS(SuggestedPresentation, (Id, "id"), (Name, "name"), (FactorMilli, "factorMilli"),
               (Count, "count"))

// Packs to order for `suggestedMilli`: rounded up; 1 when the factor is not above 0.
int64_t PacksToOrder(int64_t suggestedMilli, int64_t factorMilli);

struct Product {
    std::string KitMode;  // simple products carry "virtual"
    std::string Kind;
    std::optional<int64_t> ArchivedAt;  // absent = on sale
    int64_t CreatedAt = 0;
    std::string Id;
    std::string Name;
    std::string Description;
    std::string Sku;
    int64_t PriceCents = 0;
    std::string Unit;
    int64_t StockMilli = 0;
    int64_t MinStockMilli = 0;
    int64_t TargetStockMilli = 0;
    // Weighted average cost; absent = never captured, which is not 0. Left out
    // of every read made for the checkout.
    std::optional<int64_t> CostCents;
    std::string StockStatus;
    ProviderRef Provider;
    std::vector<ProviderRef> Providers;
    std::string ExternalId;
    int64_t ImageVersion = 0;
    std::vector<Presentation> Presentations;
    std::vector<CustomFieldValue> Fields;
};
QV_JSON_FIELDS(Product, (KitMode, "kitMode", OmitEmpty), (Kind, "kind"),
               (ArchivedAt, "archivedAt", OmitEmpty), (CreatedAt, "createdAt"), (Id, "id"), (Name, "name"),
               (Description, "description"), (Sku, "sku"), (PriceCents, "priceCents"), (Unit, "unit"),
               (StockMilli, "stockMilli"), (MinStockMilli, "minStockMilli"),
               (TargetStockMilli, "targetStockMilli"), (CostCents, "costCents", OmitEmpty),
               (StockStatus, "stockStatus"), (Provider, "provider"), (Providers, "providers", OmitEmpty),
               (ExternalId, "externalId", OmitEmpty), (ImageVersion, "imageVersion", OmitEmpty),
               (Presentations, "presentations", OmitEmpty), (Fields, "fields", OmitEmpty))

// The cost of a product from one provider, per base unit.
struct ProviderCost {
    std::string ProviderId;
    int64_t CostCents = 0;
};
QV_JSON_FIELDS(ProviderCost, (ProviderId, "providerId"), (CostCents, "costCents"))

// The request that creates a simple product.
struct NewProduct {
    std::string InitialLotCode;               // read only while lots are on
    std::optional<int64_t> InitialExpiresAt;  // read only while lots are on
    std::string Name;
    std::string Description;
    std::string Sku;
    int64_t PriceCents = 0;
    std::string Unit;  // empty = "piece"
    int64_t StockMilli = 0;
    std::optional<int64_t> CostCents;
    int64_t MinStockMilli = 0;
    int64_t TargetStockMilli = 0;
    std::string IdProvider;
    std::vector<std::string> ProviderIds;
    std::vector<ProviderCost> ProviderCosts;
    std::string ExternalId;
    // Absent leaves the record without values; present (even empty) is stored.
    std::optional<std::vector<CustomFieldValue>> Fields;
};
QV_JSON_FIELDS(NewProduct, (InitialLotCode, "initialLotCode", OmitEmpty),
               (InitialExpiresAt, "initialExpiresAt", OmitEmpty), (Name, "name"),
               (Description, "description"), (Sku, "sku"), (PriceCents, "priceCents"), (Unit, "unit"),
               (StockMilli, "stockMilli"), (CostCents, "costCents", OmitEmpty),
               (MinStockMilli, "minStockMilli"), (TargetStockMilli, "targetStockMilli"),
               (IdProvider, "idProvider"), (ProviderIds, "providerIds"),
               (ProviderCosts, "providerCosts", OmitEmpty), (ExternalId, "externalId"),
               (Fields, "fields", OmitEmpty))

// The body of updating a product.
struct DataProduct {
    std::string Id;
    std::string Name;
    std::string Description;
    std::string Sku;
    int64_t PriceCents = 0;
    std::string Unit;
    std::optional<int64_t> CostCents;
    int64_t MinStockMilli = 0;
    int64_t TargetStockMilli = 0;
    std::string IdProvider;
    std::vector<std::string> ProviderIds;
    std::vector<ProviderCost> ProviderCosts;
    std::string ExternalId;
    // Absent leaves the stored values untouched; present (even empty) replaces them.
    std::optional<std::vector<CustomFieldValue>> Fields;
};
QV_JSON_FIELDS(DataProduct, (Id, "id"), (Name, "name"), (Description, "description"), (Sku, "sku"),
               (PriceCents, "priceCents"), (Unit, "unit"), (CostCents, "costCents", OmitEmpty),
               (MinStockMilli, "minStockMilli"), (TargetStockMilli, "targetStockMilli"),
               (IdProvider, "idProvider"), (ProviderIds, "providerIds"),
               (ProviderCosts, "providerCosts", OmitEmpty), (ExternalId, "externalId"),
               (Fields, "fields", OmitEmpty))

// One page of the product list.
struct ProductPage {
    std::vector<Product> Items;
    int64_t Total = 0;  // products passing the filters, over all pages
};
QV_JSON_FIELDS(ProductPage, (Items, "items", NeverNull), (Total, "total"))

struct ProductImageResult {
    int64_t ImageVersion = 0;
};
QV_JSON_FIELDS(ProductImageResult, (ImageVersion, "imageVersion"))

// A supplier.
struct Provider {
    std::string Id;
    std::string Name;
    std::string Phone;
    std::string Email;  // lower case
    std::string Rfc;
    std::string LegalName;
    std::string Note;
    int64_t CreditDays = 0;  // 0 = cash
    // Absent in an update leaves the stored values alone; written [] when absent.
    std::optional<std::vector<CustomFieldValue>> Fields;
};
QV_JSON_FIELDS(Provider, (Id, "id"), (Name, "name"), (Phone, "phone"), (Email, "email"), (Rfc, "rfc"),
               (LegalName, "legalName"), (Note, "note"), (CreditDays, "creditDays"),
               (Fields, "fields", NeverNull))

struct NewProvider {
    std::string Name;
    std::string Phone;
    std::string Email;
    std::string Rfc;
    std::string LegalName;
    std::string Note;
    int64_t CreditDays = 0;
    std::optional<std::vector<CustomFieldValue>> Fields;  // absent leaves the stored values alone
};
QV_JSON_FIELDS(NewProvider, (Name, "name"), (Phone, "phone"), (Email, "email"), (Rfc, "rfc"),
               (LegalName, "legalName"), (Note, "note"), (CreditDays, "creditDays"), (Fields, "fields"))

// A simple product as seen from one of its providers.
struct ProviderProduct {
    std::string Id;
    std::string Name;
    std::string Sku;
    std::string Unit;
    int64_t StockMilli = 0;
    bool IsPrimary = false;
    int64_t ProviderStockMilli = 0;  // the part still in this provider's cost layers
};
QV_JSON_FIELDS(ProviderProduct, (Id, "id"), (Name, "name"), (Sku, "sku"), (Unit, "unit"),
               (StockMilli, "stockMilli"), (IsPrimary, "isPrimary"),
               (ProviderStockMilli, "providerStockMilli"))

struct ProviderHistory {
    std::vector<ProviderProduct> Products;  // by product name
};
QV_JSON_FIELDS(ProviderHistory, (Products, "products", NeverNull))

// The stock of one product held in one provider's cost layers.
struct ProductProviderStock {
    std::string ProviderId;
    std::string ProviderName;
    bool IsPrimary = false;
    int64_t RemainingMilli = 0;
};
QV_JSON_FIELDS(ProductProviderStock, (ProviderId, "providerId"), (ProviderName, "providerName"),
               (IsPrimary, "isPrimary"), (RemainingMilli, "remainingMilli"))

// What a scanned code found: the product (without costs, with its
// presentations) and, for a presentation's bar code, that presentation.
struct ScanResult {
    domain::Product Product;
    std::optional<domain::Presentation> Presentation;
};
QV_JSON_FIELDS(ScanResult, (Product, "product"), (Presentation, "presentation", OmitEmpty))

// One line of a kit's recipe. CostCents and PriceCents weigh the kit cost
// split and are never sent.
struct KitComponent {
    std::string ComponentId;
    std::string Name;
    std::string Unit;
    int64_t QuantityMilli = 0;  // in one kit
    int64_t StockMilli = 0;
    bool Archived = false;
    std::optional<int64_t> CostCents;
    int64_t PriceCents = 0;
};
QV_JSON_FIELDS(KitComponent, (ComponentId, "componentId"), (Name, "name"), (Unit, "unit"),
               (QuantityMilli, "quantityMilli"), (StockMilli, "stockMilli"), (Archived, "archived"))

// A kit with its recipe and what its components allow.
struct Kit {
    std::string Mode;
    int64_t StockMilli = 0;                  // own stock of a stocked kit; 0 for a virtual one
    int64_t AssemblableMilli = 0;            // whole kits the components allow, times 1000
    std::optional<int64_t> RecipeCostCents;  // null when any component has no cost
    std::string Kind;
    std::string Id;
    int64_t CreatedAt = 0;
    std::string Name;
    std::string Description;
    std::string Sku;
    int64_t PriceCents = 0;
    std::string Unit;
    ProviderRef Provider;
    std::vector<ProviderRef> Providers;
    std::optional<int64_t> ArchivedAt;
    std::string ExternalId;
    std::vector<CustomFieldValue> Fields;
    int64_t ImageVersion = 0;
    std::vector<KitComponent> Components;  // by component name, then id
    int64_t AvailableMilli = 0;
    std::string LimitingComponentId;
    std::optional<int64_t> CostCents;
    int64_t SuggestedPriceCents = 0;
};
QV_JSON_FIELDS(Kit, (Mode, "mode"), (StockMilli, "stockMilli"), (AssemblableMilli, "assemblableMilli"),
               (RecipeCostCents, "recipeCostCents"), (Kind, "kind"), (Id, "id"), (CreatedAt, "createdAt"),
               (Name, "name"), (Description, "description"), (Sku, "sku"), (PriceCents, "priceCents"),
               (Unit, "unit"), (Provider, "provider"), (Providers, "providers", OmitEmpty),
               (ArchivedAt, "archivedAt", OmitEmpty), (ExternalId, "externalId", OmitEmpty),
               (Fields, "fields", OmitEmpty), (ImageVersion, "imageVersion", OmitEmpty),
               (Components, "components", NeverNull), (AvailableMilli, "availableMilli"),
               (LimitingComponentId, "limitingComponentId"), (CostCents, "costCents"),
               (SuggestedPriceCents, "suggestedPriceCents"))

// Whole kits one component allows: 0 when it is archived or its quantity is
// below 1, else its stock (negative taken as 0) divided by its quantity.
int64_t KitsAllowed(const KitComponent& component);

// The amount of `quantityMilli` thousandths at `unitCents` per unit, rounded half
// up: unit × whole units + (unit × remaining thousandths + 500) / 1000.
int64_t ComponentAmountCents(int64_t unitCents, int64_t quantityMilli);

// Builds a kit from its product row and recipe (in recipe order): copies the
// product's identity, fixes the unit to "piece" and works out what the
// components allow, the recipe cost and price, and the stock, availability and
// cost by mode (a stocked kit takes the product's own stock and average cost).
// Providers and custom fields are left for the caller.
Kit KitFromProduct(const Product& product, std::vector<KitComponent> components);

// A kit as search and scan list it among products: kind "kit", unit "piece",
// the available quantity as stock, "ok" or "out" (never "low") and no cost.
Product ProductFromKit(const Kit& kit);

// One recipe line as the caller sends it.
struct KitComponentInput {
    std::string ComponentId;
    int64_t QuantityMilli = 0;
};
QV_JSON_FIELDS(KitComponentInput, (ComponentId, "componentId"), (QuantityMilli, "quantityMilli"))

// The request that creates or updates a kit.
struct KitInput {
    std::string Mode;  // empty = "virtual" on creation, unchanged on update
    std::string Name;
    std::string Description;
    std::string Sku;
    int64_t PriceCents = 0;
    std::string IdProvider;
    std::string ExternalId;
    std::vector<KitComponentInput> Components;  // the whole recipe
    std::optional<std::vector<CustomFieldValue>> Fields;
};
QV_JSON_FIELDS(KitInput, (Mode, "mode", OmitEmpty), (Name, "name"), (Description, "description"),
               (Sku, "sku"), (PriceCents, "priceCents"), (IdProvider, "idProvider"),
               (ExternalId, "externalId"), (Components, "components"), (Fields, "fields", OmitEmpty))

struct KitAssemblyComponent {
    std::string ComponentId;
    std::string Name;
    int64_t QuantityMilli = 0;  // negative on assembly, positive on disassembly
    int64_t StockAfterMilli = 0;
    std::optional<int64_t> UnitCostCents;  // null when part of the consumed stock had no cost
};
QV_JSON_FIELDS(KitAssemblyComponent, (ComponentId, "componentId"), (Name, "name"),
               (QuantityMilli, "quantityMilli"), (StockAfterMilli, "stockAfterMilli"),
               (UnitCostCents, "unitCostCents"))

// The result of assembling or disassembling stocked kits.
struct KitAssembly {
    std::string KitId;
    int64_t Quantity = 0;
    std::string RefId;  // shared by every stock move of the operation
    std::optional<int64_t> UnitCostCents;
    int64_t StockAfterMilli = 0;
    std::vector<KitAssemblyComponent> Components;  // in recipe order
};
QV_JSON_FIELDS(KitAssembly, (KitId, "kitId"), (Quantity, "quantity"), (RefId, "refId"),
               (UnitCostCents, "unitCostCents"), (StockAfterMilli, "stockAfterMilli"),
               (Components, "components"))

}  // namespace qv::domain
