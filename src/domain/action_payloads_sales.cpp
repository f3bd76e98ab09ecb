/*
 * Defines the errors thrown by actions over sales, cash movements, customers and exports, two
 * checks on cash movement references, and the JSON code of the payload records whose keys the
 * header declares. Both checks pass their strings to ValidActionReference and throw one of the
 * constants when it says no. They judge just the references, so a movement's kind, amount and
 * reason pass through unexamined.
 */
#include "domain/action_payloads_sales.hpp"

namespace qv::domain {

// The limits are spelled out in the message text, so a change to ActionRefIdMax has to be repeated
// here and in ErrActionCashDeleteRefId.
const Error ErrActionCashRefId = BadRequest(
    "invalid-request",
    "refId admite hasta 128 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos puntos, barra y guion.");
const Error ErrActionCashDeleteRefId = BadRequest(
    "invalid-request",
    "refId admite de 1 a 128 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos puntos, barra y guion.");
const Error ErrActionCashMovementId = BadRequest(
    "invalid-request",
    "movementId admite de 1 a 64 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos puntos y guion.");
const Error ErrMovementNotFound = NotFound("movement-not-found", "El movimiento no existe.");
const Error ErrMovementSessionClosed =
    NewError(409, "session-closed",
             "El movimiento es de un turno ya cerrado; no se puede borrar sin cambiar su corte.");
const Error ErrActionMissingCustomerId = BadRequest("invalid-request", "Falta customerId.");
const Error ErrExportCallerRequired =
    NewError(403, "caller-required",
             "La exportación se entrega a la sesión de quien la pide, y esta llamada no trae una (la hizo un "
             "evento, un "
             "gancho o una vista sin sesión).");

void CheckActionCashMovementRequest(const ActionCashMovementRequest& req) {
    // A minimum of 0 lets an empty reference through, as it is optional on creation; the last
    // argument admits the slash.
    if (!ValidActionReference(req.RefId, 0, ActionRefIdMax, true)) throw ErrActionCashRefId;
}

void CheckActionCashMovementDeleteRequest(const ActionCashMovementDeleteRequest& req) {
    // The id is judged first, so a request with both values wrong is answered with the movementId
    // message. No slash is admitted here.
    if (!ValidActionReference(req.MovementId, 1, 64, false)) throw ErrActionCashMovementId;
    if (!ValidActionReference(req.RefId, 1, ActionRefIdMax, true)) throw ErrActionCashDeleteRefId;
}

// ActionSaleFilter has no entry because the header gives it no JSON keys.
QV_JSON_DEFINE(ActionSettings)
QV_JSON_DEFINE(ActionSale)
QV_JSON_DEFINE(ActionSalesListRequest)
QV_JSON_DEFINE(ActionSaleGetRequest)
QV_JSON_DEFINE(ActionSaleCostDraw)
QV_JSON_DEFINE(ActionSaleCostComponent)
QV_JSON_DEFINE(ActionSaleCostItem)
QV_JSON_DEFINE(ActionSaleCost)
QV_JSON_DEFINE(ActionSaleReturnFilter)
QV_JSON_DEFINE(ActionSaleReturnItem)
QV_JSON_DEFINE(ActionSaleReturn)
QV_JSON_DEFINE(ActionCashSessionFilter)
QV_JSON_DEFINE(ActionCashSession)
QV_JSON_DEFINE(ActionCashMovementFilter)
QV_JSON_DEFINE(ActionCashMovementRequest)
QV_JSON_DEFINE(ActionCashMovement)
QV_JSON_DEFINE(ActionCashMovementFact)
QV_JSON_DEFINE(ActionCashMovementDeleted)
QV_JSON_DEFINE(ActionCustomer)
QV_JSON_DEFINE(ActionCustomerFilter)
QV_JSON_DEFINE(ActionCustomerGetRequest)
QV_JSON_DEFINE(ActionCustomerLedgerFilter)
QV_JSON_DEFINE(ActionCustomerLedgerEntry)
QV_JSON_DEFINE(ActionField)
QV_JSON_DEFINE(ActionFieldsListRequest)
QV_JSON_DEFINE(ActionFieldsGetRequest)
QV_JSON_DEFINE(ActionFieldValues)
QV_JSON_DEFINE(ActionFieldFilter)
QV_JSON_DEFINE(ActionFieldsQuery)
QV_JSON_DEFINE(ActionFieldsQueryResult)
QV_JSON_DEFINE(ActionFieldsQueryAnswer)
QV_JSON_DEFINE(ActionFieldsSetRequest)
QV_JSON_DEFINE(ActionFieldsSetResult)
QV_JSON_DEFINE(ActionExportFile)
QV_JSON_DEFINE(ActionExportRequest)
QV_JSON_DEFINE(ActionExportTableColumn)
QV_JSON_DEFINE(ActionExportTable)

}  // namespace qv::domain
