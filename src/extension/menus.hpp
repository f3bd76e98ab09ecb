#pragma once

// Extension menus: the rules on a manifest's menu declarations and places,
// and the merge of every extension's menus and entries into one ordered tree.
// Top menus are shared by id among extensions; a submenu ("top/sub") belongs
// to the extension that declares it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/extension_views.hpp"
#include "extension/manifest.hpp"

namespace qv::extension {

inline constexpr size_t kMaxMenus = 8;
inline constexpr int64_t kUnplacedWeight = 1000;

// One or two segments joined by "/", each 1 to 32 bytes: a-z first, then a-z, 0-9 or "-".
bool validMenuID(std::string_view id);
// The label a menu gets when none is declared: the part after the first "/"
// (or the whole id), "-" as spaces, the first character upper-cased.
std::string menuLabel(std::string_view id);

void validateMenus(const Manifest& m, IssueList& issues);

// An admin entry or checkout command of one extension, as the menus see it.
struct MenuEntryDecl {
    int64_t Index = 0;
    std::string Label;
    std::string Icon;
    std::optional<extension::Place> Place;
};

struct MenuSource {
    std::string ExtensionId;
    std::vector<MenuDecl> Menus;
    std::vector<MenuEntryDecl> Entries;
};

// The merged tree (top level in Items) and the warnings where a later
// declaration asked for another label, icon or weight of a shared menu. The
// sources' order decides which declaration wins. Labels are ordered with
// Spanish collation; each call makes its own collator.
domain::ExtensionMenu ResolveMenus(const std::vector<MenuSource>& sources);

}  // namespace qv::extension
