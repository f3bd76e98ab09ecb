/*
 * Holds one QV_JSON_DEFINE for each record the header describes with QV_JSON_FIELDS, in the same
 * order, so a forgotten record is easy to spot.
 */
#include "domain/extension_views.hpp"

namespace qv::domain {

QV_JSON_DEFINE(ExtensionView)
QV_JSON_DEFINE(ExtensionAdminView)
QV_JSON_DEFINE(ExtensionSlotView)
QV_JSON_DEFINE(ExtensionHeaderAction)
QV_JSON_DEFINE(ExtensionWidgetOpen)
QV_JSON_DEFINE(ExtensionViewOpen)
QV_JSON_DEFINE(ExtensionMenuNode)
QV_JSON_DEFINE(ExtensionMenuWarning)
QV_JSON_DEFINE(ExtensionMenu)
QV_JSON_DEFINE(ExtensionCheckoutCommand)
QV_JSON_DEFINE(ExtensionCheckoutOpen)
QV_JSON_DEFINE(ExtensionCheckoutRun)

}  // namespace qv::domain
