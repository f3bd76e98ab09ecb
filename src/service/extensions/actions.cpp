/*
 * Answers the calls an extension makes into the shop. ExtensionActions holds the shared modules
 * and builds an actionHost for each origin: an event, a session or a nested call. Call finds the
 * row and the handler of a name and sends it down its group's path; an action is then authorized,
 * checked against the caller's role and either read at once or parsed into a writeRequest. Its run
 * closure is carried out by execute in one transaction with the log record. Domain errors below
 * status 500 from a handler come back as rejections, and the others propagate.
 */
#include "service/extensions/actions.hpp"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/scope.hpp"
#include "domain/action_payloads.hpp"
#include "domain/action_payloads_catalog.hpp"
#include "domain/action_payloads_sales.hpp"
#include "domain/extension_registry.hpp"
#include "domain/extension_runtime.hpp"
#include "service/action_rules.hpp"
#include "service/config.hpp"
#include "service/customers.hpp"
#include "service/errors.hpp"
#include "service/events.hpp"
#include "service/extensions/action_host.hpp"
#include "service/fields.hpp"
#include "service/history.hpp"
#include "service/products.hpp"
#include "service/providers.hpp"
#include "service/requirements.hpp"
#include "service/roles.hpp"
#include "service/stock.hpp"
#include "service/store_calls.hpp"
#include "service/tables.hpp"
#include "store/errors.hpp"
#include "store/extension_repos.hpp"
#include "store/repos.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::service {

QV_JSON_DEFINE(actionRejection)

struct identityAnswer {
    bool Ok = true;
    std::string Id;
};
QV_JSON_FIELDS(identityAnswer, (Ok, "ok"), (Id, "id"))
QV_JSON_DEFINE(identityAnswer)

namespace {

// The machine's key signs a text that holds the extension's id, so the same extension gets the
// same value on each call on one machine, while two extensions get different ones and neither
// receives the key itself.
std::string identityFromKey(const std::string& key, std::string_view extensionId) {
    return base::HexEncode(base::HMACSHA256(key, "quorvane/ext/" + std::string(extensionId)));
}

#ifdef _WIN32
// HKLM\SOFTWARE\Microsoft\Cryptography\MachineGuid, read from the 64-bit view.
std::string windowsMachineGuid() {
    wchar_t value[128];
    // In bytes, as RegGetValueW expects, not in characters: 128 wide characters of two bytes are
    // 256.
    DWORD size = sizeof value;
    // RegGetValueW ends a string value with a null even when the stored one lacks it, and the loop
    // below relies on that to stop.
    const LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                                    RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size);
    if (rc != ERROR_SUCCESS)
        throw base::Errorf("identificador de la máquina: no se puede leer MachineGuid (%d)", rc);
    std::string key;
    for (const wchar_t* c = value; *c != L'\0'; ++c) {
        // A GUID is ASCII; anything else is not the value we expect.
        if (*c > 0x7f) throw base::Error("identificador de la máquina: MachineGuid no es un GUID");
        key.push_back(static_cast<char>(*c));
    }
    // An empty key would no longer tell one machine from another.
    if (key.empty()) throw base::Error("identificador de la máquina: MachineGuid está vacío");
    return key;
}
#else
constexpr std::string_view kMachineIdFile = "/etc/machine-id";
#endif

}  // namespace

std::string ExtensionMachineIDFrom(const std::filesystem::path& machineIdFile, std::string_view extensionId) {
    std::ifstream in(machineIdFile, std::ios::binary);
    if (!in) throw base::Errorf("identificador de la máquina: no se puede abrir %s", machineIdFile.string());
    std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw base::Errorf("identificador de la máquina: no se puede leer %s", machineIdFile.string());
    // Only one final newline is dropped: "abc\n" and "abc" give the same identity, but any other
    // white space is part of the key.
    if (!key.empty() && key.back() == '\n') key.pop_back();
    if (key.empty()) throw base::Errorf("identificador de la máquina: %s está vacío", machineIdFile.string());
    return identityFromKey(key, extensionId);
}

std::string ExtensionMachineID(std::string_view extensionId) {
#ifdef _WIN32
    return identityFromKey(windowsMachineGuid(), extensionId);
#else
    return ExtensionMachineIDFrom(kMachineIdFile, extensionId);
#endif
}

// Members are initialized in the order the class declares them, so clock_ has to be declared
// before files_, and disk_ before actionLog_. An empty identity function falls back to
// ExtensionMachineID, and an action log budget of zero or less to kDayBudget.
ExtensionActions::ExtensionActions(const Deps& deps, ExtensionActionParts parts)
    : st_(*deps.st),
      clock_(*deps.clock),
      config_(parts.config),
      products_(parts.products),
      stock_(parts.stock),
      identity_(parts.identity ? std::move(parts.identity) : ExtensionIdentity(ExtensionMachineID)),
      sources_(std::move(parts.sources)),
      uiEvents_(parts.uiEvents),
      http_(std::move(parts.http)),
      invoker_(std::move(parts.invoker)),
      entities_(parts.entities),
      cash_(parts.cash),
      exports_(parts.exports),
      files_(newExportFiles(clock_, parts.timers)),
      providers_(std::make_shared<ProvidersModule>(deps)),
      history_(std::make_shared<HistoryModule>(deps)),
      customers_(std::make_shared<CustomersModule>(deps)),
      fields_(std::make_shared<FieldsModule>(deps)),
      disk_(std::move(parts.disk)),
      actionLog_(disk_, parts.actionLogBudget > 0 ? parts.actionLogBudget : actionLog::kDayBudget) {
    // A row without its handler fails the server's start, not an extension's call.
    actionHost::checkHandlers();
}

// Gives null when the stored manifest cannot be read, instead of throwing, so callers must be
// ready for a null.
std::shared_ptr<const extension::Manifest> ExtensionActions::manifestFor(const domain::Extension& extension) {
    try {
        return manifests_.Get(extension);
    } catch (const std::exception& e) {
        // An unreadable manifest is not kept, so each check logs it again.
        base::Logf("service: el manifest guardado de %q no se puede leer: %v", extension.Id, e.what());
        return nullptr;
    }
}

std::unique_ptr<extension::Host> ExtensionActions::HostFor(std::string_view extensionId,
                                                           const domain::StoredEvent& event) {
    return std::make_unique<actionHost>(*this, extensionId,
                                        hostOrigin{.eventId = event.Id, .depth = event.Depth});
}

std::unique_ptr<extension::Host> ExtensionActions::HostForCall(std::string_view extensionId) {
    return std::make_unique<actionHost>(*this, extensionId);
}

std::unique_ptr<extension::Host> ExtensionActions::HostForCaller(std::string_view extensionId,
                                                                 const domain::User* user) {
    return HostForSession(extensionId, user, "");
}

std::unique_ptr<extension::Host> ExtensionActions::HostForSession(std::string_view extensionId,
                                                                  const domain::User* user,
                                                                  std::string_view session) {
    hostOrigin origin;
    // A null user or one of the system kind leaves the origin without caller and session, which
    // makes the host the same as one from HostForCall.
    if (user != nullptr && user->Kind != domain::UserKindSystem) {
        origin.caller = *user;
        origin.session = session;
    }
    return std::make_unique<actionHost>(*this, extensionId, std::move(origin));
}

// Unlike HostForSession, this keeps a user of the system kind as the caller; only a null user
// leaves the origin without one. The chain is moved into the origin.
std::unique_ptr<extension::Host> ExtensionActions::HostForNested(std::string_view extensionId,
                                                                 std::vector<callFrame> chain,
                                                                 const domain::User* user,
                                                                 std::string_view session, int64_t depth) {
    hostOrigin origin{.depth = depth, .chain = std::move(chain)};
    if (user != nullptr) {
        origin.caller = *user;
        origin.session = session;
    }
    return std::make_unique<actionHost>(*this, extensionId, std::move(origin));
}

// ---- routing ---------------------------------------------------------------------

std::string actionHost::Call(const Context& ctx, std::string_view name, std::string_view request) {
    const extension::HostCallInfo* call = extension::FindHostCall(name);
    // Answered before handlerOf, which can look up only names that have a row in the table.
    if (call == nullptr) return rejection(errUnknownAction(name));
    // Refused unread: the runtime counts what reading a request holds only
    // up to this size.
    if (request.size() > call->MaxRequest)
        return rejection(errRequestTooLarge(name, request.size(), call->MaxRequest));
    const handler& h = handlerOf(*call);
    // An own handler gets the request at once, so the authorization, role check and logging of
    // callAction do not happen on this path.
    if (h.own != nullptr) return (this->*h.own)(ctx, *call, request);
    switch (call->Group) {
        case extension::CallGroup::Storage:
            return callStorage(ctx, *call, h, request);
        case extension::CallGroup::Entities:
            return callEntities(ctx, h, request);
        default:
            return callAction(ctx, *call, h, request);
    }
}

// Joins the handler lists of the families and checks them against the host call table in both
// directions: a handler without a row, a row without a handler and a name with two handlers each
// throw. The keys are views, so the names must outlive the map.
std::map<std::string_view, actionHost::handler> actionHost::collectHandlers() {
    std::map<std::string_view, handler> all;
    for (handlerList (*family)() :
         {catalogueHandlers, writeHandlers, cashHandlers, exportHandlers, entityHandlers, storageHandlers,
          emitHandlers, outboundHandlers, sourceHandlers, callHandlers}) {
        for (const auto& [name, h] : family()) {
            if (extension::FindHostCall(name) == nullptr) {
                throw std::logic_error(base::Format("action host: %s has a handler and no row", name));
            }
            if (!all.emplace(name, h).second) {
                throw std::logic_error(base::Format("action host: %s has two handlers", name));
            }
        }
    }
    for (const extension::HostCallInfo& call : extension::HostCallTable) {
        auto it = all.find(call.Name);
        if (it == all.end())
            throw std::logic_error(base::Format("action host: %s has no handler", call.Name));
        const handler& h = it->second;
        // Counts the kinds that are set: a write handler alone gives 1, while a read and a write
        // together give 2 and are refused below.
        const int kinds = (h.read != nullptr) + (h.write != nullptr) + (h.own != nullptr);
        const bool admitted = call.Group == extension::CallGroup::Action ||
                              call.Group == extension::CallGroup::Storage ||
                              call.Group == extension::CallGroup::Entities;
        // The three admitted groups need a read or a write handler, as the row's Write flag says,
        // and any other group needs its own. This is why the default branch of Call meets only
        // rows of the Action group.
        const bool fits = !admitted ? h.own != nullptr : call.Write ? h.write != nullptr : h.read != nullptr;
        if (kinds != 1 || !fits) {
            throw std::logic_error(base::Format("action host: %s has a handler of another kind", call.Name));
        }
    }
    return all;
}

void actionHost::checkHandlers() {
    // The map is thrown away; only the exceptions matter here.
    collectHandlers();
}

const actionHost::handler& actionHost::handlerOf(const extension::HostCallInfo& call) {
    // Built once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid. The lookup finds each row of the table, because collectHandlers has
    // thrown if one had no handler.
    static const std::map<std::string_view, handler> all = collectHandlers();
    return all.at(call.Name);
}

// Checks in order the general switch, the installation, the enabled flag and the requirements, and
// stops at the first refusal. The refusal is returned, not thrown, so callers must look at it
// before they use ext, which is still blank when the switch is off or the extension is not
// installed.
actionHost::checked actionHost::authorizeBaseEnabled(const Context& ctx, bool allowDisabled) {
    checked out;
    if (!st_.ExtensionSwitch()->Get(ctx).Enabled) {
        out.refusal = ErrSwitchOff;
        return out;
    }
    try {
        out.ext = st_.Extensions()->Get(ctx, ext_);
    } catch (const base::Error& e) {
        // Only a missing extension is a refusal; any other store error goes on to the caller.
        if (!base::Is(e, store::ErrNotFound)) throw;
        out.refusal = ErrNotInstalled;
        return out;
    }
    // allowDisabled lifts this check alone: the requirements below still apply.
    if (!out.ext.Enabled && !allowDisabled) {
        out.refusal = ErrExtensionDisabled;
        return out;
    }
    const std::shared_ptr<const extension::Manifest> manifest = a_.manifestFor(out.ext);
    // The manifest is null here when it could not be read, and the gate is still asked.
    out.refusal = requirementGate(ctx, st_, manifest.get());
    return out;
}

actionHost::checked actionHost::authorize(const Context& ctx, std::string_view kind, std::string_view name) {
    checked out = authorizeBaseEnabled(ctx, false);
    if (out.refusal) return out;
    if (!holds(out.ext, kind, name)) {
        // A missing storage permission is reported as "storage" rather than by the name that was
        // asked for.
        out.refusal = errPermissionDenied(kind == domain::PermissionKindStorage ? "storage" : name);
    }
    return out;
}

// Logs a finished read or a refused call; a null `err` means success. The record of a successful
// write is made by execute instead, inside its transaction.
void actionHost::record(const Context& ctx, std::string_view name, const domain::Error* err,
                        int64_t durationMs) {
    store::ExtensionActionRecord r;
    r.ExtensionId = ext_;
    r.Action = std::string(name);
    r.At = a_.clock_.Now();
    r.Ok = err == nullptr;
    if (err != nullptr) r.Code = err->Code;
    r.EventId = eventID_;
    r.DurationMs = durationMs;
    // A background call has its summary wrapped whether it succeeded or failed. Otherwise a
    // failure goes without one, except for ExtensionCall.
    if (background_) {
        r.Summary = withBackground(summary_);
        summary_.clear();
    } else if (err == nullptr) {
        r.Summary = std::move(summary_);
        summary_.clear();
    } else if (name == extension::ExtensionCall) {
        r.Summary = summary_;
    }
    // A record that cannot be written is only noted in the server's log, so the extension still
    // gets its answer. In execute a failed append undoes the write instead.
    try {
        a_.actionLog_.Append(ctx, st_, std::move(r));
    } catch (const std::exception& e) {
        base::Logf("service: extensión %s: no se pudo anotar la acción %s: %v", ext_, name, e.what());
    }
}

std::string actionHost::callAction(const Context& ctx, const extension::HostCallInfo& action,
                                   const handler& h, std::string_view request) {
    const std::string_view name = action.Name;
    const checked c = authorize(ctx, domain::PermissionKindAction, name);
    // Refusals of authorize are not put in the action log, while those of roleGuard below are.
    if (c.refusal) return rejection(*c.refusal);
    const int64_t start = a_.clock_.Now();
    bool background = false;
    try {
        // Refuses by throwing and otherwise tells whether the call counts as background; without a
        // caller it receives null.
        background = roleGuard(ctx, st_, caller_ ? &*caller_ : nullptr, c.ext, name);
    } catch (const domain::Error& e) {
        record(ctx, name, &e, since(start));
        return rejection(e);
    }
    // Set only once the role check has passed, and cleared on every way out, exceptions included,
    // so that the host's next call does not inherit it.
    background_ = background;
    const base::Finally reset([this] { background_ = false; });
    if (action.Write) return callWrite(ctx, action, h, c.ext, request);
    return callRead(ctx, action, h, c.ext, request);
}

std::string actionHost::callRead(const Context& ctx, const extension::HostCallInfo& action, const handler& h,
                                 const domain::Extension& ext, std::string_view request) {
    const std::string_view name = action.Name;
    const int64_t start = a_.clock_.Now();
    std::string answer;
    try {
        answer = (this->*h.read)(ctx, ext, request);
    } catch (const domain::Error& e) {
        // A 404 is logged and becomes a rejection; a 503 leaves as an exception and is not logged
        // here.
        if (e.Status >= 500) throw;
        record(ctx, name, &e, since(start));
        return rejection(e);
    }
    record(ctx, name, nullptr, since(start));
    return answer;
}

// These functions do not write anything: each reads its request and returns a writeRequest whose
// run does the work later, inside execute's transaction. The kinds not named in an entry stay
// null, which collectHandlers counts on.
actionHost::handlerList actionHost::writeHandlers() {
    return {
        {"products.upsert", {.write = &actionHost::parseUpsert}},
        {"prices.update", {.write = &actionHost::parsePrice}},
        {"products.archive", {.write = &actionHost::productsArchive}},
        {"stock.adjust", {.write = &actionHost::parseStock}},
        {"stock.receive", {.write = &actionHost::parseStockReceive}},
        {"fields.set", {.write = &actionHost::parseFieldsSet}},
    };
}

std::string actionHost::callIdentity(const Context&, const extension::HostCallInfo&, std::string_view) {
    std::string id;
    try {
        id = a_.IdentityOf(ext_);
    } catch (const std::exception&) {
        // The cause stays private: the extension learns only that there is none.
        return rejection(ErrIdentityUnavailable);
    }
    return base::json::Marshal(identityAnswer{true, id});
}

// ---- writes ----------------------------------------------------------------------

std::string actionHost::callWrite(const Context& ctx, const extension::HostCallInfo& action, const handler& h,
                                  const domain::Extension& ext, std::string_view request) {
    const std::string_view name = action.Name;
    const int64_t start = a_.clock_.Now();
    // Counted before the request is read, so a refused request uses up a number too. The third
    // keyed write of an event is therefore number 3 whatever became of the first two.
    if (action.Keyed) ++writes_;
    writeRequest w;
    try {
        w = (this->*h.write)(ext, request);
        // Set after the handler, which returns a whole new writeRequest and would overwrite it.
        w.person = action.AsPerson;
        if (w.key && !Matches(Pattern::IdempotencyKey, *w.key)) throw domain::ErrInvalidIdempotencyKey;
        // The caller's id becomes part of the hash, so the same key and request from another
        // person end in a conflict instead of replaying the first person's answer.
        if (w.person && caller_) w.hash = callerHash(w.hash, caller_->Id);
        // While an event is handled a key may be missing, because effectiveKey makes one from the
        // event and the write's number.
        if (w.needsKey && !w.key && eventID_.empty()) throw ErrIdempotencyRequired;
    } catch (const domain::Error& e) {
        if (e.Status >= 500) throw;
        // Left out of the log like the permission refusals of authorize.
        if (e.Code != "permission-denied") record(ctx, name, &e, since(start));
        return rejection(e);
    }
    // An action whose row is not keyed runs without a key, even when it handles an event.
    const std::optional<std::string> key = action.Keyed ? effectiveKey(w.key) : std::nullopt;
    return execute(ctx, name, w, key, start);
}

// Outside an event the extension's key is used as it is. For event 42 the key "a" becomes
// "event:42:a", and a third keyed write without a key gets "event:42:3". A repeated delivery thus
// finds its earlier records as long as the extension makes its writes in the same order.
std::optional<std::string> actionHost::effectiveKey(const std::optional<std::string>& key) const {
    if (eventID_.empty()) return key;
    if (key) return "event:" + eventID_ + ":" + *key;
    return base::Format("event:%s:%d", eventID_, writes_);
}

// Runs the write, the count of its events and its log record in one transaction, so they are
// stored together or not at all. With a key, an earlier record of the same request is answered
// from the log and the write does not run.
std::string actionHost::execute(const Context& ctx, std::string_view name, const writeRequest& w,
                                const std::optional<std::string>& key, int64_t start) {
    // Stands before the transaction and outside the try, so what it throws is not turned into a
    // rejection here.
    requireDiskRoom();
    // Two attempts at most: only a conflict on the first one, and only with a key, leads to
    // another.
    for (int attempt = 1;; ++attempt) {
        std::string answer;
        try {
            st_.WithTx(ctx, [&](store::Store& tx) {
                if (key) {
                    std::optional<domain::ExtensionActionEntry> prior;
                    try {
                        prior = tx.ExtensionLog()->ActionByKey(ctx, ext_, *key);
                    } catch (const base::Error& e) {
                        if (!base::Is(e, store::ErrNotFound)) throw;
                    }
                    if (prior) {
                        // The same key with another request is refused; with the same request the
                        // stored answer is returned, and neither the write nor a new record
                        // happens.
                        if (prior->ReqHash != w.hash) throw ErrIdempotencyConflict;
                        answer = prior->Response.text;
                        return;
                    }
                    // Its record keeps the key and the answer and cannot be
                    // only counted: a full day refuses it before it runs.
                    a_.actionLog_.RequireRoom(ctx, tx, ext_, a_.clock_.Now());
                }
                const domain::User system = systemActor(ctx, tx);
                // The events a write stores count toward the extension's own.
                const bool emits = name == extension::EmitCall;
                // The highest event before the write marks where its own begin, so
                // countWriteEvents can tell them apart. An emit skips the count below and needs no
                // mark.
                const int64_t head = emits ? 0 : tx.Events()->Bounds(ctx).Highest;
                Context runCtx = ctx;
                if (!ext_.empty()) runCtx = base::WithValue(runCtx, ExtensionIdKey, ext_);
                const domain::User* actor = &system;
                // Only an action marked as done by a person runs as the caller, and only when
                // there is one; otherwise the system user acts.
                if (w.person && caller_) {
                    actor = &*caller_;
                    runCtx = base::WithValue(runCtx, PersonIdKey, caller_->Id);
                }
                // May be called again on the second attempt, so a run closure must not use up what
                // it captured. Whatever it throws undoes the transaction.
                writeOutcome out = w.run(runCtx, tx, *actor);
                if (!emits) countWriteEvents(ctx, tx, head, a_.clock_.Now());

                store::ExtensionActionRecord r;
                r.ExtensionId = ext_;
                r.Action = std::string(name);
                r.At = a_.clock_.Now();
                r.Ok = true;
                r.EventId = eventID_;
                // The key, hash and answer go in together: the key finds the record, the hash
                // tells whether the request is the same and the answer is what a replay returns. A
                // key also puts the record under the keyed budget.
                if (key) {
                    r.IdemKey = *key;
                    r.ReqHash = w.hash;
                    r.Response = out.answer;
                }
                r.Summary = std::move(out.summary);
                r.DurationMs = since(start);
                // Inside the transaction, so a keyed record refused for a full day also undoes the
                // write: a keyed write is not committed without the record that would replay it.
                a_.actionLog_.Append(ctx, tx, std::move(r));
                answer = std::move(out.answer);
            });
        } catch (const domain::Error& e) {
            if (e.Status >= 500) throw;
            // The transaction has been undone by now, so the refusal is logged through the host's
            // own store and stays.
            if (e.Code != "permission-denied") record(ctx, name, &e, since(start));
            return rejection(e);
        } catch (const base::Error& e) {
            // The same key committed by another invocation meanwhile: the
            // second attempt finds its record and replays or refuses.
            if (key && attempt == 1 && base::Is(e, store::ErrConflict)) continue;
            throw;
        }
        return answer;
    }
}

actionHost::writeRequest actionHost::parseUpsert(const domain::Extension& ext, std::string_view request) {
    const auto req = domain::DecodeActionPayload<domain::ActionWrite<domain::ActionUpsertRequest>>(request);
    // A price inside an upsert needs the permission of prices.update as well, or the extension
    // could set prices without holding it.
    if (req.Request.Input.PriceCents && !holds(ext, domain::PermissionKindAction, "prices.update")) {
        throw errPermissionDenied("prices.update");
    }
    // Looked up now because run does not receive the extension; it is used only if the request
    // carries stock.
    const bool stockAllowed = holds(ext, domain::PermissionKindAction, "stock.adjust");
    writeRequest w;
    w.key = req.IdempotencyKey;
    // Only an upsert that carries stock needs a key.
    w.needsKey = req.Request.Input.StockMilli.has_value();
    w.hash = hashOf("products.upsert", req.Request);
    ProductsModule* products = a_.products_;
    w.run = [req, stockAllowed, products](const Context& ctx, store::Store& tx,
                                          const domain::User& actor) -> writeOutcome {
        if (req.Request.Input.StockMilli && !stockAllowed) {
            // Stock may be set only by creating the product; without the
            // stock permission an upsert must not create one with stock.
            const std::string externalId = actionExternalID(req.Request.ExternalId);
            // A product that is not found already leaves as the permission refusal, through the
            // error mapping; the test below covers a lookup that returns an empty id.
            const bool exists =
                storeCall(kProductFailed, {{store::ErrNotFound, errPermissionDenied("stock.adjust")}},
                          [&] { return !tx.Products()->FindByExternalID(ctx, externalId).Id.empty(); });
            if (!exists) throw errPermissionDenied("stock.adjust");
        }
        return withSummary(products->Upsert(ctx, tx, &actor, req.Request.ExternalId, req.Request.Input));
    };
    return w;
}

actionHost::writeRequest actionHost::parsePrice(const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<domain::ActionWrite<domain::ActionPriceRequest>>(request);
    writeRequest w;
    w.key = req.IdempotencyKey;
    w.hash = hashOf("prices.update", req.Request);
    ProductsModule* products = a_.products_;
    w.run = [req, products](const Context& ctx, store::Store& tx, const domain::User& actor) -> writeOutcome {
        // Checked when the write runs, so a missing price is refused after the key lookup and
        // undoes the transaction.
        if (!req.Request.PriceCents) throw domain::ErrActionMissingPrice;
        return withSummary(
            products->SetPrice(ctx, tx, &actor, req.Request.ExternalId, req.Request.PriceCents));
    };
    return w;
}

actionHost::writeRequest actionHost::parseStock(const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<domain::ActionWrite<domain::ActionStockRequest>>(request);
    writeRequest w;
    w.key = req.IdempotencyKey;
    // A delta adds to what is there, so sending 500 twice would move the stock by 1000; the key
    // lets the repeat be answered from the log. A request without a delta may go without one.
    w.needsKey = req.Request.DeltaMilli.has_value();
    w.hash = hashOf("stock.adjust", req.Request);
    StockModule* stock = a_.stock_;
    w.run = [req, stock](const Context& ctx, store::Store& tx, const domain::User& actor) {
        return withSummary(stock->Adjust(ctx, tx, &actor, req.Request));
    };
    return w;
}

actionHost::writeRequest actionHost::parseStockReceive(const domain::Extension&, std::string_view request) {
    // Comes before the request is read: without a person behind the call the content does not
    // matter.
    if (!caller_) throw ErrReceiveCallerRequired;
    const auto req =
        domain::DecodeActionPayload<domain::ActionWrite<domain::ActionStockReceiveRequest>>(request);
    // Stricter than the check in callWrite, which accepts a missing key while an event is handled.
    if (!req.IdempotencyKey) throw ErrIdempotencyRequired;
    writeRequest w;
    w.key = req.IdempotencyKey;
    w.needsKey = true;
    w.hash = hashOf("stock.receive", req.Request);
    StockModule* stock = a_.stock_;
    // Captured as a pointer so that the time is taken when the write runs, not when the request is
    // read.
    const base::Clock* clock = &a_.clock_;
    w.run = [req, stock, clock](const Context& ctx, store::Store& tx, const domain::User& actor) {
        const domain::ActionStockReceiveResult result =
            stock->receiveRequest(ctx, tx, actor, clock->Now(), req.Request);
        domain::ActionSummary summary;
        // The log keeps only the provider, the reference and the number of lines, while the
        // extension gets the whole result.
        summary.StockReceive = domain::ActionStockReceiveSummary{
            req.Request.ProviderId, req.Request.RefId, static_cast<int64_t>(req.Request.Lines.size())};
        return writeOutcome{base::json::Marshal(result), base::json::Marshal(summary)};
    };
    return w;
}

actionHost::writeRequest actionHost::parseFieldsSet(const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<domain::ActionFieldsSetRequest>(request);
    // Neither a key nor a hash is taken from this request, unlike in the price and stock parsers.
    writeRequest w;
    FieldsModule* fields = a_.fields_.get();
    w.run = [req, fields](const Context& ctx, store::Store& tx, const domain::User&) -> writeOutcome {
        return withSummary(fields->ActionSet(ctx, tx, req.Entity, req.Id, req.ExternalId, req.Values));
    };
    return w;
}

actionHost::writeRequest actionHost::productsArchive(const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<domain::ActionArchiveRequest>(request);
    const std::string externalId = actionExternalID(req.ExternalId);
    // Leaving the field out archives the product; only an explicit false brings it back.
    const bool archived = req.Archived.value_or(true);
    ProductsModule* products = a_.products_;
    writeRequest w;
    w.run = [externalId, archived, products](const Context& ctx, store::Store& tx,
                                             const domain::User& actor) -> writeOutcome {
        // Read in the same transaction as the change, so the comparison below sees the state just
        // before it. An unknown external id becomes ErrProductNotFound.
        const domain::Product before =
            storeCall(kProductFailed, {{store::ErrNotFound, ErrProductNotFound}},
                      [&] { return tx.Products()->FindByExternalID(ctx, externalId); });
        const domain::Product after = products->SetArchived(ctx, tx, &actor, before.Id, archived);
        domain::ActionArchiveResult result;
        result.ProductId = before.Id;
        result.ExternalId = externalId;
        result.Archived = after.ArchivedAt.has_value();
        // Compares the states before and after, not the request: archiving a product that was
        // already archived gives Archived true and Changed false.
        result.Changed = result.Archived != before.ArchivedAt.has_value();
        return writeOutcome{base::json::Marshal(result), ""};
    };
    return w;
}

}  // namespace qv::service
