/*
 * Keeps the server's tray icon going from the single-instance check to the exit code. Menu clicks
 * and requests of other processes become events in one queue; an event loop takes them in order,
 * answers the quick ones itself and hands server starts and stops to a worker. Both threads update
 * the icon and the list of shared addresses, which has a mutex. Shutdown keeps a fixed order: the
 * event loop ends, the worker drains its queue, the server stops, the context is cancelled and the
 * backend closes.
 */
#include "platform/tray.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/scope.hpp"
#include "base/sync.hpp"
#include "nativeui/desktop.hpp"
#include "nativeui/tray_icon.hpp"
#include "platform/instance.hpp"

namespace qv::platform {

bool isAddrInUse(const std::exception& err) {
    if (base::Is(err, ErrAddrInUse)) return true;
    const auto* sys = base::As<std::system_error>(err);
    if (sys == nullptr) return false;
    constexpr int kWindowsAddrInUse = 10048;  // WSAEADDRINUSE
    // The raw number is compared whatever the error's category, so code 10048 counts even where
    // the library does not map it to address_in_use.
    return sys->code() == std::errc::address_in_use || sys->code().value() == kWindowsAddrInUse;
}

namespace {

using nativeui::TrayIcon;
using nativeui::TrayImage;

constexpr size_t kQueueRoom = 8;
constexpr size_t kShareItems = 6;
constexpr auto kTick = std::chrono::seconds(60);
constexpr std::string_view kTitle = "Quorvane Server";

constexpr std::string_view kPortAdvice =
    "\n\nOtro programa está usando el puerto 443 u 80. Si tienes una versión anterior de la app de Quorvane "
    "con "
    "su servidor iniciado (menú Servidor), detenlo o actualiza la app, y luego usa Reiniciar.";

enum class EventKind { Open, Share, Restart, Toggle, DataDir, OpenRequest, Quit, QuitRequest };

struct Event {
    EventKind kind;
    size_t index = 0;  // of the share sub-item
};

// What the event loop waits for. Requests of other processes may arrive
// before the loop runs; they wait here.
class TrayEvents {
public:
    void Push(Event e) {
        // Far more pending clicks than anybody makes: the rest are dropped.
        [[maybe_unused]] bool queued = queue_.TryPut(e);
    }

    // Open requests keep at most one pending.
    void RequestOpen() {
        // exchange answers the old value, so of two requests arriving together one sees false and
        // queues the event, and the other returns.
        if (openPending_.exchange(true)) return;
        // With the queue full the flag must go back to false, or later requests would be taken for
        // duplicates of one that was not queued.
        if (!queue_.TryPut(Event{EventKind::OpenRequest})) openPending_ = false;
    }
    void OpenTaken() { openPending_ = false; }

    void RequestQuit() {
        // Set before the push, so the loop it wakes already finds it. If a full queue drops the
        // event, the loop still sees the flag at the top of its next pass.
        quit_ = true;
        Push(Event{EventKind::QuitRequest});
    }
    bool QuitRequested() const { return quit_; }

    std::optional<Event> Take(const Context& ctx) { return queue_.Take(ctx); }

private:
    base::BoundedQueue<Event> queue_{64};
    std::atomic<bool> openPending_{false};
    std::atomic<bool> quit_{false};
};

// One object shared by Run's caller, the worker and the event loop. onReady writes the item ids
// before it queues the first operation and starts the loop, so both threads read finished values.
class Tray {
public:
    Tray(const TrayProcess& p, TrayBackend& backend, TrayIcon& icon, TrayEvents& events)
        : p_(p), backend_(backend), icon_(icon), events_(events) {}

    // Runs the worker and the icon until quit, then lets the queue drain and
    // stops the LAN server.
    void Run() {
        std::thread worker([this] { work(); });
        try {
            icon_.Run([this] { onReady(); });
        } catch (const std::exception& e) {
            base::Logf("No se pudo mostrar el icono de la bandeja: %v", e);
        }
        if (cancelLoop_) cancelLoop_();
        // The loop is what queues operations once the menu is up, so it is joined before the
        // closing mark goes in; nothing can then land behind the mark.
        if (loop_.joinable()) loop_.join();
        // An empty operation closes the queue behind everything still in it.
        [[maybe_unused]] bool closed = ops_.Put(base::Background(), nullptr);
        // Waits for the operations still queued, so the Stop below cannot overlap a Start.
        worker.join();
        try {
            backend_.Lan().Stop();
        } catch (const std::exception& e) {
            base::Logf("Al detener el servidor: %v", e);
        }
    }

private:
    void work() {
        for (;;) {
            auto op = ops_.Take(base::Background());
            if (!op || !*op) return;
            (*op)();
        }
    }

    // Never waits: a click that finds the queue full is dropped.
    void enqueue(std::function<void()> op) { [[maybe_unused]] bool queued = ops_.TryPut(std::move(op)); }

    void onReady() {
        status_ = icon_.AddItem(std::string(kStatusStopped), "");
        icon_.SetEnabled(status_, false);
        icon_.AddSeparator();
        open_ = icon_.AddItem(std::string(kMenuOpen), "Abre el servidor en el navegador");
        share_ =
            icon_.AddItem(std::string(kMenuShare), "Copia la dirección para otros dispositivos de la red");
        for (size_t i = 0; i < kShareItems; ++i) {
            // All the sub-items are made once, hidden; refreshShare only retitles, shows and hides
            // them, so their ids and click handlers stay valid.
            shareItems_[i] = icon_.AddSubItem(share_, "", "Copiar al portapapeles");
            icon_.SetHidden(shareItems_[i], true);
            icon_.OnClick(shareItems_[i], [this, i] { events_.Push(Event{EventKind::Share, i}); });
        }
        icon_.AddSeparator();
        restart_ = icon_.AddItem(std::string(kMenuRestart), "");
        toggle_ = icon_.AddItem(std::string(kMenuStart), "");
        icon_.AddSeparator();
        dataDir_ = icon_.AddItem(std::string(kMenuDataDir), "");
        icon_.AddSeparator();
        quit_ = icon_.AddItem(std::string(kMenuQuit), "");
        for (auto [id, kind] : {std::pair{open_, EventKind::Open},
                                {restart_, EventKind::Restart},
                                {toggle_, EventKind::Toggle},
                                {dataDir_, EventKind::DataDir},
                                {quit_, EventKind::Quit}}) {
            icon_.OnClick(id, [this, kind] { events_.Push(Event{kind}); });
        }

        // Drawn before the first start is queued: the other way round, this stopped state could
        // overwrite what the worker has just shown.
        render(kStatusStopped, false);
        enqueue([this] { start(true); });
        auto [ctx, cancel] = base::WithCancel(base::Background());
        // Kept for Run: if the icon's loop ends without a quit event, this gets the event loop out
        // of its wait.
        cancelLoop_ = cancel;
        loop_ = std::thread([this, ctx] { eventLoop(ctx); });
    }

    void eventLoop(const Context& ctx) {
        // The deadline is not restarted by events: a click at second 50 leaves the tick at second
        // 60, and the next one is due at 120.
        auto nextTick = p_.timers->Now() + kTick;
        for (;;) {
            if (events_.QuitRequested()) {
                base::Log("Se pidió cerrar el servidor.");
                icon_.Quit();
                return;
            }
            auto [wait, cancel] = base::WithDeadline(ctx, nextTick, *p_.timers);
            std::optional<Event> e = events_.Take(wait);
            cancel();
            // Take comes back empty both at the deadline and when Run cancels, so the outer
            // context is asked first; otherwise a shutdown would pass for a tick.
            if (ctx.Done()) return;
            if (!e) {
                nextTick += kTick;
                refreshShare();
                continue;
            }
            switch (e->kind) {
                case EventKind::Open:
                    openBrowser();
                    break;
                case EventKind::Share:
                    copyShareURL(e->index);
                    break;
                case EventKind::Restart:
                    // Both halves are one operation, so nothing else runs between the stop and the
                    // start, and a restart takes one place in the queue.
                    enqueue([this] {
                        stop();
                        start(false);
                    });
                    break;
                case EventKind::Toggle:
                    enqueue([this] {
                        // Asked when the operation runs, not at the click: two quick clicks on a
                        // running server stop it and start it again.
                        if (backend_.Lan().IsRunning()) {
                            stop();
                        } else {
                            start(false);
                        }
                    });
                    break;
                case EventKind::DataDir:
                    try {
                        // Runs on the event loop, past the operations queue, so it works even
                        // while a slow start holds the worker.
                        p_.desktop->ShellOpen(p_.dataDir);
                    } catch (const std::exception& err) {
                        base::Logf("No se pudo abrir la carpeta de datos: %v", err);
                    }
                    break;
                case EventKind::OpenRequest:
                    // Cleared before the browser opens, so a request arriving meanwhile is queued
                    // again.
                    events_.OpenTaken();
                    base::Log("Otra instancia pidió abrir el servidor en el navegador.");
                    openBrowser();
                    break;
                case EventKind::Quit:
                    icon_.Quit();
                    return;
                case EventKind::QuitRequest:
                    break;  // seen at the top of the loop
            }
        }
    }

    // Runs on the worker. `first` marks the start queued by onReady, the one that may open the
    // browser; if it fails, later starts do not open it either.
    void start(bool first) {
        try {
            backend_.Lan().Start();
        } catch (const std::exception& err) {
            base::Logf("No se pudo iniciar el servidor: %v", err);
            std::string message = base::Format("No se pudo iniciar el servidor:\n%v", err);
            std::string_view status = kStatusStartFailed;
            if (isAddrInUse(err)) {
                message += kPortAdvice;
                status = kStatusPortBusy;
            }
            render(status, false);
            p_.desktop->ShowMessageDetached(std::string(kTitle), message, true);
            return;
        }
        base::Log("Servidor HTTPS en :443 (HTTP :80 redirige)");
        render(kStatusRunning, true);
        if (!first) return;
        try {
            // Setup is asked first and returns, so the page opens once even with openOnStart set.
            // When the question itself fails, openOnStart still decides.
            if (backend_.NeedsSetup()) {
                base::Logf("No hay usuarios: se abre %s para crear el primer administrador.", kLocalURL);
                openBrowser();
                return;
            }
        } catch (const std::exception& err) {
            base::Log(err.what());
        }
        if (p_.openOnStart) openBrowser();
    }

    void stop() {
        try {
            backend_.Lan().Stop();
        } catch (const std::exception& err) {
            base::Logf("Al detener el servidor: %v", err);
        }
        base::Log("Servidor detenido.");
        render(kStatusStopped, false);
    }

    // A failed start passes its error text with `running` false: the image shows stopped, the open
    // item goes off and the toggle offers to start.
    void render(std::string_view status, bool running) {
        icon_.SetImage(running ? TrayImage::Running : TrayImage::Stopped);
        icon_.SetEnabled(open_, running);
        icon_.SetTitle(toggle_, std::string(running ? kMenuStop : kMenuStart));
        icon_.SetTitle(status_, std::string(status));
        icon_.SetTooltip(base::Format("%s — %s", kTitle, status));
        refreshShare();
    }

    void refreshShare() {
        std::vector<std::string> urls;
        for (const auto& ip : p_.localIPs()) {
            if (urls.size() == kShareItems) break;
            urls.push_back("https://" + ip);
        }
        {
            std::lock_guard lock(mu_);
            shareURLs_ = urls;
        }
        for (size_t i = 0; i < kShareItems; ++i) {
            if (i < urls.size()) icon_.SetTitle(shareItems_[i], urls[i]);
            // With two addresses, items 0 and 1 are shown and 2 to 5 hidden.
            icon_.SetHidden(shareItems_[i], i >= urls.size());
        }
        icon_.SetEnabled(share_, !urls.empty());
    }

    void copyShareURL(size_t index) {
        std::string url;
        {
            std::lock_guard lock(mu_);
            // The index was fixed at the click, but the list may have shrunk since: index 3 copies
            // nothing once two addresses are left.
            if (index >= shareURLs_.size()) return;
            url = shareURLs_[index];
        }
        try {
            p_.desktop->CopyToClipboard(url);
        } catch (const std::exception& err) {
            base::Logf("No se pudo copiar %s al portapapeles: %v", url, err);
        }
    }

    // Called from the worker and from the event loop. An exception leaving either thread's
    // function would end the process, so a failure is logged here.
    void openBrowser() {
        try {
            p_.desktop->ShellOpen(kLocalURL);
        } catch (const std::exception& err) {
            base::Logf("No se pudo abrir %s: %v", kLocalURL, err);
        }
    }

    const TrayProcess& p_;
    TrayBackend& backend_;
    TrayIcon& icon_;
    TrayEvents& events_;

    base::BoundedQueue<std::function<void()>> ops_{kQueueRoom};
    int status_ = -1, open_ = -1, share_ = -1, restart_ = -1, toggle_ = -1, dataDir_ = -1, quit_ = -1;
    std::array<int, kShareItems> shareItems_{};
    std::mutex mu_;
    std::vector<std::string> shareURLs_;
    base::CancelFunc cancelLoop_;
    std::thread loop_;
};

}  // namespace

int startTray(const TrayProcess& p) {
    if (!p.hasApp) {
        p.notify(p.missingAppMessage, true);
        return 1;
    }
    InstanceLock marker;
    try {
        marker = acquireSingleInstance();
    } catch (const std::exception& err) {
        p.notify(base::Format("No se pudo comprobar si el servidor ya está abierto: %v", err), true);
        return 1;
    }
    if (!marker.Acquired()) {
        try {
            signalEvent(kOpenEvent);
        } catch (const std::exception& err) {
            p.notify(base::Format("El servidor ya está abierto, pero no respondió: %v", err), true);
            return 1;
        }
        return 0;
    }

    // From here on everything set up is taken down in reverse order, the
    // marker last.
    std::shared_ptr<void> logs;
    if (p.openLogs) {
        try {
            logs = p.openLogs();
        } catch (const std::exception& err) {
            p.notify(base::Format("No se pudo abrir el archivo de log: %v", err), true);
            return 1;
        }
    }
    TrayEvents events;
    std::unique_ptr<EventWatch> quitWatch;
    std::unique_ptr<EventWatch> openWatch;
    try {
        // Watching starts before the backend opens, so a quit request during a slow opening is
        // kept and ends the event loop on its first pass.
        quitWatch = quitRequested([&events] { events.RequestQuit(); });
    } catch (const std::exception& err) {
        base::Logf("No se pudo escuchar la petición de salida: %v", err);
    }
    try {
        openWatch = openRequested([&events] { events.RequestOpen(); });
    } catch (const std::exception& err) {
        base::Logf("No se pudo escuchar la petición de abrir: %v", err);
    }
    auto [ctx, cancel] = base::WithCancel(base::Background());
    base::Finally stopWatchers([&] {
        if (openWatch) openWatch->Stop();
        if (quitWatch) quitWatch->Stop();
    });
    // Declared last, so the context ends before the watchers stop.
    const base::CancelOnExit cancelOnExit(cancel);

    base::Logf("Quorvane server %s (bandeja)", p.version);
    std::unique_ptr<TrayBackend> backend;
    try {
        backend = p.openBackend(ctx);
    } catch (const std::exception& err) {
        base::Log(err.what());
        p.notify(p.openErrorMessage(err), true);
        return 1;
    }

    std::unique_ptr<TrayIcon> icon = p.newIcon();
    // Run joins both threads before returning, so the temporary Tray outlives the lambdas that
    // point to it.
    Tray(p, *backend, *icon, events).Run();
    // Cancelled by hand because cancelOnExit acts at the return, which is after Close.
    cancel();
    try {
        backend->Close();
    } catch (const std::exception& err) {
        base::Logf("Al cerrar la base de datos: %v", err);
    }
    base::Log("Servidor cerrado.");
    return 0;
}

}  // namespace qv::platform
