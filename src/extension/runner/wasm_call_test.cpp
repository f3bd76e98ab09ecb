/*
 * Runs small WebAssembly text modules through the runner's call helpers and checks how a call
 * ends: with results, with a host function's exception, or interrupted by its context. The fixture
 * assembles a module, links its imports to host lambdas and instantiates it in a store of its own;
 * exports are then called by name. Instantiate has to succeed before Call, which dereferences the
 * instance it leaves behind. The tests that stop a running loop put the call on a second thread
 * and end its context from the first.
 */
#include "extension/runner/wasm_call.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/timers.hpp"
#include "extension/runner/wat.hpp"
#include "wabt/binary-reader.h"
#include "wabt/cast.h"
#include "wabt/interp/binary-reader-interp.h"

namespace qv::extension::runner {
namespace {

namespace interp = wabt::interp;
using namespace std::chrono_literals;

// Calls the host to say it has started, then never returns on its own.
constexpr std::string_view kSpinWat = R"(
(module
  (import "env" "entered" (func $entered))
  (func (export "spin")
    (call $entered)
    (loop $forever (br $forever))))
)";

// GoogleTest builds a new fixture for each test. That matters here because an interrupted store
// stays interrupted and would trap the calls of the next test.
class WasmCallTest : public ::testing::Test {
protected:
    // Instantiates `wat`, whose imports are all functions of "env" found in `hosts`.
    void Instantiate(std::string_view wat, const std::map<std::string, HostBody>& hosts) {
        std::vector<uint8_t> binary = AssembleWat(wat);
        interp::ModuleDesc desc;
        wabt::Errors errors;
        wabt::ReadBinaryOptions options(store_.features(), nullptr, true, true, true);
        // A failed ASSERT in this void helper returns from the helper only, so a caller that goes
        // on to use the instance has to look at HasFatalFailure() first.
        ASSERT_TRUE(wabt::Succeeded(
            interp::ReadBinaryInterp("module.wasm", binary.data(), binary.size(), options, &errors, &desc)));
        interp::Module::Ptr module = interp::Module::New(store_, std::move(desc));

        // `imports` holds bare refs, which keep nothing alive in the store. These pointers root
        // the host functions until the instance refers to them.
        std::vector<interp::HostFunc::Ptr> funcs;
        interp::RefVec imports;
        // Imports are matched by position, so the refs must be pushed in the order the module
        // declares them.
        for (const interp::ImportDesc& import : module->desc().imports) {
            ASSERT_EQ(import.type.module, "env");
            // Taking the type from the module's own import makes NewHostFunc check the body's
            // result count against what the module expects. A name absent from `hosts` makes at()
            // throw.
            auto* type = wabt::cast<interp::FuncType>(import.type.type.get());
            funcs.push_back(NewHostFunc(store_, *type, hostErrors_, hosts.at(import.type.name)));
            imports.push_back(funcs.back().ref());
        }
        interp::Trap::Ptr trap;
        instance_ = interp::Instance::Instantiate(store_, module.ref(), imports, &trap);
        ASSERT_TRUE(instance_) << trap->message();
    }

    CallOutcome Call(const Context& ctx, std::string_view name, const interp::Values& params = {}) {
        interp::Func::Ptr func = ExportedFunc(store_, *instance_, name);
        if (!func) {
            ADD_FAILURE() << "no export " << name;
            // This empty outcome is neither ok nor Interrupted(), so a missing export can't pass
            // for a cancelled call.
            return {};
        }
        return CallWithContext(ctx, store_, *func, params, hostErrors_.get());
    }

    // Runs "spin" of kSpinWat on another thread, calls `stop` once it loops and
    // returns how the call ended.
    CallOutcome SpinUntil(const Context& ctx, const std::function<void()>& stop) {
        std::latch entered(1);
        Instantiate(kSpinWat, {{"entered", [&](auto&, auto&, auto&) { entered.count_down(); }}});
        if (HasFatalFailure()) return {};
        // The async policy forces a real thread; a deferred call would not start until get(), and
        // the wait on the latch would never end.
        auto call = std::async(std::launch::async, [&] { return Call(ctx, "spin"); });
        // Ending the context only after the guest has called the host makes sure that running code
        // is stopped, not a call that had yet to begin.
        entered.wait();
        stop();
        // The ten seconds limit a failing run only. Without the fallback interrupt, get() would
        // wait forever for the loop.
        if (call.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the call went on after its context ended";
            store_.Interrupt();  // so the test ends
        }
        return call.get();
    }

    interp::Store store_;
    std::shared_ptr<HostErrors> hostErrors_ = std::make_shared<HostErrors>();
    // Declared after the store so that it is destroyed first: the pointer gives up its root in the
    // store when it goes.
    interp::Instance::Ptr instance_;
};

TEST_F(WasmCallTest, ExportCallsBackIntoHostFunction) {
    Instantiate(R"(
(module
  (import "env" "scale" (func $scale (param i32) (result i32)))
  (func (export "scale_plus_one") (param i32) (result i32)
    (i32.add (call $scale (local.get 0)) (i32.const 1))))
)",
                {{"scale", [](auto&, const interp::Values& params, interp::Values& results) {
                      // Results arrive already sized from the function's type, so the body assigns
                      // by index. With 4 it gives 40, and the guest adds 1 to make 41.
                      results[0] = interp::Value::Make(params[0].Get<uint32_t>() * 10);
                  }}});
    auto [ctx, cancel] = base::WithCancel(base::Background());

    CallOutcome outcome = Call(ctx, "scale_plus_one", {interp::Value::Make(uint32_t{4})});

    ASSERT_TRUE(outcome.ok) << outcome.trap;
    ASSERT_EQ(outcome.results.size(), 1u);
    EXPECT_EQ(outcome.results[0].Get<uint32_t>(), 41u);
    // The call no longer watches its context once it has returned.
    cancel();
    EXPECT_FALSE(store_.interrupted());
}

TEST_F(WasmCallTest, HostExceptionEndsCallAsTrapAndIsKeptForTheCaller) {
    static constexpr base::Sentinel outOfStock{"sin existencias"};
    // The `unreachable` after the call would trap with a message of its own if the guest went on
    // past the failed host function.
    Instantiate(R"(
(module
  (import "env" "reserve" (func $reserve))
  (func (export "sell") (call $reserve) (unreachable)))
)",
                {{"reserve", [&](auto&, auto&, auto&) { throw base::Errorf("reservar: %w", outOfStock); }}});

    CallOutcome outcome = Call(base::Background(), "sell");

    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.Interrupted());
    EXPECT_EQ(outcome.trap, "reservar: sin existencias");
    EXPECT_TRUE(base::Is(outcome.hostError, outOfStock));
    // CallWithContext has already taken the exception out, so it can't be reported again by a
    // later call.
    EXPECT_EQ(hostErrors_->Take(), nullptr);
}

TEST_F(WasmCallTest, CancellingTheContextStopsARunningLoop) {
    auto [ctx, cancel] = base::WithCancel(base::Background());

    CallOutcome outcome = SpinUntil(ctx, [&] { cancel(); });

    EXPECT_TRUE(outcome.Interrupted()) << outcome.trap;
    EXPECT_EQ(outcome.hostError, nullptr);
    EXPECT_TRUE(base::Is(ctx.Err(), base::Canceled));
}

TEST_F(WasmCallTest, PassingTheDeadlineStopsARunningLoop) {
    base::ManualTimers timers;
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 50ms, timers);

    // The manual clock moves only here, so the 50 ms deadline passes exactly when the loop is
    // known to run.
    CallOutcome outcome = SpinUntil(ctx, [&] { timers.Advance(50ms); });

    EXPECT_TRUE(outcome.Interrupted()) << outcome.trap;
    EXPECT_TRUE(base::Is(ctx.Err(), base::DeadlineExceeded));
}

TEST_F(WasmCallTest, EndedContextStopsTheCallBeforeItRuns) {
    int entered = 0;
    Instantiate(kSpinWat, {{"entered", [&](auto&, auto&, auto&) { ++entered; }}});
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel();

    CallOutcome outcome = Call(ctx, "spin");

    EXPECT_TRUE(outcome.Interrupted()) << outcome.trap;
    // Calling the host is the first thing "spin" does, so a count of zero shows that no guest code
    // ran.
    EXPECT_EQ(entered, 0);
}

TEST_F(WasmCallTest, InvalidTextIsRefusedWithTheAssemblersMessage) {
    try {
        // The text parses, but the function promises an i32 and leaves none, so it is validation
        // that refuses it.
        AssembleWat("(module (func (result i32)))");
        FAIL() << "assembled";
    } catch (const base::Error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("wat: ")) << e.what();
        EXPECT_NE(std::string(e.what()).find("type mismatch"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace qv::extension::runner
