// Checkout commands of extensions: the list a cashier may use, opening a
// command's view, running a command's function with the sale being rung up,
// and the functions a command's view calls. The sale reaches an extension
// only with its granted "sale.read"; the sale operations a function proposes
// reach the checkout only with its granted "sale.modify".

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "domain/action_payloads.hpp"
#include "domain/errors.hpp"
#include "domain/extension_registry.hpp"
#include "domain/extension_views.hpp"
#include "extension/manifest.hpp"
#include "service/errors.hpp"
#include "service/extensions/extensions.hpp"
#include "service/requirements.hpp"
#include "service/roles.hpp"
#include "store/errors.hpp"
#include "store/extension_repos.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

// Thrown for an id the manifest lacks and also for a command of the wrong kind: opening a view or
// calling from one needs a non-empty View, running needs a non-empty Fn.
const domain::Error ErrCommandNotFound = domain::NotFound("command-not-found", "El comando no existe.");
const domain::Error ErrInvokeUnavailableHere =
    domain::NewError(501, "invoke-unavailable", "Este servidor no ejecuta funciones de extensiones.");
const domain::Error ErrFunctionNotAllowedHere =
    domain::NewError(403, "function-not-allowed", "La vista no puede invocar esa función.");

// Built on demand because the message carries the limit. Callers compare with a strict "greater
// than", so a text of exactly kCheckoutRunMaxBytes passes.
domain::Error dataTooLarge() {
    return domain::BadRequest("data-too-large",
                              base::Format("«data» pesa más de %d bytes.", domain::kCheckoutRunMaxBytes));
}

// A permission that is declared but not granted counts the same as one that is absent: both give
// false.
bool granted(const domain::Extension& ext, std::string_view name) {
    for (const domain::ExtensionPermission& p : ext.Permissions) {
        if (p.Kind == domain::PermissionKindCheckout && p.Name == name && p.Granted) return true;
    }
    return false;
}

// The two flags are filled by position, so their order here must follow the order of the struct's
// fields.
domain::ExtensionSalePermissions salePermissions(const domain::Extension& ext) {
    return {granted(ext, "sale.read"), granted(ext, "sale.modify")};
}

// The result points into the caller's vector, which must outlive it; each caller keeps that vector
// in a local for this reason. Null means no command has that id.
const extension::CheckoutEntry* findCommand(const std::vector<extension::CheckoutEntry>& commands,
                                            std::string_view id) {
    for (const extension::CheckoutEntry& c : commands) {
        if (c.Id == id) return &c;
    }
    return nullptr;
}

}  // namespace

// Returns a copy of the commands, so the result does not depend on how long the shared manifest
// lives. An unreadable manifest throws a plain error with the reason, which the methods below wrap
// as an internal error under their own message.
std::vector<extension::CheckoutEntry> ExtensionsModule::checkoutEntries(const domain::Extension& ext) {
    std::string why;
    std::shared_ptr<const extension::Manifest> mf = parsedManifest(ext, &why);
    if (!mf) throw base::Errorf("el manifest guardado de %q no se puede leer: %w", ext.Id, base::Error(why));
    return mf->UI.Checkout;
}

// Returns normally only when requireAssigned accepts the user. Otherwise the refusal is refined:
// an extension that is no longer stored gives "extension-disabled", one that is still there gives
// the not-assigned error.
void ExtensionsModule::checkoutGuard(const Context& ctx, std::string_view id, const domain::User* user) {
    const domain::User& u = requireUser(user);
    try {
        requireAssigned(ctx, st_, id, u);
        return;
    } catch (const domain::Error& e) {
        // Only the not-assigned code goes on to the lookup below; other domain errors leave
        // unchanged.
        if (e.Code != ErrExtensionNotAssigned.Code) throw;
    }
    // The record itself is discarded. The read only settles which of the two refusals applies, and
    // a store failure must not pass for either of them.
    try {
        st_.Extensions()->Get(ctx, id);
    } catch (...) {
        if (base::Is(std::current_exception(), store::ErrNotFound)) {
            throw domain::NewError(403, "extension-disabled", "La extensión ya no está instalada.");
        }
        throw internalError("No se pudo consultar la extensión.", std::current_exception());
    }
    throw ErrExtensionNotAssigned;
}

// Entries follow the order of the visible extensions and, within each, the order of its manifest.
std::vector<domain::ExtensionCheckoutCommand> ExtensionsModule::CheckoutCommands(const domain::User* user) {
    const domain::User& u = requireUser(user);
    const Context ctx;
    std::vector<domain::ExtensionCheckoutCommand> out;
    // The assignment is read before the visible extensions, as the menus do.
    const extensionAssignment assigned = guarded("No se pudo consultar la asignación de extensiones.",
                                                 [&] { return assignedExtensions(ctx, st_, u); });
    for (const visibleExtensionManifest& v : visibleExtensionManifests()) {
        if (!assigned.contains(v.ext.Id)) continue;
        const std::vector<extension::CheckoutEntry>& commands = v.mf.UI.Checkout;
        // The index travels with the entry as the command's position in its own manifest, so it
        // restarts per extension: one with two commands followed by one with a single command
        // gives 0, 1, 0.
        for (size_t i = 0; i < commands.size(); ++i) {
            const extension::CheckoutEntry& c = commands[i];
            // The kind comes from View alone: an empty one makes the entry a function command,
            // otherwise it is a view command.
            out.push_back(
                {v.ext.Id, v.ext.Name, static_cast<int64_t>(i), c.Id, c.Label, c.Icon, c.Shortcut,
                 std::string(c.View.empty() ? domain::CheckoutCommandFn : domain::CheckoutCommandView),
                 c.Size, c.Display, c.Resident});
        }
    }
    return out;
}

// Returns what is needed to show the view, paired with the command's declared size. Access is
// checked before the extension is read, so a refused user learns nothing about its commands.
std::pair<ViewInfo, std::string> ExtensionsModule::OpenCheckoutView(std::string_view id,
                                                                    std::string_view command,
                                                                    const domain::User* user) {
    const Context ctx;
    checkoutGuard(ctx, id, user);
    domain::Extension ext = guarded("No se pudo abrir la vista.", [&] { return runnable(ctx, id); });
    std::vector<extension::CheckoutEntry> commands;
    try {
        commands = checkoutEntries(ext);
    } catch (...) {
        throw internalError("No se pudo abrir la vista.", std::current_exception());
    }
    const extension::CheckoutEntry* c = findCommand(commands, command);
    if (c == nullptr || c->View.empty()) throw ErrCommandNotFound;
    ViewInfo info;
    info.Extension = {ext.Id, ext.Name, ext.Version};
    info.Sha256 = ext.PackageSha256;
    info.Menu = c->Label;
    info.View = c->View;
    info.Fns = c->Fns;
    info.Events = c->Events;
    info.Installed = installedFor(ctx, st_, ext);
    // These flags describe the grants at the moment of opening. RunCheckoutFn reads them again on
    // each run, so a later change of grants counts there even if the view is still open.
    info.Sale = salePermissions(ext);
    return {std::move(info), c->Size};
}

// Without the grant, {"msg":"ok","ops":[]} comes back as {"msg":"ok","opsDenied":true}. Output
// with no "ops" key returns in its original text, not re-encoded. Nothing is returned when an
// object cannot be read or written back, and the caller must then drop the output.
std::optional<std::string> withheldOps(std::string_view output, bool saleModify) {
    if (saleModify) return std::string(output);
    std::string_view trimmed = base::TrimSpace(output);
    // Text that does not start an object has no top-level "ops" key to remove, so it passes as it
    // came.
    if (trimmed.empty() || trimmed.front() != '{') return std::string(output);
    std::map<std::string, base::json::Raw> object;
    try {
        base::json::DecodeOptions options = base::json::Strict;
        options.maxDepth = domain::ExtensionJsonMaxDepth;
        base::json::DecodeInto(trimmed, object, options);
    } catch (const std::exception&) {
        // An object the reader cannot take apart may still carry operations.
        return std::nullopt;
    }
    // Repeated keys collapse into one while decoding, so none survives.
    if (object.erase("ops") == 0) return std::string(output);
    // The value is raw JSON text, so it is written as the literal true and tells the receiver that
    // operations were removed.
    object["opsDenied"] = {"true"};
    try {
        return base::json::Marshal(object);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Checks run from access to host to sizes before the extension is loaded, and the function is
// called only once the command is known to have one. Its output then passes through withheldOps
// before it is returned.
std::string ExtensionsModule::RunCheckoutFn(const Context& ctx, std::string_view id, std::string_view command,
                                            const domain::ExtensionCheckoutRun& run,
                                            const domain::User* user) {
    checkoutGuard(ctx, id, user);
    if (!invoker_ || actions_ == nullptr) throw ErrInvokeUnavailableHere;
    // Each text is measured on its own, so the two together may reach twice the limit.
    if (run.Data.text.size() > domain::kCheckoutRunMaxBytes ||
        run.Sale.text.size() > domain::kCheckoutRunMaxBytes) {
        throw dataTooLarge();
    }
    domain::Extension ext = guarded("No se pudo ejecutar el comando.", [&] { return runnable(ctx, id); });
    std::vector<extension::CheckoutEntry> commands;
    try {
        commands = checkoutEntries(ext);
    } catch (...) {
        throw internalError("No se pudo ejecutar el comando.", std::current_exception());
    }
    const extension::CheckoutEntry* c = findCommand(commands, command);
    if (c == nullptr || c->Fn.empty()) throw ErrCommandNotFound;
    // Both grants are fixed here from a single read of the extension, so what the function is
    // given and what is kept of its answer follow the same state.
    const domain::ExtensionSalePermissions sale = salePermissions(ext);
    std::map<std::string, std::string> extra;
    // Without the grant the key is left out instead of sent empty, and the function still runs.
    if (!run.Sale.text.empty() && sale.Read) extra["sale"] = run.Sale.text;
    std::string out =
        callFn(ctx, id, c->Fn, "checkout", &extra, c->Id, "un comando de caja", run.Data.text, user);
    // The function has already run by this point; only its answer is filtered.
    std::optional<std::string> kept = withheldOps(out, sale.Modify);
    // Reached only without "sale.modify". The whole output is dropped, since part of it could
    // still hold operations, and the reason is logged because the caller gets just a generic
    // failure.
    if (!kept) {
        logFnFailure(
            id, c->Fn, "un comando de caja",
            "su salida no se pudo revisar y se descartó porque la extensión no puede modificar la venta", "",
            user);
        throw domain::NewError(422, "function-failed", "La función falló.");
    }
    return *kept;
}

// Serves a view that is already open, so the command must have a View. No sale goes with the call:
// the extra values are null.
std::string ExtensionsModule::InvokeCheckoutFn(const Context& ctx, std::string_view id,
                                               std::string_view command, std::string_view fn,
                                               std::string_view data, const domain::User* user) {
    checkoutGuard(ctx, id, user);
    if (!invoker_ || actions_ == nullptr) throw ErrInvokeUnavailableHere;
    if (data.size() > domain::kCheckoutRunMaxBytes) throw dataTooLarge();
    domain::Extension ext = guarded("No se pudo ejecutar la función.", [&] { return runnable(ctx, id); });
    std::vector<extension::CheckoutEntry> commands;
    try {
        commands = checkoutEntries(ext);
    } catch (...) {
        throw internalError("No se pudo ejecutar la función.", std::current_exception());
    }
    const extension::CheckoutEntry* c = findCommand(commands, command);
    if (c == nullptr || c->View.empty()) throw ErrCommandNotFound;
    // The allowed functions are those listed by this command, so a view cannot call one that only
    // another command lists.
    if (std::find(c->Fns.begin(), c->Fns.end(), fn) == c->Fns.end()) throw ErrFunctionNotAllowedHere;
    return callFn(ctx, id, fn, "checkout", nullptr, c->Id, "una vista de caja", data, user);
}

}  // namespace qv::service
