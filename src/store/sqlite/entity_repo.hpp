#pragma once

// The entity repository of an extension store, in two halves: the table
// definitions (schemas, creation, changes, drops) and the records in them.
// Every operation reads the tenant's schema record afresh; writes run in one
// transaction of the entity database (the WithTx one when there is one).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "domain/entity_schema.hpp"
#include "store/sqlite/ext_store.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class entityTables {
public:
    explicit entityTables(extStore s) : s_(std::move(s)) {}

    domain::EntitySchema Schema(const Context& ctx, std::string_view extensionId, std::string_view entity);
    std::vector<domain::EntitySchema> Schemas(const Context& ctx, std::string_view extensionId);
    void Create(const Context& ctx, std::string_view extensionId, const domain::EntitySchema& schema,
                int64_t at);
    domain::EntitySchema Alter(const Context& ctx, std::string_view extensionId, std::string_view entity,
                               const std::vector<domain::EntityChange>& changes, int64_t at);
    void Drop(const Context& ctx, std::string_view extensionId, std::string_view entity);
    int64_t DropAll(const Context& ctx, std::string_view extensionId);

private:
    extStore s_;
};

class entityRecords {
public:
    explicit entityRecords(extStore s) : s_(std::move(s)) {}

    domain::EntityRecord Get(const Context& ctx, std::string_view extensionId, std::string_view entity,
                             std::string_view recordId);
    domain::EntityRecord Insert(const Context& ctx, std::string_view extensionId, std::string_view entity,
                                const std::map<std::string, base::json::Value>& values, int64_t at);
    domain::EntityRecord Update(const Context& ctx, std::string_view extensionId, std::string_view entity,
                                std::string_view recordId,
                                const std::map<std::string, base::json::Value>& values,
                                std::optional<int64_t> expectedRev, int64_t at);
    bool Delete(const Context& ctx, std::string_view extensionId, std::string_view entity,
                std::string_view recordId, std::optional<int64_t> expectedRev);
    std::vector<domain::EntityRecord> List(const Context& ctx, std::string_view extensionId,
                                           std::string_view entity, const domain::EntityQuery& query);
    int64_t Count(const Context& ctx, std::string_view extensionId, std::string_view entity);
    int64_t CountWhere(const Context& ctx, std::string_view extensionId, std::string_view entity,
                       const std::vector<domain::EntityFilter>& filters);

private:
    extStore s_;
};

// What both halves share, on a copy bound to an entity database.

// The tenant's schema of the entity, normalised; ErrNotFound without one.
domain::EntitySchema readEntitySchema(const Context& ctx, const extStore& b, std::string_view entity);
// Every schema of the tenant, by name.
std::vector<domain::EntitySchema> readEntitySchemas(const Context& ctx, const extStore& b);
// Runs one statement: a missing required value says so, other failures go through mapErr.
void execEntitySql(const Context& ctx, const extStore& s, std::string_view sql, const Args& args = {});
// Runs a write that may grow the entity database under a savepoint of its
// transaction: when the database ends up past its quota and larger than
// before, what the write did is undone and it is refused. A database already
// past its quota can still shrink or stay the same size.
void growingEntityDb(const Context& ctx, const extStore& b, const std::function<void()>& fn);

}  // namespace qv::store::sqlite
