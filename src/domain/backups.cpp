/*
 * Reduces a user to two independent flags, matches a help video's audience against them, and holds
 * the JSON definitions of the backup, help and update types.
 */
#include "domain/backups.hpp"

namespace qv::domain {

bool HelpAccess::Allows(std::string_view audience) const {
    if (audience == HelpAudienceAll) return true;
    if (audience == HelpAudienceAdmin) return Admin;
    if (audience == HelpAudienceCashier) return Cashier;
    // An unknown audience is refused even with both flags set.
    return false;
}

HelpAccess HelpAccessOf(const User* user) {
    return HelpAccess{.Admin = InPanel(user), .Cashier = Has(user, SectionCheckout)};
}

QV_JSON_DEFINE(Backup)
QV_JSON_DEFINE(RestoreReport)
QV_JSON_DEFINE(HelpVideoSource)
QV_JSON_DEFINE(HelpVideo)
QV_JSON_DEFINE(HelpVideosData)
QV_JSON_DEFINE(UpdateStatus)

}  // namespace qv::domain
