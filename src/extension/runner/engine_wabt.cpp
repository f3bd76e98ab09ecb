// The interpreter backend: wabt 1.0.32 with our patch that lets another thread
// interrupt a running call. A compiled module is its decoded description; each
// invocation builds a store, a module and an instance from it.

#include <mutex>
#include <utility>

#include "extension/runner/engine.hpp"
#include "extension/runner/engines.hpp"
#include "wabt/binary-reader.h"
#include "wabt/cast.h"
#include "wabt/error-formatter.h"
#include "wabt/interp/binary-reader-interp.h"
#include "wabt/interp/interp.h"

namespace qv::extension::runner {

namespace {

namespace interp = wabt::interp;
using engine::CallOutcome;

// The trap our patch raises in a store that was interrupted.
constexpr std::string_view kInterrupted = "interrupted";
constexpr std::string_view kHostFailed = "falló una función del host";

struct WabtModule final : engine::Module {
    interp::ModuleDesc desc;
    std::vector<engine::HostFunc> imports;
};

struct WabtCall final : engine::HostCall {
    interp::Memory::Ptr memory;
    void* user = nullptr;
    std::exception_ptr hostError;

    std::span<uint8_t> Memory() override {
        if (!memory) return {};
        return {memory->UnsafeData(), static_cast<size_t>(memory->ByteSize())};
    }
    void* User() override { return user; }
};

uint64_t Slot(const interp::Value& v, wabt::Type type) {
    return type == wabt::Type::I64 ? v.Get<uint64_t>() : v.Get<uint32_t>();
}

class WabtInstance final : public engine::Instance {
public:
    WabtInstance(interp::Store& store, interp::Module& module, interp::Instance& instance, WabtCall& call)
        : store_(store), module_(module), instance_(instance), call_(call) {}

    bool HasFunction(std::string_view name) const override { return Find(name).get() != nullptr; }

    CallOutcome Call(std::string_view name, std::span<const uint64_t> args) override {
        CallOutcome out;
        interp::Func::Ptr fn = Find(name);
        // The interpreter only asserts the arity, and not in its release build.
        if (!fn || fn->type().params.size() != args.size()) {
            out.message = "no se puede llamar a la función " + std::string(name);
            return out;
        }
        interp::Values params;
        for (size_t i = 0; i < args.size(); ++i) {
            params.push_back(fn->type().params[i] == wabt::Type::I64
                                 ? interp::Value::Make(args[i])
                                 : interp::Value::Make(uint32_t(args[i])));
        }
        interp::Values results;
        interp::Trap::Ptr trap;
        if (wabt::Succeeded(fn->Call(store_, params, results, &trap))) {
            out.status = CallOutcome::Status::Ok;
            for (size_t i = 0; i < results.size(); ++i)
                out.results.push_back(Slot(results[i], fn->type().results[i]));
            return out;
        }
        out.message = trap ? trap->message() : std::string("la llamada falló");
        if (call_.hostError) {
            out.status = CallOutcome::Status::HostFailed;
            out.hostError = std::exchange(call_.hostError, nullptr);
        } else if (store_.interrupted() && out.message == kInterrupted) {
            out.status = CallOutcome::Status::Stopped;
        }
        return out;
    }

private:
    interp::Func::Ptr Find(std::string_view name) const {
        const auto& exports = module_.export_types();
        for (size_t i = 0; i < exports.size(); ++i) {
            if (exports[i].name == name && exports[i].type->kind == wabt::ExternalKind::Func) {
                return store_.UnsafeGet<interp::Func>(instance_.exports()[i]);
            }
        }
        return {};
    }

    interp::Store& store_;
    interp::Module& module_;
    interp::Instance& instance_;
    WabtCall& call_;
};

class WabtEngine final : public engine::Engine {
public:
    std::string Name() const override { return "wabt 1.0.32 (intérprete)"; }

    std::shared_ptr<const engine::Module> Compile(std::span<const uint8_t> wasm,
                                                  std::vector<engine::HostFunc> imports,
                                                  std::string& error) override {
        auto m = std::make_shared<WabtModule>();
        wabt::Errors errors;
        wabt::Features features;
        wabt::ReadBinaryOptions options(features, nullptr, /*read_debug_names=*/false,
                                        /*stop_on_first_error=*/true, /*fail_on_custom_section_error=*/false);
        if (wabt::Failed(interp::ReadBinaryInterp("plugin.wasm", wasm.data(), wasm.size(), options, &errors,
                                                  &m->desc))) {
            error = wabt::FormatErrorsToString(errors, wabt::Location::Type::Binary);
            return nullptr;
        }
        m->imports = std::move(imports);
        return m;
    }

    bool Run(const engine::Module& module, void* user, const engine::StopHook& onStop,
             const std::function<void(engine::Instance&)>& session, std::string& error,
             bool& stopped) override {
        const auto& m = static_cast<const WabtModule&>(module);
        interp::Store store;
        WabtCall call;
        call.user = user;
        // Shared with the hook, which may fire on any thread until it is
        // removed; the lock keeps it from touching the store after that.
        struct Target {
            std::mutex mu;
            interp::Store* store = nullptr;
        };
        auto target = std::make_shared<Target>();
        target->store = &store;
        std::function<void()> removeHook;
        if (onStop) {
            removeHook = onStop([target] {
                std::lock_guard lock(target->mu);
                if (target->store != nullptr) target->store->Interrupt();
            });
        }
        struct Unhook {
            std::function<void()>& remove;
            std::shared_ptr<Target>& target;
            ~Unhook() {
                if (remove) remove();
                std::lock_guard lock(target->mu);
                target->store = nullptr;
            }
        } unhook{removeHook, target};

        interp::Module::Ptr mod = interp::Module::New(store, interp::ModuleDesc(m.desc));
        interp::RefVec imports;
        std::vector<interp::HostFunc::Ptr> keep;
        for (size_t i = 0; i < mod->desc().imports.size(); ++i) {
            const interp::ImportDesc& imp = mod->desc().imports[i];
            auto* type = wabt::dyn_cast<interp::FuncType>(imp.type.type.get());
            if (type == nullptr || i >= m.imports.size()) {
                error = "el módulo importa " + imp.type.module + "." + imp.type.name + ", que no se ofrece";
                stopped = false;
                return false;
            }
            const engine::HostFunc* h = &m.imports[i];
            keep.push_back(interp::HostFunc::New(
                store, *type,
                [h, &call](interp::Thread& thread, const interp::Values& params, interp::Values& results,
                           interp::Trap::Ptr* trap) noexcept -> wabt::Result {
                    uint64_t args[16] = {};
                    uint64_t res[16] = {};
                    for (size_t k = 0; k < params.size() && k < 16; ++k) {
                        args[k] = h->type.params[k] == engine::ValType::I64 ? params[k].Get<uint64_t>()
                                                                            : params[k].Get<uint32_t>();
                    }
                    try {
                        h->body(call, args, res);
                    } catch (...) {
                        if (!call.hostError) call.hostError = std::current_exception();
                    }
                    if (call.hostError) {
                        *trap = interp::Trap::New(thread.store(), std::string(kHostFailed));
                        return wabt::Result::Error;
                    }
                    for (size_t k = 0; k < h->type.results.size() && k < results.size(); ++k) {
                        results[k] = h->type.results[k] == engine::ValType::I64
                                         ? interp::Value::Make(res[k])
                                         : interp::Value::Make(static_cast<uint32_t>(res[k]));
                    }
                    return wabt::Result::Ok;
                }));
            imports.push_back(keep.back().ref());
        }
        interp::Trap::Ptr trap;
        interp::Instance::Ptr instance = interp::Instance::Instantiate(store, mod.ref(), imports, &trap);
        if (!instance) {
            error = trap ? trap->message() : std::string("no se pudo crear la instancia");
            stopped = store.interrupted();
            return false;
        }
        const auto& exports = mod->export_types();
        for (size_t i = 0; i < exports.size(); ++i) {
            if (exports[i].name == "memory" && exports[i].type->kind == wabt::ExternalKind::Memory) {
                call.memory = store.UnsafeGet<interp::Memory>(instance->exports()[i]);
            }
        }
        WabtInstance inst(store, *mod, *instance, call);
        session(inst);
        return true;
    }
};

}  // namespace

engine::Engine& Interpreter() {
    static WabtEngine engine;
    return engine;
}

}  // namespace qv::extension::runner
