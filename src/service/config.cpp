/*
 * Reads, checks and saves the shop's settings, and derives the time zone and the receipt heading
 * from them. Reads go through loadConfig, which fills in defaults, so callers need not handle a
 * shop that never saved. A save trims the backup folder, then opens a transaction in which check
 * tidies and judges the record against the stored one before it is written. Saving and reading try
 * the zone through the same storeZone, so a name that passes check is one configZone resolved by
 * the same rule.
 */
#include "service/config.hpp"

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/names.hpp"
#include "service/errors.hpp"
#include "service/phone.hpp"
#include "service/providers.hpp"
#include "store/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

const domain::Error ErrNoLogo = domain::NotFound("not-found", "La tienda no tiene logo.");

namespace {

constexpr size_t kMaxAddressChars = 200;
constexpr size_t kMaxFooterChars = 300;
constexpr int64_t kMaxCreditLimitCents = 10'000'000'000;

constexpr std::string_view kReadFailed = "No se pudo obtener la configuración.";

// A zone of the database the program carries; throws base::Error otherwise.
// "Local" is refused: the shop's days must not follow whatever zone the
// machine happens to be set to.
base::Zone storeZone(std::string_view name) {
    if (name == "Local") throw base::Errorf("zona horaria no admitida: %s", name);
    return base::LoadZone(name);
}

// Turns storeZone's exception into an answer, so that check can refuse the zone with a bad-request
// error naming it.
bool zoneLoads(std::string_view name) {
    try {
        storeZone(name);
        return true;
    } catch (const base::Error&) {
        return false;
    }
}

void normalise(domain::ConfigData& c) {
    c.BackupDir = std::string(base::TrimSpace(c.BackupDir));
}

// The checks of a save, in the order their failures are reported; texts
// that arrive as `stored` has them are kept untidied and unjudged.
void check(domain::ConfigData& c, const domain::ConfigData& stored) {
    c.Name = domain::KeepName(c.Name, "El nombre de la tienda", stored.Name, domain::Tidy::Trim);
    // Tested after the tidying, so a name of blanks such as " \t " counts as missing.
    if (c.Name.empty()) throw domain::BadRequest("fields-required", "Falta el nombre de la tienda.");
    c.Address = domain::KeepText(c.Address, "La dirección", stored.Address, domain::Tidy::Trim);
    // Counts characters after trimming, not bytes: 200 "é" between two blanks pass although they
    // take 400 bytes.
    if (base::CountRunes(c.Address) > kMaxAddressChars) {
        throw domain::BadRequest("address-too-long", "La dirección es demasiado larga.");
    }
    c.ReceiptFooter =
        domain::KeepLines(c.ReceiptFooter, "El pie del ticket", stored.ReceiptFooter, domain::Tidy::Trim);
    if (base::CountRunes(c.ReceiptFooter) > kMaxFooterChars) {
        throw domain::BadRequest("footer-too-long", "El pie del ticket es demasiado largo.");
    }
    // A blank phone means none and is stored empty. It must bypass normalizePhone, which refuses
    // text without digits such as "tel. -".
    c.Phone = base::TrimSpace(c.Phone).empty() ? std::string() : normalizePhone(c.Phone);
    c.Rfc = normalizeRfc(c.Rfc);
    if (c.MinMarginPct < 0 || c.MinMarginPct > 99) {
        throw domain::BadRequest("invalid-min-margin", "El margen mínimo debe estar entre 0 y 99 %.");
    }
    // An absent limit passes unjudged. Both ends are inclusive: 0 and 10'000'000'000 cents are
    // accepted, 10'000'000'001 is not.
    if (c.DefaultCreditLimitCents &&
        (*c.DefaultCreditLimitCents < 0 || *c.DefaultCreditLimitCents > kMaxCreditLimitCents)) {
        throw domain::BadRequest("invalid-credit-limit", "El límite de crédito no puede ser negativo.");
    }
    // Filled in before the zone is tried, so the record stores the default's name instead of an
    // empty one.
    if (c.Timezone.empty()) c.Timezone = domain::DefaultTimezone;
    if (!zoneLoads(c.Timezone)) {
        throw domain::BadRequest("invalid-timezone", "La zona horaria " + c.Timezone + " no es válida.");
    }
}

}  // namespace

domain::ConfigData loadConfig(const Context& ctx, store::Store& st) {
    domain::ConfigData config;
    try {
        config = st.Settings()->Get(ctx);
    } catch (const base::Error& e) {
        // Only missing settings become defaults. Any other failure must go on, or a failed read
        // would look like a shop that never saved.
        if (!base::Is(e, store::ErrNotFound)) throw;
        return domain::DefaultConfig();
    }
    if (config.Timezone.empty()) config.Timezone = domain::DefaultTimezone;
    return config;
}

base::Zone location(const Context& ctx, store::Store& st) {
    return configZone(guarded(kReadFailed, [&] { return loadConfig(ctx, st); }));
}

base::Zone location(store::Store& st) {
    return location(Context(), st);
}

base::Zone configZone(const domain::ConfigData& config) {
    return guarded("Zona horaria inválida en la configuración.", [&] { return storeZone(config.Timezone); });
}

domain::ReceiptStore receiptStore(const domain::ConfigData& config) {
    return {config.Name, config.Address, config.Phone, config.Rfc};
}

std::string cleanText(std::string_view text) {
    return domain::Tidied(text, domain::Tidy::Collapse);
}

domain::ConfigData ConfigModule::GetConfig(const Context& ctx, store::Store& st) {
    return guarded(kReadFailed, [&] { return loadConfig(ctx, st); });
}

// Takes the record by value because normalise and check rewrite it in place; the caller's copy
// keeps its untidied texts.
void ConfigModule::SaveConfig(domain::ConfigData config) {
    normalise(config);
    const Context ctx;
    guarded("No se pudo guardar la configuración.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // The stored record is read through `tx`, the same transaction that writes, so the
            // comparison and the save belong together.
            check(config, guarded(kReadFailed, [&] { return loadConfig(ctx, tx); }));
            tx.Settings()->Save(ctx, config);
        });
    });
}

domain::ActionSettings ConfigModule::SettingsGet(const Context& ctx, store::Store& st) {
    domain::ConfigData config =
        guarded("No se pudo leer la configuración de la tienda.", [&] { return loadConfig(ctx, st); });
    return domain::ActionSettings{config.Name, config.Timezone};
}

}  // namespace qv::service
