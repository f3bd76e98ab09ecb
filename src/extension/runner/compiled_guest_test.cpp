// Guests built by real toolchains (clang with wasi-libc, rustc with its
// wasm32-wasi standard library): the kernel and WASI as their output uses them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "extension/runner/guest_test_util.hpp"
#include "extension/runner/invoke.hpp"

namespace qv::extension::runner {
namespace {

using testing::Backend;

// Gives nullopt when the file cannot be opened, which the caller takes as a guest that was not
// built.
std::optional<std::vector<uint8_t>> ReadGuest(const std::string& name) {
    std::ifstream in(std::filesystem::path(QV_GUEST_DIR) / (name + ".wasm"), std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compiles the guest once and runs each case on that same plugin, so the cases also show that one
// run leaves nothing behind for the next. A case with a kind expects an Error; one without expects
// a Result.
void runKernelCases(engine::Engine& engine, const std::vector<uint8_t>& wasm, const Limits& limits) {
    auto plugin = CompilePlugin(engine, wasm, {}, PluginLimits{limits.MaxPages, limits.MaxVarBytes});
    struct Case {
        std::string function;
        std::string input;
        std::string output;  // on success
        std::optional<ErrKind> kind;
        std::string message;
        int exitCode = 0;
        std::string stderrText;
    };
    // The repeated count case must answer 1 both times: a counter surviving from the first run
    // would show in the second.
    const std::vector<Case> cases = {
        {"echo", "{\"venta\":12,\"total\":\"3,50 €\"}", "{\"venta\":12,\"total\":\"3,50 €\"}"},
        {"count", "", "1"},
        {"count", "", "1"},
        {"fail", "", "", ErrKind::Guest, "no se encontró el producto"},
        {"leave", "", "", ErrKind::Exit, "el módulo terminó con el código 2", 2},
        {"level", "", "2"},
        {"libc", "", "ok", std::nullopt, "", 0, "error 42: sin stock\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // Host calls are counted in the invocation, so a fresh one keeps a case from using up the
        // allowance of those after it.
        invocation inv(nullptr, limits.MaxHostCalls, limits.MaxHostResponseBytes);
        try {
            Result r = runCompiled(Context(), *plugin, limits, c.function,
                                   {reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size()},
                                   KindEvent, nullptr, inv);
            // Not fatal, so a run that wrongly succeeds still has its output and stderr compared.
            EXPECT_FALSE(c.kind) << "succeeded";
            EXPECT_EQ(r.Output, c.output);
            EXPECT_EQ(r.Stderr, c.stderrText);
        } catch (const Error& e) {
            // Fatal because the next line dereferences the kind; an unexpected error therefore
            // also ends the remaining cases of this guest.
            ASSERT_TRUE(c.kind) << e.what();
            EXPECT_EQ(e.Kind, *c.kind);
            EXPECT_EQ(e.Message, c.message);
            // Errors other than an exit are expected to carry 0, the default of the case.
            EXPECT_EQ(e.ExitCode, c.exitCode);
        }
    }
}

class CompiledGuestTest : public ::testing::TestWithParam<Backend> {};

TEST_P(CompiledGuestTest, KernelCasesGiveTheirOutputErrorOrExitStatus) {
    engine::Engine* engine = testing::EngineFor(GetParam());
    if (engine == nullptr) GTEST_SKIP() << "V8 is not available here";
    const Limits limits = withDefaults({});
    int guests = 0;
    for (const char* guest : {"kernel_guest", "kernel_guest_rs"}) {
        std::optional<std::vector<uint8_t>> wasm = ReadGuest(guest);
        // One missing guest is passed over and the other still runs; the test is skipped only when
        // neither was found.
        if (!wasm) continue;
        ++guests;
        SCOPED_TRACE(guest);
        runKernelCases(*engine, *wasm, limits);
    }
    if (guests == 0) GTEST_SKIP() << "no wasm32-wasi toolchain is installed";
}

// Runs the same cases on both backends, so interpreter and compiler are held to identical outputs,
// messages and exit codes.
INSTANTIATE_TEST_SUITE_P(Backends, CompiledGuestTest,
                         ::testing::Values(Backend::Interpreter, Backend::Compiler), testing::BackendName);

}  // namespace
}  // namespace qv::extension::runner
