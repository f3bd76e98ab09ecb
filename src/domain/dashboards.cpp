/*
 * Pairs each QV_JSON_FIELDS list in the header with its one QV_JSON_DEFINE, kept in this single
 * translation unit.
 */
#include "domain/dashboards.hpp"

namespace qv::domain {

QV_JSON_DEFINE(DashboardWidget)
QV_JSON_DEFINE(DashboardLayout)
QV_JSON_DEFINE(DashboardData)
QV_JSON_DEFINE(DashboardPut)
QV_JSON_DEFINE(DashboardSaved)
QV_JSON_DEFINE(WidgetSettingOption)
QV_JSON_DEFINE(WidgetSettingWhen)
QV_JSON_DEFINE(WidgetSetting)
QV_JSON_DEFINE(WidgetOptions)

}  // namespace qv::domain
