/*
 * Gives one tenant's code its access to custom field definitions and to the values that records
 * hold for them. A definition is addressed by entity and id together, so the right id under the
 * wrong entity counts as missing. Values hang off a field and a record and are replaced per
 * record. The object holds no data of its own: calls go through the borrowed store, so it sees a
 * transaction's writes when built on that transaction.
 */
#pragma once

// Custom field definitions and values over `custom_field_defs` and
// `custom_field_values`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "store/fields_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class customFieldRepo final : public CustomFieldRepo {
public:
    // Runs on `s` (its pool, or its transaction) for its tenant; `clock`
    // stamps new definitions. Both must outlive the repository. Nothing here
    // opens a transaction but Create, which draws an id.
    explicit customFieldRepo(Store& s, const base::Clock& clock = base::RealClock())
        : s_(&s), clock_(clock) {}

    // Renames the definition and clears its declarer, so the archived row no longer counts as the
    // extension's.
    void Archive(const Context& ctx, std::string_view entity, std::string_view id, std::string_view newKey,
                 std::string_view newLabel) override;
    void ConvertType(const Context& ctx, std::string_view entity, std::string_view id, std::string_view type,
                     const std::optional<domain::CustomFieldConfig>& config) override;
    std::string Create(const Context& ctx, const domain::NewCustomFieldDef& def, int64_t position) override;
    void Delete(const Context& ctx, std::string_view entity, std::string_view id) override;
    // Returns how many definitions went, not how many values; the values of those fields go with
    // them.
    int64_t DeleteByDeclarer(const Context& ctx, std::string_view extensionId) override;
    // Reuses CustomFieldValue with another meaning: FieldId holds the record's id here, and rows
    // come ordered by it.
    std::vector<domain::CustomFieldValue> FieldValues(const Context& ctx, std::string_view fieldId) override;
    domain::CustomFieldDef Get(const Context& ctx, std::string_view entity, std::string_view id) override;
    std::vector<domain::CustomFieldDef> List(const Context& ctx, std::string_view entity) override;
    std::vector<domain::CustomFieldDef> ListByDeclarer(const Context& ctx,
                                                       std::string_view extensionId) override;
    std::vector<domain::CustomFieldDef> ListDeclared(const Context& ctx) override;
    // Builds its statement from fixed fragments: the operator picks one of a
    // fixed set of tests and every value, the limit included, is bound.
    std::vector<std::string> QueryRecords(const Context& ctx, std::string_view entity,
                                          const std::vector<domain::FieldRecordFilter>& filters,
                                          std::string_view afterId, int64_t limit) override;
    std::vector<std::string> RecordIdsAfter(const Context& ctx, std::string_view entity,
                                            std::string_view afterId, int64_t limit) override;
    // Clears the declarer but keeps the definitions and their keys. A second call for the same
    // extension returns 0.
    int64_t Release(const Context& ctx, std::string_view extensionId) override;
    void SetDeclaration(const Context& ctx, std::string_view entity, std::string_view id,
                        std::string_view label, const std::optional<domain::CustomFieldConfig>& config,
                        int64_t position, std::string_view declaredBy) override;
    // Replaces the record's whole set: a field left out loses its value, and an empty list clears
    // the record. Call it inside a transaction, so that a failure partway also restores the old
    // values.
    void SetValues(const Context& ctx, std::string_view entity, std::string_view recordId,
                   const std::vector<domain::CustomFieldValue>& values) override;
    // The reverse of WrapValues. One value that is no array makes it throw, and then no value
    // changes.
    void UnwrapValues(const Context& ctx, std::string_view fieldId) override;
    void Update(const Context& ctx, std::string_view entity, std::string_view id, std::string_view label,
                const std::optional<domain::CustomFieldConfig>& config, int64_t position) override;
    std::vector<domain::CustomFieldValue> Values(const Context& ctx, std::string_view entity,
                                                 std::string_view recordId) override;
    std::map<std::string, std::vector<domain::CustomFieldValue>> ValuesByIds(
        const Context& ctx, std::string_view entity, const std::vector<std::string>& recordIds) override;
    void WrapValues(const Context& ctx, std::string_view fieldId) override;

private:
    Store* s_;
    // A reference cannot be reseated, so the class has no implicit assignment; build a new
    // repository instead.
    const base::Clock& clock_;
};

}  // namespace qv::store::sqlite
