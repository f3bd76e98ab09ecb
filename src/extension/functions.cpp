/*
 * Walks a manifest in a fixed order and records each function name together with the place that
 * names it. The grouped form does the walking, and the flat list is made by joining its groups, so
 * the two cannot differ in order or content.
 */
#include "extension/functions.hpp"

#include <iterator>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "extension/manifest.hpp"

namespace qv::extension {

namespace {

// Skipped names still use up their index: fns of "" and "x" give a single entry, whose path ends
// in fns[1].
void add(std::vector<FunctionRef>& out, std::string path, const std::string& name) {
    if (!name.empty()) out.push_back({std::move(path), name});
}

}  // namespace

FunctionGroups GroupedFunctions(const Manifest& m) {
    FunctionGroups out;
    std::vector<FunctionRef>& lead = out.Leading;
    // std::map keeps its keys in byte order.
    for (const auto& [event, fn] : m.Events.Listen.Internal) add(lead, "events.listen.internal." + event, fn);
    for (const auto& [source, fn] : m.Events.Listen.Source) add(lead, "events.listen.source." + source, fn);
    add(lead, "onClose", m.OnClose);
    add(lead, "onInstall", m.OnInstall);
    add(lead, "onUpdate", m.OnUpdate);
    add(lead, "onUninstall", m.OnUninstall);
    for (const AdminEntry& view : m.UI.Views()) {
        for (size_t j = 0; j < view.Fns.size(); ++j)
            add(lead, base::Format("%s.fns[%d]", view.Path, j), view.Fns[j]);
    }
    for (size_t i = 0; i < m.UI.Checkout.size(); ++i) {
        const CheckoutEntry& c = m.UI.Checkout[i];
        // The entry is created before any name is added, so a command without functions keeps an
        // empty one and positions still match the manifest. The reference is taken anew in each
        // round because growing the vector may move its elements.
        std::vector<FunctionRef>& command = out.Checkout.emplace_back();
        add(command, base::Format("ui.checkout[%d].fn", i), c.Fn);
        for (size_t j = 0; j < c.Fns.size(); ++j)
            add(command, base::Format("ui.checkout[%d].fns[%d]", i, j), c.Fns[j]);
    }
    for (size_t j = 0; j < m.Exports.size(); ++j)
        add(out.Exports, base::Format("exports[%d].fn", j), m.Exports[j].Fn);
    return out;
}

std::vector<FunctionRef> Functions(const Manifest& m) {
    FunctionGroups groups = GroupedFunctions(m);
    // The groups are a local copy, so their strings can be moved out instead of copied.
    std::vector<FunctionRef> out = std::move(groups.Leading);
    for (std::vector<FunctionRef>& command : groups.Checkout)
        std::move(command.begin(), command.end(), std::back_inserter(out));
    std::move(groups.Exports.begin(), groups.Exports.end(), std::back_inserter(out));
    return out;
}

}  // namespace qv::extension
