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

extern const domain::Error ErrProductNotFound;
extern const domain::Error ErrProductNoImage;
extern const domain::Error ErrInvalidExternalID;
// The store's unique index refused the external id.
extern const domain::Error ErrExternalIDTaken;
extern const domain::Error ErrMissingProductName;
extern const domain::Error ErrMissingDescription;
extern const domain::Error ErrMissingSku;
extern const domain::Error ErrMissingPrice;
extern const domain::Error ErrInvalidPrice;
extern const domain::Error ErrInvalidUnit;
extern const domain::Error ErrInvalidMinStock;
extern const domain::Error ErrNegativeTargetStock;
extern const domain::Error ErrTargetNotAboveMin;
extern const domain::Error ErrMissingProvider;
extern const domain::Error ErrTooManyProviders;
extern const domain::Error ErrInvalidProvider;
extern const domain::Error ErrInvalidCost;
extern const domain::Error ErrMissingCost;
extern const domain::Error ErrNegativeStock;
extern const domain::Error ErrStockTooLarge;
extern const domain::Error ErrKitUnsupported;
extern const domain::Error ErrKitHasStock;
extern const domain::Error ErrProductInKit;
extern const domain::Error ErrStockNotEditable;
extern const domain::Error ErrActionInvalidStock;
extern const domain::Error ErrActionTooManyProductIds;
extern const domain::Error ErrActionUnknownProvider;
extern const domain::Error ErrInvalidProviderFilter;
extern const domain::Error ErrInvalidOrder;
extern const domain::Error ErrInvalidPage;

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
// provider, defaults the unit to "piece", normalises the provider list and
// keeps the name in NFC. `stored`: the product being changed, whose texts an
// edit that leaves them as they are does not judge again.
void validateProduct(store::ProductRecord& product,
                     const std::optional<domain::Product>& stored = std::nullopt);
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
    domain::ActionProductsPage ActionList(const Context& ctx, const domain::ActionProductFilter& filter);
    // Each product's provider links with their costs; `byIds` keeps only the
    // filter's ProductIds (an empty list keeps none).
    domain::ActionProductCostsPage ActionCosts(const Context& ctx,
                                               const domain::ActionProductCostsFilter& filter, bool byIds);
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
