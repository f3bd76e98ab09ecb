// Views of extensions: which extensions may run and are visible, the view
// lists and their opening, a view's functions for the person using it, the
// options of widget settings, and the admin and checkout menus. Nothing here
// writes but the failure log of functions.

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "domain/errors.hpp"
#include "domain/extension_registry.hpp"
#include "domain/extension_views.hpp"
#include "extension/host_calls.hpp"
#include "extension/manifest.hpp"
#include "extension/menus.hpp"
#include "extension/widgets.hpp"
#include "service/dashboards.hpp"
#include "service/errors.hpp"
#include "service/extensions/actions.hpp"
#include "service/extensions/asset_cache.hpp"
#include "service/extensions/extension_runtime.hpp"
#include "service/extensions/extensions.hpp"
#include "service/requirements.hpp"
#include "service/roles.hpp"
#include "store/errors.hpp"
#include "store/extension_repos.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

// Covers an index outside the extension's views, and also a request for widget options on an entry
// that is not a dashboard widget.
const domain::Error ErrViewNotFound = domain::NotFound("view-not-found", "La vista no existe.");
// Thrown when the module has no invoker or no actions, since a function call needs both.
const domain::Error ErrInvokeUnavailable =
    domain::NewError(501, "invoke-unavailable", "Este servidor no ejecuta funciones de extensiones.");
const domain::Error ErrFunctionNotAllowed =
    domain::NewError(403, "function-not-allowed", "La vista no puede invocar esa función.");
const domain::Error ErrSettingNotFound =
    domain::NotFound("setting-not-found", "El widget no tiene ese ajuste con opciones de una función.");
const domain::Error ErrParamsType =
    domain::BadRequest("invalid-params", "Los parámetros de la vista deben ser textos, números o booleanos.");
const domain::Error ErrParamsSize =
    domain::BadRequest("invalid-params", "Los parámetros de la vista pesan demasiado.");
const domain::Error ErrWidgetInstance =
    domain::BadRequest("invalid-params", "La instancia del widget no es válida.");
const domain::Error ErrDataNotJSON = domain::BadRequest("invalid-request", "«data» no es JSON válido.");

// Applies to the JSON text of the accepted parameters only, after the others are dropped. A text
// of exactly 2048 bytes passes.
constexpr size_t kParamsMaxBytes = 2048;

// ^[a-z0-9-]{1,32}$
bool validInstance(std::string_view s) {
    // An empty name fails here, so widgetContext tests for empty before calling and lets a widget
    // without an instance through.
    if (s.empty() || s.size() > 32) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool contains(const std::vector<std::string>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// The caller of a function, as its input names it.
struct fnUser {
    std::string Id;
    std::string Name;
};
QV_JSON_FIELDS(fnUser, (Id, "id"), (Name, "name"))
QV_JSON_DEFINE(fnUser)

struct fnCaller {
    std::string Kind;
    fnUser User;
    std::string Command;
};
// Only the command is left out when empty. The kind and the user are written each time, so a call
// without a user still carries a user object, with empty id and name.
QV_JSON_FIELDS(fnCaller, (Kind, "kind"), (User, "user"), (Command, "command", OmitEmpty))
QV_JSON_DEFINE(fnCaller)

std::string failureMessage(std::string_view kind) {
    // Gives the person a general text chosen by the kind of failure; the invoker's own message and
    // stderr go to the extension log. The kind "busy" does not arrive here, because callFn answers
    // it earlier. A kind not listed gets the last text.
    if (kind == "timeout") return "La función pasó del tiempo máximo.";
    if (kind == "canceled") return "Se canceló la ejecución de la función.";
    if (kind == "host-limit") return "La función pidió demasiadas acciones.";
    if (kind == "output-too-large") return "La función devolvió más de lo permitido.";
    if (kind == "load") return "No se pudo cargar el módulo de la extensión; su registro dice por qué.";
    return "La función falló.";
}

}  // namespace

// ---- runnable and visible extensions ---------------------------------------------

std::shared_ptr<const extension::Manifest> ExtensionsModule::parsedManifest(const domain::Extension& ext,
                                                                            std::string* error) {
    // Callers that pass error test the returned pointer and, when it is null, use that text as the
    // reason.
    return assets_->manifest(ext.PackageSha256, ext.Manifest.text, error);
}

// Decides whether an extension may run now, and the first refusal wins: the emergency switch, then
// whether it is installed, whether it is enabled, and last its requirements. It knows nothing of
// the user, so callers check the assignment themselves with requireAssigned.
domain::Extension ExtensionsModule::runnable(const Context& ctx, std::string_view id) {
    if (!st_.ExtensionSwitch()->Get(ctx).Enabled) {
        throw domain::NewError(403, "extension-disabled",
                               "El interruptor de emergencia de las extensiones está apagado.");
    }
    domain::Extension ext;
    try {
        ext = st_.Extensions()->Get(ctx, id);
    } catch (const base::Error& e) {
        // Only a missing row becomes a refusal. Any other store error goes on unchanged, so a
        // failed read is not reported as an uninstalled extension.
        if (base::Is(e, store::ErrNotFound)) {
            throw domain::NewError(403, "extension-disabled", "La extensión ya no está instalada.");
        }
        throw;
    }
    if (!ext.Enabled) throw domain::NewError(403, "extension-disabled", "La extensión está desactivada.");
    std::shared_ptr<const extension::Manifest> mf = parsedManifest(ext);
    // The gate hands its refusal back as a value, and it is thrown here. Reaching the return below
    // means that it had none.
    if (std::optional<domain::Error> refusal = requirementGate(ctx, st_, mf.get())) throw *refusal;
    return ext;
}

// Applies the conditions of runnable to the whole list, but skips an extension that fails one
// instead of throwing, so a single broken extension does not empty the menus and view lists. The
// result does not depend on the user; callers filter it by assignment.
std::vector<visibleExtensionManifest> ExtensionsModule::visibleExtensionManifests() {
    const Context ctx;
    const bool on = guarded("No se pudo consultar el interruptor.",
                            [&] { return st_.ExtensionSwitch()->Get(ctx).Enabled; });
    std::vector<visibleExtensionManifest> out;
    // With the switch off the answer is an empty list, and the extensions are not read at all.
    if (!on) return out;
    std::vector<domain::Extension> all =
        guarded("No se pudo consultar las extensiones.", [&] { return st_.Extensions()->List(ctx); });
    for (domain::Extension& ext : all) {
        if (!ext.Enabled) continue;
        std::string why;
        std::shared_ptr<const extension::Manifest> mf = parsedManifest(ext, &why);
        // Logged because the extension would otherwise vanish from the lists with no trace of the
        // reason.
        if (!mf) {
            base::Logf("service: el manifest guardado de %q no se puede leer: %v", ext.Id, why);
            continue;
        }
        try {
            if (!unmetRequirements(ctx, st_, mf.get()).empty()) continue;
        } catch (const std::exception&) {
            // An extension whose requirements cannot be judged is not shown.
            continue;
        }
        // The extension is moved out of the list, so ext must not be used after this line. The
        // manifest is copied, so the result does not depend on the shared one.
        out.push_back({std::move(ext), *mf});
    }
    return out;
}

// Returns the entries whose positions are the view indexes used by opening and invoking. An
// unreadable manifest throws instead of giving an empty list, which the callers would report as a
// view that does not exist.
std::vector<extension::AdminEntry> ExtensionsModule::adminEntries(const domain::Extension& ext) {
    std::string why;
    std::shared_ptr<const extension::Manifest> mf = parsedManifest(ext, &why);
    if (!mf) throw base::Errorf("el manifest guardado de %q no se puede leer: %w", ext.Id, base::Error(why));
    return mf->UI.Views();
}

namespace {

// Whether the user may use each extension: the role is read once.
std::function<bool(std::string_view)> assignedFor(store::Store& st, const domain::User* user) {
    // Without a user the test refuses every extension, and nothing is read.
    if (user == nullptr) return [](std::string_view) { return false; };
    extensionAssignment assigned = guarded("No se pudo consultar la asignación de extensiones.",
                                           [&] { return assignedExtensions(Context{}, st, *user); });
    // The assignment is moved into the returned function, which therefore stays valid after this
    // call ends.
    return [assigned = std::move(assigned)](std::string_view id) { return assigned.contains(id); };
}

}  // namespace

// ---- view lists and opening ---------------------------------------------------------

std::vector<domain::ExtensionAdminView> ExtensionsModule::AdminViews(const domain::User& user) {
    auto assigned = assignedFor(st_, &user);
    std::vector<domain::ExtensionAdminView> out;
    for (const visibleExtensionManifest& v : visibleExtensionManifests()) {
        if (!assigned(v.ext.Id)) continue;
        std::vector<extension::AdminEntry> views = v.mf.UI.Views();
        for (size_t i = 0; i < views.size(); ++i) {
            const extension::AdminEntry& e = views[i];
            // Entries with a slot belong to SlotViews. They are skipped but still counted: if the
            // second of three entries has a slot, the views listed get indexes 0 and 2, which are
            // the ones OpenView expects.
            if (!e.Slot.empty()) continue;
            out.push_back(
                {v.ext.Id, v.ext.Name, static_cast<int64_t>(i), e.Menu, e.Icon, e.Resident, e.View});
        }
    }
    return out;
}

std::vector<domain::ExtensionSlotView> ExtensionsModule::SlotViews(const domain::User& user) {
    auto assigned = assignedFor(st_, &user);
    std::vector<domain::ExtensionSlotView> out;
    for (const visibleExtensionManifest& v : visibleExtensionManifests()) {
        if (!assigned(v.ext.Id)) continue;
        std::vector<extension::AdminEntry> views = v.mf.UI.Views();
        for (size_t i = 0; i < views.size(); ++i) {
            const extension::AdminEntry& e = views[i];
            // The reverse of the test in AdminViews, so each entry appears in exactly one of the
            // two lists. The index again counts all the entries.
            if (e.Slot.empty()) continue;
            domain::ExtensionSlotView s;
            s.ExtensionId = v.ext.Id;
            s.ExtensionName = v.ext.Name;
            s.Index = static_cast<int64_t>(i);
            s.Slot = e.Slot;
            s.SlotId = e.SlotId;
            s.Title = e.Menu;
            s.Icon = e.Icon;
            s.Height = e.Height;
            // Only a dashboard entry with widget data gets sizes, settings and a description, and
            // only here does an empty height become "md". Other slots keep the height as declared,
            // even if empty.
            if (e.Slot == extension::SlotDashboard && e.Widget) {
                const extension::DashboardEntry& w = *e.Widget;
                if (s.Height.empty()) s.Height = "md";
                s.Description = w.Description;
                // Sizes and default must follow the same rule as widgetContext, so that the list
                // and the opened widget agree. Sizes "sm" and "lg" with no default give "sm"; no
                // sizes at all give "md" for both.
                if (w.Sizes && !w.Sizes->empty()) {
                    s.Sizes = *w.Sizes;
                    s.DefaultSize = w.DefaultSize.empty() ? w.Sizes->front() : w.DefaultSize;
                } else {
                    s.Sizes = std::vector<std::string>{"md"};
                    s.DefaultSize = "md";
                }
                s.Settings = w.Settings;
            }
            if (e.Column) {
                s.ColumnLabel = e.Column->Label;
                s.ColumnFn = e.Column->Fn;
            }
            out.push_back(std::move(s));
        }
    }
    return out;
}

// Checks the types of everything requested, then keeps the names the view accepts, then checks the
// size of what is left. Missing or empty parameters give an empty map.
std::map<std::string, base::json::Value> filterParams(
    const std::vector<std::string>& accepted,
    const std::optional<std::map<std::string, base::json::Value>>& requested) {
    std::map<std::string, base::json::Value> out;
    if (!requested || requested->empty()) return out;
    for (const auto& [name, value] : *requested) {
        // Runs over all the parameters before any is dropped, so a list, an object or a null is
        // refused even under a name the view does not accept.
        if (!value.IsString() && !value.IsNumber() && !value.IsBool()) throw ErrParamsType;
    }
    for (const auto& [name, value] : *requested) {
        // A name that is not accepted is dropped without an error, and does not count towards the
        // size limit.
        if (contains(accepted, name)) out.emplace(name, value);
    }
    std::string encoded;
    try {
        encoded = base::json::Marshal(out);
    } catch (const std::exception&) {
        throw ErrParamsSize;
    }
    if (encoded.size() > kParamsMaxBytes) throw ErrParamsSize;
    return out;
}

// Starts from the widget's declared defaults and then applies what was requested. A malformed
// instance is refused, while an undeclared size is ignored.
domain::ExtensionWidgetOpen widgetContext(const std::optional<domain::ExtensionWidgetOpen>& requested,
                                          const extension::DashboardEntry& widget) {
    std::vector<std::string> sizes =
        widget.Sizes && !widget.Sizes->empty() ? *widget.Sizes : std::vector<std::string>{"md"};
    std::string defaultSize = !widget.DefaultSize.empty() ? widget.DefaultSize : sizes.front();
    domain::ExtensionWidgetOpen out;
    out.Size = defaultSize;
    // Cleaned without requested settings, so a widget opened with no context still gets a settings
    // value that went through the same function.
    out.Settings = extension::CleanWidgetSettings(widget.Settings, std::nullopt);
    if (!requested) return out;
    if (!requested->Instance.empty() && !validInstance(requested->Instance)) throw ErrWidgetInstance;
    out.Instance = requested->Instance;
    // With sizes "sm" and "lg" and no declared default, a request for "lg" gives "lg", and a
    // request for "xl" leaves "sm".
    if (contains(sizes, requested->Size)) out.Size = requested->Size;
    out.Settings = extension::CleanWidgetSettings(widget.Settings, requested->Settings);
    return out;
}

// Opens the view with no parameters and no widget context, so a dashboard widget comes out with
// its default size and settings.
ViewInfo ExtensionsModule::OpenView(std::string_view id, int64_t index, const domain::User& user) {
    return OpenViewWith(id, index, user, std::nullopt, std::nullopt);
}

// Checks the assignment first, then whether the extension may run, then the index, and only then
// the parameters. Someone without the extension is thus refused before anything about its views is
// looked up.
ViewInfo ExtensionsModule::OpenViewWith(std::string_view id, int64_t index, const domain::User& user,
                                        const std::optional<std::map<std::string, base::json::Value>>& params,
                                        const std::optional<domain::ExtensionWidgetOpen>& widget) {
    const Context ctx;
    requireAssigned(ctx, st_, id, user);
    domain::Extension ext = guarded("No se pudo abrir la vista.", [&] { return runnable(ctx, id); });
    std::vector<extension::AdminEntry> views;
    try {
        views = adminEntries(ext);
    } catch (...) {
        throw internalError("No se pudo abrir la vista.", std::current_exception());
    }
    // The index is a position in the list from adminEntries, the same one AdminViews and SlotViews
    // report. With three entries, 0 to 2 are valid, while -1 and 3 are not found.
    if (index < 0 || static_cast<size_t>(index) >= views.size()) throw ErrViewNotFound;
    // This is a reference into views, so that vector must stay alive and unchanged until info is
    // filled.
    const extension::AdminEntry& e = views[static_cast<size_t>(index)];

    ViewInfo info;
    info.Params = filterParams(e.Accepts, params);
    // For any other kind of view the requested widget context is ignored, and its instance is not
    // even checked.
    if (e.Slot == extension::SlotDashboard && e.Widget) info.Widget = widgetContext(widget, *e.Widget);
    for (const extension::HeaderAction& a : e.Actions) {
        info.Actions.push_back(
            {a.Id, a.Label, a.Icon,
             a.Appearance.empty() ? std::string(domain::kDefaultHeaderActionAppearance) : a.Appearance,
             a.Disabled, a.Hidden});
    }
    info.Installed = installedFor(ctx, st_, ext);
    info.Extension = {ext.Id, ext.Name, ext.Version};
    info.Sha256 = ext.PackageSha256;
    info.Menu = e.Menu;
    // A view without a title of its own shows its menu label.
    info.Title = e.Title.empty() ? e.Menu : e.Title;
    info.Description = e.Description;
    info.View = e.View;
    info.Fns = e.Fns;
    info.Events = e.Events;
    return info;
}

// ---- functions -------------------------------------------------------------------------

std::string ExtensionsModule::Invoke(const Context& ctx, std::string_view id, int64_t index,
                                     std::string_view fn, std::string_view data, const domain::User& user) {
    requireAssigned(ctx, st_, id, user);
    // callFn uses both pointers without testing them, so each method that calls it must make this
    // check first.
    if (!invoker_ || actions_ == nullptr) throw ErrInvokeUnavailable;
    // The size is measured on the text as received, before the extension is read and before callFn
    // compacts it. A text of exactly the limit passes.
    if (data.size() > kViewDataMaxBytes) {
        throw domain::BadRequest("data-too-large",
                                 base::Format("«data» pesa más de %d bytes.", kViewDataMaxBytes));
    }
    domain::Extension ext = guarded("No se pudo ejecutar la función.", [&] { return runnable(ctx, id); });
    std::vector<extension::AdminEntry> views;
    try {
        views = adminEntries(ext);
    } catch (...) {
        throw internalError("No se pudo ejecutar la función.", std::current_exception());
    }
    if (index < 0 || static_cast<size_t>(index) >= views.size()) throw ErrViewNotFound;
    // The function must be listed by this very view. Being listed by another view of the same
    // extension is not enough.
    if (!contains(views[static_cast<size_t>(index)].Fns, fn)) throw ErrFunctionNotAllowed;
    // No extra fields and no command are sent. The text "una vista" does not reach the function;
    // it only tells the failure log where the call came from.
    return callFn(ctx, id, fn, "admin", nullptr, "", "una vista", data, &user);
}

// Asks the extension for the choices of one widget setting. The request names the setting and not
// the function; the function comes from the manifest, so this path cannot be used to call one
// freely.
domain::WidgetOptions ExtensionsModule::WidgetOptions(const Context& ctx, std::string_view id, int64_t index,
                                                      std::string_view key, const domain::User& user) {
    requireAssigned(ctx, st_, id, user);
    if (!invoker_ || actions_ == nullptr) throw ErrInvokeUnavailable;
    domain::Extension ext = guarded("No se pudieron cargar las opciones.", [&] { return runnable(ctx, id); });
    std::vector<extension::AdminEntry> views;
    try {
        views = adminEntries(ext);
    } catch (...) {
        throw internalError("No se pudieron cargar las opciones.", std::current_exception());
    }
    if (index < 0 || static_cast<size_t>(index) >= views.size()) throw ErrViewNotFound;
    const extension::AdminEntry& e = views[static_cast<size_t>(index)];
    if (e.Slot != extension::SlotDashboard || !e.Widget) throw ErrViewNotFound;
    const domain::WidgetSetting* setting = nullptr;
    for (const domain::WidgetSetting& s : e.Widget->Settings) {
        // A setting with the right key but no options function counts as not found, the same as an
        // unknown key.
        if (s.Key == key && !s.OptionsFn.empty()) {
            setting = &s;
            break;
        }
    }
    if (setting == nullptr) throw ErrSettingNotFound;
    // Naming the function in the setting is not enough: the entry must also list it among its
    // functions, the rule Invoke applies.
    if (!contains(e.Fns, setting->OptionsFn)) throw ErrFunctionNotAllowed;
    base::json::Value input;
    // The function receives the setting's key as its data, in an object with the single field
    // "key".
    input.Set("key", base::json::Value(std::string(key)));
    std::string reply = callFn(ctx, id, setting->OptionsFn, "admin", nullptr, "",
                               "las opciones de un widget de Inicio", base::json::Marshal(input), &user);
    // callFn returns JSON text even when the function printed nothing, so what is parsed here may
    // be "null" but not an empty string.
    return parseWidgetOptions(reply);
}

// The common path of every function call in these views: builds the input document, runs the
// function and turns its output into JSON text. It checks neither the assignment nor the list of
// allowed functions, so callers must do both before.
std::string ExtensionsModule::callFn(const Context& ctx, std::string_view id, std::string_view fn,
                                     std::string_view callerKind,
                                     const std::map<std::string, std::string>* extra,
                                     std::string_view command, std::string_view origin, std::string_view data,
                                     const domain::User* user) {
    std::map<std::string, base::json::Raw> doc;
    try {
        fnCaller caller{std::string(callerKind), {}, std::string(command)};
        if (user != nullptr) caller.User = {user->Id, user->UserName};
        doc["v"] = {"1"};
        doc["caller"] = {base::json::Marshal(caller)};
        // The data goes in as raw JSON, so an object arrives as an object and not as quoted text.
        // Blank data becomes null, and text that is not JSON makes Compact throw, which the catch
        // below turns into a bad request.
        doc["data"] = {base::TrimSpace(data).empty() ? std::string("null") : base::json::Compact(data)};
        if (extra != nullptr) {
            // The extra values must be JSON text already. They are written last, so a key named
            // "v", "caller" or "data" would replace the field set above.
            for (const auto& [k, v] : *extra) doc[k] = {base::json::Compact(v)};
        }
    } catch (const base::json::Error&) {
        throw ErrDataNotJSON;
    }
    const std::string input = base::json::Marshal(doc);
    // The session comes from the context and may be missing, so the pointer is tested before it is
    // read.
    const std::string* session = ctx.Value(sessionKey);
    std::unique_ptr<extension::Host> host = actions_->HostForSession(
        id, user, session != nullptr ? std::string_view(*session) : std::string_view());

    std::string out;
    try {
        out = invoker_->InvokeFn(ctx, id, fn, input, *host);
    } catch (const InvokeError& e) {
        // Not the function's failure: the same call may be made again.
        if (e.Kind == "busy") throw errExtensionBusy(e.Message);
        logFnFailure(id, fn, origin, e.Message, e.Stderr, user);
        // The person gets the general text for the kind; the details were written to the log just
        // before.
        throw domain::NewError(422, "function-failed", failureMessage(e.Kind));
    } catch (const domain::Error&) {
        // Errors already worded for the person pass unchanged. Without this clause the one below
        // would turn them into an internal error.
        throw;
    } catch (...) {
        throw internalError("No se pudo ejecutar la función.", std::current_exception());
    }
    // Makes the reply JSON in every case: blank output gives null, valid JSON such as 12 goes out
    // untouched, and plain text such as hola becomes the JSON string "hola".
    if (base::TrimSpace(out).empty()) return "null";
    if (base::json::Valid(out)) return out;
    return base::json::Marshal(out);
}

// Records a failed call in the extension's log. A store exception while writing is caught, so
// callFn can still throw its own error about the function.
void ExtensionsModule::logFnFailure(std::string_view id, std::string_view fn, std::string_view origin,
                                    std::string_view message, std::string_view stderrText,
                                    const domain::User* user) {
    std::string detail =
        base::Format("Función %s invocada desde %s por %s: %s", fn, origin,
                     user != nullptr ? user->UserName : std::string(), base::EndSentence(message));
    std::string_view trimmed = base::TrimSpace(stderrText);
    if (!stderrText.empty()) detail += " stderr: " + std::string(trimmed);
    store::ExtensionLogRecord rec;
    rec.ExtensionId = std::string(id);
    rec.Kind = "error";
    rec.At = clock_.Now();
    // Without a user the actor fields stay unset.
    if (user != nullptr) {
        rec.ActorId = user->Id;
        rec.ActorName = user->UserName;
    }
    rec.What = "function-failed";
    rec.Detail = std::move(detail);
    try {
        // Uses a new Context and not the one of the call, so writing the entry does not depend on
        // the state of a call that may have been canceled.
        st_.ExtensionLog()->Append(Context{}, rec);
    } catch (const std::exception& e) {
        base::Logf("service: extensión %s: no se pudo anotar el fallo de %s: %v", id, fn, e.what());
    }
}

// ---- menus -------------------------------------------------------------------------------

std::pair<std::vector<domain::ExtensionMenuNode>, std::vector<domain::ExtensionMenuWarning>>
ExtensionsModule::resolvedMenu(bool checkout, bool warnings,
                               const std::function<bool(std::string_view)>& assigned) {
    std::vector<visibleExtensionManifest> visible = visibleExtensionManifests();
    // Oldest installation first, with the id deciding between equal times, so the sources reach
    // ResolveMenus in the same order on each request.
    std::stable_sort(visible.begin(), visible.end(), [](const auto& a, const auto& b) {
        if (a.ext.InstalledAt != b.ext.InstalledAt) return a.ext.InstalledAt < b.ext.InstalledAt;
        return a.ext.Id < b.ext.Id;
    });
    std::vector<extension::MenuSource> sources;
    for (const visibleExtensionManifest& v : visible) {
        // In the admin menu an extension not assigned to the user is left out. In checkout it
        // still passes if it has no checkout entries, and then contributes its menus alone.
        if (!assigned(v.ext.Id) && !(checkout && v.mf.UI.Checkout.empty())) continue;
        extension::MenuSource src;
        src.ExtensionId = v.ext.Id;
        src.Menus = v.mf.Menus;
        if (checkout) {
            for (size_t i = 0; i < v.mf.UI.Checkout.size(); ++i) {
                // The position in the checkout list travels with the entry as its index, so
                // entries must not be skipped or reordered before this point.
                const extension::CheckoutEntry& c = v.mf.UI.Checkout[i];
                src.Entries.push_back({static_cast<int64_t>(i), c.Label, c.Icon, c.Place});
            }
        } else {
            for (size_t i = 0; i < v.mf.UI.Admin.size(); ++i) {
                const extension::AdminEntry& a = v.mf.UI.Admin[i];
                src.Entries.push_back({static_cast<int64_t>(i), a.Menu, a.Icon, a.Place});
            }
        }
        sources.push_back(std::move(src));
    }
    domain::ExtensionMenu merged = extension::ResolveMenus(sources);
    // Warnings are dropped here unless the caller asked for them, while the items are the same
    // either way.
    if (!warnings) merged.Warnings.clear();
    return {std::move(merged.Items), std::move(merged.Warnings)};
}

// Only a user with the "extensions" permission receives the warnings; for others the list is
// empty.
domain::ExtensionMenu ExtensionsModule::AdminMenu(const domain::User& user) {
    auto assigned = assignedFor(st_, &user);
    auto [items, warnings] = resolvedMenu(false, user.Has("extensions"), assigned);
    return {std::move(items), std::move(warnings)};
}

// Here warnings are not requested for anyone, whatever the user's permissions, so the second list
// is returned empty.
domain::ExtensionMenu ExtensionsModule::CheckoutMenu(const domain::User* user) {
    const domain::User& u = requireUser(user);
    auto assigned = assignedFor(st_, &u);
    auto [items, warnings] = resolvedMenu(true, false, assigned);
    return {std::move(items), {}};
}

}  // namespace qv::service
