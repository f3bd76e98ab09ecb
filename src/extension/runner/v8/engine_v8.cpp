// The compiling backend: V8 10.2 of Debian's libnode108, built into a shared
// object of its own that the runner loads on its first extension call, so a
// server without extensions never maps libnode.
//
// One process-wide platform; a pool of isolates, each with one context, taken
// by whichever thread runs an invocation (a nested invocation reuses its
// thread's isolate). A compiled module is a CompiledWasmModule, whose native
// code every isolate shares; each isolate keeps its own module object and
// imports object per module.

#include <libplatform/libplatform.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <v8.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extension/runner/engine.hpp"
#include "extension/runner/memory_image.hpp"
#include "extension/wasm_binary.hpp"

namespace {

namespace eng = qv::extension::runner::engine;
using eng::CallOutcome;

// Growth of an isolate's heap after which an invocation's end collects it.
constexpr size_t kCollectHeapAbove = size_t{8} << 20;
// An instance's own objects on the heap, and what a table element costs
// (the table's array, the dispatch entry of a function table and what they
// hold outside the heap: 33 MiB measured for eight tables of 65,536).
constexpr uint64_t kInstanceBytes = uint64_t{256} << 10;
constexpr uint64_t kElementBytes = 64;
// A compiled module keeps the module's bytes, what it decoded of them and the
// code of the functions called so far. Compiling holds 2 bytes for each byte
// of the module (measured alike for every kind of code: its copy and what
// validating every body decodes), and may make an isolate.
constexpr uint64_t kModuleBytesPerByte = 3;
constexpr uint64_t kCompileBytesPerByte = 3;
// Beside them, what decoding makes for each function (measured: up to 60 B)
// and for each other entry a module declares, whatever its size in the
// module (types, imports, globals, exports, segments: up to 600 B).
constexpr uint64_t kFunctionBytes = 96;
constexpr uint64_t kEntryBytes = 768;

// The entries each section of `wasm` declares, by the count that opens it:
// functions apart from the rest. A module cut short counts what it holds.
std::pair<uint64_t, uint64_t> Entries(std::span<const uint8_t> wasm) {
    uint64_t functions = 0;
    uint64_t others = 0;
    qv::extension::walkWholeSections(
        std::string_view(reinterpret_cast<const char*>(wasm.data()), wasm.size()),
        [&](uint8_t id, std::string_view content) {
            if (id == 0 || id == 8) return;
            const qv::extension::lebRead count = qv::extension::readLeb(content, 5);
            if (count.status == qv::extension::lebRead::Ok)
                (id == 3 || id == 10 ? functions : others) += count.value;
        });
    return {functions, others};
}
// An isolate with its context beside its heap, and the heap of one just made
// (1.5 MiB): after the first (some 7 MiB with what V8 shares between them),
// each adds about 1 MiB to the process.
constexpr uint64_t kIsolateBytes = uint64_t{512} << 10;
constexpr uint64_t kNewHeapBytes = uint64_t{2} << 20;

// Hands a dead memory's pages back to the system at once: V8 unmaps it only
// when it collects the instance.
void Discard(std::span<uint8_t> memory) {
    if (!memory.empty()) madvise(memory.data(), memory.size(), MADV_DONTNEED);
}

v8::Local<v8::String> Str(v8::Isolate* iso, std::string_view s) {
    return v8::String::NewFromUtf8(iso, s.data(), v8::NewStringType::kNormal, static_cast<int>(s.size()))
        .ToLocalChecked();
}

std::string Text(v8::Isolate* iso, const v8::TryCatch& tc) {
    if (tc.HasTerminated()) return "la ejecución se detuvo";
    v8::Local<v8::Value> ex = tc.Exception();
    if (ex.IsEmpty()) return "error desconocido";
    v8::String::Utf8Value s(iso, ex);
    std::string text =
        *s ? std::string(*s, static_cast<size_t>(s.length())) : std::string("error desconocido");
    if (text == "RangeError: Maximum call stack size exceeded") return std::string(eng::kStackExhausted);
    return text;
}

// Instances kept per module and isolate for reuse.
constexpr size_t kKeptInstances = 1;

// What the kept instances of one module hold of the budget. The isolates
// drop those instances when they next can; the module settles the account
// when it goes, so the budget never waits for them.
struct KeptAccount {
    std::mutex mu;
    eng::Budget* budget = nullptr;
    uint64_t held = 0;

    bool Take(uint64_t bytes) {
        std::lock_guard lock(mu);
        if (budget == nullptr || !budget->TakeSpare(bytes)) return false;
        held += bytes;
        return true;
    }
    void Give(uint64_t bytes) {
        std::lock_guard lock(mu);
        if (budget == nullptr) return;
        bytes = std::min(bytes, held);
        held -= bytes;
        budget->Give(bytes);
    }
    void Close() {
        std::lock_guard lock(mu);
        if (budget != nullptr) budget->Give(held);
        held = 0;
        budget = nullptr;
    }
};

class V8Engine;

struct V8Module final : eng::Module {
    V8Engine* engine = nullptr;
    eng::Budget* budget = nullptr;  // what its instances and isolates are counted in
    uint64_t id = 0;
    std::unique_ptr<v8::CompiledWasmModule> compiled;
    std::vector<eng::HostFunc> imports;
    std::optional<eng::ResetPlan> reset;
    uint64_t bytes = 0;
    uint64_t instanceBytes = 0;
    std::shared_ptr<KeptAccount> account = std::make_shared<KeptAccount>();
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    ~V8Module() override;
    uint64_t Bytes() const override { return bytes; }
    uint64_t InstanceBytes() const override { return instanceBytes; }
};

// The stop target: the hook may fire on any thread until it is removed; the
// lock keeps it from terminating an isolate that has moved on.
struct Guard {
    std::mutex mu;
    v8::Isolate* iso = nullptr;
    bool fired = false;
};

struct Invocation final : eng::HostCall {
    v8::Isolate* iso = nullptr;
    v8::Local<v8::Object> memory;
    void* user = nullptr;
    std::exception_ptr hostError;
    Invocation* outer = nullptr;
    std::shared_ptr<Guard> guard;
    // Host functions run and calls that failed in this invocation.
    int64_t hostCalls = 0;
    bool failed = false;
    // The instance was kept for reuse: its memory stays.
    bool kept = false;

    std::span<uint8_t> Memory() override {
        if (memory.IsEmpty()) return {};
        v8::Local<v8::ArrayBuffer> ab = memory.As<v8::WasmMemoryObject>()->Buffer();
        return {static_cast<uint8_t*>(ab->Data()), ab->ByteLength()};
    }
    void* User() override { return user; }
};

thread_local Invocation* t_current = nullptr;

// An instance's exports and the state it is brought back to when it serves
// another invocation.
struct Kept {
    v8::Global<v8::Object> exports;
    eng::MemoryImage memory;
    std::vector<v8::Global<v8::Value>> globals;
    std::vector<std::vector<v8::Global<v8::Value>>> tables;
    // What it holds of the budget while it waits for reuse, and whether it
    // served an invocation since the last sweep of idle ones.
    uint64_t charge = 0;
    bool used = false;

    // The image and the pages restored from it, the tables and the
    // instance's own objects.
    uint64_t Bytes() const {
        uint64_t elements = 0;
        for (const auto& t : tables) elements += t.size();
        return 2 * memory.Bytes() + elements * kElementBytes + kInstanceBytes;
    }
};

// The memory a heap takes from the system: its pages and what V8 allocated
// for it beside them.
uint64_t HeapHeld(v8::HeapStatistics hs) {  // its getters are not const
    return hs.total_physical_size() + hs.malloced_memory();
}

struct Worker {
    v8::Isolate* iso = nullptr;
    v8::Global<v8::Context> ctx;
    v8::Global<v8::Function> instanceCtor;
    // The heap's size (with what it holds outside it) after its last
    // collection, and the memory the heap took when last looked at.
    size_t collectedHeap = 0;
    uint64_t heap = 0;
    // Whether it has garbage to collect since the last sweep (an invocation
    // ran or a module was compiled on it).
    bool ran = false;
    // The budget that counts it while it waits in the pool (and only then:
    // whoever takes it counts it meanwhile), how much it counts, and whether
    // it was taken since the last sweep of idle isolates.
    eng::Budget* budget = nullptr;
    uint64_t charge = 0;
    bool used = false;
    // Modules compiled here, whose objects may stay on the heap until it collects.
    std::vector<std::shared_ptr<std::atomic<bool>>> compiled;
    struct PerModule {
        std::shared_ptr<std::atomic<bool>> alive;
        std::shared_ptr<KeptAccount> account;
        v8::Global<v8::WasmModuleObject> object;
        v8::Global<v8::Object> imports;
        std::vector<std::unique_ptr<Kept>> idle;
        ~PerModule() {
            for (const auto& kept : idle) account->Give(kept->charge);
        }
    };
    std::unordered_map<uint64_t, PerModule> modules;
};

// The JS value of a raw slot of `type` (i64 as a BigInt, the rest as a
// Number), and back.
v8::Local<v8::Value> JsOf(v8::Isolate* iso, uint64_t slot, eng::ValType type) {
    switch (type) {
        case eng::ValType::I64:
            return v8::BigInt::New(iso, static_cast<int64_t>(slot));
        case eng::ValType::F32:
            return v8::Number::New(iso, std::bit_cast<float>(static_cast<uint32_t>(slot)));
        case eng::ValType::F64:
            return v8::Number::New(iso, std::bit_cast<double>(slot));
        default:
            return v8::Integer::New(iso, static_cast<int32_t>(slot));
    }
}
uint64_t SlotOf(v8::Local<v8::Context> ctx, v8::Local<v8::Value> v, eng::ValType type) {
    switch (type) {
        case eng::ValType::I64:
            return v->IsBigInt() ? v.As<v8::BigInt>()->Uint64Value() : 0;
        case eng::ValType::F32:
            return std::bit_cast<uint32_t>(static_cast<float>(v->NumberValue(ctx).FromMaybe(0)));
        case eng::ValType::F64:
            return std::bit_cast<uint64_t>(v->NumberValue(ctx).FromMaybe(0));
        default:
            return static_cast<uint32_t>(v->Int32Value(ctx).FromMaybe(0));
    }
}

bool NumbersOnly(const std::vector<eng::ValType>& types) {
    return std::none_of(types.begin(), types.end(), [](eng::ValType t) {
        return t == eng::ValType::Unknown || t == eng::ValType::ExternRef;
    });
}

// Host function entry. noexcept: no C++ exception may unwind through V8's
// frames. A throwing body ends the invocation by termination, which no wasm
// catch_all can intercept.
void Trampoline(const v8::FunctionCallbackInfo<v8::Value>& info) noexcept {
    v8::Isolate* iso = info.GetIsolate();
    Invocation* inv = t_current;
    if (inv == nullptr || inv->hostError) {
        iso->TerminateExecution();
        return;
    }
    ++inv->hostCalls;
    const auto* h = static_cast<const eng::HostFunc*>(info.Data().As<v8::External>()->Value());
    v8::Local<v8::Context> ctx = iso->GetCurrentContext();
    uint64_t args[16] = {};
    uint64_t results[16] = {};
    for (size_t i = 0; i < h->type.params.size() && i < 16; ++i) {
        args[i] = SlotOf(ctx, info[static_cast<int>(i)], h->type.params[i]);
    }
    try {
        h->body(*inv, args, results);
    } catch (...) {
        inv->hostError = std::current_exception();
    }
    if (inv->hostError) {
        iso->TerminateExecution();
        return;
    }
    if (h->type.results.size() == 1) {
        info.GetReturnValue().Set(JsOf(iso, results[0], h->type.results[0]));
    } else if (h->type.results.size() > 1) {
        std::vector<v8::Local<v8::Value>> values;
        for (size_t i = 0; i < h->type.results.size() && i < 16; ++i)
            values.push_back(JsOf(iso, results[i], h->type.results[i]));
        info.GetReturnValue().Set(v8::Array::New(iso, values.data(), values.size()));
    }
}

// The memory of an export, or empty.
std::span<uint8_t> MemoryOf(v8::Local<v8::Value> memory) {
    if (memory.IsEmpty() || !memory->IsWasmMemoryObject()) return {};
    v8::Local<v8::ArrayBuffer> ab = memory.As<v8::WasmMemoryObject>()->Buffer();
    return {static_cast<uint8_t*>(ab->Data()), ab->ByteLength()};
}

v8::MaybeLocal<v8::Value> Export(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Object> exports,
                                 std::string_view prefix, uint32_t index) {
    return exports->Get(ctx, Str(iso, std::string(prefix) + std::to_string(index)));
}

// Calls method `name` of `object`; empty when it throws.
v8::MaybeLocal<v8::Value> CallMethod(v8::Isolate* iso, v8::Local<v8::Context> ctx,
                                     v8::Local<v8::Object> object, std::string_view name,
                                     std::span<v8::Local<v8::Value>> args) {
    v8::Local<v8::Value> fn;
    if (!object->Get(ctx, Str(iso, name)).ToLocal(&fn) || !fn->IsFunction()) return {};
    return fn.As<v8::Function>()->Call(ctx, object, static_cast<int>(args.size()), args.data());
}

// The state of an instance right after initialisation; null when it cannot
// be read.
std::unique_ptr<Kept> Snapshot(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Object> exports,
                               const eng::ResetPlan& plan) {
    auto kept = std::make_unique<Kept>();
    kept->exports.Reset(iso, exports);
    if (plan.memory) {
        v8::Local<v8::Value> memory;
        if (!exports->Get(ctx, Str(iso, eng::kResetMemory)).ToLocal(&memory)) return nullptr;
        kept->memory.Take(MemoryOf(memory));
    }
    for (const auto& [index, type] : plan.globals) {
        v8::Local<v8::Value> global;
        v8::Local<v8::Value> value;
        if (!Export(iso, ctx, exports, eng::kResetGlobal, index).ToLocal(&global) || !global->IsObject() ||
            !global.As<v8::Object>()->Get(ctx, Str(iso, "value")).ToLocal(&value)) {
            return nullptr;
        }
        kept->globals.emplace_back(iso, value);
    }
    for (uint32_t index : plan.tables) {
        v8::Local<v8::Value> table;
        v8::Local<v8::Value> length;
        if (!Export(iso, ctx, exports, eng::kResetTable, index).ToLocal(&table) || !table->IsObject() ||
            !table.As<v8::Object>()->Get(ctx, Str(iso, "length")).ToLocal(&length) || !length->IsUint32()) {
            return nullptr;
        }
        std::vector<v8::Global<v8::Value>>& entries = kept->tables.emplace_back();
        for (uint32_t i = 0; i < length.As<v8::Uint32>()->Value(); ++i) {
            v8::Local<v8::Value> arg = v8::Integer::NewFromUnsigned(iso, i);
            v8::Local<v8::Value> entry;
            if (!CallMethod(iso, ctx, table.As<v8::Object>(), "get", {&arg, 1}).ToLocal(&entry))
                return nullptr;
            entries.emplace_back(iso, entry);
        }
    }
    return kept;
}

// Brings an instance back to its kept state; false when it cannot be (its
// memory or a table grew, or V8 refused a step).
bool Restore(v8::Isolate* iso, v8::Local<v8::Context> ctx, const Kept& kept, const eng::ResetPlan& plan) {
    v8::Local<v8::Object> exports = kept.exports.Get(iso);
    if (plan.memory) {
        v8::Local<v8::Value> memory;
        if (!exports->Get(ctx, Str(iso, eng::kResetMemory)).ToLocal(&memory)) return false;
        if (!kept.memory.Restore(MemoryOf(memory))) return false;
    }
    for (size_t i = 0; i < plan.globals.size(); ++i) {
        v8::Local<v8::Value> global;
        if (!Export(iso, ctx, exports, eng::kResetGlobal, plan.globals[i].first).ToLocal(&global) ||
            !global->IsObject() ||
            !global.As<v8::Object>()
                 ->Set(ctx, Str(iso, "value"), kept.globals[i].Get(iso))
                 .FromMaybe(false)) {
            return false;
        }
    }
    for (size_t i = 0; i < plan.tables.size(); ++i) {
        v8::Local<v8::Value> table;
        v8::Local<v8::Value> length;
        if (!Export(iso, ctx, exports, eng::kResetTable, plan.tables[i]).ToLocal(&table) ||
            !table->IsObject() || !table.As<v8::Object>()->Get(ctx, Str(iso, "length")).ToLocal(&length) ||
            !length->IsUint32() || length.As<v8::Uint32>()->Value() != kept.tables[i].size()) {
            return false;
        }
        for (uint32_t k = 0; k < kept.tables[i].size(); ++k) {
            v8::Local<v8::Value> args[2] = {v8::Integer::NewFromUnsigned(iso, k), kept.tables[i][k].Get(iso)};
            if (CallMethod(iso, ctx, table.As<v8::Object>(), "set", args).IsEmpty()) return false;
        }
    }
    return true;
}

class V8Instance final : public eng::Instance {
public:
    V8Instance(v8::Isolate* iso, v8::Local<v8::Context> ctx, v8::Local<v8::Object> exports, Invocation& inv,
               const eng::ResetPlan* plan, std::unique_ptr<Kept> kept)
        : iso_(iso),
          ctx_(ctx),
          exports_(exports),
          inv_(inv),
          plan_(plan),
          kept_(std::move(kept)),
          initialised_(kept_ != nullptr) {}

    bool HasFunction(std::string_view name) const override {
        v8::Local<v8::Value> f;
        return exports_->Get(ctx_, Str(iso_, name)).ToLocal(&f) && f->IsFunction();
    }

    bool Initialised() const override { return initialised_; }

    void KeepInitialState() override {
        // State reached through a host function may belong to this invocation.
        if (plan_ == nullptr || inv_.hostCalls > 0 || inv_.failed) return;
        v8::HandleScope hs(iso_);
        v8::TryCatch tc(iso_);
        kept_ = Snapshot(iso_, ctx_, exports_, *plan_);
    }

    // The kept state, when the instance may serve another invocation.
    std::unique_ptr<Kept> TakeKept() { return std::move(kept_); }

    CallOutcome Call(std::string_view name, const eng::FuncType& type,
                     std::span<const uint64_t> args) override {
        CallOutcome out;
        v8::HandleScope hs(iso_);
        v8::TryCatch tc(iso_);
        v8::Local<v8::Value> f;
        if (!exports_->Get(ctx_, Str(iso_, name)).ToLocal(&f) || !f->IsFunction() ||
            args.size() != type.params.size() || !NumbersOnly(type.params) || !NumbersOnly(type.results)) {
            out.message = "no se puede llamar a la función " + std::string(name);
            return out;
        }
        std::vector<v8::Local<v8::Value>> argv;
        for (size_t i = 0; i < args.size(); ++i) argv.push_back(JsOf(iso_, args[i], type.params[i]));
        v8::Local<v8::Value> r;
        const bool ok = f.As<v8::Function>()
                            ->Call(ctx_, v8::Undefined(iso_), static_cast<int>(argv.size()), argv.data())
                            .ToLocal(&r);
        if (!ok || inv_.hostError) inv_.failed = true;
        if (inv_.hostError) {
            out.status = CallOutcome::Status::HostFailed;
            out.hostError = std::exchange(inv_.hostError, nullptr);
            out.message = "falló una función del host";
        } else if (ok) {
            out.status = CallOutcome::Status::Ok;
            if (type.results.size() == 1) {
                out.results.push_back(SlotOf(ctx_, r, type.results[0]));
            } else if (!type.results.empty() && r->IsArray()) {
                // Several results come back as an array.
                for (uint32_t i = 0; i < type.results.size(); ++i) {
                    v8::Local<v8::Value> item;
                    if (!r.As<v8::Array>()->Get(ctx_, i).ToLocal(&item)) item = v8::Undefined(iso_);
                    out.results.push_back(SlotOf(ctx_, item, type.results[i]));
                }
            }
        } else {
            out.message = Text(iso_, tc);
            bool fired;
            {
                std::lock_guard lock(inv_.guard->mu);
                fired = inv_.guard->fired;
            }
            out.status =
                tc.HasTerminated() && fired ? CallOutcome::Status::Stopped : CallOutcome::Status::Trap;
        }
        return out;
    }

private:
    v8::Isolate* iso_;
    v8::Local<v8::Context> ctx_;
    v8::Local<v8::Object> exports_;
    Invocation& inv_;
    const eng::ResetPlan* plan_;
    std::unique_ptr<Kept> kept_;
    bool initialised_;
};

// What a nested invocation gets when no stack is left to make an instance:
// every call traps as the stack's end.
class ExhaustedInstance final : public eng::Instance {
public:
    bool Initialised() const override { return true; }
    void KeepInitialState() override {}
    bool HasFunction(std::string_view) const override { return false; }
    CallOutcome Call(std::string_view, const eng::FuncType&, std::span<const uint64_t>) override {
        CallOutcome out;
        out.message = eng::kStackExhausted;
        return out;
    }
};

// V8 is initialised once per process and never torn down: V8::Dispose cannot
// be followed by another V8::Initialize.
std::once_flag g_once;
bool g_ok = false;
std::string g_err;
std::unique_ptr<v8::Platform> g_platform;

class V8Engine final : public eng::Engine {
public:
    bool Init(std::string& err) {
        std::call_once(g_once, [] {
            // Lazy compilation still reports invalid function bodies when compiling.
            // Code space guarded by memory protection keys (where the processor
            // has them) breaks when isolates on several threads share a module:
            // a first call may run a lazily compiled entry another thread has
            // not finished writing, and the process dies. Without the keys the
            // code space is managed as on processors that lack them.
            const std::string flags = "--wasm-lazy-compilation --no-wasm-memory-protection-keys";
            v8::V8::SetFlagsFromString(flags.c_str(), flags.size());
            // The trap handler (bounds checks by signal) reserves 10 GiB of address
            // space per memory: with an address-space limit every instance would fail.
            struct rlimit as {};
            const bool limited = getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
            if (!limited) v8::V8::EnableWebAssemblyTrapHandler(true);
            g_platform = v8::platform::NewDefaultPlatform(2);
            v8::V8::InitializePlatform(g_platform.get());
            if (!v8::V8::Initialize()) {
                g_err = "no se pudo iniciar V8";
                return;
            }
            g_ok = true;
        });
        if (!g_ok) {
            err = g_err;
            return false;
        }
        allocator_.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
        return true;
    }

    ~V8Engine() override {
        for (Worker* w : all_) {
            {
                v8::Locker locker(w->iso);
                v8::Isolate::Scope is(w->iso);
                w->modules.clear();
                w->instanceCtor.Reset();
                w->ctx.Reset();
            }
            w->iso->Dispose();
            delete w;
        }
    }

    std::string Name() const override { return "V8 " + std::string(v8::V8::GetVersion()); }

    uint64_t CompileBytes(std::span<const uint8_t> wasm) const override {
        const auto [functions, others] = Entries(wasm);
        return wasm.size() * kCompileBytesPerByte + functions * kFunctionBytes + others * kEntryBytes +
               RunBytes();
    }

    bool DropKept(const eng::Module& module, bool idleOnly) override {
        const auto& m = static_cast<const V8Module&>(module);
        bool dropped = false;
        forEachFree([&](Worker& w) { dropped = dropKept(w, m.id, idleOnly) || dropped; });
        return dropped;
    }

    void Sweep() override {
        forEachFree([](Worker& w) {
            // What finished instances and compiles left is garbage whether or
            // not the heap grew since the last collection.
            if (std::exchange(w.ran, false)) collectGarbage(w, 0);
        });
    }

    bool DropIdle(eng::Budget* budget, bool idleOnly) override {
        std::vector<Worker*> idle;
        {
            std::lock_guard lock(poolMu_);
            auto stays = std::stable_partition(free_.begin(), free_.end(), [&](Worker* w) {
                return w->budget != budget || (idleOnly && std::exchange(w->used, false));
            });
            idle.assign(stays, free_.end());
            free_.erase(stays, free_.end());
        }
        for (Worker* w : idle) Dispose(w);
        return !idle.empty();
    }

    uint64_t RunBytes() const override { return kIsolateBytes + kNewHeapBytes; }

    // What closed modules left on isolates nobody uses goes now; one in use
    // lets go of it when its invocation ends.
    void ReleaseClosed() {
        forEachFree([](Worker& w) { collectGarbage(w, std::numeric_limits<size_t>::max()); });
    }

    std::shared_ptr<const eng::Module> Compile(std::span<const uint8_t> wasm,
                                               std::vector<eng::HostFunc> imports,
                                               eng::CompileOptions options, std::string& error,
                                               const eng::StopHook& onStop) override {
        // V8 cannot stop a compilation midway; a stop seen before or after it
        // fails the compilation all the same.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::function<void()> removeHook;
        if (onStop) removeHook = onStop([stop] { stop->store(true); });
        struct Unhook {
            std::function<void()>& remove;
            ~Unhook() {
                if (remove) remove();
            }
        } unhook{removeHook};
        if (stop->load()) {
            error = "la compilación se detuvo";
            return nullptr;
        }
        Worker* w = Take(options.budget);
        w->ran = true;
        std::shared_ptr<V8Module> m;
        {
            v8::Isolate* iso = w->iso;
            v8::Locker locker(iso);
            v8::Isolate::Scope is(iso);
            v8::HandleScope hs(iso);
            v8::Local<v8::Context> ctx = w->ctx.Get(iso);
            v8::Context::Scope cs(ctx);
            v8::TryCatch tc(iso);
            v8::Local<v8::WasmModuleObject> obj;
            if (!v8::WasmModuleObject::Compile(iso, v8::MemorySpan<const uint8_t>(wasm.data(), wasm.size()))
                     .ToLocal(&obj)) {
                error = Text(iso, tc);
            } else {
                m = std::make_shared<V8Module>();
                m->engine = this;
                m->budget = options.budget;
                m->id = nextId_++;
                m->compiled = std::make_unique<v8::CompiledWasmModule>(obj->GetCompiledModule());
                m->imports = std::move(imports);
                m->reset = std::move(options.reset);
                m->account->budget = options.budget;
                m->bytes = wasm.size() * kModuleBytesPerByte;
                m->instanceBytes = kInstanceBytes + options.bounds.memoryBytes +
                                   options.bounds.tableElements * kElementBytes;
                w->compiled.push_back(m->alive);
            }
        }
        Give(w);
        if (stop->load()) {
            error = "la compilación se detuvo";
            return nullptr;
        }
        return m;
    }

    bool Run(const eng::Module& module, void* user, const eng::StopHook& onStop,
             const std::function<void(eng::Instance&)>& session, std::string& error, bool& stopped) override {
        const auto& m = static_cast<const V8Module&>(module);
        Invocation* outer = t_current;
        // Checked before V8 is entered again: near the end of its stack V8
        // refuses steps of making an instance.
        const eng::NestedStack nested;
        if (nested.Exhausted()) {
            ExhaustedInstance inst;
            session(inst);
            return true;
        }
        Worker* w = outer != nullptr ? WorkerOf(outer->iso) : Take(m.budget);
        w->ran = true;
        // Last, once this invocation's handles are gone. A nested one collects
        // too: what its instance left (tables at their bounds) would otherwise
        // stay beside the memory its callers' next calls take. The memory of
        // an instance made here is not a reason to: it is either kept or
        // handed back to the system already.
        struct GiveBack {
            V8Engine* engine;
            Worker* w;
            bool nested;
            size_t madeMemory = 0;
            ~GiveBack() {
                collectGarbage(*w, kCollectHeapAbove + madeMemory);
                if (!nested) engine->Give(w);
            }
        } giveBack{this, w, outer != nullptr};

        v8::Isolate* iso = w->iso;
        v8::Locker locker(iso);
        v8::Isolate::Scope is(iso);
        v8::HandleScope hs(iso);
        v8::Local<v8::Context> ctx = w->ctx.Get(iso);
        v8::Context::Scope cs(ctx);

        Invocation inv;
        inv.iso = iso;
        inv.user = user;
        inv.outer = outer;
        inv.guard = std::make_shared<Guard>();
        inv.guard->iso = iso;
        std::function<void()> removeHook;
        if (onStop) {
            removeHook = onStop([guard = inv.guard] {
                std::lock_guard lock(guard->mu);
                if (guard->iso != nullptr) {
                    guard->fired = true;
                    guard->iso->TerminateExecution();
                }
            });
        }
        t_current = &inv;
        // Undone however the session ends.
        struct Finish {
            Invocation& inv;
            std::function<void()>& removeHook;
            ~Finish() {
                if (!inv.memory.IsEmpty() && !inv.kept) Discard(inv.Memory());
                if (removeHook) removeHook();
                bool fired;
                {
                    std::lock_guard lock(inv.guard->mu);
                    inv.guard->iso = nullptr;
                    fired = inv.guard->fired;
                }
                t_current = inv.outer;
                // Clear only a termination this invocation caused; ask again for
                // one of an invocation further out, which the clearing undid.
                if (fired || inv.iso->IsExecutionTerminating()) {
                    inv.iso->CancelTerminateExecution();
                    bool outerStopped = false;
                    for (Invocation* o = inv.outer; o != nullptr; o = o->outer) {
                        std::lock_guard lock(o->guard->mu);
                        outerStopped = outerStopped || o->guard->fired || o->hostError;
                    }
                    if (outerStopped) inv.iso->TerminateExecution();
                }
            }
        } finish{inv, removeHook};

        v8::TryCatch tc(iso);
        // Fails the instance as V8 failed a step; whether the stop caused it.
        auto failed = [&] {
            error = Text(iso, tc);
            std::lock_guard lock(inv.guard->mu);
            stopped = inv.guard->fired;
            return false;
        };
        v8::Local<v8::Object> imports;
        Worker::PerModule* found = ModuleObject(*w, m, ctx, &imports);
        if (found == nullptr) return failed();
        Worker::PerModule& slot = *found;
        std::unique_ptr<Kept> kept;
        if (!slot.idle.empty()) {
            kept = std::move(slot.idle.back());
            slot.idle.pop_back();
            // From here the invocation's own reservation covers it.
            slot.account->Give(std::exchange(kept->charge, 0));
        }
        v8::Local<v8::Object> exports;
        if (kept) {
            exports = kept->exports.Get(iso);
        } else {
            v8::Local<v8::Value> argv[2] = {slot.object.Get(iso), imports};
            v8::Local<v8::Object> instance;
            v8::Local<v8::Value> got;
            if (!w->instanceCtor.Get(iso)->NewInstance(ctx, 2, argv).ToLocal(&instance) ||
                !instance->Get(ctx, Str(iso, "exports")).ToLocal(&got) || !got->IsObject()) {
                return failed();
            }
            exports = got.As<v8::Object>();
        }
        v8::Local<v8::Value> mem;
        if (exports->Get(ctx, Str(iso, "memory")).ToLocal(&mem) && mem->IsWasmMemoryObject()) {
            inv.memory = mem.As<v8::Object>();
            if (!kept) giveBack.madeMemory = MemoryOf(mem).size();
        }
        V8Instance inst(iso, ctx, exports, inv, m.reset ? &*m.reset : nullptr, std::move(kept));
        session(inst);
        if (m.reset) inv.kept = keep(slot, inst, inv, ctx, *m.reset);
        return true;
    }

private:
    // Collects the heap once it has grown past `grownBy` since the last
    // collection (always with 0): what an instance left (tables grown to
    // their bound are tens of megabytes) would otherwise stay until V8 next
    // needs room, which on an idle isolate is never.
    // Objects of modules closed since are let go of first, and make it
    // collect whatever it grew by: they pin their modules' compiled code.
    static void collectGarbage(Worker& w, size_t grownBy = kCollectHeapAbove) {
        v8::Locker locker(w.iso);
        v8::Isolate::Scope is(w.iso);
        const bool closed = forgetClosed(w);
        v8::HeapStatistics hs;
        w.iso->GetHeapStatistics(&hs);
        const size_t size = hs.total_heap_size() + hs.external_memory();
        if (closed || grownBy == 0 || (size > w.collectedHeap && size - w.collectedHeap >= grownBy)) {
            w.iso->LowMemoryNotification();
            w.iso->GetHeapStatistics(&hs);
            w.collectedHeap = hs.total_heap_size() + hs.external_memory();
        }
        w.heap = HeapHeld(hs);
    }

    // Runs `fn` on each isolate nobody uses, one at a time, each taken from
    // the pool meanwhile so invocations that start find the others free.
    void forEachFree(const std::function<void(Worker&)>& fn) {
        std::vector<Worker*> seen;
        for (;;) {
            Worker* w = nullptr;
            {
                std::lock_guard lock(poolMu_);
                auto it = std::find_if(free_.begin(), free_.end(), [&](Worker* f) {
                    return std::find(seen.begin(), seen.end(), f) == seen.end();
                });
                if (it == free_.end()) return;
                w = *it;
                free_.erase(it);
            }
            seen.push_back(w);
            fn(*w);
            // Still counted as it was; what a collection freed goes back.
            if (w->budget != nullptr && w->charge > IdleCharge(*w)) {
                w->budget->Give(w->charge - IdleCharge(*w));
                w->charge = IdleCharge(*w);
            }
            std::lock_guard lock(poolMu_);
            free_.push_back(w);
        }
    }

    // Objects of modules closed since pin their compiled code: drop them;
    // whether there were any. With the isolate locked.
    static bool forgetClosed(Worker& w) {
        const size_t before = w.modules.size() + w.compiled.size();
        for (auto it = w.modules.begin(); it != w.modules.end();) {
            it = it->second.alive->load() ? std::next(it) : w.modules.erase(it);
        }
        std::erase_if(w.compiled, [](const auto& alive) { return !alive->load(); });
        return w.modules.size() + w.compiled.size() != before;
    }

    // Puts the instance back in its module's slot, brought back to its state
    // after initialisation, when nothing in this invocation stands against it
    // and the budget has room; whether it did.
    static bool keep(Worker::PerModule& slot, V8Instance& inst, Invocation& inv, v8::Local<v8::Context> ctx,
                     const eng::ResetPlan& plan) {
        std::unique_ptr<Kept> kept = inst.TakeKept();
        if (!kept || inv.failed || inv.hostError || slot.idle.size() >= kKeptInstances) return false;
        {
            std::lock_guard lock(inv.guard->mu);
            if (inv.guard->fired) return false;
        }
        if (inv.iso->IsExecutionTerminating()) return false;
        v8::HandleScope hs(inv.iso);
        v8::TryCatch tc(inv.iso);
        if (!Restore(inv.iso, ctx, *kept, plan)) return false;
        const uint64_t charge = kept->Bytes();
        if (!slot.account->Take(charge)) return false;
        kept->charge = charge;
        kept->used = true;
        slot.idle.push_back(std::move(kept));
        return true;
    }

    // Drops the kept instances of module `id` on an isolate nobody uses;
    // whether it dropped any.
    static bool dropKept(Worker& w, uint64_t id, bool idleOnly) {
        v8::Locker locker(w.iso);
        v8::Isolate::Scope is(w.iso);
        v8::HandleScope hs(w.iso);
        v8::Local<v8::Context> ctx = w.ctx.Get(w.iso);
        v8::Context::Scope cs(ctx);
        v8::TryCatch tc(w.iso);
        forgetClosed(w);
        auto found = w.modules.find(id);
        if (found == w.modules.end()) return false;
        Worker::PerModule& slot = found->second;
        auto stays = std::stable_partition(slot.idle.begin(), slot.idle.end(), [idleOnly](const auto& kept) {
            return std::exchange(kept->used, false) && idleOnly;
        });
        const bool dropped = stays != slot.idle.end();
        for (auto it = stays; it != slot.idle.end(); ++it) {
            v8::Local<v8::Value> memory;
            if ((*it)->exports.Get(w.iso)->Get(ctx, Str(w.iso, eng::kResetMemory)).ToLocal(&memory)) {
                Discard(MemoryOf(memory));
            }
            slot.account->Give((*it)->charge);
        }
        slot.idle.erase(stays, slot.idle.end());
        // What they held on the heap goes now, not when the isolate next runs short.
        return dropped;
    }

    Worker* NewWorker() {
        auto* w = new Worker;
        v8::Isolate::CreateParams params;
        params.array_buffer_allocator = allocator_.get();
        w->iso = v8::Isolate::New(params);
        v8::Locker locker(w->iso);
        v8::Isolate::Scope is(w->iso);
        v8::HandleScope hs(w->iso);
        v8::Local<v8::Context> ctx = v8::Context::New(w->iso);
        v8::Context::Scope cs(ctx);
        w->ctx.Reset(w->iso, ctx);
        v8::Local<v8::Object> wasm =
            ctx->Global()->Get(ctx, Str(w->iso, "WebAssembly")).ToLocalChecked().As<v8::Object>();
        w->instanceCtor.Reset(w->iso,
                              wasm->Get(ctx, Str(w->iso, "Instance")).ToLocalChecked().As<v8::Function>());
        v8::HeapStatistics heap;
        w->iso->GetHeapStatistics(&heap);
        w->heap = HeapHeld(heap);
        return w;
    }

    // What an isolate waiting in the pool is counted for, in whole MiB of
    // heap so that its small changes from one run to the next move nothing.
    static uint64_t IdleCharge(const Worker& w) {
        constexpr uint64_t kMiB = uint64_t{1} << 20;
        return kIsolateBytes + (std::max<uint64_t>(w.heap, kNewHeapBytes) + kMiB - 1) / kMiB * kMiB;
    }

    // Isolates are made on demand, one pool for each budget, and kept while
    // they serve: as many as ran at once, until a sweep finds them idle or
    // the budget needs their room. The caller counts the one it takes.
    Worker* Take(eng::Budget* budget) {
        Worker* w = nullptr;
        {
            std::lock_guard lock(poolMu_);
            auto it = std::find_if(free_.rbegin(), free_.rend(),
                                   [budget](const Worker* f) { return f->budget == budget; });
            if (it != free_.rend()) {
                w = *it;
                free_.erase(std::next(it).base());
            }
        }
        if (w == nullptr) {
            w = NewWorker();
            w->budget = budget;
            std::lock_guard lock(poolMu_);
            all_.push_back(w);
        } else if (w->charge > 0) {
            budget->Give(std::exchange(w->charge, 0));
        }
        w->used = true;
        return w;
    }

    // Back to its pool, counted by its budget while it waits there; one the
    // budget has no room for is disposed of instead.
    void Give(Worker* w) {
        if (w->budget != nullptr) {
            const uint64_t charge = IdleCharge(*w);
            if (!w->budget->TakeSpare(charge)) {
                Dispose(w);
                return;
            }
            w->charge = charge;
        }
        std::lock_guard lock(poolMu_);
        free_.push_back(w);
    }

    // Disposes of an isolate out of the pool and gives back what its budget
    // counted, its kept instances' included.
    void Dispose(Worker* w) {
        {
            v8::Locker locker(w->iso);
            v8::Isolate::Scope is(w->iso);
            w->modules.clear();
            w->compiled.clear();
            w->instanceCtor.Reset();
            w->ctx.Reset();
        }
        w->iso->Dispose();
        if (w->budget != nullptr && w->charge > 0) w->budget->Give(w->charge);
        {
            std::lock_guard lock(poolMu_);
            std::erase(all_, w);
        }
        delete w;
    }

    Worker* WorkerOf(v8::Isolate* iso) {
        std::lock_guard lock(poolMu_);
        for (Worker* w : all_) {
            if (w->iso == iso) return w;
        }
        return nullptr;
    }

    // Null when V8 refused a step (a stop or the stack's end pending).
    Worker::PerModule* ModuleObject(Worker& w, const V8Module& m, v8::Local<v8::Context> ctx,
                                    v8::Local<v8::Object>* imports) {
        v8::Isolate* iso = w.iso;
        forgetClosed(w);
        auto found = w.modules.find(m.id);
        if (found != w.modules.end()) {
            *imports = found->second.imports.Get(iso);
            return &found->second;
        }
        v8::Local<v8::WasmModuleObject> obj;
        if (!v8::WasmModuleObject::FromCompiledModule(iso, *m.compiled).ToLocal(&obj)) return nullptr;
        v8::Local<v8::Object> imp = v8::Object::New(iso);
        for (const eng::HostFunc& h : m.imports) {
            v8::Local<v8::String> modName = Str(iso, h.module);
            v8::Local<v8::Value> existing;
            if (!imp->Get(ctx, modName).ToLocal(&existing)) return nullptr;
            v8::Local<v8::Object> ns;
            if (existing->IsObject()) {
                ns = existing.As<v8::Object>();
            } else {
                ns = v8::Object::New(iso);
                if (!imp->Set(ctx, modName, ns).FromMaybe(false)) return nullptr;
            }
            v8::Local<v8::Function> fn;
            if (!v8::Function::New(ctx, Trampoline, v8::External::New(iso, const_cast<eng::HostFunc*>(&h)),
                                   static_cast<int>(h.type.params.size()), v8::ConstructorBehavior::kThrow)
                     .ToLocal(&fn) ||
                !ns->Set(ctx, Str(iso, h.name), fn).FromMaybe(false)) {
                return nullptr;
            }
        }
        auto& slot = w.modules[m.id];
        slot.alive = m.alive;
        slot.account = m.account;
        slot.object.Reset(iso, obj);
        slot.imports.Reset(iso, imp);
        *imports = imp;
        return &slot;
    }

    std::unique_ptr<v8::ArrayBuffer::Allocator> allocator_;
    std::mutex poolMu_;
    std::vector<Worker*> free_;
    std::vector<Worker*> all_;
    std::atomic<uint64_t> nextId_{1};
};

V8Module::~V8Module() {
    alive->store(false);
    account->Close();
    if (engine != nullptr) engine->ReleaseClosed();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) eng::Engine* qv_v8_engine_create(
    const eng::Options* options, std::string* error) {
    (void)options;
    auto e = std::make_unique<V8Engine>();
    if (!e->Init(*error)) return nullptr;
    return e.release();
}
