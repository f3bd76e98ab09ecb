#pragma once

// Providers (suppliers): their contact and tax data, credit days and custom
// values; the products each one supplies; the reduced list extensions see;
// and the check that a provider exists, which the checkout makes inside its
// own transaction.

#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/action_payloads_catalog.hpp"
#include "domain/catalog.hpp"
#include "domain/errors.hpp"
#include "service/events.hpp"
#include "service/module.hpp"
#include "store/repos.hpp"

namespace qv::service {

extern const domain::Error ErrProviderNotFound;
extern const domain::Error ErrInvalidCreditDays;
extern const domain::Error ErrMissingProviderName;
extern const domain::Error ErrInvalidEmail;
extern const domain::Error ErrInvalidRfc;
extern const domain::Error ErrLegalNameTooLong;
extern const domain::Error ErrNoteTooLong;
extern const domain::Error ErrDuplicateRfc;
extern const domain::Error ErrProviderInUse;

// The trimmed address in lower case, or empty for none. It must be one
// address and nothing else: no display name, angle brackets or comments
// (ErrInvalidEmail).
std::string normalizeEmail(std::string_view email);

// The trimmed tax id in upper case, or empty for none: three or four letters
// (Ñ and & included), six digits and three letters or digits (ErrInvalidRfc).
std::string normalizeRfc(std::string_view rfc);

// Checks and rewrites the request's fields in the order their failures are
// reported; the phone is required and the names are kept in NFC. `stored`:
// the provider being changed, whose names and note pass unjudged while they
// stay as they are.
void normalizeProvider(domain::NewProvider& provider, const domain::Provider* stored = nullptr);

// Throws ErrProviderNotFound unless a provider has exactly that id; store
// failures pass on unchanged. Reads through `st`, the caller's transaction.
void requireProvider(const Context& ctx, store::Store& st, std::string_view providerId);

// Sets each provider's custom values (an empty list for none); one read for all.
void attachProviderFields(const Context& ctx, store::Store& st, std::vector<domain::Provider>& providers);

class ProvidersModule final {
public:
    explicit ProvidersModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st), ev_(*deps.ev) {}

    void Create(domain::NewProvider provider);
    // Absent custom values stay as they are.
    void Update(domain::Provider provider);
    // Refused while a product names it as primary provider or stock came from it.
    void Delete(std::string_view id);
    // By name, with custom values.
    std::vector<domain::Provider> GetAll();
    // The simple products linked to the provider, by name.
    domain::ProviderHistory History(std::string_view id);
    // What extensions see of the providers, by name.
    std::vector<domain::ActionProvider> ActionList(const Context& ctx);

private:
    const base::Clock& now_;
    store::Store& st_;
    eventEmitter& ev_;
};

}  // namespace qv::service
