// The product operations extensions reach: the two lists and the two writes.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "domain/action_payloads_catalog.hpp"
#include "domain/units.hpp"
#include "service/action_rules.hpp"
#include "service/errors.hpp"
#include "service/products.hpp"
#include "service/store_calls.hpp"
#include "store/errors.hpp"

namespace qv::service {

namespace {

// Reads and writes products as extensions see them, with failures worded by the messages below.
// The two lists page by product id: they take a limit and an exclusive starting id, and look at
// least one row or product past the limit to learn whether more follows. The two writes find a
// product by external id inside a transaction, copy it to a record, change the copy, and compare
// both records to decide whether an update is needed. They check the user and the extension before
// touching the store, and finish by handing back the product in its action form.
constexpr std::string_view kPresentationsFailed = "No se pudieron obtener las presentaciones.";
constexpr std::string_view kCostsFailed = "No se pudo obtener la lista de costos por proveedor.";
constexpr std::string_view kProductFailed = "No se pudo obtener el producto.";
constexpr std::string_view kSaveFailed = "No se pudo guardar el producto.";
constexpr std::string_view kPriceFailed = "No se pudo cambiar el precio.";

// The optional must hold a value, since it is dereferenced without a check. Callers test it first,
// through the short circuit of || or &&.
bool listed(const std::optional<std::vector<std::string>>& kinds, std::string_view kind) {
    return std::find(kinds->begin(), kinds->end(), kind) != kinds->end();
}

// The kind test of the lists: simple products unless the kinds leave them
// out, stocked kits only when asked for, virtual kits never.
bool kindPasses(const domain::Product& p, const std::optional<std::vector<std::string>>& kinds) {
    // Without a kinds list a plain product passes and a kit does not. With a list naming just the
    // stocked kind, a plain product fails and a stocked kit passes.
    if (p.Kind != domain::ProductKindKit) return !kinds || listed(kinds, domain::ActionKindSimple);
    return p.KitMode == domain::KitModeStocked && kinds && listed(kinds, domain::ActionKindStocked);
}

// States the rule of kindPasses as a query, so the store can filter while it pages. The two must
// agree, or a product found by id and the same product found by paging would be treated
// differently.
store::ProductKeysetQuery keysetOf(const std::optional<std::vector<std::string>>& kinds,
                                   bool includeArchived) {
    store::ProductKeysetQuery q;
    q.Simple = !kinds || listed(kinds, domain::ActionKindSimple);
    // The result needs both a present list and a match in it, so an absent list leaves stocked
    // kits out while the line above lets simple products in.
    q.Stocked = kinds && listed(kinds, domain::ActionKindStocked);
    q.IncludeArchived = includeArchived;
    return q;
}

// Keeps the first occurrence of each id in the order given, so b, a, b becomes b, a. The list
// readers fetch one product per id, and a repeated id would otherwise put the same product on the
// page twice.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    for (const std::string& id : ids) {
        // insert reports in second whether the id was new, which makes the lookup and the
        // recording one step.
        if (seen.insert(id).second) out.push_back(id);
    }
    return out;
}

// Equal values leave no trace, which lets callers read an empty Changes list as nothing to save.
void addChange(domain::ActionSummary& s, std::string_view field, const base::json::Value& from,
               const base::json::Value& to) {
    if (from == to) return;
    s.Changes.push_back({std::string(field), from, to});
}

// Reads through the store it is given. Inside a write that is the transaction's store, so the
// answer is built from what was just written and not from the record that was sent.
domain::ActionProduct readAction(const Context& ctx, store::Store& st, std::string_view id) {
    return actionProduct(guarded(kProductFailed, [&] { return st.Products()->Get(ctx, id); }));
}

}  // namespace

// Builds the full editable record of a stored product, to be used both as the starting point of an
// edit and as the before side of the summary. Stock and cost are not part of what it copies.
store::ProductRecord productFields(const Context& ctx, store::Store& st, const domain::Product& product) {
    const auto links = guarded("No se pudieron obtener los proveedores.",
                               [&] { return st.ProductProviders()->ListByProducts(ctx, {product.Id}); });
    store::ProductRecord r;
    r.IdProvider = product.Provider.Id;
    // A product without provider links has no entry in the map, and its ProviderIds then stay
    // empty.
    if (auto found = links.find(product.Id); found != links.end()) {
        for (const domain::ProviderRef& p : found->second) r.ProviderIds.push_back(p.Id);
    }
    r.Name = product.Name;
    r.Description = product.Description;
    r.Sku = product.Sku;
    r.PriceCents = product.PriceCents;
    r.Unit = product.Unit;
    r.MinStockMilli = product.MinStockMilli;
    r.TargetStockMilli = product.TargetStockMilli;
    r.ExternalId = product.ExternalId;
    return r;
}

// Overlays the fields the caller sent and leaves the rest as they were, so an absent field means
// unchanged and not cleared. Stock and cost are not handled here, because Upsert reads them from
// the input itself when it creates a product. The external id is not touched either.
void applyActionInput(store::ProductRecord& r, const domain::ActionProductInput& in) {
    if (in.Name) r.Name = *in.Name;
    if (in.Description) r.Description = *in.Description;
    if (in.Sku) r.Sku = *in.Sku;
    if (in.PriceCents) r.PriceCents = *in.PriceCents;
    if (in.Unit) r.Unit = *in.Unit;
    if (in.MinStockMilli) r.MinStockMilli = *in.MinStockMilli;
    if (in.TargetStockMilli) r.TargetStockMilli = *in.TargetStockMilli;
    if (in.ProviderId) r.IdProvider = *in.ProviderId;
}

// Compares two records field by field, a being the state before and b the state after. Upsert
// takes an empty result as no change and skips the write, so an editable field left out here would
// never be saved when it changed alone.
domain::ActionSummary productSummary(const store::ProductRecord& a, const store::ProductRecord& b) {
    using base::json::Value;
    domain::ActionSummary s;
    addChange(s, "name", Value(a.Name), Value(b.Name));
    // The log keeps that the description changed, not what it says.
    if (a.Description != b.Description) s.Changes.push_back({"description", Value(), Value()});
    addChange(s, "sku", Value(a.Sku), Value(b.Sku));
    addChange(s, "priceCents", Value(a.PriceCents), Value(b.PriceCents));
    addChange(s, "unit", Value(a.Unit), Value(b.Unit));
    addChange(s, "minStockMilli", Value(a.MinStockMilli), Value(b.MinStockMilli));
    addChange(s, "targetStockMilli", Value(a.TargetStockMilli), Value(b.TargetStockMilli));
    addChange(s, "providerId", Value(a.IdProvider), Value(b.IdProvider));
    return s;
}

// Picks one source by the first filter present, in the order external id, SKU, ids, and otherwise
// pages through the whole catalogue. The first three collect candidates that are sorted and
// filtered here, while the last leaves that work to the store. Presentations are attached at the
// end, for the products that made the page.
domain::ActionProductsPage ProductsModule::ActionList(const Context& ctx,
                                                      const domain::ActionProductFilter& f) {
    const int64_t limit = domain::ActionPageLimit(f.Limit);
    std::vector<domain::Product> rows;
    guarded(kProductListFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::vector<domain::Product> source;
            if (!f.ExternalId.empty()) {
                std::optional<domain::Product> p = findOrNone(
                    kProductListFailed, [&] { return tx.Products()->FindByExternalID(ctx, f.ExternalId); });
                // With both filters given the SKU acts as a further condition on the product
                // found, so a mismatch gives an empty page.
                if (p && (f.Sku.empty() || p->Sku == f.Sku)) source.push_back(std::move(*p));
            } else if (!f.Sku.empty()) {
                // Just the Simple and Stocked flags of the query are read here. Archived products
                // are dropped further down, so the true passed for them has no effect on the
                // result.
                if (keysetOf(f.Kinds, true).Simple) source = tx.Products()->FindBySku(ctx, f.Sku);
                if (keysetOf(f.Kinds, true).Stocked) {
                    for (domain::Product& kit : tx.Kits()->ListProducts(ctx, true)) {
                        if (kit.Sku == f.Sku) source.push_back(std::move(kit));
                    }
                }
            } else if (!f.Ids.empty()) {
                for (const std::string& id : distinct(f.Ids)) {
                    std::optional<domain::Product> p =
                        findOrNone(kProductListFailed, [&] { return tx.Products()->Get(ctx, id); });
                    if (p) source.push_back(std::move(*p));
                }
            } else {
                // Every candidate: the store cuts the page by keyset.
                rows =
                    tx.Products()->ListAfter(ctx, keysetOf(f.Kinds, f.IncludeArchived), f.After, limit + 1);
                // These rows were already filtered, ordered and cut by the query, so the sorting
                // and filtering below is skipped.
                return;
            }
            // The cursor is a product id, so the candidates must be in id order before the After
            // test and the cut. Otherwise the next page could skip or repeat products.
            std::sort(source.begin(), source.end(),
                      [](const domain::Product& a, const domain::Product& b) { return a.Id < b.Id; });
            for (domain::Product& p : source) {
                if (p.ArchivedAt && !f.IncludeArchived) continue;
                // After is exclusive: with After equal to p5, p5 itself is skipped and the page
                // starts at the next higher id.
                if (!kindPasses(p, f.Kinds) || p.Id <= f.After) continue;
                rows.push_back(std::move(p));
                // Stops once one row beyond the limit is held. With a limit of 2 the loop ends at
                // the third match, as the store query above also asks for limit + 1 rows.
                if (static_cast<int64_t>(rows.size()) > limit) break;
            }
        });
    });

    std::vector<domain::ActionProduct> out;
    out.reserve(rows.size());
    for (const domain::Product& p : rows) out.push_back(actionProduct(p));
    domain::ActionProductsPage page = domain::MakeActionPage(
        std::move(out), limit, [](const domain::ActionProduct& p) { return p.ProductId; });
    if (page.Data.empty()) return page;

    std::vector<std::string> ids;
    ids.reserve(page.Data.size());
    for (const domain::ActionProduct& p : page.Data) ids.push_back(p.ProductId);
    const std::vector<domain::Presentation> packs =
        guarded(kPresentationsFailed, [&] { return st_.Presentations()->ListByProducts(ctx, ids); });
    // Both lists are in product id order.
    auto pack = packs.begin();
    // Walks products and presentations side by side with one shared iterator that never moves
    // back. For products p1, p3 and presentations of p1, p1, p2, p3, the first product takes two,
    // the p2 entry is skipped, and p3 takes the last.
    for (domain::ActionProduct& p : page.Data) {
        while (pack != packs.end() && pack->ProductId < p.ProductId) ++pack;
        for (; pack != packs.end() && pack->ProductId == p.ProductId; ++pack) {
            p.Presentations.push_back({pack->Id, pack->Name, pack->FactorMilli, pack->ForPurchase});
        }
    }
    return page;
}

// Lists what each provider charges for each product, one row per link, while the limit counts
// products and not rows. A product's rows are therefore never split over two pages. byIds chooses
// between the ids in the filter and a walk through the catalogue. Archived products are included
// either way.
domain::ActionProductCostsPage ProductsModule::ActionCosts(const Context& ctx,
                                                           const domain::ActionProductCostsFilter& f,
                                                           bool byIds) {
    if (f.Limit < 0) throw domain::ErrActionCostsNegativeLimit;
    if (f.ProductIds.size() > domain::ActionMaxIds) throw ErrActionTooManyProductIds;
    const int64_t limit = domain::ActionPageLimit(f.Limit);
    // An empty list means no kinds filter, which the helpers expect as an absent optional. Passed
    // on as an empty list it would match no product at all.
    const std::optional<std::vector<std::string>> kinds =
        f.Kinds.empty() ? std::nullopt : std::optional<std::vector<std::string>>(f.Kinds);
    domain::ActionProductCostsPage page;
    guarded(kCostsFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            if (!f.ProviderId.empty()) {
                const std::vector<domain::Provider> providers = tx.Providers()->List(ctx);
                if (std::none_of(providers.begin(), providers.end(),
                                 [&](const domain::Provider& p) { return p.Id == f.ProviderId; })) {
                    // A provider id that is not in the store's list is reported as an error, so a
                    // mistyped id is not mistaken for a provider without products.
                    throw ErrActionUnknownProvider;
                }
            }
            // The products come in chunks of limit + 1 in id order; a product
            // without a matching link does not use up the page.
            std::vector<domain::Product> named;
            if (byIds) {
                for (const std::string& id : distinct(f.ProductIds)) {
                    std::optional<domain::Product> p =
                        findOrNone(kCostsFailed, [&] { return tx.Products()->Get(ctx, id); });
                    // Applies the same kind and cursor rules that the keyset query applies in the
                    // other mode.
                    if (p && kindPasses(*p, kinds) && p->Id > f.After) named.push_back(std::move(*p));
                }
                std::sort(named.begin(), named.end(),
                          [](const domain::Product& a, const domain::Product& b) { return a.Id < b.Id; });
            }
            std::string after = f.After;
            size_t namedAt = 0;
            int64_t products = 0;
            while (true) {
                std::vector<domain::Product> chunk;
                if (byIds) {
                    // The <= lets the chunk grow to limit + 1 entries, the same size as the one
                    // asked of the store. namedAt lives outside the loop, so the next round goes
                    // on where this one stopped.
                    for (; namedAt < named.size() && static_cast<int64_t>(chunk.size()) <= limit; ++namedAt) {
                        chunk.push_back(named[namedAt]);
                    }
                } else {
                    chunk = tx.Products()->ListAfter(ctx, keysetOf(kinds, true), after, limit + 1);
                }
                if (chunk.empty()) return;
                std::vector<std::string> ids;
                for (const domain::Product& p : chunk) ids.push_back(p.Id);
                const auto links = tx.ProductProviders()->ListByProducts(ctx, ids);
                for (const domain::Product& p : chunk) {
                    auto found = links.find(p.Id);
                    if (found == links.end()) continue;
                    std::vector<domain::ProviderRef> rows;
                    for (const domain::ProviderRef& r : found->second) {
                        if (f.ProviderId.empty() || r.Id == f.ProviderId) rows.push_back(r);
                    }
                    if (rows.empty()) continue;
                    // The page is full and one more product with matching rows has turned up, so a
                    // next page is certain. With a limit of 2 and links on B, C and D but not A,
                    // the first chunk A, B, C fills the page, the second brings D, and Next
                    // becomes C.
                    if (products == limit) {
                        page.Next = page.Data.back().ProductId;
                        return;
                    }
                    std::sort(rows.begin(), rows.end(),
                              [](const domain::ProviderRef& a, const domain::ProviderRef& b) {
                                  return a.Id < b.Id;
                              });
                    for (const domain::ProviderRef& r : rows) {
                        page.Data.push_back({p.Id, r.Id, r.CostCents, p.CostCents});
                    }
                    ++products;
                }
                // A chunk shorter than limit + 1 means the store has no further products. In byIds
                // mode the loop ends when the following chunk comes out empty.
                if (!byIds && static_cast<int64_t>(chunk.size()) <= limit) return;
                after = chunk.back().Id;
            }
        });
    });
    return page;
}

// Creates the product that carries the external id, or updates it if it exists. Lookup, checks and
// write share one transaction, and the whole of it is run a second time if the external id turns
// out to be taken on the first try.
domain::ActionUpsertResult ProductsModule::Upsert(const Context& ctx, store::Store& st,
                                                  const domain::User* user, std::string_view externalIdIn,
                                                  const domain::ActionProductInput& input) {
    const domain::User& actor = requireUser(user);
    requireExtension(ctx, actor);
    const std::string externalId = actionExternalID(externalIdIn);

    for (int attempt = 1;; ++attempt) {
        // Declared inside the loop so that a second attempt starts from an empty result and keeps
        // nothing of the failed one.
        domain::ActionUpsertResult result;
        try {
            guarded(kSaveFailed, [&] {
                ev_.withTx(ctx, st, [&](store::Store& tx) {
                    const std::optional<domain::Product> current = findOrNone(
                        kProductFailed, [&] { return tx.Products()->FindByExternalID(ctx, externalId); });
                    store::ProductRecord before;
                    if (current) {
                        if (current->Kind == domain::ProductKindKit) throw ErrKitUnsupported;
                        // Stock can be given when creating but not when updating, and sending it
                        // for an existing product fails even if the number equals the current
                        // stock.
                        if (input.StockMilli) throw ErrStockNotEditable;
                        before = productFields(ctx, tx, *current);
                    } else {
                        // Set on the before record because the copy below carries it into after,
                        // and applyActionInput does not fill it.
                        before.ExternalId = externalId;
                    }
                    store::ProductRecord after = before;
                    applyActionInput(after, input);
                    validateProduct(after, current);

                    if (!current) {
                        if (!input.CostCents) throw ErrMissingCost;
                        if (*input.CostCents < 0 || *input.CostCents > MaxCostCents) throw ErrInvalidCost;
                        const int64_t stock = input.StockMilli.value_or(0);
                        if (stock < 0 || stock > MaxQuantityMilli) throw ErrActionInvalidStock;
                        // Quantities are in thousandths, and a unit that is not bulk must come in
                        // whole pieces: 2000 passes as two, 1500 is refused.
                        if (!domain::UnitIsBulk(after.Unit) && stock % 1000 != 0)
                            throw domain::ErrInvalidQuantity;
                        ProductCreation in;
                        createCosts(after, input.CostCents, {});
                        // after is emptied by this move, so the unit check and createCosts have to
                        // come before it.
                        in.Product = std::move(after);
                        in.StockMilli = stock;
                        in.CostCents = input.CostCents;
                        const domain::Product created = createTx(ctx, tx, actor, in);
                        result.Created = true;
                        result.Changed = true;
                        result.Summary.Created = true;
                        result.Product = actionProduct(created);
                        return;
                    }

                    result.Summary = productSummary(before, after);
                    result.Changed = !result.Summary.Changes.empty();
                    if (result.Changed) {
                        ProductUpdate in;
                        in.Current = *current;
                        in.Product = std::move(after);
                        // Providers are marked to be kept unless the input names one.
                        in.KeepProviders = !input.ProviderId.has_value();
                        updateTx(ctx, tx, actor, in);
                    }
                    result.Product = readAction(ctx, tx, current->Id);
                });
            });
        } catch (const domain::Error& e) {
            // Another writer took the external id meanwhile: the second
            // attempt finds its product and updates it.
            if (attempt == 1 && e.Code == ErrExternalIDTaken.Code) continue;
            // Any other error, or the same one on the second attempt, goes to the caller, so the
            // loop runs at most twice.
            throw;
        }
        return result;
    }
}

// Changes the price of an existing product and nothing else. Unlike Upsert it never creates: an
// unknown external id ends in ErrProductNotFound.
domain::ActionPriceResult ProductsModule::SetPrice(const Context& ctx, store::Store& st,
                                                   const domain::User* user, std::string_view externalIdIn,
                                                   std::optional<int64_t> priceCents) {
    const domain::User& actor = requireUser(user);
    requireExtension(ctx, actor);
    const std::string externalId = actionExternalID(externalIdIn);
    // Zero and negative prices are reported as missing, while a price above the maximum is
    // reported as invalid. Both are settled before a transaction is opened.
    if (!priceCents || *priceCents <= 0) throw ErrMissingPrice;
    if (*priceCents > MaxPriceCents) throw ErrInvalidPrice;

    domain::ActionPriceResult result;
    guarded(kPriceFailed, [&] {
        ev_.withTx(ctx, st, [&](store::Store& tx) {
            const domain::Product current =
                storeCall(kProductFailed, {{store::ErrNotFound, ErrProductNotFound}},
                          [&] { return tx.Products()->FindByExternalID(ctx, externalId); });
            if (current.Kind == domain::ProductKindKit) throw ErrKitUnsupported;
            result.PreviousPriceCents = current.PriceCents;
            const store::ProductRecord before = productFields(ctx, tx, current);
            store::ProductRecord after = before;
            after.PriceCents = *priceCents;
            // The records differ in the price alone, so the summary holds one priceCents entry or
            // none.
            result.Summary = productSummary(before, after);
            result.Changed = current.PriceCents != *priceCents;
            // Setting the price it already has writes nothing, yet still answers with the product
            // and its previous price.
            if (result.Changed) {
                ProductUpdate in;
                in.Current = current;
                in.Product = std::move(after);
                in.KeepProviders = true;
                updateTx(ctx, tx, actor, in);
            }
            result.Product = readAction(ctx, tx, current.Id);
        });
    });
    return result;
}

}  // namespace qv::service
