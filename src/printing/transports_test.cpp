/*
 * Runs the network, device and spooler transports against local peers and checks the bytes that
 * arrive, the sentinel a failure wraps and, for most failures, its text. Print blocks, so
 * printAsync puts it on a second thread while the test plays the printer or moves the clock; the
 * future then hands back the exception, or null for success. Network and device tests measure
 * their limits on a manual clock, so a time-out needs no real waiting, but a timer must be set
 * before the clock is moved past it. The spooler test uses the default timers instead.
 */
#include "printing/transports.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>

#include "base/files.hpp"
#include "base/sync.hpp"
#include "base/test_dir.hpp"
#include "printing/test_util.hpp"

namespace qv::printing {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPrinter;

// A job's bytes with what a careless transport would mangle: NUL, LF, CR and high bytes.
const std::string kJob =
    std::string("\x1b@\x1bt\x13Hola\n\x00\r\n\xff\xd5", 15) + std::string(3000, 'x') + "\n";

// Turns the outcome of Print into a value: null when it returned, else what it threw. The printer
// is captured by reference and the bytes as a view, so both must outlive the call; the context and
// the lease are copied.
std::future<std::exception_ptr> printAsync(Printer& printer, const Context& ctx, std::string_view bytes,
                                           const Lease& lease = nullptr) {
    return std::async(std::launch::async, [&printer, ctx, bytes, lease] {
        try {
            printer.Print(ctx, bytes, lease);
            return std::exception_ptr();
        } catch (...) {
            return std::current_exception();
        }
    });
}

std::filesystem::path freshDir(const std::string& name) {
    // The process id keeps test processes running side by side out of each other's directory; the
    // removal clears what an earlier process with the same id left.
    auto dir = base::testing::TestDir() / ("printing-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(ClassifyTest, SortsFailuresIntoTimeOutAndUnavailable) {
    struct Case {
        const char* name;
        std::exception_ptr cause;
        bool timeout;
    };
    // Cancellation is the row to watch: it ends a context just as a deadline does, but classify
    // looks for DeadlineExceeded only, so it counts as unavailable.
    const Case cases[] = {
        {"deadline", std::make_exception_ptr(base::Error(base::DeadlineExceeded)), true},
        {"wrapped deadline", std::make_exception_ptr(base::Errorf("read: %w", base::DeadlineExceeded)), true},
        {"system time-out", std::make_exception_ptr(NetworkError("Connection timed out", true)), true},
        {"cancelled", std::make_exception_ptr(base::Error(base::Canceled)), false},
        {"refused", std::make_exception_ptr(NetworkError("Connection refused", false)), false},
        {"other", std::make_exception_ptr(base::Error("broken")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const base::Error err = classify(c.cause, "conectar a h:1");
        // Both sentinels are checked in every row, since an error must wrap exactly one of them.
        EXPECT_EQ(base::Is(err, ErrTimeout), c.timeout);
        EXPECT_EQ(base::Is(err, ErrUnavailable), !c.timeout);
        EXPECT_EQ(err.Text(), base::Format("%v: conectar a h:1: %v", c.timeout ? ErrTimeout : ErrUnavailable,
                                           base::ErrorText(c.cause)));
    }
}

class NetworkPrinterTest : public ::testing::Test {
protected:
    // Time stands still here until a test calls Advance, so a test that never does so cannot run
    // into a limit.
    base::ManualTimers timers;
    Timeouts timeouts{.Connect = 3s, .Write = 10s, .Timers = &timers};
};

TEST_F(NetworkPrinterTest, DeliversTheExactBytesAndEndsWhenThePrinterCloses) {
    LoopbackPrinter printer;
    networkPrinter out(printer.Address(), timeouts);
    auto result = printAsync(out, Context(), kJob);
    // TakeJob returns at the half close and its socket is closed on the way out; that close is
    // what Print is still waiting for.
    EXPECT_EQ(printer.TakeJob(), kJob);
    EXPECT_EQ(result.get(), nullptr);
}

TEST_F(NetworkPrinterTest, RefusedConnectionIsUnavailable) {
    const std::string addr = testing::closedAddress();
    networkPrinter out(addr, timeouts);
    const std::exception_ptr err = printAsync(out, Context(), kJob).get();
    ASSERT_TRUE(base::Is(err, ErrUnavailable));
    EXPECT_EQ(base::ErrorText(err).rfind("printing: impresora no disponible: conectar a " + addr + ": ", 0),
              0u)
        << base::ErrorText(err);
}

TEST_F(NetworkPrinterTest, ConnectThatGetsNoAnswerEndsWithTheConnectLimitOrTheCaller) {
    struct Case {
        const char* name;
        base::TimerSource::Duration callerLimit;  // zero: none
        bool cancelCaller;
        base::TimerSource::Duration advance;
        const base::Error& cls;
    };
    // Whenever the caller's context ends (before the connect or during it),
    // the outcome is the same; only the connect limit must be set first.
    const Case cases[] = {
        {"connect limit", {}, false, 3s, ErrTimeout},
        {"caller's earlier deadline", 1s, false, 1s, ErrTimeout},
        {"caller cancels", {}, true, {}, ErrUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SilentAddress silent;
        networkPrinter out(silent.Address(), timeouts);
        // The caller's deadline is set on the same manual clock before Print starts, so advancing
        // 1 s ends the context whether the connect has begun or not.
        auto [ctx, cancel] = c.callerLimit.count() > 0 ? base::WithTimeout(Context(), c.callerLimit, timers)
                                                       : base::WithCancel(Context());
        auto result = printAsync(out, ctx, kJob);
        if (c.callerLimit.count() == 0 && !c.cancelCaller) {
            // The 3 s limit is set by Print on the other thread. If the clock moved first, the
            // limit would count from the later time and never expire.
            EXPECT_TRUE(timers.WaitForPending(1));
        }
        if (c.cancelCaller) cancel();
        timers.Advance(c.advance);
        const std::exception_ptr err = result.get();
        EXPECT_TRUE(base::Is(err, c.cls)) << base::ErrorText(err);
        EXPECT_NE(base::ErrorText(err).find(": conectar a " + silent.Address() + ": context "),
                  std::string::npos)
            << base::ErrorText(err);
        cancel();
    }
}

TEST_F(NetworkPrinterTest, PrinterThatNeverClosesTimesOutAtTheWriteDeadline) {
    LoopbackPrinter printer;
    networkPrinter out(printer.Address(), timeouts);
    auto result = printAsync(out, Context(), kJob);
    testing::Socket conn = printer.Accept();
    EXPECT_EQ(conn.ReadUntilEof(), kJob);  // the half close arrived; the connection stays open
    // The write deadline has to be pending before the clock moves by the full 10 s of Write; the
    // printer's socket stays open in `conn`, so only that deadline can end the wait.
    EXPECT_TRUE(timers.WaitForPending(1));
    timers.Advance(10s);
    const std::exception_ptr err = result.get();
    EXPECT_TRUE(base::Is(err, ErrTimeout));
    EXPECT_EQ(base::ErrorText(err), "printing: tiempo de espera agotado: esperar a " + printer.Address() +
                                        ": context deadline exceeded");
}

// A pseudo-terminal standing in for a serial printer.
class Pty {
public:
    Pty() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        // ttyname returns a buffer that later calls may overwrite, so the path is copied. It is
        // the path the printer under test opens.
        path_ = ::ttyname(slave_);
    }
    ~Pty() {
        ::close(master_);
        ::close(slave_);
    }
    const std::string& Path() const { return path_; }
    // Collects up to n bytes and never asks for more: with n = 5000 and a full first read of 4096,
    // the next one asks for 904. An end or error returns what came so far, which then fails the
    // comparison, and silence throws through waitReadable.
    std::string Read(size_t n) {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            testing::waitReadable(master_);
            const ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
            if (got <= 0) break;
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }

private:
    int master_ = -1;
    // Held open though never used for input or output: once the last slave descriptor closes,
    // reads on the master can fail, and the printer closes its own.
    int slave_ = -1;
    std::string path_;
};

// Takes over the manual clock and the 3 s and 10 s limits under a suite name of its own.
class DevicePrinterTest : public NetworkPrinterTest {};

TEST_F(DevicePrinterTest, WritesTheExactBytesToASerialLine) {
    Pty pty;
    devicePrinter out(pty.Path(), timeouts);
    auto result = printAsync(out, Context(), kJob);
    EXPECT_EQ(pty.Read(kJob.size()), kJob);  // no LF turned into CR LF
    EXPECT_EQ(result.get(), nullptr);
}

TEST_F(DevicePrinterTest, OpensNothingButAnExistingCharacterDevice) {
    const auto dir = freshDir("device");
    Pty pty;
    const auto file = dir / "receipt.txt";
    base::WriteFileAtomic(file, "old");
    const auto link = dir / "printer";
    std::filesystem::create_symlink(pty.Path(), link);
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::filesystem::path path;
        bool notDevice;
    };
    // The link is refused although it leads to a real terminal, because links are not followed.
    // The missing path and the fifo, which nobody has open for reading, are unavailable without
    // being reported as a wrong kind of target.
    const Case cases[] = {{file, true}, {link, true}, {dir, true}, {dir / "missing", false}, {fifo, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        devicePrinter out(c.path.string(), timeouts);
        const std::exception_ptr err = printAsync(out, Context(), kJob).get();
        EXPECT_TRUE(base::Is(err, ErrUnavailable));
        EXPECT_EQ(base::Is(err, ErrNotDevice), c.notDevice);
        EXPECT_EQ(base::ErrorText(err).rfind(
                      "printing: impresora no disponible: abrir " + c.path.string() + ": ", 0),
                  0u)
            << base::ErrorText(err);
    }
    // A refused target must also be left untouched: nothing appended to the file and nothing
    // created at the missing path.
    EXPECT_EQ(base::ReadFile(file), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Set when the job lets go of its lease.
struct LeaseProbe {
    explicit LeaseProbe(base::Event& e) : released(e) {}
    // Runs when the last copy of the lease goes, on whichever thread that happens.
    ~LeaseProbe() { released.Set(); }
    base::Event& released;
};

TEST_F(DevicePrinterTest, BlockedWriteTimesOutAndKeepsItsLeaseUntilItEnds) {
    // The line is nobody's: a job larger than its buffer blocks.
    const std::string big(1 << 20, 'z');
    for (bool cancelCaller : {false, true}) {
        SCOPED_TRACE(cancelCaller ? "caller cancels" : "job limit");
        Pty pty;
        devicePrinter out(pty.Path(), timeouts);
        base::Event released;
        auto [ctx, cancel] = base::WithCancel(Context());
        auto result = printAsync(out, ctx, big, std::make_shared<LeaseProbe>(released));
        // Waits until runJob's limit is set, as an earlier Advance would be lost on it.
        EXPECT_TRUE(timers.WaitForPending(1));
        if (cancelCaller) {
            cancel();
        } else {
            // Connect + Write, 3 s + 10 s: a device job has one limit for everything.
            timers.Advance(13s);
        }
        const std::exception_ptr err = result.get();
        // A cancelled caller gives ErrTimeout here, unlike a cancelled network connect: waitJob
        // reports any end of the wait this way and adds the context's error only when the context
        // ended.
        EXPECT_TRUE(base::Is(err, ErrTimeout));
        EXPECT_EQ(base::ErrorText(err),
                  cancelCaller ? "printing: tiempo de espera agotado: " + pty.Path() + ": context canceled"
                               : "printing: tiempo de espera agotado: " + pty.Path());
        EXPECT_FALSE(released.IsSet());  // still writing

        // Draining the terminal unblocks the detached writer, and all 1,048,576 bytes must arrive
        // even though Print has long returned.
        EXPECT_EQ(pty.Read(big.size()), big);
        // Not on `timers`, which nobody advances during this wait. The wait also keeps `released`
        // alive until the probe, which holds a reference to it, has set it.
        auto [limit, stop] = base::WithTimeout(Context(), std::chrono::milliseconds(testing::kSafetyMillis));
        EXPECT_TRUE(released.Wait(limit));
        stop();
    }
}

TEST(SpoolerPrinterTest, UnknownQueueOrBadNameIsUnavailable) {
    // The explicit length of 8 keeps the NUL inside the second name, which write rejects before it
    // calls the spooler. The first name gives the same sentinel where the CUPS library cannot be
    // loaded, so the test needs no print system.
    for (const std::string& name : {std::string("qv-no-such-queue"), std::string("bad\0name", 8)}) {
        spoolerPrinter out(name, Timeouts{});
        const std::exception_ptr err = printAsync(out, Context(), kJob).get();
        EXPECT_TRUE(base::Is(err, ErrUnavailable)) << base::ErrorText(err);
    }
}

}  // namespace
}  // namespace qv::printing
