#pragma once

// Products of the catalogue: creating, updating, archiving and deleting simple
// products with their provider links, costs, initial stock and custom values;
// the whole catalogue, the products screen's pages, the sale screen's search,
// scanning, low stock and restock suggestions; and their pictures. A product's
// picture is a pair of JPEGs (full and thumbnail) stored under a version, the
// upload's time in Unix milliseconds, which the product's imageVersion repeats
// so clients know when to fetch it again.
//
// The validation, external-id, SKU and provider-link steps are shared with the
// kits and with the extension actions, which also run the creation and update
// steps inside their own transactions. Stock and cost change only through the
// emitter's moveStock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/action_payloads_catalog.hpp"
#include "domain/catalog.hpp"
#include "domain/errors.hpp"
#include "domain/events.hpp"
#include "domain/inventory.hpp"
#include "domain/users.hpp"
#include "flags/flags.hpp"
#include "service/events.hpp"
#include "service/module.hpp"
#include "service/providers.hpp"
#include "store/repos.hpp"

namespace qv::service {

inline const domain::Error ErrProductNotFound =
    domain::NotFound("product-not-found", "El producto no existe.");
inline const domain::Error ErrProductNoImage = domain::NotFound("no-image", "El producto no tiene imagen.");
inline const domain::Error ErrInvalidExternalID = domain::BadRequest(
    "invalid-external-id", "El ID externo solo admite letras, números y . _ : - (hasta 64 caracteres).");
// The store's unique index refused the external id.
inline const domain::Error ErrExternalIDTaken =
    domain::NewError(409, "duplicate-external-id", "Ya existe otro producto con ese ID externo.");
inline const domain::Error ErrMissingProductName = domain::BadRequest("missing-name", "Falta un nombre.");
inline const domain::Error ErrMissingDescription =
    domain::BadRequest("missing-description", "Falta una descripción.");
inline const domain::Error ErrMissingSku = domain::BadRequest("missing-sku", "Falta un SKU.");
inline const domain::Error ErrMissingPrice = domain::BadRequest("missing-price", "Falta un precio.");
inline const domain::Error ErrInvalidPrice =
    domain::BadRequest("invalid-price", "El precio es demasiado grande.");
inline const domain::Error ErrInvalidUnit =
    domain::BadRequest("invalid-unit", "La unidad debe ser pieza, kg o l.");
inline const domain::Error ErrInvalidMinStock =
    domain::BadRequest("invalid-min-stock", "El stock mínimo no puede ser negativo.");
inline const domain::Error ErrNegativeTargetStock =
    domain::BadRequest("invalid-target-stock", "El stock objetivo no puede ser negativo.");
inline const domain::Error ErrTargetNotAboveMin =
    domain::BadRequest("invalid-target-stock", "El stock objetivo debe ser mayor que el mínimo.");
inline const domain::Error ErrMissingProvider = domain::BadRequest("missing-provider", "Falta un proveedor.");
inline const domain::Error ErrTooManyProviders =
    domain::BadRequest("too-many-providers", "Un producto no puede tener más de 20 proveedores.");
inline const domain::Error ErrInvalidProvider =
    domain::BadRequest("invalid-provider", "Hay un costo de un proveedor que no está vinculado al producto.");
inline const domain::Error ErrInvalidCost =
    domain::BadRequest("invalid-cost", "El costo no puede ser negativo.");
inline const domain::Error ErrMissingCost = domain::BadRequest("missing-cost", "Falta el costo.");
inline const domain::Error ErrNegativeStock =
    domain::BadRequest("invalid-stock", "El stock inicial no puede ser negativo.");
inline const domain::Error ErrStockTooLarge =
    domain::BadRequest("invalid-stock", "El stock inicial es demasiado grande.");
inline const domain::Error ErrKitUnsupported =
    domain::NewError(409, "kit-unsupported", "Edita el kit desde el catálogo de kits.");
inline const domain::Error ErrKitHasStock = domain::NewError(
    409, "kit-has-stock", "El kit tiene existencia: desármalo o registra la merma antes de borrarlo.");
inline const domain::Error ErrProductInKit =
    domain::NewError(409, "product-in-kit", "El producto es componente de un kit.");
inline const domain::Error ErrStockNotEditable =
    domain::BadRequest("stock-not-editable", "La existencia solo cambia con un ajuste de existencias.");
inline const domain::Error ErrActionInvalidStock =
    domain::BadRequest("invalid-stock", "La existencia inicial no es válida.");
inline const domain::Error ErrActionTooManyProductIds =
    domain::BadRequest("too-many-products", "productIds admite hasta 200 productos.");
inline const domain::Error ErrActionUnknownProvider =
    domain::BadRequest("invalid-provider", "El proveedor no existe.");
inline const domain::Error ErrInvalidProviderFilter =
    domain::BadRequest("invalid-provider-filter", "Elige 50 proveedores o menos.");
inline const domain::Error ErrInvalidOrder = domain::BadRequest("invalid-order", "El orden no es válido.");
inline const domain::Error ErrInvalidPage = domain::BadRequest("invalid-page", "La paginación no es válida.");

// The message of a product list that could not be read.
inline constexpr std::string_view kProductListFailed = "No se pudo obtener la lista de productos.";

// Limits of the catalogue.
inline constexpr int64_t MaxPriceCents = 10'000'000'000;
inline constexpr int64_t MaxCostCents = 10'000'000'000;
inline constexpr int64_t MaxQuantityMilli = 1'000'000'000;

// "duplicate-external-id" naming the product that holds the id.
domain::Error duplicateExternalID(std::string_view holderName);
// "code-not-found" quoting the scanned code.
domain::Error codeNotFound(std::string_view code);

// The effective feature modules read through `st`; internal-error when they
// cannot be read.
flags::Values loadModules(const Context& ctx, store::Store& st);

// The trimmed external id, empty for none. Throws ErrInvalidExternalID.
std::string normalizeExternalID(std::string_view externalId);
// Throws duplicate-external-id when a product or kit other than `ownId`
// ("" when creating) holds the id.
void externalIDAvailable(const Context& ctx, store::Store& st, std::string_view externalId,
                         std::string_view ownId);
// Throws duplicate-barcode when the SKU is some presentation's bar code.
void skuNotPresentation(const Context& ctx, store::Store& st, std::string_view sku);
// Checks the record in the order its failures are reported; trims the primary
// provider, defaults the unit to "piece" and normalises the provider list.
void validateProduct(store::ProductRecord& product);
// The given ids then the primary, trimmed, without empty ones, ones holding a
// comma and repeats; at most 20 (ErrTooManyProviders).
std::vector<std::string> normalizeProviderIds(std::string_view primaryId,
                                              const std::vector<std::string>& ids);
// Provider id -> cost; every provider must be linked and every cost in range.
std::map<std::string, int64_t> providerCostMap(const std::vector<std::string>& linkedIds,
                                               const std::vector<domain::ProviderCost>& costs);
// The costs of a new product: every linked provider gets its own cost or the
// general one (ErrMissingCost when there is neither); the product's cost is
// the general one, else the primary provider's.
void createCosts(store::ProductRecord& product, std::optional<int64_t> generalCost,
                 const std::vector<domain::ProviderCost>& costs);
// Replaces the product's provider links with the record's (the primary alone
// when it lists none) and writes the record's per-provider costs.
void setProductProviders(const Context& ctx, store::Store& st, std::string_view productId, int64_t at,
                         const store::ProductRecord& product);
// Fills each product's linked providers with their costs; one read for all.
void withProductProviders(const Context& ctx, store::Store& st, std::vector<domain::Product>& products);
// Fills each product's custom values; one read for all.
void attachProductFields(const Context& ctx, store::Store& st, std::vector<domain::Product>& products);
// The payload of the product events.
domain::ProductEventData productEventData(const domain::Product& product);

// The record an extension's update of `product` starts from: its fields and
// provider links, never its costs. internal-error when the links cannot be read.
store::ProductRecord productFields(const Context& ctx, store::Store& st, const domain::Product& product);
// Lays the keys the input carries over the record; stock and cost are not
// part of it.
void applyActionInput(store::ProductRecord& record, const domain::ActionProductInput& input);
// The fields an extension sees that differ, in a fixed order; the
// description is named without its texts.
domain::ActionSummary productSummary(const store::ProductRecord& before, const store::ProductRecord& after);

// What the creation step stores.
struct ProductCreation {
    store::ProductRecord Product;  // validated, with its costs
    int64_t StockMilli = 0;        // initial stock; 0 records no move
    std::optional<int64_t> CostCents;
    std::string LotCode;  // of the initial stock
    std::optional<int64_t> ExpiresAt;
};

// What the update step changes.
struct ProductUpdate {
    domain::Product Current;       // the product as stored now
    store::ProductRecord Product;  // validated
    // A new general cost: recorded as a "cost" move when it differs.
    std::optional<int64_t> CostCents;
    // Given and true: the provider links stay as they are.
    std::optional<bool> KeepProviders;
};

// The filters and page of the products screen.
struct ProductPageParams {
    bool IncludeArchived = false;
    std::vector<std::string> ProviderIds;
    std::string Query;
    bool NoCostOnly = false;
    std::string Order;
    int64_t Limit = 0;
    int64_t Offset = 0;
};

class ProductsModule final {
public:
    explicit ProductsModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st), ev_(*deps.ev) {}

    void Create(const domain::User* user, const domain::NewProduct& product);
    // Refuses kits (ErrKitUnsupported).
    void Update(const domain::User* user, const domain::DataProduct& product);
    // Products and kits; a stocked kit only without stock.
    void Delete(std::string_view id);
    // Archives or restores a product or kit; nothing is written when it is
    // already in that state.
    domain::Product SetArchived(const domain::User* user, std::string_view id, bool archived);
    domain::Product SetArchived(const Context& ctx, store::Store& st, const domain::User* user,
                                std::string_view id, bool archived);
    // Every simple product, archived ones too, by name, with providers, costs and custom values.
    std::vector<domain::Product> GetAll();

    domain::ProductPage Page(const ProductPageParams& params);
    // Active simple products (and kits while "kits" is on) whose name or SKU
    // contains the text; no costs.
    std::vector<domain::Product> Find(std::string_view text);
    // A presentation's bar code, else an active simple product's SKU, else
    // (with "kits" on) a kit's SKU; no costs.
    domain::ScanResult Scan(std::string_view code);
    std::vector<domain::Product> LowStock();
    std::vector<domain::RestockGroup> Restock();

    // Normalises the upload (imaging.hpp) outside any transaction, then stores
    // the pair with the wall-clock time as its version. A failed upload leaves
    // the earlier picture and version as they were.
    domain::ProductImageResult SetImage(const domain::User* user, std::string_view productId,
                                        std::string_view upload);
    // Sets imageVersion to 0 and removes the picture; a product without one is no error.
    void DeleteImage(std::string_view productId);
    // The stored JPEG of size "full" or "thumb" with its version.
    store::StoredImage Image(std::string_view productId, std::string_view size);

    // The products an extension lists, in id order by keyset.
    domain::ActionProductsPage ActionList(const domain::ActionProductFilter& filter);
    // Each product's provider links with their costs; `byIds` keeps only the
    // filter's ProductIds (an empty list keeps none).
    domain::ActionProductCostsPage ActionCosts(const domain::ActionProductCostsFilter& filter, bool byIds);
    // An extension's creation or update of the product with the external id,
    // inside `st`'s transaction (or one of its own).
    domain::ActionUpsertResult Upsert(const Context& ctx, store::Store& st, const domain::User* user,
                                      std::string_view externalId, const domain::ActionProductInput& input);
    domain::ActionPriceResult SetPrice(const Context& ctx, store::Store& st, const domain::User* user,
                                       std::string_view externalId, std::optional<int64_t> priceCents);

    // The creation step, inside the caller's transaction: the product, its
    // provider links, the initial move and "core.product.created". Returns the
    // product as stored.
    domain::Product createTx(const Context& ctx, store::Store& tx, const domain::User& user,
                             const ProductCreation& in);
    // The update step, inside the caller's transaction, ending with
    // "core.product.updated".
    void updateTx(const Context& ctx, store::Store& tx, const domain::User& user, const ProductUpdate& in);

private:
    const base::Clock& now_;
    store::Store& st_;
    eventEmitter& ev_;
};

}  // namespace qv::service
