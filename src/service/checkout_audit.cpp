// The audit of sale lines that extensions' checkout commands added: one entry
// per (extension, command) in that extension's log, written after the sale
// committed.

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "domain/extension_registry.hpp"
#include "domain/extension_runtime.hpp"
#include "domain/units.hpp"
#include "service/checkout.hpp"
#include "store/extension_repos.hpp"

namespace qv::service {

namespace {

// Turns the requested items that carry an extension origin into log entries naming the matching
// lines of the recorded sale. Items are grouped first, then each group's extension is looked up,
// its permission checked and one entry appended. Failures of the lookup or the append stay inside
// the loop, so one extension's trouble doesn't stop the others.
constexpr size_t kMaxDetailBytes = 2048;
constexpr size_t kMaxNamed = 20;

bool mayModifySales(const domain::Extension& ext) {
    return std::any_of(ext.Permissions.begin(), ext.Permissions.end(),
                       [](const domain::ExtensionPermission& p) {
                           // Granted must be true as well: a permission that is listed but not
                           // granted doesn't count.
                           return p.Kind == "checkout" && p.Name == "sale.modify" && p.Granted;
                       });
}

// The detail cut to its limit with "..." at the end, never inside a character.
std::string fitDetail(std::string detail) {
    if (detail.size() <= kMaxDetailBytes) return detail;
    // Three bytes are held back for the dots, so at most 2045 + 3 = 2048 bytes result.
    std::string cut(base::CutBytes(detail, kMaxDetailBytes - 3));
    return cut + "...";
}

}  // namespace

std::string originNames(const std::vector<domain::CheckoutItem>& items, const domain::Sale& sale) {
    std::set<std::string, std::less<>> presentations;
    std::set<std::string, std::less<>> products;
    for (const domain::CheckoutItem& item : items) {
        // A pack line may come with an empty product id, so the presentation id decides first and
        // the product id is used only without one.
        if (!item.PresentationId.empty()) {
            presentations.insert(item.PresentationId);
        } else {
            products.insert(item.Id);
        }
    }
    std::vector<std::string> names;
    for (const domain::SaleItem& item : sale.Items) {
        // Matching is by id alone, not by provider or quantity: a product recorded as two sale
        // items is named twice, each with its own quantity.
        const bool named = item.PresentationId.empty() ? products.contains(item.ProductId)
                                                       : presentations.contains(item.PresentationId);
        if (named) {
            names.push_back(
                base::Format("%s (%s)", item.ProductName, domain::FormatQty(item.QuantityMilli, item.Unit)));
        }
    }
    if (names.empty()) return "renglones de la venta";
    std::string out;
    for (size_t i = 0; i < names.size() && i < kMaxNamed; ++i) out += (i ? ", " : "") + names[i];
    // With 23 names, the first 20 are listed and " y 3 más" follows.
    if (names.size() > kMaxNamed) out += base::Format(" y %d más", names.size() - kMaxNamed);
    return out;
}

void CheckoutModule::auditExtensionOrigins(const domain::User& user,
                                           const std::vector<domain::CheckoutItem>& items,
                                           const domain::Sale& sale) {
    // Ordered by extension id, then command, byte by byte.
    std::map<std::pair<std::string, std::string>, std::vector<domain::CheckoutItem>> groups;
    for (const domain::CheckoutItem& item : items) {
        // Items without an origin, or with one that fails validation, are left out of every group.
        if (!item.Origin || !domain::ExtensionOriginValid(*item.Origin)) continue;
        groups[{item.Origin->Extension, item.Origin->Command}].push_back(item);
    }
    if (groups.empty() || sale.Id.empty()) return;

    const Context ctx;
    for (const auto& [key, grouped] : groups) {
        const auto& [extensionId, command] = key;
        domain::Extension ext;
        try {
            ext = st_.Extensions()->Get(ctx, extensionId);
        } catch (...) {
            // Not installed, or not readable now: nothing is audited for it.
            continue;
        }
        // The permission is read now, after the sale, so an extension that no longer holds it gets
        // no entry.
        if (!mayModifySales(ext)) continue;
        const std::string detail =
            fitDetail(base::Format("Venta con folio %d: el comando «%s» añadió o cambió %s.", sale.Folio,
                                   command, originNames(grouped, sale)));
        // The sale is already committed, so a failed append is only logged; letting it escape
        // would make a recorded sale look failed.
        try {
            st_.ExtensionLog()->Append(
                ctx, {extensionId, std::string(domain::ExtensionLogAudit), base::RealClock().Now(), user.Id,
                      user.UserName, "sale.item-added", detail});
        } catch (...) {
            base::Logf("service: extensión %s: no se pudo anotar la venta %d: %v", extensionId, sale.Folio,
                       std::current_exception());
        }
    }
}

}  // namespace qv::service
