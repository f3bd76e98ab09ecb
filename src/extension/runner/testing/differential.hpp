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

// How much of each event counts. A NaN's bits are the engine's choice, and
// a module that may move them into other values (through vector lanes, or
// bytes changed after its NaNs were removed) is compared on its shape:
// which calls returned, trapped or ran out of stack, and which imports were
// called, not with what.
enum class Detail { Values, Shape };

Comparison Compare(const EngineTrace& a, const EngineTrace& b, Detail detail = Detail::Values);
std::string_view VerdictName(Comparison::Verdict verdict);

}  // namespace qv::extension::runner::testing
