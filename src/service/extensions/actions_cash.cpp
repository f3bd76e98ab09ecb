// The cash actions of extensions: pages of shifts and movements, and
// movements put into and taken out of the calling person's own open shift.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "domain/action_payloads.hpp"
#include "domain/action_payloads_sales.hpp"
#include "service/cash.hpp"
#include "service/errors.hpp"
#include "service/extensions/action_host.hpp"
#include "service/store_calls.hpp"
#include "store/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

// Both writes throw this before they decode the body, so a delivery without a person gets this
// answer even when its body is not JSON.
const domain::Error ErrCashCallerRequired = domain::NewError(
    403, "caller-required",
    "Esta llamada requiere una persona con turno de caja; no puede venir de un evento ni un gancho.");
// One answer covers a bound that is absent and one that is null.
const domain::Error ErrCashPeriodMissing = domain::BadRequest("invalid-request", "Manda from y to.");

// The page size of a cash read after checking its cursor and limit.
int64_t cashActionPageLimit(std::string_view after, int64_t limit) {
    // The cursor is judged before the limit, so a request with both wrong is told about the
    // cursor.
    domain::CheckActionUUID("after", after);
    if (limit < 0) throw domain::ErrActionNegativeLimit;
    // A limit of 0 is let through on purpose: ActionPageLimit turns it into the page size to use.
    return domain::ActionPageLimit(limit);
}

}  // namespace

// A read handler returns its JSON answer directly. A write handler only checks the body and
// returns a writeRequest, whose run does the work later with the transaction and the acting person
// it is handed, so a parse method must not change the store itself.
actionHost::handlerList actionHost::cashHandlers() {
    return {
        {"cash.sessions.list", {.read = &actionHost::cashSessionsList}},
        {"cash.movements.list", {.read = &actionHost::cashMovementsList}},
        {"cash.movements.create", {.write = &actionHost::parseCashMovement}},
        {"cash.movements.delete", {.write = &actionHost::parseCashMovementDelete}},
    };
}

std::string actionHost::cashSessionsList(const Context& ctx, const domain::Extension&,
                                         std::string_view request) {
    // The decoded filter cannot tell an absent from from a sent 0, and 0 is a valid start of a
    // period; the recorded keys can.
    domain::ActionPayloadKeys keys;
    const auto filter = domain::DecodeActionPayload<domain::ActionCashSessionFilter>(request, {}, &keys);
    for (std::string_view required : {"from", "to"}) {
        if (!keys.Has(required) || keys.IsNull(required)) throw ErrCashPeriodMissing;
    }
    // Leaving these out is fine, but an explicit null is refused. They come after the period, so
    // that {"from":null,"to":5} gets the message about the period instead of this one.
    for (std::string_view optional : {"after", "limit"}) {
        if (keys.IsNull(optional)) throw domain::ErrActionNullRefused;
    }
    // The period goes before cursor and limit: {"from":5,"to":5,"limit":-1} is refused for its
    // period.
    domain::CheckActionPeriod(filter.From, filter.To);
    const int64_t limit = cashActionPageLimit(filter.After, filter.Limit);
    return base::json::Marshal(
        a_.cash_->ActionSessionsList(ctx, filter.From, filter.To, filter.After, limit));
}

std::string actionHost::cashMovementsList(const Context& ctx, const domain::Extension&,
                                          std::string_view request) {
    // No field is mandatory here, so the decoder can refuse every null by itself, and a body that
    // is a bare null as well.
    const auto filter = domain::DecodeActionPayload<domain::ActionCashMovementFilter>(
        request, {.refuseNulls = true, .objectOnly = true});
    domain::CheckActionUUID("sessionId", filter.SessionId);
    const int64_t limit = cashActionPageLimit(filter.After, filter.Limit);
    return base::json::Marshal(a_.cash_->ActionMovementsList(ctx, filter.SessionId, filter.After, limit));
}

// Checks run in a fixed order that callers can observe: the person, the shape of the body, the
// rules of the movement, then the presence of the key. A bad refId without a key is therefore
// refused for the refId.
actionHost::writeRequest actionHost::parseCashMovement(const domain::Extension&, std::string_view request) {
    if (!caller_) throw ErrCashCallerRequired;
    const auto req =
        domain::DecodeActionPayload<domain::ActionWrite<domain::ActionCashMovementRequest>>(request);
    domain::CheckActionCashMovementRequest(req.Request);
    // A missing key and a null one both end here. An empty string counts as present and is left to
    // the rule on the key's form.
    if (!req.IdempotencyKey) throw ErrIdempotencyRequired;
    writeRequest w;
    w.key = req.IdempotencyKey;
    w.needsKey = true;
    // The hash covers the action and the request but not the key, so using a key again with 701 in
    // place of 700 gives another hash and can be told from a true repeat.
    w.hash = hashOf("cash.movements.create", req.Request);
    // Copying the pointer lets the closure below do without this; with its own copy of the request
    // it depends on neither the host nor the parsed body.
    CashModule* cash = a_.cash_;
    w.run = [r = req.Request, cash](const Context& ctx, store::Store& tx, const domain::User& actor) {
        // No shift is passed in: the movement goes to the shift of the actor, and its id comes
        // back in m.SessionId.
        const domain::CashMovement m =
            cash->addMovement(ctx, tx, &actor, r.Kind, r.AmountCents, r.Reason, r.RefId);
        // Filled by position, so the order must follow the fields of ActionCashMovement; swapping
        // two neighbours of the same type would still compile.
        const domain::ActionCashMovement answer{m.Id,     m.SessionId, m.Kind,     m.AmountCents,
                                                m.Reason, m.RefId,     m.CreatedAt};
        // The summary leaves out the free-text reason and keeps kind, amount and reference.
        domain::ActionSummary summary;
        summary.CashMovement = domain::ActionCashMovementSummary{r.Kind, r.AmountCents, r.RefId};
        return writeOutcome{base::json::Marshal(answer), base::json::Marshal(summary)};
    };
    return w;
}

actionHost::writeRequest actionHost::parseCashMovementDelete(const domain::Extension&,
                                                             std::string_view request) {
    if (!caller_) throw ErrCashCallerRequired;
    const auto req =
        domain::DecodeActionPayload<domain::ActionWrite<domain::ActionCashMovementDeleteRequest>>(request);
    domain::CheckActionCashMovementDeleteRequest(req.Request);
    if (!req.IdempotencyKey) throw ErrIdempotencyRequired;
    writeRequest w;
    w.key = req.IdempotencyKey;
    w.needsKey = true;
    w.hash = hashOf("cash.movements.delete", req.Request);
    w.run = [r = req.Request, ext = ext_](const Context& ctx, store::Store& tx, const domain::User& actor) {
        // Found through the same tx that deletes below, so the ownership check and the deletion
        // belong to one transaction.
        const store::CashMovementResult found = storeCall(
            "No se pudo obtener el movimiento.", {{store::ErrNotFound, domain::ErrMovementNotFound}},
            [&] { return tx.Cash()->GetMovement(ctx, r.MovementId); });
        // Only what this extension put in under this person and reference may
        // go: the shop's own movements carry references too, and another
        // extension's are not this one's to undo. Neither is told apart from
        // a missing one.
        if (found.Movement.RefId != r.RefId || found.Movement.UserId != actor.Id ||
            found.ExtensionId != ext) {
            throw domain::ErrMovementNotFound;
        }
        // Comes after the ownership check, so a movement that is not the caller's to delete reads
        // as missing even when its shift is closed.
        if (found.SessionClosed) throw domain::ErrMovementSessionClosed;
        storeCall("No se pudo borrar el movimiento.", {{store::ErrNotFound, domain::ErrMovementNotFound}},
                  [&] { tx.Cash()->DeleteMovement(ctx, r.MovementId); });
        domain::ActionSummary summary;
        // The request holds the movement id and the reference but not the idempotency key, so the
        // key stays out of the summary.
        summary.CashMovementDelete = r;
        return writeOutcome{base::json::Marshal(domain::ActionCashMovementDeleted{r.MovementId, true}),
                            base::json::Marshal(summary)};
    };
    return w;
}

}  // namespace qv::service
