/*
 * Checks that two processes working on one database file deliver each listened event once per
 * extension. The parent test fills the database and starts its own binary twice, passing the
 * database and an output file through an environment variable. Each child runs a dispatcher until
 * the cursors reach the head and writes a line per delivery, after which the parent merges and
 * counts the lines. The variable also decides which of the two tests skips itself.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/test_thread.hpp"
#include "extension/dispatcher/dispatcher_test_util.hpp"

namespace qv::extension::dispatcher {
namespace {

using namespace std::chrono_literals;
using testing::Granted;

constexpr const char* kChildEnv = "QV_DISPATCHER_CHILD";  // "<database>|<output file>"
// Used by both sides: the parent installs these ids and each child waits for their cursors.
const std::vector<std::string> kExtensions = {"alpha", "beta", "gamma"};

// Appends "<extension> <event id>" for every delivery, flushed at once.
class FileInvoker final : public Invoker {
public:
    explicit FileInvoker(const std::string& path) : out_(path, std::ios::app) {}
    runner::Result Invoke(const Context&, const runner::Request& req) override {
        // Finds the id by text search; 6 is the length of the searched prefix. This relies on the
        // envelope writing its own id ahead of the data, which could hold an "id" too.
        std::string id = req.Input.substr(req.Input.find("\"id\":\"") + 6);
        id = id.substr(0, id.find('"'));
        std::lock_guard lock(mu_);
        out_ << req.ExtensionID << ' ' << id << '\n';
        out_.flush();
        return {};
    }

private:
    std::mutex mu_;
    std::ofstream out_;
};

// The child's side: one dispatcher over the shared file until every cursor
// reaches the outbox head.
TEST(TwoProcessChild, Delivers) {
    const char* env = std::getenv(kChildEnv);
    if (env == nullptr) GTEST_SKIP() << "run by TwoProcessTest.EveryEventIsDeliveredOnce";
    const std::string arg(env);
    // A write that gives up re-delivers its batch, so on a busy machine both
    // processes wait long for the lock, and poll seldom enough that the idle
    // one's lease claims do not crowd out the working one's writes.
    auto st = store::sqlite::OpenFile(arg.substr(0, arg.find('|')), "", nullptr, {.busyTimeout = 30s});
    // The argument is split at its first bar, so the database path must not contain one.
    FileInvoker invoker(arg.substr(arg.find('|') + 1));
    Limits limits;
    limits.Poll = 50ms;
    limits.Batch = 7;
    auto d = New(*st, invoker, nullptr, nullptr, nullptr, limits);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    base::testing::TestThread run([&, ctx = ctx] { d->Run(ctx); });
    // Reading the head once is enough, because the parent emits every event before it starts the
    // children.
    const int64_t head = st->Events()->Bounds(ctx).Highest;
    // Running out of time only ends the wait. The child still finishes normally, and the shortfall
    // shows in the parent's cursor and line checks.
    const auto until = std::chrono::steady_clock::now() + 120s;
    for (;;) {
        bool done = true;
        for (const auto& id : kExtensions)
            done = done && st->ExtensionDeliveries()->Get(ctx, id).CursorSeq == head;
        if (done || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(5ms);
    }
    // The dispatcher thread uses the store until it has been joined, so the store is closed last.
    cancel();
    run.join();
    st->Close();
}

class TwoProcessTest : public testing::DispatcherTest {};

TEST_F(TwoProcessTest, EveryEventIsDeliveredOnce) {
    if (std::getenv(kChildEnv) != nullptr) GTEST_SKIP();
    for (const auto& id : kExtensions) Install(id, {Granted("event", "core.sale.completed")});
    std::vector<std::string> ids;
    for (int i = 0; i < 120; ++i) {
        // Every fifth event is one the extensions have no permission for: 24 of the 120, leaving
        // 96 to deliver.
        Emit(i % 5 == 0 ? "core.stock.low" : "core.sale.completed");
    }
    for (const auto& e : store_->Events()->List(ctx_, 0, 1000)) {
        if (e.Type == "core.sale.completed") ids.push_back(e.Id);
    }
    const std::string db = (dir_ / "main.db").string();
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const std::string env =
            std::string(kChildEnv) + "=" + db + "|" + (dir_ / ("out" + std::to_string(i))).string();
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The variable is set after the fork, so the parent's environment stays unchanged. _exit
        // is reached only if exec fails; it skips the cleanup of the copied test process, and its
        // 127 fails the parent's status check.
        if (pid == 0) {
            ::putenv(const_cast<char*>(env.c_str()));
            ::execl("/proc/self/exe", "child", "--gtest_filter=TwoProcessChild.Delivers", nullptr);
            ::_exit(127);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::map<std::string, int> seen;
    size_t perChild[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        std::ifstream in(dir_ / ("out" + std::to_string(i)));
        for (std::string line; std::getline(in, line);) {
            // Both files count into one map, so an event delivered by both processes shows up as
            // 2.
            ++seen[line];
            ++perChild[i];
        }
    }
    for (const auto& ext : kExtensions) {
        // The cursor also moves past the events that are not delivered, so it ends at 120 rather
        // than 96.
        EXPECT_EQ(Row(ext).CursorSeq, 120) << ext;
        for (const auto& id : ids) EXPECT_EQ(seen[ext + " " + id], 1) << ext << " " << id;
    }
    // Expects 3 times 96, or 288, distinct lines, which also catches a delivery of an event nobody
    // should have received.
    EXPECT_EQ(seen.size(), kExtensions.size() * ids.size());
    std::cout << "deliveries per process: " << perChild[0] << " and " << perChild[1] << "\n";
}

}  // namespace
}  // namespace qv::extension::dispatcher
