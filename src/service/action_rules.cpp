/*
 * Decides whether the user of an operation fits the context it runs in, checks external ids, and
 * converts products into the form that actions use. Breaking the user rule raises an internal
 * error, while a bad external id is reported as a bad request.
 */
#include "service/action_rules.hpp"

#include <exception>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "service/errors.hpp"
#include "service/events.hpp"
#include "service/products.hpp"

namespace qv::service {

const domain::Error ErrBlankExternalID =
    domain::BadRequest("invalid-external-id", "El ID externo no puede estar vacío ni tener espacios.");

void requireExtension(const Context& ctx, const domain::User& user) {
    const bool forExtension = !actingExtension(ctx).empty();
    if (user.Kind == domain::UserKindSystem) {
        if (forExtension) return;
        throw internalError(
            "Una operación del sistema no tiene extensión.",
            std::make_exception_ptr(base::Error("el usuario de sistema opera sin extensión")));
    }
    if (!forExtension) return;
    const std::string* person = ctx.Value(PersonIdKey);
    // An extension may also act as a person, but only the one named in the context. The empty
    // check keeps a user without an id from matching an empty person.
    if (!user.Id.empty() && person != nullptr && *person == user.Id) return;
    throw internalError(
        "Una operación de extensión no usa el usuario de sistema.",
        std::make_exception_ptr(base::Error("una extensión opera con un usuario que no es de sistema")));
}

std::string actionExternalID(std::string_view externalId) {
    // Trimming shortens the text only if white space starts or ends it, so comparing sizes finds
    // it; spaces between words pass this check.
    if (externalId.empty() || base::TrimSpace(externalId).size() != externalId.size())
        throw ErrBlankExternalID;
    return normalizeExternalID(externalId);
}

domain::ActionProduct actionProduct(const domain::Product& product) {
    domain::ActionProduct out;
    out.Archived = product.ArchivedAt.has_value();
    out.ProductId = product.Id;
    out.CreatedAt = product.CreatedAt;
    // A kit reports its own mode as its kind; other products count as simple.
    out.Kind =
        product.Kind == domain::ProductKindKit ? product.KitMode : std::string(domain::ActionKindSimple);
    out.ExternalId = product.ExternalId;
    out.Name = product.Name;
    out.Description = product.Description;
    out.Sku = product.Sku;
    out.PriceCents = product.PriceCents;
    out.Unit = product.Unit;
    out.StockMilli = product.StockMilli;
    out.MinStockMilli = product.MinStockMilli;
    out.TargetStockMilli = product.TargetStockMilli;
    out.ProviderId = product.Provider.Id;
    // Worked out from the stock and minimum at this moment, so it agrees with the figures copied
    // above.
    out.StockStatus = domain::StockStatusOf(product.StockMilli, product.MinStockMilli);
    return out;
}

}  // namespace qv::service
