#pragma once

// The host of one invocation and what its action families share. Internal to
// the service layer: each family of actions lives in its own source file.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "domain/action_payloads.hpp"
#include "domain/entity_schema.hpp"
#include "domain/errors.hpp"
#include "domain/exports.hpp"
#include "domain/extension_registry.hpp"
#include "domain/extension_runtime.hpp"
#include "domain/users.hpp"
#include "extension/host_calls.hpp"
#include "service/export_cells.hpp"
#include "service/export_files.hpp"
#include "service/extensions/actions.hpp"
#include "store/extension_data.hpp"
#include "store/repos.hpp"

namespace qv::service {

// The answer of a refused call.
struct actionRejection {
    std::string From;
    bool Ok = false;
    std::string Code;
    std::string Message;
    std::string Field;
};
QV_JSON_FIELDS(actionRejection, (From, "from", OmitEmpty), (Ok, "ok"), (Code, "code"), (Message, "message"),
               (Field, "field", OmitEmpty))

inline const domain::Error ErrSwitchOff = domain::NewError(
    403, "extension-disabled", "El interruptor de emergencia de las extensiones está apagado.");
inline const domain::Error ErrNotInstalled =
    domain::NewError(403, "extension-disabled", "La extensión ya no está instalada.");
inline const domain::Error ErrExtensionDisabled =
    domain::NewError(403, "extension-disabled", "La extensión está desactivada.");
inline const domain::Error ErrSourcesMissing =
    domain::NewError(501, "not-implemented",
                     "Las fuentes de eventos todavía no están implementadas en esta versión del software.");
// The server runs without the outbound client that fetches and event sources use.
inline const domain::Error ErrNoClient =
    domain::NewError(501, "not-implemented", "Este servidor no tiene cliente HTTP para las extensiones.");
inline const domain::Error ErrIdempotencyRequired = domain::BadRequest(
    "idempotency-required",
    "Esta operación necesita una idempotencyKey: repetirla sin ella aplicaría el cambio dos veces.");
inline const domain::Error ErrIdempotencyConflict =
    domain::NewError(409, "idempotency-conflict", "Esa idempotencyKey ya se usó con otra petición.");
inline const domain::Error ErrIdentityUnavailable =
    domain::NewError(503, "identity-unavailable", "No se pudo obtener el identificador de la máquina.");
inline const domain::Error ErrReceiveCallerRequired =
    domain::NewError(403, "caller-required",
                     "Recibir mercancía requiere una persona; no puede venir de un evento ni un gancho.");

inline constexpr std::string_view kProductFailed = "No se pudo obtener el producto.";

inline domain::Error errPermissionDenied(std::string_view name) {
    return domain::NewError(403, "permission-denied",
                            base::Format("La extensión no tiene concedido el permiso %s.", name));
}

inline domain::Error errUnknownAction(std::string_view name) {
    return domain::BadRequest("unknown-action", base::Format("La acción «%s» no existe.", name));
}

inline domain::Error errRequestTooLarge(std::string_view name, size_t size, uint32_t limit) {
    return domain::BadRequest("request-too-large",
                              base::Format("La solicitud de %s pesa %d bytes; el máximo es %d.", name,
                                           static_cast<int64_t>(size), static_cast<int64_t>(limit)));
}

inline std::string rejection(const domain::Error& err) {
    actionRejection r;
    r.Code = err.Code;
    r.Message = err.Message;
    auto field = err.Details.find("field");
    if (field != err.Details.end() && field->second.IsString()) r.Field = field->second.AsString();
    return base::json::Marshal(r);
}

// The pending summary with "background": true, or exactly {"background":true}
// when it is not an object.
inline std::string withBackground(const std::string& summary) {
    constexpr std::string_view kAlone = R"({"background":true})";
    if (summary.empty()) return std::string(kAlone);
    try {
        base::json::Value v = base::json::Parse(summary);
        if (!v.IsObject()) return std::string(kAlone);
        v.Set("background", base::json::Value(true));
        std::stable_sort(
            v.AsObject().begin(), v.AsObject().end(),
            [](const base::json::Member& a, const base::json::Member& b) { return a.key < b.key; });
        return base::json::Marshal(v);
    } catch (const std::exception&) {
        // A summary that does not read back as JSON carries nothing to keep.
        return std::string(kAlone);
    }
}

inline bool holds(const domain::Extension& ext, std::string_view kind, std::string_view name) {
    for (const domain::ExtensionPermission& p : ext.Permissions) {
        if (p.Kind == kind && p.Name == name) return p.Granted && !p.Pending;
    }
    return false;
}

// SHA-256 of the action's name, a line feed and the request with its key null.
template <class T>
std::string hashOf(std::string_view name, const T& request) {
    const domain::ActionWrite<T> keyless{request, std::nullopt};
    return base::SHA256Hex(std::string(name) + "\n" + base::json::Marshal(keyless));
}

inline std::string callerHash(std::string_view hash, std::string_view userId) {
    return base::SHA256Hex(std::string(hash) + "\ncaller:" + std::string(userId));
}

inline domain::User systemActor(const Context& ctx, store::Store& st) {
    domain::User u;
    u.Id = st.Users()->EnsureSystem(ctx);
    u.UserName = std::string(domain::SystemUserName);
    u.FullName = "Sistema";
    u.Kind = std::string(domain::UserKindSystem);
    return u;
}

inline bool among(std::span<const std::string_view> set, std::string_view name) {
    return std::find(set.begin(), set.end(), name) != set.end();
}

// What a write left: its answer and change summary (empty: none).
struct writeOutcome {
    std::string answer;
    std::string summary;
};

template <class R>
writeOutcome withSummary(const R& result) {
    return {base::json::Marshal(result), base::json::Marshal(result.Summary)};
}

// One operation of a storage call: a write, or a delete (`del`).
struct storageOp {
    bool del = false;
    std::string key;
    std::string value;  // compact JSON; empty for a delete
    std::optional<int64_t> ifRev;
};

// The outcome of one storage operation.
struct storageResult {
    std::optional<int64_t> rev;
    std::optional<bool> deleted;
};
QV_JSON_FIELDS(storageResult, (rev, "rev", OmitEmpty), (deleted, "deleted", OmitEmpty))

// An extension's storage as its lifecycle hook found it, read before the
// hook's first storage write so that a failed hook can put it back. The
// hook's storage calls commit one by one, like everyone else's, instead of
// holding the write lock of the extension store, which all extensions share,
// for as long as the hook runs.
struct hookStorage {
    bool taken = false;
    std::vector<store::StorageItem> items;
};

// Every key of the extension's storage, in byte order.
std::vector<store::StorageItem> allStorage(const Context& ctx, store::ExtensionData& data,
                                           std::string_view extensionId);

// A deleted entity record whose custom-field values must be cleared.
struct fieldClear {
    std::string entity;  // "<extension id>.<short name>"
    std::string recordId;
};

// Who and what an invocation runs for, fixed when its host is made.
struct hostOrigin {
    // The delivered event and its depth; empty for none.
    std::string eventId;
    int64_t depth = 0;
    // The person behind the call and their session key; none for an event or a hook.
    std::optional<domain::User> caller;
    std::string session;
    // The nested calls that led to this invocation, outermost first.
    std::vector<callFrame> chain;
    // The host of a lifecycle hook.
    bool lifecycle = false;
};

struct callPlan;
struct callOutcome;

// The host of one invocation; its calls arrive one at a time.
//
// A call is found by name in extension::HostCallTable; its row says how it is
// admitted and recorded, and the handler its family registered (one per
// row, checked when the handlers are first collected) does the work. Adding
// an action is a row there and a handler in its family's file, listed in
// that family's handler list.
class actionHost final : public extension::Host {
public:
    actionHost(ExtensionActions& a, std::string_view ext, hostOrigin origin = {})
        : eventID_(std::move(origin.eventId)),
          depth_(origin.depth),
          caller_(std::move(origin.caller)),
          session_(std::move(origin.session)),
          chain_(std::move(origin.chain)),
          lifecycle_(origin.lifecycle),
          a_(a),
          st_(a.st_),
          ext_(ext) {}

    std::string Call(const Context& ctx, std::string_view name, std::string_view request) override;

    // Throws std::logic_error unless every row of the table has exactly one
    // handler of its kind and every handler a row.
    static void checkHandlers();

private:
    // RunLifecycle hands its transaction to the host of the hook.
    friend class ExtensionActions;

    const std::string eventID_;
    const int64_t depth_;
    const std::optional<domain::User> caller_;
    const std::string session_;
    const std::vector<callFrame> chain_;
    const bool lifecycle_;

    // The stored extension when the checks pass; else the refusal.
    struct checked {
        domain::Extension ext;
        std::optional<domain::Error> refusal;
    };

    // A write parsed: key, hash and the write itself.
    struct writeRequest {
        std::optional<std::string> key;
        bool needsKey = false;
        bool person = false;  // set from the action's row
        std::string hash;
        std::function<writeOutcome(const Context&, store::Store&, const domain::User&)> run;
    };

    // ---- handlers and routing ----

    // One handler of each row, of the kind its group and flags ask for.
    struct handler {
        // A read action, or a storage or entity call, once its group admitted it.
        std::string (actionHost::*read)(const Context&, const domain::Extension&, std::string_view) = nullptr;
        // A write action: parsed here, run by the write path.
        writeRequest (actionHost::*write)(const domain::Extension&, std::string_view) = nullptr;
        // A call that admits itself.
        std::string (actionHost::*own)(const Context&, const extension::HostCallInfo&,
                                       std::string_view) = nullptr;
    };
    using handlerList = std::vector<std::pair<std::string_view, handler>>;
    // Each family's handlers, in its own file.
    static handlerList catalogueHandlers();  // actions_catalog.cpp
    static handlerList writeHandlers();      // actions.cpp
    static handlerList cashHandlers();       // actions_cash.cpp
    static handlerList exportHandlers();     // actions_exports.cpp
    static handlerList entityHandlers();     // actions_entities.cpp
    static handlerList storageHandlers();    // actions_storage.cpp
    static handlerList emitHandlers();       // actions_emit.cpp
    static handlerList outboundHandlers();   // actions_http.cpp
    static handlerList sourceHandlers();     // actions_sources.cpp
    static handlerList callHandlers();       // actions_calls.cpp
    // Every family's handlers by name, checked against the table.
    static std::map<std::string_view, handler> collectHandlers();
    // The handler of a row of the table.
    static const handler& handlerOf(const extension::HostCallInfo& call);

    checked authorizeBaseEnabled(const Context& ctx, bool allowDisabled);
    checked authorize(const Context& ctx, std::string_view kind, std::string_view name);
    void record(const Context& ctx, std::string_view name, const domain::Error* err, int64_t durationMs);
    int64_t since(int64_t start) const { return a_.clock_.Now() - start; }

    // An action: permission and role guard, then its read or write.
    std::string callAction(const Context& ctx, const extension::HostCallInfo& action, const handler& h,
                           std::string_view request);
    std::string callRead(const Context& ctx, const extension::HostCallInfo& action, const handler& h,
                         const domain::Extension& ext, std::string_view request);
    std::string callIdentity(const Context& ctx, const extension::HostCallInfo& call,
                             std::string_view request);

    std::string callWrite(const Context& ctx, const extension::HostCallInfo& action, const handler& h,
                          const domain::Extension& ext, std::string_view request);
    std::optional<std::string> effectiveKey(const std::optional<std::string>& key) const;
    std::string execute(const Context& ctx, std::string_view name, const writeRequest& w,
                        const std::optional<std::string>& key, int64_t start);
    // disk-space-low (507, so the invocation fails and an event delivery is
    // tried again later) while the disk's free space is below the floor
    // kept for the shop's own writes.
    void requireDiskRoom() const;

    // ---- catalogue reads and writes ----
    // Each takes the call's context, the stored extension and the request.

    std::string settingsGet(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string providersList(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string productsList(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string productsCostsList(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string salesList(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string salesGet(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string salesCostsList(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string salesReturnsList(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string fieldsList(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string fieldsGet(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string fieldsQuery(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string customersList(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string customersGet(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string customersLedgerList(const Context& ctx, const domain::Extension& ext,
                                    std::string_view request);
    std::string stockMovesList(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string stockMovesCostsList(const Context& ctx, const domain::Extension& ext,
                                    std::string_view request);
    std::string stockLayersList(const Context& ctx, const domain::Extension& ext, std::string_view request);

    writeRequest parseUpsert(const domain::Extension& ext, std::string_view request);
    writeRequest parsePrice(const domain::Extension& ext, std::string_view request);
    writeRequest parseStock(const domain::Extension& ext, std::string_view request);
    writeRequest parseStockReceive(const domain::Extension& ext, std::string_view request);
    writeRequest parseFieldsSet(const domain::Extension& ext, std::string_view request);
    writeRequest productsArchive(const domain::Extension& ext, std::string_view request);

    // ---- cash and exports ----

    std::string cashSessionsList(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string cashMovementsList(const Context& ctx, const domain::Extension& ext, std::string_view request);
    writeRequest parseCashMovement(const domain::Extension& ext, std::string_view request);
    writeRequest parseCashMovementDelete(const domain::Extension& ext, std::string_view request);
    std::string exportsExport(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string exportsTable(const Context& ctx, const domain::Extension& ext, std::string_view request);
    // Keeps the file for the caller and answers its link; records the summary.
    std::string deliverExport(ExportFile file, std::string summary);

    // ---- entities and storage ----

    // Entity tables: admitted by the manifest's entities, not by a permission.
    std::string callEntities(const Context& ctx, const handler& h, std::string_view request);
    checked authorizeEntities(const Context& ctx);
    // The store every entity call works on: the lifecycle transaction when
    // there is one, else the extension store.
    store::ExtensionData& extData();
    // The extension store, outside any lifecycle transaction: every storage call works on it.
    store::ExtensionData& sharedData();
    domain::EntitySchema entitySchema(const Context& ctx, std::string_view entity);
    std::map<std::string, base::json::Value> normalizeRecordValues(
        const std::map<std::string, base::json::Value>& values, bool insert,
        const domain::EntitySchema& schema);
    std::string writeEntityRecord(const Context& ctx, std::string_view request, bool insert);
    std::string entityStructure(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string entityRegister(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string entityUpdate(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string entityUnregister(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string recordsGet(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string recordsInsert(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string recordsUpdate(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string recordsDelete(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string recordsList(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string recordsCount(const Context& ctx, const domain::Extension& ext, std::string_view request);
    // Clears the custom-field values of a deleted record: after the lifecycle
    // transaction commits when there is one, else at once.
    void clearRecordFields(const Context& ctx, std::string_view entity, std::string_view recordId);

    // Key-value storage.
    std::string callStorage(const Context& ctx, const extension::HostCallInfo& call, const handler& h,
                            std::string_view request);
    std::string storageGet(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string storageSet(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string storageDelete(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string storageList(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::string storageBatch(const Context& ctx, const domain::Extension& ext, std::string_view request);
    std::vector<storageResult> applyStorage(const Context& ctx, const std::vector<storageOp>& ops);

    // The lifecycle transaction's extension store; null without one.
    store::ExtensionData* extTx_ = nullptr;
    // Custom-field clears held until the lifecycle transaction commits.
    std::vector<fieldClear>* heldClears_ = nullptr;
    // The storage to put back when the lifecycle transaction's hook fails.
    hookStorage* hookStorage_ = nullptr;
    // Whether the stored manifest declares entities; unknown until the first entity call.
    std::optional<bool> entitiesDeclared_;
    // The extension store outside a lifecycle transaction.
    std::unique_ptr<store::ExtensionData> data_;

    // ---- emission, outbound HTTP, sources and calls between extensions ----

    std::string callEmit(const Context& ctx, const extension::HostCallInfo& call, std::string_view request);
    std::string emitUI(const Context& ctx, const domain::Extension& ext, const domain::EmitEventRequest& req,
                       const std::string& data, int64_t start);
    std::string emitInternal(const Context& ctx, const domain::Extension& ext,
                             const domain::EmitEventRequest& req, const std::string& data, int64_t start);
    writeRequest parseEmitInternal(const domain::Extension& ext, const domain::EmitEventRequest& req,
                                   const std::string& data);
    std::shared_ptr<const extension::Manifest> emitManifest(const domain::Extension& ext);
    std::string rejectEmit(const Context& ctx, const domain::Error& err, int64_t start);
    // Takes one token of the extension's bucket for `level` when there is one.
    bool allowEmit(std::string_view level, double rate, double burst);
    // Counts an internal event of `bytes` stored at `at` through `tx`;
    // events-quota-exceeded (429) when it would take the extension's events
    // of the last day past their bound. `ofWrite`: the events a write stored.
    void countEmitted(const Context& ctx, store::Store& tx, int64_t bytes, int64_t at, bool ofWrite = false);
    // Counts the events the write just run through `tx` stored after
    // sequence number `afterSeq` in the extension's name, as countEmitted.
    void countWriteEvents(const Context& ctx, store::Store& tx, int64_t afterSeq, int64_t at);

    std::string callHTTP(const Context& ctx, const extension::HostCallInfo& call, std::string_view request);
    void recordHTTP(const Context& ctx, std::string_view host, std::string_view method, int status,
                    int64_t durationMs, std::string_view code);

    std::string callSource(const Context& ctx, const extension::HostCallInfo& call, std::string_view request);

    // extension.call in steps: the caller's admission and import, the
    // target's export, the nested invocation, the target's answer.
    std::string callExtension(const Context& ctx, const extension::HostCallInfo& call,
                              std::string_view request);
    // The refusal of a call that is not to be recorded; else fills `plan`.
    std::optional<std::string> planCall(const Context& ctx, std::string_view request, callPlan& plan);
    callOutcome runCall(const Context& ctx, const callPlan& plan);
    // The target's export the plan names; else the refusal.
    std::optional<domain::Error> findExport(const Context& ctx, const callPlan& plan,
                                            std::shared_ptr<const extension::Manifest>& manifest,
                                            const domain::ExportSpec*& exp);
    // The action record of an extension.call, written also after the call's
    // context has ended.
    void recordCall(const Context& ctx, const domain::Error* err, int64_t start);

    int64_t httpCalls_ = 0;
    std::shared_ptr<const extension::Manifest> callManifest_;

    ExtensionActions& a_;
    store::Store& st_;
    std::string ext_;
    std::string summary_;
    bool background_ = false;
    int64_t writes_ = 0;
};

}  // namespace qv::service
