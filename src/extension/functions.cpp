#include "extension/functions.hpp"

#include <string>
#include <vector>

#include "base/format.hpp"
#include "extension/manifest.hpp"

namespace qv::extension {

std::vector<FunctionRef> Functions(const Manifest& m) {
    std::vector<FunctionRef> out;
    auto add = [&out](std::string path, const std::string& name) {
        if (!name.empty()) out.push_back({std::move(path), name});
    };
    // std::map keeps its keys in byte order.
    for (const auto& [event, fn] : m.Events.Listen.Internal) add("events.listen.internal." + event, fn);
    for (const auto& [source, fn] : m.Events.Listen.Source) add("events.listen.source." + source, fn);
    add("onClose", m.OnClose);
    add("onInstall", m.OnInstall);
    add("onUpdate", m.OnUpdate);
    add("onUninstall", m.OnUninstall);
    for (const AdminEntry& view : m.UI.Views()) {
        for (size_t j = 0; j < view.Fns.size(); ++j)
            add(base::Format("%s.fns[%d]", view.Path, j), view.Fns[j]);
    }
    for (size_t i = 0; i < m.UI.Checkout.size(); ++i) {
        const CheckoutEntry& c = m.UI.Checkout[i];
        add(base::Format("ui.checkout[%d].fn", i), c.Fn);
        for (size_t j = 0; j < c.Fns.size(); ++j)
            add(base::Format("ui.checkout[%d].fns[%d]", i, j), c.Fns[j]);
    }
    for (size_t j = 0; j < m.Exports.size(); ++j) add(base::Format("exports[%d].fn", j), m.Exports[j].Fn);
    return out;
}

}  // namespace qv::extension
