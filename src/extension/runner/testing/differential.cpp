/*
 * Runs a WebAssembly module in a given engine, records what can be observed of it, and compares
 * two such records. TraceModule caps the module, compiles it with host functions that log their
 * arguments, and calls its numeric function exports with zeros; import calls and results land in
 * one list, in the order they happen. Compare finds the first event that differs and decides
 * whether a limit accounts for it. Scalar values are written as bits with NaNs folded together,
 * while MayMakeVectorNaNs looks for vector instructions whose NaN bits could escape that folding.
 */
#include "extension/runner/testing/differential.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

#include "base/context.hpp"
#include "extension/runner/module_info.hpp"
#include "extension/runner/plugin.hpp"
#include "extension/wasm_module.hpp"

namespace qv::extension::runner::testing {

namespace {

using engine::ValType;

// An export of this name is called ahead of the others when it takes no parameters, and gets no
// result event of its own.
constexpr std::string_view kHangLimitInitializer = "hangLimitInitializer";

// True for an empty list too, so functions without parameters or results qualify.
bool NumbersOnly(const std::vector<ValType>& types) {
    return std::all_of(types.begin(), types.end(), [](ValType t) {
        return t == ValType::I32 || t == ValType::I64 || t == ValType::F32 || t == ValType::F64;
    });
}

// Writes a slot as its type and hex bits, so 1.0f gives "f32:3f800000"; 32-bit types use the low
// half only. Every NaN becomes the same text, since WebAssembly lets engines differ in NaN bits:
// 7fc00000 and ffc00000 both give "f32:nan".
std::string Value(uint64_t slot, ValType type) {
    switch (type) {
        case ValType::I32:
            return fmt::format("i32:{:x}", static_cast<uint32_t>(slot));
        case ValType::I64:
            return fmt::format("i64:{:x}", slot);
        case ValType::F32:
            if (std::isnan(std::bit_cast<float>(static_cast<uint32_t>(slot)))) return "f32:nan";
            return fmt::format("f32:{:x}", static_cast<uint32_t>(slot));
        case ValType::F64:
            if (std::isnan(std::bit_cast<double>(slot))) return "f64:nan";
            return fmt::format("f64:{:x}", slot);
        default:
            return "?";
    }
}

std::string Values(const uint64_t* slots, const std::vector<ValType>& types) {
    std::string out;
    for (size_t i = 0; i < types.size(); ++i) {
        if (i > 0) out += ' ';
        out += Value(slots[i], types[i]);
    }
    return out;
}

}  // namespace

EngineTrace TraceModule(engine::Engine& engine, std::span<const uint8_t> wasm,
                        std::chrono::milliseconds timeout) {
    EngineTrace trace;
    auto refuse = [&](std::string why) {
        trace.end = EngineTrace::End::Refused;
        trace.refusal = std::move(why);
        return trace;
    };
    ModuleInfo info;
    std::vector<uint8_t> capped;
    try {
        info = ReadModuleInfo(wasm);
        // The capped copy is what gets compiled; `info` still describes the bytes as given.
        capped = CapModule(wasm, extension::MaxPages, extension::MaxTableElements);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    std::vector<engine::HostFunc> imports;
    for (const ImportInfo& imp : info.imports) {
        if (imp.kind != ExternKind::Func) return refuse("importa algo que no es una función: " + imp.name);
        if (!NumbersOnly(imp.type.params) || !NumbersOnly(imp.type.results)) {
            // V8 cannot pass other values to a host function: the call fails
            // before it gets there. Here it fails in it, alike.
            imports.push_back(
                {imp.module, imp.name, imp.type, [](engine::HostCall&, const uint64_t*, uint64_t*) {
                     throw std::runtime_error("un valor que no pasa a una función del host");
                 }});
            continue;
        }
        const std::string name = imp.module + "." + imp.name;
        imports.push_back(
            {imp.module, imp.name, imp.type,
             [name, params = imp.type.params](engine::HostCall& call, const uint64_t* args, uint64_t*) {
                 // User() is the &trace handed to Run below, so an import's event comes before the
                 // result of the export that called it.
                 static_cast<EngineTrace*>(call.User())
                     ->events.push_back("import " + name + "(" + Values(args, params) + ")");
             }});
    }
    // One deadline covers compiling, instantiating and all the calls together, not each of them.
    auto [ctx, cancel] = base::WithTimeout(Context(), std::chrono::duration_cast<Context::Duration>(timeout));
    const base::CancelOnExit cancelOnExit(cancel);
    std::string error;
    std::shared_ptr<const engine::Module> module =
        engine.Compile(capped, std::move(imports), std::nullopt, error, StopHookOf(ctx));
    if (!module) {
        // A compile cut short by the deadline must not count as a refusal: Compare would report a
        // disagreement if the other engine accepted the module.
        if (ctx.Done()) {
            trace.end = EngineTrace::End::Limited;
            return trace;
        }
        return refuse(error);
    }
    const ExportInfo* hangLimit = info.Export(kHangLimitInitializer, ExternKind::Func);
    auto session = [&](engine::Instance& inst) {
        for (const ExportInfo& e : info.exports) {
            if (e.kind != ExternKind::Func || e.name == kHangLimitInitializer ||
                !NumbersOnly(e.type.params) || !NumbersOnly(e.type.results)) {
                continue;
            }
            // Repeated before each traced export, on the same instance. Its outcome is dropped, so
            // a failure here leaves no event.
            if (hangLimit != nullptr && hangLimit->type.params.empty())
                inst.Call(hangLimit->name, hangLimit->type, {});
            const std::vector<uint64_t> zeros(e.type.params.size(), 0);
            engine::CallOutcome out = inst.Call(e.name, e.type, zeros);
            switch (out.status) {
                case engine::CallOutcome::Status::Ok:
                    trace.events.push_back(e.name + " => " + Values(out.results.data(), e.type.results));
                    break;
                // The stopped export gets no event and the rest are not tried, so the trace just
                // ends early. Compare relies on that to recognise a limited side.
                case engine::CallOutcome::Status::Stopped:
                    trace.end = EngineTrace::End::Limited;
                    return;
                // The loop goes on with the same instance after a trap, so later events also
                // reflect the state it left. Only stack exhaustion is told apart, because Compare
                // excuses it.
                case engine::CallOutcome::Status::Trap:
                case engine::CallOutcome::Status::HostFailed:
                    trace.events.push_back(e.name +
                                           (out.message == engine::kStackExhausted ? " stack" : " trap"));
                    break;
            }
        }
    };
    bool stopped = false;
    if (!engine.Run(*module, &trace, StopHookOf(ctx), session, error, stopped)) {
        // A stop during instantiation also ends up here, and is kept apart from a start that
        // failed by itself.
        if (stopped) {
            trace.end = EngineTrace::End::Limited;
        } else {
            trace.events.push_back("instantiate trap");
        }
    }
    return trace;
}

// Refusals are settled first, then the events are compared up to the first difference. If `a` is
// limited after "f => i32:0" and `b` goes on with "g => i32:1", then i is 1, the texts are "(fin)"
// and "g => i32:1", and the verdict is Limited.
Comparison Compare(const EngineTrace& a, const EngineTrace& b, Detail detail) {
    using End = EngineTrace::End;
    Comparison out;
    if (a.end == End::Refused || b.end == End::Refused) {
        if (a.end == End::Refused && b.end == End::Refused) {
            out.verdict = Comparison::Verdict::BothRefused;
            out.detail = a.refusal;
            return out;
        }
        out.verdict = Comparison::Verdict::Disagree;
        out.detail = "solo uno lo rechaza: " + (a.end == End::Refused ? a.refusal : b.refusal);
        return out;
    }
    // Both accepted the module, which is all this level asks; events and ends are ignored.
    if (detail == Detail::Validity) return out;
    const size_t common = std::min(a.events.size(), b.events.size());
    size_t i = 0;
    while (i < common && a.events[i] == b.events[i]) ++i;
    const bool differ = i < common || a.events.size() != b.events.size();
    // Equal events with different ends go on from here: both texts become "(fin)", and a limited
    // side has i at its end.
    if (!differ && a.end == b.end) return out;
    // Mixing an element with a temporary makes the conditional yield a new string, whose life the
    // reference extends.
    const std::string& ea = i < a.events.size() ? a.events[i] : std::string("(fin)");
    const std::string& eb = i < b.events.size() ? b.events[i] : std::string("(fin)");
    out.detail = ea + " | " + eb;
    // Where one stopped for its time limit or ran out of stack, the other may
    // rightly have gone on.
    auto stack = [](const std::string& event) { return event.ends_with(" stack"); };
    // A time limit excuses only what lies past the end of that side's trace. If a limited trace
    // has three events and the second differs, that is still a disagreement, unless a stack event
    // stands there.
    const bool limitedA = a.end == End::Limited && i >= a.events.size();
    const bool limitedB = b.end == End::Limited && i >= b.events.size();
    if ((i < a.events.size() && stack(ea)) || (i < b.events.size() && stack(eb)) || limitedA || limitedB) {
        out.verdict = Comparison::Verdict::Limited;
    } else {
        out.verdict = Comparison::Verdict::Disagree;
    }
    return out;
}

// Scans the raw bytes without decoding the module, so a 0xFD inside data or a constant can also
// give true. The opcode after that prefix is LEB128, seven bits per byte, low part first: FD E3 01
// gives 0x63 | 1 << 7 = 0xE3, the first of the sqrt to pmax range.
bool MayMakeVectorNaNs(std::span<const uint8_t> wasm) {
    auto makesNaN = [](uint32_t code) {
        return code == 0x5E || code == 0x5F ||                  // f32x4.demote, f64x2.promote
               (code >= 0x67 && code <= 0x6A) ||                // f32x4 ceil, floor, trunc, nearest
               code == 0x74 || code == 0x75 || code == 0x7A ||  // f64x2 ceil, floor, trunc
               code == 0x94 ||                                  // f64x2.nearest
               (code >= 0xE3 && code <= 0xEB) ||                // f32x4 sqrt to pmax
               (code >= 0xEF && code <= 0xF7);                  // f64x2 sqrt to pmax
    };
    // Written as i + 1 < size because size - 1 would wrap around for an empty span.
    for (size_t i = 0; i + 1 < wasm.size(); ++i) {
        if (wasm[i] != 0xFD) continue;
        uint32_t code = wasm[i + 1] & 0x7F;
        if ((wasm[i + 1] & 0x80) != 0 && i + 2 < wasm.size()) code |= uint32_t{wasm[i + 2] & 0x7Fu} << 7;
        if (makesNaN(code)) return true;
    }
    return false;
}

std::string_view VerdictName(Comparison::Verdict verdict) {
    // Without a default, compilers can warn when a verdict is missing here; the return below
    // serves values outside the enum.
    switch (verdict) {
        case Comparison::Verdict::Agree:
            return "agree";
        case Comparison::Verdict::BothRefused:
            return "refused";
        case Comparison::Verdict::Limited:
            return "limited";
        case Comparison::Verdict::Disagree:
            return "disagree";
    }
    return "?";
}

}  // namespace qv::extension::runner::testing
