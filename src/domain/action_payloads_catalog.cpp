/*
 * Checks the `kinds` selection of product lists and holds the JSON definitions of the catalog
 * records. The requests keep `kinds` raw, so DecodeActionProductKinds judges it after the body is
 * read and answers a wrong type, an empty list and an unknown kind with the same error.
 */
#include "domain/action_payloads_catalog.hpp"

namespace qv::domain {

const Error ErrActionInvalidKinds = BadRequest("invalid-request", "kinds admite simple y stocked.");
const Error ErrActionMissingPrice = BadRequest("missing-price", "Falta un precio.");
const Error ErrActionCostsNegativeLimit =
    BadRequest("invalid-request", "limit debe ser un entero no negativo.");

std::optional<std::vector<std::string>> DecodeActionProductKinds(
    const base::json::Tri<base::json::Value>& kinds) {
    if (kinds.IsAbsent()) return std::nullopt;
    // HasValue is tested before the value is used, and IsArray before AsArray; keep that order.
    if (!kinds.HasValue() || !kinds.value.IsArray() || kinds.value.AsArray().empty())
        throw ErrActionInvalidKinds;
    std::vector<std::string> out;
    out.reserve(kinds.value.AsArray().size());
    // Order and repeats are kept, so ["simple","simple"] gives two entries. The comparison is
    // exact, so "Simple" is refused.
    for (const base::json::Value& kind : kinds.value.AsArray()) {
        if (!kind.IsString() ||
            (kind.AsString() != ActionKindSimple && kind.AsString() != ActionKindStocked)) {
            throw ErrActionInvalidKinds;
        }
        out.emplace_back(kind.AsString());
    }
    return out;
}

// Each record here has its QV_JSON_FIELDS in the header. ActionProductFilter and
// ActionStockMoveFilter have none, being filled from their requests rather than read as JSON.
QV_JSON_DEFINE(ActionProvider)
QV_JSON_DEFINE(ActionPresentation)
QV_JSON_DEFINE(ActionProduct)
QV_JSON_DEFINE(ActionProductsListRequest)
QV_JSON_DEFINE(ActionProductInput)
QV_JSON_DEFINE(ActionUpsertRequest)
QV_JSON_DEFINE(ActionUpsertResult)
QV_JSON_DEFINE(ActionPriceRequest)
QV_JSON_DEFINE(ActionPriceResult)
QV_JSON_DEFINE(ActionArchiveRequest)
QV_JSON_DEFINE(ActionArchiveResult)
QV_JSON_DEFINE(ActionProductCostsFilter)
QV_JSON_DEFINE(ActionProductCostsRequest)
QV_JSON_DEFINE(ActionProductCost)
QV_JSON_DEFINE(ActionStockMove)
QV_JSON_DEFINE(ActionStockMovesListRequest)
QV_JSON_DEFINE(ActionStockMoveCost)
QV_JSON_DEFINE(ActionStockMovesCostsRequest)
QV_JSON_DEFINE(ActionStockLayerFilter)
QV_JSON_DEFINE(ActionStockLayerLot)
QV_JSON_DEFINE(ActionStockLayer)
QV_JSON_DEFINE(ActionStockRequest)
QV_JSON_DEFINE(ActionStockResult)
QV_JSON_DEFINE(ActionStockReceiveLine)
QV_JSON_DEFINE(ActionStockReceiveRequest)
QV_JSON_DEFINE(ActionStockReceiveMove)
QV_JSON_DEFINE(ActionStockReceiveResult)

}  // namespace qv::domain
