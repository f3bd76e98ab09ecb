/*
 * Runs the whole tray against fakes, driving the menu by clicks on a headless icon. TrayRun puts
 * startTray on its own thread with a LAN server, desktop, backend and clock that the test
 * controls; the fakes record what the tray did and let the test block until a condition holds.
 * Events are taken in order, so a test can click the data folder last and wait for it to open to
 * know that earlier clicks were handled. The notes, the journal and the exit code have no lock and
 * are read once startTray has returned.
 */
#include "platform/tray.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/errors.hpp"
#include "base/log.hpp"
#include "base/sync.hpp"
#include "base/test_thread.hpp"
#include "base/test_wait.hpp"
#include "base/timers.hpp"
#include "installer/test_util.hpp"
#include "nativeui/desktop.hpp"
#include "nativeui/tray_icon.hpp"
#include "platform/instance.hpp"

namespace qv::platform {
namespace {

using nativeui::TrayIcon;
using nativeui::TrayImage;
using namespace std::chrono_literals;

// Waits on a condition shared by the fakes below.
class Watched {
protected:
    // `pred` runs with mu_ held, so it must read the fields directly: calling a method that locks,
    // such as Calls(), would lock the same mutex twice. Answers false when the patience runs out.
    template <class Pred>
    bool waitFor(Pred pred) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, base::testing::kPatience, pred);
    }
    // Every change a test may wait for has to go through here; a field written without the notify
    // could leave waitFor asleep until its timeout.
    template <class F>
    void change(F f) {
        {
            std::lock_guard lock(mu_);
            f();
        }
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
};

// A LAN server that records its calls; a start can be made to fail or to
// wait for the test.
class FakeLan final : public LanServer, public Watched {
public:
    void Start() override {
        std::function<void()> hook;
        change([&] {
            calls_.push_back("start");
            hook = onStart;
        });
        // Called on a copy and without the lock, so a hook that blocks does not also block Calls()
        // and WaitForCalls(). A hook that throws leaves running_ false, with the call already
        // recorded.
        if (hook) hook();
        change([&] { running_ = true; });
    }
    void Stop() override {
        change([&] {
            calls_.push_back("stop");
            running_ = false;
        });
    }
    bool IsRunning() override {
        std::lock_guard lock(mu_);
        return running_;
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }
    // Counts starts and stops together. A start counts from its entry, so this can return while
    // the hook is still waiting.
    bool WaitForCalls(size_t n) {
        return waitFor([&] { return calls_.size() >= n; });
    }

    std::function<void()> onStart;  // set before the tray starts

private:
    std::vector<std::string> calls_;
    bool running_ = false;
};

class FakeBackend final : public TrayBackend {
public:
    explicit FakeBackend(FakeLan& lan, bool needsSetup, std::vector<std::string>& journal)
        : lan_(lan), needsSetup_(needsSetup), journal_(journal) {}
    LanServer& Lan() override { return lan_; }
    bool NeedsSetup() override { return needsSetup_; }
    void Close() override {
        // Writing down how many LAN calls came before shows the order: a count that includes the
        // final stop proves that the backend closed after the server stopped.
        journal_.push_back("close after " + std::to_string(lan_.Calls().size()) + " calls");
    }

private:
    FakeLan& lan_;
    bool needsSetup_;
    std::vector<std::string>& journal_;
};

// A desktop that records and lets the test wait.
class FakeDesktop final : public nativeui::Desktop, public Watched {
public:
    bool Confirm(std::string_view, std::string_view) override { return false; }
    void ShowMessage(std::string_view title, std::string_view text, bool isError) override {
        change([&] {
            boxes_.push_back(std::string(title) + (isError ? " (error): " : ": ") + std::string(text));
        });
    }
    void ShowMessageDetached(std::string title, std::string text, bool isError) override {
        // Recorded in place, before the call returns, under the same format as an ordinary box:
        // "title (error): text".
        ShowMessage(title, text, isError);
    }
    void ShellOpen(std::string_view target) override {
        // Thrown before anything is recorded, so a failed opening does not count in Opened() or
        // wake WaitForOpened().
        if (failOpen) throw base::Error("sin navegador");
        change([&] { opened_.emplace_back(target); });
    }
    void CopyToClipboard(std::string_view text) override {
        if (clipboardBusy) throw base::Error("el portapapeles está ocupado");
        change([&] { clipboard_ = text; });
    }

    std::vector<std::string> Opened() {
        std::lock_guard lock(mu_);
        return opened_;
    }
    std::vector<std::string> Boxes() {
        std::lock_guard lock(mu_);
        return boxes_;
    }
    std::string Clipboard() {
        std::lock_guard lock(mu_);
        return clipboard_;
    }
    bool WaitForOpened(size_t n) {
        return waitFor([&] { return opened_.size() >= n; });
    }
    bool WaitForBoxes(size_t n) {
        return waitFor([&] { return boxes_.size() >= n; });
    }

    // Atomic because the test flips them while the tray's threads are running.
    std::atomic<bool> failOpen{false};
    std::atomic<bool> clipboardBusy{false};

private:
    std::vector<std::string> opened_;
    std::vector<std::string> boxes_;
    std::string clipboard_;
};

// One tray run on a thread of the test, with every outside part faked.
class TrayRun {
public:
    explicit TrayRun(const std::string& name) : home_(name) {
        auto icon = std::make_unique<nativeui::HeadlessTrayIcon>();
        // The plain pointer stays behind when newIcon hands the icon over. startTray then owns the
        // icon and destroys it on returning, so Item, Click and State belong before Wait.
        icon_ = icon.get();
        iconHolder_ = std::move(icon);
        p.version = "v0.20.0";
        p.notify = [this](std::string_view message, bool isError) {
            notes.push_back((isError ? "error: " : "") + std::string(message));
        };
        p.openBackend = [this](const Context&) {
            if (backendError) throw *backendError;
            return std::make_unique<FakeBackend>(lan, needsSetup, journal);
        };
        p.openErrorMessage = [](const std::exception& e) {
            return "No se pudo abrir la base de datos: " + std::string(e.what());
        };
        // Moves the icon out, so one TrayRun serves a single tray run; a second call would get a
        // null pointer.
        p.newIcon = [this] { return std::move(iconHolder_); };
        p.desktop = &desktop;
        p.localIPs = [this] {
            // The list is read from the icon's thread, the worker and the event loop while the
            // test may be replacing it, hence the lock.
            std::lock_guard lock(ipsMu_);
            return ips_;
        };
        p.dataDir = "/datos/quorvane";
        p.timers = &timers;
    }
    ~TrayRun() {
        // Reached with the tray still running when an ASSERT leaves a test early; the click ends
        // it, so the thread does not outlive the fakes it uses.
        if (thread_.joinable()) {
            Click(kMenuQuit);
            thread_.join();
        }
    }

    void SetIPs(std::vector<std::string> ips) {
        std::lock_guard lock(ipsMu_);
        ips_ = std::move(ips);
    }

    void Start() {
        thread_ = base::testing::TestThread([this] { code_ = startTray(p); });
        // A failed ASSERT returns from this method alone and the test goes on, so what follows a
        // Start has to check its own waits.
        ASSERT_TRUE(icon_->WaitFor([](const TrayIcon::State& s) { return s.ready; }));
    }
    int Wait() {
        thread_.join();
        return code_;
    }
    int RunAlone() {
        Start();
        return Wait();
    }

    // The item with this title (the first one).
    int Item(std::string_view title) {
        // The position in the snapshot is used as the item's id for Click. Titles change with the
        // state, so the toggle is found as kMenuStart or kMenuStop, whichever it shows now.
        auto items = icon_->Snapshot().items;
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].title == title) return static_cast<int>(i);
        }
        // Marks the test as failed without stopping it; the -1 goes on to the caller.
        ADD_FAILURE() << "no item " << title;
        return -1;
    }
    bool Click(std::string_view title) { return icon_->Click(Item(title)); }
    // The tooltip is the last thing a render changes before the addresses.
    bool WaitForStatus(std::string_view status) {
        // Must match the format in render exactly. It looks at the current state, so it returns at
        // once if that status is already showing.
        const std::string tooltip = "Quorvane Server — " + std::string(status);
        return icon_->WaitFor([&](const TrayIcon::State& s) { return s.tooltip == tooltip; });
    }
    TrayIcon::State State() { return icon_->Snapshot(); }
    TrayIcon& Icon() { return *icon_; }

    TrayProcess p;
    FakeLan lan;
    FakeDesktop desktop;
    // Time stands still until a test calls Advance, so the address tick happens when the test
    // wants it.
    base::ManualTimers timers;
    bool needsSetup = false;
    std::optional<base::Error> backendError;
    std::vector<std::string> journal;
    std::vector<std::string> notes;
    base::LogCapture logs;

    bool Logged(std::string_view line) {
        for (const auto& m : logs.Messages()) {
            // Compares the whole line, not a part of it.
            if (m == line) return true;
        }
        return false;
    }

private:
    installer::testing::TempHome home_;
    std::unique_ptr<TrayIcon> iconHolder_;
    TrayIcon* icon_ = nullptr;
    std::mutex ipsMu_;
    std::vector<std::string> ips_;
    base::testing::TestThread thread_;
    int code_ = -1;
};

// Flattens the menu for comparison: separators become "---", hidden items are left out, a disabled
// one gets " (off)" and a tooltip follows in brackets, as in "Abrir [Abre el servidor en el
// navegador]".
std::vector<std::string> titles(const TrayIcon::State& s) {
    std::vector<std::string> out;
    for (const auto& item : s.items) {
        if (item.separator) {
            out.push_back("---");
        } else if (!item.hidden) {
            out.push_back(item.title + (item.enabled ? "" : " (off)") +
                          (item.tooltip.empty() ? "" : " [" + item.tooltip + "]"));
        }
    }
    return out;
}

TEST(Tray, FirstStartServesAndQuitIsOrderly) {
    TrayRun t("tray-first");
    t.SetIPs({"192.168.1.10"});
    t.Start();
    ASSERT_TRUE(t.WaitForStatus(kStatusRunning));
    // The address is already in the menu here: onReady drew it once before the server started, so
    // the refresh that follows the tooltip changes nothing.
    auto s = t.State();
    EXPECT_EQ(s.image, TrayImage::Running);
    EXPECT_EQ(s.tooltip, "Quorvane Server — En ejecución");
    EXPECT_EQ(titles(s), (std::vector<std::string>{
                             "En ejecución (off)",
                             "---",
                             "Abrir [Abre el servidor en el navegador]",
                             "Compartir [Copia la dirección para otros dispositivos de la red]",
                             "https://192.168.1.10 [Copiar al portapapeles]",
                             "---",
                             "Reiniciar",
                             "Detener",
                             "---",
                             "Abrir carpeta de datos",
                             "---",
                             "Salir",
                         }));

    EXPECT_TRUE(t.Click(kMenuQuit));
    EXPECT_EQ(t.Wait(), 0);
    // The stop comes from Run's shutdown, not from the menu's operation, which is why the log
    // below has no "Servidor detenido." line.
    EXPECT_EQ(t.lan.Calls(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(t.journal, (std::vector<std::string>{"close after 2 calls"}));
    EXPECT_TRUE(t.desktop.Opened().empty());
    auto logs = t.logs.Messages();
    EXPECT_EQ(logs,
              (std::vector<std::string>{"Quorvane server v0.20.0 (bandeja)",
                                        "Servidor HTTPS en :443 (HTTP :80 redirige)", "Servidor cerrado."}));
    // The marker can be taken again, so the tray released it on the way out.
    EXPECT_TRUE(acquireSingleInstance().Acquired());
}

TEST(Tray, BrowserOpensOnceOnTheFirstStartWhenSetupOrOpenAsksForIt) {
    struct Case {
        bool needsSetup, openOnStart;
        size_t opens;
    };
    // In the second case both reasons hold and the browser still opens once, because the setup
    // branch returns before openOnStart is looked at.
    for (const auto& c :
         std::vector<Case>{{true, false, 1}, {true, true, 1}, {false, true, 1}, {false, false, 0}}) {
        TrayRun t("tray-browser");
        t.needsSetup = c.needsSetup;
        t.p.openOnStart = c.openOnStart;
        t.Start();
        ASSERT_TRUE(t.WaitForStatus(kStatusRunning));
        // The restart is handled before the quit and its operation drains during shutdown, so a
        // second opening would show in the count below.
        t.Click(kMenuRestart);  // later starts never open it
        t.Click(kMenuQuit);
        EXPECT_EQ(t.Wait(), 0);
        EXPECT_EQ(t.desktop.Opened(), std::vector<std::string>(c.opens, "https://localhost"))
            << c.needsSetup << c.openOnStart;
        EXPECT_EQ(t.Logged("No hay usuarios: se abre https://localhost para crear el primer administrador."),
                  c.needsSetup);
    }
}

TEST(Tray, AddressInUseIsRecognisedThroughWrapping) {
    const std::system_error busy(std::make_error_code(std::errc::address_in_use), "listen tcp :443");
    EXPECT_TRUE(isAddrInUse(busy));
    EXPECT_TRUE(isAddrInUse(base::Errorf("servidor HTTPS: %w", busy)));
    EXPECT_TRUE(isAddrInUse(base::Errorf("puerto 80: %w", ErrAddrInUse)));
    // The bare Windows number, which is matched by value on any platform.
    EXPECT_TRUE(isAddrInUse(std::system_error(10048, std::system_category())));
    EXPECT_FALSE(isAddrInUse(std::system_error(std::make_error_code(std::errc::permission_denied))));
    EXPECT_FALSE(isAddrInUse(base::Error("certificado inválido")));
}

TEST(Tray, AFailedStartShowsTheErrorAndTheMenuStillWorks) {
    TrayRun t("tray-busy");
    std::atomic<int> starts{0};
    t.lan.onStart = [&] {
        // Start 1 fails with the port taken, start 2 (the restart) works, and start 3 (after the
        // stop) fails for another reason, which must not bring the port advice.
        int n = ++starts;
        if (n == 1) throw base::Errorf("servidor HTTPS: %w", ErrAddrInUse);
        if (n == 3) throw base::Error("certificado inválido");
    };
    t.Start();
    ASSERT_TRUE(t.WaitForStatus(kStatusPortBusy));
    // The status is drawn before the box is shown, so seeing the status does not yet mean that the
    // box is there.
    ASSERT_TRUE(t.desktop.WaitForBoxes(1));
    auto s = t.State();
    EXPECT_EQ(s.image, TrayImage::Stopped);
    EXPECT_FALSE(s.items[t.Item(kMenuOpen)].enabled);
    EXPECT_GE(t.Item(kMenuStart), 0);
    EXPECT_EQ(
        t.desktop.Boxes()[0],
        "Quorvane Server (error): No se pudo iniciar el servidor:\nservidor HTTPS: address already in use\n\n"
        "Otro programa está usando el puerto 443 u 80. Si tienes una versión anterior de la app de Quorvane "
        "con su servidor iniciado (menú Servidor), detenlo o actualiza la app, y luego usa Reiniciar.");

    // A restart with nothing running still calls stop first and then start.
    t.Click(kMenuRestart);
    ASSERT_TRUE(t.WaitForStatus(kStatusRunning));
    // The toggle's title is set before the tooltip, so once the running status shows, the item can
    // be found as kMenuStop.
    t.Click(kMenuStop);
    ASSERT_TRUE(t.WaitForStatus(kStatusStopped));
    t.Click(kMenuStart);
    ASSERT_TRUE(t.WaitForStatus(kStatusStartFailed));
    ASSERT_TRUE(t.desktop.WaitForBoxes(2));
    EXPECT_EQ(t.desktop.Boxes()[1],
              "Quorvane Server (error): No se pudo iniciar el servidor:\ncertificado inválido");
    t.Click(kMenuQuit);
    EXPECT_EQ(t.Wait(), 0);
    EXPECT_TRUE(t.Logged("No se pudo iniciar el servidor: servidor HTTPS: address already in use"));
    EXPECT_TRUE(t.Logged("Servidor detenido."));
}

TEST(Tray, ShareOffersTheFirstSixAddressesAndFollowsTheTick) {
    TrayRun t("tray-share");
    t.SetIPs({"192.168.1.2", "192.168.1.3", "192.168.1.4", "10.0.0.5", "10.0.0.6", "172.16.0.1", "8.8.8.8",
              "169.254.3.4"});
    t.Start();
    ASSERT_TRUE(t.WaitForStatus(kStatusRunning));
    const int share = t.Item(kMenuShare);
    // Enabling the parent is the last step of refreshShare, so the sub-items have their titles by
    // then.
    ASSERT_TRUE(t.Icon().WaitFor([&](const TrayIcon::State& st) { return st.items[share].enabled; }));
    auto s = t.State();
    std::vector<std::string> offered;
    for (const auto& item : s.items) {
        if (item.parent == share && !item.hidden) offered.push_back(item.title);
    }
    EXPECT_EQ(offered,
              (std::vector<std::string>{"https://192.168.1.2", "https://192.168.1.3", "https://192.168.1.4",
                                        "https://10.0.0.5", "https://10.0.0.6", "https://172.16.0.1"}));

    // The fourth sub-item, index 3, so the event has to carry its index through to the matching
    // address.
    t.Icon().Click(t.Item("https://10.0.0.5"));
    // Clicks are handled in order: once the folder opened, the copy is done.
    t.Click(kMenuDataDir);
    ASSERT_TRUE(t.desktop.WaitForOpened(1));
    EXPECT_EQ(t.desktop.Clipboard(), "https://10.0.0.5");
    EXPECT_EQ(t.desktop.Opened()[0], "/datos/quorvane");

    t.desktop.clipboardBusy = true;
    t.Icon().Click(t.Item("https://172.16.0.1"));
    t.Click(kMenuDataDir);
    // The folder opens after the failed copy was handled, so its log line is already there and the
    // loop is shown to have survived the error.
    ASSERT_TRUE(t.desktop.WaitForOpened(2));
    EXPECT_TRUE(
        t.Logged("No se pudo copiar https://172.16.0.1 al portapapeles: el portapapeles está ocupado"));

    // The addresses are looked at again every minute.
    t.SetIPs({});
    // The loop must have set its deadline before the clock moves. The clock has not moved since
    // the start, so 60 seconds reach the first tick exactly.
    ASSERT_TRUE(t.timers.WaitForPending(1));
    t.timers.Advance(60s);
    EXPECT_TRUE(t.Icon().WaitFor([&](const TrayIcon::State& st) { return !st.items[share].enabled; }));
}

TEST(Tray, QueueHoldsEightOperationsAndQuitLetsThemRun) {
    TrayRun t("tray-queue");
    base::Event gate;
    std::atomic<int> starts{0};
    t.lan.onStart = [&] {
        if (++starts == 1) {
            EXPECT_TRUE(gate.Wait(base::Background()));  // the first start is slow
        }
    };
    t.Start();
    // Waits until the worker has taken the first start out of the queue; from here all eight
    // places are free while the gate holds it.
    ASSERT_TRUE(t.lan.WaitForCalls(1));
    // Nine clicks for eight places: the ninth restart is dropped.
    for (int i = 0; i < 9; ++i) t.Click(kMenuRestart);
    t.Click(kMenuDataDir);
    ASSERT_TRUE(t.desktop.WaitForOpened(1));  // every click above was handled
    // Quit comes while the queue is full, so the closing mark has to wait for a free place behind
    // the eight restarts.
    t.Click(kMenuQuit);
    gate.Set();
    EXPECT_EQ(t.Wait(), 0);

    // One first start, eight restarts of two calls each and the final stop: 1 + 16 + 1 = 18, the
    // number in the journal.
    std::vector<std::string> want{"start"};
    for (int i = 0; i < 8; ++i) {
        want.push_back("stop");
        want.push_back("start");
    }
    want.push_back("stop");
    EXPECT_EQ(t.lan.Calls(), want);
    EXPECT_EQ(t.journal, (std::vector<std::string>{"close after 18 calls"}));
    EXPECT_EQ(t.logs.Messages().back(), "Servidor cerrado.");
}

TEST(Tray, ASecondStartHandsOverAndAQuitRequestEndsIt) {
    TrayRun t("tray-second");
    t.Start();
    ASSERT_TRUE(t.WaitForStatus(kStatusRunning));

    // Copies the callbacks, so both trays share the fakes; the replaced openBackend fails the test
    // if the second one gets past the marker.
    TrayProcess second = t.p;
    second.openBackend = [](const Context&) -> std::unique_ptr<TrayBackend> {
        ADD_FAILURE() << "the second tray opened the backend";
        return nullptr;
    };
    EXPECT_EQ(startTray(second), 0);
    // The request travels through the first tray's watcher and event loop, so it may arrive after
    // the second start has returned.
    ASSERT_TRUE(t.desktop.WaitForOpened(1));
    EXPECT_EQ(t.desktop.Opened(), (std::vector<std::string>{"https://localhost"}));
    EXPECT_TRUE(t.Logged("Otra instancia pidió abrir el servidor en el navegador."));

    // The same signal that another process would send to end the tray.
    signalEvent(kQuitEvent);
    EXPECT_EQ(t.Wait(), 0);
    EXPECT_TRUE(t.Logged("Se pidió cerrar el servidor."));
    EXPECT_EQ(t.lan.Calls(), (std::vector<std::string>{"start", "stop"}));
}

TEST(Tray, FailuresBeforeTheIconEndWithCodeOne) {
    {
        TrayRun t("tray-no-app");
        // In these blocks startTray runs directly on the test's thread. TrayRun's own thread is
        // not started, so its destructor has nothing to quit.
        t.p.hasApp = false;
        t.p.missingAppMessage = "Este binario se compiló sin el frontend (web/dist vacío).";
        EXPECT_EQ(startTray(t.p), 1);
        EXPECT_EQ(
            t.notes,
            (std::vector<std::string>{"error: Este binario se compiló sin el frontend (web/dist vacío)."}));
    }
    {
        TrayRun t("tray-no-log");
        t.p.openLogs = []() -> std::shared_ptr<void> { throw base::Error("permiso denegado"); };
        EXPECT_EQ(startTray(t.p), 1);
        EXPECT_EQ(t.notes,
                  (std::vector<std::string>{"error: No se pudo abrir el archivo de log: permiso denegado"}));
        // The logs are opened after the marker is taken, so this shows that the early return gives
        // it back.
        EXPECT_TRUE(acquireSingleInstance().Acquired());
    }
    {
        TrayRun t("tray-no-backend");
        bool logsClosed = false;
        // A shared_ptr built from a null pointer and a deleter still runs the deleter when the
        // last owner goes, which makes it a plain signal for the logs being closed.
        t.p.openLogs = [&] { return std::shared_ptr<void>(nullptr, [&](void*) { logsClosed = true; }); };
        t.backendError = base::Error("la base de datos es de una versión más nueva");
        EXPECT_EQ(startTray(t.p), 1);
        EXPECT_EQ(
            t.notes,
            (std::vector<std::string>{
                "error: No se pudo abrir la base de datos: la base de datos es de una versión más nueva"}));
        EXPECT_TRUE(t.Logged("la base de datos es de una versión más nueva"));
        EXPECT_TRUE(logsClosed);
        EXPECT_TRUE(acquireSingleInstance().Acquired());
    }
}

TEST(Tray, BrowserAndFolderFailuresAreLogged) {
    TrayRun t("tray-open-fails");
    t.Start();
    ASSERT_TRUE(t.WaitForStatus(kStatusRunning));
    t.desktop.failOpen = true;
    t.Click(kMenuOpen);
    t.Click(kMenuDataDir);
    // Taken after the two failing clicks, so both log lines are written by the time Wait returns.
    t.Click(kMenuQuit);
    EXPECT_EQ(t.Wait(), 0);
    EXPECT_TRUE(t.Logged("No se pudo abrir https://localhost: sin navegador"));
    EXPECT_TRUE(t.Logged("No se pudo abrir la carpeta de datos: sin navegador"));
}

}  // namespace
}  // namespace qv::platform
