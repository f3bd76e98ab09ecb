#pragma once

// Custom field values: the canonical text a value is stored in for each field
// type, and the two ways records take part in them: a write saves the
// record's values inside its own transaction, a read attaches them.
//
// A record holds at most one value per field and never an empty one: the
// canonical form of "no value" is the empty text, which is not stored.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/custom_fields.hpp"
#include "domain/errors.hpp"
#include "service/fields.hpp"
#include "store/store.hpp"

namespace qv::service {

// The canonical text of `value` for the field `def`; empty for no value.
// `previous` is the record's stored value of this field (empty for none): a
// value that arrives equal to it, byte for byte, is kept as it is, and a
// list accepts it even when it is no longer one of the options. Throws
// field-value-too-long and invalid-field-value.
std::string canonicalFieldValue(std::string_view value, std::string_view previous,
                                const domain::CustomFieldDef& def);

// canonicalFieldValue of a list that takes several options: a JSON array of
// texts becomes the compact array of the distinct choices, options first in
// their order, then the record's earlier values in the order given.
std::string canonicalMultiple(std::string_view value, std::string_view previous,
                              const domain::CustomFieldDef& def);

// The values of one record of `entity` in canonical form, in the order given,
// without the empty ones. Throws field-not-found, duplicate-field and the
// errors of canonicalFieldValue; store failures pass on unchanged.
std::vector<domain::CustomFieldValue> normalizeCustomValues(
    const Context& ctx, store::Store& st, std::string_view entity, std::string_view recordId,
    const std::vector<domain::CustomFieldValue>& values);

// Saves the record's values inside the caller's transaction: absent leaves the
// stored values untouched; a list (even empty) replaces all of them.
void applyCustomValues(const Context& ctx, store::Store& st, std::string_view entity,
                       std::string_view recordId,
                       const std::optional<std::vector<domain::CustomFieldValue>>& values);

// Record id -> its values in field order, for the records that have any; one
// read for all of them.
std::map<std::string, std::vector<domain::CustomFieldValue>> customValuesFor(
    const Context& ctx, store::Store& st, std::string_view entity, const std::vector<std::string>& recordIds);

}  // namespace qv::service
