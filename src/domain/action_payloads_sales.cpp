#include "domain/action_payloads_sales.hpp"

namespace qv::domain {

void CheckActionCashMovementRequest(const ActionCashMovementRequest& req) {
    if (!ValidActionReference(req.RefId, 0, ActionRefIdMax, true)) throw ErrActionCashRefId;
}

void CheckActionCashMovementDeleteRequest(const ActionCashMovementDeleteRequest& req) {
    if (!ValidActionReference(req.MovementId, 1, 64, false)) throw ErrActionCashMovementId;
    if (!ValidActionReference(req.RefId, 1, ActionRefIdMax, true)) throw ErrActionCashDeleteRefId;
}

}  // namespace qv::domain
