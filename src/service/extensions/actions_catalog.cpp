// The catalogue's reads: each handler decodes its request strictly, checks
// what only it checks, and answers one read of a service module.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "domain/action_payloads.hpp"
#include "domain/action_payloads_catalog.hpp"
#include "domain/action_payloads_sales.hpp"
#include "service/config.hpp"
#include "service/customers.hpp"
#include "service/extensions/action_host.hpp"
#include "service/fields.hpp"
#include "service/history.hpp"
#include "service/products.hpp"
#include "service/providers.hpp"
#include "service/stock.hpp"
#include "service/tables.hpp"

namespace qv::service {

namespace {

// The handlers throw these constants as they stand, and an extension gets the code and message
// back in its answer. Changing a text here therefore changes what extensions receive.
const domain::Error ErrIdsWithProductKeys =
    domain::BadRequest("invalid-request", "ids no se combina con externalId ni sku.");
// The 200 is written out in the text, while the check compares with domain::ActionMaxIds, so the
// two have to change together. The same holds for ErrTooManySales.
const domain::Error ErrTooManyProducts =
    domain::BadRequest("too-many-ids", "ids admite hasta 200 productos.");
const domain::Error ErrIdsWithOthers =
    domain::BadRequest("invalid-request", "ids no se combina con folio, from, to, after ni limit.");
// Answers a wrong shape: null, something other than an array, an empty array, or an element that
// is no string. Strings in the wrong form get ErrIdsNotCanonical.
const domain::Error ErrIdsNotList = domain::BadRequest(
    "invalid-request", "ids debe ser un arreglo no vacío de UUID canónicos en minúsculas.");
const domain::Error ErrTooManySales = domain::BadRequest("too-many-ids", "ids admite hasta 200 ventas.");
const domain::Error ErrIdsNotCanonical =
    domain::BadRequest("invalid-request", "El campo ids debe contener UUID canónicos en minúsculas.");
const domain::Error ErrFolioWithOthers =
    domain::BadRequest("invalid-request", "folio no se combina con from, to, after ni limit.");
const domain::Error ErrFolioNotPositive =
    domain::BadRequest("invalid-request", "El folio debe ser mayor que cero.");
const domain::Error ErrNoSelection =
    domain::BadRequest("invalid-request", "Manda un folio, ids, o from y to.");
const domain::Error ErrMissingSaleId = domain::BadRequest("invalid-request", "Falta saleId.");
const domain::Error ErrMissingPeriod = domain::BadRequest("invalid-request", "Manda from y to.");
const domain::Error ErrPeriodHalf = domain::BadRequest("invalid-request", "Manda from y to juntos.");
const domain::Error ErrProductIdWithIds =
    domain::BadRequest("invalid-request", "productId no se combina con productIds.");
const domain::Error ErrOrder = domain::BadRequest("invalid-request", "order debe ser asc o desc.");

template <class T>
std::string answer(const T& value) {
    return base::json::Marshal(value);
}

// The sale selection shared by "sales.list" and "sales.costs.list".
domain::ActionSaleFilter parseSalesFilter(std::string_view request) {
    // Three ways to select are tried in a fixed order: ids, then folio, then a period. The first
    // two return early, so the filter fields they don't set keep their defaults.
    domain::ActionPayloadKeys keys;
    const auto req = domain::DecodeActionPayload<domain::ActionSalesListRequest>(request, {}, &keys);
    domain::ActionSaleFilter f;
    // Asks for absence, not emptiness: {"ids":null} and {"ids":[]} come in here and are refused
    // instead of falling through to a folio or a period.
    if (!req.Ids.IsAbsent()) {
        // Looks at the keys sent rather than at decoded values, so a limit of 0 beside ids is
        // refused too. Capitals make no difference: "Limit" counts as "limit".
        for (std::string_view other : {"from", "to", "after", "folio", "limit"}) {
            if (keys.Has(other)) throw ErrIdsWithOthers;
        }
        if (!req.Ids.HasValue() || !req.Ids.value.IsArray() || req.Ids.value.AsArray().empty())
            throw ErrIdsNotList;
        // A pass of its own, ahead of the size and form checks: 201 elements with a number among
        // them get ErrIdsNotList, not ErrTooManySales.
        for (const base::json::Value& id : req.Ids.value.AsArray()) {
            if (!id.IsString()) throw ErrIdsNotList;
        }
        if (req.Ids.value.AsArray().size() > domain::ActionMaxIds) throw ErrTooManySales;
        // AsString can be called on each element because the pass above has refused whatever is no
        // string. Repeated ids are copied as they come.
        for (const base::json::Value& id : req.Ids.value.AsArray()) {
            if (!Matches(Pattern::LowerUUID, id.AsString())) throw ErrIdsNotCanonical;
            f.Ids.emplace_back(id.AsString());
        }
        return f;
    }
    // Tests whether a folio was given, not its value, so a folio of 0 gets ErrFolioNotPositive and
    // not ErrNoSelection.
    if (req.Folio) {
        if (req.From || req.To || req.After || req.Limit) throw ErrFolioWithOthers;
        if (*req.Folio <= 0) throw ErrFolioNotPositive;
        f.Folio = *req.Folio;
        return f;
    }
    // An empty body ends here, and so does half a period. Past this line both optionals hold a
    // value and can be dereferenced.
    if (!req.From || !req.To) throw ErrNoSelection;
    domain::CheckActionPeriod(*req.From, *req.To);
    f.From = *req.From;
    f.To = *req.To;
    // An after or limit that was not sent goes on as 0, so the history module can't tell it from a
    // 0 that was sent.
    f.After = req.After.value_or(0);
    f.Limit = req.Limit.value_or(0);
    return f;
}

}  // namespace

// Binds each action name to the member function that answers it; the entries here set read alone.
// A new read needs its entry as well as its method.
actionHost::handlerList actionHost::catalogueHandlers() {
    return {
        {"settings.get", {.read = &actionHost::settingsGet}},
        {"providers.list", {.read = &actionHost::providersList}},
        {"products.list", {.read = &actionHost::productsList}},
        {"products.costs.list", {.read = &actionHost::productsCostsList}},
        {"sales.list", {.read = &actionHost::salesList}},
        {"sales.get", {.read = &actionHost::salesGet}},
        {"sales.costs.list", {.read = &actionHost::salesCostsList}},
        {"sales.returns.list", {.read = &actionHost::salesReturnsList}},
        {"fields.list", {.read = &actionHost::fieldsList}},
        {"fields.get", {.read = &actionHost::fieldsGet}},
        {"fields.query", {.read = &actionHost::fieldsQuery}},
        {"customers.list", {.read = &actionHost::customersList}},
        {"customers.get", {.read = &actionHost::customersGet}},
        {"customers.ledger.list", {.read = &actionHost::customersLedgerList}},
        {"stock.moves.list", {.read = &actionHost::stockMovesList}},
        {"stock.moves.costs.list", {.read = &actionHost::stockMovesCostsList}},
        {"stock.layers.list", {.read = &actionHost::stockLayersList}},
    };
}

std::string actionHost::settingsGet(const Context& ctx, const domain::Extension&, std::string_view request) {
    // The result is dropped, as decoding is there for its checks: a body of null passes, while
    // {"a":1} is refused because the field does not exist.
    domain::DecodeActionPayload<domain::ActionEmptyRequest>(request);
    return base::json::Marshal(a_.config_->SettingsGet(ctx, st_));
}

std::string actionHost::providersList(const Context& ctx, const domain::Extension&,
                                      std::string_view request) {
    domain::DecodeActionPayload<domain::ActionEmptyRequest>(request);
    return answer(a_.providers_->ActionList(ctx));
}

std::string actionHost::productsList(const Context& ctx, const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<domain::ActionProductsListRequest>(request);
    // An empty list counts as not sent, and so do an empty externalId and sku:
    // {"externalId":"","ids":[]} is a plain listing.
    if (!req.Ids.empty()) {
        if (!req.ExternalId.empty() || !req.Sku.empty()) throw ErrIdsWithProductKeys;
        if (req.Ids.size() > domain::ActionMaxIds) throw ErrTooManyProducts;
    }
    domain::ActionProductFilter f;
    // Kinds sent as null or [] are refused, not read as "no filter"; leaving the key out is the
    // way to ask for the default.
    f.Kinds = domain::DecodeActionProductKinds(req.Kinds);
    f.IncludeArchived = req.IncludeArchived;
    f.ExternalId = req.ExternalId;
    f.Sku = req.Sku;
    f.Ids = req.Ids;
    f.After = req.After;
    f.Limit = req.Limit;
    return answer(a_.products_->ActionList(ctx, f));
}

std::string actionHost::productsCostsList(const Context& ctx, const domain::Extension&,
                                          std::string_view request) {
    domain::ActionPayloadKeys keys;
    const auto req = domain::DecodeActionPayload<domain::ActionProductCostsRequest>(request, {}, &keys);
    domain::ActionProductCostsFilter f;
    // The costs filter is assigned just when kinds came, so without them it keeps its own default.
    if (std::optional<std::vector<std::string>> kinds = domain::DecodeActionProductKinds(req.Kinds)) {
        f.Kinds = std::move(*kinds);
    }
    f.ProviderId = req.ProviderId;
    f.ProductIds = req.ProductIds;
    f.After = req.After;
    f.Limit = req.Limit;
    // An empty list and a missing one both leave f.ProductIds empty, so the keys decide.
    // {"productIds":[]} makes byIds true and the answer has no rows; without the key, or with
    // null, it is false.
    const bool byIds = keys.Has("productIds") && !keys.IsNull("productIds");
    return answer(a_.products_->ActionCosts(ctx, f, byIds));
}

std::string actionHost::salesList(const Context& ctx, const domain::Extension&, std::string_view request) {
    return answer(a_.history_->ActionList(ctx, parseSalesFilter(request)));
}

std::string actionHost::salesGet(const Context& ctx, const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<domain::ActionSaleGetRequest>(request);
    // Stops an empty id before the lookup. An id that matches nothing, such as "x", goes on and is
    // answered with sale-not-found.
    if (req.SaleId.empty()) throw ErrMissingSaleId;
    return answer(a_.history_->ActionGet(ctx, req.SaleId));
}

std::string actionHost::salesCostsList(const Context& ctx, const domain::Extension&,
                                       std::string_view request) {
    return answer(a_.history_->ActionCostsList(ctx, parseSalesFilter(request)));
}

std::string actionHost::salesReturnsList(const Context& ctx, const domain::Extension&,
                                         std::string_view request) {
    domain::ActionPayloadKeys keys;
    const auto req = domain::DecodeActionPayload<domain::ActionSaleReturnFilter>(request, {}, &keys);
    // A from of 0 is a valid bound, so presence is read from the keys and not from the value.
    for (std::string_view key : {"from", "to"}) {
        if (!keys.Has(key) || keys.IsNull(key)) throw ErrMissingPeriod;
    }
    // Leaving these two out is allowed; sending them as null is not.
    for (std::string_view key : {"after", "limit"}) {
        if (keys.IsNull(key)) throw domain::ErrActionNullRefused;
    }
    return answer(a_.history_->ActionReturnsList(ctx, req));
}

std::string actionHost::fieldsList(const Context&, const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<domain::ActionFieldsListRequest>(request);
    return answer(a_.fields_->ActionList(req.Entity));
}

std::string actionHost::fieldsGet(const Context& ctx, const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<domain::ActionFieldsGetRequest>(request);
    return answer(a_.fields_->ActionGet(ctx, req.Entity, req.Id, req.ExternalId, req.Keys));
}

std::string actionHost::fieldsQuery(const Context& ctx, const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<domain::ActionFieldsQuery>(request);
    // Wrapped in an answer type of its own, unlike the other reads here, which marshal the
    // module's result directly.
    return answer(domain::ActionFieldsQueryAnswer{
        a_.fields_->ActionQuery(ctx, req.Entity, req.Where, req.Limit, req.After)});
}

std::string actionHost::customersList(const Context& ctx, const domain::Extension&,
                                      std::string_view request) {
    return answer(
        a_.customers_->ActionList(ctx, domain::DecodeActionPayload<domain::ActionCustomerFilter>(request)));
}

std::string actionHost::customersGet(const Context& ctx, const domain::Extension&, std::string_view request) {
    const auto req = domain::DecodeActionPayload<domain::ActionCustomerGetRequest>(request);
    // Without this check an empty id would be looked up like any other.
    if (req.CustomerId.empty()) throw domain::ErrActionMissingCustomerId;
    return answer(a_.customers_->ActionGet(ctx, req.CustomerId));
}

std::string actionHost::customersLedgerList(const Context& ctx, const domain::Extension&,
                                            std::string_view request) {
    // objectOnly refuses a body of null, which "providers.list" accepts as no keys; refuseNulls
    // refuses a field such as {"limit":null}.
    const auto req = domain::DecodeActionPayload<domain::ActionCustomerLedgerFilter>(
        request, {.refuseNulls = true, .objectOnly = true});
    return answer(a_.customers_->ActionLedgerList(ctx, req));
}

std::string actionHost::stockMovesList(const Context& ctx, const domain::Extension&,
                                       std::string_view request) {
    // Decoded without refuseNulls, so {"productId":null} passes here, while the costs read below
    // refuses it.
    const auto req = domain::DecodeActionPayload<domain::ActionStockMovesListRequest>(request);
    domain::ActionStockMoveFilter f;
    f.After = req.After;
    f.ProductId = req.ProductId;
    f.Limit = req.Limit;
    return answer(a_.stock_->ActionList(ctx, f));
}

std::string actionHost::stockMovesCostsList(const Context& ctx, const domain::Extension&,
                                            std::string_view request) {
    const auto req =
        domain::DecodeActionPayload<domain::ActionStockMovesCostsRequest>(request, {.refuseNulls = true});
    // Compares presence, not values, since 0 is a valid bound. Both or neither may come, and the
    // dereference of To further down relies on it.
    if (req.From.has_value() != req.To.has_value()) throw ErrPeriodHalf;
    // Presence again: {"productId":"","productIds":[]} is refused although both are empty.
    if (req.ProductId && req.ProductIds) throw ErrProductIdWithIds;
    domain::ActionStockMoveFilter f;
    if (req.ProductIds) {
        // Checks the shape alone, an array of strings; the form of each id is not looked at in
        // this handler.
        if (!req.ProductIds->IsArray()) throw domain::ActionUUIDError("productId");
        for (const base::json::Value& id : req.ProductIds->AsArray()) {
            if (!id.IsString()) throw domain::ActionUUIDError("productId");
            f.ProductIds.emplace_back(id.AsString());
        }
    }
    if (req.Order) {
        // An empty string is refused here. Other strings go on in f.Order, so "ASC" passes this
        // line and is refused later.
        if (!req.Order->IsString() || req.Order->AsString().empty()) throw ErrOrder;
        f.Order = req.Order->AsString();
    }
    if (req.From) domain::CheckActionPeriod(*req.From, *req.To);
    // What was not sent goes on as "" or 0, the filter's way of carrying no restriction.
    f.ProductId = req.ProductId.value_or("");
    f.After = req.After;
    f.Limit = req.Limit;
    f.From = req.From.value_or(0);
    f.To = req.To.value_or(0);
    f.Kinds = req.Kinds;
    return answer(a_.stock_->ActionCostsList(ctx, f));
}

std::string actionHost::stockLayersList(const Context& ctx, const domain::Extension&,
                                        std::string_view request) {
    const auto req =
        domain::DecodeActionPayload<domain::ActionStockLayerFilter>(request, {.refuseNulls = true});
    return answer(a_.stock_->ActionLayersList(ctx, req));
}

}  // namespace qv::service
