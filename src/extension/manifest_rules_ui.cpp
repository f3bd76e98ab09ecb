// What a manifest adds to the front end: administration views with their
// headers, slot views (dashboard widgets, product and provider actions,
// links) and checkout commands.

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/format.hpp"
#include "base/text.hpp"
#include "extension/manifest_rules.hpp"
#include "extension/widgets.hpp"

namespace qv::extension {

namespace {

// Checks the views and commands a manifest adds to the front end and also normalises them: texts
// are replaced by what cleanText returns, and checkout commands receive a default size and
// display. validateAdminUI handles the menu entries and then calls validateSlotUI, while
// validateCheckoutUI is separate. All of them share the small checks for icons, view paths,
// function lists and events, which take the path of the entry and append the field name. Helpers
// that return a string use an empty one for success, and the caller adds the issue. Code that
// reads the manifest later sees the rewritten values.
constexpr size_t kMaxAdminEntries = 16;
constexpr size_t kMaxViewFns = 16;
constexpr size_t kMaxAccepts = 8;
constexpr size_t kMaxHeaderActions = 5;
constexpr size_t kMaxSlotEntries = 4;
constexpr size_t kMaxCheckoutCommands = 8;
constexpr size_t kMaxIcon = 40;
constexpr size_t kMaxSlotId = 40;

constexpr base::ASCIIClass kLowerDigitDash{.lower = true, .digits = true, .extra = "-"};

// An icon is optional, so an empty one passes without an issue.
void CheckIcon(const std::string& icon, const std::string& path, IssueList& issues) {
    if (icon.empty()) return;
    if (!base::OnlyOf(icon, kLowerDigitDash, 1, kMaxIcon)) {
        issues.Addf("invalid-icon", path + ".icon",
                    "el icono debe usar a-z, 0-9 y guion (hasta %d caracteres)", kMaxIcon);
    }
}

// Stops before parsing the path when the issue list is already full. validView returns the
// finished message, or an empty string when the path is accepted.
void CheckView(const std::string& view, const std::string& path, IssueList& issues) {
    if (issues.Full()) return;
    if (std::string message = validView(view); !message.empty())
        issues.Add("invalid-view", path + ".view", message);
}

// ^[a-z][a-z0-9_-]{0,31}$
bool ValidHeaderActionId(std::string_view id) {
    return base::StartsLower(id) && base::OnlyOf(id, {.lower = true, .digits = true, .extra = "-_"}, 1, 32);
}

// 1 to 32 bytes: a-z first, then ASCII letters and digits.
bool ValidParam(std::string_view s) {
    return base::StartsLower(s) && base::OnlyOf(s, {.lower = true, .upper = true, .digits = true}, 1, 32);
}

// A hyphen or digit may stand anywhere, even first, unlike in ValidCommandId, which refuses a
// hyphen at either end.
bool ValidSlotId(std::string_view id) {
    return base::OnlyOf(id, kLowerDigitDash, 1, kMaxSlotId);
}

// The slot id rule; every well-formed id joins `seen`.
void CheckSlotId(const std::string& id, const std::string& path, std::string_view repeated,
                 std::unordered_set<std::string_view>& seen, IssueList& issues) {
    if (!ValidSlotId(id)) {
        issues.Addf("invalid-id", path + ".id", "el id debe usar a-z, 0-9 y guion (hasta %d caracteres)",
                    kMaxSlotId);
        return;
    }
    // The set holds views, so the id strings must stay in place and unchanged while `seen` is in
    // use. `repeated` is a format with one %s for the id. A malformed id has already returned
    // above and is never also called a duplicate.
    if (!seen.insert(id).second) issues.Addf("duplicate-entry", path + ".id", repeated, printable(id));
}

// The part that dashboard, product, provider and link entries have in common. The manifest is
// passed along because validateViewEvents compares the view's events with the extension's id and
// its emitted UI events.
void CheckViewPart(const Manifest& m, const std::string& view, const std::vector<std::string>& fns,
                   const std::vector<std::string>& events, const std::string& path, IssueList& issues) {
    CheckView(view, path, issues);
    validateAdminFns(fns, path + ".fns", issues);
    validateViewEvents(m, events, path + ".events", issues);
}

constexpr std::array<std::string_view, 4> kModifiers = {"Ctrl", "Alt", "Shift", "Meta"};
// The array size has to equal the number of names. A larger size would leave empty views at the
// end, and checkShortcut would then accept an empty key, as in "Ctrl+". Letters and digits are not
// listed because checkShortcut tests them by range.
constexpr std::array<std::string_view, 26> kNamedKeys = {
    "Enter",    "Tab",     "Space",     "Backspace", "Delete",     "Insert", "Home", "End", "PageUp",
    "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "F1",     "F2",   "F3",  "F4",
    "F5",       "F6",      "F7",        "F8",        "F9",         "F10",    "F11",  "F12",
};

template <size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view v) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

// The length test must come first: it refuses an empty id, for which front() and back() would be
// undefined.
bool ValidCommandId(std::string_view id) {
    return base::OnlyOf(id, kLowerDigitDash, 1, 64) && id.front() != '-' && id.back() != '-';
}

// The lexical cleaning of a slash path: repeated slashes collapsed, "."
// removed, ".." resolved against what precedes it.
std::string CleanPath(std::string_view p) {
    const bool rooted = !p.empty() && p[0] == '/';
    std::vector<std::string_view> parts;
    size_t dotdots = 0;  // leading ".." kept in a relative path
    // The condition includes start == p.size() so that the piece after a trailing slash is visited
    // too; it is empty and gets skipped. Moving start past the slash ends the loop after the last
    // piece.
    for (size_t start = 0; start <= p.size();) {
        size_t slash = p.find('/', start);
        if (slash == std::string_view::npos) slash = p.size();
        const std::string_view seg = p.substr(start, slash - start);
        start = slash + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            // Only a real segment can be removed. In "../.." the first ".." is kept and counted,
            // so the second finds nothing to pop and is kept as well. In a rooted path an excess
            // ".." is dropped, so "/../a" gives "/a".
            if (parts.size() > dotdots) {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(seg);
                ++dotdots;
            }
            continue;
        }
        parts.push_back(seg);
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out.append(parts[i]);
    }
    if (out.empty()) return ".";
    return out;
}

}  // namespace

// Returns an error message, or an empty string for a valid path. A view is a directory below ui/
// written in its cleaned form: "ui/panel/" passes, while "ui/panel", "/ui/panel/" and "ui/a/../b/"
// fail. "ui/" on its own also passes.
std::string validView(std::string_view view) {
    if (view.empty()) return "la vista es obligatoria";
    if (view.size() > 200) return "la ruta de la vista es demasiado larga";
    if (!view.starts_with("ui/") || !view.ends_with("/"))
        return "la vista debe ser un directorio dentro de ui/ y terminar en /";
    // Moves by whole runes so that IsControl judges code points instead of single bytes. pos
    // therefore stands at the start of a rune when the backslash is compared.
    for (size_t pos = 0; pos < view.size();) {
        const base::Rune r = base::DecodeRune(view, pos);
        if (view[pos] == '\\' || (r.valid && base::IsControl(r.value))) {
            return "la ruta de la vista tiene caracteres no permitidos";
        }
        pos += r.size;
    }
    // One trailing slash is removed because CleanPath never keeps it, and the comparison would
    // otherwise refuse valid views. For "ui/a//" the remaining "ui/a/" cleans to "ui/a", which
    // differs, so the empty segment is caught.
    const std::string_view trimmed = view.substr(0, view.size() - 1);
    if (trimmed.find("//") != std::string_view::npos || CleanPath(trimmed) != trimmed) {
        return "la ruta de la vista no puede llevar segmentos vacíos, «.» ni «..»";
    }
    return {};
}

// The path names the list itself and the index is appended per entry. An empty list is accepted.
// Names join `seen` only after passing validFunctionName, so a malformed name repeated twice is
// reported as malformed both times.
void validateAdminFns(const std::vector<std::string>& fns, const std::string& path, IssueList& issues) {
    if (fns.size() > kMaxViewFns) {
        issues.Addf("too-many-entries", path, "una vista puede invocar hasta %d funciones", kMaxViewFns);
    }
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < fns.size(); ++i) {
        if (issues.Full()) return;
        if (!validFunctionName(fns[i])) {
            issues.Addf("invalid-function-name", base::Format("%s[%d]", path, i),
                        "«%s» no es un nombre de función válido", printable(fns[i]));
        } else if (!seen.insert(fns[i]).second) {
            issues.Addf("duplicate-entry", base::Format("%s[%d]", path, i), "la función «%s» está repetida",
                        printable(fns[i]));
        }
    }
}

// Checks the parameter names a view accepts, following the same pattern as validateAdminFns. An
// empty list is valid.
void validateAccepts(const std::vector<std::string>& names, const std::string& path, IssueList& issues) {
    if (names.size() > kMaxAccepts) {
        issues.Addf("too-many-entries", path, "una vista puede aceptar hasta %d parámetros", kMaxAccepts);
    }
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < names.size(); ++i) {
        if (issues.Full()) return;
        if (!ValidParam(names[i])) {
            issues.Addf("invalid-param", base::Format("%s[%d]", path, i),
                        "«%s» no es un nombre de parámetro válido (camelCase, hasta %d caracteres)",
                        printable(names[i]), 32);
        } else if (!seen.insert(names[i]).second) {
            issues.Addf("duplicate-entry", base::Format("%s[%d]", path, i), "el parámetro «%s» está repetido",
                        printable(names[i]));
        }
    }
}

// Checks the title, description and header actions of one menu entry and writes the cleaned texts
// back into it.
void validateHeader(AdminEntry& entry, const std::string& path, IssueList& issues) {
    // Title and description are optional, so they go to cleanText, with its minimum of 1, only
    // when present. The label of an action has no such guard.
    if (!entry.Title.empty()) {
        entry.Title = cleanText(entry.Title, 1, 80, path + ".title", "invalid-title", issues, "el título");
    }
    if (!entry.Description.empty()) {
        entry.Description = cleanText(entry.Description, 1, 200, path + ".description", "invalid-description",
                                      issues, "la descripción");
    }
    if (entry.Actions.size() > kMaxHeaderActions) {
        issues.Addf("too-many-entries", path + ".actions", "se admiten hasta %d acciones de cabecera",
                    kMaxHeaderActions);
    }
    // Holds views of the action ids. This works because the loop rewrites Label but leaves Id
    // alone.
    std::unordered_set<std::string_view> ids;
    bool primary = false;
    for (size_t i = 0; i < entry.Actions.size(); ++i) {
        if (issues.Full()) return;
        HeaderAction& a = entry.Actions[i];
        const std::string ap = base::Format("%s.actions[%d]", path, i);
        const bool wellFormed = ValidHeaderActionId(a.Id);
        if (!wellFormed) {
            issues.Add(
                "invalid-action", ap + ".id",
                "el id debe empezar con a-z y tener hasta 32 caracteres entre a-z, 0-9, guion y guion bajo");
        }
        // The insert runs for malformed ids as well, but wellFormed keeps those from getting a
        // duplicate issue on top of invalid-action.
        if (!ids.insert(a.Id).second && wellFormed) {
            issues.Addf("duplicate-entry", ap + ".id", "la acción «%s» está repetida", a.Id);
        }
        a.Label = cleanText(a.Label, 1, 40, ap + ".label", "invalid-label", issues, "la etiqueta");
        CheckIcon(a.Icon, ap, issues);
        // The first primary action sets the flag and each later one is reported. An empty
        // appearance is accepted and stays empty.
        if (a.Appearance == "primary") {
            if (primary) {
                issues.Add("invalid-action", ap + ".appearance",
                           "se admite a lo sumo una acción primary por entrada");
            }
            primary = true;
        } else if (!a.Appearance.empty() && a.Appearance != "secondary" && a.Appearance != "subtle") {
            issues.Add("invalid-action", ap + ".appearance",
                       "appearance debe ser primary, secondary o subtle");
        }
    }
}

// Validates the menu entries and then the slot views, so one call covers both. Header texts and
// menu names are replaced by their cleaned form on the way.
void validateAdminUI(Manifest& m, IssueList& issues) {
    auto& admin = m.UI.Admin;
    if (admin.size() > kMaxAdminEntries) {
        issues.Addf("too-many-entries", "ui.admin", "se admiten hasta %d entradas de menú", kMaxAdminEntries);
    }
    std::unordered_set<std::string> menus;
    for (size_t i = 0; i < admin.size(); ++i) {
        // Leaves the loop instead of returning, so validateSlotUI is still called; its count
        // checks run before it looks at Full() itself.
        if (issues.Full()) break;
        AdminEntry& e = admin[i];
        const std::string path = base::Format("ui.admin[%d]", i);
        validateHeader(e, path, issues);
        e.Menu = cleanText(e.Menu, 1, 64, path + ".menu", "invalid-menu", issues, "el menú");
        // The comparison uses the cleaned name, so two menus that cleanText turns into the same
        // string count as repeated. The order of these two steps matters.
        if (!menus.insert(e.Menu).second) {
            issues.Addf("duplicate-entry", path + ".menu", "el menú «%s» está repetido", printable(e.Menu));
        }
        CheckIcon(e.Icon, path, issues);
        CheckView(e.View, path, issues);
        validateAdminFns(e.Fns, path + ".fns", issues);
        validateViewEvents(m, e.Events, path + ".events", issues);
        validateAccepts(e.Accepts, path + ".accepts", issues);
    }
    validateSlotUI(m, issues);
}

// Takes each kind of slot in turn, with a separate set of ids per kind, so a product action and a
// provider action may share an id. The counts are checked first, and a list that is too long is
// still examined entry by entry.
void validateSlotUI(Manifest& m, IssueList& issues) {
    UI& ui = m.UI;
    const std::pair<std::string_view, size_t> sizes[] = {{"ui.dashboard", ui.Dashboard.size()},
                                                         {"ui.providers", ui.Providers.size()},
                                                         {"ui.links", ui.Links.size()},
                                                         {"ui.products", ui.Products.size()}};
    for (const auto& [name, size] : sizes) {
        if (size > kMaxSlotEntries) {
            issues.Addf("too-many-entries", std::string(name), "se admiten hasta %d entradas",
                        kMaxSlotEntries);
        }
    }
    std::unordered_set<std::string_view> widgetIds;
    for (size_t i = 0; i < ui.Dashboard.size(); ++i) {
        if (issues.Full()) return;
        DashboardEntry& d = ui.Dashboard[i];
        const std::string path = base::Format("ui.dashboard[%d]", i);
        CheckSlotId(d.Id, path, "el widget «%s» está repetido", widgetIds, issues);
        d.Title = cleanText(d.Title, 1, 64, path + ".title", "invalid-title", issues, "el título");
        // Height is optional, and no default is filled in at this point, unlike the size of a
        // checkout command.
        if (!d.Height.empty() && d.Height != "sm" && d.Height != "md") {
            issues.Add("invalid-size", path + ".height", "height debe ser sm o md");
        }
        validateDashboardWidget(d, path, issues);
        CheckViewPart(m, d.View, d.Fns, d.Events, path, issues);
    }
    // Generic because product and provider entries are separate types that both have the fields
    // used here. The caller passes the set of ids, which keeps the two kinds apart.
    auto productLike = [&](auto& entry, const std::string& path, std::unordered_set<std::string_view>& ids) {
        CheckSlotId(entry.Id, path, "la acción «%s» está repetida", ids, issues);
        entry.Label = cleanText(entry.Label, 1, 64, path + ".label", "invalid-label", issues, "la etiqueta");
        CheckIcon(entry.Icon, path, issues);
        CheckViewPart(m, entry.View, entry.Fns, entry.Events, path, issues);
    };
    std::unordered_set<std::string_view> productIds;
    for (size_t i = 0; i < ui.Products.size(); ++i) {
        if (issues.Full()) return;
        productLike(ui.Products[i], base::Format("ui.products[%d]", i), productIds);
    }
    std::unordered_set<std::string_view> providerIds;
    for (size_t i = 0; i < ui.Providers.size(); ++i) {
        if (issues.Full()) return;
        ProviderEntry& p = ui.Providers[i];
        const std::string path = base::Format("ui.providers[%d]", i);
        productLike(p, path, providerIds);
        // A column is optional. What follows applies only to providers, after the checks they
        // share with products.
        if (!p.Column) continue;
        p.Column->Label = cleanText(p.Column->Label, 1, 64, path + ".column.label", "invalid-label", issues,
                                    "la etiqueta de la columna");
        // The column's function must be well formed and also appear in the fns of the same entry.
        // With fns holding "a" and "b", a column fn of "c" gives column-fn-not-declared.
        if (!validFunctionName(p.Column->Fn)) {
            issues.Addf("invalid-function-name", path + ".column.fn",
                        "«%s» no es un nombre de función válido", printable(p.Column->Fn));
        } else if (std::find(p.Fns.begin(), p.Fns.end(), p.Column->Fn) == p.Fns.end()) {
            issues.Add("column-fn-not-declared", path + ".column.fn",
                       "la función de la columna debe estar en fns de la misma entrada");
        }
    }
    // Links have no id, so the kind serves as their key. Two kinds exist and each may be used
    // once, so at most two links can pass although the general limit is four.
    std::unordered_set<std::string_view> kinds;
    for (size_t i = 0; i < ui.Links.size(); ++i) {
        if (issues.Full()) return;
        LinkEntry& l = ui.Links[i];
        const std::string path = base::Format("ui.links[%d]", i);
        if (l.Kind != "stock-move" && l.Kind != "restock-order") {
            issues.Addf("invalid-link-kind", path + ".kind", "kind debe ser «%s» o «%s»", "stock-move",
                        "restock-order");
        }
        // Not chained to the test above, so the second link with the same unknown kind gets both
        // issues.
        if (!kinds.insert(l.Kind).second) {
            issues.Addf("duplicate-entry", path + ".kind", "el tipo de enlace «%s» está repetido",
                        printable(l.Kind));
        }
        CheckViewPart(m, l.View, l.Fns, l.Events, path, issues);
    }
}

// Returns an error message, or an empty string for a valid shortcut. All pieces but the last must
// be distinct modifiers in any order, and the last must be a key. "Ctrl+Alt+W" splits into Ctrl,
// Alt and W and passes; "W", "Ctrl+Ctrl+W" and "Ctrl+w" fail, since case matters throughout.
std::string checkShortcut(std::string_view shortcut) {
    std::vector<std::string_view> pieces;
    // Empty pieces are kept, so "Ctrl++" becomes "Ctrl", "" and "", and the first empty piece is
    // refused as a modifier. An empty shortcut gives one empty piece and fails the count below.
    for (size_t start = 0;;) {
        const size_t plus = shortcut.find('+', start);
        pieces.push_back(shortcut.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (pieces.size() < 2)
        return "el atajo necesita al menos un modificador y una tecla (por ejemplo Ctrl+Alt+W)";
    std::unordered_set<std::string_view> used;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (!In(kModifiers, pieces[i])) {
            return "«" + printable(pieces[i]) + "» no es un modificador (Ctrl, Alt, Shift o Meta)";
        }
        if (!used.insert(pieces[i]).second)
            return "el modificador «" + std::string(pieces[i]) + "» está repetido";
    }
    // pieces has at least two elements here, so back() is the key and not one of the modifiers
    // already checked.
    const std::string_view key = pieces.back();
    const bool single =
        key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9'));
    if (!single && !In(kNamedKeys, key)) {
        return "«" + printable(key) +
               "» no es una tecla válida (una letra A-Z, un dígito, F1-F12 o una tecla con nombre)";
    }
    return {};
}

// A command either opens a view or calls a function, and most rules follow from that choice: fns,
// events, size, display and resident belong to a command with a view.
void validateCheckoutUI(Manifest& m, IssueList& issues) {
    auto& commands = m.UI.Checkout;
    if (commands.size() > kMaxCheckoutCommands) {
        issues.Addf("too-many-entries", "ui.checkout", "se admiten hasta %d comandos de caja",
                    kMaxCheckoutCommands);
    }
    std::unordered_set<std::string_view> ids;
    // Does not leave the loop when the issue list is full, so every command still has its label
    // cleaned and its defaults filled in.
    for (size_t i = 0; i < commands.size(); ++i) {
        CheckoutEntry& c = commands[i];
        const std::string path = base::Format("ui.checkout[%d]", i);
        if (!ValidCommandId(c.Id)) {
            issues.Addf("invalid-id", path + ".id",
                        "el id del comando debe tener de 1 a %d caracteres entre a-z, 0-9 y guion", 64);
        }
        // A malformed id joins the set too, so a second copy of it gets both invalid-id and
        // duplicate-entry.
        if (!ids.insert(c.Id).second) {
            issues.Addf("duplicate-entry", path + ".id", "el id de comando «%s» está repetido",
                        printable(c.Id));
        }
        c.Label = cleanText(c.Label, 1, 64, path + ".label", "invalid-label", issues, "la etiqueta");
        // The shortcut is optional, and parsing it is skipped when the issue list has no room for
        // the result.
        if (!c.Shortcut.empty() && !issues.Full()) {
            if (std::string message = checkShortcut(c.Shortcut); !message.empty()) {
                issues.Add("invalid-shortcut", path + ".shortcut", std::move(message));
            }
        }
        // Exactly one of the two must be set. When both or neither are, the issue is added and the
        // remaining checks still run with these flags.
        const bool hasView = !c.View.empty();
        const bool hasFn = !c.Fn.empty();
        if (hasView && hasFn) {
            issues.Add("view-or-fn", path, "un comando declara view o fn, no los dos");
        } else if (!hasView && !hasFn) {
            issues.Add("view-or-fn", path, "un comando debe declarar view o fn");
        }
        if (hasView) CheckView(c.View, path, issues);
        CheckIcon(c.Icon, path, issues);
        // With fn set, a non-empty fns is one issue about the combination and its names are not
        // examined. Otherwise the list is checked as for other views. Events are treated the same
        // way below.
        if (hasFn && !c.Fns.empty()) {
            issues.Add("fns-without-view", path + ".fns",
                       "fns solo se usa con view: un comando con fn no abre una vista");
        } else {
            validateAdminFns(c.Fns, path + ".fns", issues);
        }
        if (hasFn && !c.Events.empty()) {
            issues.Add("events-without-view", path + ".events",
                       "events solo se usa con view: un comando con fn no abre una vista");
        } else {
            validateViewEvents(m, c.Events, path + ".events", issues);
        }
        if (hasFn && !validFunctionName(c.Fn)) {
            issues.Addf("invalid-function-name", path + ".fn", "«%s» no es un nombre de función válido",
                        printable(c.Fn));
        }
        // An empty size becomes "md" only for a command with a view; a command with fn keeps it
        // empty. A size given without a view is refused whatever its value.
        if (c.Size.empty()) {
            if (hasView) c.Size = "md";
        } else if (!hasView) {
            issues.Add("invalid-size", path + ".size", "size solo se usa con view");
        } else if (c.Size != "sm" && c.Size != "md" && c.Size != "lg") {
            issues.Add("invalid-size", path + ".size", "size debe ser sm, md o lg");
        }
        // Looks at the display as written. Leaving it out does not satisfy resident, because the
        // default filled in below is "modal", so a resident command must state "panel" itself.
        if (c.Resident && (!hasView || c.Display != "panel")) {
            issues.Add("invalid-resident", path + ".resident",
                       "resident solo se usa con view y display panel");
        }
        // Follows the same pattern as size: empty becomes "modal" when there is a view, and a
        // given value needs a view and must be one of the two listed.
        if (c.Display.empty()) {
            if (hasView) c.Display = "modal";
        } else if (!hasView) {
            issues.Add("invalid-display", path + ".display", "display solo se usa con view");
        } else if (c.Display != "modal" && c.Display != "panel") {
            issues.Add("invalid-display", path + ".display", "display debe ser modal o panel");
        }
    }
}

}  // namespace qv::extension
