#pragma once

// Providers and the links between products and providers, with each
// provider's cost for the product, over `providers` and `product_providers`.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "store/catalog_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class providerRepo final : public ProviderRepo {
public:
    // Runs on `s` (its pool, or its transaction) for its tenant; `clock`
    // stamps new providers. Both must outlive the repository.
    explicit providerRepo(Store& s, const base::Clock& clock = base::RealClock()) : s_(&s), clock_(clock) {}

    std::string Create(const Context& ctx, const domain::NewProvider& provider) override;
    void Delete(const Context& ctx, std::string_view id) override;
    std::vector<domain::Provider> List(const Context& ctx) override;
    void Update(const Context& ctx, const domain::Provider& provider) override;

private:
    Store* s_;
    const base::Clock& clock_;
};

class productProviderRepo final : public ProductProviderRepo {
public:
    // Runs on `s` (its pool, or its transaction) for its tenant; `s` must
    // outlive the repository.
    explicit productProviderRepo(Store& s) : s_(&s) {}

    void Link(const Context& ctx, std::string_view productId, std::string_view providerId,
              int64_t at) override;
    std::map<std::string, std::vector<domain::ProviderRef>> ListByProducts(
        const Context& ctx, const std::vector<std::string>& productIds) override;
    std::vector<domain::ProviderProduct> ListProducts(const Context& ctx,
                                                      std::string_view providerId) override;
    std::vector<domain::ProductProviderStock> ListStock(const Context& ctx,
                                                        std::string_view productId) override;
    void SetCosts(const Context& ctx, std::string_view productId,
                  const std::map<std::string, int64_t>& costs) override;
    void SetProviders(const Context& ctx, std::string_view productId, std::string_view primaryId,
                      const std::vector<std::string>& providerIds, int64_t at) override;

private:
    Store* s_;
};

}  // namespace qv::store::sqlite
