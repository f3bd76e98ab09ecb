/*
 * Decides which sections a user or role holds, all measured against one static catalogue.
 * User::Has is the core: HasAny and InPanel ask it key by key, and the free functions of the same
 * names put a null check in front. EffectiveSections turns a role into a plain list of keys. The
 * rest checks user kinds and the reserved name, and defines the JSON side of the records declared
 * in the header.
 */
#include "domain/users.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace qv::domain {

const Error ErrReservedUserName = BadRequest("reserved-user-name", "Ese nombre de usuario está reservado.");

bool UserKindValid(std::string_view kind) {
    return kind == UserKindAdmin || kind == UserKindCashier;
}

bool IsReservedUserName(std::string_view name) {
    return base::EqualFold(base::TrimSpace(name), SystemUserName);
}

const std::vector<Section>& SectionCatalog() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The order is part of the result, since EffectiveSections copies the keys as
    // they stand here.
    static const std::vector<Section> catalog = {
        {"dashboard", "Inicio", "admin", ""},
        {"history", "Historial", "admin", ""},
        {"cash-sessions", "Cortes", "admin", ""},
        {"customers", "Clientes", "admin", ""},
        {"products", "Almacén", "admin", ""},
        {"kits", "Kits", "admin", "kits"},
        {"lots", "Lotes", "admin", "lots"},
        {"providers", "Proveedores", "admin", ""},
        {"printers", "Impresoras", "admin", ""},
        {"backups", "Respaldos", "admin", ""},
        {"extensions", "Extensiones", "admin", ""},
        {"users", "Usuarios", "admin", ""},
        {"settings", "Configuración de la tienda", "admin", ""},
        {"checkout", "Caja", "checkout", ""},
    };
    return catalog;
}

bool IsSectionKey(std::string_view key) {
    const auto& catalog = SectionCatalog();
    return std::any_of(catalog.begin(), catalog.end(), [&](const Section& s) { return s.Key == key; });
}

bool User::Has(std::string_view key) const {
    // Keys in a present list are not checked against the catalogue: a list with "custom" grants
    // "custom".
    if (Sections) return std::find(Sections->begin(), Sections->end(), key) != Sections->end();
    // Not resolved from a role (a user the system built itself): fall back on the kind.
    if (IsAdmin || Kind == UserKindAdmin) return IsSectionKey(key);
    // Every other kind ends here, even an empty or unknown one.
    return key == SectionCheckout;
}

bool User::HasAny(const std::vector<std::string_view>& keys) const {
    return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return Has(k); });
}

bool User::InPanel() const {
    const auto& catalog = SectionCatalog();
    // Walking the catalogue instead of the user's own list means that a key outside it never opens
    // the panel.
    return std::any_of(catalog.begin(), catalog.end(),
                       [&](const Section& s) { return s.Area == SectionAreaAdmin && Has(s.Key); });
}

bool Has(const User* user, std::string_view key) {
    return user != nullptr && user->Has(key);
}

bool HasAny(const User* user, const std::vector<std::string_view>& keys) {
    return user != nullptr && user->HasAny(keys);
}

bool InPanel(const User* user) {
    return user != nullptr && user->InPanel();
}

std::vector<std::string> Role::EffectiveSections() const {
    std::vector<std::string> out;
    if (SuperAdmin) {
        // The flag is tested first, so a list stored on such a role is ignored.
        for (const Section& s : SectionCatalog()) out.push_back(s.Key);
    } else if (Sections) {
        out = *Sections;
    }
    return out;
}

QV_JSON_DEFINE(Section)
QV_JSON_DEFINE(User)
QV_JSON_DEFINE(UserResult)
QV_JSON_DEFINE(NewUser)
QV_JSON_DEFINE(Credentials)
QV_JSON_DEFINE(Session)
QV_JSON_DEFINE(RoleRef)
QV_JSON_DEFINE(Profile)
QV_JSON_DEFINE(ProfileData)
QV_JSON_DEFINE(PasswordProfileData)
QV_JSON_DEFINE(FirstAdmin)
QV_JSON_DEFINE(Role)
QV_JSON_DEFINE(RoleInput)

}  // namespace qv::domain
