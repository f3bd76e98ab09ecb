#pragma once

// The rule book of manifests: `validate` runs every rule in one fixed order,
// adding issues and normalising the manifest in place. The shared pieces are
// here for the package checks that reuse them (view paths, function names).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extension/manifest.hpp"

namespace qv::extension {

// Every rule, in order; never throws on a decoded manifest.
void validate(Manifest& m, IssueList& issues);

// Trims a human-readable text, checks its length in code points and its
// characters (control characters, and invisible ones unless the reading is of
// a stored manifest), reports under `code` at `path` with the Spanish
// `label`; returns the trimmed text whether or not an issue was added.
std::string cleanText(std::string_view text, size_t min, size_t max, std::string_view path,
                      std::string_view code, IssueList& issues, std::string_view label);
// The same for a text that is a name (the extension's, a field's, an
// option's): no space but the blank, as the shop's own names.
std::string cleanName(std::string_view text, size_t min, size_t max, std::string_view path,
                      std::string_view code, IssueList& issues, std::string_view label);

// 1 to 64 bytes of a-z, 0-9 and "-", not beginning or ending with "-".
bool validExtensionId(std::string_view id);
// 1 to 64 bytes: letters, "_" and (not first) digits.
bool validFunctionName(std::string_view name);

// ---- identity and metadata ----
void validateCategories(Manifest& m, IssueList& issues);

// ---- events ----
struct EventName {
    std::string_view Origin;
    std::string_view Rest;
};
// A full event name "origin.rest": origin "core" or an extension id, rest a short event name.
std::optional<EventName> splitEventName(std::string_view name);
bool validShortEventName(std::string_view name);
void validateEvents(const Manifest& m, IssueList& issues);
void validateViewEvents(const Manifest& m, const std::vector<std::string>& events, const std::string& path,
                        IssueList& issues);

// ---- custom fields and entities ----
void validateFields(Manifest& m, IssueList& issues);
void validateFieldShape(Field& field, const std::string& path, IssueList& issues);
void validateEntities(Manifest& m, IssueList& issues);

// ---- permissions ----
void validateActions(const std::vector<std::string>& actions, IssueList& issues);
void validateHosts(const std::vector<std::string>& hosts, IssueList& issues);
// (code, message); an empty code means the host is acceptable.
std::pair<std::string, std::string> checkHost(std::string_view host);
bool numericLabel(std::string_view label);
void validateSources(const Manifest& m, IssueList& issues);
void validateCheckoutPermissions(const std::vector<std::string>& checkout, IssueList& issues);
void validateBackground(const Manifest& m, IssueList& issues);

// ---- exports and imports (with the reserved-id test that opens the step) ----
void validateExports(Manifest& m, IssueList& issues);

// ---- views ----
// Empty when the view is valid, else the message of an invalid-view issue.
std::string validView(std::string_view view);
void validateAdminUI(Manifest& m, IssueList& issues);
void validateHeader(AdminEntry& entry, const std::string& path, IssueList& issues);
void validateAccepts(const std::vector<std::string>& names, const std::string& path, IssueList& issues);
void validateAdminFns(const std::vector<std::string>& fns, const std::string& path, IssueList& issues);
void validateSlotUI(Manifest& m, IssueList& issues);
void validateCheckoutUI(Manifest& m, IssueList& issues);
// Empty when the shortcut is valid, else the Spanish message.
std::string checkShortcut(std::string_view shortcut);

}  // namespace qv::extension
