#pragma once

// Requirements between installed extensions: what must be installed before a
// package goes in, who blocks an uninstall, a disable or an update, when a
// running extension is suspended, and which declared dependencies a view may
// use. Every rule reads the registry afresh through the store it is given (a
// transaction's store inside one) and changes nothing.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/errors.hpp"
#include "domain/extension_registry.hpp"
#include "extension/manifest.hpp"

namespace qv::store {
class Store;
}  // namespace qv::store

namespace qv::service {

// The extension's stored manifest, or nothing when it no longer parses (then
// one line is logged and the extension declares nothing).
std::optional<extension::Manifest> manifestOf(const domain::Extension& extension);

// «a», «b»
std::string idList(const std::vector<std::string>& ids);

domain::Error errMissingRequirement(const std::vector<std::string>& ids);
domain::Error errRequiredBy(const std::vector<std::string>& ids);
domain::Error errRequirementsNotMet(const std::vector<std::string>& ids);
domain::Error errRequirementSuspended(const std::vector<std::string>& ids);

// Required ids that are missing, disabled or outside their range, in
// manifest order. Registry read failures pass on. The second form takes the
// manifest already parsed (nullptr: it declares nothing).
std::vector<std::string> unmetRequirements(const Context& ctx, store::Store& st,
                                           const domain::Extension& extension);
std::vector<std::string> unmetRequirements(const Context& ctx, store::Store& st,
                                           const extension::Manifest* manifest);

// The suspension of a running extension (requirement-unavailable 403), or
// nothing. Registry read failures pass on.
std::optional<domain::Error> requirementGate(const Context& ctx, store::Store& st,
                                             const domain::Extension& extension);
std::optional<domain::Error> requirementGate(const Context& ctx, store::Store& st,
                                             const extension::Manifest* manifest);

// Throws missing-requirement when a required extension is not installed in a
// version its range allows (it may be disabled).
void checkInstallable(const Context& ctx, store::Store& st, const extension::Manifest& manifest);

// Installed extensions other than `id` whose manifest requires it, sorted;
// with `enabledOnly` only the enabled ones. Registry read failures pass on.
std::vector<std::string> dependentsOf(const Context& ctx, store::Store& st, std::string_view id,
                                      bool enabledOnly);

// Throws required-range when an installed dependent's range refuses `version`.
void checkDependentsRanges(const Context& ctx, store::Store& st, std::string_view id,
                           std::string_view version);

// Declared dependencies (required and optional) that are installed, enabled
// and within range, with their installed versions; empty on a read failure.
std::map<std::string, std::string> installedFor(const Context& ctx, store::Store& st,
                                                const domain::Extension& extension);

}  // namespace qv::service
