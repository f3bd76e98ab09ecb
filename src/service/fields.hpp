#pragma once

// Custom field definitions: the fields a shop adds to the records of an
// entity, with their label, type, options and place. Fields an extension
// declares are kept by the reconciliation (fields_reconcile.hpp); here a
// user may only move them among the other fields.
//
// Also here: the rules every custom-field operation shares (the entity
// check, the label rule and the option rule).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "domain/action_payloads_sales.hpp"
#include "domain/custom_fields.hpp"
#include "domain/errors.hpp"
#include "service/entities.hpp"
#include "service/module.hpp"

namespace qv::service {

extern const domain::Error ErrEntityInactive;
extern const domain::Error ErrMissingFieldLabel;
extern const domain::Error ErrFieldLabelTooLong;
extern const domain::Error ErrInvalidFieldType;
extern const domain::Error ErrInvalidFieldOptions;
extern const domain::Error ErrTooManyOptions;
extern const domain::Error ErrTooManyFields;
extern const domain::Error ErrDuplicateFieldLabel;
extern const domain::Error ErrFieldNotFound;
extern const domain::Error ErrIncompleteFieldList;

// Definitions per entity, the shop's and the declared ones together.
inline constexpr size_t MaxFieldsPerEntity = 30;
// Code points of a field label and of an option label.
inline constexpr size_t MaxFieldLabelChars = 60;
inline constexpr size_t MaxFieldOptions = 50;

// The entity check every custom-field operation starts with: the stored id
// of `entity` (either form). Throws unknown-entity for an id that is refused
// or not registered, entity-inactive (detail "entity") when `requireActive`
// and the owning extension was uninstalled keeping its data, internal-error
// for a failed read.
std::string parseEntityState(const Context& ctx, store::Store& st, std::string_view entity,
                             bool requireActive);

// White space collapsed to single blanks and trimmed. Throws
// missing-field-label, field-label-too-long.
std::string normalizeLabel(std::string_view label);

// Options with every value in place, and the list's next number to try.
struct builtOptions {
    std::vector<domain::CustomFieldOption> options;
    int64_t next = 0;
};

// The option rule of a two_options or list field: checks labels and values,
// numbers the options given without a value and returns the config's `next`
// (0 for two_options). `stored` is the field's config on an update, none on
// a creation: a list then never hands out a number twice, and a two_options
// field keeps its values. Two labels that are the same text once collapsed,
// in NFC and case folded are duplicates, each against every other, unless
// the list arrives as stored (sameOptions). Throws invalid-field-options,
// too-many-options, duplicate-option-label, invalid-option-value,
// duplicate-option-value.
builtOptions buildOptions(const std::vector<domain::CustomFieldOption>& options,
                          const std::optional<domain::CustomFieldConfig>& stored, std::string_view type);

// Same length, the same values position by position, and the same labels
// once their white space is collapsed (letter case counts).
bool sameOptions(const std::vector<domain::CustomFieldOption>& a,
                 const std::vector<domain::CustomFieldOption>& b);

// "field-declared" for a field an extension declared, with details "field"
// (its key) and "extension".
domain::Error errFieldDeclared(const domain::CustomFieldDef& def);

// The options of a config; none without one.
const std::vector<domain::CustomFieldOption>& optionsOf(
    const std::optional<domain::CustomFieldConfig>& config);

// A list whose records may hold several options.
bool isMultipleList(const domain::CustomFieldDef& def);

// For a list option value of 1 to 9 digits whose number is at least `next`,
// moves `next` past it, so that number is never handed out again.
void pushNext(int64_t& next, std::string_view value);

// The id of the record an extension names by `id`, or for products by
// `externalId`; exactly one of them. Throws the entity's not-found error.
std::string resolveFieldRecord(const Context& ctx, store::Store& st, std::string_view entity,
                               std::string_view id, std::string_view externalId);
// The text an extension's JSON value stands for: null clears, a boolean
// takes true or false, a list of several options an array of texts, every
// other type a JSON text. Throws invalid-field-value.
std::string rawFieldValue(const base::json::Value& value, const domain::CustomFieldDef& def);
// A stored value as extensions read it; empty for nothing stored.
base::json::Value typedFieldValue(std::string_view stored, const domain::CustomFieldDef& def);

class FieldsModule final {
public:
    explicit FieldsModule(const Deps& deps) : st_(*deps.st) {}

    // The entity's definitions in order; also for an inactive entity.
    std::vector<domain::CustomFieldDef> List(std::string_view entity);
    // Adds a shop field after the last one; returns it as stored.
    domain::CustomFieldDef Create(std::string_view entity, const domain::NewCustomField& field);
    // Rewrites labels, options and order of every field of the entity; the
    // list names each field once, in the new order.
    void Update(std::string_view entity, const std::vector<domain::CustomFieldUpdate>& updates);
    // With its stored values; refused for a declared field.
    void Delete(std::string_view entity, std::string_view id);

    // The field actions of extensions: fields by key, values typed.
    std::vector<domain::ActionField> ActionList(std::string_view entity);
    domain::ActionFieldValues ActionGet(const Context& ctx, std::string_view entity, std::string_view id,
                                        std::string_view externalId,
                                        const std::optional<std::vector<std::string>>& keys);
    domain::ActionFieldsQueryResult ActionQuery(const Context& ctx, std::string_view entity,
                                                const std::vector<domain::ActionFieldFilter>& where,
                                                int64_t limit, std::string_view after);
    // Inside `st`'s transaction; writes nothing when nothing changes.
    domain::ActionFieldsSetResult ActionSet(const Context& ctx, store::Store& st, std::string_view entity,
                                            std::string_view id, std::string_view externalId,
                                            const std::map<std::string, base::json::Raw>& values);

private:
    store::Store& st_;
};

}  // namespace qv::service
