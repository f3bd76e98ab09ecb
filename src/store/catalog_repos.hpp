#pragma once

// Repositories of the catalogue: products and kits (one kind of row),
// presentations, providers, product-provider links with each provider's cost,
// and the images of products, presentations and the store's logo.
//
// Every product read fills the product's own fields and leaves Providers,
// Presentations and Fields empty for the caller; Provider carries the primary
// provider's id and name without a cost; StockStatus is worked out on read.
// Reads by key throw ErrNotFound; list reads return an empty list. Table
// checks that an operation does not name arrive as plain errors.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/catalog.hpp"

namespace qv::store {

// Order of a product page. Any value but these two, the empty one included,
// orders by name, then id.
using ProductOrder = std::string;
// Creation time descending, then name, then id.
inline constexpr std::string_view ProductOrderNewest = "newest";
// Creation time ascending, then name, then id.
inline constexpr std::string_view ProductOrderOldest = "oldest";

// The stored fields of a product or kit to create or update.
struct ProductRecord {
    // Kits only: "virtual" or "stocked"; empty is "virtual" on create and no
    // change on update.
    std::string KitMode;
    std::string IdProvider;  // primary provider; must exist
    // Not stored by the product and kit repositories: callers hand it to
    // ProductProviderRepo::SetProviders.
    std::vector<std::string> ProviderIds;
    std::string Name;
    std::string Description;
    std::string Sku;
    int64_t PriceCents = 0;
    std::string Unit;
    int64_t MinStockMilli = 0;  // 0: no minimum
    int64_t TargetStockMilli = 0;
    // Initial cost on create; ignored on update (cost changes through stock moves only).
    std::optional<int64_t> CostCents;
    // Provider id -> cost; callers hand it to ProductProviderRepo::SetCosts.
    std::map<std::string, int64_t> ProviderCosts;
    std::string ExternalId;  // empty: none; unique within the tenant when set
};

// One line of a kit's recipe.
struct KitComponentRecord {
    std::string ComponentId;  // must exist, not the kit itself, once per kit
    int64_t QuantityMilli = 0;
};

// The kinds of a keyset page of products.
struct ProductKeysetQuery {
    bool Simple = false;   // simple products
    bool Stocked = false;  // kits of mode "stocked"
    bool IncludeArchived = false;
};

// One page of the product list.
struct ProductPageQuery {
    bool IncludeArchived = false;
    std::string Query;  // name or SKU contains it, ASCII case ignored; empty keeps all
    bool NoCostOnly = false;
    std::vector<std::string> ProviderIds;  // linked to one of them; empty keeps all
    ProductOrder Order;
    int64_t Limit = 0;
    int64_t Offset = 0;
};

// Image bytes and the version they were stored under.
struct StoredImage {
    std::string Bytes;
    int64_t Version = 0;
};

// Simple products, unless said otherwise.
class ProductRepo {
public:
    virtual ~ProductRepo() = default;

    // Returns the new id; stock 0 and the record's initial cost.
    // ErrForeignKeyViolation for a missing provider; ErrConflict for a taken external id.
    virtual std::string Create(const Context& ctx, const ProductRecord& product) = 0;
    // A product of either kind with everything that hangs on it; sale lines
    // keep their copies. ErrNotFound; ErrForeignKeyViolation while a kit uses it.
    virtual void Delete(const Context& ctx, std::string_view id) = 0;
    // Name or SKU contains the text; archived included; by name.
    virtual std::vector<domain::Product> Find(const Context& ctx, std::string_view text) = 0;
    // Either kind. ErrNotFound, at once for an empty id.
    virtual domain::Product FindByExternalID(const Context& ctx, std::string_view externalId) = 0;
    // SKU equal byte for byte; archived included; by name.
    virtual std::vector<domain::Product> FindBySku(const Context& ctx, std::string_view sku) = 0;
    // Either kind. ErrNotFound.
    virtual domain::Product Get(const Context& ctx, std::string_view id) = 0;
    // Archived included; by name.
    virtual std::vector<domain::Product> List(const Context& ctx) = 0;
    // Keyset page of the query's products with an id above `afterId`, in id
    // order, at most `limit`.
    virtual std::vector<domain::Product> ListAfter(const Context& ctx, const ProductKeysetQuery& query,
                                                   std::string_view afterId, int64_t limit) = 0;
    // Out of stock or at most the minimum; out first, then by stock, then name.
    virtual std::vector<domain::Product> ListLowStock(const Context& ctx) = 0;
    // One page and the count of every match, read in one transaction.
    virtual domain::ProductPage ListPage(const Context& ctx, const ProductPageQuery& query) = 0;
    // Archives at `at`, or brings back when absent. ErrNotFound.
    virtual void SetArchived(const Context& ctx, std::string_view id, std::optional<int64_t> at) = 0;
    // Either kind; stock, cost, kind, kit mode and image version stay.
    // ErrNotFound; ErrForeignKeyViolation; ErrConflict for a taken external id.
    virtual void Update(const Context& ctx, std::string_view id, const ProductRecord& product) = 0;
};

// Kits: products of kind "kit" with a recipe. Create, Update, Get and List
// are atomic by themselves.
class KitRepo {
public:
    virtual ~KitRepo() = default;

    // Returns the new id. ErrForeignKeyViolation for a missing component;
    // ErrConflict for a component listed twice.
    virtual std::string Create(const Context& ctx, const ProductRecord& kit,
                               const std::vector<KitComponentRecord>& components) = 0;
    // With components (by name, then id), custom values, providers and the
    // derived availability, cost and price. ErrNotFound when no kit has the id.
    virtual domain::Kit Get(const Context& ctx, std::string_view id) = 0;
    // By name, then id, each read as Get reads it.
    virtual std::vector<domain::Kit> List(const Context& ctx, bool includeArchived) = 0;
    // The same kits as plain products, without components.
    virtual std::vector<domain::Product> ListProducts(const Context& ctx, bool includeArchived) = 0;
    // Updates the kit's fields (unit "piece", minimum 0, kit mode when given)
    // and replaces its recipe. ErrNotFound.
    virtual void Update(const Context& ctx, std::string_view id, const ProductRecord& kit,
                        const std::vector<KitComponentRecord>& components) = 0;
};

// Pack sizes of products. At most one presentation of a product carries the
// purchase mark; barcodes are unique within the tenant (empty ones excepted).
class PresentationRepo {
public:
    virtual ~PresentationRepo() = default;

    // Clears the purchase mark of the product's presentations but exceptId
    // (empty: all of them).
    virtual void ClearForPurchase(const Context& ctx, std::string_view productId,
                                  std::string_view exceptId) = 0;
    // Returns the new id. ErrConflict for a taken barcode or a second purchase
    // mark; ErrForeignKeyViolation for a missing product.
    virtual std::string Create(const Context& ctx, const domain::NewPresentation& presentation) = 0;
    // With its image. ErrNotFound.
    virtual void Delete(const Context& ctx, std::string_view id) = 0;
    // ErrNotFound.
    virtual domain::Presentation Get(const Context& ctx, std::string_view id) = 0;
    // ErrNotFound, at once for an empty barcode.
    virtual domain::Presentation GetByBarcode(const Context& ctx, std::string_view barcode) = 0;
    // By product id, factor, name; no lookup for an empty list.
    virtual std::vector<domain::Presentation> ListByProducts(const Context& ctx,
                                                             const std::vector<std::string>& productIds) = 0;
    // Every presentation with the purchase mark, in no particular order.
    virtual std::vector<domain::Presentation> ListForPurchase(const Context& ctx) = 0;
    // Sets name, factor, price, barcode and purchase mark of presentation.Id.
    // ErrNotFound; ErrConflict as in Create.
    virtual void Update(const Context& ctx, const domain::Presentation& presentation) = 0;
};

// Providers. RFCs are unique within the tenant, except the empty one and the
// generic "XAXX010101000".
class ProviderRepo {
public:
    virtual ~ProviderRepo() = default;

    // Returns the new id; Fields are not stored here. ErrConflict for a taken RFC.
    virtual std::string Create(const Context& ctx, const domain::NewProvider& provider) = 0;
    // With its product links. ErrNotFound; ErrForeignKeyViolation while it is
    // a product's primary provider or stock layers or draws refer to it.
    virtual void Delete(const Context& ctx, std::string_view id) = 0;
    // By name, each without Fields (left for the caller).
    virtual std::vector<domain::Provider> List(const Context& ctx) = 0;
    // Sets the stored fields of provider.Id. ErrNotFound; ErrConflict for a taken RFC.
    virtual void Update(const Context& ctx, const domain::Provider& provider) = 0;
};

// Links between products and providers, each with that provider's cost.
// Link, SetCosts and SetProviders are atomic by themselves.
class ProductProviderRepo {
public:
    virtual ~ProductProviderRepo() = default;

    // Links as a non-primary provider without a cost; an existing link stays.
    // ErrForeignKeyViolation for a missing product or provider.
    virtual void Link(const Context& ctx, std::string_view productId, std::string_view providerId,
                      int64_t at) = 0;
    // Product id -> its providers with their costs, primary first, then by
    // name; products without links are missing.
    virtual std::map<std::string, std::vector<domain::ProviderRef>> ListByProducts(
        const Context& ctx, const std::vector<std::string>& productIds) = 0;
    // The provider's products by name, with the stock still in its layers.
    virtual std::vector<domain::ProviderProduct> ListProducts(const Context& ctx,
                                                              std::string_view providerId) = 0;
    // Providers linked to the product or holding its stock in open layers;
    // primary first, then by name, then id.
    virtual std::vector<domain::ProductProviderStock> ListStock(const Context& ctx,
                                                                std::string_view productId) = 0;
    // Sets the cost of each listed provider's link; others keep theirs.
    // ErrForeignKeyViolation, with nothing changed, for a provider not linked.
    virtual void SetCosts(const Context& ctx, std::string_view productId,
                          const std::map<std::string, int64_t>& costs) = 0;
    // Replaces the product's providers, keeping the costs of those that stay.
    // ErrForeignKeyViolation, with nothing changed, when the primary is not
    // listed or a product or provider is missing. The product's own primary
    // reference is set by ProductRepo::Update.
    virtual void SetProviders(const Context& ctx, std::string_view productId, std::string_view primaryId,
                              const std::vector<std::string>& providerIds, int64_t at) = 0;
};

// A product's image pair (large JPEG and thumbnail).
class ProductImageRepo {
public:
    virtual ~ProductImageRepo() = default;

    // Sets the product's image version to 0 and deletes the image; returns
    // whether there was one. Atomic by itself. ErrNotFound for a missing product.
    virtual bool Delete(const Context& ctx, std::string_view productId) = 0;
    // The large image for "full", the thumbnail for any other size. ErrNotFound.
    virtual StoredImage Get(const Context& ctx, std::string_view productId, std::string_view size) = 0;
    // Only inside WithTx (ErrRequiresTx): sets the product's image version,
    // then stores both images under it. ErrNotFound for a missing product.
    virtual void Put(const Context& ctx, std::string_view productId, std::string_view full,
                     std::string_view thumbnail, int64_t version) = 0;
};

// A presentation's image pair; the same rules as ProductImageRepo.
class PresentationImageRepo {
public:
    virtual ~PresentationImageRepo() = default;

    virtual bool Delete(const Context& ctx, std::string_view presentationId) = 0;
    virtual StoredImage Get(const Context& ctx, std::string_view presentationId, std::string_view size) = 0;
    virtual void Put(const Context& ctx, std::string_view presentationId, std::string_view full,
                     std::string_view thumbnail, int64_t version) = 0;
};

// The store's logo (PNG); its version lives in the settings.
class StoreLogoRepo {
public:
    virtual ~StoreLogoRepo() = default;

    // Sets the logo version to 0 (when there are settings) and deletes the
    // logo; returns whether there was one. Atomic by itself.
    virtual bool Delete(const Context& ctx) = 0;
    // ErrNotFound when there is none.
    virtual StoredImage Get(const Context& ctx) = 0;
    // Only inside WithTx (ErrRequiresTx): sets the settings' logo version,
    // then stores the PNG. ErrNotFound while the tenant has no settings.
    virtual void Put(const Context& ctx, std::string_view image, int64_t version) = 0;
};

}  // namespace qv::store
