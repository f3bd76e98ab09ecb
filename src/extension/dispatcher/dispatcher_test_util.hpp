#pragma once

// Fixture of the dispatcher's tests: a migrated main database in a folder of
// the test's own, a fake clock and hand-moved timers, an invoker that records
// every invocation and does what the test tells it, and a recording host
// provider.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/crypto.hpp"
#include "base/test_dir.hpp"
#include "base/test_wait.hpp"
#include "base/timers.hpp"
#include "extension/dispatcher/dispatcher.hpp"
#include "store/extension_repos.hpp"
#include "store/fields_repos.hpp"
#include "store/sqlite/db/statement_test_util.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::extension::dispatcher {

// Reaches the worker and the batch without the loop.
struct dispatcherTestAccess {
    static void deliver(Dispatcher& d, const Context& ctx, const std::string& id) { d.deliver(ctx, id); }
    static void tick(Dispatcher& d, const Context& ctx) { d.tick(ctx); }
    static bool wakePending(Dispatcher& d) {
        std::lock_guard lock(d.wakeMu_);
        return d.wake_;
    }
    // Waits until no worker runs (pausing would stop them before their batch).
    static void waitIdle(Dispatcher& d) {
        std::unique_lock lock(d.mu_);
        d.idle_.wait(lock, [&] { return d.running_.empty(); });
    }
    static bool paused(Dispatcher& d) { return d.isPaused(); }
    static bool deliverBatch(Dispatcher& d, const Context& ctx, const std::string& id) {
        return d.deliverBatch(ctx, id);
    }
};

namespace testing {

// Records each invocation (extension, function, input) and then runs `act`,
// which may throw to fail it or wait for the context to end.
class RecordingInvoker final : public Invoker {
public:
    struct Call {
        std::string ExtensionID;
        std::string Function;
        std::string Input;
    };
    using Act = std::function<void(const Context&, const runner::Request&, size_t index)>;

    // Safe while an invocation runs the previous one: each runs its own copy.
    void SetAct(Act act) {
        std::lock_guard lock(mu_);
        act_ = std::move(act);
    }
    runner::Result Invoke(const Context& ctx, const runner::Request& req) override {
        size_t index = 0;
        Act act;
        {
            std::lock_guard lock(mu_);
            index = calls_.size();
            calls_.push_back({req.ExtensionID, req.Function, req.Input});
            act = act_;
            cv_.notify_all();
        }
        if (act) act(ctx, req, index);
        return {};
    }
    void Clear() {
        std::lock_guard lock(mu_);
        calls_.clear();
        act_ = nullptr;
    }
    std::vector<Call> Calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    // Waits until `n` invocations have begun.
    bool WaitFor(size_t n) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, base::testing::kPatience, [&] { return calls_.size() >= n; });
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Call> calls_;
    Act act_;
};

class RecordingHosts final : public HostProvider {
public:
    std::shared_ptr<extension::Host> HostFor(std::string_view extensionId,
                                             const domain::StoredEvent& event) override {
        std::lock_guard lock(mu_);
        asked_.push_back(std::string(extensionId) + " " + event.Id);
        return std::make_shared<noHost>();
    }
    void Clear() {
        std::lock_guard lock(mu_);
        asked_.clear();
    }
    size_t Asked() const {
        std::lock_guard lock(mu_);
        return asked_.size();
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> asked_;
};

// A manifest listening to core.sale.completed ("on_sale"), core.stock.low
// ("on_low") and its source "feed" ("on_feed"), with `extra` members added.
inline std::string ManifestOf(const std::string& id, const std::string& extra = "") {
    return R"({"sdk":1,"id":")" + id + R"(","name":")" + id + R"(","version":"1.0.0",)" +
           R"("permissions":{"hosts":["api.example.com"],"sources":["feed"]},)" +
           R"("events":{"listen":{"internal":{"core.sale.completed":"on_sale","core.stock.low":"on_low"},)" +
           R"("source":{"feed":"on_feed"}}})" + extra + "}";
}

inline domain::ExtensionPermission Granted(const std::string& kind, const std::string& name) {
    return {kind, name, true, false};
}

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("dispatcher-") + info->test_suite_name() + "-" + info->name();
        // Parameterised tests' names hold slashes.
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = base::testing::TestDir() / (name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        store::sqlite::db::testing::CopyMigratedMainDB((dir_ / "main.db").string());
        store_ = store::sqlite::OpenFile((dir_ / "main.db").string(), "");
        invoker_.Clear();
        hosts_.Clear();
        log_.clear();
        clock_.Set(1'700'000'000'000);
        limits_ = Limits{};
        limits_.Now = &clock_;
        limits_.Timers = &timers_;
    }
    void TearDown() override {
        d_.reset();
        if (store_) store_->Close();
        std::filesystem::remove_all(dir_);
    }

    Dispatcher& Build(bool withHosts = true) {
        d_ = New(
            *store_, invoker_, withHosts ? &hosts_ : nullptr, nullptr,
            [this](std::string_view line) {
                std::lock_guard lock(logMu_);
                log_.emplace_back(line);
            },
            limits_);
        return *d_;
    }

    // Registers `id`, enabled, with `permissions`, and its delivery at `cursor`.
    void Install(const std::string& id, std::vector<domain::ExtensionPermission> permissions,
                 int64_t cursor = 0, const std::string& manifest = "") {
        store::ExtensionRecord r;
        r.Id = id;
        r.Name = id;
        r.Version = "1.0.0";
        r.Sdk = 1;
        r.Manifest = manifest.empty() ? ManifestOf(id) : manifest;
        // Packages with different manifests have different hashes.
        r.PackageSha256 = base::SHA256Hex(r.Manifest);
        r.Enabled = true;
        r.InstalledAt = 1;
        r.UpdatedAt = 1;
        r.Permissions = std::move(permissions);
        store_->Extensions()->Create(ctx_, r);
        store_->ExtensionDeliveries()->Create(ctx_, id, cursor, 1);
    }

    int64_t Emit(const std::string& type, const std::string& data = "{}", const std::string& by = "",
                 int64_t at = 1'700'000'000'000) {
        int64_t seq = 0;
        store_->WithTx(ctx_, [&](store::Store& tx) {
            seq = tx.Events()->Emit(ctx_, {type, data, at, by, 0});
        });
        return seq;
    }

    domain::ExtensionDelivery Row(const std::string& id) {
        return store_->ExtensionDeliveries()->Get(ctx_, id);
    }

    // The codes of the extension's error notes, oldest first.
    std::vector<std::string> Notes(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& e : store_->ExtensionLog()->Entries(ctx_, id, "error", 1000))
            out.insert(out.begin(), e.What);
        return out;
    }
    std::string LastNote(const std::string& id) {
        auto entries = store_->ExtensionLog()->Entries(ctx_, id, "error", 1);
        return entries.empty() ? "" : entries.front().Detail;
    }
    std::vector<std::string> Log() {
        std::lock_guard lock(logMu_);
        return log_;
    }

    std::filesystem::path dir_;
    Context ctx_;
    std::unique_ptr<store::Store> store_;
    base::FakeClock clock_{1'700'000'000'000};
    base::ManualTimers timers_;
    Limits limits_;
    RecordingInvoker invoker_;
    RecordingHosts hosts_;
    std::unique_ptr<Dispatcher> d_;
    std::mutex logMu_;
    std::vector<std::string> log_;
};

}  // namespace testing
}  // namespace qv::extension::dispatcher
