/*
 * Reads and switches feature modules on top of the flags library and its repository. Switching
 * needs a signed-in user; lookup, comparison, requirement check and write then share one
 * transaction. The library's requirement exceptions become 409 errors that hold a readable
 * sentence and the keys concerned.
 */
#include "service/flags.hpp"

#include <string>

#include "base/json.hpp"
#include "service/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

const domain::Error ErrUnknownFlag = domain::NotFound("unknown-flag", "El módulo no existe.");

namespace {

constexpr std::string_view kReadFailed = "No se pudieron consultar los módulos.";

// Gives display titles for the sentence, separated by commas; keyList keeps the raw keys for the
// error details.
std::string joinTitles(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& key : keys) {
        if (!out.empty()) out += ", ";
        out += flags::Title(key);
    }
    return out;
}

base::json::Value keyList(const std::vector<std::string>& keys) {
    base::json::Value::Array out;
    for (const std::string& key : keys) out.emplace_back(key);
    return out;
}

// The change check, worded for the administrator.
void checkChange(const flags::Values& stored, std::string_view key, bool on) {
    try {
        flags::CheckChange(stored, key, on);
    } catch (const flags::RequiresError& e) {
        throw domain::NewError(409, "flag-requires", "Primero enciende: " + joinTitles(e.Missing) + ".")
            .With("blockedBy", keyList(e.Missing));
    } catch (const flags::RequiredByError& e) {
        throw domain::NewError(409, "flag-required-by", "Primero apaga: " + joinTitles(e.Dependents) + ".")
            .With("requiredBy", keyList(e.Dependents));
    }
}

}  // namespace

flags::Values FlagsModule::Effective(const Context& ctx, store::Store& st) {
    return guarded(kReadFailed, [&] { return flags::Load(ctx, st); });
}

std::vector<flags::FlagInfo> FlagsModule::Catalog() {
    return guarded(kReadFailed, [&] { return flags::Infos(st_.Flags()->List(Context())); });
}

flags::FlagInfo FlagsModule::Set(const domain::User* acting, std::string_view key, bool on) {
    const domain::User& user = requireUser(acting);
    const Context ctx;
    flags::FlagInfo out;
    guarded("No se pudo guardar el módulo.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            flags::Values stored = tx.Flags()->List(ctx);
            const flags::FlagDef* def = flags::Find(key);
            if (def == nullptr) throw ErrUnknownFlag;
            auto found = stored.find(def->Key);
            // A flag without a stored row counts as its default, so setting it to that default
            // writes nothing.
            const bool current = found != stored.end() ? found->second : def->Default;
            // Compares the stored state, not the effective one: a module stored on but held off by
            // a requirement can still be switched off.
            if (current != on) {
                checkChange(stored, key, on);
                tx.Flags()->Set(ctx, key, on, user.Id, now_.Now());
                // The map was read before the write; without this second read the returned entry
                // would show the old state.
                stored = tx.Flags()->List(ctx);
            }
            out = flags::Info(stored, key);
        });
    });
    return out;
}

}  // namespace qv::service
