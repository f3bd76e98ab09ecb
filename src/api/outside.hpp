#pragma once

// Services the process hands to the API from outside the service layer.
// Each may be absent; the routes that use it then answer as their family
// says (the store settings skip the folder check, the help list is empty,
// the update status is the fixed "disabled" one). Failures come back as
// domain::Error and are answered as they are. Operations that take a context
// get the request's, which ends when the client goes away.

#include <chrono>
#include <string_view>

#include "base/context.hpp"
#include "domain/backups.hpp"
#include "domain/users.hpp"

namespace qv::api {

// The backups manager.
class Backups {
public:
    virtual ~Backups() = default;
    // Throws domain::Error when the folder cannot serve as the backup folder.
    virtual void ValidateDir(std::string_view dir) = 0;
};

// The help-video catalogue.
class Help {
public:
    virtual ~Help() = default;
    // The videos this audience may see; never fails (it answers with what it has).
    virtual domain::HelpVideosData Videos(const Context& ctx, const domain::HelpAccess& access) = 0;
};

// The update checker.
class Updates {
public:
    virtual ~Updates() = default;
    // Checks for a newer release now.
    virtual domain::UpdateStatus Check(const Context& ctx) = 0;
    // Starts a check in the background when the last one is older than
    // `maxAge`; returns at once.
    virtual void CheckIfStale(std::chrono::milliseconds maxAge) = 0;
    // The last known status, without checking.
    virtual domain::UpdateStatus Status() = 0;
};

}  // namespace qv::api
