#pragma once

// Kits: products of kind "kit" with a recipe in `kit_components`. A kit is
// written and read together with its recipe in one transaction.

#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "store/catalog_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class kitRepo final : public KitRepo {
public:
    // Runs on `s` (its pool, or its transaction) for its tenant; `clock`
    // stamps new kits. Both must outlive the repository.
    explicit kitRepo(Store& s, const base::Clock& clock = base::RealClock()) : s_(&s), clock_(clock) {}

    std::string Create(const Context& ctx, const ProductRecord& kit,
                       const std::vector<KitComponentRecord>& components) override;
    domain::Kit Get(const Context& ctx, std::string_view id) override;
    std::vector<domain::Kit> List(const Context& ctx, bool includeArchived) override;
    std::vector<domain::Product> ListProducts(const Context& ctx, bool includeArchived) override;
    void Update(const Context& ctx, std::string_view id, const ProductRecord& kit,
                const std::vector<KitComponentRecord>& components) override;

private:
    Store* s_;
    const base::Clock& clock_;
};

}  // namespace qv::store::sqlite
