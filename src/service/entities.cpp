#include "service/entities.hpp"

#include <memory>
#include <string>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "service/config.hpp"
#include "service/errors.hpp"
#include "service/store_calls.hpp"
#include "store/errors.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {

namespace {

constexpr std::string_view kRegisterFailed = "No se pudo registrar la entidad.";
constexpr std::string_view kUnregisterFailed = "No se pudo dar de baja la entidad.";

}  // namespace

std::vector<domain::Entity> EntitiesModule::List() {
    const Context ctx;
    std::vector<domain::Entity> out;
    guarded("No se pudo obtener la lista de entidades.",
            [&] { st_.WithTx(ctx, [&](store::Store& tx) { out = tx.Entities()->List(ctx); }); });
    return out;
}

domain::Entity EntitiesModule::Get(std::string_view id) {
    const auto [normalized, ok] = domain::NormalizeEntityId(id);
    if (!ok) throw ErrUnknownEntity;
    const Context ctx;
    domain::Entity out;
    storeCall("No se pudo obtener la entidad.", {{store::ErrNotFound, ErrUnknownEntity}},
              [&] { st_.WithTx(ctx, [&](store::Store& tx) { out = tx.Entities()->Get(ctx, normalized); }); });
    return out;
}

domain::Entity EntitiesModule::Register(std::string_view owner, std::string_view name,
                                        std::string_view label) {
    if (owner == domain::EntityOwnerCore || !domain::NormalizeEntityId(std::string(owner) + ".x").second) {
        throw ErrInvalidEntityOwner;
    }
    if (!domain::NormalizeEntityId("extension." + std::string(name)).second) throw ErrInvalidEntityName;
    std::string cleaned = cleanText(label);
    if (cleaned.empty()) throw ErrMissingEntityLabel;
    if (base::CountRunes(cleaned) > MaxEntityLabelChars) throw ErrEntityLabelTooLong;

    const Context ctx;
    domain::Entity entity{.Id = std::string(owner) + "." + std::string(name),
                          .Owner = std::string(owner),
                          .Name = std::string(name),
                          .Label = std::move(cleaned),
                          .Active = true,
                          .CreatedAt = 0};
    guarded(kRegisterFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::unique_ptr<store::EntityRepo> entities = tx.Entities();
            storeCall(kRegisterFailed, {{store::ErrConflict, ErrEntityExists}},
                      [&] { entities->Create(ctx, entity); });
            entity = entities->Get(ctx, entity.Id);
        });
    });
    return entity;
}

void EntitiesModule::Unregister(std::string_view owner, std::string_view name) {
    const auto [id, ok] = domain::NormalizeEntityId(std::string(owner) + "." + std::string(name));
    if (!ok) throw ErrEntityNotFound;
    const Context ctx;
    guarded(kUnregisterFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::unique_ptr<store::EntityRepo> entities = tx.Entities();
            const domain::Entity entity =
                storeCall(kUnregisterFailed, {{store::ErrNotFound, ErrEntityNotFound}},
                          [&] { return entities->Get(ctx, id); });
            if (entity.Owner == domain::EntityOwnerCore) throw ErrCoreEntity;
            if (entities->FieldCount(ctx, id) > 0) throw ErrEntityInUse;
            entities->Delete(ctx, id);
        });
    });
}

void EntitiesModule::setOwnerActive(const Context& ctx, std::string_view owner, bool active) {
    setOwnerActive(ctx, st_, owner, active);
}

void EntitiesModule::setOwnerActive(const Context& ctx, store::Store& st, std::string_view owner,
                                    bool active) {
    guarded("No se pudo cambiar el estado de las entidades.", [&] {
        st.WithTx(ctx, [&](store::Store& tx) { tx.Entities()->SetOwnerActive(ctx, owner, active); });
    });
}

}  // namespace qv::service
