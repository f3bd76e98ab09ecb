/*
 * Lists, records and resets a user's guided tours. Each operation first requires a user, and the
 * writes then check the tour id against the fixed set; only after that is the store called, under
 * the operation's own failure message. Writes run in a transaction, and a refused request never
 * opens one.
 */
#include "service/tours.hpp"

#include <string>

#include "service/errors.hpp"
#include "service/tables.hpp"
#include "store/repos.hpp"

namespace qv::service {

const domain::Error ErrInvalidTour = domain::BadRequest("invalid-tour", "El recorrido no existe.");
const domain::Error ErrInvalidTourStatus =
    domain::BadRequest("invalid-tour-status", "El estado del recorrido no es válido.");
const domain::Error ErrInvalidTourVersion =
    domain::BadRequest("invalid-tour-version", "La versión del recorrido no es válida.");

namespace {

// Inclusive: 1000 is accepted and 1001 refused.
constexpr int64_t kMaxTourVersion = 1000;

void requireTour(std::string_view tourId) {
    // The comparison is exact, so "Welcome" is refused although "welcome" exists.
    if (!Among(TourIds, tourId)) throw ErrInvalidTour;
}

}  // namespace

domain::UserToursData ToursModule::List(const domain::User* user) {
    const domain::User& u = requireUser(user);
    return guarded("No se pudieron obtener los recorridos.",
                   [&] { return domain::UserToursData{st_.Tours()->List(Context(), u.Id)}; });
}

void ToursModule::Put(const domain::User* user, std::string_view tourId, const domain::UserTourPut& put) {
    const domain::User& u = requireUser(user);
    requireTour(tourId);
    // The order of the checks decides which error a request with several faults gets: user, tour,
    // status, then version. With status "Completed" and version 0, the status error is the answer.
    if (put.Status != domain::TourCompleted && put.Status != domain::TourSkipped) throw ErrInvalidTourStatus;
    if (put.Version < 1 || put.Version > kMaxTourVersion) throw ErrInvalidTourVersion;
    const Context ctx;
    guarded("No se pudo guardar el recorrido.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            tx.Tours()->Put(ctx, u.Id, domain::UserTour{std::string(tourId), put.Status, put.Version},
                            clock_.Now());
        });
    });
}

void ToursModule::Delete(const domain::User* user, std::string_view tourId) {
    const domain::User& u = requireUser(user);
    requireTour(tourId);
    const Context ctx;
    // An unknown tour id has already been refused, so a valid tour without a record simply passes
    // through.
    guarded("No se pudo reiniciar el recorrido.",
            [&] { st_.WithTx(ctx, [&](store::Store& tx) { tx.Tours()->Delete(ctx, u.Id, tourId); }); });
}

}  // namespace qv::service
