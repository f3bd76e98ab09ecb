/*
 * Drives small guests through compilation and runCompiled on both engines and checks outputs,
 * error kinds, limits, WASI answers and what is kept between calls. The InvokeTest fixture takes
 * its backend as a parameter: Compile turns text into a plugin whose kept instances count in
 * budget_, and Run turns the returned Result or the thrown Error into an Outcome for the test to
 * inspect. Some limits are read when compiling and others on each run, so a test must change
 * limits_ before the step that reads it. Tests that need no single backend are plain TESTs, and
 * some of those go through the engines themselves.
 */
#include "extension/runner/invoke.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "extension/runner/engines.hpp"
#include "extension/runner/guest_test_util.hpp"
#include "extension/runner/testing/wat.hpp"
#include "extension/wasm_module.hpp"

namespace qv::extension::runner {
namespace {

using namespace std::chrono_literals;
using testing::Backend;
using testing::Guest;

// What one call left behind. After Run, either `result` or `error` is set, and `logs` holds the
// messages passed on before the end in both cases.
struct Outcome {
    std::optional<Result> result;
    std::optional<Error> error;
    std::vector<std::pair<int, std::string>> logs;

    // The placeholder lets a comparison fail with readable text when the call failed, instead of
    // reading an empty optional.
    std::string Output() const { return result ? result->Output : std::string("<error>"); }
};

class InvokeTest : public ::testing::TestWithParam<Backend> {
protected:
    // GTEST_SKIP returns from SetUp and the test body does not run, so tests may use engine_
    // without a null check.
    void SetUp() override {
        engine_ = testing::EngineFor(GetParam());
        if (engine_ == nullptr) GTEST_SKIP() << "V8 is not available here";
        // Filled with the defaults so that a test states only the limit it is about.
        limits_ = withDefaults({});
    }

    // Instances are kept for reuse, with their memory taken from budget_.
    std::shared_ptr<const CompiledPlugin> Compile(std::string_view body, std::vector<UserFunc> user = {}) {
        // MaxPages and MaxVarBytes are fixed into the plugin here; lowering them after this call
        // has no effect on it. The time, output and log limits are read later, by Run.
        return CompilePlugin(*engine_, AssembleWat(Guest(body)), std::move(user),
                             PluginLimits{limits_.MaxPages, limits_.MaxVarBytes}, Context(), &budget_);
    }

    // Takes a compiled plugin so that a test can call it several times and see what a kept
    // instance carries over.
    Outcome Run(const CompiledPlugin& plugin, std::string_view input = "", std::string_view function = "run",
                const Context& ctx = Context(), int kind = KindEvent) {
        Outcome out;
        // A new record for each call, so the count of host calls and the abort cause start afresh.
        // The null host is enough because the host functions these tests supply never use it.
        invocation inv(nullptr, limits_.MaxHostCalls, limits_.MaxHostResponseBytes);
        // The message is a view, so it is copied into the string of the pair.
        auto log = [&out](int level, std::string_view message) { out.logs.emplace_back(level, message); };
        try {
            // No budget is passed for the kernel's memory, so budget_ shows only what plugins and
            // engines keep, which the budget tests compare to the byte.
            out.result =
                runCompiled(ctx, plugin, limits_, function,
                            {reinterpret_cast<const uint8_t*>(input.data()), input.size()}, kind, log, inv);
        } catch (const Error& e) {
            // Only Error is caught: runCompiled promises that type for every failure, so another
            // exception escapes and fails the test.
            out.error = e;
        }
        return out;
    }

    // For tests that need a single call. The temporary plugin lives until the inner Run returns,
    // and the Outcome owns copies of the output and logs, so nothing refers to the plugin
    // afterwards.
    Outcome Run(std::string_view body, std::string_view input = "", std::vector<UserFunc> user = {}) {
        return Run(*Compile(body, std::move(user)), input);
    }

    engine::Engine* engine_ = nullptr;
    Limits limits_;
    // 1 GiB, far more than these small guests need, so instances find room to be kept. The test
    // about a full budget takes up the rest itself.
    memoryBudget budget_{uint64_t{1} << 30, nullptr};
};

// Covers the way in and out: $input copies the input byte by byte into a kernel block and the same
// block becomes the output. The "ñ" takes two bytes in UTF-8, so the block is 12 bytes long for 11
// characters.
TEST_P(InvokeTest, EchoesItsInputThroughKernelBlocks) {
    Outcome out = Run(R"(
      (func (export "run") (result i32)
        (local $b i64)
        (local.set $b (call $input))
        (call $output_set (local.get $b) (call $length (local.get $b)))
        (i32.const 0)))",
                      "hola, señor");
    // The text after << is evaluated only when the check fails, so `error` is dereferenced only
    // when it holds a value. The same pattern is used throughout.
    ASSERT_FALSE(out.error) << out.error->what();
    EXPECT_EQ(out.Output(), "hola, señor");
}

// How the outcome of a call becomes a kind and a message.
TEST_P(InvokeTest, ClassifiesTheEndsOfACall) {
    // An empty `kind` means the call must succeed. An empty `message` leaves the text unchecked,
    // as for traps, where only the kind and the single line matter.
    struct Case {
        std::string name;
        std::string body;
        std::optional<ErrKind> kind;
        std::string message;
        int exitCode = 0;
    };
    // In the first case the block spans 40 bytes although the text has 26, so zero bytes follow
    // it; the cut at the first newline leaves just "falló algo". The second shows that error text
    // makes a call fail even with code 0. A result of -1 is reported as 4294967295, that is 2^32 -
    // 1, since codes are unsigned. A function without a result counts as code 0.
    const std::vector<Case> cases = {
        {"error text with code 1",
         R"((data (i32.const 16) "falló algo\nsegunda línea")
            (func (export "run") (result i32) (call $error_set (call $block (i32.const 16) (i32.const 40))) (i32.const 1)))",
         ErrKind::Guest, "falló algo"},
        {"error text with code 0 still fails",
         R"((data (i32.const 16) "mal")
            (func (export "run") (result i32) (call $error_set (call $block (i32.const 16) (i32.const 3))) (i32.const 0)))",
         ErrKind::Guest, "mal"},
        {"code 3 without text", R"((func (export "run") (result i32) (i32.const 3)))", ErrKind::Guest,
         "la función terminó con el código 3"},
        {"code as unsigned", R"((func (export "run") (result i32) (i32.const -1)))", ErrKind::Guest,
         "la función terminó con el código 4294967295"},
        {"no result is success", R"((func (export "run")))", std::nullopt, ""},
        {"trap", R"((func (export "run") (result i32) unreachable))", ErrKind::Guest, ""},
        {"deep recursion", R"((func $f (export "run") (result i32) (call $f)))", ErrKind::Guest, ""},
        {"missing function", R"((func (export "other")))", ErrKind::Guest,
         "el módulo no exporta la función run"},
        {"kernel load outside its memory",
         R"((func (export "run") (result i32) (drop (call $load_u8 (i64.const 99999999))) (i32.const 0)))",
         ErrKind::Guest, ""},
        {"input read past the input",
         R"((func (export "run") (result i32) (drop (call $input_load_u8 (i64.const 0))) (i32.const 0)))",
         ErrKind::Guest, ""},
    };
    for (const Case& c : cases) {
        // Names the case in each failure message, since all of them fail at the same source lines.
        SCOPED_TRACE(c.name);
        Outcome out = Run(c.body);
        if (!c.kind) {
            EXPECT_FALSE(out.error) << out.error->what();
            continue;
        }
        // Must be an ASSERT, as the checks below read the error; a failure here ends the whole
        // test and not just this case.
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->Kind, *c.kind) << out.error->what();
        if (!c.message.empty()) {
            EXPECT_EQ(out.error->Message, c.message);
        }
        // Checked for traps too: whatever text an engine gives, the message is one line.
        EXPECT_EQ(out.error->Message.find('\n'), std::string::npos);
    }
}

TEST_P(InvokeTest, ExitStatusEndsTheCall) {
    // The status is read from address 0, which nothing writes, so it is 0; the text sits at 16 to
    // leave that address alone. The final 9 would make the call fail if proc_exit ever returned to
    // the guest.
    const std::string exitWith = R"(
      (import "wasi_snapshot_preview1" "proc_exit" (func $exit (param i32)))
      (data (i32.const 16) "antes")
      (func (export "run") (result i32)
        (call $out (i32.const 16) (i32.const 5))
        (call $exit (i32.load (i32.const 0)))
        (i32.const 9)))";
    // Status 2 fails with kind exit; status 0 is a success that keeps the output.
    Outcome two = Run(R"(
      (import "wasi_snapshot_preview1" "proc_exit" (func $exit (param i32)))
      (func (export "run") (result i32) (call $exit (i32.const 2)) (i32.const 0)))");
    // This guest would return 0 after the exit call, so an error here also proves that proc_exit
    // did not come back.
    ASSERT_TRUE(two.error);
    EXPECT_EQ(two.error->Kind, ErrKind::Exit);
    EXPECT_EQ(two.error->ExitCode, 2);
    EXPECT_EQ(two.error->Message, "el módulo terminó con el código 2");
    // The output was set before the exit and must survive the unwinding that ends the module.
    Outcome zero = Run(exitWith);
    ASSERT_FALSE(zero.error) << zero.error->what();
    EXPECT_EQ(zero.Output(), "antes");
}

TEST_P(InvokeTest, OutputUpToTheLimit) {
    // Sets an output of as many bytes as the input's first eight say.
    auto plugin = Compile(R"(
      (func (export "run") (result i32)
        (local $n i64)
        (local.set $n (call $input_load_u64 (i64.const 0)))
        (call $output_set (call $alloc (local.get $n)) (local.get $n))
        (i32.const 0)))");
    // Copies the bytes of n as they lie in memory, so that the guest reads the whole number with
    // one input_load_u64. The one plugin then serves both sizes.
    auto sized = [&](uint64_t n) {
        std::string input(8, '\0');
        std::memcpy(input.data(), &n, 8);
        return Run(*plugin, input);
    };
    // 1048576 is the default MaxOutputBytes. The block is never written to, since only its length
    // matters here.
    Outcome exact = sized(1048576);
    ASSERT_FALSE(exact.error) << exact.error->what();
    EXPECT_EQ(exact.result->Output.size(), 1048576u);
    // One byte more fails, and the message gives both the size and the limit.
    Outcome over = sized(1048577);
    ASSERT_TRUE(over.error);
    EXPECT_EQ(over.error->Kind, ErrKind::OutputTooLarge);
    EXPECT_EQ(over.error->Message, "la función run devolvió 1048577 bytes; el máximo es 1048576");
}

// The guest builds one buffer descriptor at address 0, pointing to 100 bytes at 1000: a "b" and
// then 99 times "a". Address 8 receives the count written. In all it writes 100,000 bytes, more
// than the 65,536 captured, so the later writes must still report 100 when nothing more is stored.
TEST_P(InvokeTest, StandardErrorIsCapturedAndEveryWriteSucceeds) {
    // 1,000 writes of 100 bytes to descriptor 2; traps unless each reports 100.
    Outcome out = Run(R"(
      (import "wasi_snapshot_preview1" "fd_write" (func $fd_write (param i32 i32 i32 i32) (result i32)))
      (func (export "run") (result i32)
        (local $i i32)
        (i32.store (i32.const 0) (i32.const 1000))
        (i32.store (i32.const 4) (i32.const 100))
        (memory.fill (i32.const 1000) (i32.const 0x61) (i32.const 100))
        (i32.store8 (i32.const 1000) (i32.const 0x62))
        (block $done (loop $next
          (br_if $done (i32.ge_u (local.get $i) (i32.const 1000)))
          (if (call $fd_write (i32.const 2) (i32.const 0) (i32.const 1) (i32.const 8)) (then unreachable))
          (if (i32.ne (i32.load (i32.const 8)) (i32.const 100)) (then unreachable))
          (local.set $i (i32.add (local.get $i) (i32.const 1)))
          (br $next)))
        (i32.const 0)))");
    ASSERT_FALSE(out.error) << out.error->what();
    // The report is shorter than the capture: the default StderrReport of 2,048 bytes.
    ASSERT_EQ(out.result->Stderr.size(), 2048u);
    // The "b" that opens each write shows which part was kept: one at 0 and the next at 100 mean
    // the report starts at the first byte. A report of the last 2,048 bytes would begin in the
    // middle of a run of "a".
    EXPECT_EQ(out.result->Stderr.substr(0, 3), "baa");
    EXPECT_EQ(out.result->Stderr.substr(100, 2), "ba");
}

TEST_P(InvokeTest, LogsArePassedOnUpToTheLimits) {
    // 250 info messages of 3 bytes, 10 debug ones, one warning of 5,000 bytes;
    // the log level read is stored as the output.
    Outcome out = Run(R"(
      (func (export "run") (result i32)
        (local $i i32)
        (memory.fill (i32.const 100) (i32.const 0x78) (i32.const 5000))
        (call $log_warn (call $block (i32.const 100) (i32.const 5000)))
        (block $done (loop $next
          (br_if $done (i32.ge_u (local.get $i) (i32.const 250)))
          (call $log_info (call $block (i32.const 100) (i32.const 3)))
          (if (i32.lt_u (local.get $i) (i32.const 10)) (then
            (call $log_debug (call $block (i32.const 100) (i32.const 3)))
            (call $log_trace (call $block (i32.const 100) (i32.const 3)))))
          (local.set $i (i32.add (local.get $i) (i32.const 1)))
          (br $next)))
        (i32.store8 (i32.const 0) (i32.add (i32.const 0x30) (call $get_log_level)))
        (call $out (i32.const 0) (i32.const 1))
        (i32.const 0)))");
    // A guest that only logs succeeds, even when it logs more than is passed on.
    ASSERT_FALSE(out.error) << out.error->what();
    // The guest adds 0x30 to the level, so the character "2" stands for level 2.
    EXPECT_EQ(out.Output(), "2");
    // The warning and the first 199 info messages fill the limit of 200.
    ASSERT_EQ(out.logs.size(), 200u);
    EXPECT_EQ(out.logs[0].first, kLogWarn);
    // The warning was 5,000 bytes long and is cut to MaxLogBytes.
    EXPECT_EQ(out.logs[0].second.size(), 4096u);
    EXPECT_EQ(out.logs[1], std::make_pair(int{kLogInfo}, std::string("xxx")));
    // 1 warning and 250 info messages make 251, less the 200 passed on. The 20 debug and trace
    // messages lie below the level, and count neither as passed on nor as dropped.
    EXPECT_EQ(out.result->LogsDropped, 51);
}

TEST_P(InvokeTest, VariablesLiveForOneCallWithinTheirLimit) {
    // Set before Compile, which copies it into the plugin's limits.
    limits_.MaxVarBytes = 64;
    // Sets "k" to the input, reads it back as the output; a second key of
    // 70 bytes then passes the limit and traps.
    auto plugin = Compile(R"(
      (data (i32.const 0) "k")
      (func (export "run") (result i32)
        (local $v i64)
        (if (i64.ne (call $var_get (call $block (i32.const 0) (i32.const 1))) (i64.const 0)) (then unreachable))
        (call $var_set (call $block (i32.const 0) (i32.const 1)) (call $input))
        (local.set $v (call $var_get (call $block (i32.const 0) (i32.const 1))))
        (call $output_set (local.get $v) (call $length (local.get $v)))
        (if (i64.ne (call $config_get (call $block (i32.const 0) (i32.const 1))) (i64.const 0)) (then unreachable))
        (i32.const 0))
      (func (export "overflow") (result i32)
        (call $var_set (call $block (i32.const 100) (i32.const 70)) (call $block (i32.const 0) (i32.const 1)))
        (i32.const 0)))");
    // The guest traps if "k" already has a value, so a call succeeds only when no variable is left
    // from an earlier one. It also traps if config_get finds "k", as these calls set no
    // configuration.
    Outcome first = Run(*plugin, "valor");
    ASSERT_FALSE(first.error) << first.error->what();
    EXPECT_EQ(first.Output(), "valor");
    // A fresh instance: the variable set before is gone.
    Outcome second = Run(*plugin, "otro");
    ASSERT_FALSE(second.error) << second.error->what();
    EXPECT_EQ(second.Output(), "otro");
    // The key alone, 70 bytes, is past the 64 allowed, so the host refuses the pair and the call
    // ends as a guest failure.
    Outcome over = Run(*plugin, "", "overflow");
    ASSERT_TRUE(over.error);
    EXPECT_EQ(over.error->Kind, ErrKind::Guest);
}

TEST_P(InvokeTest, KernelMemoryIsCappedAndBlocksAreChecked) {
    // Two pages are 2 × 65,536 = 131,072 bytes, so the guest's request for 131,073 is one byte too
    // many and must give 0 rather than a trap.
    limits_.MaxPages = 2;
    // Each check stores one byte of the output: 1 when it holds.
    Outcome out = Run(R"(
      (func (export "run") (result i32)
        (local $b i64)
        (i32.store8 (i32.const 0) (i64.eqz (call $alloc (i64.const 0))))
        (i32.store8 (i32.const 1) (i64.eqz (call $alloc (i64.const 131073))))
        (local.set $b (call $alloc (i64.const 100000)))
        (i32.store8 (i32.const 2) (i64.ne (local.get $b) (i64.const 0)))
        (i32.store8 (i32.const 3) (i64.eq (call $length (local.get $b)) (i64.const 100000)))
        (i32.store8 (i32.const 4) (i64.eqz (call $length (i64.add (local.get $b) (i64.const 1)))))
        (call $free (local.get $b))
        (i32.store8 (i32.const 5) (i64.eqz (call $length (local.get $b))))
        (i32.store8 (i32.const 6) (i64.eq (call $alloc (i64.const 50)) (local.get $b)))
        (call $store_u64 (local.get $b) (i64.const 0x0102030405060708))
        (i32.store8 (i32.const 7) (i64.eq (call $load_u64 (local.get $b)) (i64.const 0x0102030405060708)))
        (i32.store8 (i32.const 8) (i32.eq (call $load_u8 (local.get $b)) (i32.const 8)))
        (call $out (i32.const 0) (i32.const 9))
        (i32.const 0)))");
    ASSERT_FALSE(out.error) << out.error->what();
    // Nine checks, nine bytes of value 1; a zero shows by its position which one failed. They
    // cover, in order: an empty and an oversized alloc, a valid block and its length, an address
    // inside the block having length 0, a freed block having length 0, the freed block being
    // handed out again, and two loads of a stored number. The last reads 8 because the lowest byte
    // comes first.
    EXPECT_EQ(out.Output(), std::string(9, '\1'));
}

TEST_P(InvokeTest, GuestMemoryIsCapped) {
    // The guest starts with 1 page, so growing by 3 reaches the limit exactly and returns the old
    // size, 1.
    limits_.MaxPages = 4;
    // Grows by 3 and then by 1 past the limit: -1, and the guest goes on. A
    // declared maximum above the limit is capped the same way.
    const std::string grow = R"(
        (if (i32.ne (memory.grow (i32.const 3)) (i32.const 1)) (then unreachable))
        (if (i32.ne (memory.grow (i32.const 1)) (i32.const -1)) (then unreachable))
        (i32.const 0)))";
    // `grow` closes both the function and one more parenthesis level of its own text, so this
    // string is built by plain joining instead of a raw literal.
    Outcome grown = Run("(func (export \"run\") (result i32)" + grow);
    EXPECT_FALSE(grown.error) << grown.error->what();
    // Assembled without Guest, which already defines a memory of its own. The module declares a
    // maximum of 65536 pages, 4 GiB, so only the runner's limit can stop the second growth.
    Outcome declared = Run(*CompilePlugin(
        *engine_, AssembleWat("(module (memory 1 65536) (func (export \"run\") (result i32)" + grow + ")"),
        {}, PluginLimits{limits_.MaxPages, limits_.MaxVarBytes}));
    EXPECT_FALSE(declared.error) << declared.error->what();
}

// A loop of table.grow: each table a million elements at a time until that
// fails, then by halves. Stores the first answer and each final size.
TEST_P(InvokeTest, TablesGrowOnlyToTheirBound) {
    // $a declares no maximum and $b one far above the bound, so both cases must end at the same
    // size. The first growth is tried on a fresh table and its answer stored at 0.
    std::string body = R"(
      (table $a 1 funcref)
      (table $b 1 100000000 externref)
      (func (export "run") (result i32)
        (local $n i32)
        (i32.store (i32.const 0) (table.grow $a (ref.null func) (i32.const 1000000))))";
    // The null must match the element type of the table, or the module would not validate.
    for (const char* t : {"$a", "$b"}) {
        const std::string null = std::string(t) == "$a" ? "func" : "extern";
        // The amount is halved only after a failure, so the table ends exactly full. From size 1:
        // 1,000,000 down to 125,000 fail and 62,500 fits, giving 62,501; then 1,953, 976, 61, 30
        // and 15 fit, which makes 65,536. Once full, each attempt fails until the amount reaches 0
        // and ends the loop.
        body += base::Format(R"(
        (local.set $n (i32.const 1000000))
        (block $done (loop $next
          (br_if $done (i32.eqz (local.get $n)))
          (if (i32.eq (table.grow %s (ref.null %s) (local.get $n)) (i32.const -1))
            (then (local.set $n (i32.shr_u (local.get $n) (i32.const 1)))))
          (br $next))))",
                             t, null);
    }
    body += R"(
        (i32.store (i32.const 4) (table.size $a))
        (i32.store (i32.const 8) (table.size $b))
        (call $out (i32.const 0) (i32.const 12))
        (i32.const 0)))";
    auto plugin = Compile(body);
    // The second call may get the kept instance and must give the same answers as the first.
    for (int call = 0; call < 2; ++call) {
        Outcome out = Run(*plugin);
        ASSERT_FALSE(out.error) << out.error->what();
        ASSERT_EQ(out.Output().size(), 12u);
        // The guest stored three 32-bit numbers side by side; memcpy reads them without relying on
        // the alignment of the string.
        int32_t got[3];
        std::memcpy(got, out.Output().data(), sizeof got);
        // The growth by a million was refused whole, not granted in part.
        EXPECT_EQ(got[0], -1);
        EXPECT_EQ(got[1], 65536);
        EXPECT_EQ(got[2], 65536);
    }
}

TEST_P(InvokeTest, ModulesPastTheBoundsDoNotCompile) {
    // Builds nine tables, one more than allowed, by calling the lambda on the spot.
    const std::string nineTables = "(module" + [] {
        std::string t;
        for (int i = 0; i < 9; ++i) t += " (table 1 funcref)";
        return t;
    }() + ")";
    // Each module is just past one bound: 5 pages against the 4 passed below, 65,537 elements
    // against 65,536, nine tables against eight. Shared memory is refused whatever its size, even
    // though 2 pages would fit.
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
        {AssembleWat("(module (memory 5) (func (export \"run\")))"),
         "la memoria inicial del módulo es de 5 páginas; el máximo es 4"},
        {AssembleWat("(module (memory 1 2 shared))", true), "el módulo usa una memoria compartida"},
        {AssembleWat("(module (table 65537 funcref))"),
         "la tabla 0 del módulo empieza con 65537 elementos; el máximo es 65536"},
        {AssembleWat(nineTables), "el módulo define 9 tablas; el máximo es 8"},
    };
    for (const auto& [wasm, message] : cases) {
        SCOPED_TRACE(message);
        try {
            CompilePlugin(*engine_, wasm, {}, PluginLimits{4, 65536});
            // Without this line a module that compiled would pass the test unnoticed.
            ADD_FAILURE() << "compiled";
        } catch (const base::Error& e) {
            EXPECT_EQ(e.Text(), message);
        }
    }
}

TEST_P(InvokeTest, ImportsNobodyOffersFailToCompile) {
    // Four ways to miss: a name that is not among the kernel's functions, a host function that was
    // not supplied, a kernel function asked for with i32 where it takes i64, and a memory where
    // only functions are offered.
    for (std::string_view wat : {
             R"((module (import "extism:host/env" "http_request" (func (param i64 i64) (result i64)))))",
             R"((module (import "extism:host/user" "products_list" (func (param i64) (result i64)))))",
             R"((module (import "extism:host/env" "alloc" (func (param i32) (result i32)))))",
             R"((module (import "env" "memory" (memory 1))))",
         }) {
        SCOPED_TRACE(wat);
        // Refused when compiling, so a module with an import nobody answers never reaches a call.
        EXPECT_THROW(CompilePlugin(*engine_, AssembleWat(wat), {}, {}), base::Error);
    }
}

TEST_P(InvokeTest, InitialisesEachInstanceOnceBeforeTheCall) {
    // `__wasm_call_ctors` traps, so success shows that it is not called when the module exports
    // `_initialize`.
    auto plugin = Compile(R"(
      (global $inits (mut i32) (i32.const 0))
      (func (export "_initialize") (global.set $inits (i32.add (global.get $inits) (i32.const 1))))
      (func (export "__wasm_call_ctors") unreachable)
      (func (export "run") (result i32)
        (i32.store8 (i32.const 0) (i32.add (i32.const 0x30) (global.get $inits)))
        (call $out (i32.const 0) (i32.const 1))
        (i32.const 0)))");
    // "0" plus one initialisation gives "1". On the second call a "2" would mean that a kept
    // instance was initialised again without being brought back first, and a "0" that a new one
    // was never initialised.
    EXPECT_EQ(Run(*plugin).Output(), "1");
    EXPECT_EQ(Run(*plugin).Output(), "1");
}

// WASI calls and the errno each returns; a call that must not return 0 stores
// its errno, the rest their results checked in the guest.
TEST_P(InvokeTest, WasiAnswersEveryCallWithItsErrno) {
    // Each answer is stored as one byte at addresses 0 to 22, which become the output. Address 520
    // is set to 7 before args_sizes_get so that reading 0 there proves the host wrote the count.
    // The clock value must be a multiple of 1000, which makes it whole microseconds.
    Outcome out = Run(R"(
      (import "wasi_snapshot_preview1" "fd_fdstat_get" (func $fdstat (param i32 i32) (result i32)))
      (import "wasi_snapshot_preview1" "fd_read" (func $fd_read (param i32 i32 i32 i32) (result i32)))
      (import "wasi_snapshot_preview1" "fd_write" (func $fd_write (param i32 i32 i32 i32) (result i32)))
      (import "wasi_snapshot_preview1" "path_open" (func $path_open (param i32 i32 i32 i32 i32 i64 i64 i32 i32) (result i32)))
      (import "wasi_snapshot_preview1" "fd_prestat_get" (func $prestat (param i32 i32) (result i32)))
      (import "wasi_snapshot_preview1" "args_sizes_get" (func $args_sizes (param i32 i32) (result i32)))
      (import "wasi_snapshot_preview1" "environ_sizes_get" (func $env_sizes (param i32 i32) (result i32)))
      (import "wasi_snapshot_preview1" "random_get" (func $random (param i32 i32) (result i32)))
      (import "wasi_snapshot_preview1" "clock_time_get" (func $clock (param i32 i64 i32) (result i32)))
      (import "wasi_snapshot_preview1" "clock_res_get" (func $res (param i32 i32) (result i32)))
      (import "wasi_snapshot_preview1" "sched_yield" (func $yield (result i32)))
      (import "wasi_snapshot_preview1" "proc_raise" (func $raise (param i32) (result i32)))
      (import "wasi_snapshot_preview1" "sock_send" (func $send (param i32 i32 i32 i32 i32) (result i32)))
      (func (export "run") (result i32)
        (i32.store8 (i32.const 0) (call $fdstat (i32.const 0) (i32.const 512)))
        (i32.store8 (i32.const 1) (i32.load8_u (i32.const 512)))
        (i32.store8 (i32.const 2) (call $fdstat (i32.const 5) (i32.const 512)))
        (i32.store8 (i32.const 3) (call $fd_read (i32.const 0) (i32.const 600) (i32.const 0) (i32.const 520)))
        (i32.store8 (i32.const 4) (i32.load (i32.const 520)))
        (i32.store8 (i32.const 5) (call $fd_write (i32.const 3) (i32.const 600) (i32.const 0) (i32.const 520)))
        (i32.store8 (i32.const 6) (call $path_open (i32.const 3) (i32.const 0) (i32.const 0) (i32.const 0)
                                                   (i32.const 0) (i64.const 0) (i64.const 0) (i32.const 0) (i32.const 520)))
        (i32.store8 (i32.const 7) (call $prestat (i32.const 3) (i32.const 520)))
        (i32.store (i32.const 520) (i32.const 7))
        (i32.store8 (i32.const 8) (call $args_sizes (i32.const 520) (i32.const 524)))
        (i32.store8 (i32.const 9) (i32.load (i32.const 520)))
        (i32.store8 (i32.const 10) (call $env_sizes (i32.const 520) (i32.const 524)))
        (i32.store8 (i32.const 11) (call $random (i32.const 700) (i32.const 64)))
        (i32.store8 (i32.const 12) (i64.ne (i64.load (i32.const 700)) (i64.const 0)))
        (i32.store8 (i32.const 13) (call $clock (i32.const 0) (i64.const 0) (i32.const 800)))
        (i32.store8 (i32.const 14) (i64.gt_u (i64.load (i32.const 800)) (i64.const 1700000000000000000)))
        (i32.store8 (i32.const 15) (i64.eqz (i64.rem_u (i64.load (i32.const 800)) (i64.const 1000))))
        (i32.store8 (i32.const 16) (call $res (i32.const 1) (i32.const 800)))
        (i32.store8 (i32.const 17) (i32.wrap_i64 (i64.load (i32.const 800))))
        (i32.store8 (i32.const 18) (call $yield))
        (i32.store8 (i32.const 19) (call $raise (i32.const 9)))
        (i32.store8 (i32.const 20) (call $send (i32.const 1) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)))
        (i32.store8 (i32.const 21) (call $fd_write (i32.const 1) (i32.const 60000) (i32.const 100000) (i32.const 520)))
        (i32.store8 (i32.const 22) (call $clock (i32.const 7) (i64.const 0) (i32.const 800)))
        (call $out (i32.const 0) (i32.const 23))
        (i32.const 0)))");
    ASSERT_FALSE(out.error) << out.error->what();
    // One number per stored byte, in order. As errnos, 8 is a bad descriptor, 21 a bad address, 28
    // an invalid argument, 52 a function not supported and 57 not a socket. The 2 at index 1 is
    // the file type of descriptor 0, a character device. The 1s at 12, 14 and 15 are checks that
    // hold, and the 1 at 17 is the low part of the clock's resolution. The 21 comes from 100,000
    // buffer descriptors at address 60000, which run past the single page of memory.
    const std::vector<int> want = {0, 2, 8, 0, 0, 8, 8, 8, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 52, 57, 21, 28};
    std::vector<int> got;
    // `char` may be signed; the cast keeps a byte above 127 from turning negative in a failure
    // message.
    for (char c : out.Output()) got.push_back(static_cast<unsigned char>(c));
    EXPECT_EQ(got, want);
}

TEST_P(InvokeTest, WasiHasAllFortySixFunctions) {
    EXPECT_EQ(WasiFunctions().size(), 46u);
    // The same 22 that Guest imports, so adding a kernel function means changing this number and
    // the imports there.
    EXPECT_EQ(KernelFunctions().size(), 22u);
}

// Calls the host function "entered" (which cancels the caller's context), then
// never returns on its own: the end of the context must stop it.
constexpr std::string_view kSpin = R"(
  (import "extism:host/user" "entered" (func $entered (param i64) (result i64)))
  (func (export "run") (result i32)
    (drop (call $entered (i64.const 0)))
    (loop $forever (br $forever))
    (i32.const 0)))";

TEST_P(InvokeTest, CancellingTheCallerStopsALoopThatNeverCallsOut) {
    auto [ctx, cancel] = base::WithCancel(Context());
    // Cancelling from inside the host function guarantees that the module is already running when
    // the context ends, with no timer to race against.
    auto plugin = Compile(kSpin, {UserFunc{"entered", [&cancel](PluginCall&, uint64_t) -> uint64_t {
                                               cancel();
                                               return 0;
                                           }}});
    // The loop makes no further calls to the host, so the engine itself has to interrupt the code.
    Outcome out = Run(*plugin, "", "run", ctx);
    ASSERT_TRUE(out.error);
    // Canceled and not Timeout: the caller's context ended with a cancellation, long before the
    // default limit.
    EXPECT_EQ(out.error->Kind, ErrKind::Canceled);
    EXPECT_EQ(out.error->Message, "se canceló la invocación");
    // The engine is left fit for the next call.
    EXPECT_FALSE(Run(R"((func (export "run") (result i32) (i32.const 0)))").error);
}

// Instances are kept between invocations, so each must start from the state
// right after initialisation: globals, memory and tables as they were then,
// whatever earlier calls changed, grew or left behind in a trap.
TEST_P(InvokeTest, EveryCallSeesTheStateRightAfterInitialisation) {
    // `run` first records what it finds in bytes 100 to 104 and only then spoils it: byte 200
    // becomes 66, table entry 0 becomes $two, an input of 4 bytes grows the memory, and an input
    // of 1 byte traps. Any change that survived would show in the record of the next call.
    auto plugin = Compile(R"(
      (type $r (func (result i32)))
      (global $calls (mut i32) (i32.const 0))
      (global $inits (mut i32) (i32.const 0))
      (table $t 1 funcref)
      (elem (i32.const 0) $one)
      (elem declare func $two)
      (func $one (result i32) (i32.const 1))
      (func $two (result i32) (i32.const 2))
      (func (export "_initialize")
        (global.set $inits (i32.add (global.get $inits) (i32.const 1)))
        (i32.store8 (i32.const 200) (i32.const 65)))
      (func (export "run") (result i32)
        (global.set $calls (i32.add (global.get $calls) (i32.const 1)))
        (i32.store8 (i32.const 100) (i32.add (i32.const 48) (global.get $calls)))
        (i32.store8 (i32.const 101) (i32.add (i32.const 48) (global.get $inits)))
        (i32.store8 (i32.const 102) (i32.load8_u (i32.const 200)))
        (i32.store8 (i32.const 103) (i32.add (i32.const 48) (call_indirect (type $r) (i32.const 0))))
        (i32.store8 (i32.const 104) (i32.add (i32.const 48) (memory.size)))
        (i32.store8 (i32.const 200) (i32.const 66))
        (table.set $t (i32.const 0) (ref.func $two))
        (if (i64.eq (call $input_length) (i64.const 4)) (then (drop (memory.grow (i32.const 1)))))
        (call $out (i32.const 100) (i32.const 5))
        (if (i64.eq (call $input_length) (i64.const 1)) (then unreachable))
        (i32.const 0)))");
    // The empty inputs after "x" and "grow" are the ones that matter: they run right after a trap
    // and after a larger memory. The pairs of empty inputs cover plain reuse.
    for (std::string_view input : {"", "", "x", "", "grow", "", ""}) {
        SCOPED_TRACE(input);
        Outcome out = Run(*plugin, input);
        // The trap comes after all the changes were made, so this call leaves the instance as
        // spoiled as it can be. Its output is not looked at.
        if (input == "x") {
            ASSERT_TRUE(out.error);
            continue;
        }
        ASSERT_FALSE(out.error) << out.error->what();
        // In order: first call counted, one initialisation, the "A" (65) written by it, the result
        // of $one, and a memory of 1 page.
        EXPECT_EQ(out.Output(), "11A11");
    }
}

// A large memory is brought back by handing its pages to the system: every
// page the last call wrote reads as zeros again, and what initialisation
// and the data segments put there is back, far pages included.
TEST_P(InvokeTest, AReusedInstanceOfALargeMemoryStartsFromItsInitialState) {
    // Written without Guest because it needs 1,024 pages, 64 MiB, which is also the default
    // maximum. The walk reads and writes the first byte of 16,382 pages. Since the sum is stored
    // as one byte, a walk that found all of them still at 1 would add 254, not 0, and be noticed.
    auto plugin = CompilePlugin(*engine_, AssembleWat(R"((module
      (import "extism:host/env" "alloc" (func $alloc (param i64) (result i64)))
      (import "extism:host/env" "store_u8" (func $store_u8 (param i64 i32)))
      (import "extism:host/env" "output_set" (func $output_set (param i64 i64)))
      (memory (export "memory") 1024)
      (data (i32.const 40000000) "D")
      (func (export "_initialize") (i32.store8 (i32.const 60000000) (i32.const 73)))
      (func (export "run") (result i32)
        (local $at i32) (local $sum i32) (local $out i64)
        ;; Every 4 KiB page but the last ones: their bytes add up, then each is written.
        (block $done (loop $next
          (br_if $done (i32.ge_u (local.get $at) (i32.const 67100000)))
          (local.set $sum (i32.add (local.get $sum) (i32.load8_u (local.get $at))))
          (i32.store8 (local.get $at) (i32.const 1))
          (local.set $at (i32.add (local.get $at) (i32.const 4096)))
          (br $next)))
        (local.set $sum (i32.add (local.get $sum) (i32.load8_u (i32.const 40000000))))
        (local.set $sum (i32.add (local.get $sum) (i32.load8_u (i32.const 60000000))))
        (local.set $out (call $alloc (i64.const 1)))
        (call $store_u8 (local.get $out) (local.get $sum))
        (call $output_set (local.get $out) (i64.const 1))
        (i32.const 0))))"),
                                {}, PluginLimits{limits_.MaxPages, limits_.MaxVarBytes}, Context(), &budget_);
    // 'D' and 73, each found in its own byte and again by the page walk
    // when it lies on a page's first byte (neither does).
    for (int i = 0; i < 3; ++i) {
        // The first round runs on a new instance, the later ones on what it left.
        SCOPED_TRACE(i);
        Outcome out = Run(*plugin);
        ASSERT_FALSE(out.error) << out.error->what();
        // 68 + 73 = 141: the data segment's byte and the one from initialisation, with every
        // walked page adding zero.
        EXPECT_EQ(out.Output(), std::string(1, static_cast<char>('D' + 73)));
    }
    // Without this check the test could pass by making a new instance each time.
    EXPECT_GT(budget_.Used(), 0u) << "the instance is kept";
}

// What a kept instance holds counts in the budget until it is dropped:
// a sweep drops it when it served nothing since the sweep before, a
// reclaim at once; without room in the budget it is not kept at all.
TEST_P(InvokeTest, KeptInstancesHoldTheirPartOfTheBudgetUntilDropped) {
    auto plugin = Compile(R"((func (export "run") (result i32) (i32.const 0)))");
    // One call first, because an instance is kept only after it has served.
    ASSERT_FALSE(Run(*plugin).error);
    const uint64_t withKept = budget_.Used();
    // False asks for the drop at once, whether or not the instance served lately, as a reclaim
    // does.
    ASSERT_TRUE(plugin->DropKept(false));
    // V8's isolate waits for the next call, counted as well.
    const uint64_t idle = budget_.Used();
    // Measured rather than fixed, as the size depends on the engine; `idle` can be more than 0
    // only where something waits besides the instance.
    const uint64_t kept = withKept - idle;
    EXPECT_GT(kept, 0u);

    ASSERT_FALSE(Run(*plugin).error);
    // A new instance costs the same as the first, so nothing piles up from one call to the next.
    EXPECT_EQ(budget_.Used(), idle + kept);
    // True asks for a sweep. This first one only notes that the instance served, and the next
    // finds it unused and drops it.
    EXPECT_FALSE(plugin->DropKept(true)) << "it served since the last sweep";
    EXPECT_EQ(budget_.Used(), idle + kept);
    EXPECT_TRUE(plugin->DropKept(true));
    EXPECT_EQ(budget_.Used(), idle);

    // With no room, neither the instance nor an isolate is kept.
    Reservation full = budget_.TryReserve(budget_.Limit() - idle - kept + 1);
    // The reservation leaves idle + kept - 1 bytes for both together, one byte too few.
    ASSERT_TRUE(full);
    ASSERT_FALSE(Run(*plugin).error);
    // Only the reservation is left: the call ran without a place to keep anything, and even the
    // isolate that waited before it is gone.
    EXPECT_EQ(budget_.Used(), full.Bytes());
    // Nothing was kept, so there is nothing to drop.
    EXPECT_FALSE(plugin->DropKept(false));
}

// An isolate counts in the budget of the work it served while it waits for
// more, however that work came (here a package check's compile), and goes
// once a sweep finds it idle. The interpreter keeps nothing between runs.
TEST_P(InvokeTest, WhatACompileLeavesForReuseCountsUntilASweepFindsItIdle) {
    std::string error;
    // The compiled module is a temporary, destroyed at the end of this statement, so what the
    // budget still shows afterwards is what the engine keeps for reuse.
    ASSERT_TRUE(engine_->Compile(AssembleWat(R"((module (func (export "run") (result i32) (i32.const 0))))"),
                                 {}, engine::CompileOptions{std::nullopt, {}, &budget_}, error, {}))
        << error;
    const uint64_t idle = budget_.Used();
    // The two backends differ here: the compiler must hold something and the interpreter nothing,
    // so the checks compare against this flag.
    const bool isolates = GetParam() == Backend::Compiler;
    EXPECT_EQ(idle > 0, isolates);
    EXPECT_FALSE(engine_->DropIdle(&budget_, true)) << "it served since the last sweep";
    EXPECT_EQ(budget_.Used(), idle);
    // The second sweep in a row finds the isolate unused. On the interpreter there is nothing to
    // drop and the answer is false again.
    EXPECT_EQ(engine_->DropIdle(&budget_, true), isolates);
    EXPECT_EQ(budget_.Used(), 0u);
}

// The pages of `memory` the system holds for it.
size_t ResidentPages(std::span<uint8_t> memory) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // mincore needs an address on a page boundary, so the start is rounded up and the end below
    // down, and partial pages at the edges are left out. With pages of 4,096 bytes, a start of
    // 5000 becomes 8192.
    const auto begin = (reinterpret_cast<uintptr_t>(memory.data()) + page - 1) / page * page;
    const auto end = (reinterpret_cast<uintptr_t>(memory.data()) + memory.size()) / page * page;
    // mincore fills one byte for each page.
    std::vector<unsigned char> in((end - begin) / page);
    // On failure the largest number comes back, so that a check for few pages fails instead of
    // passing on no data.
    if (mincore(reinterpret_cast<void*>(begin), end - begin, in.data()) != 0) return SIZE_MAX;
    // Only the lowest bit tells whether the page is resident; the others have no defined meaning.
    return static_cast<size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

// A large memory costs the pages the module touches: the others are neither
// written nor read when an instance is made, grows its memory, keeps its
// initial state or is brought back to it for the next call.
TEST_P(InvokeTest, ALargeMemoryHoldsOnlyThePagesTheModuleTouches) {
    // The limits of the memory and the code that brings it to full size, both pasted into the
    // module's text.
    struct Case {
        const char* memory;
        const char* grow;
    };
    // Both reach 1,024 pages: the first is made that large, the second starts with 1 and grows by
    // 1,023 during the call.
    for (const Case& c : {Case{"1024", ""}, Case{"1 1024", "(drop (memory.grow (i32.const 1023)))"}}) {
        SCOPED_TRACE(c.memory);
        // The probe runs before memory.fill, so it sees the memory as the call found it. The fill
        // then touches 4 MiB from address 65536, which the second run must find given back.
        std::vector<uint8_t> wasm = AssembleWat(std::string(R"((module
          (import "test" "probe" (func $probe))
          (memory (export "memory") )") + c.memory +
                                                R"()
          (data (i32.const 1024) "D")
          (func (export "run")
            )" + c.grow + R"(
            (call $probe)
            (memory.fill (i32.const 65536) (i32.const 1) (i32.const 4194304)))))");
        // Adds exports to `wasm` in place, so it has to come before the compilation, which
        // receives the plan as well.
        std::optional<engine::ResetPlan> plan = AddResetExports(wasm);
        // Both start at values that fail the checks below, in case the probe is never called.
        size_t resident = SIZE_MAX;
        uint8_t filled = 1;
        engine::HostFunc probe{"test", "probe", {}, [&](engine::HostCall& call, const uint64_t*, uint64_t*) {
                                   // Counted before the byte is read, as the read itself could
                                   // bring a page in.
                                   resident = ResidentPages(call.Memory());
                                   filled = call.Memory()[65536];
                               }};
        std::string error;
        // Goes to the engine directly, without CompilePlugin, because the probe needs a host
        // function that can see the guest's memory.
        auto module = engine_->Compile(wasm, {probe}, engine::CompileOptions{plan, {}, &budget_}, error, {});
        ASSERT_TRUE(module) << error;
        // The first run sees a new instance, the second one brought back after 4 MiB were written.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            bool stopped = false;
            ASSERT_TRUE(engine_->Run(
                *module, nullptr, {},
                [](engine::Instance& inst) {
                    // The initial state is recorded once, before the first call changes anything;
                    // a reused instance already has it.
                    if (!inst.Initialised()) inst.KeepInitialState();
                    EXPECT_EQ(inst.Call("run", {}, {}).status, engine::CallOutcome::Status::Ok);
                },
                error, stopped))
                << error;
            // The bound allows for the few pages that the data segment and the engine touch;
            // copying or clearing the whole memory would bring in all 16,384, at 4 KiB each.
            EXPECT_LT(resident, 64u) << "of 16,384";
            EXPECT_EQ(filled, 0);
        }
    }
}

// What the engines are told to bring back, and the module that tells them.
TEST(ResetPlanTest, NamesWhatAModuleHoldsAndRefusesWhatCannotBeUndone) {
    // The three globals are there for their order: the constant in the middle needs no restoring
    // but still takes an index.
    std::vector<uint8_t> wasm = AssembleWat(R"((module
      (memory 1)
      (global (mut i64) (i64.const 7))
      (global i32 (i32.const 1))
      (global (mut f32) (f32.const 0.5))
      (table 2 funcref)
      (func (export "run"))))");
    const std::optional<engine::ResetPlan> plan = AddResetExports(wasm);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->memory);
    // The mutable globals keep their numbers in the module, 0 and 2, not their positions in the
    // plan.
    ASSERT_EQ(plan->globals.size(), 2u);
    EXPECT_EQ(plan->globals[0], std::make_pair(0u, engine::ValType::I64));
    EXPECT_EQ(plan->globals[1], std::make_pair(2u, engine::ValType::F32));
    EXPECT_EQ(plan->tables, std::vector<uint32_t>{0});
    // Reads the changed bytes again, so the exports are checked in the module itself; its own
    // "run" must still be there.
    const ModuleInfo info = ReadModuleInfo(wasm);
    for (const char* name :
         {"run", "qv:reset:memory", "qv:reset:global:0", "qv:reset:global:2", "qv:reset:table:0"}) {
        EXPECT_TRUE(std::any_of(info.exports.begin(), info.exports.end(), [&](const ExportInfo& e) {
            return e.name == name;
        })) << name;
    }
    std::string error;
    // Shows that the rewritten module is still valid and that an engine accepts it along with its
    // plan.
    EXPECT_TRUE(Interpreter().Compile(wasm, {}, plan, error, {})) << error;

    for (const char* wat : {
             R"((module (memory 1) (data "x") (func (export "run"))))",                       // passive data
             R"((module (table 1 funcref) (elem func $f) (func $f) (func (export "run"))))",  // passive
                                                                                              // elements
             R"((module (global (mut externref) (ref.null extern)) (func (export "run"))))",
             R"((module (memory 1) (func (export "qv:reset:memory"))))",  // a name taken
         }) {
        // AddResetExports edits its argument, hence a copy to compare with: a refusal must leave
        // the module byte for byte as it was.
        std::vector<uint8_t> refused = AssembleWat(wat);
        const std::vector<uint8_t> before = refused;
        EXPECT_FALSE(AddResetExports(refused)) << wat;
        EXPECT_EQ(refused, before) << wat;
    }
}

// A module using an instruction of every shape of immediate that both
// engines compile: the package reader's scan of the code must step over
// each, or it would refuse modules that run.
TEST(ModuleBoundsTest, ThePackageReaderStepsOverEveryInstructionBothEnginesTake) {
    // Only compiled and scanned, never run, so it does not matter what the instructions compute.
    // What counts is the variety of operands after the opcodes: a list of labels for br_table,
    // alignment and offset for loads, 16 bytes for v128.const and 16 lanes for the shuffle.
    // Skipping a wrong length would make the scan take operand bytes for opcodes.
    const std::vector<uint8_t> wasm = AssembleWat(R"(
      (module
        (type $t (func (param i32) (result i32)))
        (memory 1 2)
        (table $tab 2 funcref)
        (table $ext 1 externref)
        (elem (table $tab) (i32.const 0) func $f)
        (elem $passive func $f)
        (data $d "abc")
        (global $g (mut i32) (i32.const 0))
        (func $f (type $t) (local.get 0))
        (func (export "run") (result i32)
          (local $x i32) (local $y i64) (local $v v128)
          (block $b
            (loop $l
              (if (i32.const 0) (then nop) (else nop))
              (br_if $b (i32.const 0))
              (br_table $b $l $b (i32.const 0))))
          (local.set $x (call $f (i32.const 1)))
          (local.set $x (call_indirect $tab (type $t) (i32.const 1) (i32.const 0)))
          (drop (select (i32.const 1) (i32.const 2) (local.get $x)))
          (drop (select (result i64) (i64.const 1) (i64.const 2) (local.get $x)))
          (local.set $x (local.tee $x (global.get $g)))
          (global.set $g (local.get $x))
          (table.set $tab (i32.const 1) (table.get $tab (i32.const 0)))
          (local.set $y (i64.load8_s offset=3 (i32.const 0)))
          (i64.store32 align=2 (i32.const 8) (local.get $y))
          (drop (memory.grow (memory.size)))
          (drop (f64.add (f64.const 1.5) (f64.convert_i32_s (i32.trunc_f32_s (f32.const 2.5)))))
          (drop (i32.extend8_s (i32.wrap_i64 (i64.extend32_s (i64.const -7)))))
          (drop (ref.is_null (ref.null func)))
          (drop (ref.func $f))
          (drop (i32.trunc_sat_f64_u (f64.const 3)))
          (memory.init $d (i32.const 0) (i32.const 0) (i32.const 3))
          (data.drop $d)
          (memory.copy (i32.const 0) (i32.const 4) (i32.const 4))
          (memory.fill (i32.const 0) (i32.const 0) (i32.const 4))
          (table.init $tab $passive (i32.const 0) (i32.const 0) (i32.const 1))
          (elem.drop $passive)
          (table.copy $tab $tab (i32.const 0) (i32.const 1) (i32.const 1))
          (drop (table.grow $ext (ref.null extern) (i32.const 1)))
          (drop (table.size $tab))
          (table.fill $tab (i32.const 0) (ref.null func) (i32.const 1))
          (v128.store offset=16 (i32.const 0) (v128.load (i32.const 0)))
          (local.set $v (i8x16.shuffle 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 (v128.const i32x4 1 2 3 4) (local.get $v)))
          (local.set $v (i32x4.replace_lane 2 (local.get $v) (i32x4.extract_lane 1 (local.get $v))))
          (local.set $v (v128.load8_lane 3 (i32.const 0) (local.get $v)))
          (v128.store64_lane 1 (i32.const 0) (local.get $v))
          (local.set $v (i32x4.add (v128.load32_zero (i32.const 0)) (i8x16.splat (i32.const 1))))
          (if (i32.eqz (i32.const 1)) (then unreachable))
          (return (i32.const 0)))))");
    // Wraps the same bytes as characters, with the length given because a module contains zero
    // bytes.
    EXPECT_NO_THROW(extension::inspectWasm({reinterpret_cast<const char*>(wasm.data()), wasm.size()}));
    for (engine::Engine* engine : {&Interpreter(), Compiler()}) {
        // A plain TEST has no SetUp to skip it, so a compiler that is not available is passed over
        // and the interpreter is still checked.
        if (engine == nullptr) continue;
        std::string error;
        EXPECT_TRUE(engine->Compile(wasm, {}, std::nullopt, error, {})) << engine->Name() << ": " << error;
    }
}

// A compilation whose context ends fails, on both engines, however far it
// got (the interpreter stops between sections and instructions).
TEST(CompileTest, AnEndedContextStopsTheCompilation) {
    auto [ctx, cancel] = base::WithCancel(Context());
    // Cancelled before the compilation starts, so the result does not depend on how fast the
    // engine is.
    cancel();
    const std::vector<uint8_t> wasm =
        AssembleWat(R"((module (func (export "run") (result i32) (i32.const 0))))");
    for (engine::Engine* engine : {&Interpreter(), Compiler()}) {
        if (engine == nullptr) continue;
        std::string error;
        EXPECT_FALSE(engine->Compile(wasm, {}, std::nullopt, error, StopHookOf(ctx))) << engine->Name();
        // Both engines must give the same text, whatever point they had reached.
        EXPECT_EQ(error, "la compilación se detuvo") << engine->Name();
        // The same module then compiles under a live context, so the earlier failure came from the
        // stop alone and left no trace in the engine.
        EXPECT_TRUE(engine->Compile(wasm, {}, std::nullopt, error, StopHookOf(Context()))) << engine->Name();
    }
}

TEST_P(InvokeTest, TheTimeLimitOfTheKindStopsTheCall) {
    limits_.FnTimeout = 20ms;
    // Here "entered" cancels nothing, so only the time limit can end the loop.
    auto plugin = Compile(kSpin, {UserFunc{"entered", [](PluginCall&, uint64_t) -> uint64_t { return 0; }}});
    // KindFunction is what selects FnTimeout; the default kind would wait for the 30 seconds of an
    // event.
    Outcome out = Run(*plugin, "", "run", Context(), KindFunction);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->Kind, ErrKind::Timeout);
    // The text names the limit itself, not the time the call really took.
    EXPECT_EQ(out.error->Message, "la función pasó del tiempo máximo (20ms)");
}

// Sleeps an hour through poll_oneoff, then calls "after" and returns 0: the
// end of the invocation wakes the sleep and the module goes no further.
TEST_P(InvokeTest, ASleepEndsWithTheInvocationThoughTheModuleWouldReturn0) {
    // The subscription starts at 100, in the layout WASI defines: the tag at +8 is 0 for a clock,
    // the clock's id at +16 is 1 for the monotonic one, and the wait at +24 is 3,600,000,000,000
    // ns, one hour. The flags stay 0, so the time is relative. The event goes to 200 and the count
    // of events to 300.
    constexpr std::string_view kSleeper = R"(
      (import "extism:host/user" "entered" (func $entered (param i64) (result i64)))
      (import "extism:host/user" "after" (func $after (param i64) (result i64)))
      (import "wasi_snapshot_preview1" "poll_oneoff" (func $poll (param i32 i32 i32 i32) (result i32)))
      (func (export "run") (result i32)
        (drop (call $entered (i64.const 0)))
        (i32.store8 (i32.const 108) (i32.const 0))
        (i32.store (i32.const 116) (i32.const 1))
        (i64.store (i32.const 124) (i64.const 3600000000000))
        (drop (call $poll (i32.const 100) (i32.const 200) (i32.const 1) (i32.const 300)))
        (drop (call $after (i64.const 0)))
        (i32.const 0)))";
    // Counts the calls to "after" in both runs. Any call would mean that the guest went on once
    // its sleep was cut short.
    int after = 0;
    auto [ctx, cancel] = base::WithCancel(Context());
    // Compiles the same guest twice, with or without a cancellation just before the sleep, so that
    // one text covers both ways to end it.
    auto sleeper = [&](bool cancels) {
        return Compile(kSleeper, {UserFunc{"entered",
                                           [&cancel, cancels](PluginCall&, uint64_t) -> uint64_t {
                                               if (cancels) cancel();
                                               return 0;
                                           }},
                                  UserFunc{"after", [&after](PluginCall&, uint64_t) -> uint64_t {
                                               ++after;
                                               return 0;
                                           }}});
    };
    Outcome canceled = Run(*sleeper(true), "", "run", ctx);
    ASSERT_TRUE(canceled.error);
    EXPECT_EQ(canceled.error->Kind, ErrKind::Canceled);
    EXPECT_EQ(canceled.error->Message, "se canceló la invocación");

    // Read when the next call runs. That call gets a new context, since `ctx` has already ended
    // and would cancel it at the start.
    limits_.FnTimeout = 20ms;
    Outcome late = Run(*sleeper(false), "", "run", Context(), KindFunction);
    ASSERT_TRUE(late.error);
    EXPECT_EQ(late.error->Kind, ErrKind::Timeout);
    EXPECT_EQ(late.error->Message, "la función pasó del tiempo máximo (20ms)");
    // Checked last, to cover the cancelled run and the timed-out one together.
    EXPECT_EQ(after, 0);
}

TEST_P(InvokeTest, AHostFunctionThatThrowsEndsTheCallAndTheProcessRunsOn) {
    // The exception is an ordinary std::runtime_error, not the signal of an abort, so no cause is
    // recorded and classify falls to its last branch. That gives a guest failure with the
    // exception's own text.
    auto plugin = Compile(
        R"(
      (import "extism:host/user" "boom" (func $boom (param i64) (result i64)))
      (func (export "run") (result i32) (drop (call $boom (i64.const 0))) (i32.const 0)))",
        {UserFunc{"boom", [](PluginCall&, uint64_t) -> uint64_t { throw std::runtime_error("se rompió"); }}});
    Outcome out = Run(*plugin);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->Kind, ErrKind::Guest);
    EXPECT_EQ(out.error->Message, "se rompió");
}

// Each TEST_P runs once per value, with the backend's name at the end of the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, InvokeTest, ::testing::Values(Backend::Interpreter, Backend::Compiler),
                         testing::BackendName);

TEST(LimitsTest, ZeroAndNegativeTakeTheDefaults) {
    // Negative fields must be treated like the ones left unset, so both objects go through the
    // same checks.
    Limits negative;
    negative.EventTimeout = -1s;
    negative.MaxOutputBytes = -5;
    negative.MaxVarBytes = -1;
    for (const Limits& given : {Limits{}, negative}) {
        Limits l = withDefaults(given);
        EXPECT_EQ(l.EventTimeout, 30s);
        EXPECT_EQ(l.LifecycleTimeout, 30s);
        EXPECT_EQ(l.FnTimeout, 15s);
        EXPECT_EQ(l.CompileTimeout, 30s);
        EXPECT_EQ(l.MaxPages, 1024u);
        EXPECT_EQ(l.MaxVarBytes, 65536);
        EXPECT_EQ(l.MaxOutputBytes, 1048576);
        EXPECT_EQ(l.MaxHostCalls, 200);
        EXPECT_EQ(l.MaxHostResponseBytes, 4194304);
        EXPECT_EQ(l.MaxLogMessages, 200);
        EXPECT_EQ(l.MaxLogBytes, 4096);
        EXPECT_EQ(l.MaxStderrBytes, 65536);
        EXPECT_EQ(l.StderrReport, 2048);
        EXPECT_EQ(l.MaxConcurrent, 4);
        EXPECT_EQ(l.MaxModules, 8);
        EXPECT_EQ(l.MaxPerExtension, 2);
        EXPECT_EQ(l.MaxWaiting, 8);
        EXPECT_EQ(l.MaxWait, 15s);
        // 768 MiB in bytes; the 64-bit operand keeps the shift from depending on the width of int.
        EXPECT_EQ(l.MemoryBudget, int64_t{768} << 20);
        EXPECT_EQ(l.KeepIdle, 20s);
    }
    // The shares follow the slots they are shares of.
    Limits six;
    // With 6 slots, one extension may take half, 3, and twice as many, 12, may wait. The defaults
    // above follow the same shares: 2 and 8 for 4 slots.
    six.MaxConcurrent = 6;
    EXPECT_EQ(withDefaults(six).MaxPerExtension, 3);
    EXPECT_EQ(withDefaults(six).MaxWaiting, 12);
    Limits l = withDefaults({});
    EXPECT_EQ(l.timeout(KindLifecycle), 30s);
    EXPECT_EQ(l.timeout(KindFunction), 15s);
    // A kind without a limit of its own falls back to the one for events.
    EXPECT_EQ(l.timeout(7), l.EventTimeout);
}

TEST(ErrorTest, KindsNameThemselvesAndTheTextJoinsKindAndMessage) {
    EXPECT_EQ(String(ErrKind::HostLimit), "host-limit");
    EXPECT_EQ(String(ErrKind::OutputTooLarge), "output-too-large");
    EXPECT_EQ(String(ErrKind::Busy), "busy");
    // A value outside the named kinds still gives readable text, made from its number.
    EXPECT_EQ(String(static_cast<ErrKind>(12)), "kind-12");
    Error e(ErrKind::Load, "el runner está cerrado");
    EXPECT_STREQ(e.what(), "extensión: load: el runner está cerrado");
    // No cause was passed to the constructor, so there is none to unwrap.
    EXPECT_FALSE(e.Unwrap());
}

TEST(FirstLineTest, KeepsTheFirstTrimmedLineCutAtACharacter) {
    EXPECT_EQ(firstLine("  trap: unreachable  \n at f\n"), "trap: unreachable");
    // The limit is 300 bytes with the dots included: 297 of the text and 3 for "...".
    EXPECT_EQ(firstLine(std::string(400, 'a')), std::string(297, 'a') + "...");
    // 296 ASCII bytes then "ñ": byte 297 is inside the character, which is left out.
    EXPECT_EQ(firstLine(std::string(296, 'a') + "ñ" + std::string(10, 'b')), std::string(296, 'a') + "...");
    // Exactly 300 bytes fit, so nothing is cut and no dots are added.
    EXPECT_EQ(firstLine(std::string(300, 'a')), std::string(300, 'a'));
}

TEST(CapWriterTest, KeepsTheFirstBytesAndReportsAtACharacter) {
    // "abc" leaves room for two bytes. "déf" has four, as "é" takes two, so only the "d" and the
    // first byte of "é" are stored.
    capWriter w(5);
    w.Write("abc");
    w.Write("déf");
    EXPECT_EQ(w.Size(), 5u);
    // The capture limit cut the "é"; a report the capture fits is kept as captured.
    EXPECT_EQ(w.Report(5), "abcd\xC3");
    // Shorter than the capture, so the report is cut, and four bytes end cleanly after the "d".
    EXPECT_EQ(w.Report(4), "abcd");
    capWriter big(65536);
    // 655 writes make 65,500 bytes, the next adds just 36, and the rest are dropped without an
    // error.
    for (int i = 0; i < 1000; ++i) big.Write(std::string(100, 'x'));
    EXPECT_EQ(big.Size(), 65536u);
}

}  // namespace
}  // namespace qv::extension::runner
