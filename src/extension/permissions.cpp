/*
 * Turns a manifest into the flat list of permissions it asks for and decides which of them count
 * as sensitive. Requested walks the manifest section by section, takes each flag from IsSensitive
 * or sets it outright, then sorts the result. IsSensitive picks a rule by kind and hands action
 * names to sensitiveAction, which consults the host call catalogue first. No state is kept between
 * calls.
 */
#include "extension/permissions.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/events.hpp"
#include "domain/exports.hpp"
#include "domain/extension_registry.hpp"
#include "extension/host_calls.hpp"
#include "extension/manifest.hpp"

namespace qv::extension {

QV_JSON_DEFINE(Permission)

namespace {

constexpr std::array<std::string_view, 3> kSensitiveEvents = {
    domain::EventCustomerPayment, domain::EventCashClosed, domain::EventSaleReturned};

template <size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// A catalogue action answers with its own flag, so the name is parsed as an import only when no
// such action exists. "billing.invoice" then counts as sensitive, while a name that fails to parse
// or sits under "core" does not.
bool sensitiveAction(std::string_view name) {
    if (const HostCallInfo* action = FindHostCall(name); action && action->Group == CallGroup::Action) {
        return action->Sensitive;
    }
    // A name outside the catalogue is a function of another extension when it reads as one.
    const domain::ImportName imported = domain::ParseImportName(name);
    return imported.Ok && imported.Namespace != "core";
}

}  // namespace

bool IsSensitive(std::string_view kind, std::string_view name) {
    if (kind == domain::PermissionKindHost || kind == domain::PermissionKindSource ||
        kind == domain::PermissionKindBackground) {
        return true;
    }
    // Events outside the "core." prefix are sensitive whatever their name; a core event is
    // sensitive only if listed above, so "core.sale.completed" is not.
    if (kind == domain::PermissionKindEvent)
        return among(kSensitiveEvents, name) || !name.starts_with("core.");
    if (kind == domain::PermissionKindCheckout) return name == "sale.modify";
    if (kind == domain::PermissionKindAction) return sensitiveAction(name);
    // Storage ends here, as does any kind not handled above.
    return false;
}

std::vector<Permission> Requested(const Manifest& m) {
    std::vector<Permission> out;
    auto add = [&out](std::string_view kind, const std::string& name, bool sensitive) {
        out.push_back({std::string(kind), name, sensitive});
    };
    using namespace domain;
    for (const auto& [event, fn] : m.Events.Listen.Internal) {
        add(PermissionKindEvent, event, IsSensitive(PermissionKindEvent, event));
    }
    for (const std::string& a : m.Permissions.Actions)
        add(PermissionKindAction, a, IsSensitive(PermissionKindAction, a));
    // Imports share the action kind, and duplicates are not merged: a name also present in
    // Permissions.Actions yields two entries.
    for (const ImportSpec& i : m.Imports) add(PermissionKindAction, i.Name, true);
    for (const std::string& h : m.Permissions.Hosts)
        add(PermissionKindHost, h, IsSensitive(PermissionKindHost, h));
    if (m.Permissions.Storage) add(PermissionKindStorage, "", false);
    for (const std::string& c : m.Permissions.Checkout) {
        add(PermissionKindCheckout, c, IsSensitive(PermissionKindCheckout, c));
    }
    for (const std::string& s : m.Permissions.Sources) add(PermissionKindSource, s, true);
    for (const std::string& b : m.Permissions.Background) add(PermissionKindBackground, b, true);
    std::sort(out.begin(), out.end(), [](const Permission& a, const Permission& b) {
        return std::tie(a.Kind, a.Name) < std::tie(b.Kind, b.Name);
    });
    return out;
}

}  // namespace qv::extension
