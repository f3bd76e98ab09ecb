/*
 * Works out which feature flags are on from the stored values and a catalogue of defaults and
 * requirements. A flag is effectively on when its own value is on and so is everything it
 * requires, directly or through a chain. Resolving gives a map of these effective values, from
 * which the change checks and the per-flag information derive what blocks a flag or depends on it.
 * Nothing here stores a value: callers pass the stored ones in, and a refused change is thrown as
 * an error.
 */
#include "flags/flags.hpp"

#include <algorithm>
#include <set>

#include "base/format.hpp"

namespace qv::flags {

const domain::Error ErrInvalidAnswer = domain::BadRequest("invalid-answer", "Respuesta desconocida.");

namespace {

// The order here is the order of the lists of flags built below. Each key in a Requires list must
// itself be in the catalogue: an unknown one counts as off, which keeps the flag off for good, and
// MissingFor can't report it.
const std::vector<FlagDef> kCatalog = {
    {std::string(FlagLots),
     "inventory",
     "Lotes y caducidades",
     "Captura el lote y la caducidad al recibir producto, y avisa de lo que está por caducar.",
     {},
     false},
    {std::string(FlagBlockExpiredLots),
     "inventory",
     "Bloquear lotes vencidos",
     "Rechaza una venta que tomaría producto de un lote vencido.",
     {std::string(FlagLots)},
     false},
    {std::string(FlagKits),
     "sales",
     "Kits",
     "Vende y arma combos o paquetes compuestos por varios productos.",
     {},
     false},
    {std::string(FlagRoles),
     "users",
     "Roles",
     "Crea roles con las secciones que puede usar cada persona y asígnalos en Usuarios.",
     {},
     false},
};

// Each flag named here must be in kCatalog, or SetupFlags leaves it out without an error. Flags it
// requires aren't added either, so a question has to list them itself.
const std::vector<FlagQuestion> kQuestions = {
    {"perishables",
     "¿Vendes productos que caducan (abarrotes frescos, lácteos, medicinas)?",
     "Enciende Lotes y caducidades; «No lo sé» deja el módulo apagado y puedes cambiarlo en Productos → "
     "Ajustes de productos.",
     {std::string(FlagLots)}},
    {"bundles",
     "¿Vendes combos o paquetes armados con varios productos?",
     "Enciende Kits; «No lo sé» deja el módulo apagado y puedes cambiarlo en Productos → Ajustes de "
     "productos.",
     {std::string(FlagKits)}},
};

std::string JoinKeys(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) {
        if (!out.empty()) out += ", ";
        out += k;
    }
    return out;
}

// The value an administrator set, or the flag's default when never set.
bool StoredOrDefault(const Values& stored, const FlagDef& def) {
    // A stored false wins over a default of true; the default counts only when the key is absent.
    auto it = stored.find(def.Key);
    return it != stored.end() ? it->second : def.Default;
}

// Effective values with memory; a key under evaluation further up the walk
// counts as off, so a cycle can never switch anything on.
class Resolver {
public:
    // Keeps a view of the catalogue and a reference to the stored values, so both must outlive the
    // resolver.
    Resolver(std::span<const FlagDef> catalog, const Values& stored) : catalog_(catalog), stored_(stored) {}

    bool Eval(const std::string& key) {
        if (auto it = memo_.find(key); it != memo_.end()) return it->second;
        const FlagDef* def = Find(catalog_, key);
        // An unknown key is off, and so is one already being evaluated. If a and b require each
        // other and both are stored on, a asks for b, b finds a active and turns off, and so a
        // turns off too.
        if (def == nullptr || active_.contains(key)) return false;
        active_.insert(key);
        bool on = StoredOrDefault(stored_, *def);
        for (const std::string& req : def->Requires) {
            bool reqOn = Eval(req);  // every requirement is evaluated, even after one is off
            on = on && reqOn;
        }
        // The key must leave the active set once done, as that set describes just the current
        // path; later lookups are answered by the memo.
        active_.erase(key);
        memo_[key] = on;
        return on;
    }

private:
    std::span<const FlagDef> catalog_;
    const Values& stored_;
    Values memo_;
    std::set<std::string> active_;
};

bool IsOn(const Values& effective, const std::string& key) {
    auto it = effective.find(key);
    return it != effective.end() && it->second;
}

// The key's requirements that are not effectively on, in catalogue order.
std::vector<std::string> MissingFor(std::span<const FlagDef> catalog, const Values& effective,
                                    const FlagDef& def) {
    std::vector<std::string> missing;
    // Only direct requirements are listed. One that is off because of its own requirement appears
    // itself, not the flag further down the chain. Walking the catalogue rather than Requires
    // gives the order and avoids repeats.
    for (const FlagDef& f : catalog) {
        bool required = std::find(def.Requires.begin(), def.Requires.end(), f.Key) != def.Requires.end();
        if (required && !IsOn(effective, f.Key)) missing.push_back(f.Key);
    }
    return missing;
}

// Whether `from` requires `key` directly or through a chain of requirements.
bool DependsOn(std::span<const FlagDef> catalog, const FlagDef& from, const std::string& key,
               std::set<std::string>& seen) {
    // A flag visited before is not walked again, which ends the recursion on a cycle and saves
    // repeated work when chains meet.
    if (!seen.insert(from.Key).second) return false;
    for (const std::string& req : from.Requires) {
        if (req == key) return true;
        const FlagDef* next = Find(catalog, req);
        if (next != nullptr && DependsOn(catalog, *next, key, seen)) return true;
    }
    return false;
}

// The effectively-on flags that need `key`, in catalogue order.
std::vector<std::string> DependentsOf(std::span<const FlagDef> catalog, const Values& effective,
                                      const std::string& key) {
    std::vector<std::string> dependents;
    for (const FlagDef& f : catalog) {
        // Needs a fresh set for each flag: marks left from another flag's walk would cut this one
        // short and hide a dependency.
        std::set<std::string> seen;
        if (IsOn(effective, f.Key) && DependsOn(catalog, f, key, seen)) dependents.push_back(f.Key);
    }
    return dependents;
}

FlagInfo InfoOf(std::span<const FlagDef> catalog, const Values& stored, const Values& effective,
                const FlagDef& def) {
    FlagInfo info;
    info.Key = def.Key;
    info.Module = def.Module;
    info.Title = def.Title;
    info.Help = def.Help;
    info.Requires = def.Requires;
    // Enabled is the flag's own value, Effective also counts its requirements. With
    // FlagBlockExpiredLots stored on and FlagLots off, Enabled is true, Effective is false and
    // BlockedBy holds FlagLots.
    info.Enabled = StoredOrDefault(stored, def);
    info.Effective = IsOn(effective, def.Key);
    // BlockedBy may be empty for a flag that is off, namely when its own value is off but its
    // requirements are met.
    if (!info.Effective) info.BlockedBy = MissingFor(catalog, effective, def);
    if (info.Effective) info.RequiredBy = DependentsOf(catalog, effective, def.Key);
    info.CanEnable = info.Enabled || info.BlockedBy.empty();
    info.CanDisable = !info.Enabled || info.RequiredBy.empty();
    return info;
}

}  // namespace

std::span<const FlagDef> Catalog() {
    return kCatalog;
}

// Returns a pointer into the caller's catalogue, valid as long as its elements are, or null for an
// unknown key.
const FlagDef* Find(std::span<const FlagDef> catalog, std::string_view key) {
    for (const FlagDef& f : catalog) {
        if (f.Key == key) return &f;
    }
    return nullptr;
}

const FlagDef* Find(std::string_view key) {
    return Find(kCatalog, key);
}

// An unknown key serves as its own title.
std::string Title(std::string_view key) {
    const FlagDef* def = Find(key);
    return def != nullptr ? def->Title : std::string(key);
}

std::vector<FlagQuestion> Questions() {
    return kQuestions;
}

std::vector<std::string> SetupFlags(const std::map<std::string, bool>& answers) {
    std::set<std::string> wanted;
    for (const auto& [id, yes] : answers) {
        auto q = std::find_if(kQuestions.begin(), kQuestions.end(),
                              [&](const FlagQuestion& fq) { return fq.Id == id; });
        // An unknown question id throws even when its answer is no.
        if (q == kQuestions.end()) throw ErrInvalidAnswer;
        if (yes) wanted.insert(q->Flags.begin(), q->Flags.end());
    }
    std::vector<std::string> out;
    // The set removes flags wanted by several answers; going through the catalogue then gives its
    // order instead of the alphabetical one.
    for (const FlagDef& f : kCatalog) {
        if (wanted.contains(f.Key)) out.push_back(f.Key);
    }
    return out;
}

// The message is built before the members are initialised, since the base class comes first, so
// the strings are still intact when formatted and can be moved afterwards.
RequiresError::RequiresError(std::string flag, std::vector<std::string> missing)
    : base::Error(base::Format("el flag %s requiere encender: %s", flag, JoinKeys(missing))),
      Flag(std::move(flag)),
      Missing(std::move(missing)) {}

RequiredByError::RequiredByError(std::string flag, std::vector<std::string> dependents)
    : base::Error(base::Format("el flag %s es requerido por: %s", flag, JoinKeys(dependents))),
      Flag(std::move(flag)),
      Dependents(std::move(dependents)) {}

// The result has an entry for every catalogue flag; stored keys that the catalogue lacks are
// dropped. One resolver serves all flags, so shared requirements are evaluated once.
Values Resolve(std::span<const FlagDef> catalog, const Values& stored) {
    Resolver r(catalog, stored);
    Values out;
    for (const FlagDef& f : catalog) out[f.Key] = r.Eval(f.Key);
    return out;
}

Values Resolve(const Values& stored) {
    return Resolve(kCatalog, stored);
}

void CheckChange(std::span<const FlagDef> catalog, const Values& stored, std::string_view key, bool on) {
    const FlagDef* def = Find(catalog, key);
    if (def == nullptr) throw base::Error(ErrUnknownFlag);
    Values effective = Resolve(catalog, stored);
    // Compares with the effective value, not the stored one. Turning off a flag that is stored on
    // but blocked passes at once, as it already counts as off.
    if (IsOn(effective, def->Key) == on) return;
    if (on) {
        // Requirements are never switched on along with the flag: the error names those that are
        // off. Likewise, switching off is refused while effectively-on flags depend on it,
        // including through a chain.
        std::vector<std::string> missing = MissingFor(catalog, effective, *def);
        if (!missing.empty()) throw RequiresError(def->Key, std::move(missing));
    } else {
        std::vector<std::string> dependents = DependentsOf(catalog, effective, def->Key);
        if (!dependents.empty()) throw RequiredByError(def->Key, std::move(dependents));
    }
}

void CheckChange(const Values& stored, std::string_view key, bool on) {
    CheckChange(kCatalog, stored, key, on);
}

FlagInfo Info(const Values& stored, std::string_view key) {
    const FlagDef* def = Find(key);
    if (def == nullptr) throw base::Error(ErrUnknownFlag);
    return InfoOf(kCatalog, stored, Resolve(stored), *def);
}

std::vector<FlagInfo> Infos(const Values& stored) {
    // Resolved once and shared, so all the entries describe the same state.
    Values effective = Resolve(stored);
    std::vector<FlagInfo> out;
    for (const FlagDef& f : kCatalog) out.push_back(InfoOf(kCatalog, stored, effective, f));
    return out;
}

Values Load(const Context& ctx, FlagLister& flags) {
    return Resolve(flags.List(ctx));
}

QV_JSON_DEFINE(FlagQuestion)
QV_JSON_DEFINE(SetupStatus)
QV_JSON_DEFINE(FlagInfo)

}  // namespace qv::flags
