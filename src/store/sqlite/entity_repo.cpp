// The entity repository of the extension store: its table definitions and
// its records, with a damaged entity database marked as such.

#include "store/sqlite/entity_repo.hpp"

namespace qv::store::sqlite {

namespace json = base::json;
using domain::EntityRecord;
using domain::EntitySchema;

namespace {

// The entity repository with every failure that says the entity database
// file cannot be read marked as ErrDamagedEntityDatabase, so that callers can
// tell such a file from other failures.
class damageMarkingRepo final : public ExtensionEntityRepo {
public:
    // Both halves take the store by value, so each is built from its own copy of s.
    explicit damageMarkingRepo(const extStore& s) : tables_(s), records_(s) {}

    // Goes to the definitions half. The lambda captures the arguments by reference, so nothing is
    // copied, and withDamage has to run it before this call returns.
    EntitySchema Alter(const Context& ctx, std::string_view extensionId, std::string_view entity,
                       const std::vector<domain::EntityChange>& changes, int64_t at) override {
        return withDamage([&] { return tables_.Alter(ctx, extensionId, entity, changes, at); });
    }
    int64_t Count(const Context& ctx, std::string_view extensionId, std::string_view entity) override {
        return withDamage([&] { return records_.Count(ctx, extensionId, entity); });
    }
    // The filters reach the records half as they are. Any failure they cause there passes through
    // withDamage like a failure of the database.
    int64_t CountWhere(const Context& ctx, std::string_view extensionId, std::string_view entity,
                       const std::vector<domain::EntityFilter>& filters) override {
        return withDamage([&] { return records_.CountWhere(ctx, extensionId, entity, filters); });
    }
    void Create(const Context& ctx, std::string_view extensionId, const EntitySchema& schema,
                int64_t at) override {
        withDamage([&] { tables_.Create(ctx, extensionId, schema, at); });
    }
    // An empty expectedRev is passed on as empty. This class neither looks at the revision nor
    // decides what a missing one means.
    bool Delete(const Context& ctx, std::string_view extensionId, std::string_view entity,
                std::string_view recordId, std::optional<int64_t> expectedRev) override {
        return withDamage([&] { return records_.Delete(ctx, extensionId, entity, recordId, expectedRev); });
    }
    void Drop(const Context& ctx, std::string_view extensionId, std::string_view entity) override {
        withDamage([&] { tables_.Drop(ctx, extensionId, entity); });
    }
    // The lambda covers the whole of the definitions half's DropAll: the first lookup of the
    // database, the transaction, and the removal of the database that may follow it. A read
    // failure in any of these stages therefore passes through withDamage.
    int64_t DropAll(const Context& ctx, std::string_view extensionId) override {
        return withDamage([&] { return tables_.DropAll(ctx, extensionId); });
    }
    EntityRecord Get(const Context& ctx, std::string_view extensionId, std::string_view entity,
                     std::string_view recordId) override {
        return withDamage([&] { return records_.Get(ctx, extensionId, entity, recordId); });
    }
    EntityRecord Insert(const Context& ctx, std::string_view extensionId, std::string_view entity,
                        const std::map<std::string, json::Value>& values, int64_t at) override {
        return withDamage([&] { return records_.Insert(ctx, extensionId, entity, values, at); });
    }
    std::vector<EntityRecord> List(const Context& ctx, std::string_view extensionId, std::string_view entity,
                                   const domain::EntityQuery& query) override {
        return withDamage([&] { return records_.List(ctx, extensionId, entity, query); });
    }
    EntitySchema Schema(const Context& ctx, std::string_view extensionId, std::string_view entity) override {
        return withDamage([&] { return tables_.Schema(ctx, extensionId, entity); });
    }
    // An extension without an entity database gives an empty list. That case is settled inside
    // tables_, so no exception for it reaches withDamage.
    std::vector<EntitySchema> Schemas(const Context& ctx, std::string_view extensionId) override {
        return withDamage([&] { return tables_.Schemas(ctx, extensionId); });
    }
    EntityRecord Update(const Context& ctx, std::string_view extensionId, std::string_view entity,
                        std::string_view recordId, const std::map<std::string, json::Value>& values,
                        std::optional<int64_t> expectedRev, int64_t at) override {
        return withDamage(
            [&] { return records_.Update(ctx, extensionId, entity, recordId, values, expectedRev, at); });
    }

private:
    // Each call goes to just one of these halves. What they have in common is what their store
    // copies refer to, not state kept here.
    entityTables tables_;
    entityRecords records_;
};

}  // namespace

// Builds a new repository on each call. The entityTxs of the store it is built from matters later:
// DropAll removes an emptied database itself only when that is unset.
std::unique_ptr<ExtensionEntityRepo> extStore::Entities() {
    return std::make_unique<damageMarkingRepo>(*this);
}

}  // namespace qv::store::sqlite
