#pragma once

// Rules of the extension action host that the product and stock writes apply
// to what an extension sends: who may act, which external ids address a
// product, and how a product looks to an extension.

#include <string>
#include <string_view>

#include "base/context.hpp"
#include "domain/action_payloads_catalog.hpp"
#include "domain/catalog.hpp"
#include "domain/errors.hpp"
#include "domain/users.hpp"

namespace qv::service {

// Where the action host puts the id of the person an extension's write runs
// as; absent when the write runs as the built-in system user.
inline constexpr base::ContextKey<std::string> PersonIdKey{"person"};

extern const domain::Error ErrBlankExternalID;

// The acting user must fit the context: the system user acts only for an
// extension, and inside an extension's write anyone else must be the person
// the write runs as. Both refusals are internal errors: they mean a caller
// wired the user wrongly, never a fault of the request.
void requireExtension(const Context& ctx, const domain::User& user);

// The external id an extension addresses a product by, taken as sent: empty or
// with white space around it is ErrBlankExternalID, then the shop's external
// id rule applies.
std::string actionExternalID(std::string_view externalId);

// The product as extensions see it: no presentations and no costs.
domain::ActionProduct actionProduct(const domain::Product& product);

}  // namespace qv::service
