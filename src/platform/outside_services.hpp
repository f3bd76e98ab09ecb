#pragma once

// The help-video catalogue and the update checker as the API sees them.

#include <memory>

#include "api/outside.hpp"
#include "help/catalog.hpp"
#include "updates/checker.hpp"

namespace qv::platform {

std::shared_ptr<api::Help> AsHelp(std::shared_ptr<help::Catalog> catalog);
std::shared_ptr<api::Updates> AsUpdates(std::shared_ptr<updates::Checker> checker);

}  // namespace qv::platform
