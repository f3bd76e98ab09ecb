/*
 * Keeps the cash shifts: a user opens one with an opening amount, movements are recorded on it,
 * and closing it stores the counted amount beside the expected one. Writes check their input first
 * and then look up the shift and change it in one transaction; opening and closing also emit their
 * event there, so a failed step leaves nothing half done. The free functions work on whatever
 * store they are given and so can join a caller's transaction. CloseCurrent and Close differ only
 * in who may call them and how the shift is found; the rest is shared in close.
 */
#include "service/cash.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/events.hpp"
#include "domain/names.hpp"
#include "domain/units.hpp"
#include "service/cents.hpp"
#include "service/config.hpp"
#include "service/errors.hpp"
#include "service/store_calls.hpp"
#include "store/repos.hpp"

namespace qv::service {

const domain::Error ErrNoOpenSession = domain::NewError(
    409, "no-open-session", "No tienes un turno de caja abierto; ábrelo con el fondo inicial.");
const domain::Error ErrSessionNotFound = domain::NotFound("session-not-found", "El turno no existe.");
const domain::Error ErrSessionClosed = domain::NewError(409, "session-closed", "El turno ya está cerrado.");
const domain::Error ErrSessionAlreadyOpen =
    domain::NewError(409, "session-already-open", "Ya tienes un turno abierto.");
const domain::Error ErrInvalidOpening =
    domain::BadRequest("invalid-amount", "El fondo inicial no puede ser negativo.");
const domain::Error ErrInvalidMovementKind =
    domain::BadRequest("invalid-movement-kind", "El movimiento debe ser entrada o salida.");
const domain::Error ErrInvalidMovementAmount =
    domain::BadRequest("invalid-amount", "El importe debe ser mayor que cero.");
const domain::Error ErrMissingReason = domain::BadRequest("missing-reason", "Falta el motivo.");
const domain::Error ErrInvalidCounted =
    domain::BadRequest("invalid-amount", "El efectivo contado no puede ser negativo.");
const domain::Error ErrInvalidDenominationCount =
    domain::BadRequest("invalid-denomination", "La cantidad de billetes o monedas no es válida.");
const domain::Error ErrCloseAdminRequired = domain::NewError(
    403, "admin-required", "Solo quien tiene la sección Cortes puede cerrar el turno de otro usuario.");
const domain::Error ErrCashReportForbidden = domain::NewError(
    403, "forbidden", "Solo el cajero del turno o quien tiene la sección Cortes puede ver su corte.");
const domain::Error ErrInvalidSessionStatus =
    domain::BadRequest("invalid-status", "El estado debe ser open o closed.");

namespace {

constexpr std::string_view kGetSessionFailed = "No se pudo obtener el turno.";
constexpr std::string_view kMovementFailed = "No se pudo registrar el movimiento.";
constexpr std::string_view kCloseFailed = "No se pudo cerrar el turno.";
constexpr std::string_view kEventFailed = "No se pudo registrar el evento de caja.";

// The user's open shift, or nothing.
std::optional<domain::CashSession> findOpenSession(const Context& ctx, store::Store& st,
                                                   std::string_view userId) {
    // Having no open shift is a normal answer here, but failing to read a shift whose id was just
    // found is an error.
    std::optional<std::string> id =
        findOrNone(kGetSessionFailed, [&] { return st.Cash()->OpenSessionOf(ctx, userId); });
    if (!id) return std::nullopt;
    return guarded(kGetSessionFailed, [&] { return st.Cash()->Get(ctx, *id); });
}

}  // namespace

// For work that cannot go on without a shift: where findOpenSession returns nothing, this throws
// no-open-session.
domain::CashSession openSessionOf(const Context& ctx, store::Store& st, std::string_view userId) {
    std::optional<domain::CashSession> session = findOpenSession(ctx, st, userId);
    if (!session) throw ErrNoOpenSession;
    return std::move(*session);
}

// Finds closed shifts as well as open ones, so a caller that needs an open one must look at
// ClosedAt itself.
domain::CashSession getSession(const Context& ctx, store::Store& st, std::string_view sessionId) {
    return storeCall(kGetSessionFailed, {{store::ErrNotFound, ErrSessionNotFound}},
                     [&] { return st.Cash()->Get(ctx, sessionId); });
}

std::vector<domain::CashSession> openSessions(const Context& ctx, store::Store& st) {
    // The time range runs from 0 to the largest 64-bit value, so a shift is listed however long
    // ago it was opened. Store errors pass through unchanged; Registers wraps them with its own
    // message.
    return st.Cash()->List(ctx, {0, std::numeric_limits<int64_t>::max(), "", true});
}

// Checks the kind, then the amount, then the reason, so the first of several mistakes is the one
// reported. Returns the cleaned reason, which is the text to store in place of the one sent.
std::string validateCashMovement(std::string_view kind, int64_t amountCents, std::string_view reason) {
    std::string cleaned = cleanText(reason);
    if (kind != domain::CashIn && kind != domain::CashOut) throw ErrInvalidMovementKind;
    // Amounts are positive for both kinds; the direction of the money lies in the kind alone. The
    // smallest movement is one cent.
    if (amountCents < 1) throw ErrInvalidMovementAmount;
    if (amountCents > MaxAmountCents) throw ErrAmountTooLarge;
    // Tested after cleaning, so a reason with nothing left in it counts as missing.
    if (cleaned.empty()) throw ErrMissingReason;
    domain::CheckText(cleaned, "El motivo");
    // Counts characters, not bytes: "año" uses 3 of the limit although it takes 4 bytes in UTF-8.
    if (base::CountRunes(cleaned) > MaxCashReasonChars) {
        throw domain::BadRequest("reason-too-long",
                                 base::Format("El motivo admite hasta %d caracteres.", MaxCashReasonChars));
    }
    return cleaned;
}

// Settles the counted amount from a total, a list of denominations, or both. With a list of 2 ×
// 50000 and 3 × 2000 cents the sum is 106000; a total of 0 or 106000 is accepted and gives 106000,
// while 100000 is a mismatch.
int64_t countedOf(int64_t countedCents, const std::vector<domain::Denomination>& denominations) {
    // Without a list the total is taken at its word, and 0 means an empty drawer. With a list, 0
    // means that no total was stated.
    if (denominations.empty()) {
        if (countedCents < 0) throw ErrInvalidCounted;
        if (countedCents > MaxAmountCents) throw ErrAmountTooLarge;
        return countedCents;
    }
    // Summed in 128 bits, so that the additions cannot overflow before the range check after the
    // loop.
    int128 sum = 0;
    for (const domain::Denomination& d : denominations) {
        if (!domain::DenominationValid(d.ValueCents)) {
            throw domain::BadRequest(
                "invalid-denomination",
                base::Format("%s no es un billete ni una moneda.", domain::FormatMoney(d.ValueCents)));
        }
        // A count of zero is allowed and adds nothing. The limit holds for each entry; a value
        // listed twice has both its counts added.
        if (d.Count < 0 || d.Count > MaxDenominationCount) throw ErrInvalidDenominationCount;
        // The cast comes before the multiplication, so the product is worked out in 128 bits too.
        sum += static_cast<int128>(d.ValueCents) * d.Count;
    }
    // Only a list of hundreds of millions of entries gets past the 64-bit range.
    if (sum > std::numeric_limits<int64_t>::max()) throw ErrInvalidDenominationCount;
    // The sum is known to fit 64 bits here, which makes this cast and those in the message below
    // exact.
    if (countedCents == 0 || countedCents == sum) return static_cast<int64_t>(sum);
    throw domain::BadRequest(
        "denominations-mismatch",
        base::Format("Las denominaciones suman %s y el contado dice %s.",
                     domain::FormatMoney(static_cast<int64_t>(sum)), domain::FormatMoney(countedCents)));
}

domain::CashSession CashModule::Open(const domain::User* user,
                                     const domain::OpenCashSessionRequest& request) {
    const domain::User& u = requireUser(user);
    // An opening amount of zero is allowed: a shift may start with an empty drawer.
    if (request.OpeningCents < 0) throw ErrInvalidOpening;
    if (request.OpeningCents > MaxAmountCents) throw ErrAmountTooLarge;
    const Context ctx;
    domain::CashSession session;
    guarded("No se pudo abrir el turno.", [&] {
        // Opening, reading back and the event share one transaction, so there is no open shift
        // without its event, nor an event for a shift that was not opened.
        st_.WithTx(ctx, [&](store::Store& tx) {
            const std::string id =
                storeCall("No se pudo abrir el turno.", {{store::ErrConflict, ErrSessionAlreadyOpen}},
                          [&] { return tx.Cash()->Open(ctx, u.Id, now_.Now(), request.OpeningCents); });
            // Read back so that the event and the answer carry the stored shift, including the
            // user's name, which the request does not have.
            session = guarded(kGetSessionFailed, [&] { return tx.Cash()->Get(ctx, id); });
            guarded(kEventFailed, [&] {
                // The event is dated with the shift's own OpenedAt and not with a second reading
                // of the clock, so the two agree.
                ev_.emit(ctx, tx, domain::EventCashOpened,
                         domain::CashOpenedData{session.Id, session.UserId, session.User, session.OpenedAt,
                                                session.OpeningCents},
                         session.OpenedAt);
            });
        });
    });
    return session;
}

domain::CashRegisters CashModule::Registers() {
    // The number of registers is the number of shifts open now, whoever they belong to.
    return {static_cast<int64_t>(guarded("No se pudo obtener los turnos abiertos.", [&] {
                                     return openSessions(Context(), st_);
                                 }).size())};
}

domain::CurrentCashSession CashModule::Current(const domain::User* user) {
    const domain::User& u = requireUser(user);
    const Context ctx;
    domain::CurrentCashSession out;
    // A read transaction: the till asks for its shift often, and under the
    // write lock each ask would hold up every checkout for as long.
    guarded(kGetSessionFailed, [&] {
        st_.ReadTx(ctx, [&](store::Store& tx) {
            std::optional<domain::CashSession> session = findOpenSession(ctx, tx, u.Id);
            // Without an open shift the answer stays empty; for this question that is no error.
            if (!session) return;
            Drawer drawer = readDrawer(ctx, tx, *session);
            // Moved only now, because readDrawer above still needs the shift.
            out.Session = std::move(*session);
            out.Movements = std::move(drawer.Movements);
            // Those without the section get their shift and movements, but ExpectedCents is left
            // unset.
            if (u.Has(domain::SectionCashSessions)) out.ExpectedCents = drawer.ExpectedCents;
        });
    });
    return out;
}

domain::CashMovement CashModule::AddMovement(const domain::User* user,
                                             const domain::CashMovementRequest& request) {
    // A movement entered by hand carries an empty refId.
    return addMovement(Context(), st_, user, request.Kind, request.AmountCents, request.Reason, "");
}

// The common path for movements: the caller brings the context, the store and a refId, which is
// recorded without being checked. The movement always goes to the open shift of the given user, so
// there is no shift id to pass.
domain::CashMovement CashModule::addMovement(const Context& ctx, store::Store& st, const domain::User* user,
                                             std::string_view kind, int64_t amountCents,
                                             std::string_view reason, std::string_view refId) {
    const domain::User& u = requireUser(user);
    // Runs before the transaction starts, so a bad request never takes the write lock.
    const std::string cleaned = validateCashMovement(kind, amountCents, reason);
    domain::CashMovement out;
    guarded(kMovementFailed, [&] {
        st.WithTx(ctx, [&](store::Store& tx) {
            // Looked up in the transaction that adds the movement, so the shift cannot be closed
            // between the two steps.
            const domain::CashSession session = openSessionOf(ctx, tx, u.Id);
            // The clock is read once, into this record; the movement returned below takes its time
            // from here and so matches the stored row.
            const store::NewCashMovementRecord record{session.Id, std::string(kind),   amountCents,
                                                      cleaned,    std::string(refId),  u.Id,
                                                      now_.Now(), actingExtension(ctx)};
            const std::string id =
                guarded(kMovementFailed, [&] { return tx.Cash()->AddMovement(ctx, record); });
            // Put together from the record and the new id instead of being read back; the user's
            // name comes from the acting user.
            out = {id,   record.SessionId, record.Kind,     record.AmountCents, record.Reason, record.RefId,
                   u.Id, u.UserName,       record.CreatedAt};
        });
    });
    return out;
}

domain::ActionCashSessionsPage CashModule::ActionSessionsList(const Context& ctx, int64_t from, int64_t to,
                                                              std::string_view after, int64_t limit) {
    std::vector<store::CashSessionRow> rows = guarded("No se pudieron obtener los turnos de caja.", [&] {
        // Asks for one row more than the page holds: for a limit of 50 it reads up to 51, and the
        // extra row tells that another page follows.
        return st_.Cash()->ListSessionsPage(ctx, from, to, after, limit + 1);
    });
    std::vector<domain::ActionCashSession> sessions;
    sessions.reserve(rows.size());
    // The strings are moved out of the rows, which must not be used after this loop.
    for (store::CashSessionRow& r : rows) {
        sessions.push_back({std::move(r.SessionId), std::move(r.UserId), std::move(r.User), r.OpenedAt,
                            r.OpeningCents, r.ClosedAt, std::move(r.ClosedBy), r.CountedCents,
                            r.ExpectedCents});
    }
    // The page is continued by shift id, the same value that comes back in `after`.
    return domain::MakeActionPage(std::move(sessions), limit,
                                  [](const domain::ActionCashSession& s) { return s.SessionId; });
}

domain::ActionCashMovementsPage CashModule::ActionMovementsList(const Context& ctx,
                                                                std::string_view sessionId,
                                                                std::string_view after, int64_t limit) {
    std::vector<domain::CashMovement> rows = guarded("No se pudieron obtener los movimientos de caja.", [&] {
        // One row beyond the limit again, to tell whether more follow. The shift itself is not
        // looked up here, so an unknown id gets no session-not-found from this method.
        return st_.Cash()->ListMovementsPage(ctx, sessionId, after, limit + 1);
    });
    std::vector<domain::ActionCashMovementFact> facts;
    facts.reserve(rows.size());
    for (domain::CashMovement& m : rows) {
        // The inner braces fill the movement and the user's id is set beside it; the user's name
        // in the row is not passed on.
        facts.push_back({{std::move(m.Id), std::move(m.SessionId), std::move(m.Kind), m.AmountCents,
                          std::move(m.Reason), std::move(m.RefId), m.CreatedAt},
                         std::move(m.UserId)});
    }
    return domain::MakeActionPage(std::move(facts), limit, [](const domain::ActionCashMovementFact& f) {
        return f.ActionCashMovement.MovementId;
    });
}

domain::CashReport CashModule::CloseCurrent(const domain::User* user,
                                            const domain::CloseCashSessionRequest& request) {
    const domain::User& u = requireUser(user);
    // The lookup is handed over as a function so that it runs inside the transaction of close,
    // where the shift cannot change before it is closed.
    return close(
        u, [&](const Context& ctx, store::Store& tx) { return openSessionOf(ctx, tx, u.Id); }, request);
}

domain::CashReport CashModule::Close(const domain::User* user, std::string_view sessionId,
                                     const domain::CloseCashSessionRequest& request) {
    const domain::User& u = requireUser(user);
    // Asked for even when the shift is the user's own; without the section, CloseCurrent is the
    // way to close it.
    if (!u.Has(domain::SectionCashSessions)) throw ErrCloseAdminRequired;
    return close(
        u,
        [&](const Context& ctx, store::Store& tx) {
            domain::CashSession session = getSession(ctx, tx, sessionId);
            // getSession also returns closed shifts, so this test is what keeps one from being
            // closed twice.
            if (session.ClosedAt) throw ErrSessionClosed;
            return session;
        },
        request);
}

// Validates the count and the note, then closes the shift that `lookup` finds. `user` is recorded
// as the one who closed it and need not be its cashier.
domain::CashReport CashModule::close(const domain::User& user, const sessionLookup& lookup,
                                     const domain::CloseCashSessionRequest& request) {
    const int64_t counted = countedOf(request.CountedCents, request.Denominations);
    // The note is optional: unlike the reason of a movement, it may be empty after trimming.
    const std::string note(base::TrimSpace(request.Note));
    domain::CheckText(note, "La nota");
    if (base::CountRunes(note) > MaxCloseNoteChars) {
        throw domain::BadRequest("note-too-long",
                                 base::Format("La nota admite hasta %d caracteres.", MaxCloseNoteChars));
    }
    const Context ctx;
    domain::CashReport closed;
    guarded(kCloseFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            const domain::CashSession open = lookup(ctx, tx);
            // Built while the shift is still open, to get the expected amount. Being in the same
            // transaction as the closing, it covers every movement the shift will have.
            const domain::CashReport report = buildReport(ctx, tx, open);
            const store::CloseCashSessionRecord record{user.Id, now_.Now(), counted,
                                                       report.ExpectedCents.value(), note};
            // When the store finds no shift to close under this id, it has already been closed,
            // and the caller is told so.
            storeCall(kCloseFailed, {{store::ErrNotFound, ErrSessionClosed}},
                      [&] { tx.Cash()->Close(ctx, open.Id, record); });
            // Built a second time from the stored row, since the first report describes an open
            // shift. The event and the answer need the closing data, and the ClosedAt.value()
            // below relies on it being set.
            closed = buildReport(ctx, tx, getSession(ctx, tx, open.Id));
            guarded(kEventFailed, [&] {
                ev_.emit(ctx, tx, domain::EventCashClosed, cashClosedData(closed),
                         closed.Session.ClosedAt.value());
            });
        });
    });
    return closed;
}

}  // namespace qv::service
