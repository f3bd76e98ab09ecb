// The event dispatcher delivering 10,000 stored events to a handler that does
// nothing, beside the runner invoking the same handler 10,000 times directly
// with the same inputs; prints both rates and their ratio.
//
// The database goes to a fresh folder under $QV_BENCH_DIR (the system's
// temporary folder by default), removed afterwards.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "extension/dispatcher/dispatcher.hpp"
#include "extension/manifest.hpp"
#include "extension/package.hpp"
#include "extension/runner/runner.hpp"
#include "extension/runner/testing/wat.hpp"
#include "store/extension_repos.hpp"
#include "store/fields_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace fs = std::filesystem;
namespace dispatcher = qv::extension::dispatcher;
namespace runner = qv::extension::runner;
using Clock = std::chrono::steady_clock;

namespace {

// Serves as the number of events stored, the list limit and the cursor value that ends the wait
// below, which relies on a new database numbering these events up to 10,000.
constexpr int kEvents = 10000;
// Used twice: as the text of the stored extension record and, parsed, as the manifest of the
// package the runner gets. The handler name "run" has to match the function the module exports.
const std::string kManifest =
    R"({"sdk":1,"id":"ext","name":"Bench","version":"1.0.0","events":{"listen":{"internal":{"core.sale.completed":"run"}}}})";

// Answers with the same package whatever extension id is asked for. The hash comes from that
// package too, so the two answers agree.
struct OneSource final : qv::extension::Source {
    qv::extension::Package package;
    qv::extension::Package Package(const qv::Context&, std::string_view) override { return package; }
    std::string PackageHash(const qv::Context&, std::string_view) override { return package.Sha256; }
};

// Gives an empty reply to any host call. The module below imports nothing, so its handler never
// gets here.
struct NoHost final : qv::extension::Host {
    std::string Call(const qv::Context&, std::string_view, std::string_view) override { return {}; }
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
    const char* base = std::getenv("QV_BENCH_DIR");
    const fs::path dir = (base != nullptr ? fs::path(base) : fs::temp_directory_path()) /
                         ("qv-dispatch-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const qv::Context ctx;
    auto st = qv::store::sqlite::OpenFile((dir / "main.db").string(), "");

    // The hash set here is copied into the source's package further down, so the stored record and
    // the package report the same one.
    qv::store::ExtensionRecord ext;
    ext.Id = "ext";
    ext.Name = "Bench";
    ext.Version = "1.0.0";
    ext.Sdk = 1;
    ext.Manifest = kManifest;
    ext.PackageSha256 = std::string(64, 'b');
    ext.Enabled = true;
    ext.Permissions = {{"event", "core.sale.completed", true, false}};
    st->Extensions()->Create(ctx, ext);
    st->ExtensionDeliveries()->Create(ctx, "ext", 0, 1);
    // All the events go in under one transaction, which spares a commit per event. Their times lie
    // 1 ms apart.
    st->WithTx(ctx, [&](qv::store::Store& tx) {
        auto events = tx.Events();
        for (int i = 0; i < kEvents; ++i) {
            events->Emit(
                ctx, {"core.sale.completed", R"({"saleId":")" + std::to_string(i) + R"(","totalCents":1250})",
                      1'700'000'000'000 + i, "", 0});
        }
    });

    OneSource source;
    source.package.Sha256 = ext.PackageSha256;
    source.package.Manifest =
        std::make_shared<qv::extension::Manifest>(qv::extension::ParseManifest(kManifest));
    // The handler returns 0 without reading its input, so what gets timed is the cost of the
    // invocation around it.
    const std::vector<uint8_t> wasm = runner::AssembleWat(
        R"((module (memory (export "memory") 17) (func (export "run") (result i32) (i32.const 0))))");
    source.package.Wasm.assign(wasm.begin(), wasm.end());
    auto r = runner::New(&source, runner::Config{});

    // Directly: the same inputs, built beforehand.
    std::vector<std::string> inputs;
    // Built before the clock starts, so the direct rate leaves out reading events and wrapping
    // them in envelopes.
    for (const auto& e : st->Events()->List(ctx, 0, kEvents))
        inputs.push_back(dispatcher::envelopeInput(e, ""));
    NoHost host;
    runner::Request req{"ext", "run", "", runner::KindEvent, false, &host, nullptr};
    r->Invoke(ctx, req);  // compiles and caches the module
    auto t0 = Clock::now();
    for (const auto& in : inputs) {
        req.Input = in;
        r->Invoke(ctx, req);
    }
    // Events per second: 10,000 events in 0.5 s give 20,000.
    const double direct = kEvents / seconds(Clock::now() - t0);

    // Shares the runner of the direct pass, whose module is already compiled, so neither timed
    // pass pays for compilation.
    dispatcher::RunnerInvoker invoker(*r);
    auto d = dispatcher::New(*st, invoker, nullptr, nullptr, nullptr, {});
    auto [runCtx, cancel] = qv::base::WithCancel(ctx);
    t0 = Clock::now();
    // The context is copied into the lambda, so the thread holds its own.
    std::thread run([&, c = runCtx] { d->Run(c); });
    // Delivery is watched through the stored cursor, polled each millisecond; thread start and the
    // last sleep therefore count in the time.
    while (st->ExtensionDeliveries()->Get(ctx, "ext").CursorSeq < kEvents) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double delivered = kEvents / seconds(Clock::now() - t0);
    // Run has to be cancelled before the join, or the join would wait on a loop still running.
    // Stats are read once the thread has ended.
    cancel();
    run.join();
    const auto stats = d->Stats();

    std::printf("runner invoking the handler directly: %.0f events/s\n", direct);
    std::printf("dispatcher delivering stored events:  %.0f events/s (%llu delivered)\n", delivered,
                static_cast<unsigned long long>(stats.Delivered));
    // Below 1 the dispatcher is the slower: 8,000 against 20,000 events/s prints 0.40x.
    std::printf("ratio: %.2fx\n", delivered / direct);
    st->Close();
    fs::remove_all(dir);
    return 0;
}
