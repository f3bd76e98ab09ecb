/*
 * Tests the address and printer checks on their own, then a registry over a store in memory, with
 * jobs sent to loopback sockets that play the printer. The fixture's clock is manual, so time-outs
 * happen when a test advances it. Jobs run on their own threads through sendAsync while the test
 * thread accepts, reads and closes the connection. As a network job ends when the printer closes,
 * holding a socket open keeps that printer busy, which is how the queue tests fix their order.
 */
#include "printing/registry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/files.hpp"
#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/test_dir.hpp"
#include "printing/test_util.hpp"

namespace qv::printing {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPrinter;
using testing::MemoryStore;

// Leaves the Id empty, so Save adds the printer; width and code page keep the struct's defaults,
// for normalize to settle.
domain::Printer networkPrinterAt(std::string name, std::string target) {
    return {
        .Name = std::move(name), .Kind = std::string(domain::PrinterNetwork), .Target = std::move(target)};
}

// An empty result means nothing was thrown. Errors of other types pass through and fail the test.
std::string errorCode(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const domain::Error& e) {
        return e.Code;
    }
    return "";
}

TEST(NormalizeTest, NetworkAddresses) {
    // An empty second value marks a target that must be refused.
    const std::pair<std::string, std::string> cases[] = {
        {"192.168.1.50", "192.168.1.50:9100"},
        {"printer.local:9101", "printer.local:9101"},
        {"fe80::1", "[fe80::1]:9100"},
        {"[fe80::1]", "[fe80::1]:9100"},
        {"[fe80::1]:9101", "[fe80::1]:9101"},
        {"10.0.0.5:09100", "10.0.0.5:09100"},
        {"10.0.0.5:65535", "10.0.0.5:65535"},
        {"host:0", ""},
        {":9100", ""},
        {"a b:9100", ""},
        {"10.0.0.5/24", ""},
        {"10.0.0.5:65536", ""},
        {"10.0.0.5:+9100", ""},
        {"10.0.0.5:", ""},
        {"[]", ""},
    };
    for (const auto& [target, want] : cases) {
        SCOPED_TRACE(target);
        if (want.empty()) {
            EXPECT_EQ(errorCode([&] { normalizeAddress(target); }), "invalid-printer-target");
        } else {
            EXPECT_EQ(normalizeAddress(target), want);
        }
    }
}

TEST(NormalizeTest, FirstBrokenRuleAnswers) {
    // Each "é" takes two bytes, so the name is 120 bytes long but 60 characters, exactly the
    // limit. One more letter goes over it.
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "é";
    struct Case {
        const char* name;
        domain::Printer printer;
        std::string code;
    };
    // Every case starts from a valid printer, so the error can come only from what the case
    // changes.
    auto with = [](auto change) {
        domain::Printer p = networkPrinterAt("Caja", "10.0.0.5");
        change(p);
        return p;
    };
    // Cases that break two rules pin the order of the checks: a blank name with the kind "Network"
    // must answer for the name, and port 0 with width 40 for the address.
    const Case cases[] = {
        {"blank name", with([](auto& p) {
             p.Name = " \t ";
             p.Kind = "Network";
         }),
         "missing-printer-name"},
        {"61 characters", with([&](auto& p) { p.Name = sixty + "a"; }), "printer-name-too-long"},
        {"blank target", with([](auto& p) {
             p.Target = "  ";
             p.Kind = "other";
         }),
         "missing-printer-target"},
        {"kind in capitals", with([](auto& p) { p.Kind = "Network"; }), "invalid-printer-kind"},
        {"bad address", with([](auto& p) {
             p.Target = "10.0.0.5:0";
             p.WidthChars = 40;
         }),
         "invalid-printer-target"},
        {"width 40", with([](auto& p) { p.WidthChars = 40; }), "invalid-width"},
        {"unknown page", with([](auto& p) { p.CodePage = "latin1"; }), "invalid-code-page"},
        {"60 accented characters", with([&](auto& p) { p.Name = sixty; }), ""},
        {"device path kept", with([](auto& p) {
             p.Kind = "linux-device";
             p.Target = " /dev/usb/lp0 ";
         }),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorCode([&] { normalize(c.printer); }), c.code);
    }

    // The spooler name is trimmed but gets no port, unlike a network target, and the code page
    // takes its lower-case form.
    const domain::Printer p = normalize(with([](auto& p) {
        p.Kind = "windows-spooler";
        p.Target = " Recibos ";
        p.WidthChars = 48;
        p.CodePage = "CP850";
    }));
    EXPECT_EQ(p.Target, "Recibos");
    EXPECT_EQ(p.WidthChars, 48);
    EXPECT_EQ(p.CodePage, "cp850");
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The write time-out of 10 s is the amount the time-out test advances by; the two must
        // change together.
        registry = NewRegistry(store, {WithTimeouts({.Connect = 3s, .Write = 10s, .Timers = &timers})});
    }

    // Saves a network printer on `address` and returns its id.
    std::string addPrinter(const std::string& name, const std::string& address) {
        return registry->Save(networkPrinterAt(name, address)).Id;
    }

    // Runs Send on its own thread; the domain error it answered, or none.
    std::future<std::optional<domain::Error>> sendAsync(const Context& ctx, const std::string& id,
                                                        std::string bytes) {
        // The context, id and bytes are captured by value, since the caller's may be gone before
        // the thread ends. launch::async forces a real thread; a deferred call would run only at
        // get() and block tests that act as the printer in between.
        return std::async(std::launch::async, [this, ctx, id, bytes] {
            try {
                registry->Send(ctx, id, [&](const receipt::Layout&) { return bytes; });
                return std::optional<domain::Error>();
            } catch (const domain::Error& e) {
                return std::optional<domain::Error>(e);
            }
        });
    }

    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    // Declared before registry and so destroyed after it, because the registry's timeouts point
    // here.
    base::ManualTimers timers;
    std::unique_ptr<Registry> registry;
};

TEST_F(RegistryTest, SaveNormalisesAndGivesANewVersion7Id) {
    const domain::Printer saved = registry->Save(networkPrinterAt("  Caja 1 ", "192.168.1.50"));
    EXPECT_TRUE(base::IsCanonicalUUID(saved.Id));
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1 characters come before it),
    // where a UUID keeps its version.
    EXPECT_EQ(saved.Id[14], '7');
    EXPECT_EQ(saved.Name, "Caja 1");
    EXPECT_EQ(saved.Target, "192.168.1.50:9100");
    // Neither width nor page was given; both come out filled in.
    EXPECT_EQ(saved.WidthChars, 32);
    EXPECT_EQ(saved.CodePage, "cp858");
    EXPECT_EQ(store->saved, std::vector<domain::Printer>{saved});
    EXPECT_EQ(registry->List(), std::vector<domain::Printer>{saved});
}

TEST_F(RegistryTest, UpdateReplacesTheWholePrinterInItsPlace) {
    const std::string first = addPrinter("Caja", "10.0.0.1");
    addPrinter("Caja", "10.0.0.2");  // names need not be unique
    domain::Printer changed = networkPrinterAt("Barra", "10.0.0.3");
    changed.Id = first;
    changed.Cut = true;
    // The first printer keeps index 0 and its Id while its name, target and cut setting change.
    registry->Save(changed);
    ASSERT_EQ(store->saved.size(), 2u);
    EXPECT_EQ(store->saved[0].Id, first);
    EXPECT_EQ(store->saved[0].Target, "10.0.0.3:9100");
    EXPECT_TRUE(store->saved[0].Cut);

    const int saves = store->saves;
    // A valid id that no printer has. The unchanged count of saves shows that the store is not
    // even called for it.
    changed.Id = base::NewUUIDv7();
    EXPECT_EQ(errorCode([&] { registry->Save(changed); }), "printer-not-found");
    EXPECT_EQ(errorCode([&] { registry->Delete(changed.Id); }), "printer-not-found");
    EXPECT_EQ(store->saves, saves);
    EXPECT_EQ(registry->List().size(), 2u);
}

TEST_F(RegistryTest, ListSortsByNameBytes) {
    // Byte order puts capitals first: "A" is 0x41, "a" 0x61 and "b" 0x62.
    for (const char* name : {"b", "A", "a"}) addPrinter(name, "10.0.0.1");
    std::vector<std::string> names;
    for (const auto& p : registry->List()) names.push_back(p.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_EQ(store->saved[0].Name, "b");  // the store keeps the order of saving
}

TEST_F(RegistryTest, DeleteKeepsTheOrderOfTheOthers) {
    const std::string a = addPrinter("a", "10.0.0.1");
    const std::string b = addPrinter("b", "10.0.0.2");
    const std::string c = addPrinter("c", "10.0.0.3");
    registry->Delete(b);
    ASSERT_EQ(store->saved.size(), 2u);
    EXPECT_EQ(store->saved[0].Id, a);
    EXPECT_EQ(store->saved[1].Id, c);
    // The lookup fails before the render callback would run, so nothing is rendered or sent.
    EXPECT_EQ(errorCode([&] { registry->Send(Context(), b, [](const receipt::Layout&) { return ""; }); }),
              "printer-not-found");
}

TEST_F(RegistryTest, RefusedStoreWriteChangesNothing) {
    const std::string id = addPrinter("Caja", "10.0.0.1");
    const auto before = registry->List();
    // From here the store refuses writes. The log text says "disk full", yet the general 500 is
    // expected: the special answer goes by the error's identity, not its words.
    store->failing = true;
    base::LogCapture log;
    try {
        registry->Save(networkPrinterAt("Barra", "10.0.0.2"));
        FAIL() << "saved";
    } catch (const domain::Error& e) {
        EXPECT_EQ(e.Status, 500);
        EXPECT_EQ(e.Message, "No se pudo guardar la impresora.");
    }
    try {
        registry->Delete(id);
        FAIL() << "deleted";
    } catch (const domain::Error& e) {
        EXPECT_EQ(e.Message, "No se pudo eliminar la impresora.");
    }
    // Neither the refused printer nor the refused delete shows in memory.
    EXPECT_EQ(registry->List(), before);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"printing: guardar impresoras: disk full",
                                                        "printing: guardar impresoras: disk full"}));
}

TEST(NewRegistryTest, LoadsTheSavedPrintersOrFails) {
    auto store = std::make_shared<MemoryStore>();
    // Normalized beforehand because loading does not do it; the list must come back just as
    // stored.
    store->saved = {normalize(networkPrinterAt("Caja", "10.0.0.1"))};
    store->saved[0].Id = base::NewUUIDv7();
    EXPECT_EQ(NewRegistry(store)->List(), store->saved);

    class BrokenStore final : public ConfigStore {
    public:
        std::vector<domain::Printer> Load() override { throw base::Error("unreadable"); }
        void Save(const std::vector<domain::Printer>&) override {}
    };
    try {
        NewRegistry(std::make_shared<BrokenStore>());
        FAIL() << "made a registry";
    } catch (const base::Error& e) {
        // The prefix is added in front and the store's own text is kept.
        EXPECT_EQ(e.Text(), "printing: cargar impresoras: unreadable");
    }
}

TEST_F(RegistryTest, SendRendersWithThePrinterLayoutAndDeliversTheBytes) {
    LoopbackPrinter printer;
    domain::Printer p = networkPrinterAt("Caja", printer.Address());
    p.WidthChars = 48;
    p.CodePage = "CP437";
    p.Cut = true;
    p.SkipLogo = true;
    const std::string id = registry->Save(p).Id;

    receipt::Layout seen;
    // Send does not return until the printer has taken the job, so it needs its own thread while
    // this one plays the printer.
    auto done = std::async(std::launch::async, [&] {
        registry->Send(Context(), id, [&](const receipt::Layout& layout) {
            seen = layout;
            return std::string("\x1b@job\n", 6);
        });
    });
    EXPECT_EQ(printer.TakeJob(), std::string("\x1b@job\n", 6));
    // Waits for the job's thread to finish, so reading seen below does not race with its write,
    // and rethrows anything Send threw.
    done.get();
    EXPECT_EQ(seen.WidthChars, 48);
    // The layout carries the normalized page, not the "CP437" that was typed in.
    EXPECT_EQ(seen.CodePage, "cp437");
    EXPECT_TRUE(seen.Cut);
    EXPECT_FALSE(seen.OpenDrawer);
    EXPECT_TRUE(seen.SkipLogo);
}

TEST_F(RegistryTest, TransportFailuresAnswerByTheirClass) {
    const std::string offline = addPrinter("Caja", testing::closedAddress());
    base::LogCapture log;
    auto err = sendAsync(Context(), offline, "job").get();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Status, 503);
    EXPECT_EQ(err->Code, "printer-offline");
    EXPECT_EQ(err->Message, "La impresora Caja no responde. Revisa que esté encendida y conectada.");
    ASSERT_EQ(log.Messages().size(), 1u);
    // Compares the start of the line alone, as the address that follows differs from run to run.
    EXPECT_EQ(log.Messages()[0].rfind("printing: Caja: printing: impresora no disponible: conectar a ", 0),
              0u);

    LoopbackPrinter silent;
    const std::string slow = addPrinter("Barra", silent.Address());
    auto pending = sendAsync(Context(), slow, "job");
    testing::Socket conn = silent.Accept();
    // End of input arrives while the connection is still open on this side: the job has been sent
    // in full and the transport now waits for the printer to close.
    EXPECT_EQ(conn.ReadUntilEof(), "job");
    // Wait until the transport has set its timer. Advancing earlier could pass before the timer
    // exists, and the job would then hang.
    EXPECT_TRUE(timers.WaitForPending(1));
    timers.Advance(10s);
    err = pending.get();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Status, 504);
    EXPECT_EQ(err->Code, "printer-timeout");
    EXPECT_EQ(err->Message, "La impresora Barra tardó demasiado en responder.");

    const auto file = base::testing::TestDir() / ("printing-not-a-device-" + std::to_string(::getpid()));
    // A regular file stands in for a device path. The answer is 400 rather than 503, and the file
    // must still be empty, so no job bytes were written to it.
    base::WriteFileAtomic(file, "");
    const std::string device =
        registry
            ->Save({.Name = "USB", .Kind = std::string(domain::PrinterLinuxDevice), .Target = file.string()})
            .Id;
    err = sendAsync(Context(), device, "job").get();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Status, 400);
    EXPECT_EQ(err->Code, "invalid-printer-target");
    EXPECT_EQ(base::ReadFile(file), "");
}

TEST_F(RegistryTest, JobsForOnePrinterRunOneAtATimeInArrivalOrder) {
    LoopbackPrinter printer;
    const std::string id = addPrinter("Caja", printer.Address());
    auto waitQueued = [&](size_t n) {
        while (registry->JobsWaiting(id) != n) std::this_thread::yield();
    };

    auto first = sendAsync(Context(), id, "first");
    // Once the connection is accepted the first job surely has the turn, so the jobs started after
    // it have to queue.
    testing::Socket held = printer.Accept();
    EXPECT_EQ(held.ReadUntilEof(), "first");  // the printer holds the first job open

    auto second = sendAsync(Context(), id, "second");
    // Each job must be seen waiting before the next one starts; otherwise the threads could reach
    // the queue in any order.
    waitQueued(1);
    auto [ctx, cancel] = base::WithCancel(Context());
    auto given = sendAsync(ctx, id, "given up");
    waitQueued(2);
    auto third = sendAsync(Context(), id, "third");
    waitQueued(3);

    // Ends the wait of the middle job, which leaves the queue while the first still prints. Its
    // answer is a 504, the same as for a printer that is too slow.
    cancel();  // its wait ends; it never reaches the printer
    auto gaveUp = given.get();
    ASSERT_TRUE(gaveUp);
    EXPECT_EQ(gaveUp->Code, "printer-timeout");
    EXPECT_EQ(gaveUp->Status, 504);

    // Closing the socket ends the first job and passes the turn on: "second" comes next, then
    // "third", with no trace of "given up".
    held.Close();
    EXPECT_FALSE(first.get());
    EXPECT_EQ(printer.TakeJob(), "second");
    EXPECT_FALSE(second.get());
    EXPECT_EQ(printer.TakeJob(), "third");
    EXPECT_FALSE(third.get());
}

TEST_F(RegistryTest, OtherPrintersAreNotHeldUpByABusyOne) {
    LoopbackPrinter busy;
    LoopbackPrinter free;
    const std::string busyId = addPrinter("Caja", busy.Address());
    const std::string freeId = addPrinter("Barra", free.Address());
    auto held = sendAsync(Context(), busyId, "held");
    testing::Socket conn = busy.Accept();
    EXPECT_EQ(conn.ReadUntilEof(), "held");

    // Has its own slot, so it prints while the other printer is still held.
    auto other = sendAsync(Context(), freeId, "other");
    EXPECT_EQ(free.TakeJob(), "other");
    EXPECT_FALSE(other.get());
    // Would block here if Send kept the registry's lock while printing.
    EXPECT_EQ(registry->List().size(), 2u);
    // Erases the queue entry under a running job. The job still shares the slot and has its own
    // copy of the printer, so it ends without an error.
    registry->Delete(busyId);  // the running job keeps its slot and ends normally
    conn.Close();
    EXPECT_FALSE(held.get());
}

}  // namespace
}  // namespace qv::printing
