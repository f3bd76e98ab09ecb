#pragma once

// Runs one module on an engine the way a differential test needs it, and
// compares what two engines did. Every exported function of numbers only is
// called in export order, with arguments of zero, on one instance (after
// "hangLimitInitializer" when the module exports it, as the modules of
// binaryen's fuzzer expect); every call of an imported function is noted
// with its arguments and answers zeros. Values are noted by their bits, and
// every NaN alike, since its bits may differ between correct engines.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "extension/runner/engine.hpp"

namespace qv::extension::runner::testing {

struct EngineTrace {
    enum class End {
        Ran,      // every call was made
        Refused,  // the module was refused before it ran
        Limited,  // the time limit stopped it
    };
    End end = End::Ran;
    std::string refusal;              // why, when Refused
    std::vector<std::string> events;  // one line per call, result, trap or import call
};

EngineTrace TraceModule(engine::Engine& engine, std::span<const uint8_t> wasm,
                        std::chrono::milliseconds timeout);

struct Comparison {
    enum class Verdict {
        Agree,
        BothRefused,
        // The engines parted only where one ran out of stack or time: bounds
        // that differ between engines by design.
        Limited,
        Disagree,
    };
    Verdict verdict = Verdict::Agree;
    std::string detail;  // the first events that differ, or a refusal
};

// What is compared. A NaN's bits are each engine's choice, and once a
// module may make NaNs its calls may rightly part anywhere after (a branch
// on a NaN's bits): then only whether both engines take the module counts.
enum class Detail { Everything, Validity };

Comparison Compare(const EngineTrace& a, const EngineTrace& b, Detail detail = Detail::Everything);

// Whether `wasm` has vector instructions that may make a NaN (arithmetic,
// rounding and conversions of f32x4 and f64x2; binaryen 108's --denan
// removes the NaNs of scalars only). Found by their bytes: a false match
// only compares less.
bool MayMakeVectorNaNs(std::span<const uint8_t> wasm);
std::string_view VerdictName(Comparison::Verdict verdict);

}  // namespace qv::extension::runner::testing
