#pragma once

// The store's settings: the shop's identity on receipts, its time zone, the
// minimum margin, the default credit limit, the backup folder and two display
// switches. loadConfig and location are what every other module reads.
//
// One rule for the time zone everywhere: a stored zone that is empty means
// DefaultTimezone, the zone that saving an empty one stores.

#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/zones.hpp"
#include "domain/action_payloads_sales.hpp"
#include "domain/errors.hpp"
#include "domain/receipts.hpp"
#include "domain/settings.hpp"
#include "domain/users.hpp"
#include "service/module.hpp"
#include "store/catalog_repos.hpp"

namespace qv::service {

// The settings read through `st` (a transaction's store reads inside it); the
// defaults while none were ever saved. Any other failure passes on unchanged.
domain::ConfigData loadConfig(const Context& ctx, store::Store& st);

// The store's time zone, read through `st`. Throws internal-error: "No se pudo
// obtener la configuración." when the settings cannot be read, "Zona horaria
// inválida en la configuración." when the stored name does not load.
base::Zone location(const Context& ctx, store::Store& st);
// The same on a background context.
base::Zone location(store::Store& st);

// The zone the settings name; internal-error "Zona horaria inválida en la
// configuración." when it does not load.
base::Zone configZone(const domain::ConfigData& config);

// The shop's heading on receipts, reports and statements.
domain::ReceiptStore receiptStore(const domain::ConfigData& config);

// Words joined by single blanks: white space at both ends goes and every
// inner run of it becomes one blank.
std::string cleanText(std::string_view text);

extern const domain::Error ErrNoLogo;

class ConfigModule final {
public:
    explicit ConfigModule(const Deps& deps) : st_(*deps.st) {}

    domain::ConfigData GetConfig() { return GetConfig(Context{}, st_); }
    domain::ConfigData GetConfig(const Context& ctx, store::Store& st);
    // Normalises and checks the record, then saves it; the logo version is
    // never written here.
    void SaveConfig(domain::ConfigData config);
    // The answer of the extension action "settings.get" (its body is checked
    // by the caller), read through the action's store.
    domain::ActionSettings SettingsGet(const Context& ctx, store::Store& st);

    // The store's logo: a PNG of at most 512 pixels a side with its
    // transparency, stored under the upload's wall-clock time, which the
    // settings' logoVersion repeats. A store that never saved settings gets
    // the default ones first. A failed upload leaves the earlier logo.
    domain::StoreLogoResult SetLogo(const domain::User* user, std::string_view upload);
    // Removing a logo that is not there succeeds.
    void DeleteLogo();
    // The stored PNG with its version; also what receipts print.
    store::StoredImage Logo();

private:
    store::Store& st_;
};

}  // namespace qv::service
