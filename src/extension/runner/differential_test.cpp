// The comparison of the two engines, and the modules on which they once
// parted, each run on both again: whatever one engine does with them, the
// other does too.

#include "extension/runner/testing/differential.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extension/runner/engines.hpp"
#include "extension/runner/testing/wat.hpp"

namespace qv::extension::runner::testing {
namespace {

using namespace std::chrono_literals;

// Takes only the files directly in the directory, without descending into subdirectories. A
// directory that cannot be opened makes the iterator throw, which fails the test instead of
// yielding an empty list.
std::vector<std::filesystem::path> Corpus() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(QV_DIFFERENTIAL_DIR)) {
        if (entry.path().extension() == ".wasm") files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting gives each run the same sequence of
    // files.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(DifferentialTest, TheCorpusRunsAlikeOnBothEngines) {
    engine::Engine* compiler = Compiler();
    // With one engine there is nothing to compare, so the test is reported as skipped and not as
    // passed.
    if (compiler == nullptr) GTEST_SKIP() << "V8 is not available here";
    const std::vector<std::filesystem::path> files = Corpus();
    // Without this an empty corpus would pass, as the loop below would compare nothing.
    ASSERT_FALSE(files.empty());
    for (const std::filesystem::path& file : files) {
        // A failed expectation does not end the loop, so each failure has to carry the name of its
        // file.
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<uint8_t> wasm((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        const EngineTrace interpreted = TraceModule(Interpreter(), wasm, 10s);
        const EngineTrace compiled = TraceModule(*compiler, wasm, 10s);
        // WebAssembly leaves the bits of a computed NaN partly open, and vector lanes can expose
        // them as integers. Results of such a module may rightly differ, so only whether both
        // engines accept it is compared.
        const Detail detail = MayMakeVectorNaNs(wasm) ? Detail::Validity : Detail::Everything;
        const Comparison c = Compare(interpreted, compiled, detail);
        // A Limited verdict fails here as well: a corpus module that runs out of stack or time on
        // just one engine has not been shown to run alike.
        EXPECT_TRUE(c.verdict == Comparison::Verdict::Agree || c.verdict == Comparison::Verdict::BothRefused)
            << VerdictName(c.verdict) << ": " << c.detail;
    }
}

// The comparison itself: what counts as the same, and what only as a bound.
TEST(DifferentialTest, TellsAgreementFromBoundsAndFromDisagreement) {
    using End = EngineTrace::End;
    using Verdict = Comparison::Verdict;
    // The traces are filled in the order end, refusal, events. Only the rows compared by validity
    // name a detail; the others rely on the default.
    struct Case {
        std::string name;
        EngineTrace a;
        EngineTrace b;
        Verdict verdict;
        Detail detail = Detail::Everything;
    };
    // Refusal texts may differ ("x" against "y" is still BothRefused). When one side is Limited,
    // what it did record still counts: "f => " matches the start of the longer trace and gives
    // Limited, while i32:1 against i32:2 is Disagree.
    const std::vector<Case> cases = {
        {"same events", {End::Ran, "", {"f => i32:1"}}, {End::Ran, "", {"f => i32:1"}}, Verdict::Agree},
        {"another result", {End::Ran, "", {"f => i32:1"}}, {End::Ran, "", {"f => i32:2"}}, Verdict::Disagree},
        {"a trap against a result",
         {End::Ran, "", {"f trap"}},
         {End::Ran, "", {"f => i32:2"}},
         Verdict::Disagree},
        {"one more import call",
         {End::Ran, "", {"import m.log(i32:1)", "f => "}},
         {End::Ran, "", {"f => "}},
         Verdict::Disagree},
        {"both refuse", {End::Refused, "x", {}}, {End::Refused, "y", {}}, Verdict::BothRefused},
        {"one refuses", {End::Refused, "x", {}}, {End::Ran, "", {"f => "}}, Verdict::Disagree},
        {"out of stack on one",
         {End::Ran, "", {"f stack"}},
         {End::Ran, "", {"f => i32:0"}},
         Verdict::Limited},
        {"out of time on one",
         {End::Limited, "", {"f => "}},
         {End::Ran, "", {"f => ", "g => "}},
         Verdict::Limited},
        {"apart before the time ran out",
         {End::Limited, "", {"f => i32:1"}},
         {End::Ran, "", {"f => i32:2", "g => "}},
         Verdict::Disagree},
        {"anything run, by validity",
         {End::Ran, "", {"f trap"}},
         {End::Ran, "", {"g => "}},
         Verdict::Agree,
         Detail::Validity},
        {"one refuses, by validity",
         {End::Refused, "x", {}},
         {End::Ran, "", {}},
         Verdict::Disagree,
         Detail::Validity},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Compare(c.a, c.b, c.detail).verdict, c.verdict) << c.name;
    }
}

// Vector float instructions are found, vector integer ones pass.
TEST(DifferentialTest, FindsVectorInstructionsThatMayMakeNaNs) {
    // Applies `op` to two zero vectors, so it must take two v128 operands and return a v128, or
    // the module would be invalid.
    auto module = [](std::string_view op) {
        return AssembleWat(std::string(R"((module (func (result v128) ()") + std::string(op) +
                           " (v128.const i64x2 0 0) (v128.const i64x2 0 0))))");
    };
    // The instruction alone decides, not its operands: adding zeros yields no NaN, yet the module
    // is flagged.
    EXPECT_TRUE(MayMakeVectorNaNs(module("f32x4.add")));
    EXPECT_TRUE(MayMakeVectorNaNs(module("f64x2.div")));
    EXPECT_TRUE(MayMakeVectorNaNs(module("f64x2.pmax")));
    EXPECT_FALSE(MayMakeVectorNaNs(module("i32x4.add")));
    // This one reads floats but returns a mask of all ones or all zeros per lane, so no NaN bits
    // are left open.
    EXPECT_FALSE(MayMakeVectorNaNs(module("f32x4.eq")));
}

// A module's calls, results, imports and traps as the trace notes them, the
// same on both engines; NaNs alike whatever their bits.
TEST(DifferentialTest, TracesCallsResultsImportsAndTraps) {
    // "hang" returns 10 only if "hangLimitInitializer" ran before it. Neither that export nor
    // "reference", which takes an externref, has an event in the expected trace.
    const std::vector<uint8_t> wasm = AssembleWat(R"((module
      (import "fuzzing-support" "log-f64" (func $log (param f64)))
      (global $hang (mut i32) (i32.const 0))
      (func (export "hangLimitInitializer") (global.set $hang (i32.const 10)))
      (func (export "values") (param i32 f32) (result i64 f32 f64)
        (call $log (f64.const -0))
        (i64.const -1) (f32.const 1.5) (f64.div (f64.const 0) (f64.const 0)))
      (func (export "hang") (result i32) (global.get $hang))
      (func (export "divide") (result i32) (i32.div_s (i32.const 1) (i32.const 0)))
      (func $deep (export "deep") (result i32) (call $deep))
      (func (export "reference") (param externref)))
    )");
    // Values are noted as their bits in hex: -0 is the sign bit alone, -1 is sixteen f's, 1.5 is
    // 3fc00000 and 10 is a. The import precedes "values" because it is called before that function
    // returns, and "deep" still runs after "divide" trapped.
    const std::vector<std::string> want = {
        "import fuzzing-support.log-f64(f64:8000000000000000)",
        "values => i64:ffffffffffffffff f32:3fc00000 f64:nan",
        "hang => i32:a",
        "divide trap",
        "deep stack",
    };
    // Without V8 the interpreter is still checked against the expected events, so this test is not
    // skipped.
    for (engine::Engine* engine : {&Interpreter(), Compiler()}) {
        if (engine == nullptr) continue;
        const EngineTrace trace = TraceModule(*engine, wasm, 10s);
        // Traps and an exhausted stack inside calls leave the end as Ran; they show up only as
        // events.
        EXPECT_EQ(trace.end, EngineTrace::End::Ran) << engine->Name() << ": " << trace.refusal;
        EXPECT_EQ(trace.events, want) << engine->Name();
    }
}

}  // namespace
}  // namespace qv::extension::runner::testing
