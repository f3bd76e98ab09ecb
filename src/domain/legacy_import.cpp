/*
 * Expands QV_JSON_DEFINE for LegacyExtensionImport, whose keys the header lists.
 */
#include "domain/legacy_import.hpp"

namespace qv::domain {

QV_JSON_DEFINE(LegacyExtensionImport)

}  // namespace qv::domain
