// Hostile guests: whatever a module does, it ends in a classified error or
// is refused before it runs, and the process goes on, on both engines.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/allocations.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "extension/runner/budget.hpp"
#include "extension/runner/engines.hpp"
#include "extension/runner/guest_test_util.hpp"
#include "extension/runner/invoke.hpp"
#include "extension/runner/testing/wat.hpp"

namespace qv::extension::runner {
namespace {

using testing::Backend;

// `wasm` with the one occurrence of `from` replaced by `to` (same length).
std::vector<uint8_t> Splice(std::vector<uint8_t> wasm, const std::vector<uint8_t>& from,
                            const std::vector<uint8_t>& to) {
    auto at = std::search(wasm.begin(), wasm.end(), from.begin(), from.end());
    if (at == wasm.end()) throw std::logic_error("bytes to replace not found");
    at = wasm.erase(at, at + static_cast<std::ptrdiff_t>(from.size()));
    wasm.insert(at, to.begin(), to.end());
    return wasm;
}

// Resident size of this process, in bytes.
int64_t Resident() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0;
    int64_t resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

class SandboxTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        engine_ = testing::EngineFor(GetParam());
        if (engine_ == nullptr) GTEST_SKIP() << "V8 is not available here";
        limits_ = withDefaults({});
        // These tests check what a module can reach, never how long it runs: deep
        // re-entry on the interpreter takes seconds, more on a loaded machine.
        limits_.FnTimeout = std::chrono::minutes(10);
    }

    std::shared_ptr<const CompiledPlugin> Compile(std::span<const uint8_t> wasm,
                                                  std::vector<UserFunc> user = {}) {
        return CompilePlugin(*engine_, wasm, std::move(user),
                             PluginLimits{limits_.MaxPages, limits_.MaxVarBytes});
    }
    std::shared_ptr<const CompiledPlugin> CompileGuest(std::string_view body,
                                                       std::vector<UserFunc> user = {}) {
        return Compile(AssembleWat(testing::Guest(body)), std::move(user));
    }

    // Calls `run`; throws Error when it fails.
    void Run(const CompiledPlugin& plugin) {
        invocation inv(nullptr, limits_.MaxHostCalls, limits_.MaxHostResponseBytes);
        runCompiled(Context(), plugin, limits_, "run", {}, KindFunction, nullptr, inv);
    }
    std::optional<Error> Failure(const CompiledPlugin& plugin) {
        try {
            Run(plugin);
        } catch (const Error& e) {
            return e;
        }
        return std::nullopt;
    }

    engine::Engine* engine_ = nullptr;
    Limits limits_;
};

// A call_indirect past the end of the call stack used to return with its
// argument taken as its result: a forged function reference, then called.
TEST_P(SandboxTest, IndirectRecursionPastTheStackTrapsInsteadOfForgingAReference) {
    std::optional<Error> err = Failure(*CompileGuest(R"(
      (type $R (func (param i64) (result funcref)))
      (type $V (func))
      (table $t 3 funcref)
      (elem (table $t) (i32.const 1) func $g)
      (func $g (type $R) (call_indirect $t (type $R) (local.get 0) (i32.const 1)))
      (func (export "run") (result i32)
        (table.set $t (i32.const 2) (call $g (i64.const 1000000)))
        (call_indirect $t (type $V) (i32.const 2))
        (i32.const 0)))"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Kind, ErrKind::Guest) << err->what();
    EXPECT_EQ(err->Message, engine::kStackExhausted);
}

// Frames of any size and depth, however they are called, end in the same
// trap: the interpreter bounds its stacks by bytes, V8 its machine stack.
TEST_P(SandboxTest, DeepRecursionTrapsWithTheStackExhausted) {
    std::string locals = "(local";
    for (int i = 0; i < 20000; ++i) locals += " i64";
    locals += ")";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"call", R"((func $f (export "run") (result i32) (call $f)))"},
        {"call_indirect", R"(
          (type $t (func (result i32)))
          (table 1 funcref)
          (elem (i32.const 0) func $f)
          (func $f (export "run") (result i32) (call_indirect (type $t) (i32.const 0))))"},
        {"frames of 20,000 i64 locals", R"((func $f (export "run") (result i32) )" + locals + R"(
          (local.set 19999 (i64.const 1))
          (call $f)))"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        std::optional<Error> err = Failure(*CompileGuest(body));
        ASSERT_TRUE(err);
        EXPECT_EQ(err->Kind, ErrKind::Guest) << err->what();
        EXPECT_EQ(err->Message, engine::kStackExhausted);
    }
}

// A host function that calls back into the module takes from the stack its
// caller holds: re-entering without end ends in the same trap.
TEST_P(SandboxTest, ReenteringThroughAHostFunctionDoesNotStartTheStackAfresh) {
    std::shared_ptr<const CompiledPlugin> plugin;
    int depth = 0;
    std::optional<Error> innermost;
    UserFunc reenter{"reenter", [&](PluginCall&, uint64_t) -> uint64_t {
                         ++depth;
                         try {
                             Run(*plugin);
                         } catch (const Error& e) {
                             if (!innermost) innermost = e;
                             throw;
                         }
                         return 0;
                     }};
    plugin = CompileGuest(R"(
      (import "extism:host/user" "reenter" (func $reenter (param i64) (result i64)))
      (func (export "run") (result i32) (local i64 i64 i64 i64)
        (drop (call $reenter (i64.const 0)))
        (i32.const 0)))",
                          {reenter});
    std::optional<Error> err = Failure(*plugin);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Kind, ErrKind::Guest) << err->what();
    ASSERT_TRUE(innermost);
    EXPECT_EQ(innermost->Message, engine::kStackExhausted);
    EXPECT_GT(depth, 1);
}

// Every way to reach past a memory, a table or a segment traps, at the edge
// and far past it.
TEST_P(SandboxTest, AccessesPastTheirBoundsTrap) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a load at the last byte and one past it",
         "(drop (i32.load8_u (i32.const 65535))) (drop (i32.load16_u (i32.const 65535)))"},
        {"an offset past 4 GiB", "(drop (i64.load offset=4294967295 (i32.const 1)))"},
        {"a store at the top of the address space", "(i32.store (i32.const -1) (i32.const 0))"},
        {"a vector load across the end", "(drop (v128.load (i32.const 65530)))"},
        {"a fill past the end", "(memory.fill (i32.const 65000) (i32.const 0) (i32.const 1000))"},
        {"a copy of 4 GiB", "(memory.copy (i32.const 0) (i32.const 1) (i32.const -1))"},
        {"an init past the segment", "(memory.init $d (i32.const 0) (i32.const 2) (i32.const 2))"},
        {"an init from a dropped segment",
         "(data.drop $d) (memory.init $d (i32.const 0) (i32.const 0) (i32.const 1))"},
        {"a table get past the end", "(drop (table.get $t (i32.const 2)))"},
        {"a table copy past the end", "(table.copy $t $t (i32.const 1) (i32.const 0) (i32.const 2))"},
        {"a table init past the segment", "(table.init $t $e (i32.const 0) (i32.const 1) (i32.const 1))"},
        {"an indirect call past the table", "(call_indirect $t (type $v) (i32.const -1))"},
        {"an indirect call of an empty element", "(call_indirect $t (type $v) (i32.const 1))"},
        {"an indirect call of another type", "(drop (call_indirect $t (type $i) (i32.const 0)))"},
    };
    for (const auto& [name, code] : cases) {
        SCOPED_TRACE(name);
        std::optional<Error> err = Failure(*CompileGuest(R"(
          (type $v (func))
          (type $i (func (result i32)))
          (table $t 2 funcref)
          (elem $e func $f)
          (elem (table $t) (i32.const 0) func $f)
          (data $d "x")
          (func $f)
          (func (export "run") (result i32) )" + code + R"( (i32.const 0)))"));
        ASSERT_TRUE(err) << "ran to its end";
        EXPECT_EQ(err->Kind, ErrKind::Guest) << err->what();
    }
}

// Modules the interpreter's validator used to take, each a way to make a
// value of one type pass for another or to index past a segment list:
// refused by both engines before anything runs.
TEST_P(SandboxTest, ModulesThatWouldForgeValuesDoNotCompile) {
    const std::vector<uint8_t> typedSelect = AssembleWat(R"((module
      (type $v (func))
      (table 1 funcref)
      (func (export "run") (result i32)
        (table.set 0 (i32.const 0) (select (result funcref) (ref.null func) (ref.null func) (i32.const 1)))
        (call_indirect (type $v) (i32.const 0))
        (i32.const 0))))");
    const std::vector<uint8_t> plainSelect = AssembleWat(R"((module
      (func (export "run") (result i32) (select (result i32) (i32.const 1) (i32.const 2) (i32.const 0)))))");
    const std::vector<uint8_t> dataDrop = AssembleWat(R"((module
      (memory 1) (data "x")
      (func (export "run") (result i32) (data.drop 0) (i32.const 0))))");
    const std::vector<uint8_t> externTable = AssembleWat(R"((module
      (type $v (func))
      (table $e 1 externref)
      (table $f 1 funcref)
      (func (export "run") (result i32) (call_indirect $f (type $v) (i32.const 0)) (i32.const 0))))");
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        // select (result i32) over two i32s, its result stored as a funcref.
        {"typed select used as another type",
         Splice(typedSelect, {0xd0, 0x70, 0xd0, 0x70, 0x41, 0x01, 0x1c, 0x01, 0x70},
                {0x41, 0x07, 0x41, 0x07, 0x41, 0x01, 0x1c, 0x01, 0x7f})},
        {"typed select of no type", Splice(plainSelect, {0x1c, 0x01, 0x7f}, {0x1c, 0x00, 0x01})},
        // The data section (one passive segment "x") cut off, its count kept.
        {"data count without data", Splice(dataDrop, {0x0b, 0x04, 0x01, 0x01, 0x01, 0x78}, {})},
        {"call_indirect through an externref table",
         Splice(externTable, {0x11, 0x00, 0x01}, {0x11, 0x00, 0x00})},
    };
    for (const auto& [name, wasm] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(Compile(wasm), base::Error);
    }
}

// Every reference pushed and dropped used to leave an entry behind in the
// interpreter's list of references on the stack.
TEST_P(SandboxTest, ReferencesDroppedInALoopHoldNoMemory) {
    std::vector<int64_t> resident;
    UserFunc sample{"sample", [&](PluginCall&, uint64_t) -> uint64_t {
                        resident.push_back(Resident());
                        return 0;
                    }};
    auto plugin = CompileGuest(R"(
      (import "extism:host/user" "sample" (func $sample (param i64) (result i64)))
      (func (export "run") (result i32) (local $n i32)
        (drop (call $sample (i64.const 0)))
        (local.set $n (i32.const 4000000))
        (loop $again
          (drop (ref.null func))
          (br_if $again (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
        (drop (call $sample (i64.const 0)))
        (i32.const 0)))",
                               {sample});
    Run(*plugin);
    ASSERT_EQ(resident.size(), 2u);
    EXPECT_LT(resident[1] - resident[0], int64_t{8} << 20);
}

// A call's kernel block entries are counted by the chunks they take from the
// system: blocks made, all freed and made again leave the process holding no
// more for them than the budget counts, where counting the entries made let
// the pool hold 1.8 times the count. (Resident, less what the heap keeps of
// blocks freed by the work around them, the host calls' own; the margin is
// what the sanitizer keeps beside those, their shadow.) Measured in a process
// of its own: what earlier tests left in the heap would be counted too.
TEST_P(SandboxTest, BlocksFreedAndMadeAgainHoldNoMoreThanTheirCount) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto measure = [&] {
        memoryBudget budget(uint64_t{1} << 30, nullptr);
        std::vector<std::pair<int64_t, int64_t>> seen;  // held, counted
        UserFunc sample{"sample", [&](PluginCall&, uint64_t) -> uint64_t {
                            seen.emplace_back(Resident() - static_cast<int64_t>(base::HeapKeptFree()),
                                              static_cast<int64_t>(budget.Used()));
                            return 0;
                        }};
        auto plugin = CompileGuest(R"(
          (import "extism:host/user" "sample" (func $sample (param i64) (result i64)))
          (func $make (local $n i32)
            (local.set $n (i32.const 100000))
            (loop $again
              (drop (call $alloc (i64.const 1)))
              (br_if $again (local.tee $n (i32.sub (local.get $n) (i32.const 1))))))
          (func (export "run") (result i32) (local $at i64)
            (drop (call $sample (i64.const 0)))
            (call $make)
            ;; The blocks lie one after another from the kernel's first offset.
            (local.set $at (i64.const 8))
            (loop $again
              (call $free (local.get $at))
              (br_if $again (i64.lt_u (local.tee $at (i64.add (local.get $at) (i64.const 1)))
                                      (i64.const 100008))))
            (call $make)
            (drop (call $sample (i64.const 0)))
            (i32.const 0)))",
                                   {sample});
        invocation inv(nullptr, limits_.MaxHostCalls, limits_.MaxHostResponseBytes);
        runCompiled(Context(), *plugin, limits_, "run", {}, KindFunction, nullptr, inv, &budget);
        if (seen.size() != 2) {
            std::fprintf(stderr, "sampled %zu times\n", seen.size());
            std::_Exit(1);
        }
        const int64_t resident = seen[1].first - seen[0].first;
        const int64_t counted = seen[1].second - seen[0].second;
        std::fprintf(stderr, "%s: blocks made, freed, made again: held %+.2f MiB, counted %+.2f MiB\n",
                     testing::BackendName({GetParam(), 0}).c_str(), resident / 1048576.0,
                     counted / 1048576.0);
        // All of it goes back when the call ends.
        std::_Exit(resident <= counted + counted / 2 + (int64_t{1} << 20) && budget.Used() == 0 ? 0 : 1);
    };
    EXPECT_EXIT(measure(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Backends, SandboxTest, ::testing::Values(Backend::Interpreter, Backend::Compiler),
                         testing::BackendName);

}  // namespace
}  // namespace qv::extension::runner
