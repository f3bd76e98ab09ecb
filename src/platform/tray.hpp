#pragma once

// The tray application: an icon in the notification area whose menu shows
// the LAN server's status and lets the person open the page, copy the
// computer's addresses for other devices, restart, stop and start the
// server, open the data folder and quit. One tray runs per logon session: a
// second start asks the first to open the page and ends.
//
// Threads: the icon's loop (the caller of startTray), one worker that runs
// the menu's operations one at a time from a queue with room for 8 (every
// start and stop of the LAN server goes through it; clicks that find the
// queue full are dropped), one event loop that turns clicks, requests of
// other processes and a 60-second tick into work, and the two request
// watchers.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/timers.hpp"

namespace qv::nativeui {
class Desktop;
class TrayIcon;
}  // namespace qv::nativeui

namespace qv::platform {

// The LAN server as the tray drives it.
class LanServer {
public:
    virtual ~LanServer() = default;
    // Starts serving; answers at once when it already runs. Throws the
    // failure (an address in use is recognised by isAddrInUse).
    virtual void Start() = 0;
    // Stops serving; the server counts as stopped even when this throws.
    virtual void Stop() = 0;
    virtual bool IsRunning() = 0;
};

// What the tray needs of the backend it opened.
class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    virtual LanServer& Lan() = 0;
    // Whether no administrator exists yet. Throws when that cannot be read.
    virtual bool NeedsSetup() = 0;
    // Stops the background work and closes the store; throws the store's
    // close error.
    virtual void Close() = 0;
};

// An address already taken by another program, for LAN servers whose
// failure is not a std::system_error: wrap this value as a cause.
inline constexpr base::Sentinel ErrAddrInUse{"address already in use"};

// Whether `err`, or an error it wraps, means that the address is already in
// use: ErrAddrInUse, or a system error of that kind (Windows sockets' 10048
// included).
bool isAddrInUse(const std::exception& err);

// Status texts of the menu.
inline constexpr std::string_view kStatusStopped = "Detenido";
inline constexpr std::string_view kStatusRunning = "En ejecución";
inline constexpr std::string_view kStatusPortBusy = "Error: puerto ocupado";
inline constexpr std::string_view kStatusStartFailed = "Error: no se pudo iniciar";

// The address the tray opens in the browser.
inline constexpr std::string_view kLocalURL = "https://localhost";

// The menu's titles.
inline constexpr std::string_view kMenuOpen = "Abrir";
inline constexpr std::string_view kMenuShare = "Compartir";
inline constexpr std::string_view kMenuRestart = "Reiniciar";
inline constexpr std::string_view kMenuStart = "Iniciar";
inline constexpr std::string_view kMenuStop = "Detener";
inline constexpr std::string_view kMenuDataDir = "Abrir carpeta de datos";
inline constexpr std::string_view kMenuQuit = "Salir";

// Everything the tray takes from the process.
struct TrayProcess {
    bool openOnStart = false;
    std::string version;
    // The embedded front end; without it the tray refuses to start.
    bool hasApp = true;
    std::string missingAppMessage;
    // Tells the person (the console, or a message box without one).
    std::function<void(std::string_view message, bool isError)> notify;
    // Without a console: opens the log files and points the log at them;
    // the object answered closes them. Throws. Left empty with a console.
    std::function<std::shared_ptr<void>()> openLogs;
    // Builds the backend under `ctx`, which the tray cancels before closing
    // it. Throws.
    std::function<std::unique_ptr<TrayBackend>(const Context& ctx)> openBackend;
    // The text shown for a backend that could not be built.
    std::function<std::string(const std::exception& err)> openErrorMessage;
    std::function<std::unique_ptr<nativeui::TrayIcon>()> newIcon;
    nativeui::Desktop* desktop = nullptr;
    // The computer's LAN addresses in order of preference.
    std::function<std::vector<std::string>()> localIPs;
    std::string dataDir;
    base::TimerSource* timers = &base::SystemTimers();
};

// Runs the tray until it is told to quit; answers the exit code.
int startTray(const TrayProcess& process);

}  // namespace qv::platform
