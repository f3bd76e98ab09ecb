/*
 * Defines the JSON support of the shortcut and tour types.
 */
#include "domain/preferences.hpp"

namespace qv::domain {

QV_JSON_DEFINE(ShortcutsData)
QV_JSON_DEFINE(UserTour)
QV_JSON_DEFINE(UserTourPut)
QV_JSON_DEFINE(UserToursData)

}  // namespace qv::domain
