/*
 * Checks and rebuilds dashboard layouts and widget settings, reads the option lists that
 * extensions answer with, and loads, saves and deletes the dashboard stored under a user's id. A
 * save passes through validateDashboardLayout, which hands each widget's settings to
 * validateDashboardSettings; the text that reaches the store is made from the rebuilt copy, not
 * from the caller's input. Refused input leaves the validators as a thrown domain error, and store
 * failures are turned into domain errors too. Version numbers travel with loads and saves so that
 * a save can be refused as a conflict.
 */
#include "service/dashboards.hpp"

#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "service/errors.hpp"
#include "service/tables.hpp"
#include "store/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

namespace json = base::json;

// Equal to 2^31 - 1. Put accepts this value itself and refuses anything above it.
constexpr int64_t kMaxPutVersion = 2'147'483'647;
constexpr size_t kMaxTitleChars = 60;
constexpr size_t kMaxSettingTextChars = 120;
constexpr size_t kMaxSettingListItems = 20;
constexpr size_t kMaxOptions = 200;
constexpr size_t kMaxOptionValueChars = 40;
constexpr size_t kMaxOptionLabelChars = 80;
constexpr size_t kMaxRejectMessageChars = 200;

constexpr std::string_view kSaveFailed = "No se pudo guardar Inicio.";

domain::Error invalid(std::string message) {
    return domain::BadRequest("invalid-dashboard", std::move(message));
}

// Valid UTF-8 of at most `max` characters.
bool shortText(std::string_view s, size_t max) {
    return base::ValidUTF8(s) && base::CountRunes(s) <= max;
}

// Accepts booleans, finite numbers, short strings and flat lists of short strings; null, objects
// and nested lists are refused. Everything is returned as given except numbers, which are rebuilt
// from their double, so 9007199254740993 comes back as 9007199254740992.
json::Value settingValue(const json::Value& v) {
    const domain::Error bad = invalid("Un ajuste de un widget no es válido.");
    switch (v.GetKind()) {
        case json::Value::Kind::Bool:
            return v;
        case json::Value::Kind::Number: {
            // Held as a double, so the stored text is the double's shortest form.
            std::optional<double> d = v.AsNumber().Float64();
            // A literal such as 1e999 has no finite double, so it is refused whether the
            // conversion yields nothing or infinity.
            if (!d || !std::isfinite(*d)) throw bad;
            return json::Value(*d);
        }
        case json::Value::Kind::String:
            if (!shortText(v.AsString(), kMaxSettingTextChars)) {
                throw invalid("Un ajuste de un widget es demasiado largo.");
            }
            return v;
        case json::Value::Kind::Array: {
            const json::Value::Array& items = v.AsArray();
            if (items.size() > kMaxSettingListItems) {
                throw invalid("Un ajuste de un widget tiene demasiados valores.");
            }
            for (const json::Value& item : items) {
                if (!item.IsString() || !shortText(item.AsString(), kMaxSettingTextChars)) throw bad;
            }
            return v;
        }
        // These kinds leave the switch and reach the final throw, as would a kind added later
        // without its own case.
        case json::Value::Kind::Null:
        case json::Value::Kind::Object:
            break;
    }
    throw bad;
}

// An option value: 1 to 40 characters of valid UTF-8, no control character.
bool optionValueValid(std::string_view value) {
    // The emptiness test is needed because shortText sets only an upper limit and accepts an empty
    // string.
    return !value.empty() && shortText(value, kMaxOptionValueChars) && !base::HasControl(value);
}

// What an options function answers; keys match without regard to case, others are ignored.
struct optionsData {
    // Kept as raw text so that parseWidgetOptions can choose between the two places a list may sit
    // before parsing it.
    json::Raw Options;
};
QV_JSON_FIELDS(optionsData, (Options, "options"))
QV_JSON_DEFINE(optionsData)

struct optionsReply {
    // Optional, so that a missing "ok" can be told apart from false: only an explicit false counts
    // as a rejection.
    std::optional<bool> Ok;
    std::string Code;
    std::string Message;
    json::Raw Options;
    std::optional<optionsData> Data;
};
QV_JSON_FIELDS(optionsReply, (Ok, "ok"), (Code, "code"), (Message, "message"), (Options, "options"),
               (Data, "data"))
QV_JSON_DEFINE(optionsReply)

struct optionEntry {
    // Both fields take any JSON kind, which leaves the decision to parseWidgetOptions: a
    // non-string value drops the entry, while a non-string label only falls back to the value.
    json::Value Value;
    json::Value Label;
};
QV_JSON_FIELDS(optionEntry, (Value, "value"), (Label, "label"))
QV_JSON_DEFINE(optionEntry)

constexpr json::DecodeOptions kIgnoreUnknown{.ignoreUnknownKeys = true};

const domain::Error& errOptionsMalformed() {
    static const domain::Error err =
        domain::NewError(422, "options-malformed", "La extensión no devolvió una lista de opciones.");
    return err;
}

// Falls back to the option's value when the label is not text, is blank, or holds invalid UTF-8 or
// control characters, so a bad label never costs the option.
std::string optionLabel(const json::Value& label, const std::string& value) {
    if (!label.IsString()) return value;
    std::string_view text = base::TrimSpace(label.AsString());
    if (text.empty() || !base::ValidUTF8(text) || base::HasControl(text)) return value;
    if (base::CountRunes(text) <= kMaxOptionLabelChars) return std::string(text);
    // One character is reserved for the ellipsis: a label of 81 characters keeps 79 and ends up at
    // exactly 80, while one of 80 is returned whole above.
    return std::string(base::CutRunes(text, kMaxOptionLabelChars - 1)) + "…";
}

}  // namespace

WidgetSettings validateDashboardSettings(const WidgetSettings& settings) {
    if (settings.size() > MaxWidgetSettings) throw invalid("Un widget tiene demasiados ajustes.");
    WidgetSettings out;
    for (const auto& [key, value] : settings) {
        if (!Matches(Pattern::WidgetSettingKey, key)) throw invalid("Un ajuste de un widget no es válido.");
        out.emplace(key, settingValue(value));
    }
    // Measured on the rebuilt settings, after numbers have been rewritten, so the limit applies to
    // the output and not to the text the caller sent.
    if (json::Marshal(out).size() > MaxWidgetSettingsBytes) {
        throw invalid("Los ajustes de un widget son demasiado grandes.");
    }
    return out;
}

domain::DashboardLayout validateDashboardLayout(const domain::DashboardLayout& layout) {
    if (layout.V != domain::DashboardLayoutVersion)
        throw invalid("La versión del formato de Inicio no es válida.");
    // A missing list is refused, but an empty one passes: a dashboard may have no widgets.
    if (!layout.Widgets) throw invalid("Faltan los widgets de Inicio.");
    if (layout.Widgets->size() > domain::MaxDashboardWidgets)
        throw invalid("Inicio admite hasta 30 widgets.");

    domain::DashboardLayout out;
    out.V = domain::DashboardLayoutVersion;
    out.Widgets.emplace();
    // Holds views into the caller's layout, which must stay unchanged while this runs.
    std::set<std::string_view> instances;
    for (const domain::DashboardWidget& w : *layout.Widgets) {
        // The insert does the duplicate check: its second member is false when an earlier widget
        // already used this instance id.
        if (!Matches(Pattern::WidgetInstanceId, w.Instance) || !instances.insert(w.Instance).second) {
            throw invalid("Cada widget necesita un identificador propio.");
        }
        if (!Matches(Pattern::ExtensionWidgetId, w.Widget))
            throw invalid("Un widget de Inicio no es válido.");
        if (!Among(WidgetSizes, w.Size)) throw invalid("El tamaño de un widget no es válido.");
        // Trimmed before counting, so surrounding spaces don't use up the 60 characters. An empty
        // title is accepted.
        std::string_view title = base::TrimSpace(w.Title);
        if (!shortText(title, kMaxTitleChars) || base::HasControlOrInvisible(title)) {
            throw invalid("El nombre de un widget admite hasta 60 caracteres.");
        }
        out.Widgets->push_back(domain::DashboardWidget{w.Instance, w.Widget, w.Size, std::string(title),
                                                       validateDashboardSettings(w.Settings)});
    }

    // Counted before duplicates are removed, so repeated ids use up the limit as well.
    if (layout.Seen.size() > domain::MaxDashboardSeen) throw invalid("Hay demasiados widgets vistos.");
    std::set<std::string_view> seen;
    for (const std::string& s : layout.Seen) {
        if (!Matches(Pattern::ExtensionWidgetId, s)) throw invalid("Un widget visto no es válido.");
        // Unlike widget instances, repeats here are dropped silently; the first occurrence keeps
        // its place.
        if (seen.insert(s).second) out.Seen.push_back(s);
    }
    out.LegacyExtensions = false;
    return out;
}

// Fails as a whole only when the reply can't be decoded, reports a rejection or has no list; a
// single unusable entry is skipped.
domain::WidgetOptions parseWidgetOptions(std::string_view reply) {
    optionsReply r;
    try {
        json::DecodeInto(reply, r, kIgnoreUnknown);
    } catch (const json::Error&) {
        throw errOptionsMalformed();
    }
    if (r.Ok && !*r.Ok) {
        std::string_view message = base::TrimSpace(r.Message);
        // An overlong message is replaced by the general one, not cut.
        if (message.empty() || base::CountRunes(message) > kMaxRejectMessageChars) {
            message = "La extensión no pudo dar las opciones.";
        }
        throw domain::NewError(422, "options-rejected", std::string(message));
    }
    const json::Raw* list = &r.Options;
    // The top-level list wins; the one under "data" is consulted only when the first is absent.
    if (list->text.empty() && r.Data) list = &r.Data->Options;
    json::Value options;
    if (!list->text.empty()) options = json::Parse(list->text);
    if (!options.IsArray()) throw errOptionsMalformed();

    domain::WidgetOptions out;
    std::set<std::string> taken;
    for (const json::Value& element : options.AsArray()) {
        if (!element.IsObject()) continue;
        // The element was read already; re-reading its compact text matches keys without regard to case.
        optionEntry entry;
        try {
            json::DecodeInto(json::Marshal(element), entry, kIgnoreUnknown);
        } catch (const json::Error&) {
            continue;
        }
        if (!entry.Value.IsString()) continue;
        const std::string value(entry.Value.AsString());
        if (!optionValueValid(value) || taken.contains(value)) continue;
        // Tested after the validity and duplicate checks, so truncation is reported only when a
        // 201st distinct, usable option turns up. A list of 200 good options followed by repeats
        // is not marked.
        if (out.Options.size() == kMaxOptions) {
            out.Truncated = true;
            break;
        }
        taken.insert(value);
        out.Options.push_back(domain::WidgetSettingOption{value, optionLabel(entry.Label, value)});
    }
    return out;
}

domain::DashboardData DashboardModule::Get(const domain::User* user) {
    const domain::User& u = requireUser(user);
    std::optional<store::StoredDashboard> stored =
        guarded("No se pudo obtener Inicio.", [&] { return st_.Dashboards()->Get(Context(), u.Id); });
    domain::DashboardData out;
    if (!stored) return out;
    // Set before the layout is decoded, so a caller whose stored layout can't be read still gets
    // the version to send with its next save.
    out.Version = stored->Version;
    try {
        // Decoded into a local first, so a failure partway leaves the answer without a layout, not
        // with half of one.
        auto layout = json::Decode<domain::DashboardLayout>(stored->Layout, kIgnoreUnknown);
        if (layout.V == domain::DashboardLayoutVersion) out.Layout = std::move(layout);
    } catch (const json::Error&) {
        // Not a layout this build reads: answered as none, so the next save replaces it.
    }
    return out;
}

// All checks and the serialisation finish before the transaction opens, so refused input never
// reaches the store.
domain::DashboardSaved DashboardModule::Put(const domain::User* user, const domain::DashboardPut& put) {
    const domain::User& u = requireUser(user);
    if (put.Version < 0 || put.Version > kMaxPutVersion) throw invalid("La versión de Inicio no es válida.");
    const domain::DashboardLayout layout = validateDashboardLayout(put.Layout);
    const std::string text = guarded(kSaveFailed, [&] { return json::Marshal(layout); });
    if (text.size() > domain::MaxDashboardLayoutBytes) throw invalid("Inicio es demasiado grande.");

    const Context ctx;
    domain::DashboardSaved out;
    try {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // The caller's version goes in for the conflict check, and the version to use from now
            // on comes back.
            out.Version = tx.Dashboards()->Save(ctx, u.Id, text, put.Version, clock_.Now());
        });
    } catch (const base::Error& e) {
        // A conflict is singled out because the client must reload to recover from it; other
        // failures share the general save message.
        if (base::Is(e, store::ErrConflict)) {
            throw domain::NewError(409, "version-conflict",
                                   "Inicio cambió en otra ventana. Vuelve a cargarlo.");
        }
        rethrowAsDomainError(kSaveFailed);
    } catch (...) {
        rethrowAsDomainError(kSaveFailed);
    }
    return out;
}

// Takes no version, so unlike Put it passes the store nothing to detect a change made in another
// window.
void DashboardModule::Delete(const domain::User* user) {
    const domain::User& u = requireUser(user);
    const Context ctx;
    guarded("No se pudo restablecer Inicio.",
            [&] { st_.WithTx(ctx, [&](store::Store& tx) { tx.Dashboards()->Delete(ctx, u.Id); }); });
}

}  // namespace qv::service
