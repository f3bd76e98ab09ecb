/*
 * Keeps a tenant's providers and their links to products, where a link holds a primary mark and
 * the cost at that provider. Reads run one query and move its rows into domain values. Creating a
 * provider and changing links run inside a write transaction, so the checks and the writes they
 * guard see the same data. A link change that names a missing product or provider fails with
 * ErrForeignKeyViolation, which the code raises itself from lookups and row counts.
 */
#include "store/sqlite/providers.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "store/errors.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/products.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

// ---- providers

std::string providerRepo::Create(const Context& ctx, const domain::NewProvider& provider) {
    return singleWriteTx(ctx, *s_, [&](Store& tx) {
        // The id is drawn inside the transaction, not before it, so that ids are committed in the
        // order they are drawn even when writers race.
        std::string id = newID();
        withMapErr([&] {
            tx.q().CreateProvider(
                ctx, {id, tx.tenant(), provider.Name, provider.LegalName, provider.Phone, provider.Email,
                      provider.Rfc, provider.Note, provider.CreditDays, now(clock_)});
        });
        return id;
    });
}

void providerRepo::Delete(const Context& ctx, std::string_view id) {
    // The query's row count goes to requireRow, so an id unknown to this tenant is reported and
    // not passed over.
    requireRow(withMapErr([&] { return s_->q().DeleteProvider(ctx, {s_->tenant(), std::string(id)}); }));
}

std::vector<domain::Provider> providerRepo::List(const Context& ctx) {
    std::vector<db::Provider> rows = withMapErr([&] { return s_->q().ListProviders(ctx, s_->tenant()); });
    std::vector<domain::Provider> out;
    out.reserve(rows.size());
    // The rows are a local result that is dropped afterwards, so their strings are moved out and
    // not copied.
    for (db::Provider& r : rows) {
        domain::Provider p;
        p.Id = std::move(r.ID);
        p.Name = std::move(r.Name);
        p.Phone = std::move(r.Phone);
        p.Email = std::move(r.Email);
        p.Rfc = std::move(r.Rfc);
        p.LegalName = std::move(r.LegalName);
        p.Note = std::move(r.Note);
        p.CreditDays = r.CreditDays;
        out.push_back(std::move(p));
    }
    return out;
}

void providerRepo::Update(const Context& ctx, const domain::Provider& provider) {
    requireRow(withMapErr([&] {
        // Values are matched to the query by position, and neighbours such as phone and email
        // could be swapped without a compile error. Tenant and id come last here, but first in
        // Create.
        return s_->q().UpdateProvider(
            ctx, {provider.Name, provider.LegalName, provider.Phone, provider.Email, provider.Rfc,
                  provider.Note, provider.CreditDays, s_->tenant(), provider.Id});
    }));
}

// ---- product-provider links

void productProviderRepo::Link(const Context& ctx, std::string_view productId, std::string_view providerId,
                               int64_t at) {
    writeTx(ctx, *s_, [&](Store& tx) {
        try {
            // Runs on the transaction's store, so it also sees a product created earlier in the
            // same transaction.
            productRepo(tx).Get(ctx, productId);
        } catch (const base::Error& e) {
            // To someone linking, a missing product is a bad reference, the same as a missing
            // provider below. Other errors pass through unchanged.
            if (base::Is(e, ErrNotFound)) throw base::Error(ErrForeignKeyViolation);
            throw;
        }
        // The provider is looked for in the tenant's full list, so another tenant's id counts as
        // unknown.
        std::vector<db::Provider> providers =
            withMapErr([&] { return tx.q().ListProviders(ctx, tx.tenant()); });
        bool known = std::any_of(providers.begin(), providers.end(),
                                 [&](const db::Provider& p) { return p.ID == providerId; });
        if (!known) throw base::Error(ErrForeignKeyViolation);
        withMapErr([&] {
            tx.q().LinkProductProvider(ctx,
                                       {tx.tenant(), std::string(productId), std::string(providerId), at});
        });
    });
}

std::map<std::string, std::vector<domain::ProviderRef>> productProviderRepo::ListByProducts(
    const Context& ctx, const std::vector<std::string>& productIds) {
    std::map<std::string, std::vector<domain::ProviderRef>> out;
    if (productIds.empty()) return out;
    // Each product's links come primary first, then by provider name, and
    // stay in that order.
    std::vector<db::ListProductProvidersRow> rows = withMapErr([&] {
        return s_->q().ListProductProviders(ctx, {s_->tenant(), productIds});
    });
    for (db::ListProductProvidersRow& r : rows) {
        // The first row of a product creates its entry, and appending keeps the query's order. A
        // product with no links gets no key at all, so look it up with find and not at.
        out[r.ProductID].push_back(
            domain::ProviderRef{std::move(r.Provider.ID), std::move(r.Provider.Name), r.CostCents});
    }
    return out;
}

std::vector<domain::ProviderProduct> productProviderRepo::ListProducts(const Context& ctx,
                                                                       std::string_view providerId) {
    std::vector<db::ListProviderProductsRow> rows = withMapErr([&] {
        return s_->q().ListProviderProducts(ctx, {s_->tenant(), std::string(providerId)});
    });
    std::vector<domain::ProviderProduct> out;
    out.reserve(rows.size());
    for (db::ListProviderProductsRow& r : rows) {
        out.push_back(domain::ProviderProduct{std::move(r.ID), std::move(r.Name), std::move(r.Sku),
                                              std::move(r.Unit), r.StockMilli, r.IsPrimary,
                                              r.ProviderStockMilli});
    }
    return out;
}

std::vector<domain::ProductProviderStock> productProviderRepo::ListStock(const Context& ctx,
                                                                         std::string_view productId) {
    std::vector<db::ListProductProviderStockRow> rows = withMapErr([&] {
        // Here the product comes before the tenant, the reverse of the queries above; keep that
        // order when editing.
        return s_->q().ListProductProviderStock(ctx, {std::string(productId), s_->tenant()});
    });
    std::vector<domain::ProductProviderStock> out;
    out.reserve(rows.size());
    for (db::ListProductProviderStockRow& r : rows) {
        out.push_back(domain::ProductProviderStock{std::move(r.ProviderID), std::move(r.ProviderName),
                                                   r.IsPrimary != 0, r.RemainingMilli});
    }
    return out;
}

void productProviderRepo::SetCosts(const Context& ctx, std::string_view productId,
                                   const std::map<std::string, int64_t>& costs) {
    // With nothing to set, no write transaction is opened.
    if (costs.empty()) return;
    writeTx(ctx, *s_, [&](Store& tx) {
        for (const auto& [providerId, cost] : costs) {
            int64_t rows = withMapErr([&] {
                return tx.q().SetProductProviderCost(ctx,
                                                     {cost, tx.tenant(), std::string(productId), providerId});
            });
            // No row touched means there is no link to hold the cost. The throw leaves the loop,
            // so the remaining costs are not tried.
            if (rows == 0) throw base::Error(ErrForeignKeyViolation);
        }
    });
}

void productProviderRepo::SetProviders(const Context& ctx, std::string_view productId,
                                       std::string_view primaryId,
                                       const std::vector<std::string>& providerIds, int64_t at) {
    // The primary must be one of the listed providers, which also rules out an empty list.
    // Checking before the transaction means a bad call deletes nothing.
    if (primaryId.empty() ||
        std::find(providerIds.begin(), providerIds.end(), primaryId) == providerIds.end()) {
        throw base::Error(ErrForeignKeyViolation);
    }
    writeTx(ctx, *s_, [&](Store& tx) {
        const std::string product(productId);
        // Costs are read before the delete, which would take them along with the links. If A had
        // 700 and the new list is B, A, A, then B starts with no cost, A gets its 700 back and the
        // second A is skipped.
        std::vector<db::ListProductProviderCostsRow> before = withMapErr([&] {
            return tx.q().ListProductProviderCosts(ctx, {tx.tenant(), product});
        });
        std::map<std::string, NullInt64> costs;
        for (const db::ListProductProviderCostsRow& r : before) costs[r.ProviderID] = r.CostCents;

        withMapErr([&] { tx.q().DeleteProductProviders(ctx, {tx.tenant(), product}); });
        // Holds views into providerIds, which outlives this set, so the ids need no copies.
        std::set<std::string_view> done;
        for (const std::string& providerId : providerIds) {
            if (!done.insert(providerId).second) continue;
            auto cost = costs.find(providerId);
            int64_t rows = withMapErr([&] {
                return tx.q().InsertProductProvider(
                    ctx, {providerId == primaryId, at, cost == costs.end() ? std::nullopt : cost->second,
                          tx.tenant(), product, providerId});
            });
            // The insert selects the tenant's product and provider: no row
            // means one of them is missing.
            if (rows == 0) throw base::Error(ErrForeignKeyViolation);
        }
    });
}

}  // namespace qv::store::sqlite
