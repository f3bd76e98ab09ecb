/*
 * Sends two stored events through a dispatcher backed by a WebAssembly module assembled in the
 * test, then reads the outcome from the delivery row, the notes and the counters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "extension/dispatcher/dispatcher_test_util.hpp"
#include "extension/package.hpp"
#include "extension/runner/testing/wat.hpp"

namespace qv::extension::dispatcher {
namespace {

using testing::Granted;

// Gives the same package for whatever extension is asked for, so `package` must be filled in
// before the runner fetches it.
struct OneSource final : extension::Source {
    extension::Package package;
    extension::Package Package(const Context&, std::string_view) override { return package; }
    std::string PackageHash(const Context&, std::string_view) override { return package.Sha256; }
};

class RunnerTest : public testing::DispatcherTest {};

// The real runner behind the dispatcher: a handler that returns 0 is a
// delivery, one that returns 1 a failure recorded with the runner's kind.
TEST_F(RunnerTest, TheRunnersAnswerDecidesDeliveryOrFailure) {
    Install("tags", {Granted("event", "core.sale.completed"), Granted("event", "core.stock.low")});
    Emit("core.sale.completed");
    Emit("core.stock.low");
    OneSource source;
    // A placeholder with the length of a SHA-256 in hex; it is not computed from the module.
    source.package.Sha256 = std::string(64, 'a');
    source.package.Manifest = std::make_shared<Manifest>(ParseManifest(testing::ManifestOf("tags")));
    const std::vector<uint8_t> wasm = runner::AssembleWat(
        R"((module (memory (export "memory") 17)
             (func (export "on_sale") (result i32) (i32.const 0))
             (func (export "on_low") (result i32) (i32.const 1))))");
    source.package.Wasm.assign(wasm.begin(), wasm.end());
    auto r = runner::New(&source, runner::Config{"", true, {}});
    RunnerInvoker invoker(*r);
    d_ = New(*store_, invoker, nullptr, nullptr, nullptr, limits_);
    // Calls the delivery step directly on the test's thread, so no polling loop has to be started,
    // awaited or stopped.
    dispatcherTestAccess::deliver(*d_, ctx_, "tags");
    domain::ExtensionDelivery row = Row("tags");
    // The cursor stays on the first event because the second one failed: a failed event is not
    // passed over, and it counts in Failures but not in Delivered.
    EXPECT_EQ(row.CursorSeq, 1);
    EXPECT_EQ(row.Failures, 1);
    EXPECT_EQ(Notes("tags"), std::vector<std::string>{"event-failed"});
    EXPECT_NE(LastNote("tags").find("Evento core.stock.low"), std::string::npos) << LastNote("tags");
    EXPECT_EQ(d_->Stats().Delivered, 1u);
    r->Close(ctx_);
}

}  // namespace
}  // namespace qv::extension::dispatcher
