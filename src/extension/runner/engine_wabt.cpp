// The interpreter backend: wabt 1.0.32 with our patch that lets another thread
// interrupt a running call. A compiled module is its decoded description; an
// invocation builds a store, a module and an instance from it, or takes one
// kept from an earlier invocation and brought back to its initial state.

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/allocations.hpp"
#include "extension/runner/engine.hpp"
#include "extension/runner/engines.hpp"
#include "extension/runner/memory_image.hpp"
#include "extension/wasm_binary.hpp"
#include "extension/wasm_module.hpp"
#include "wabt/binary-reader.h"
#include "wabt/cast.h"
#include "wabt/error-formatter.h"
#include "wabt/interp/binary-reader-interp.h"
#include "wabt/interp/interp.h"

namespace qv::extension::runner {

namespace {

namespace interp = wabt::interp;
using engine::CallOutcome;

// The trap our patch raises in a store that was interrupted, and when the
// pages of a memory could not be mapped.
constexpr std::string_view kInterrupted = "interrupted";
constexpr std::string_view kMemoryNotMapped = "out of memory: memory not allocated";
constexpr std::string_view kHostFailed = "falló una función del host";

constexpr uint32_t kMaxValues = engine::kStackValueBytes / sizeof(interp::Value);
constexpr uint32_t kMaxFrames = engine::kStackFrameBytes / sizeof(interp::Frame);

// What the calls further out on this thread hold while a host function of
// theirs runs: a call nested in it gets only what is left, so re-entering
// through a host function never starts the bound afresh.
struct StackUse {
    uint32_t values = 0;
    uint32_t frames = 0;
};
thread_local StackUse t_outer;

// Counts a thread's stacks as held further out while it lives.
class HeldOutside {
public:
    explicit HeldOutside(const interp::Thread& thread)
        : values_(thread.value_count()), frames_(thread.frame_count()) {
        t_outer.values += values_;
        t_outer.frames += frames_;
    }
    ~HeldOutside() {
        t_outer.values -= values_;
        t_outer.frames -= frames_;
    }
    HeldOutside(const HeldOutside&) = delete;
    HeldOutside& operator=(const HeldOutside&) = delete;

private:
    uint32_t values_;
    uint32_t frames_;
};

// Gives the next calls into `store` on this thread what is left of the bound.
void BoundStacks(interp::Store& store) {
    store.SetStackLimits(kMaxValues - std::min(t_outer.values, kMaxValues),
                         kMaxFrames - std::min(t_outer.frames, kMaxFrames));
}

// Instances kept per module for reuse; more concurrent invocations than
// this make instances that are dropped after use.
constexpr size_t kKeptInstances = 4;

// What the interpreter makes in every module for each function, global,
// segment and table besides their contents, and for the instance itself
// (its store).
constexpr uint64_t kObjectBytes = 256;
constexpr uint64_t kInstanceBytes = uint64_t{256} << 10;
// What compiling makes for a global or a segment: its description and its
// initialiser's.
constexpr uint64_t kInitialisedBytes = 1024;
// What an instance makes for each of the module's parts beside its copy of
// the module's description, until one is made and counted (a function's
// object with its own copy of its description took 270 B).
constexpr uint64_t kInstanceObjectBytes = 384;
// The stacks a call's thread may take: its frames, reserved whole when it
// starts, and its values as they grow.
constexpr uint64_t kStackBytes = engine::kStackValueBytes + engine::kStackFrameBytes;
// A table element, and again while a growing table is copied.
constexpr uint64_t kElementBytes = 2 * sizeof(interp::Ref);
// Compiling writes each instruction as a 4-byte opcode and its immediates
// as 4- or 8-byte words: at most 4 bytes of code for each byte of a function
// body, but for the instructions that begin with these bytes. Counting every
// such byte of the code section (immediates too) bounds the code from above.
uint64_t CodeOfByte(uint8_t b) {
    switch (b) {
        case 0x05:  // else: a branch over the other arm
            return 8;
        case 0x0c:  // br: values dropped and kept (12 bytes), then the branch
        case 0x0f:  // return: the same, then the return
            return 16;
        case 0x0d:  // br_if: a br behind a test, its depth counted apart
            return 24;
        case 0x0e:  // br_table: its count and its default's entry
            return 36;
        case 0x42:  // i64.const: an 8-byte immediate
            return 8;
        default:
            return 4;
    }
}
// What each label of a br_table writes beyond its byte's 4 (three
// instructions: 28 bytes), for as many labels as a module may hold; and the
// return that ends each body.
constexpr uint64_t kLabelCode = 24;
constexpr uint64_t kBodyEndCode = 16;

// The most compiling `wasm` allocates: the code buffer, which doubles as it
// grows (just past a power of two, the new buffer is twice the code while
// the old one, as large as the code, is still held), the descriptions of
// the module's parts and the contents of its segments.
uint64_t CompileCost(std::span<const uint8_t> wasm) {
    const std::string_view module(reinterpret_cast<const char*>(wasm.data()), wasm.size());
    uint64_t code = 0;
    uint64_t objects = 0;
    uint64_t initialised = 0;
    uint64_t contents = 0;
    extension::walkWholeSections(module, [&](uint8_t id, std::string_view content) {
        const uint64_t count = extension::readLeb(content, 5).value;
        if (id == 10) {
            for (const char c : content) code += CodeOfByte(static_cast<uint8_t>(c));
            code += count * kBodyEndCode +
                    kLabelCode * std::min<uint64_t>(content.size(), extension::MaxModuleBranchLabels);
        } else if (id == 9) {
            // At least a byte for each element.
            contents += content.size() * sizeof(interp::ElemExpr);
        } else if (id == 11) {
            contents += content.size();
        } else if (id == 1) {
            // Each parameter or result byte becomes a type in the
            // reader's list, the validator's and the module's.
            contents += content.size() * 3 * sizeof(wabt::Type);
        }
        if (id == 6 || id == 9 || id == 11) {
            // Globals and segments: each with its initialiser, a
            // function of its own (640 B measured for a global).
            initialised += count;
        } else if (id != 0) {
            objects += count;
        }
    });
    return 3 * code + objects * kObjectBytes + initialised * kInitialisedBytes + contents;
}

struct WabtCall final : engine::HostCall {
    interp::Memory::Ptr memory;
    void* user = nullptr;
    std::exception_ptr hostError;
    // Host functions run and calls that failed in this invocation.
    int64_t hostCalls = 0;
    bool failed = false;

    std::span<uint8_t> Memory() override {
        if (!memory) return {};
        return {memory->UnsafeData(), static_cast<size_t>(memory->ByteSize())};
    }
    void* User() override { return user; }
};

// An instance with its store and host functions, and the state it is brought
// back to when it serves another invocation.
struct WabtSlot {
    interp::Store store;
    WabtCall call;
    interp::Module::Ptr module;
    interp::Instance::Ptr instance;
    std::vector<interp::HostFunc::Ptr> hostFuncs;
    bool initialised = false;
    bool kept = false;
    engine::MemoryImage memory;
    std::vector<interp::Value> globals;
    std::vector<interp::RefVec> tables;
    // What it holds of the budget while it waits for reuse.
    uint64_t charge = 0;
    // Whether it served an invocation since the last sweep of idle ones.
    bool used = false;
};

struct WabtModule final : engine::Module {
    interp::ModuleDesc desc;
    std::vector<engine::HostFunc> imports;
    std::optional<engine::ResetPlan> reset;
    engine::Budget* budget = nullptr;
    engine::InstanceBounds bounds;
    // What reading it left allocated (its description and code).
    uint64_t codeBytes = 0;
    // What an instance holds once made, beside its memory: every instance
    // gets a copy of the description and makes its objects. Estimated until
    // one is made, then the most one really held.
    uint64_t instanceEstimate = 0;
    mutable std::atomic<uint64_t> instanceMade{0};
    uint64_t InstanceMade() const {
        const uint64_t made = instanceMade.load();
        return made > 0 ? made : instanceEstimate;
    }
    mutable std::mutex mu;
    mutable std::vector<std::unique_ptr<WabtSlot>> idle;

    ~WabtModule() override {
        for (const auto& slot : idle) budget->Give(slot->charge);
    }
    uint64_t Bytes() const override { return codeBytes; }
    // What an instance may hold while it runs, its memory apart: its tables
    // at their bounds and the stacks of its calls.
    uint64_t InstanceHeap() const {
        return InstanceMade() + bounds.tableElements * kElementBytes + kStackBytes;
    }
    uint64_t InstanceBytes() const override { return InstanceHeap() + bounds.memoryBytes; }

    // What a kept instance holds: what it was made with, its tables and
    // globals as they may have grown and their kept copies, and its memory
    // image twice (the image, and the pages restored from it).
    uint64_t KeptBytes(const WabtSlot& slot) const {
        uint64_t elements = 0;
        for (const interp::RefVec& t : slot.tables) elements += t.size();
        return InstanceMade() + 2 * slot.memory.Bytes() + elements * kElementBytes +
               slot.globals.size() * sizeof(interp::Value);
    }
};

// The objects an instance makes: one for each of the module's parts.
uint64_t ObjectCount(const interp::ModuleDesc& d) {
    return d.funcs.size() + d.imports.size() + d.tables.size() + d.memories.size() + d.globals.size() +
           d.tags.size() + d.exports.size() + d.elems.size() + d.datas.size();
}

// What a compiled module holds by its description: its code, the
// descriptions of its parts and the contents of its segments.
uint64_t DescBytes(const interp::ModuleDesc& d) {
    uint64_t bytes = d.istream.end();
    for (const interp::FuncDesc& f : d.funcs) {
        bytes += kObjectBytes + f.locals.size() * sizeof(interp::LocalDesc);
    }
    for (const interp::DataDesc& data : d.datas) bytes += kObjectBytes + data.data.size();
    for (const interp::ElemDesc& elem : d.elems) {
        bytes += kObjectBytes + elem.elements.size() * sizeof(interp::ElemExpr);
    }
    const size_t others = d.func_types.size() + d.imports.size() + d.tables.size() + d.memories.size() +
                          d.globals.size() + d.tags.size() + d.exports.size();
    return bytes + others * kObjectBytes;
}

engine::ValType ValTypeOf(wabt::Type type) {
    switch (type) {
        case wabt::Type::I32:
            return engine::ValType::I32;
        case wabt::Type::I64:
            return engine::ValType::I64;
        case wabt::Type::F32:
            return engine::ValType::F32;
        case wabt::Type::F64:
            return engine::ValType::F64;
        default:
            return engine::ValType::Unknown;
    }
}

// A value from its raw slot, and back (floats as their bits).
interp::Value ValueOf(uint64_t slot, engine::ValType type) {
    switch (type) {
        case engine::ValType::I64:
            return interp::Value::Make(slot);
        case engine::ValType::F32:
            return interp::Value::Make(std::bit_cast<float>(static_cast<uint32_t>(slot)));
        case engine::ValType::F64:
            return interp::Value::Make(std::bit_cast<double>(slot));
        default:
            return interp::Value::Make(static_cast<uint32_t>(slot));
    }
}
uint64_t SlotOf(const interp::Value& v, engine::ValType type) {
    switch (type) {
        case engine::ValType::I64:
            return v.Get<uint64_t>();
        case engine::ValType::F32:
            return std::bit_cast<uint32_t>(v.Get<float>());
        case engine::ValType::F64:
            return std::bit_cast<uint64_t>(v.Get<double>());
        default:
            return v.Get<uint32_t>();
    }
}

// Whether `actual` is `want`, of numbers only.
bool SameNumbers(const wabt::TypeVector& actual, const std::vector<engine::ValType>& want) {
    if (actual.size() != want.size()) return false;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] == engine::ValType::Unknown || want[i] == engine::ValType::ExternRef ||
            ValTypeOf(actual[i]) != want[i]) {
            return false;
        }
    }
    return true;
}

class WabtInstance final : public engine::Instance {
public:
    WabtInstance(WabtSlot& slot, const WabtModule& m)
        : store_(slot.store),
          module_(*slot.module),
          instance_(*slot.instance),
          call_(slot.call),
          slot_(slot),
          m_(m) {}

    bool HasFunction(std::string_view name) const override { return Find(name).get() != nullptr; }

    bool Initialised() const override { return slot_.initialised; }

    void KeepInitialState() override {
        // State reached through a host function may belong to this invocation.
        if (!m_.reset || call_.hostCalls > 0 || call_.failed) return;
        if (m_.reset->memory) {
            interp::Memory::Ptr memory = store_.UnsafeGet<interp::Memory>(instance_.memories()[0]);
            slot_.memory.Take({memory->UnsafeData(), static_cast<size_t>(memory->ByteSize())});
        }
        for (const auto& [index, type] : m_.reset->globals) {
            slot_.globals.push_back(store_.UnsafeGet<interp::Global>(instance_.globals()[index])->Get());
        }
        for (uint32_t index : m_.reset->tables) {
            slot_.tables.push_back(store_.UnsafeGet<interp::Table>(instance_.tables()[index])->elements());
        }
        slot_.kept = true;
    }

    CallOutcome Call(std::string_view name, const engine::FuncType& type,
                     std::span<const uint64_t> args) override {
        CallOutcome out;
        interp::Func::Ptr fn = Find(name);
        // The interpreter only asserts the arity, and not in its release build.
        if (!fn || args.size() != type.params.size() || !SameNumbers(fn->type().params, type.params) ||
            !SameNumbers(fn->type().results, type.results)) {
            out.message = "no se puede llamar a la función " + std::string(name);
            return out;
        }
        interp::Values params;
        for (size_t i = 0; i < args.size(); ++i) params.push_back(ValueOf(args[i], type.params[i]));
        interp::Values results;
        interp::Trap::Ptr trap;
        const engine::NestedStack nested;
        if (nested.Exhausted()) {
            call_.failed = true;
            out.message = engine::kStackExhausted;
            return out;
        }
        BoundStacks(store_);
        if (wabt::Succeeded(fn->Call(store_, params, results, &trap))) {
            out.status = CallOutcome::Status::Ok;
            for (size_t i = 0; i < results.size(); ++i)
                out.results.push_back(SlotOf(results[i], type.results[i]));
            return out;
        }
        call_.failed = true;
        out.message = trap ? trap->message() : std::string("la llamada falló");
        if (call_.hostError) {
            out.status = CallOutcome::Status::HostFailed;
            out.hostError = std::exchange(call_.hostError, nullptr);
        } else if (store_.interrupted() && out.message == kInterrupted) {
            out.status = CallOutcome::Status::Stopped;
        } else if (out.message == "call stack exhausted" || out.message == "value stack exhausted") {
            out.message = engine::kStackExhausted;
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
    WabtSlot& slot_;
    const WabtModule& m_;
};

// Brings a kept instance back to its state after initialisation; false when
// it cannot be (its memory or a table grew).
bool Restore(WabtSlot& slot, const engine::ResetPlan& plan) {
    if (plan.memory) {
        interp::Memory::Ptr memory = slot.store.UnsafeGet<interp::Memory>(slot.instance->memories()[0]);
        if (!slot.memory.Restore({memory->UnsafeData(), static_cast<size_t>(memory->ByteSize())}))
            return false;
    }
    for (size_t i = 0; i < plan.globals.size(); ++i) {
        slot.store.UnsafeGet<interp::Global>(slot.instance->globals()[plan.globals[i].first])
            ->UnsafeSet(slot.globals[i]);
    }
    for (size_t i = 0; i < plan.tables.size(); ++i) {
        interp::Table::Ptr table =
            slot.store.UnsafeGet<interp::Table>(slot.instance->tables()[plan.tables[i]]);
        const interp::RefVec& kept = slot.tables[i];
        if (table->elements().size() != kept.size()) return false;
        for (size_t k = 0; k < kept.size(); ++k) {
            if (table->elements()[k] != kept[k] && wabt::Failed(table->Set(slot.store, k, kept[k])))
                return false;
        }
    }
    return true;
}

class WabtEngine final : public engine::Engine {
public:
    std::string Name() const override { return "wabt 1.0.32 (intérprete)"; }

    uint64_t CompileBytes(std::span<const uint8_t> wasm) const override {
        // The module's copy and what reading it takes beside.
        return CompileCost(wasm) + wasm.size() + kInstanceBytes;
    }

    std::shared_ptr<const engine::Module> Compile(std::span<const uint8_t> wasm,
                                                  std::vector<engine::HostFunc> imports,
                                                  engine::CompileOptions how, std::string& error,
                                                  const engine::StopHook& onStop) override {
        auto m = std::make_shared<WabtModule>();
        wabt::Errors errors;
        wabt::Features features;
        wabt::ReadBinaryOptions options(features, nullptr, /*read_debug_names=*/false,
                                        /*stop_on_first_error=*/true, /*fail_on_custom_section_error=*/false);
        // Shared with the hook, which may fire on any thread until removed.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        options.stop = stop.get();
        std::function<void()> removeHook;
        if (onStop) removeHook = onStop([stop] { stop->store(true); });
        const base::AllocationCount reading;
        const bool read = wabt::Succeeded(
            interp::ReadBinaryInterp("plugin.wasm", wasm.data(), wasm.size(), options, &errors, &m->desc));
        const int64_t kept = reading.Held();
        if (removeHook) removeHook();
        if (stop->load()) {
            error = "la compilación se detuvo";
            return nullptr;
        }
        if (!read) {
            error = wabt::FormatErrorsToString(errors, wabt::Location::Type::Binary);
            return nullptr;
        }
        m->imports = std::move(imports);
        m->reset = std::move(how.reset);
        m->budget = how.budget;
        m->bounds = how.bounds;
        // Where allocations are not counted, the description's own estimate.
        m->codeBytes = base::AllocationCount::Counting() ? static_cast<uint64_t>(std::max<int64_t>(kept, 0))
                                                         : DescBytes(m->desc);
        m->instanceEstimate = m->codeBytes + ObjectCount(m->desc) * kInstanceObjectBytes + kInstanceBytes;
        return m;
    }

    bool DropKept(const engine::Module& module, bool idleOnly) override {
        const auto& m = static_cast<const WabtModule&>(module);
        std::vector<std::unique_ptr<WabtSlot>> dropped;
        {
            std::lock_guard lock(m.mu);
            auto stays = std::stable_partition(m.idle.begin(), m.idle.end(), [idleOnly](const auto& slot) {
                return std::exchange(slot->used, false) && idleOnly;
            });
            std::move(stays, m.idle.end(), std::back_inserter(dropped));
            m.idle.erase(stays, m.idle.end());
        }
        for (const auto& slot : dropped) m.budget->Give(slot->charge);
        return !dropped.empty();
    }

    bool Run(const engine::Module& module, void* user, const engine::StopHook& onStop,
             const std::function<void(engine::Instance&)>& session, std::string& error,
             bool& stopped) override {
        const auto& m = static_cast<const WabtModule&>(module);
        std::unique_ptr<WabtSlot> slot;
        if (m.reset) {
            std::lock_guard lock(m.mu);
            if (!m.idle.empty()) {
                slot = std::move(m.idle.back());
                m.idle.pop_back();
            }
        }
        // From here the invocation's own reservation covers it.
        if (slot) m.budget->Give(std::exchange(slot->charge, 0));
        if (!slot) slot = std::make_unique<WabtSlot>();
        WabtCall& call = slot->call;
        call.user = user;
        call.hostError = nullptr;
        call.hostCalls = 0;
        call.failed = false;
        // Shared with the hook, which may fire on any thread until it is
        // removed; the lock keeps it from touching the store after that.
        struct Target {
            std::mutex mu;
            interp::Store* store = nullptr;
            bool fired = false;
        };
        auto target = std::make_shared<Target>();
        target->store = &slot->store;
        std::function<void()> removeHook;
        if (onStop) {
            removeHook = onStop([target] {
                std::lock_guard lock(target->mu);
                if (target->store != nullptr) {
                    target->fired = true;
                    target->store->Interrupt();
                }
            });
        }
        struct Unhook {
            std::function<void()>& remove;
            std::shared_ptr<Target>& target;
            bool done = false;
            // Whether the stop fired.
            bool finish() {
                if (!done) {
                    done = true;
                    if (remove) remove();
                }
                std::lock_guard lock(target->mu);
                target->store = nullptr;
                return target->fired;
            }
            ~Unhook() { finish(); }
        } unhook{removeHook, target};

        if (!slot->instance && !instantiate(m, *slot, error, stopped)) return false;
        WabtInstance inst(*slot, m);
        session(inst);
        const bool fired = unhook.finish();
        if (m.reset && m.budget != nullptr && slot->kept && !fired && !call.failed && !call.hostError &&
            !slot->store.interrupted() && Restore(*slot, *m.reset)) {
            keep(m, std::move(slot));
        }
        return true;
    }

private:
    // Puts a restored instance among its module's idle ones when there is
    // a place for it and the budget has room; otherwise it is dropped.
    static void keep(const WabtModule& m, std::unique_ptr<WabtSlot> slot) {
        {
            std::lock_guard lock(m.mu);
            if (m.idle.size() >= kKeptInstances) return;
        }
        const uint64_t charge = m.KeptBytes(*slot);
        if (!m.budget->TakeSpare(charge)) return;
        slot->charge = charge;
        slot->initialised = true;
        slot->used = true;
        slot->call.user = nullptr;
        std::lock_guard lock(m.mu);
        if (m.idle.size() < kKeptInstances) {
            m.idle.push_back(std::move(slot));
            return;
        }
        m.budget->Give(charge);
    }

    static bool instantiate(const WabtModule& m, WabtSlot& slot, std::string& error, bool& stopped) {
        // What the instance allocates is counted as it is made, and stops it
        // past what its invocation set aside (its memory apart, which is
        // mapped for it); what it holds once made is what later ones set
        // aside and what a kept one counts.
        const uint64_t heap = m.InstanceHeap();
        const base::AllocationCount made(
            heap, [](void* store) { static_cast<interp::Store*>(store)->Interrupt(); }, &slot.store);
        const bool ok = instantiateCounted(m, slot, error, stopped);
        // What it holds once made: the threads that ran its initialisers are gone.
        const uint64_t held = static_cast<uint64_t>(std::max<int64_t>(made.Held(), 0));
        uint64_t seen = m.instanceMade.load();
        while (held > seen && !m.instanceMade.compare_exchange_weak(seen, held)) {
        }
        if (made.Over()) {
            constexpr uint64_t kMiB = uint64_t{1} << 20;
            error = "la instancia ocupa más de los " + std::to_string((heap + kMiB - 1) / kMiB) +
                    " MiB de memoria que se le reservaron";
            stopped = false;
            return false;
        }
        return ok;
    }

    static bool instantiateCounted(const WabtModule& m, WabtSlot& slot, std::string& error, bool& stopped) {
        interp::Store& store = slot.store;
        WabtCall& call = slot.call;
        slot.module = interp::Module::New(store, interp::ModuleDesc(m.desc));
        interp::RefVec imports;
        for (size_t i = 0; i < slot.module->desc().imports.size(); ++i) {
            const interp::ImportDesc& imp = slot.module->desc().imports[i];
            auto* type = wabt::dyn_cast<interp::FuncType>(imp.type.type.get());
            if (type == nullptr || i >= m.imports.size()) {
                error = "el módulo importa " + imp.type.module + "." + imp.type.name + ", que no se ofrece";
                stopped = false;
                return false;
            }
            const engine::HostFunc* h = &m.imports[i];
            slot.hostFuncs.push_back(interp::HostFunc::New(
                store, *type,
                [h, &call](interp::Thread& thread, const interp::Values& params, interp::Values& results,
                           interp::Trap::Ptr* trap) noexcept -> wabt::Result {
                    const HeldOutside held(thread);
                    ++call.hostCalls;
                    uint64_t args[16] = {};
                    uint64_t res[16] = {};
                    for (size_t k = 0; k < params.size() && k < 16; ++k) {
                        args[k] = SlotOf(params[k], h->type.params[k]);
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
                        results[k] = ValueOf(res[k], h->type.results[k]);
                    }
                    return wabt::Result::Ok;
                }));
            imports.push_back(slot.hostFuncs.back().ref());
        }
        interp::Trap::Ptr trap;
        BoundStacks(store);
        slot.instance = interp::Instance::Instantiate(store, slot.module.ref(), imports, &trap);
        if (!slot.instance) {
            error = trap ? trap->message() : std::string("no se pudo crear la instancia");
            if (error == kMemoryNotMapped) error = "el sistema no dio memoria para la memoria del módulo";
            stopped = store.interrupted();
            return false;
        }
        const auto& exports = slot.module->export_types();
        for (size_t i = 0; i < exports.size(); ++i) {
            if (exports[i].name == "memory" && exports[i].type->kind == wabt::ExternalKind::Memory) {
                call.memory = store.UnsafeGet<interp::Memory>(slot.instance->exports()[i]);
            }
        }
        return true;
    }
};

}  // namespace

engine::Engine& Interpreter() {
    static WabtEngine engine;
    return engine;
}

}  // namespace qv::extension::runner
