/*
 * Checks, writes and lists the catalogue's products. A create or update request is turned into a
 * store record, normalised and validated before the write transaction opens; createTx or updateTx
 * then writes the record, its provider links and any stock or cost move, and emits an event built
 * from the row read back. Validation has to come before the cost steps, which match costs against
 * the provider list it normalises. Custom values are written last, in the same transaction.
 * Archiving and deleting read the product first and emit their event from that copy.
 */
#include "service/products.hpp"

#include <algorithm>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/entities.hpp"
#include "domain/names.hpp"
#include "domain/stock.hpp"
#include "domain/units.hpp"
#include "service/errors.hpp"
#include "service/field_values.hpp"
#include "service/lot_rule.hpp"
#include "service/store_calls.hpp"
#include "store/errors.hpp"

namespace qv::service {

const domain::Error ErrProductNotFound = domain::NotFound("product-not-found", "El producto no existe.");
const domain::Error ErrProductNoImage = domain::NotFound("no-image", "El producto no tiene imagen.");
const domain::Error ErrInvalidExternalID = domain::BadRequest(
    "invalid-external-id", "El ID externo solo admite letras, números y . _ : - (hasta 64 caracteres).");
// Raised when the write itself conflicts, for instance because another writer took the id after
// externalIDAvailable had looked. At that point the holder is unknown, so the text cannot name it
// as duplicateExternalID does.
const domain::Error ErrExternalIDTaken =
    domain::NewError(409, "duplicate-external-id", "Ya existe otro producto con ese ID externo.");
const domain::Error ErrMissingProductName = domain::BadRequest("missing-name", "Falta un nombre.");
const domain::Error ErrMissingDescription =
    domain::BadRequest("missing-description", "Falta una descripción.");
const domain::Error ErrMissingSku = domain::BadRequest("missing-sku", "Falta un SKU.");
const domain::Error ErrMissingPrice = domain::BadRequest("missing-price", "Falta un precio.");
const domain::Error ErrInvalidPrice = domain::BadRequest("invalid-price", "El precio es demasiado grande.");
const domain::Error ErrInvalidUnit = domain::BadRequest("invalid-unit", "La unidad debe ser pieza, kg o l.");
const domain::Error ErrInvalidMinStock =
    domain::BadRequest("invalid-min-stock", "El stock mínimo no puede ser negativo.");
const domain::Error ErrNegativeTargetStock =
    domain::BadRequest("invalid-target-stock", "El stock objetivo no puede ser negativo.");
// Has the same code as ErrNegativeTargetStock; only the message tells the two apart.
const domain::Error ErrTargetNotAboveMin =
    domain::BadRequest("invalid-target-stock", "El stock objetivo debe ser mayor que el mínimo.");
const domain::Error ErrMissingProvider = domain::BadRequest("missing-provider", "Falta un proveedor.");
const domain::Error ErrTooManyProviders =
    domain::BadRequest("too-many-providers", "Un producto no puede tener más de 20 proveedores.");
const domain::Error ErrInvalidProvider =
    domain::BadRequest("invalid-provider", "Hay un costo de un proveedor que no está vinculado al producto.");
const domain::Error ErrInvalidCost = domain::BadRequest("invalid-cost", "El costo no puede ser negativo.");
const domain::Error ErrMissingCost = domain::BadRequest("missing-cost", "Falta el costo.");
const domain::Error ErrNegativeStock =
    domain::BadRequest("invalid-stock", "El stock inicial no puede ser negativo.");
const domain::Error ErrStockTooLarge =
    domain::BadRequest("invalid-stock", "El stock inicial es demasiado grande.");
const domain::Error ErrKitUnsupported =
    domain::NewError(409, "kit-unsupported", "Edita el kit desde el catálogo de kits.");
const domain::Error ErrKitHasStock = domain::NewError(
    409, "kit-has-stock", "El kit tiene existencia: desármalo o registra la merma antes de borrarlo.");
const domain::Error ErrProductInKit =
    domain::NewError(409, "product-in-kit", "El producto es componente de un kit.");
const domain::Error ErrStockNotEditable =
    domain::BadRequest("stock-not-editable", "La existencia solo cambia con un ajuste de existencias.");
const domain::Error ErrActionInvalidStock =
    domain::BadRequest("invalid-stock", "La existencia inicial no es válida.");
const domain::Error ErrActionTooManyProductIds =
    domain::BadRequest("too-many-products", "productIds admite hasta 200 productos.");
const domain::Error ErrActionUnknownProvider =
    domain::BadRequest("invalid-provider", "El proveedor no existe.");
const domain::Error ErrInvalidProviderFilter =
    domain::BadRequest("invalid-provider-filter", "Elige 50 proveedores o menos.");
const domain::Error ErrInvalidOrder = domain::BadRequest("invalid-order", "El orden no es válido.");
const domain::Error ErrInvalidPage = domain::BadRequest("invalid-page", "La paginación no es válida.");

namespace {

// Bytes and characters are the same count here, because externalIDChar admits only ASCII.
constexpr size_t kMaxExternalIDBytes = 64;
constexpr size_t kMaxProviders = 20;
constexpr std::string_view kReadBackFailed = "No se pudo obtener el producto.";
constexpr std::string_view kEventFailed = "No se pudo registrar el evento del producto.";

// Explicit ASCII ranges keep the result independent of the locale. An "ñ" or an accented letter is
// refused, since its UTF-8 bytes fall outside all of them.
bool externalIDChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '-';
}

// Quantities are in thousandths: 2000 is two pieces and passes, 2500 does not. Zero and -2000 pass
// as well, so callers have to check the sign themselves.
bool wholePieces(int64_t milli) {
    return milli % 1000 == 0;
}

// An absent cost passes; whether one is required is for the caller to decide. Both limits are
// inclusive, so 0 and MaxCostCents are accepted.
void checkCost(std::optional<int64_t> cost) {
    if (cost && (*cost < 0 || *cost > MaxCostCents)) throw ErrInvalidCost;
}

// The product record of a create or update request, before validation.
template <class Request>
store::ProductRecord recordOf(const Request& r, std::string externalId) {
    // Costs are not copied here. Create fills them through createCosts and Update sets the
    // per-provider ones itself, in both cases after validateProduct has normalised the provider
    // list.
    store::ProductRecord p;
    p.IdProvider = r.IdProvider;
    p.ProviderIds = r.ProviderIds;
    p.Name = r.Name;
    p.Description = r.Description;
    p.Sku = r.Sku;
    p.PriceCents = r.PriceCents;
    p.Unit = r.Unit;
    p.MinStockMilli = r.MinStockMilli;
    p.TargetStockMilli = r.TargetStockMilli;
    p.ExternalId = std::move(externalId);
    return p;
}

// The product as stored, read back inside the write's transaction.
domain::Product readBack(const Context& ctx, store::Store& tx, std::string_view id) {
    return guarded(kReadBackFailed, [&] { return tx.Products()->Get(ctx, id); });
}

}  // namespace

// Same status and code as ErrExternalIDTaken, so clients can handle both alike; only the message
// differs.
domain::Error duplicateExternalID(std::string_view holderName) {
    return domain::NewError(409, "duplicate-external-id",
                            base::Format("Ya existe un producto con ese ID externo (%s).", holderName));
}

domain::Error codeNotFound(std::string_view code) {
    return domain::NotFound("code-not-found", base::Format("Ningún producto tiene el código %q.", code));
}

flags::Values loadModules(const Context& ctx, store::Store& st) {
    return guarded("No se pudieron leer los módulos.", [&] { return flags::Load(ctx, st); });
}

std::string normalizeExternalID(std::string_view externalId) {
    const std::string_view id = base::TrimSpace(externalId);
    // The length is measured after trimming, and a blank id passes as empty because all_of holds
    // for an empty range. " A-1 " becomes "A-1", while "A 1" throws for its inner space.
    if (id.size() > kMaxExternalIDBytes || !std::all_of(id.begin(), id.end(), externalIDChar)) {
        throw ErrInvalidExternalID;
    }
    return std::string(id);
}

void externalIDAvailable(const Context& ctx, store::Store& st, std::string_view externalId,
                         std::string_view ownId) {
    // Empty means the product has no external id, and any number of products may lack one.
    if (externalId.empty()) return;
    const auto holder = findOrNone("No se pudo comprobar el ID externo.",
                                   [&] { return st.Products()->FindByExternalID(ctx, externalId); });
    // An update that keeps its external id finds the product itself as holder, so the ids are
    // compared instead of refusing whenever there is a holder.
    if (holder && holder->Id != ownId) throw duplicateExternalID(holder->Name);
}

// Scanning tries presentation bar codes before SKUs, so a SKU equal to one would be hidden behind
// that presentation. There is no exception for the product's own presentations.
void skuNotPresentation(const Context& ctx, store::Store& st, std::string_view sku) {
    const auto holder = findOrNone("No se pudo comprobar el SKU.",
                                   [&] { return st.Presentations()->GetByBarcode(ctx, sku); });
    if (holder) {
        throw domain::NewError(
            409, "duplicate-barcode",
            base::Format("El SKU ya es el código de barras de la presentación %s.", holder->Name));
    }
}

void validateProduct(store::ProductRecord& p, const std::optional<domain::Product>& stored) {
    // createCosts and createTx look up the primary's cost by this text among trimmed ids; with
    // blanks left around it they would miss it.
    p.IdProvider = std::string(base::TrimSpace(p.IdProvider));
    // Has to precede the unit checks below, so that a request without a unit is judged as pieces.
    if (p.Unit.empty()) p.Unit = std::string(domain::UnitPiece);
    if (p.Name.empty()) throw ErrMissingProductName;
    // The stored text goes along so that an edit which leaves the name alone is not refused for
    // it. The description and the SKU are handled the same way.
    p.Name = domain::KeepName(p.Name, "El nombre del producto",
                              domain::StoredField(stored, &domain::Product::Name));
    if (p.Description.empty()) throw ErrMissingDescription;
    p.Description = domain::KeepLines(p.Description, "La descripción",
                                      domain::StoredField(stored, &domain::Product::Description));
    if (p.Sku.empty()) throw ErrMissingSku;
    p.Sku = domain::KeepText(p.Sku, "El SKU", domain::StoredField(stored, &domain::Product::Sku));
    // Zero counts as missing, so a product cannot be saved with a free price; MaxPriceCents itself
    // is still accepted.
    if (p.PriceCents <= 0) throw ErrMissingPrice;
    if (p.PriceCents > MaxPriceCents) throw ErrInvalidPrice;
    if (!domain::UnitValid(p.Unit)) throw ErrInvalidUnit;
    if (p.MinStockMilli < 0) throw ErrInvalidMinStock;
    if (p.TargetStockMilli < 0) throw ErrNegativeTargetStock;
    // A target of 0 means no target and goes with any minimum. Otherwise the target must be
    // strictly greater: minimum 5000 with target 5000 is refused, with target 6000 it passes.
    if (p.TargetStockMilli > 0 && p.MinStockMilli >= p.TargetStockMilli) throw ErrTargetNotAboveMin;
    // For a unit that is not bulk, a minimum of 1500 is refused as one and a half pieces; bulk
    // units may have fractions.
    if (!domain::UnitIsBulk(p.Unit) && !(wholePieces(p.MinStockMilli) && wholePieces(p.TargetStockMilli))) {
        throw domain::ErrInvalidQuantity;
    }
    if (p.IdProvider.empty()) throw ErrMissingProvider;
    // From here on the list holds trimmed, distinct ids, which the exact comparisons in
    // providerCostMap and createCosts rely on.
    p.ProviderIds = normalizeProviderIds(p.IdProvider, p.ProviderIds);
}

std::vector<std::string> normalizeProviderIds(std::string_view primaryId,
                                              const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    auto add = [&](std::string_view candidate) {
        const std::string_view id = base::TrimSpace(candidate);
        if (id.empty() || id.find(',') != std::string_view::npos) return;
        // The first appearance fixes the position. With ids "b", "a", " b" and primary "a" the
        // result is "b", "a": the repeat is dropped and the primary stays where the list had it.
        if (std::find(out.begin(), out.end(), id) != out.end()) return;
        out.emplace_back(id);
    };
    for (const std::string& id : ids) add(id);
    add(primaryId);
    // Counted after repeats are gone and with the primary included: 20 other providers plus an
    // unlisted primary make 21 and throw, while 25 entries naming 10 providers pass.
    if (out.size() > kMaxProviders) throw ErrTooManyProviders;
    return out;
}

std::map<std::string, int64_t> providerCostMap(const std::vector<std::string>& linkedIds,
                                               const std::vector<domain::ProviderCost>& costs) {
    std::map<std::string, int64_t> out;
    for (const domain::ProviderCost& c : costs) {
        // The match is exact, so linkedIds must already be normalised.
        if (std::find(linkedIds.begin(), linkedIds.end(), c.ProviderId) == linkedIds.end()) {
            throw ErrInvalidProvider;
        }
        checkCost(c.CostCents);
        // When a provider is given twice the later cost replaces the earlier one, though both have
        // been checked.
        out[c.ProviderId] = c.CostCents;
    }
    return out;
}

void createCosts(store::ProductRecord& p, std::optional<int64_t> generalCost,
                 const std::vector<domain::ProviderCost>& costs) {
    checkCost(generalCost);
    std::map<std::string, int64_t> byProvider = providerCostMap(p.ProviderIds, costs);
    // Fills the gaps with the general cost. For providers a and b, a cost of 500 for a and a
    // general cost of 450, the map ends as a 500, b 450; without the general cost, b throws
    // ErrMissingCost.
    for (const std::string& id : p.ProviderIds) {
        if (byProvider.contains(id)) continue;
        if (!generalCost) throw ErrMissingCost;
        byProvider[id] = *generalCost;
    }
    auto primary = byProvider.find(p.IdProvider);
    // The general cost wins even when the primary has its own: with 450 general and 500 for the
    // primary, the product's cost is 450. It stays empty only if there is no general cost and the
    // primary is not in the map.
    p.CostCents = generalCost                   ? generalCost
                  : primary != byProvider.end() ? std::optional<int64_t>(primary->second)
                                                : std::nullopt;
    p.ProviderCosts = std::move(byProvider);
}

void setProductProviders(const Context& ctx, store::Store& st, std::string_view productId, int64_t at,
                         const store::ProductRecord& p) {
    const std::vector<std::string> ids =
        p.ProviderIds.empty() ? std::vector<std::string>{p.IdProvider} : p.ProviderIds;
    // Validation does not look providers up; an id that does not exist is discovered here, when
    // the link breaks the foreign key.
    storeCall("No se pudieron guardar los proveedores.",
              {{store::ErrForeignKeyViolation, ErrProviderNotFound}},
              [&] { st.ProductProviders()->SetProviders(ctx, productId, p.IdProvider, ids, at); });
    // An empty map writes no costs at all. An update gets here that way when it gives no provider
    // costs and either has several providers or sends no general cost.
    if (!p.ProviderCosts.empty()) {
        guarded("No se pudieron guardar los costos por proveedor.",
                [&] { st.ProductProviders()->SetCosts(ctx, productId, p.ProviderCosts); });
    }
}

void withProductProviders(const Context& ctx, store::Store& st, std::vector<domain::Product>& products) {
    if (products.empty()) return;
    std::vector<std::string> ids;
    for (const domain::Product& p : products) ids.push_back(p.Id);
    // Not wrapped in guarded, so the caller chooses the message of a failure, as GetAll does.
    auto links = st.ProductProviders()->ListByProducts(ctx, ids);
    for (domain::Product& p : products) {
        auto found = links.find(p.Id);
        // A product without links is absent from the result and keeps the Providers it came with.
        if (found != links.end()) p.Providers = found->second;
    }
}

void attachProductFields(const Context& ctx, store::Store& st, std::vector<domain::Product>& products) {
    std::vector<std::string> ids;
    for (const domain::Product& p : products) ids.push_back(p.Id);
    auto values = customValuesFor(ctx, st, domain::EntityProduct, ids);
    for (domain::Product& p : products) {
        // A product for which no values come back keeps its Fields unchanged.
        auto found = values.find(p.Id);
        if (found != values.end()) p.Fields = found->second;
    }
}

domain::ProductEventData productEventData(const domain::Product& p) {
    domain::ProductEventData d;
    // Kind is filled in only for kits; for a simple product it stays at its default. Of the
    // providers only the primary's id is carried, and costs and custom values are not copied at
    // all.
    if (p.Kind == domain::ProductKindKit) d.Kind = std::string(domain::ProductKindKit);
    d.Archived = p.ArchivedAt.has_value();
    d.ProductId = p.Id;
    d.ExternalId = p.ExternalId;
    d.Name = p.Name;
    d.Description = p.Description;
    d.Sku = p.Sku;
    d.PriceCents = p.PriceCents;
    d.Unit = p.Unit;
    d.StockMilli = p.StockMilli;
    d.MinStockMilli = p.MinStockMilli;
    d.TargetStockMilli = p.TargetStockMilli;
    d.ProviderId = p.Provider.Id;
    return d;
}

domain::Product ProductsModule::createTx(const Context& ctx, store::Store& tx, const domain::User& user,
                                         const ProductCreation& in) {
    const store::ProductRecord& record = in.Product;
    // One reading of the clock serves the links, the initial move and the event, so they carry the
    // same time.
    const int64_t now = now_.Now();
    // Both lookups run through tx and before the first write, which lets them name the holder
    // instead of leaving a bare conflict to the insert.
    skuNotPresentation(ctx, tx, record.Sku);
    externalIDAvailable(ctx, tx, record.ExternalId, "");
    const std::string id = storeCall(
        "No se pudo crear el producto.",
        {{store::ErrConflict, ErrExternalIDTaken}, {store::ErrForeignKeyViolation, ErrProviderNotFound}},
        [&] { return tx.Products()->Create(ctx, record); });
    setProductProviders(ctx, tx, id, now, record);

    if (in.StockMilli > 0) {
        // The initial stock comes in at the primary provider's own cost when the record has one,
        // else at the general cost. With 500 for the primary and 450 general the move carries 500,
        // although the record's own cost is 450.
        auto primaryCost = record.ProviderCosts.find(record.IdProvider);
        store::StockMoveRecord move;
        move.ProviderId = record.IdProvider;
        move.ProductId = id;
        move.Kind = std::string(domain::StockMoveInitial);
        move.DeltaMilli = in.StockMilli;
        move.InCostCents = primaryCost != record.ProviderCosts.end()
                               ? std::optional<int64_t>(primaryCost->second)
                               : in.CostCents;
        move.LotCode = in.LotCode;
        move.ExpiresAt = in.ExpiresAt;
        move.UserId = user.Id;
        move.CreatedAt = now;
        guarded("No se pudo registrar la existencia inicial.", [&] { ev_.moveStock(ctx, tx, move); });
    }

    // Read after the move, so the event and the returned product include the initial stock, which
    // the record passed to Create does not hold. Custom values are not written yet: Create applies
    // them once this returns.
    domain::Product product = readBack(ctx, tx, id);
    guarded(kEventFailed,
            [&] { ev_.emit(ctx, tx, domain::EventProductCreated, productEventData(product), now); });
    return product;
}

void ProductsModule::updateTx(const Context& ctx, store::Store& tx, const domain::User& user,
                              const ProductUpdate& in) {
    // The caller must have read Current in this same transaction: the stock and cost decisions
    // below compare against it and do not read the product again beforehand.
    const domain::Product& current = in.Current;
    const store::ProductRecord& record = in.Product;
    const int64_t now = now_.Now();
    skuNotPresentation(ctx, tx, record.Sku);
    externalIDAvailable(ctx, tx, record.ExternalId, current.Id);

    // Only the new unit is looked at, so these checks run on each edit of a product sold by piece,
    // not just when the unit changes.
    if (record.Unit == domain::UnitPiece) {
        const std::vector<domain::Presentation> packs =
            guarded("No se pudo obtener las presentaciones.",
                    [&] { return tx.Presentations()->ListByProducts(ctx, {current.Id}); });
        for (const domain::Presentation& pack : packs) {
            // A presentation of 500 thousandths would be half a piece and blocks the change; one
            // of 12000 is twelve pieces and passes.
            if (!wholePieces(pack.FactorMilli)) {
                throw domain::BadRequest(
                    "invalid-factor",
                    base::Format("La presentación %s tiene fracciones de pieza; cámbiala antes de vender el "
                                 "producto por pieza.",
                                 pack.Name));
            }
        }
        // The sign is tested separately because wholePieces accepts -2000.
        if (current.StockMilli < 0 || !wholePieces(current.StockMilli)) {
            throw domain::BadRequest(
                "invalid-quantity",
                base::Format(
                    "La existencia de %s (%s) no es de piezas enteras; ajusta el inventario antes de "
                    "venderlo por pieza.",
                    current.Name, domain::FormatQty(current.StockMilli, current.Unit)));
        }
    }

    storeCall("No se pudo actualizar el producto.",
              {{store::ErrConflict, ErrExternalIDTaken},
               {store::ErrNotFound, ErrProductNotFound},
               {store::ErrForeignKeyViolation, ErrProviderNotFound}},
              [&] { tx.Products()->Update(ctx, current.Id, record); });
    // An absent KeepProviders counts as false and replaces the links. When it is true the record's
    // per-provider costs are not written either, since setProductProviders does both.
    if (!in.KeepProviders.value_or(false)) setProductProviders(ctx, tx, current.Id, now, record);

    // An omitted cost leaves the stored one alone, and an equal one records nothing: 450 over 450
    // makes no move. If the product had no cost yet, any given cost differs, 0 included.
    if (in.CostCents && current.CostCents != in.CostCents) {
        store::StockMoveRecord move;
        move.ProductId = current.Id;
        move.Kind = std::string(domain::StockMoveCost);
        // No quantity moves; the entry exists to carry the new cost.
        move.DeltaMilli = 0;
        move.InCostCents = in.CostCents;
        move.Reason = "Cambio de costo";
        move.UserId = user.Id;
        move.CreatedAt = now;
        guarded("No se pudo registrar el cambio de costo.", [&] { ev_.moveStock(ctx, tx, move); });
    }

    // Taken after the update and the cost move, so the event describes the product with both
    // applied.
    const domain::Product product = readBack(ctx, tx, current.Id);
    guarded(kEventFailed,
            [&] { ev_.emit(ctx, tx, domain::EventProductUpdated, productEventData(product), now); });
}

void ProductsModule::Create(const domain::User* user, const domain::NewProduct& req) {
    const domain::User& actor = requireUser(user);
    ProductCreation in;
    in.Product = recordOf(req, normalizeExternalID(req.ExternalId));
    validateProduct(in.Product);
    // Stock is checked after validateProduct because the whole-pieces rule needs the unit with its
    // default filled in.
    if (req.StockMilli < 0) throw ErrNegativeStock;
    if (req.StockMilli > MaxQuantityMilli) throw ErrStockTooLarge;
    if (!domain::UnitIsBulk(in.Product.Unit) && !wholePieces(req.StockMilli))
        throw domain::ErrInvalidQuantity;
    // Needs the normalised provider list, and leaves each linked provider with a cost or throws.
    createCosts(in.Product, req.CostCents, req.ProviderCosts);
    in.StockMilli = req.StockMilli;
    in.CostCents = req.CostCents;

    const Context ctx;
    // With the lots module off, the request's lot code and expiry are ignored without being
    // checked, and the initial stock is recorded without them.
    if (loadModules(ctx, st_).at(std::string(flags::FlagLots))) {
        LotInput lot = normalizeLot(req.InitialLotCode, req.InitialExpiresAt);
        in.LotCode = std::move(lot.LotCode);
        in.ExpiresAt = lot.ExpiresAt;
    }

    guarded("No se pudo crear el producto.", [&] {
        // The custom values share the product's transaction, so the two are committed together;
        // they come second because they need the new id.
        ev_.withTx(ctx, st_, [&](store::Store& tx) {
            const domain::Product product = createTx(ctx, tx, actor, in);
            applyCustomValues(ctx, tx, domain::EntityProduct, product.Id, req.Fields);
        });
    });
}

void ProductsModule::Update(const domain::User* user, const domain::DataProduct& req) {
    const domain::User& actor = requireUser(user);
    const Context ctx;
    // Its texts left as they are pass unjudged. Whether the product is there
    // at all is told after the checks, in the transaction.
    const std::optional<domain::Product> stored =
        findOrNone(kReadBackFailed, [&] { return st_.Products()->Get(ctx, req.Id); });
    // KeepProviders is left unset, so this path replaces the provider links with those of the
    // request.
    ProductUpdate in;
    in.Product = recordOf(req, normalizeExternalID(req.ExternalId));
    validateProduct(in.Product, stored);
    checkCost(req.CostCents);
    // Unlike createCosts, an update does not demand a cost for each provider; the ones left out
    // are simply not in the map.
    std::map<std::string, int64_t> costs = providerCostMap(in.Product.ProviderIds, req.ProviderCosts);
    // With one provider, the general cost is that provider's cost.
    if (in.Product.ProviderIds.size() == 1 && req.CostCents)
        costs[in.Product.ProviderIds.front()] = *req.CostCents;
    in.Product.ProviderCosts = std::move(costs);
    in.CostCents = req.CostCents;

    guarded("No se pudo actualizar el producto.", [&] {
        ev_.withTx(ctx, st_, [&](store::Store& tx) {
            // Read again because the copy above was taken outside the transaction and may be out
            // of date. It also settles whether the product exists and whether it is a kit.
            in.Current = storeCall(kReadBackFailed, {{store::ErrNotFound, ErrProductNotFound}},
                                   [&] { return tx.Products()->Get(ctx, req.Id); });
            if (in.Current.Kind == domain::ProductKindKit) throw ErrKitUnsupported;
            updateTx(ctx, tx, actor, in);
            applyCustomValues(ctx, tx, domain::EntityProduct, req.Id, req.Fields);
        });
    });
}

domain::Product ProductsModule::SetArchived(const domain::User* user, std::string_view id, bool archived) {
    return SetArchived(Context(), st_, user, id, archived);
}

domain::Product ProductsModule::SetArchived(const Context& ctx, store::Store& st, const domain::User* user,
                                            std::string_view id, bool archived) {
    // Only the presence of a user is required; the result is not used, as neither the write nor
    // the event records who made the change.
    requireUser(user);
    constexpr std::string_view failed = "No se pudo archivar el producto.";
    domain::Product product;
    guarded(failed, [&] {
        ev_.withTx(ctx, st, [&](store::Store& tx) {
            product = storeCall(failed, {{store::ErrNotFound, ErrProductNotFound}},
                                [&] { return tx.Products()->Get(ctx, id); });
            // Leaves just the transaction's body: no write and no event follow, and the product is
            // returned as read. Archiving twice therefore keeps the first archive time.
            if (product.ArchivedAt.has_value() == archived) return;
            const int64_t now = now_.Now();
            // The copy in hand is changed instead of being read back, so the store, the event and
            // the return value get the same time.
            product.ArchivedAt = archived ? std::optional<int64_t>(now) : std::nullopt;
            storeCall(failed, {{store::ErrNotFound, ErrProductNotFound}},
                      [&] { tx.Products()->SetArchived(ctx, id, product.ArchivedAt); });
            ev_.emit(ctx, tx, domain::EventProductUpdated, productEventData(product), now);
        });
    });
    return product;
}

void ProductsModule::Delete(std::string_view id) {
    const Context ctx;
    constexpr std::string_view failed = "No se pudo eliminar el producto.";
    guarded(failed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // The event needs the product's data after its row is gone, so it is read before the
            // delete.
            const domain::Product product = storeCall(failed, {{store::ErrNotFound, ErrProductNotFound}},
                                                      [&] { return tx.Products()->Get(ctx, id); });
            // Only stocked kits are held back, and by any stock other than zero, negative
            // included. Simple products and other kits can be deleted with stock.
            if (product.Kind == domain::ProductKindKit && product.KitMode == domain::KitModeStocked &&
                product.StockMilli != 0) {
                throw ErrKitHasStock;
            }
            // A foreign key violation is taken to mean that some kit still has the product as a
            // component.
            storeCall(
                failed,
                {{store::ErrForeignKeyViolation, ErrProductInKit}, {store::ErrNotFound, ErrProductNotFound}},
                [&] { tx.Products()->Delete(ctx, id); });
            guarded(kEventFailed, [&] {
                ev_.emit(ctx, tx, domain::EventProductDeleted, productEventData(product), now_.Now());
            });
        });
    });
}

std::vector<domain::Product> ProductsModule::GetAll() {
    const Context ctx;
    std::vector<domain::Product> products =
        guarded("No se pudo obtener la lista de productos.", [&] { return st_.Products()->List(ctx); });
    // Providers and custom values are looked up by the ids just listed. The three reads do not
    // share a transaction here, and each has its own failure message.
    guarded("No se pudieron obtener los proveedores.", [&] { withProductProviders(ctx, st_, products); });
    guarded("No se pudieron obtener los campos personalizados.",
            [&] { attachProductFields(ctx, st_, products); });
    return products;
}

}  // namespace qv::service
