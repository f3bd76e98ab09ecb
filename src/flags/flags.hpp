#pragma once

// Store-wide feature flags: the fixed catalogue, the effective values (a flag
// is on only while everything it requires is on), the check that refuses a
// change breaking a requirement, and the first-run setup questions.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "domain/errors.hpp"

namespace qv::flags {

inline constexpr std::string_view FlagLots = "lots";
inline constexpr std::string_view FlagBlockExpiredLots = "block-expired-lots";
inline constexpr std::string_view FlagKits = "kits";
inline constexpr std::string_view FlagRoles = "roles";

// One catalogue row; fixed data, never serialised as such.
struct FlagDef {
    std::string Key;
    std::string Module;
    std::string Title;
    std::string Help;
    std::vector<std::string> Requires;
    bool Default = false;
};

// The catalogue in its order. Its requirements form no cycle.
std::span<const FlagDef> Catalog();

// The catalogue row of `key`, or nullptr.
const FlagDef* Find(std::string_view key);
const FlagDef* Find(std::span<const FlagDef> catalog, std::string_view key);

// The title of `key`, or the key itself when it has no catalogue row.
std::string Title(std::string_view key);

// A setup question as served.
struct FlagQuestion {
    std::string Id;
    std::string Text;
    std::string Help;
    std::vector<std::string> Flags;
};
QV_JSON_FIELDS(FlagQuestion, (Id, "id"), (Text, "text"), (Help, "help"), (Flags, "flags"))

// A fresh copy of the setup questions, in order.
std::vector<FlagQuestion> Questions();

// What the first-run screen needs: whether an administrator still has to be
// created, and the questions that choose the first feature modules.
struct SetupStatus {
    bool NeedsSetup = false;
    std::vector<FlagQuestion> Questions;
};
QV_JSON_FIELDS(SetupStatus, (NeedsSetup, "needsSetup"), (Questions, "questions"))

// "invalid-answer": an answer whose key is not a setup question id.
extern const domain::Error ErrInvalidAnswer;

// The flags that the answers switch on, in catalogue order, each once. Every
// answer key must be a question id, whatever its value (ErrInvalidAnswer).
std::vector<std::string> SetupFlags(const std::map<std::string, bool>& answers);

// A flag as shown to the administrator.
struct FlagInfo {
    std::string Key;
    std::string Module;
    std::string Title;
    std::string Help;
    std::vector<std::string> Requires;
    bool Enabled = false;
    bool Effective = false;
    bool CanEnable = false;
    bool CanDisable = false;
    std::vector<std::string> BlockedBy;
    std::vector<std::string> RequiredBy;
};
QV_JSON_FIELDS(FlagInfo, (Key, "key"), (Module, "module"), (Title, "title"), (Help, "help"),
               (Requires, "requires"), (Enabled, "enabled"), (Effective, "effective"),
               (CanEnable, "canEnable"), (CanDisable, "canDisable"), (BlockedBy, "blockedBy"),
               (RequiredBy, "requiredBy"))

// "unknown flag": CheckChange of a key outside the catalogue.
inline constexpr base::Sentinel ErrUnknownFlag{"unknown flag"};

// Switching `Flag` on lacks the required flags in `Missing` (catalogue order).
class RequiresError : public base::Error {
public:
    RequiresError(std::string flag, std::vector<std::string> missing);
    std::string Flag;
    std::vector<std::string> Missing;
};

// Switching `Flag` off would break the effectively-on flags in `Dependents`,
// which need it directly or through others (catalogue order).
class RequiredByError : public base::Error {
public:
    RequiredByError(std::string flag, std::vector<std::string> dependents);
    std::string Flag;
    std::vector<std::string> Dependents;
};

// Flag key -> on/off.
using Values = std::map<std::string, bool>;

// The effective value of every catalogue flag (one entry each, nothing else)
// from the stored values, where a missing key takes its default.
Values Resolve(const Values& stored);
Values Resolve(std::span<const FlagDef> catalog, const Values& stored);

// Throws ErrUnknownFlag, RequiresError or RequiredByError when setting `key`
// to `on` is not allowed; returns when it is (also when the effective value
// already is `on`).
void CheckChange(const Values& stored, std::string_view key, bool on);
void CheckChange(std::span<const FlagDef> catalog, const Values& stored, std::string_view key, bool on);

// The administrator's view of catalogue flag `key` (ErrUnknownFlag otherwise).
FlagInfo Info(const Values& stored, std::string_view key);

// The administrator's view of every catalogue flag, in catalogue order.
std::vector<FlagInfo> Infos(const Values& stored);

// What Load reads: every flag value ever stored for the tenant; flags never set
// are missing. The storage contract's flag repository provides it.
class FlagLister {
public:
    virtual ~FlagLister() = default;
    virtual Values List(const Context& ctx) = 0;
};

// The effective values from the stored ones; a read failure propagates unchanged.
Values Load(const Context& ctx, FlagLister& flags);

// The same over a store whose Flags() gives its flag repository (by pointer or
// by reference), so callers write Load(ctx, store).
template <class Store>
    requires requires(Store& s) { s.Flags(); }
Values Load(const Context& ctx, Store& store) {
    auto&& repo = store.Flags();
    if constexpr (requires { repo->List(ctx); }) {
        return Resolve(repo->List(ctx));
    } else {
        return Resolve(repo.List(ctx));
    }
}

}  // namespace qv::flags
