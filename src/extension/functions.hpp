#pragma once

// The functions of the module that a manifest names, with where it names them:
// the package reader checks each against the module's exports and the runtime
// checks their signatures, both walking this one list.

#include <string>
#include <vector>

#include "extension/manifest.hpp"

namespace qv::extension {

struct FunctionRef {
    std::string Path;  // manifest path, such as ui.checkout[0].fns[1]
    std::string Name;

    bool operator==(const FunctionRef&) const = default;
};

// Every non-empty function name, valid or not, repeats kept: the listeners
// (internal, then source, each by key), the four hooks, the fns of every view
// (administration views first), each checkout command's fn and fns, and the
// fn of each export. A provider column's fn and a widget's optionsFn are not
// functions the module must export, so they are not listed.
std::vector<FunctionRef> Functions(const Manifest& m);

// The same list cut where the package reader checks something between groups.
struct FunctionGroups {
    // The listeners, the hooks and the fns of views.
    std::vector<FunctionRef> Leading;
    // One entry per checkout command, in command order: its fn and fns.
    std::vector<std::vector<FunctionRef>> Checkout;
    std::vector<FunctionRef> Exports;
};
FunctionGroups GroupedFunctions(const Manifest& m);

}  // namespace qv::extension
