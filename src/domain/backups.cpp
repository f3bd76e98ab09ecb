#include "domain/backups.hpp"

namespace qv::domain {

bool HelpAccess::Allows(std::string_view audience) const {
    if (audience == HelpAudienceAll) return true;
    if (audience == HelpAudienceAdmin) return Admin;
    if (audience == HelpAudienceCashier) return Cashier;
    return false;
}

HelpAccess HelpAccessOf(const User* user) {
    return HelpAccess{.Admin = InPanel(user), .Cashier = Has(user, SectionCheckout)};
}

}  // namespace qv::domain
