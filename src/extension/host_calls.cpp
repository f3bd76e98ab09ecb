/*
 * Looks up the functions a module may import, estimates the memory a request takes, lists the host
 * calls a manifest gives access to, and checks a module's imports against that manifest. The
 * lookups scan fixed tables in which host calls have dotted names, whereas a module spells them
 * with underscores. Names are therefore matched by converting the table's side, and the dotted
 * name is what comes back. The import check builds on these lookups and reports through the issue
 * list it is given.
 */
#include "extension/host_calls.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "base/json_token.hpp"

namespace qv::extension {

namespace {

// Whether `importName` is `dotted` with every "." read as "_".
bool SameImportName(std::string_view importName, std::string_view dotted) {
    // Each dot becomes exactly one underscore, so lengths must agree; the test also keeps the
    // index below within both texts.
    if (importName.size() != dotted.size()) return false;
    for (size_t i = 0; i < dotted.size(); ++i) {
        const char want = dotted[i] == '.' ? '_' : dotted[i];
        if (importName[i] != want) return false;
    }
    return true;
}

// Gives back the table's dotted name rather than the text passed in, so the result does not depend
// on how long the caller keeps its import name.
std::optional<std::string_view> FindIn(CallGroup group, std::string_view importName) {
    for (const HostCallInfo& call : HostCallTable) {
        if (call.Group == group && SameImportName(importName, call.Name)) return call.Name;
    }
    return std::nullopt;
}

bool Contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// The match is exact, with no dot conversion. The pointer leads into the table, so the caller does
// not own it, and it is null for an unknown name.
const KernelFunction* FindKernelFunction(std::string_view name) {
    for (const KernelFunction& f : KernelFunctions) {
        if (f.Name == name) return &f;
    }
    return nullptr;
}

// Expects the dotted name; the underscore spelling used by imports has to go through
// HostCallOfFunction first.
const HostCallInfo* FindHostCall(std::string_view name) {
    for (const HostCallInfo& call : HostCallTable) {
        if (call.Name == name) return &call;
    }
    return nullptr;
}

// Works from the text alone, before any reader has built something from it. For example, 7 bytes
// that yield four tokens, one of them opening an object, count as 3*7 + 64*4 + 384*1 = 661 bytes.
// An empty request counts as 0.
uint64_t RequestHoldBytes(std::string_view request) {
    // A reader keeps each text once, and a handler a copy or two of it
    // (compacted, hashed, written out). Each token becomes at most an
    // element of a list or a map's entry, 64 bytes with the copy a reader
    // may make of it, and each object at most a record in a list, the
    // largest of which (a change of an entity's schema) is under 384 bytes.
    constexpr uint64_t kCopiesOfTexts = 3;
    constexpr uint64_t kBytesPerToken = 64;
    constexpr uint64_t kBytesPerObject = 384;
    uint64_t tokens = 0;
    uint64_t objects = 0;
    try {
        base::json::Tokenizer tz(request);
        // The End token stops the loop before it is counted.
        for (base::json::TokenKind kind; (kind = tz.Next().kind) != base::json::TokenKind::End;) {
            ++tokens;
            // Adds 1 for the start of an object and 0 otherwise; an array counts through its
            // tokens only.
            objects += kind == base::json::TokenKind::BeginObject;
        }
    } catch (const base::json::Error&) {
        // The readers stop at the same fault, having made nothing of what follows it.
    }
    // The text counts in full even when tokenizing stopped early, while tokens and objects count
    // only up to the fault.
    return kCopiesOfTexts * request.size() + kBytesPerToken * tokens + kBytesPerObject * objects;
}

bool IsAction(std::string_view name) {
    const HostCallInfo* call = FindHostCall(name);
    return call != nullptr && call->Group == CallGroup::Action;
}

bool IsBackgroundRead(std::string_view name) {
    const HostCallInfo* call = FindHostCall(name);
    return call != nullptr && call->Background;
}

// This cannot be undone from the text alone, since "a.b" and "a_b" both give "a_b"; going back
// takes a search of the table.
std::string ImportNameOf(std::string_view dotted) {
    std::string out(dotted);
    std::replace(out.begin(), out.end(), '.', '_');
    return out;
}

std::optional<std::string_view> HostCallOfFunction(CallGroup group, std::string_view importName) {
    return FindIn(group, importName);
}

std::optional<std::string_view> ActionOfHostFunction(std::string_view importName) {
    return FindIn(CallGroup::Action, importName);
}

std::optional<std::string_view> StorageCallOfHostFunction(std::string_view importName) {
    return FindIn(CallGroup::Storage, importName);
}

std::optional<std::string_view> SourcesCallOfHostFunction(std::string_view importName) {
    return FindIn(CallGroup::Sources, importName);
}

std::optional<std::string_view> EntityCallOfHostFunction(std::string_view importName) {
    return FindIn(CallGroup::Entities, importName);
}

// Searches across all groups, so if two calls had the same underscore spelling, the earlier table
// entry would win.
std::optional<std::string_view> HostCallOfFunction(std::string_view importName) {
    for (const HostCallInfo& call : HostCallTable) {
        if (SameImportName(importName, call.Name)) return call.Name;
    }
    return std::nullopt;
}

// The actions come first, as the manifest holds them and without a check against the table. Each
// further group is added whole, in table order, once the manifest declares what it needs: storage
// permission, for instance, brings in every call of the Storage group.
std::vector<std::string> Manifest::HostCalls() const {
    std::vector<std::string> out(Permissions.Actions.begin(), Permissions.Actions.end());
    auto add = [&](CallGroup group) {
        for (const HostCallInfo& call : HostCallTable) {
            if (call.Group == group) out.emplace_back(call.Name);
        }
    };
    if (DeclaresSources()) add(CallGroup::Sources);
    if (Permissions.Storage) add(CallGroup::Storage);
    if (!Permissions.Hosts.empty()) add(CallGroup::Outbound);
    if (DeclaresEmit()) add(CallGroup::Emit);
    if (DeclaresEntities()) add(CallGroup::Entities);
    if (!Imports.empty()) add(CallGroup::Call);
    return out;
}

std::string ImportKindText(ImportKind kind) {
    switch (kind) {
        case ImportKind::Function:
            return "una función";
        case ImportKind::Table:
            return "una tabla";
        case ImportKind::Memory:
            return "una memoria";
        case ImportKind::Global:
            return "un global";
        case ImportKind::Tag:
            return "un tag";
    }
    // Reached only for a value outside the named kinds, which is then shown by its number.
    return base::Format("algo de tipo %d", static_cast<int>(kind));
}

// Collects faults instead of stopping at the first one. Each import adds at most one issue,
// because every branch ends in `continue` or at the end of the loop body.
void checkImports(const Manifest& m, std::span<const Import> imports, bool hasStart, IssueList& issues) {
    constexpr std::string_view path = "plugin.wasm";
    if (hasStart) {
        issues.Addf(
            "start-section-not-allowed", std::string(path),
            "plugin.wasm tiene una función de inicio (sección start); el módulo no puede ejecutar código "
            "antes de que se llame a una de sus funciones");
    }
    for (const Import& imp : imports) {
        if (issues.Full()) return;
        // For messages only; the comparisons below use the names exactly as the module gives them.
        const std::string display = printable(imp.Module) + "." + printable(imp.Name);
        // The kind is checked before the module name, so a memory imported from the host module is
        // reported for its kind and not as an unknown function.
        if (imp.Kind != ImportKind::Function) {
            issues.Addf("import-kind-not-allowed", std::string(path),
                        "el módulo importa %s («%s»); solo se permiten imports de funciones",
                        ImportKindText(imp.Kind), display);
            continue;
        }
        if (imp.Module == ModuleKernel) {
            // The refused names are tried first so that they get their own issue code instead of
            // the general one for unknown functions.
            if (std::find(RefusedKernelFunctions.begin(), RefusedKernelFunctions.end(), imp.Name) !=
                RefusedKernelFunctions.end()) {
                issues.Addf("http-import-not-supported", std::string(path), importText::KernelHTTP, display);
            } else if (FindKernelFunction(imp.Name) == nullptr) {
                issues.Addf("import-not-allowed", std::string(path), importText::KernelUnknown, display);
            }
            continue;
        }
        if (imp.Module == ModuleHost) {
            const std::string_view name = imp.Name;
            auto without = [&](std::string_view message) {
                issues.Addf("import-without-permission", std::string(path), message, display);
            };
            // A recognized name ends the chain even when its permission is present, so the last
            // branch sees only names that belong to none of the groups above it. Permission is
            // tested inside each branch for that reason: as part of the condition, a known call
            // without permission would fall through and be reported as unknown.
            if (FindIn(CallGroup::Outbound, name)) {
                if (m.Permissions.Hosts.empty()) {
                    without(importText::NoHosts);
                }
            } else if (SameImportName(name, ExtensionCall)) {
                if (m.Imports.empty()) {
                    without(importText::NoExtensionImports);
                }
            } else if (SameImportName(name, EmitCall)) {
                if (!m.DeclaresEmit()) {
                    without(importText::NoEmit);
                }
            } else if (StorageCallOfHostFunction(name)) {
                if (!m.Permissions.Storage) {
                    without(importText::NoStorage);
                }
            } else if (EntityCallOfHostFunction(name)) {
                if (!m.DeclaresEntities()) {
                    without(importText::NoEntities);
                }
            } else if (SourcesCallOfHostFunction(name)) {
                if (!m.DeclaresSources()) {
                    without(importText::NoSources);
                }
            } else if (std::optional<std::string_view> action = ActionOfHostFunction(name)) {
                // Compares the dotted name from the table, since the import's own spelling with
                // underscores would not match a permission written with dots.
                if (!Contains(m.Permissions.Actions, *action)) {
                    issues.Addf("import-without-permission", std::string(path), importText::NoAction, display,
                                *action);
                }
            } else {
                issues.Addf("import-not-allowed", std::string(path), importText::HostUnknown, display);
            }
            continue;
        }
        // Function imports from this module are accepted here whatever their name.
        if (imp.Module == ModuleWasi) continue;
        issues.Addf("import-module-not-allowed", std::string(path), importText::ModuleNotAllowed, display,
                    printable(imp.Module));
    }
}

}  // namespace qv::extension
