/*
 * Compiles a WebAssembly plug-in against a fixed set of host functions and runs one exported
 * function of it per call. CompilePlugin matches the module's imports with the kernel, WASI and
 * user functions, wraps their bodies, caps the module's memory and tables and hands the result to
 * the engine. CallPlugin then builds a fresh PluginCall, which holds that call's blocks,
 * variables, output and error text, and passes it to the engine as the user pointer, from which
 * the host functions get it back through PluginCall::Of. Failures inside host functions are thrown
 * as exceptions and come back in CallResult. Memory is charged to the budget before it is taken,
 * so a refusal leaves nothing to undo.
 */
#include "extension/runner/plugin.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/format.hpp"

namespace qv::extension::runner {

using engine::FuncType;
using engine::HostCall;
using engine::HostFunc;

// Keeps the status beside the message so that CallPlugin can tell an exit with 0, which is a
// success, from the others.
ExitError::ExitError(int status)
    : base::Error(base::Format("el módulo salió con el estado %d", status)), status_(status) {}

namespace {
// The budget is asked in steps of this much, not for every block.
constexpr uint64_t kCoverStep = uint64_t{1} << 20;
// Chunks of entries from this size on get pages of their own.
constexpr size_t kMappedChunk = size_t{64} << 10;

// What a chunk of `bytes` takes from the system.
uint64_t chunkBytes(size_t bytes) {
    // Mapped chunks are charged by their mapped size, smaller ones by exactly what was asked.
    // Allocation and release both go through here, so the same `bytes` gives the same charge on
    // both sides.
    return bytes >= kMappedChunk ? base::MappedSize(bytes) : bytes;
}
}  // namespace

// Opens an empty reservation that grows with each chunk. With a null budget none is opened, and
// the tests of held_ below skip the accounting.
entryChunks::entryChunks(memoryBudget* budget) {
    if (budget != nullptr) held_ = budget->TryReserve(0);
}

// Charges first, then allocates. A chunk of 65535 bytes comes from operator new and one of 65536
// from mapped pages. It never returns null: a refused charge and a failed allocation both throw
// the same out-of-memory error.
void* entryChunks::do_allocate(size_t bytes, size_t alignment) {
    const bool mapped = bytes >= kMappedChunk;
    const uint64_t takes = chunkBytes(bytes);
    if (held_ && !held_.Grow(takes)) throw base::Error(std::string(kOutOfMemory));
    void* p =
        mapped ? base::MapPages(takes) : ::operator new(bytes, std::align_val_t(alignment), std::nothrow);
    if (p == nullptr) {
        // The charge was taken before the allocation failed, so it must be returned here or the
        // budget would stay short by this chunk.
        if (held_) held_.Shrink(takes);
        throw base::Error(std::string(kOutOfMemory));
    }
    return p;
}

// `bytes` must be the size given to do_allocate, since it alone decides whether the chunk is
// unmapped or deleted and how much charge is returned.
void entryChunks::do_deallocate(void* p, size_t bytes, size_t alignment) {
    const uint64_t takes = chunkBytes(bytes);
    if (bytes >= kMappedChunk) {
        base::UnmapPages(p, takes);
    } else {
        ::operator delete(p, bytes, std::align_val_t(alignment));
    }
    if (held_) held_.Shrink(takes);
}

// The entry chunks keep a reservation of their own on the same budget; held_ here covers only the
// block memory.
PluginCall::PluginCall(const CallSetup& setup, std::span<const uint8_t> input, const PluginLimits& limits)
    : setup_(setup), input_(input), limits_(limits), chunks_(setup.budget) {
    if (setup_.budget != nullptr) held_ = setup_.budget->TryReserve(0);
}

// Brings the charge in line with `memory` bytes of block memory. When it must grow it asks for at
// least one step, and if that is refused for just what is missing: with nothing held and 64 KiB
// needed it tries 1 MiB, then 64 KiB. Only when both fail does it throw.
void PluginCall::cover(uint64_t memory) {
    if (!held_) return;
    // Slack up to two steps is kept, so that small changes do not go back to the budget. With 5
    // MiB held and 2 MiB needed, the slack of 3 MiB passes the limit and 2 MiB are returned, which
    // leaves 3 MiB held: the need plus one step.
    if (memory <= held_.Bytes()) {
        // What a grown buffer left behind is given back, a step at a time.
        if (held_.Bytes() - memory > 2 * kCoverStep) held_.Shrink(held_.Bytes() - memory - kCoverStep);
        return;
    }
    const uint64_t more = memory - held_.Bytes();
    if (!held_.Grow(std::max(more, kCoverStep)) && !held_.Grow(more))
        throw base::Error(std::string(kOutOfMemory));
}

// Valid only for calls made under CallPlugin, which passes the address of its PluginCall to the
// engine's Run as the user pointer.
PluginCall& PluginCall::Of(HostCall& call) {
    return *static_cast<PluginCall*>(call.User());
}

// Gives the offset of a block of `length` bytes, or 0 when the length is zero or the page limit
// leaves no room. It reuses a freed block if one fits and otherwise takes new space at top_. A
// refused budget throws instead of giving 0.
uint64_t PluginCall::Alloc(uint64_t length) {
    if (length == 0) return 0;
    // The smallest freed block that is large enough. It is not split: a request for 40 bytes
    // served by a block of 100 records length 40 and capacity 100, so that freeing it later offers
    // all 100 again. Its old content is not cleared.
    auto reuse = free_.lower_bound(length);
    if (reuse != free_.end()) {
        const uint64_t offset = reuse->second;
        blocks_[offset] = BlockInfo{length, reuse->first};
        free_.erase(reuse);
        return offset;
    }
    const uint64_t cap = uint64_t{limits_.maxPages} * kPageBytes;
    // Testing `length > cap` first keeps `cap - length` from wrapping below zero.
    if (length > cap || top_ > cap - length) return 0;
    // Rounds the end of the new block up to whole pages: top_ at kPageBytes - 1 and a length of 2
    // give two pages. As cap is itself a whole number of pages, the rounded size never passes it.
    const uint64_t size = (top_ + length + kPageBytes - 1) / kPageBytes * kPageBytes;
    if (size > memory_.Capacity()) {
        // Its pages move to the larger range as they are: the old and the
        // new are never held at once.
        const uint64_t capacity = std::min<uint64_t>(std::max<uint64_t>(size, 2 * memory_.Capacity()), cap);
        // The charge comes before the range grows; if the budget refuses, this throws with the
        // memory and the block tables unchanged.
        cover(capacity);
        if (!memory_.Reserve(capacity)) throw base::Error(std::string(kOutOfMemory));
    }
    // Charges what the memory really reserved, and lets cover return any slack, also when no
    // growth was needed.
    cover(memory_.Capacity());
    const uint64_t offset = top_;
    top_ += length;
    if (top_ > memory_.size()) memory_.Resize(size);
    blocks_[offset] = BlockInfo{length, length};
    return offset;
}

// An offset that starts no live block is ignored, so freeing a block twice in a row does nothing
// the second time. The block goes to the free list under its capacity, not its current length;
// neighbours are not merged and top_ does not go down.
void PluginCall::Free(uint64_t offset) {
    auto it = blocks_.find(offset);
    if (it == blocks_.end()) return;
    free_.emplace(it->second.capacity, offset);
    blocks_.erase(it);
}

// An offset that starts no live block gives 0 rather than an error, unlike Block.
uint64_t PluginCall::Length(uint64_t offset) const {
    auto it = blocks_.find(offset);
    return it == blocks_.end() ? 0 : it->second.length;
}

// Accepts only the exact start of a live block, not an offset inside one. The view points into
// memory_, whose pages may move when Alloc grows it, so copy the text before allocating again.
std::string_view PluginCall::Block(uint64_t offset) const {
    // What alloc(0) gives: the empty block.
    if (offset == 0) return {};
    auto it = blocks_.find(offset);
    if (it == blocks_.end()) throw base::Errorf("el desplazamiento %d no es un bloque de memoria", offset);
    return {reinterpret_cast<const char*>(memory_.data() + offset), static_cast<size_t>(it->second.length)};
}

// `bytes` must not point into memory_: Alloc may move the memory before the copy is made. Empty
// input gives 0, which Block reads back as the empty block.
uint64_t PluginCall::NewBlock(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const uint64_t offset = Alloc(bytes.size());
    if (offset == 0) throw base::Errorf("no caben %d bytes en la memoria del núcleo", bytes.size());
    std::memcpy(memory_.data() + offset, bytes.data(), bytes.size());
    return offset;
}

// Checks against the whole memory, not against one block, so a range may span several. The span is
// good only until the memory next grows.
std::span<uint8_t> PluginCall::Bytes(uint64_t offset, uint64_t length) {
    // Compares by subtraction because `offset + length` could wrap. With 65536 bytes, offset 65534
    // and length 8, only 2 bytes are left and the access throws.
    if (offset > memory_.size() || length > memory_.size() - offset) {
        throw base::Errorf("acceso fuera de la memoria del núcleo (desplazamiento %d, %d bytes)", offset,
                           length);
    }
    return {memory_.data() + offset, static_cast<size_t>(length)};
}

void PluginCall::SetOutput(uint64_t offset, uint64_t length) {
    // Called only for its range check, which throws before the output range is changed.
    Bytes(offset, length);
    outOffset_ = offset;
    outLength_ = length;
}

// Returns a copy, since the memory goes away with the PluginCall. The bytes are read now, so
// writes the module made after setting the output are included.
std::vector<uint8_t> PluginCall::Output() {
    std::span<uint8_t> out = Bytes(outOffset_, outLength_);
    return {out.begin(), out.end()};
}

// Copies the text, so the module may free the block afterwards. Offset 0 clears an error set
// earlier.
void PluginCall::SetError(uint64_t offset) {
    if (offset == 0) {
        errorText_.reset();
        return;
    }
    errorText_ = std::string(Block(offset));
}

std::optional<std::string> PluginCall::VarGet(std::string_view key) const {
    auto it = vars_.find(key);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
}

// Sets a variable, or removes it when `value` is empty of any string. The new total is worked out
// in a local first, so going past the limit throws with the old value and the count untouched.
void PluginCall::VarSet(std::string key, std::optional<std::string> value) {
    int64_t bytes = varBytes_;
    auto it = vars_.find(key);
    // The old entry counts with its key, as the new one does. Replacing a 10-byte value by one of
    // 4 under a 2-byte key takes off 12 and adds 6, so the total falls by 6.
    if (it != vars_.end()) bytes -= static_cast<int64_t>(it->first.size() + it->second.size());
    if (!value) {
        if (it != vars_.end()) vars_.erase(it);
        varBytes_ = bytes;
        return;
    }
    bytes += static_cast<int64_t>(key.size() + value->size());
    if (bytes > limits_.maxVarBytes) {
        throw base::Errorf("las variables del módulo pasarían de %d bytes", limits_.maxVarBytes);
    }
    varBytes_ = bytes;
    vars_[std::move(key)] = std::move(*value);
}

namespace {

// The kernel's and WASI's functions take and give only these two.
using enum engine::ValType;

// The plug-in ABI numbers log levels from trace 0 to error 4.
constexpr int kAbiInfo = 2;

HostFunc Kernel(std::string name, FuncType type, engine::HostBody body) {
    return HostFunc{std::string(kKernelModule), std::move(name), std::move(type), std::move(body)};
}

HostFunc LogFunc(std::string name, int level) {
    return Kernel(std::move(name), {{I64}, {}}, [level](HostCall& c, const uint64_t* a, uint64_t*) {
        PluginCall& p = PluginCall::Of(c);
        // The block is looked up before the level is tested, so a bad offset fails the call even
        // for a message that would not be logged.
        std::string_view message = p.Block(a[0]);
        if (level >= kMinLogLevel && p.Setup().log) p.Setup().log(level, message);
    });
}

// Copies instead of casting the pointer, because a module may load from an offset that is not
// aligned for T. The caller must pass at least sizeof(T) bytes.
template <class T>
T LoadLE(std::span<const uint8_t> bytes) {
    T v;
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
}

// Builds the table of functions offered under the kernel module. Arguments and results travel as
// 64-bit slots, in the order of the declared type. The bodies do no checks of their own on
// offsets: Block, Bytes and the input reader throw on a bad one.
std::vector<HostFunc> MakeKernel() {
    std::vector<HostFunc> k;
    k.push_back(Kernel("alloc", {{I64}, {I64}}, [](HostCall& c, const uint64_t* a, uint64_t* r) {
        r[0] = PluginCall::Of(c).Alloc(a[0]);
    }));
    k.push_back(Kernel("free", {{I64}, {}},
                       [](HostCall& c, const uint64_t* a, uint64_t*) { PluginCall::Of(c).Free(a[0]); }));
    k.push_back(Kernel("length", {{I64}, {I64}}, [](HostCall& c, const uint64_t* a, uint64_t* r) {
        r[0] = PluginCall::Of(c).Length(a[0]);
    }));
    // Does the same lookup as "length", so an unknown offset gives 0 here too.
    k.push_back(Kernel("length_unsafe", {{I64}, {I64}}, [](HostCall& c, const uint64_t* a, uint64_t* r) {
        r[0] = PluginCall::Of(c).Length(a[0]);
    }));
    k.push_back(Kernel("load_u8", {{I64}, {I32}}, [](HostCall& c, const uint64_t* a, uint64_t* r) {
        r[0] = PluginCall::Of(c).Bytes(a[0], 1)[0];
    }));
    k.push_back(Kernel("load_u64", {{I64}, {I64}}, [](HostCall& c, const uint64_t* a, uint64_t* r) {
        r[0] = LoadLE<uint64_t>(PluginCall::Of(c).Bytes(a[0], 8));
    }));
    k.push_back(Kernel("store_u8", {{I64, I32}, {}}, [](HostCall& c, const uint64_t* a, uint64_t*) {
        // Keeps only the low 8 bits of the argument: 0x1FF stores 0xFF.
        PluginCall::Of(c).Bytes(a[0], 1)[0] = static_cast<uint8_t>(a[1]);
    }));
    k.push_back(Kernel("store_u64", {{I64, I64}, {}}, [](HostCall& c, const uint64_t* a, uint64_t*) {
        std::memcpy(PluginCall::Of(c).Bytes(a[0], 8).data(), &a[1], 8);
    }));
    k.push_back(Kernel("input_length", {{}, {I64}}, [](HostCall& c, const uint64_t*, uint64_t* r) {
        r[0] = PluginCall::Of(c).Input().size();
    }));
    // The input stays apart from the block memory and has its own bounds check, again by
    // subtraction so that a huge offset cannot wrap.
    auto input = [](HostCall& c, uint64_t offset, uint64_t length) {
        std::span<const uint8_t> in = PluginCall::Of(c).Input();
        if (offset > in.size() || length > in.size() - offset) {
            throw base::Errorf("lectura fuera de la entrada (desplazamiento %d de %d bytes)", offset,
                               in.size());
        }
        return in.subspan(offset, length);
    };
    k.push_back(Kernel("input_load_u8", {{I64}, {I32}}, [input](HostCall& c, const uint64_t* a, uint64_t* r) {
        r[0] = input(c, a[0], 1)[0];
    }));
    k.push_back(
        Kernel("input_load_u64", {{I64}, {I64}}, [input](HostCall& c, const uint64_t* a, uint64_t* r) {
            r[0] = LoadLE<uint64_t>(input(c, a[0], 8));
        }));
    k.push_back(Kernel("output_set", {{I64, I64}, {}}, [](HostCall& c, const uint64_t* a, uint64_t*) {
        PluginCall::Of(c).SetOutput(a[0], a[1]);
    }));
    k.push_back(Kernel("error_set", {{I64}, {}},
                       [](HostCall& c, const uint64_t* a, uint64_t*) { PluginCall::Of(c).SetError(a[0]); }));
    // No configuration values are ever given to a module.
    k.push_back(
        Kernel("config_get", {{I64}, {I64}}, [](HostCall&, const uint64_t*, uint64_t* r) { r[0] = 0; }));
    k.push_back(Kernel("var_get", {{I64}, {I64}}, [](HostCall& c, const uint64_t* a, uint64_t* r) {
        PluginCall& p = PluginCall::Of(c);
        // VarGet returns a copy, which NewBlock needs because it may move the memory. A missing
        // variable and one holding an empty string both give the module 0.
        std::optional<std::string> value = p.VarGet(p.Block(a[0]));
        r[0] = value ? p.NewBlock(*value) : 0;
    }));
    k.push_back(Kernel("var_set", {{I64, I64}, {}}, [](HostCall& c, const uint64_t* a, uint64_t*) {
        PluginCall& p = PluginCall::Of(c);
        std::string key(p.Block(a[0]));
        std::optional<std::string> value;
        // A value offset of 0 removes the variable. Since alloc(0) also gives 0, a module that
        // stores an empty block removes it as well.
        if (a[1] != 0) value = std::string(p.Block(a[1]));
        p.VarSet(std::move(key), std::move(value));
    }));
    // A fixed answer, which does not follow kMinLogLevel; the real filter is in LogFunc.
    k.push_back(Kernel("get_log_level", {{}, {I32}},
                       [](HostCall&, const uint64_t*, uint64_t* r) { r[0] = kAbiInfo; }));
    k.push_back(LogFunc("log_trace", kLogTrace));
    k.push_back(LogFunc("log_debug", kLogDebug));
    k.push_back(LogFunc("log_info", kLogInfo));
    k.push_back(LogFunc("log_warn", kLogWarn));
    k.push_back(LogFunc("log_error", kLogError));
    return k;
}

// Returns a pointer into `list`, so the list must outlive its use; null when no name matches.
const HostFunc* FindIn(const std::vector<HostFunc>& list, std::string_view name) {
    for (const HostFunc& h : list) {
        if (h.name == name) return &h;
    }
    return nullptr;
}

std::string ImportText(const ImportInfo& imp) {
    return imp.module + "." + imp.name;
}

std::string_view KindText(ExternKind kind) {
    switch (kind) {
        case ExternKind::Func:
            return "una función";
        case ExternKind::Table:
            return "una tabla";
        case ExternKind::Memory:
            return "una memoria";
        case ExternKind::Global:
            return "una global";
        case ExternKind::Tag:
            return "una etiqueta";
    }
    return "algo";
}

}  // namespace

// Built once, on first use, and then shared by later compilations, which copy an entry before
// wrapping its body.
const std::vector<HostFunc>& KernelFunctions() {
    static const std::vector<HostFunc> kernel = MakeKernel();
    return kernel;
}

// Turns a context into the hook an engine expects: the engine hands over `fire`, which is tied to
// the end of ctx, and gets back a function that removes the tie. The context is captured by value,
// so the hook may outlive the caller's reference.
engine::StopHook StopHookOf(const Context& ctx) {
    return [ctx](std::function<void()> fire) -> std::function<void()> {
        base::AfterFuncStop stop = base::AfterFunc(ctx, std::move(fire));
        return [stop] { stop(); };
    };
}

// Takes the larger of the estimate from the parts and the amount measured while compiling.
uint64_t CompiledPlugin::Bytes() const {
    // The module's own description beside the engine's.
    uint64_t bytes = module_->Bytes() + sizeof(CompiledPlugin);
    for (const ImportInfo& i : info_.imports) bytes += i.module.size() + i.name.size() + sizeof(ImportInfo);
    for (const ExportInfo& e : info_.exports) bytes += e.name.size() + sizeof(ExportInfo);
    return std::max(bytes, made_);
}

// Stops a compilation by either of two causes, the context ending or the byte count passing
// maxBytes, through the one `fire` the engine registers. The hook and the count both hold `this`,
// so the object must stay where it is while they are in use.
boundedCompile::boundedCompile(const Context& ctx, uint64_t maxBytes)
    : max_(maxBytes),
      hook_([this, ctx](std::function<void()> fire) -> std::function<void()> {
          // The engine registers its stop on this thread, where the count
          // that may fire it runs.
          fire_ = fire;
          std::function<void()> remove = StopHookOf(ctx)(std::move(fire));
          return [this, remove = std::move(remove)] {
              remove();
              fire_ = nullptr;
          };
      }),
      count_(maxBytes, &boundedCompile::over, this) {}

// With no stop registered this does nothing; the excess is still found by ThrowIfOver once the
// compilation returns.
void boundedCompile::over(void* self) {
    auto* b = static_cast<boundedCompile*>(self);
    if (b->fire_) b->fire_();
}

void boundedCompile::ThrowIfOver() const {
    if (!count_.Over()) return;
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    // Rounds up to whole MiB, so a limit of 1.5 MiB is reported as 2 and a small one never as 0.
    throw base::Errorf("compilar el módulo ocupa más de los %d MiB de memoria que se le reservaron",
                       (max_ + kMiB - 1) / kMiB);
}

namespace {

// The most one instance may hold by what the module declares, within the bounds.
engine::InstanceBounds boundsOf(const ModuleInfo& info, const PluginLimits& limits) {
    // A memory the module imports adds nothing, so memoryBytes then keeps its default.
    engine::InstanceBounds b;
    if (info.memory && !info.memory->imported) {
        b.memoryBytes =
            std::min<uint64_t>(info.memory->maximum.value_or(limits.maxPages), limits.maxPages) * kPageBytes;
    }
    for (const TableInfo& t : info.tables) {
        // Each table counts up to its own maximum, or up to the limit when it declares none. With
        // a limit of 1000, one table of at most 10 and one without a maximum add up to 1010.
        b.tableElements +=
            std::min<uint64_t>(t.maximum.value_or(limits.maxTableElements), limits.maxTableElements);
    }
    return b;
}

}  // namespace

std::shared_ptr<const CompiledPlugin> CompilePlugin(engine::Engine& engine, std::span<const uint8_t> wasm,
                                                    std::vector<UserFunc> user, PluginLimits limits,
                                                    const Context& ctx, memoryBudget* budget,
                                                    uint64_t maxBytes) {
    // What the module holds is what compiling it leaves allocated, whatever
    // its shape: counted as the engine allocates it, not estimated.
    const boundedCompile made(ctx, maxBytes);
    auto plugin = std::make_shared<CompiledPlugin>();
    plugin->engine_ = &engine;
    plugin->limits_ = limits;
    // Held behind a shared pointer so the list never moves: the bodies bound below keep addresses
    // of its elements.
    plugin->user_ = std::make_shared<const std::vector<UserFunc>>(std::move(user));
    plugin->info_ = ReadModuleInfo(wasm);
    std::vector<HostFunc> imports;
    for (const ImportInfo& imp : plugin->info_.imports) {
        if (imp.kind != ExternKind::Func) {
            throw base::Errorf("el módulo importa %s (%s); solo se ofrecen funciones", KindText(imp.kind),
                               ImportText(imp));
        }
        const HostFunc* offered = nullptr;
        // Declared outside the branches because `offered` may point to it until the copy below is
        // made.
        HostFunc bound;
        if (imp.module == kKernelModule) {
            offered = FindIn(KernelFunctions(), imp.name);
        } else if (imp.module == kWasiModule) {
            offered = FindIn(WasiFunctions(), imp.name);
        } else if (imp.module == kUserModule) {
            for (const UserFunc& u : *plugin->user_) {
                if (u.name != imp.name) continue;
                // The list lives as long as the module that holds these bodies.
                bound = HostFunc{imp.module,
                                 imp.name,
                                 {{I64}, {I64}},
                                 [body = &u.body](HostCall& c, const uint64_t* a, uint64_t* r) {
                                     r[0] = (*body)(PluginCall::Of(c), a[0]);
                                 }};
                offered = &bound;
                break;
            }
        }
        if (offered == nullptr) throw base::Errorf("el módulo importa %s, que no se ofrece", ImportText(imp));
        // The types must be equal; no conversion is made between an i32 and an i64 parameter.
        if (!(offered->type == imp.type)) {
            throw base::Errorf("el módulo importa %s con la firma %s; se ofrece con %s", ImportText(imp),
                               Signature(imp.type), Signature(offered->type));
        }
        // A copy, because the kernel and WASI lists are shared and their own bodies must stay
        // unwrapped.
        HostFunc checked = *offered;
        // A host function may wait (a sleep, a host call) past the end of the
        // invocation: the module then goes no further, on either engine.
        checked.body = [body = std::move(checked.body)](HostCall& c, const uint64_t* a, uint64_t* r) {
            // What a host function holds is charged to the call as it takes
            // it (kernel blocks, requests and answers), not to the instance.
            const base::NotCounted charged;
            body(c, a, r);
            PluginCall::Of(c).Setup().ctx.ThrowIfDone();
        };
        imports.push_back(std::move(checked));
    }
    std::vector<uint8_t> capped = CapModule(wasm, limits.maxPages, limits.maxTableElements);
    engine::CompileOptions options;
    // Works on the capped bytes and may add exports to them, so it must come after CapModule and
    // before Compile.
    options.reset = AddResetExports(capped);
    options.bounds = boundsOf(plugin->info_, limits);
    options.budget = budget;
    std::string error;
    plugin->module_ = engine.Compile(capped, std::move(imports), std::move(options), error, made.Hook());
    // Comes before the test for a missing module, so that a compilation stopped by the count
    // reports the memory limit and not the engine's own message.
    made.ThrowIfOver();
    if (!plugin->module_) throw base::Error(error);
    capped = {};
    plugin->made_ = made.Held();
    return plugin;
}

// Gives CallPlugin, a free function, the two fields of CompiledPlugin it needs.
struct PluginCallAccess {
    static const engine::Module& Module(const CompiledPlugin& p) { return *p.module_; }
    static const PluginLimits& Limits(const CompiledPlugin& p) { return p.limits_; }
};

// Runs `function` once. A failure to create the instance goes to loadError, and a failure in the
// initialiser or the function goes to error.
CallResult CallPlugin(const CompiledPlugin& plugin, std::string_view function, std::span<const uint8_t> input,
                      const CallSetup& setup) {
    CallResult result;
    PluginCall state(setup, input, PluginCallAccess::Limits(plugin));
    const engine::StopHook onStop = StopHookOf(setup.ctx);
    const ExportInfo* fn = plugin.Info().Export(function, ExternKind::Func);
    auto fail = [&](engine::CallOutcome& out) {
        using Status = engine::CallOutcome::Status;
        switch (out.status) {
            case Status::Ok:
                break;
            case Status::HostFailed:
                // The host's exception is passed on as it is, not turned into text, because its
                // type is needed below to recognise an ExitError.
                result.error = out.hostError;
                break;
            case Status::Stopped:
            case Status::Trap:
                result.error = std::make_exception_ptr(base::Error(out.message));
                break;
        }
    };
    auto session = [&](engine::Instance& inst) {
        result.instantiated = true;
        // An instance whose initial state was already kept skips the initialisers. Otherwise the
        // first of the two names the module exports is run, and only that one: with both exported,
        // "__wasm_call_ctors" is not called from here.
        if (!inst.Initialised()) {
            for (std::string_view init : {"_initialize", "__wasm_call_ctors"}) {
                const ExportInfo* e = plugin.Info().Export(init, ExternKind::Func);
                if (e == nullptr || !inst.HasFunction(init)) continue;
                engine::CallOutcome out = inst.Call(init, e->type, {});
                if (out.status != engine::CallOutcome::Status::Ok) {
                    fail(out);
                    // Leaves before KeepInitialState, so a half-initialised state is not kept as
                    // the one to start from.
                    return;
                }
                break;
            }
            inst.KeepInitialState();
        }
        // Checked only after the initial state is kept, so a wrong function name does not waste
        // the initialisation.
        if (fn == nullptr || !fn->type.params.empty()) {
            result.error = std::make_exception_ptr(base::Errorf(
                fn == nullptr ? "el módulo no exporta la función %s" : "la función %s recibe parámetros",
                std::string(function)));
            return;
        }
        // Times the function alone, without creating the instance or running its initialiser.
        const auto start = std::chrono::steady_clock::now();
        engine::CallOutcome out = inst.Call(function, fn->type, {});
        result.took = std::chrono::steady_clock::now() - start;
        if (out.status == engine::CallOutcome::Status::Ok) {
            // Takes the low 32 bits of the first result; a function that returns nothing leaves
            // the code at its default.
            if (!out.results.empty()) result.code = static_cast<uint32_t>(out.results[0]);
        } else {
            fail(out);
        }
    };
    std::string error;
    bool stopped = false;
    if (!plugin.Engine().Run(PluginCallAccess::Module(plugin), &state, onStop, session, error, stopped)) {
        result.loadError = stopped ? "la creación de la instancia se detuvo: " + error : error;
        return result;
    }
    // An exit with status 0 ends the call as a success.
    if (result.error) {
        // Rethrowing is how the type behind an exception_ptr is found out.
        try {
            std::rethrow_exception(result.error);
        } catch (const ExitError& e) {
            if (e.Status() == 0) result.error = nullptr;
        } catch (...) {
            // Any other failure stays as it is.
        }
    }
    // The module's own error text counts only when nothing else failed, so a trap or host error is
    // not hidden by it. It turns even a normal return or an exit with 0 into a failure, whatever
    // the code.
    if (!result.error && state.ErrorText()) {
        result.error = std::make_exception_ptr(base::Error(*state.ErrorText()));
    }
    if (!result.error) result.output = state.Output();
    return result;
}

}  // namespace qv::extension::runner
