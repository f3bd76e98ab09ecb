#pragma once

// Guided tours: per user, whether each of the four tours was completed or
// skipped and in which version. Resetting a tour forgets it, so the front end
// shows it again.

#include <string_view>

#include "domain/errors.hpp"
#include "domain/preferences.hpp"
#include "domain/users.hpp"
#include "service/module.hpp"

namespace qv::service {

extern const domain::Error ErrInvalidTour;
extern const domain::Error ErrInvalidTourStatus;
extern const domain::Error ErrInvalidTourVersion;

class ToursModule final {
public:
    explicit ToursModule(const Deps& deps) : clock_(*deps.clock), st_(*deps.st) {}

    // By tour id; an empty list when the user recorded none.
    domain::UserToursData List(const domain::User* user);
    void Put(const domain::User* user, std::string_view tourId, const domain::UserTourPut& put);
    // Recording nothing for that tour is no error.
    void Delete(const domain::User* user, std::string_view tourId);

private:
    const base::Clock& clock_;
    store::Store& st_;
};

}  // namespace qv::service
