/*
 * Runs each registry call as one query on the store it was given, inside withMapErr so that
 * database failures reach the caller as the store's errors. Rows become domain entities on the way
 * out, their active flag kept as 0 or 1. Calls that change a single id pass their row count to
 * requireRow, while the switch by owner returns its count, zero included.
 */
#include "store/sqlite/entities.hpp"

#include <string>
#include <utility>

#include "store/sqlite/errors.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

// Takes the row by value so that its strings can be moved out instead of copied.
domain::Entity toEntity(db::Entity row) {
    domain::Entity e;
    e.Id = std::move(row.ID);
    e.Owner = std::move(row.Owner);
    e.Name = std::move(row.Name);
    e.Label = std::move(row.Label);
    e.Active = row.Active != 0;
    e.CreatedAt = row.CreatedAt;
    return e;
}

}  // namespace

void entityRepo::Create(const Context& ctx, const domain::Entity& entity) {
    // Zero stands for no time given and takes the clock's; any other value, such as 1234, is
    // stored as it is.
    const int64_t createdAt = entity.CreatedAt == 0 ? now(clock_) : entity.CreatedAt;
    withMapErr([&] {
        s_->q().CreateEntity(
            ctx, {entity.Id, entity.Owner, entity.Name, entity.Label, createdAt, entity.Active ? 1 : 0});
    });
}

void entityRepo::Delete(const Context& ctx, std::string_view id) {
    // An id that matches no row ends in ErrNotFound.
    requireRow(withMapErr([&] { return s_->q().DeleteEntity(ctx, id); }));
}

int64_t entityRepo::FieldCount(const Context& ctx, std::string_view id) {
    return withMapErr([&] { return s_->q().CountEntityFieldDefs(ctx, id); });
}

domain::Entity entityRepo::Get(const Context& ctx, std::string_view id) {
    return toEntity(withMapErr([&] { return s_->q().GetEntity(ctx, id); }));
}

std::vector<domain::Entity> entityRepo::List(const Context& ctx) {
    std::vector<db::Entity> rows = withMapErr([&] { return s_->q().ListEntities(ctx); });
    std::vector<domain::Entity> out;
    out.reserve(rows.size());
    for (db::Entity& row : rows) out.push_back(toEntity(std::move(row)));
    return out;
}

int64_t entityRepo::SetOwnerActive(const Context& ctx, std::string_view owner, bool active) {
    return withMapErr([&] {
        return s_->q().SetOwnerEntitiesActive(ctx, {active ? 1 : 0, std::string(owner)});
    });
}

void entityRepo::UpdateLabel(const Context& ctx, std::string_view id, std::string_view label) {
    requireRow(withMapErr([&] {
        return s_->q().UpdateEntityLabel(ctx, {std::string(label), std::string(id)});
    }));
}

}  // namespace qv::store::sqlite
