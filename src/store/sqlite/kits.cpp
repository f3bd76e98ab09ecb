/*
 * Writes and reads kits as product rows plus one recipe row per component. Writes go through
 * writeTx and replace the whole recipe rather than merging it, so an error in any component undoes
 * the kit's own change too. Get and List both assemble a kit through buildKit, which joins the row
 * with its recipe, custom values and providers. ListProducts skips that step and returns the bare
 * product rows.
 */
#include "store/sqlite/kits.hpp"

#include <map>
#include <utility>

#include "domain/catalog.hpp"
#include "domain/entities.hpp"
#include "domain/units.hpp"
#include "store/sqlite/custom_fields.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/products.hpp"
#include "store/sqlite/providers.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

// Replaces the kit's recipe with `components`, in their order.
void replaceRecipe(const Context& ctx, Store& tx, const std::string& kitId,
                   const std::vector<KitComponentRecord>& components) {
    // Clearing first lets a component stay in the recipe with a new quantity without clashing with
    // its old row. An empty `components` leaves the kit with no recipe.
    withMapErr([&] { tx.q().DeleteKitComponents(ctx, {tx.tenant(), kitId}); });
    for (const KitComponentRecord& c : components) {
        withMapErr([&] {
            tx.q().InsertKitComponent(ctx, {tx.tenant(), kitId, c.ComponentId, c.QuantityMilli});
        });
    }
}

// The kit of `row` with its recipe, custom values and providers, read on `tx`.
domain::Kit buildKit(const Context& ctx, Store& tx, const db::GetKitRow& row) {
    // A reference into `row`, which must stay alive through all the reads below.
    const std::string& id = row.Product.ID;
    std::vector<db::ListKitComponentsByKitRow> rows = withMapErr([&] {
        return tx.q().ListKitComponentsByKit(ctx, {tx.tenant(), id});
    });
    std::vector<domain::KitComponent> components;
    components.reserve(rows.size());
    for (db::ListKitComponentsByKitRow& r : rows) {
        domain::KitComponent c;
        c.ComponentId = std::move(r.ComponentID);
        c.Name = std::move(r.ComponentName);
        c.Unit = std::move(r.ComponentUnit);
        c.QuantityMilli = r.QuantityMilli;
        c.StockMilli = r.ComponentStockMilli;
        c.Archived = r.ComponentArchivedAt.has_value();
        c.CostCents = r.ComponentCostCents;
        c.PriceCents = r.ComponentPriceCents;
        components.push_back(std::move(c));
    }
    // The recipe goes in here because the kit's derived figures, such as how many can be
    // assembled, depend on it.
    domain::Kit kit = domain::KitFromProduct(toProduct(row), std::move(components));
    kit.Fields = customFieldRepo(tx).Values(ctx, domain::EntityProduct, id);
    std::map<std::string, std::vector<domain::ProviderRef>> providers =
        productProviderRepo(tx).ListByProducts(ctx, {id});
    // A kit without providers may have no entry, so the lookup must not assume one.
    if (auto it = providers.find(id); it != providers.end()) kit.Providers = std::move(it->second);
    return kit;
}

}  // namespace

std::string kitRepo::Create(const Context& ctx, const ProductRecord& kit,
                            const std::vector<KitComponentRecord>& components) {
    return writeTx(ctx, *s_, [&](Store& tx) {
        std::string id = newID();
        // An empty mode means virtual here, while in Update it means no change.
        const std::string mode = kit.KitMode.empty() ? std::string(domain::KitModeVirtual) : kit.KitMode;
        withMapErr([&] {
            tx.q().CreateKit(ctx, {id, tx.tenant(), kit.IdProvider, kit.Name, kit.Description, kit.Sku,
                                   kit.PriceCents, nullIfEmpty(kit.ExternalId), mode, now(clock_)});
        });
        // The recipe rows carry the new kit's id, so they follow its row.
        replaceRecipe(ctx, tx, id, components);
        return id;
    });
}

void kitRepo::Update(const Context& ctx, std::string_view id, const ProductRecord& kit,
                     const std::vector<KitComponentRecord>& components) {
    const std::string kitId(id);
    writeTx(ctx, *s_, [&](Store& tx) {
        // Only a kit: the product statements below would take any product.
        withMapErr([&] { return tx.q().GetKit(ctx, {tx.tenant(), kitId}); });
        ProductRecord record = kit;
        // The caller's unit, minimum and target are overridden whatever they hold: a record with
        // "kg" and a minimum of 4000 is stored as pieces with 0.
        record.Unit = std::string(domain::UnitPiece);
        record.MinStockMilli = 0;
        record.TargetStockMilli = 0;
        // Built on `tx`, so the product change is undone if the recipe below is refused.
        productRepo(tx, clock_).Update(ctx, kitId, record);
        if (!kit.KitMode.empty()) {
            withMapErr([&] { return tx.q().SetKitMode(ctx, {kit.KitMode, tx.tenant(), kitId}); });
        }
        replaceRecipe(ctx, tx, kitId, components);
    });
}

// A kit and its recipe are read in one transaction, so they agree.
domain::Kit kitRepo::Get(const Context& ctx, std::string_view id) {
    return readTx(ctx, *s_, [&](Store& tx) {
        db::GetKitRow row = withMapErr([&] { return tx.q().GetKit(ctx, {tx.tenant(), std::string(id)}); });
        return buildKit(ctx, tx, row);
    });
}

std::vector<domain::Kit> kitRepo::List(const Context& ctx, bool includeArchived) {
    return readTx(ctx, *s_, [&](Store& tx) {
        std::vector<db::ListKitsRow> rows = withMapErr([&] {
            return tx.q().ListKits(ctx, {tx.tenant(), includeArchived ? 1 : 0});
        });
        std::vector<domain::Kit> kits;
        kits.reserve(rows.size());
        // Each kit costs further reads for its recipe, values and providers. They share the
        // transaction of the list query.
        for (const db::ListKitsRow& row : rows) kits.push_back(buildKit(ctx, tx, row));
        return kits;
    });
}

std::vector<domain::Product> kitRepo::ListProducts(const Context& ctx, bool includeArchived) {
    return toProducts(withMapErr([&] {
        // One statement is enough here, so no transaction is opened around it.
        return s_->q().ListKits(ctx, {s_->tenant(), includeArchived ? 1 : 0});
    }));
}

}  // namespace qv::store::sqlite
