#pragma once

// Requirements between extensions: the rules on `requires` and `optional`,
// and the dependency order of a set of extensions. The queries of a single
// manifest are members of Manifest.

#include <string>
#include <vector>

#include "extension/manifest.hpp"

namespace qv::extension {

inline constexpr size_t kMaxRequirements = 8;

// One extension to be ordered: its id and the ids it requires.
struct Node {
    std::string Id;
    std::vector<std::string> Requires;
};

// Each id after the ids it requires, otherwise in input order (depth first);
// required ids outside the list are ignored. A cycle throws
// "ciclo de requisitos en %q" naming the node where the walk came back.
std::vector<std::string> OrderByRequires(const std::vector<Node>& nodes);

void validateRequires(const Manifest& m, IssueList& issues);

}  // namespace qv::extension
