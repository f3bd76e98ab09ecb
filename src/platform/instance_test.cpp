/*
 * Exercises the single-instance lock and the named events on a POSIX system, where the lock is a
 * file and a listener is a datagram socket file, both under XDG_RUNTIME_DIR. Each test builds its
 * own TempHome before it touches either. A watch runs its callback on a thread other than the
 * test's, so the event tests count calls in a Calls object and wait on it instead of sleeping.
 */
#include "platform/instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/test_wait.hpp"
#include "installer/test_util.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// Counts the callback's calls and lets a test wait for them.
class Calls {
public:
    void Add() {
        {
            std::lock_guard lock(mu_);
            ++n_;
        }
        // Notified after the lock is dropped, so that a woken waiter does not block on mu_
        // straight away.
        cv_.notify_all();
    }
    // True as soon as n calls have been counted, even if they came before the wait; false when
    // kPatience runs out. A surplus call also passes, so exact numbers need Count().
    bool WaitFor(int n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, base::testing::kPatience, [&] { return n_ >= n; });
    }
    int Count() {
        std::lock_guard lock(mu_);
        return n_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int n_ = 0;
};

TEST(SingleInstance, OnlyOneHolderAtATime) {
    installer::testing::TempHome home("instance-marker");
    InstanceLock first = acquireSingleInstance();
    ASSERT_TRUE(first.Acquired());
    EXPECT_EQ(base::ReadFile(fs::path(getenv("XDG_RUNTIME_DIR")) / "QuorvaneServer.lock"),
              std::to_string(getpid()) + "\n");

    // The same process is refused as well: the lock belongs to the object that holds it, not to
    // the process.
    InstanceLock second = acquireSingleInstance();
    EXPECT_FALSE(second.Acquired());
    second.Release();  // releasing what was never held does nothing
    EXPECT_FALSE(acquireSingleInstance().Acquired());

    // The move must carry the lock along: first is left empty, yet the lock stays taken until
    // moved releases it.
    InstanceLock moved = std::move(first);
    EXPECT_FALSE(acquireSingleInstance().Acquired());
    moved.Release();
    moved.Release();
    EXPECT_TRUE(acquireSingleInstance().Acquired());
}

TEST(SingleInstance, NamesThatCannotBeObjectsAreRefused) {
    installer::testing::TempHome home("instance-names");
    // The length is passed because a C string would end at the NUL: "Local", the backslash, "A",
    // the NUL and "B" make 9 characters.
    EXPECT_THROW(acquireSingleInstance(std::string_view("Local\\A\0B", 9)), base::Error);
    EXPECT_THROW(acquireSingleInstance("Local\\../x"), base::Error);
    EXPECT_THROW(signalEvent("Local\\"), base::Error);
}

TEST(NamedEvents, SignalWithNobodyListeningSucceeds) {
    installer::testing::TempHome home("events-nobody");
    EXPECT_NO_THROW(signalEvent(kOpenEvent));
    // A socket file left behind by a watcher that died.
    const fs::path stale = fs::path(getenv("XDG_RUNTIME_DIR")) / "QuorvaneServerOpen.sock";
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    // bind creates the socket file and closing the descriptor does not remove it, which leaves the
    // path with nobody behind it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    EXPECT_NO_THROW(signalEvent(kOpenEvent));

    // A new watcher takes the dead one's place.
    Calls calls;
    auto watch = openRequested([&] { calls.Add(); });
    signalEvent(kOpenEvent);
    EXPECT_TRUE(calls.WaitFor(1));
    watch->Stop();
    // Stop removes the socket file, so the signal that follows finds no listener and still
    // succeeds.
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_NO_THROW(signalEvent(kOpenEvent));
}

TEST(NamedEvents, RequestsWhileBusyCollapseIntoOne) {
    installer::testing::TempHome home("events-collapse");
    Calls calls;
    std::mutex gate;
    // Taken before the watch exists, so that the first callback is sure to block on it.
    std::unique_lock held(gate);
    auto watch = openRequested([&] {
        calls.Add();
        std::lock_guard wait(gate);  // the first call stays busy until the test lets go
    });
    signalEvent(kOpenEvent);
    // The first callback must be under way before the five signals are sent; otherwise they could
    // merge with the first one.
    ASSERT_TRUE(calls.WaitFor(1));
    for (int i = 0; i < 5; ++i) signalEvent(kOpenEvent);
    held.unlock();
    ASSERT_TRUE(calls.WaitFor(2));
    watch->Stop();
    // One call for the first signal and one for the five that came while it was busy.
    EXPECT_EQ(calls.Count(), 2);
}

TEST(NamedEvents, QuitIsHandledOnceAndLaterRequestsDoNothing) {
    installer::testing::TempHome home("events-quit");
    Calls calls;
    auto watch = quitRequested([&] { calls.Add(); });
    signalEvent(kQuitEvent);
    ASSERT_TRUE(calls.WaitFor(1));
    // The watch has handled its one request but is not stopped yet; signalling must succeed in
    // this state too.
    EXPECT_NO_THROW(signalEvent(kQuitEvent));
    EXPECT_NO_THROW(signalEvent(kQuitEvent));
    watch->Stop();
    watch->Stop();
    EXPECT_EQ(calls.Count(), 1);
}

}  // namespace
}  // namespace qv::platform
