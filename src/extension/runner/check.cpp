// Whether a package's module will run here: it must compile with the engine
// the invocations use, import only what is offered with the exact types, and
// shape the functions its manifest names as they are called.

#include <set>
#include <vector>

#include "base/format.hpp"
#include "extension/functions.hpp"
#include "extension/host_calls.hpp"
#include "extension/manifest.hpp"
#include "extension/runner/budget.hpp"
#include "extension/runner/engines.hpp"
#include "extension/runner/module_cache.hpp"
#include "extension/runner/module_info.hpp"
#include "extension/runner/plugin.hpp"
#include "extension/runner/runner.hpp"

namespace qv::extension::runner {

namespace {

constexpr std::string_view kPath = "plugin.wasm";

struct Issues {
    std::vector<Issue> list;  // no cap: every problem is reported
    template <class... Args>
    void Add(std::string_view code, std::string path, std::string_view format, const Args&... args) {
        list.push_back(Issue{std::string(code), std::move(path), base::Format(format, args...)});
    }
};

std::string signatureOf(std::string_view module, std::string_view name,
                        const std::vector<engine::HostFunc>& table, bool& found) {
    for (const engine::HostFunc& h : table) {
        if (h.module == module && h.name == name) {
            found = true;
            return Signature(h.type);
        }
    }
    found = false;
    return {};
}

void checkKernel(const ImportInfo& imp, const std::string& text, const std::string& sig, Issues& issues) {
    for (std::string_view refused : RefusedKernelFunctions) {
        if (imp.name == refused) {
            issues.Add("http-import-not-supported", std::string(kPath), importText::KernelHTTP, text);
            return;
        }
    }
    const KernelFunction* k = FindKernelFunction(imp.name);
    if (k == nullptr) {
        issues.Add("import-not-allowed", std::string(kPath), importText::KernelUnknown, text);
    } else if (sig != k->Signature) {
        issues.Add("import-signature-mismatch", std::string(kPath),
                   "el módulo importa «%s» con la firma «%s»; la correcta es «%s»", text, sig,
                   std::string(k->Signature));
    }
}

void checkHostCall(const Manifest& m, const std::set<std::string, std::less<>>& actions,
                   const ImportInfo& imp, const std::string& text, const std::string& sig, Issues& issues) {
    const std::string& name = imp.name;
    auto without = [&](std::string_view format) {
        issues.Add("import-without-permission", std::string(kPath), format, text);
    };
    bool enabled = false;
    if (HostCallOfFunction(CallGroup::Outbound, name)) {
        enabled = !m.Permissions.Hosts.empty();
        if (!enabled) without(importText::NoHosts);
    } else if (name == ImportNameOf(ExtensionCall)) {
        enabled = !m.ExtensionImports().empty();
        if (!enabled) without(importText::NoExtensionImports);
    } else if (name == ImportNameOf(EmitCall)) {
        enabled = m.DeclaresEmit();
        if (!enabled) without(importText::NoEmit);
    } else if (StorageCallOfHostFunction(name)) {
        enabled = m.Permissions.Storage;
        if (!enabled) without(importText::NoStorage);
    } else if (EntityCallOfHostFunction(name)) {
        enabled = m.DeclaresEntities();
        if (!enabled) without(importText::NoEntities);
    } else if (SourcesCallOfHostFunction(name)) {
        enabled = m.DeclaresSources();
        if (!enabled) without(importText::NoSources);
    } else if (std::optional<std::string_view> action = ActionOfHostFunction(name)) {
        enabled = actions.contains(*action);
        if (!enabled) {
            issues.Add("import-without-permission", std::string(kPath), importText::NoAction, text,
                       std::string(*action));
        }
    } else {
        issues.Add("import-not-allowed", std::string(kPath), importText::HostUnknown, text);
        return;
    }
    if (enabled && sig != HostCallSignature) {
        issues.Add("import-signature-mismatch", std::string(kPath),
                   "el módulo importa «%s» con la firma «%s»; la correcta es «%s»", text, sig,
                   std::string(HostCallSignature));
    }
}

}  // namespace

void Runner::Check(const Context& ctx, const extension::Package& package) {
    const budgetLine line{*this, logsBudget()};
    if (!package.Manifest) throw base::Error("runner: Check sin paquete o sin manifest");
    const Manifest& m = *package.Manifest;
    const std::span<const uint8_t> wasm(reinterpret_cast<const uint8_t*>(package.Wasm.data()),
                                        package.Wasm.size());
    auto invalid = [](std::string_view why) {
        return ValidationError({Issue{"invalid-wasm", std::string(kPath),
                                      base::Format("plugin.wasm no se puede compilar: %s", firstLine(why))}});
    };
    // The engine takes the module as it would run it.
    std::vector<uint8_t> capped;
    try {
        capped = CapModule(wasm, limits_.MaxPages, limits_.MaxTableElements);
    } catch (const std::exception& e) {
        throw invalid(e.what());
    }
    engine::Engine& engine = this->engine();
    // What compiling holds comes out of the one budget, as the cache's
    // compiles do; the room, once found, serves both compiles below, and
    // waiting for it is not part of the check's time.
    Reservation compiling;
    try {
        // The package's whole module is held meanwhile, not only the capped
        // copy: custom sections are most of some packages.
        compiling = reserveCompile(ctx, engine, capped, wasm.size() + capped.size(), true);
    } catch (const Error& e) {
        if (e.Kind != ErrKind::Busy) throw;
        throw extension::CheckBusyError(e.Message);
    }
    auto [limited, cancel] = base::WithTimeout(
        ctx, std::chrono::duration_cast<Context::Duration>(limits_.CompileTimeout), timers_);
    const base::CancelOnExit cancelOnExit(cancel);
    // Running out of the check's own time, in either compile, says the
    // server is busy, never that the module is wrong.
    auto outOfTime = [&](const std::exception_ptr& err) {
        if (ctx.Done()) return std::make_exception_ptr(base::Errorf("runner: compilar el módulo: %w", err));
        return std::make_exception_ptr(extension::CheckBusyError(compileTookTooLong()));
    };

    // Compiled on its own, outside the cache, only to see that the engine takes it.
    ModuleInfo info;
    {
        // Gone before the second compile, which makes its own.
        const std::vector<uint8_t> module = std::move(capped);
        std::string error;
        // Bounded by what was set aside, less the two copies held already.
        const uint64_t copies = wasm.size() + module.size();
        const boundedCompile bounded(limited, compiling.Bytes() - std::min(compiling.Bytes(), copies));
        const bool compiled =
            !limited.Done() &&
            engine.Compile(module, {}, engine::CompileOptions{std::nullopt, {}, budget_.get()}, error,
                           bounded.Hook()) != nullptr;
        if (limited.Done()) std::rethrow_exception(outOfTime(limited.Err()));
        try {
            bounded.ThrowIfOver();
        } catch (const std::exception& e) {
            throw invalid(e.what());
        }
        if (!compiled) throw invalid(error);
        try {
            info = ReadModuleInfo(wasm);
        } catch (const std::exception& e) {
            throw invalid(e.what());
        }
    }

    std::set<std::string, std::less<>> actions(m.Permissions.Actions.begin(), m.Permissions.Actions.end());
    Issues issues;
    bool importsMemory = false;
    for (const ImportInfo& imp : info.imports) {
        if (imp.kind == ExternKind::Memory) importsMemory = true;
        if (imp.kind != ExternKind::Func) continue;
        const std::string text = imp.module + "." + imp.name;
        const std::string sig = Signature(imp.type);
        if (imp.module == ModuleKernel) {
            checkKernel(imp, text, sig, issues);
        } else if (imp.module == ModuleHost) {
            checkHostCall(m, actions, imp, text, sig, issues);
        } else if (imp.module == ModuleWasi) {
            bool found = false;
            const std::string want = signatureOf(imp.module, imp.name, WasiFunctions(), found);
            if (!found) {
                issues.Add("import-not-allowed", std::string(kPath),
                           "el módulo importa «%s», que WASI no tiene", text);
            } else if (sig != want) {
                issues.Add("import-signature-mismatch", std::string(kPath),
                           "el módulo importa «%s» con la firma «%s»; la correcta es «%s»", text, sig, want);
            }
        } else {
            issues.Add("import-module-not-allowed", std::string(kPath), importText::ModuleNotAllowed, text,
                       imp.module);
        }
    }
    if (importsMemory) {
        issues.Add("import-kind-not-allowed", std::string(kPath),
                   "el módulo importa una memoria; solo se permiten imports de funciones");
    }
    // Named functions are called with no arguments and give nothing or one
    // i32; one the module does not export is the package reader's to report.
    for (const FunctionRef& f : Functions(m)) {
        const ExportInfo* e = info.Export(f.Name, ExternKind::Func);
        if (e == nullptr) continue;
        const bool shapeOK = e->type.params.empty() &&
                             (e->type.results.empty() ||
                              (e->type.results.size() == 1 && e->type.results[0] == engine::ValType::I32));
        if (!shapeOK) {
            issues.Add("invalid-function-shape", f.Path,
                       "la función «%s» tiene la firma «%s»; debe recibir cero parámetros y devolver a lo "
                       "sumo un i32",
                       f.Name, Signature(e->type));
        }
    }
    if (!issues.list.empty()) throw ValidationError(std::move(issues.list));

    if (package.Sha256.empty()) return;
    try {
        entry* e = cache_->acquire(limited, package.Sha256,
                                   [&] { return compile(limited, package, true, std::move(compiling)); });
        cache_->release(e);
    } catch (const std::exception& e) {
        // The module compiled once already within this time: running out of
        // it now says the same.
        if (limited.Done()) std::rethrow_exception(outOfTime(std::current_exception()));
        // What the runner still refuses at compile time makes it one that
        // cannot run here.
        throw invalid(e.what());
    }
}

}  // namespace qv::extension::runner
