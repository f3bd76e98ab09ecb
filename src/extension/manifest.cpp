/*
 * Turns what a manifest reading produced into forms other code can use: capped issue lists, error
 * texts, and one flat list of views. Issues gather in an IssueList, and a ValidationError takes
 * such a vector and derives its what-text from the first entry and the count. UI::Views copies
 * five differently shaped sections into AdminEntry records, each marked with the manifest path it
 * came from. The copies are independent of the UI, so changing them leaves the manifest untouched.
 */
#include "extension/manifest.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace qv::extension {

// Each record given a QV_JSON_FIELDS list in the header has its line here, with parts ahead of the
// records that hold them.
QV_JSON_DEFINE(Issue)
QV_JSON_DEFINE(MenuDecl)
QV_JSON_DEFINE(EmitEvents)
QV_JSON_DEFINE(ListenEvents)
QV_JSON_DEFINE(Events)
QV_JSON_DEFINE(FieldOption)
QV_JSON_DEFINE(Field)
QV_JSON_DEFINE(Requirement)
QV_JSON_DEFINE(OptionalRequirement)
QV_JSON_DEFINE(Permissions)
QV_JSON_DEFINE(HeaderAction)
QV_JSON_DEFINE(Place)
QV_JSON_DEFINE(DashboardEntry)
QV_JSON_DEFINE(ProviderColumn)
QV_JSON_DEFINE(AdminEntry)
QV_JSON_DEFINE(CheckoutEntry)
QV_JSON_DEFINE(ProviderEntry)
QV_JSON_DEFINE(LinkEntry)
QV_JSON_DEFINE(ProductEntry)
QV_JSON_DEFINE(UI)
QV_JSON_DEFINE(Manifest)

void IssueList::Add(std::string_view code, std::string path, std::string message) {
    // Past the cap the issue is dropped silently, so a 51st leaves no trace and Has() cannot find
    // its code.
    if (Full()) return;
    items_.push_back(Issue{std::string(code), std::move(path), std::move(message)});
}

bool IssueList::Has(std::string_view code) const {
    return std::any_of(items_.begin(), items_.end(), [&](const Issue& i) { return i.Code == code; });
}

namespace {

std::string ValidationText(const std::vector<Issue>& issues) {
    if (issues.empty()) return "paquete inválido";
    const Issue& first = issues.front();
    std::string text = first.Path.empty() ? first.Message : first.Path + ": " + first.Message;
    // The first issue is already spelled out, so three issues end in " (y 2 problemas más)".
    if (issues.size() > 1) text += base::Format(" (y %d problemas más)", issues.size() - 1);
    return text;
}

}  // namespace

// The base is initialised before issues_, so the text is built while the vector is still whole;
// only then is it moved.
ValidationError::ValidationError(std::vector<Issue> issues)
    : base::Error(ValidationText(issues)), issues_(std::move(issues)) {}

bool ValidationError::Has(std::string_view code) const {
    return std::any_of(issues_.begin(), issues_.end(), [&](const Issue& i) { return i.Code == code; });
}

std::string printable(std::string_view text) {
    constexpr size_t kMaxBytes = 60;
    constexpr size_t kCutBytes = 57;
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const base::Rune r = base::DecodeRune(text, pos);
        if (!r.valid) {
            base::AppendRune(out, base::kReplacementChar);
        } else if (base::IsASCIIControl(r.value)) {
            out += '?';
        } else {
            out.append(text.substr(pos, r.size));
        }
        pos += r.size;
    }
    // Measured after the replacements, since U+FFFD takes three bytes and can make the text longer
    // than its input. 60 ASCII letters pass unchanged; 61 become 57 plus "...", again 60 bytes.
    if (out.size() <= kMaxBytes) return out;
    // Cut at a character boundary, so the quoted text never ends in half a character.
    std::string cut(base::CutBytes(out, kCutBytes));
    cut += "...";
    return cut;
}

// The base text copies both strings before the members take them by move.
SourceError::SourceError(std::string code, std::string message)
    : base::Error(code + ": " + message), Code(std::move(code)), Message(std::move(message)) {}

std::vector<AdminEntry> UI::Views() const {
    std::vector<AdminEntry> out;
    out.reserve(Admin.size() + Dashboard.size() + Providers.size() + Links.size() + Products.size());
    // The index counts within its own section, not in the combined list: the first dashboard entry
    // is "ui.dashboard[0]" however many admin views precede it.
    auto at = [](std::string_view section, size_t i) { return base::Format("ui.%s[%d]", section, i); };
    for (size_t i = 0; i < Admin.size(); ++i) {
        // Admin entries already have the target shape, so they keep their declared Accepts and
        // their Slot as it stands.
        AdminEntry v = Admin[i];
        v.Path = at("admin", i);
        out.push_back(std::move(v));
    }
    for (size_t i = 0; i < Dashboard.size(); ++i) {
        const DashboardEntry& d = Dashboard[i];
        AdminEntry v;
        v.Path = at("dashboard", i);
        v.Slot = std::string(SlotDashboard);
        v.Menu = d.Title;
        v.Icon = d.Icon;
        v.View = d.View;
        v.Fns = d.Fns;
        v.Events = d.Events;
        v.Height = d.Height;
        // The whole entry travels along, because Sizes, DefaultSize and Settings have no field of
        // their own in AdminEntry.
        v.Widget = d;
        v.SlotId = d.Id;
        out.push_back(std::move(v));
    }
    for (size_t i = 0; i < Providers.size(); ++i) {
        const ProviderEntry& p = Providers[i];
        AdminEntry v;
        v.Path = at("providers", i);
        v.Slot = std::string(SlotProvider);
        v.Menu = p.Label;
        v.Icon = p.Icon;
        v.View = p.View;
        v.Fns = p.Fns;
        v.Events = p.Events;
        v.Column = p.Column;
        v.SlotId = p.Id;
        v.Accepts = {"providerId"};
        out.push_back(std::move(v));
    }
    for (size_t i = 0; i < Links.size(); ++i) {
        const LinkEntry& l = Links[i];
        AdminEntry v;
        v.Path = at("links", i);
        v.Slot = std::string(SlotLink);
        // A link has no label or id, so its kind serves as both menu text and slot id.
        v.Menu = l.Kind;
        v.View = l.View;
        v.Fns = l.Fns;
        v.Events = l.Events;
        v.SlotId = l.Kind;
        // Accepts depends on the kind; for any other kind it stays empty.
        if (l.Kind == "stock-move") {
            v.Accepts = {"moveKind", "refId"};
        } else if (l.Kind == "restock-order") {
            v.Accepts = {"providerId"};
        }
        out.push_back(std::move(v));
    }
    for (size_t i = 0; i < Products.size(); ++i) {
        const ProductEntry& p = Products[i];
        AdminEntry v;
        v.Path = at("products", i);
        v.Slot = std::string(SlotProduct);
        v.Menu = p.Label;
        v.Icon = p.Icon;
        v.View = p.View;
        v.Fns = p.Fns;
        v.Events = p.Events;
        v.SlotId = p.Id;
        v.Accepts = {"productId"};
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace qv::extension
