// extension.call: a running extension runs a function another extension
// exports, as a nested invocation inside its own.

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "domain/action_payloads.hpp"
#include "domain/exports.hpp"
#include "service/errors.hpp"
#include "service/extensions/action_host.hpp"
#include "service/extensions/extension_imports.hpp"
#include "service/extensions/extension_runtime.hpp"
#include "service/tables.hpp"
#include "store/errors.hpp"
#include "store/extension_repos.hpp"

namespace qv::service {

// Target is matched as written against the import names in the caller's manifest. Input stays raw
// JSON text here, because it can only be checked once the export and its input schema are known;
// runCall does that.
struct callRequest {
    std::string Target;
    base::json::Raw Input;
};
QV_JSON_FIELDS(callRequest, (Target, "target"), (Input, "input"))
QV_JSON_DEFINE(callRequest)

// An admitted extension.call: the request, the target it names and the
// caller's import of it.
struct callPlan {
    // planCall fills the members in this order, and runCall reads them only when planCall returned
    // no refusal. declared is a copy of the manifest's import, of which findExport needs the
    // minimum version.
    callRequest request;
    domain::ImportName import;
    domain::ImportSpec declared;
};

// What the target's part of a call came to: an answer, or a domain error
// and where it came from.
struct callOutcome {
    // Meaningful only while err is empty; callExtension returns it to the caller as it stands.
    std::string answer;
    std::optional<domain::Error> err;
    // "host" for refusals decided on this side, "extension" for a refusal the target itself
    // answered, so the caller can tell a code chosen by the target from one of the host's.
    std::string origin = "host";
};

namespace {

// Compared with the length of the calling host's chain before the new frame is added: with three
// frames a call still runs and its nested host carries four, and a call made from that one is
// refused.
constexpr size_t kMaxCallFrames = 4;
// Counted in bytes, while the message limit below counts code points, so accented text in a
// message isn't charged double.
constexpr size_t kMaxRefusalCodeBytes = 64;
constexpr size_t kMaxRefusalMessageChars = 500;
// How long the call's action record may take to write once the call is over.
constexpr std::chrono::seconds kRecordTimeout{5};

struct callCaller {
    std::string ExtensionId;
};
QV_JSON_FIELDS(callCaller, (ExtensionId, "extensionId"))
QV_JSON_DEFINE(callCaller)

struct nestedInput {
    // The envelope handed to the target as JSON. Name is the exported name the caller imported,
    // not the internal function name (Fn) that gets invoked, and Caller is filled by the host from
    // its own ext_, never from the request.
    int64_t V = 1;
    std::string Type = "call";
    std::string Name;
    callCaller Caller;
    std::map<std::string, base::json::Value> Input;
};
QV_JSON_FIELDS(nestedInput, (V, "v"), (Type, "type"), (Name, "name"), (Caller, "caller"),
               (Input, "input", NeverNull))
QV_JSON_DEFINE(nestedInput)

// The target's answer, each member kept as its JSON text.
struct targetAnswer {
    // Optional so that a missing "ok" differs from false: the first makes the whole answer
    // invalid, the second is a refusal by the target.
    std::optional<bool> Ok;
    base::json::Raw Output;
    base::json::Raw Code;
    base::json::Raw Message;
};
QV_JSON_FIELDS(targetAnswer, (Ok, "ok"), (Output, "output"), (Code, "code"), (Message, "message"))
QV_JSON_DEFINE(targetAnswer)

struct callSummary {
    std::string Target;
};
QV_JSON_FIELDS(callSummary, (Target, "target"))
QV_JSON_DEFINE(callSummary)

struct callAnswer {
    bool Ok = true;
    std::map<std::string, base::json::Value> Output;
};
QV_JSON_FIELDS(callAnswer, (Ok, "ok"), (Output, "output", NeverNull))
QV_JSON_DEFINE(callAnswer)

const domain::Error ErrCallInLifecycle = domain::NewError(
    409, "call-in-lifecycle", "No se permiten llamadas entre extensiones durante el ciclo de vida.");
// Shares its code with the error below and differs only in the message: this one is for a target
// that doesn't parse as an import or lies in the "core" namespace, the next for a well-formed one
// the manifest doesn't list.
const domain::Error ErrNotAnImport =
    domain::NewError(403, "import-not-declared", "El destino no es un import de extensión declarado.");
const domain::Error ErrImportNotDeclared =
    domain::NewError(403, "import-not-declared", "La extensión no declara ese import.");
const domain::Error ErrImportNotApproved =
    domain::NewError(403, "import-not-approved", "El permiso del import no está concedido o está pendiente.");
const domain::Error ErrCallDepth = domain::NewError(
    409, "call-depth-exceeded", "La llamada supera la profundidad máxima de cuatro funciones.");
const domain::Error ErrCallCycle =
    domain::NewError(409, "call-cycle", "La función ya está en la cadena de llamadas.");
const domain::Error ErrTargetNotFound =
    domain::NewError(404, "target-not-found", "La extensión de destino no está instalada.");
const domain::Error ErrExportNotFound =
    domain::NewError(404, "export-not-found", "La extensión no exporta esa función.");
const domain::Error ErrVersionIncompatible = domain::NewError(
    409, "version-incompatible", "La versión de la función exportada no es compatible con el import.");
const domain::Error ErrCallInput = domain::BadRequest("invalid-input", "La entrada debe ser un objeto JSON.");
// This error and the three below have a status of 500 or more, so callReject throws them instead
// of turning them into an answer; callExtension has already recorded them by then.
const domain::Error ErrInvokeUnavailable =
    domain::NewError(501, "invoke-unavailable", "Este servidor no ejecuta funciones de extensiones.");
const domain::Error ErrExportTimeout =
    domain::NewError(504, "export-timeout", "La función exportada agotó su tiempo de ejecución.");
const domain::Error ErrExportFailed =
    domain::NewError(502, "export-failed", "La función exportada no pudo ejecutarse.");
const domain::Error ErrExportBadResponse =
    domain::NewError(502, "export-bad-response", "La función exportada devolvió una respuesta inválida.");

// Leaves answer empty. The origin is "host" unless given; only the target's own refusal in
// targetOutcome passes another.
callOutcome refused(domain::Error err, std::string origin = "host") {
    callOutcome out;
    out.err = std::move(err);
    out.origin = std::move(origin);
    return out;
}

// A rejection with its origin; an error of status 500 or more is thrown.
std::string callReject(const domain::Error& err, std::string_view origin) {
    // The status decides who sees the error: call-cycle (409) comes back as JSON the module can
    // read, export-timeout (504) leaves the host call as an exception.
    if (err.Status >= 500) throw err;
    actionRejection r;
    r.From = std::string(origin);
    r.Code = err.Code;
    r.Message = err.Message;
    return base::json::Marshal(r);
}

// One JSON object, numbers kept as written; throws for anything else.
std::map<std::string, base::json::Value> exportObject(std::string_view text) {
    base::json::Value v = base::json::Parse(text);
    if (v.IsNull()) throw base::Error("se esperaba un objeto");
    if (!v.IsObject()) throw base::Error("se esperaba un objeto");
    std::map<std::string, base::json::Value> out;
    // If the members hold a key twice, the later value replaces the earlier one.
    for (base::json::Member& m : v.AsObject()) out[m.key] = std::move(m.value);
    return out;
}

// Counts the bytes that don't continue a UTF-8 sequence: "ñ" is C3 B1, where C3 counts and B1
// (10xxxxxx) doesn't, giving 1.
size_t codePoints(std::string_view s) {
    return static_cast<size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A JSON string member's text; nothing when it is not a string.
std::optional<std::string> jsonString(const base::json::Raw& raw) {
    // Empty text means the member was absent. Looking at the first character avoids parsing a
    // large object or array only to reject it.
    if (raw.text.empty() || raw.text.front() != '"') return std::nullopt;
    try {
        base::json::Value v = base::json::Parse(raw.text);
        if (!v.IsString()) return std::nullopt;
        return std::string(v.AsString());
    } catch (const base::json::Error&) {
        return std::nullopt;
    }
}

// The target's answer read against its export: the caller's answer, or the
// refusal of a bad answer or the target's own refusal.
callOutcome targetOutcome(std::string_view output, const domain::ExportSpec& exp) {
    // Two shapes are accepted: ok true with an output object and neither code nor message, or ok
    // false with both as strings and no output. Mixed shapes count as a bad response, so the
    // caller never gets an ambiguous result.
    targetAnswer answer;
    try {
        answer = domain::DecodeActionPayload<targetAnswer>(output);
    } catch (const domain::Error&) {
        return refused(ErrExportBadResponse);
    }
    if (!answer.Ok) return refused(ErrExportBadResponse);
    if (!*answer.Ok) {
        const std::optional<std::string> code = jsonString(answer.Code);
        const std::optional<std::string> message = jsonString(answer.Message);
        if (!code || !message || !answer.Output.text.empty()) return refused(ErrExportBadResponse);
        // The code goes on to the caller as an error code, so it must be short and match the
        // pattern; free text belongs in the message.
        if (code->size() > kMaxRefusalCodeBytes || !Matches(Pattern::CalledExtensionId, *code)) {
            return refused(ErrExportBadResponse);
        }
        if (codePoints(*message) > kMaxRefusalMessageChars) return refused(ErrExportBadResponse);
        // Status 400 keeps the target's refusal below the limit in callReject, so it reaches the
        // caller as an answer and can't end the caller's invocation.
        return refused(domain::NewError(400, *code, *message), "extension");
    }
    if (!answer.Code.text.empty() || !answer.Message.text.empty()) return refused(ErrExportBadResponse);
    callAnswer result;
    try {
        result.Output = exportObject(answer.Output.text);
    } catch (const std::exception&) {
        return refused(ErrExportBadResponse);
    }
    try {
        // The caller gets the map the validation returns, not the one the target sent. A mismatch
        // is passed on with the validation's own error, with "host" as origin.
        result.Output = domain::ValidateExportObject(exp.Output, result.Output, "output");
    } catch (const domain::Error& e) {
        return refused(e);
    }
    callOutcome done;
    done.answer = base::json::Marshal(result);
    return done;
}

// Writes the failure to the log of the called extension, whose function failed, and names the
// caller in the detail. The caller itself learns only export-timeout or export-failed, without the
// stderr text.
void logNestedFailure(const Context& ctx, store::Store& st, const base::Clock& clock, std::string_view ext,
                      std::string_view fn, std::string_view origin, const InvokeError& err) {
    std::string detail =
        base::Format("Función %s invocada desde %s: %s", fn, origin, base::EndSentence(err.Message));
    const std::string_view stderrText = base::TrimSpace(err.Stderr);
    if (!stderrText.empty()) detail += " stderr: " + std::string(stderrText);
    store::ExtensionLogRecord r;
    r.ExtensionId = std::string(ext);
    r.Kind = std::string(domain::ExtensionLogError);
    r.At = clock.Now();
    r.What = "function-failed";
    r.Detail = std::move(detail);
    try {
        // The context's cancellation is dropped because a timeout may have ended it already. A
        // failed append is only logged, so that it doesn't replace the call's own outcome.
        st.ExtensionLog()->Append(base::WithoutCancel(ctx), r);
    } catch (const std::exception& e) {
        base::Logf("service: extensión %s: no se pudo anotar el fallo de %s: %v", ext, fn, e.what());
    }
}

}  // namespace

void actionHost::recordCall(const Context& ctx, const domain::Error* err, int64_t start) {
    // A call that ran out of time has ended the caller's context with it;
    // its record is written all the same.
    auto [noteCtx, cancel] = base::WithTimeout(base::WithoutCancel(ctx), kRecordTimeout);
    // The duration is taken from start, set after planCall, so the admission checks don't count in
    // it.
    record(noteCtx, extension::ExtensionCall, err, since(start));
    cancel();
    // The summary belongs to one call; left in place, it would still name this target when the
    // host makes its next record.
    summary_.clear();
}

actionHost::handlerList actionHost::callHandlers() {
    // callExtension does its own admission in planCall and its own recording in recordCall.
    return {{extension::ExtensionCall, {.own = &actionHost::callExtension}}};
}

std::string actionHost::callExtension(const Context& ctx, const extension::HostCallInfo&,
                                      std::string_view request) {
    // A refusal from planCall returns before start and summary_ are set, so calls that are not
    // admitted leave no record here.
    callPlan plan;
    if (std::optional<std::string> refusal = planCall(ctx, request, plan)) return *refusal;

    // From here on every outcome is recorded.
    const int64_t start = a_.clock_.Now();
    summary_ = base::json::Marshal(callSummary{plan.request.Target});
    callOutcome out;
    try {
        out = runCall(ctx, plan);
    } catch (const domain::Error& e) {
        recordCall(ctx, &e, start);
        throw;
    } catch (const std::exception&) {
        // The log gets a general internal error, while the bare throw below passes on the original
        // exception unchanged.
        const domain::Error internal =
            internalError("No se pudo ejecutar la llamada entre extensiones.", base::Current());
        recordCall(ctx, &internal, start);
        throw;
    }
    recordCall(ctx, out.err ? &*out.err : nullptr, start);
    // Recording comes before callReject because that may throw; outside the try block, such a
    // throw isn't recorded a second time.
    if (out.err) return callReject(*out.err, out.origin);
    return out.answer;
}

std::optional<std::string> actionHost::planCall(const Context& ctx, std::string_view request,
                                                callPlan& plan) {
    const checked c = authorizeBaseEnabled(ctx, false);
    if (c.refusal) return callReject(*c.refusal, "host");
    if (lifecycle_) return callReject(ErrCallInLifecycle, "host");
    try {
        plan.request = domain::DecodeActionPayload<callRequest>(request);
    } catch (const domain::Error& e) {
        return callReject(e, "host");
    }
    plan.import = domain::ParseImportName(plan.request.Target);
    if (!plan.import.Ok || plan.import.Namespace == "core") return callReject(ErrNotAnImport, "host");
    // The manifest is read once per host and reused by its later calls. The permission below is
    // checked against c.ext, which is fetched anew for each call.
    if (!callManifest_) {
        callManifest_ = a_.manifestFor(c.ext);
        if (!callManifest_) throw base::Errorf("service: el manifest guardado de %s no se puede leer", ext_);
    }
    const auto& imports = callManifest_->Imports;
    auto declared = std::find_if(imports.begin(), imports.end(),
                                 [&](const domain::ImportSpec& i) { return i.Name == plan.request.Target; });
    if (declared == imports.end()) return callReject(ErrImportNotDeclared, "host");
    // Declaring an import isn't enough: the action permission named exactly like the target must
    // also be held.
    if (!holds(c.ext, domain::PermissionKindAction, plan.request.Target)) {
        return callReject(ErrImportNotApproved, "host");
    }
    plan.declared = *declared;
    return std::nullopt;
}

callOutcome actionHost::runCall(const Context& ctx, const callPlan& plan) {
    const domain::ImportName& import = plan.import;
    // Depth and cycle are checked first, as they need only the chain this host carries and no look
    // at the target.
    if (chain_.size() >= kMaxCallFrames) return refused(ErrCallDepth);
    for (const callFrame& f : chain_) {
        // Both parts must match, so an extension may appear twice in a chain with different
        // functions.
        if (f.Ext == import.Namespace && f.Name == import.Function) return refused(ErrCallCycle);
    }
    // Keeps the target's manifest alive for the whole call: exp points into its export list, and
    // is still used after the invocation to check the output.
    std::shared_ptr<const extension::Manifest> target;
    const domain::ExportSpec* exp = nullptr;
    if (std::optional<domain::Error> refusal = findExport(ctx, plan, target, exp)) return refused(*refusal);

    nestedInput in;
    try {
        in.Input = exportObject(plan.request.Input.text);
    } catch (const std::exception&) {
        return refused(ErrCallInput);
    }
    try {
        in.Input = domain::ValidateExportObject(exp->Input, in.Input, "input");
    } catch (const domain::Error& e) {
        return refused(e);
    }
    if (!a_.invoker_) return refused(ErrInvokeUnavailable);
    in.Name = import.Function;
    in.Caller.ExtensionId = ext_;

    // Works on a copy because chain_ describes how this host was reached. Adding the frame to
    // chain_ itself would make a second call to the same function, one after the other, look like
    // a cycle.
    std::vector<callFrame> chain = chain_;
    chain.push_back(callFrame{import.Namespace, import.Function});
    const std::unique_ptr<extension::Host> nested =
        a_.HostForNested(import.Namespace, std::move(chain), caller_ ? &*caller_ : nullptr, session_, depth_);
    std::string output;
    try {
        // Runs to completion before returning, so the nested host only has to live until the end
        // of this function.
        output = a_.invoker_->InvokeNested(ctx, import.Namespace, exp->Fn, base::json::Marshal(in), *nested);
    } catch (const InvokeError& e) {
        logNestedFailure(ctx, st_, a_.clock_, import.Namespace, exp->Fn, "extension.call de " + ext_, e);
        return refused(e.Kind == "timeout" ? ErrExportTimeout : ErrExportFailed);
    }
    return targetOutcome(output, *exp);
}

std::optional<domain::Error> actionHost::findExport(const Context& ctx, const callPlan& plan,
                                                    std::shared_ptr<const extension::Manifest>& manifest,
                                                    const domain::ExportSpec*& exp) {
    const domain::ImportName& import = plan.import;
    domain::Extension target;
    try {
        target = st_.Extensions()->Get(ctx, import.Namespace);
    } catch (const base::Error& e) {
        // Only a missing record becomes a refusal; other store errors go up to callExtension,
        // which records and rethrows them.
        if (base::Is(e, store::ErrNotFound)) return ErrTargetNotFound;
        throw;
    }
    // A temporary host for the target, without caller or session, used only to put the target
    // through the same base check the caller passed in planCall.
    actionHost targetHost(a_, import.Namespace);
    const checked tc = targetHost.authorizeBaseEnabled(ctx, false);
    // The target's own refusal code is replaced, so the caller doesn't take it for a refusal of
    // itself; the message still gives the reason. The fixed 409 also makes it an answer whatever
    // status the original had.
    if (tc.refusal) return domain::NewError(409, "target-unavailable", tc.refusal->Message);
    manifest = a_.manifestFor(tc.ext);
    if (!manifest)
        throw base::Errorf("service: el manifest guardado de %s no se puede leer", import.Namespace);
    const auto& exports = manifest->Exports;
    auto found = std::find_if(exports.begin(), exports.end(),
                              [&](const domain::ExportSpec& e) { return e.Name == import.Function; });
    if (found == exports.end()) return ErrExportNotFound;
    if (!exportCompatible(&*found, plan.declared.Min)) return ErrVersionIncompatible;
    // Points into manifest, which the caller of this method must hold for as long as it uses exp.
    exp = &*found;
    return std::nullopt;
}

}  // namespace qv::service
