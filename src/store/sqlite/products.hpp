#pragma once

// Products (simple ones; kits are written by the kit repository but read
// here too) and their presentations over `products` and
// `product_presentations`. Stock and cost are never written here: they
// change only through stock moves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "store/catalog_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

// A product row with its primary provider as the domain record: Providers,
// Presentations and Fields are left empty and the stock status is worked out.
domain::Product toProduct(const db::GetProductRow& row);
std::vector<domain::Product> toProducts(const std::vector<db::GetProductRow>& rows);

class productRepo final : public ProductRepo {
public:
    // Runs on `s` (its pool, or its transaction) for its tenant; `clock`
    // stamps new products. Both must outlive the repository.
    explicit productRepo(Store& s, const base::Clock& clock = base::RealClock()) : s_(&s), clock_(clock) {}

    std::string Create(const Context& ctx, const ProductRecord& product) override;
    void Delete(const Context& ctx, std::string_view id) override;
    std::vector<domain::Product> Find(const Context& ctx, std::string_view text) override;
    domain::Product FindByExternalID(const Context& ctx, std::string_view externalId) override;
    std::vector<domain::Product> FindBySku(const Context& ctx, std::string_view sku) override;
    domain::Product Get(const Context& ctx, std::string_view id) override;
    std::vector<domain::Product> List(const Context& ctx) override;
    std::vector<domain::Product> ListAfter(const Context& ctx, const ProductKeysetQuery& query,
                                           std::string_view afterId, int64_t limit) override;
    std::vector<domain::Product> ListLowStock(const Context& ctx) override;
    domain::ProductPage ListPage(const Context& ctx, const ProductPageQuery& query) override;
    void SetArchived(const Context& ctx, std::string_view id, std::optional<int64_t> at) override;
    void Update(const Context& ctx, std::string_view id, const ProductRecord& product) override;

private:
    Store* s_;
    const base::Clock& clock_;
};

class presentationRepo final : public PresentationRepo {
public:
    // As productRepo.
    explicit presentationRepo(Store& s, const base::Clock& clock = base::RealClock())
        : s_(&s), clock_(clock) {}

    void ClearForPurchase(const Context& ctx, std::string_view productId, std::string_view exceptId) override;
    std::string Create(const Context& ctx, const domain::NewPresentation& presentation) override;
    void Delete(const Context& ctx, std::string_view id) override;
    domain::Presentation Get(const Context& ctx, std::string_view id) override;
    domain::Presentation GetByBarcode(const Context& ctx, std::string_view barcode) override;
    std::vector<domain::Presentation> ListByProducts(const Context& ctx,
                                                     const std::vector<std::string>& productIds) override;
    std::vector<domain::Presentation> ListForPurchase(const Context& ctx) override;
    void Update(const Context& ctx, const domain::Presentation& presentation) override;

private:
    Store* s_;
    const base::Clock& clock_;
};

}  // namespace qv::store::sqlite
