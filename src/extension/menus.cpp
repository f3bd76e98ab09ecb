/*
 * Checks the menus declared in an extension's manifest, and merges the declarations and entries of
 * several extensions into one sorted menu tree. validateMenus collects problems in an issue list
 * and carries on, while ResolveMenus does not call those checks and works on the ids as given.
 * Resolution takes two passes, declarations first and entries second, so an entry finds its
 * submenu regardless of the order in which the sources come. The collected records are then turned
 * into nodes from the innermost level outwards, which drops empty menus and applies the same
 * ordering at each level.
 */
#include "extension/menus.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "base/collator.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "extension/manifest_rules.hpp"

namespace qv::extension {

namespace {

bool ValidSegment(std::string_view s) {
    return base::StartsLower(s) && base::OnlyOf(s, {.lower = true, .digits = true, .extra = "-"}, 1, 32);
}

bool WeightValid(int64_t w) {
    return w >= 0 && w <= 1000;
}

void CheckWeight(const std::optional<int64_t>& weight, const std::string& path, IssueList& issues) {
    if (weight && !WeightValid(*weight)) {
        issues.Add("invalid-weight", path + ".weight", "el peso debe estar entre 0 y 1000");
    }
}

void CheckPlace(const std::optional<Place>& place, const std::string& path,
                const std::unordered_set<std::string_view>& declared, IssueList& issues) {
    if (!place) return;
    // A slash marks a submenu, and only submenus must be declared by the same manifest. A
    // top-level id such as "sales" passes undeclared, because ResolveMenus creates top-level menus
    // on demand, while "sales/reports" must be in the declared set.
    const bool sub = place->In.find('/') != std::string::npos;
    if (!validMenuID(place->In) || (sub && !declared.contains(place->In))) {
        issues.Add("unknown-menu", path + ".in",
                   "el menú no existe o el submenú no pertenece a esta extensión");
    }
    CheckWeight(place->Weight, path, issues);
}

// A menu while it is being assembled. The node starts with a default label and weight, so the
// has-flags are what tells a value set by a declaration from a default that may still be replaced.
struct MenuRecord {
    domain::ExtensionMenuNode node;
    bool hasLabel = false;
    bool hasIcon = false;
    bool hasWeight = false;
    std::map<std::string, MenuRecord> subs;  // by node id
};

MenuRecord NewMenu(std::string id, std::string_view labelFrom, std::string extensionId) {
    MenuRecord r;
    r.node.Kind = std::string(domain::ExtensionMenuKindMenu);
    r.node.Id = std::move(id);
    r.node.Label = menuLabel(labelFrom);
    r.node.Weight = domain::kDefaultMenuWeight;
    r.node.ExtensionId = std::move(extensionId);
    return r;
}

// Orders sibling nodes by weight, then label, then extension id, then index, with the node id as
// the last tie-breaker.
class MenuOrder {
public:
    bool operator()(const domain::ExtensionMenuNode& a, const domain::ExtensionMenuNode& b) const {
        if (a.Weight != b.Weight) return a.Weight < b.Weight;
        if (int c = CompareLabels(a.Label, b.Label)) return c < 0;
        if (a.ExtensionId != b.ExtensionId) return a.ExtensionId < b.ExtensionId;
        // Comparing indexes as numbers puts entry 2 before entry 10; their ids compared as text
        // would put "x/10" before "x/2".
        if (a.Index && b.Index && *a.Index != *b.Index) return *a.Index < *b.Index;
        return a.Id < b.Id;
    }

    void Sort(std::vector<domain::ExtensionMenuNode>& nodes) const {
        std::sort(nodes.begin(), nodes.end(), [this](const auto& a, const auto& b) { return (*this)(a, b); });
    }

private:
    int CompareLabels(const std::string& a, const std::string& b) const {
        if (std::optional<int> c = collator_.Compare(a, b)) return *c;
        // Without a collator the byte order still gives a total order.
        return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
    }

    base::Collator collator_{"es"};
};

// The menu's node with its entries and non-empty submenus, sorted; nullopt when it holds nothing.
std::optional<domain::ExtensionMenuNode> Build(MenuRecord& rec, const MenuOrder& order) {
    // Submenus are built first, so a menu whose submenus all turn out empty, and which has no
    // entries of its own, disappears as well.
    for (auto& [id, sub] : rec.subs) {
        if (std::optional<domain::ExtensionMenuNode> built = Build(sub, order)) {
            rec.node.Children.push_back(std::move(*built));
        }
    }
    if (rec.node.Children.empty()) return std::nullopt;
    order.Sort(rec.node.Children);
    // The node is moved out of the record, so a record can be built only once.
    return std::move(rec.node);
}

}  // namespace

bool validMenuID(std::string_view id) {
    const size_t slash = id.find('/');
    if (slash == std::string_view::npos) return ValidSegment(id);
    // The split is at the first slash, so "a/b/c" leaves "b/c" as the second segment, which fails
    // because a slash is not an allowed character. An empty half, as in "a/", fails the minimum
    // length of 1.
    return ValidSegment(id.substr(0, slash)) && ValidSegment(id.substr(slash + 1));
}

// Derives a default label from the last segment of an id: "sales/daily-reports" becomes "Daily
// reports". An id ending in a slash is used whole, since nothing follows the slash.
std::string menuLabel(std::string_view id) {
    std::string_view text = id;
    if (const size_t slash = id.find('/'); slash != std::string_view::npos && slash + 1 < id.size()) {
        text = id.substr(slash + 1);
    }
    std::string out(text);
    std::replace(out.begin(), out.end(), '-', ' ');
    if (out.empty()) return out;
    // The first character is decoded as a whole rune so that a multi-byte letter is not cut in the
    // middle when it is uppercased.
    const base::Rune first = base::DecodeRune(out, 0);
    return base::ToUpper(std::string_view(out).substr(0, first.size)) + out.substr(first.size);
}

void validateMenus(const Manifest& m, IssueList& issues) {
    if (m.Menus.size() > kMaxMenus)
        issues.Addf("too-many-entries", "menus", "se admiten hasta %d menús", kMaxMenus);
    // Holds views into the ids owned by the manifest, so the loop must bind each declaration by
    // reference; a view into a local copy would dangle.
    std::unordered_set<std::string_view> declared;
    for (size_t i = 0; i < m.Menus.size(); ++i) {
        const MenuDecl& d = m.Menus[i];
        const std::string path = base::Format("menus[%d]", i);
        if (!validMenuID(d.Id)) {
            issues.Add("invalid-menu-id", path + ".id",
                       "el id debe tener uno o dos segmentos de hasta 32 caracteres");
        }
        if (!declared.insert(d.Id).second)
            issues.Add("duplicate-entry", path + ".id", "el menú está repetido");
        if (d.Label) {
            cleanText(*d.Label, 1, 64, path + ".label", "invalid-label", issues, "la etiqueta");
            if (base::TrimSpace(*d.Label) != *d.Label) {
                issues.Add("invalid-label", path + ".label", "la etiqueta no admite espacios sobrantes");
            }
        }
        if (d.Icon && base::CountRunes(*d.Icon) > 32) {
            issues.Add("invalid-icon", path + ".icon", "el icono admite hasta 32 caracteres");
        }
        CheckWeight(d.Weight, path, issues);
    }
    // Places are checked only after the loop above has gathered all declared ids, since CheckPlace
    // looks submenus up in that set.
    for (size_t i = 0; i < m.UI.Admin.size(); ++i) {
        if (m.UI.Admin[i].Place)
            CheckPlace(m.UI.Admin[i].Place, base::Format("ui.admin[%d].place", i), declared, issues);
    }
    for (size_t i = 0; i < m.UI.Checkout.size(); ++i) {
        if (m.UI.Checkout[i].Place) {
            CheckPlace(m.UI.Checkout[i].Place, base::Format("ui.checkout[%d].place", i), declared, issues);
        }
    }
}

domain::ExtensionMenu ResolveMenus(const std::vector<MenuSource>& sources) {
    domain::ExtensionMenu out;
    std::map<std::string, MenuRecord> tops;
    // Finds or creates the top-level menu that all extensions share under this id, hence the empty
    // extension id. The returned reference stays valid when later menus are added, because
    // std::map does not move its elements.
    auto top = [&](std::string_view id) -> MenuRecord& {
        auto it = tops.find(std::string(id));
        if (it == tops.end()) it = tops.emplace(std::string(id), NewMenu(std::string(id), id, {})).first;
        return it->second;
    };
    for (const MenuSource& src : sources) {
        for (const MenuDecl& d : src.Menus) {
            const size_t slash = d.Id.find('/');
            // Without a slash the position is npos, and substr then returns the whole id.
            const std::string_view topId = std::string_view(d.Id).substr(0, slash);
            MenuRecord& t = top(topId);
            MenuRecord* target = &t;
            if (slash != std::string::npos) {
                const std::string_view subId = std::string_view(d.Id).substr(slash + 1);
                // The extension id becomes part of the submenu's id, so "sales/reports" declared
                // by "ext1" becomes "sales/ext1.reports" and cannot collide with another
                // extension's "reports".
                std::string nodeId = std::string(topId) + "/" + src.ExtensionId + "." + std::string(subId);
                MenuRecord sub = NewMenu(nodeId, subId, src.ExtensionId);
                sub.node.Label = menuLabel(subId);
                // The submenu record is new, with its has-flags unset, so the conflicts handled
                // below arise only for shared top-level menus.
                target = &(t.subs[nodeId] = std::move(sub));
            }
            auto warn = [&](std::string_view attr, std::string requested, std::string kept) {
                out.Warnings.push_back(domain::ExtensionMenuWarning{d.Id, src.ExtensionId, std::string(attr),
                                                                    std::move(requested), std::move(kept)});
            };
            if (d.Label) {
                if (!target->hasLabel) {
                    target->node.Label = *d.Label;
                    target->hasLabel = true;
                } else if (*d.Label != target->node.Label) {
                    warn("label", *d.Label, target->node.Label);
                }
            }
            if (d.Icon) {
                if (!target->hasIcon) {
                    target->node.Icon = *d.Icon;
                    target->hasIcon = true;
                } else if (*d.Icon != target->node.Icon) {
                    warn("icon", *d.Icon, target->node.Icon);
                }
            }
            // As with label and icon, the first source to set a value wins, which makes the order
            // of sources significant. If one extension asks for weight 10 and a later one for 20,
            // 10 stays and a warning records 20 as requested and 10 as kept; an equal value gives
            // no warning.
            if (d.Weight) {
                if (!target->hasWeight) {
                    target->node.Weight = *d.Weight;
                    target->hasWeight = true;
                } else if (std::to_string(*d.Weight) != std::to_string(target->node.Weight)) {
                    warn("weight", std::to_string(*d.Weight), std::to_string(target->node.Weight));
                }
            }
        }
    }
    for (const MenuSource& src : sources) {
        for (const MenuEntryDecl& e : src.Entries) {
            domain::ExtensionMenuNode node;
            node.Kind = std::string(domain::ExtensionMenuKindEntry);
            node.Id = src.ExtensionId + "/" + std::to_string(e.Index);
            node.Label = e.Label;
            node.Icon = e.Icon;
            node.ExtensionId = src.ExtensionId;
            node.Index = e.Index;
            // An entry without a place goes directly to the top level, where the final sort mixes
            // it with the menus.
            if (!e.Place) {
                node.Weight = kUnplacedWeight;
                out.Items.push_back(std::move(node));
                continue;
            }
            node.Weight = e.Place->Weight.value_or(domain::kDefaultMenuWeight);
            const std::string& in = e.Place->In;
            const size_t slash = in.find('/');
            const std::string_view topId = std::string_view(in).substr(0, slash);
            // Placing an entry is enough to bring a top-level menu into being, with its default
            // label and weight, even if no extension declared it.
            MenuRecord& t = top(topId);
            if (slash == std::string::npos) {
                t.node.Children.push_back(std::move(node));
                continue;
            }
            const std::string nodeId =
                std::string(topId) + "/" + src.ExtensionId + "." + in.substr(slash + 1);
            auto sub = t.subs.find(nodeId);
            // Submenus are not created on demand. An entry is attached only if its own extension
            // declared the submenu, and is otherwise left out of the result.
            if (sub != t.subs.end()) sub->second.node.Children.push_back(std::move(node));
        }
    }
    const MenuOrder order;
    for (auto& [id, rec] : tops) {
        if (std::optional<domain::ExtensionMenuNode> built = Build(rec, order))
            out.Items.push_back(std::move(*built));
    }
    // Build has already sorted the children inside each menu, so only the top level remains to be
    // ordered.
    order.Sort(out.Items);
    return out;
}

}  // namespace qv::extension
