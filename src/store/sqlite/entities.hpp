#pragma once

// The entity registry over `entities`: one table shared by every tenant, so
// none of its statements names one.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "store/fields_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class entityRepo final : public EntityRepo {
public:
    // Runs on `s` (its pool, or its transaction); `clock` stamps entities
    // created without a time. Both must outlive the repository.
    explicit entityRepo(Store& s, const base::Clock& clock = base::RealClock()) : s_(&s), clock_(clock) {}

    void Create(const Context& ctx, const domain::Entity& entity) override;
    void Delete(const Context& ctx, std::string_view id) override;
    int64_t FieldCount(const Context& ctx, std::string_view id) override;
    domain::Entity Get(const Context& ctx, std::string_view id) override;
    std::vector<domain::Entity> List(const Context& ctx) override;
    int64_t SetOwnerActive(const Context& ctx, std::string_view owner, bool active) override;
    void UpdateLabel(const Context& ctx, std::string_view id, std::string_view label) override;

private:
    Store* s_;
    const base::Clock& clock_;
};

}  // namespace qv::store::sqlite
