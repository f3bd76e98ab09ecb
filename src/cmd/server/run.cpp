/*
 * Runs the server in the foreground until a stop signal or a server failure, and turns the outcome
 * into an exit code. `runRun` first sends output to a rotating log when there is no console;
 * `runServer` then opens the backend, checks PORT and serves either plain HTTP on that port or
 * HTTPS through the LAN server. Signal and server threads report to one `Ending`, on which the
 * calling thread blocks in `serveUntilEnd`. After serving, the server objects are destroyed before
 * the backend is closed, since they work on its services.
 */
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/http_server.hpp"
#include "api/static_files.hpp"
#include "base/env.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/memory.hpp"
#include "cmd/server/commands.hpp"
#include "domain/errors.hpp"
#include "embedded/web_dist_fs.hpp"
#include "platform/backend.hpp"
#include "platform/extensions.hpp"
#include "platform/lan_server.hpp"
#include "platform/logs.hpp"
#include "platform/version.hpp"
#include "service/services.hpp"
#include "service/setup.hpp"

namespace qv::cmd::server {

namespace {

// Requests in progress get this long to finish when the server is told to stop.
constexpr auto kShutdownGrace = std::chrono::seconds(5);

// How serving ended: a stop signal, or a failure of a server.
class Ending {
public:
    void Signal() { end(nullptr); }
    void Fail(std::exception_ptr err) { end(std::move(err)); }

    // Waits for the end; the failure, or null for a signal.
    std::exception_ptr Wait() {
        std::unique_lock lock(mu_);
        // The predicate makes an end reported before this call return at once, and ignores
        // spurious wake-ups.
        cv_.wait(lock, [&] { return done_; });
        return failure_;
    }

private:
    void end(std::exception_ptr err) {
        {
            std::lock_guard lock(mu_);
            // The first end wins: a failure that arrives after SIGTERM is dropped, so the shutdown
            // it began still counts as a signal.
            if (done_) return;
            done_ = true;
            failure_ = std::move(err);
        }
        cv_.notify_all();
    }

    // Guards `done_` and `failure_`, which are written by the signal or server threads and read by
    // the waiting one.
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::exception_ptr failure_;
};

// Turns SIGINT and SIGTERM into a call of `onSignal` while it lives.
class SignalWatch {
public:
    // Waits once, so a second signal does not call `onSignal` again. The callback runs on
    // `thread_`, not in a signal handler, so it may lock a mutex.
    explicit SignalWatch(std::function<void()> onSignal) : signals_(ioc_, SIGINT, SIGTERM) {
        signals_.async_wait([onSignal = std::move(onSignal)](const boost::system::error_code& ec, int) {
            if (!ec) onSignal();
        });
        // Started after the wait is queued, because `run()` returns immediately when the context
        // has no work.
        thread_ = std::jthread([this] { ioc_.run(); });
    }
    // Makes `run()` return. `thread_` is declared last, so it is destroyed first and joins before
    // the signal set and the context go away.
    ~SignalWatch() { ioc_.stop(); }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    boost::asio::io_context ioc_{1};
    boost::asio::signal_set signals_;
    std::jthread thread_;
};

// The failure's text for a person: a domain error's message, else the error.
std::string messageOf(const std::exception_ptr& err) {
    if (const auto* e = base::As<domain::Error>(err)) return e->Message;
    return base::ErrorText(err);
}

// Waits for a signal or a failure, then takes the server down; returns the
// exit code.
int serveUntilEnd(Ending& ending, const std::function<void()>& shutdown, const std::function<void()>& stop) {
    std::exception_ptr failure = ending.Wait();
    if (failure) {
        base::Logf("No se pudo servir: %v", failure);
        stop();
        return 1;
    }
    base::Log(platform::DevModeActive() ? "[dev] señal de término: se cierra el servidor"
                                        : "Señal de término: se cierra el servidor");
    shutdown();
    return 0;
}

}  // namespace

int runRun(const Invocation& inv, std::span<const std::string>) {
    if (!inv.hasConsole) {
        std::shared_ptr<platform::rotatingWriter> log;
        try {
            log = platform::openRotatingLog();
            // Anything written to the standard streams, a crash report
            // included, lands in the current file and counts towards its size.
            std::fflush(stdout);
            // Flushed before the descriptors are switched, so text already buffered goes to its
            // old destination and not into the log.
            std::fflush(stderr);
            log->Redirect({STDOUT_FILENO, STDERR_FILENO});
        } catch (...) {
            notify(inv, base::Format("No se pudo abrir el archivo de log: %v", std::current_exception()),
                   true);
            return 1;
        }
        base::SetLogOutput(platform::RotatingLogSink(log));
    }
    return runServer(inv);
}

int runServer(const Invocation&) {
    const auto& files = WebDistFS();
    if (!api::hasApp(files)) {
        base::Log(kMissingFrontEnd);
        return 1;
    }
    base::Logf("Quorvane server %s", kVersion);

    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::unique_ptr<platform::Backend> backend;
    try {
        backend = platform::openBackend(ctx);
    } catch (...) {
        base::Log(platform::OpenErrorMessage(std::current_exception()));
        return 1;
    }
    // Opening the databases (all the migrations of a new data folder) is the
    // largest allocation of an idle server.
    base::GiveBackFreedMemory();
    // From here on the backend is closed on every way out.
    int code = 1;
    // Cancels the context before closing. A failed close sets `code` to 1, overriding the 0 of an
    // orderly stop, which is why `code` is returned only after this has run.
    auto closeBackend = [&] {
        cancel();
        try {
            backend->Close();
            base::Log("Servidor cerrado.");
        } catch (...) {
            base::Logf("No se pudo cerrar la base de datos: %v", std::current_exception());
            code = 1;
        }
    };

    const std::string port = base::Env("PORT");
    uint16_t portNumber = 0;
    if (!port.empty()) {
        auto [end, parseError] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
        // Refuses what is not entirely a number from 1 to 65535: "80x" leaves `end` at the x,
        // "70000" overflows uint16_t and sets the error, and "0" parses but is ruled out by the
        // last test.
        if (parseError != std::errc() || end != port.data() + port.size() || portNumber == 0) {
            base::Logf("PORT no es un puerto válido: %q", port);
            closeBackend();
            return 1;
        }
    }

    try {
        if (backend->Services().Setup->Status().NeedsSetup) {
            base::Logf(
                "No hay usuarios: abre %s en este equipo (o la app de escritorio) para crear el primer "
                "administrador.",
                port.empty() ? std::string("https://localhost") : "http://localhost:" + port);
        }
    } catch (...) {
        base::Log(messageOf(std::current_exception()));
        closeBackend();
        return 1;
    }

    // Declared before the watcher and the servers that refer to it, so it outlives their threads.
    Ending ending;
    SignalWatch signals([&] { ending.Signal(); });
    if (!port.empty()) {
        std::unique_ptr<api::Server> handler;
        std::unique_ptr<api::HttpServer> server;
        try {
            handler = platform::NewLANHandler(backend->Services(), backend->Options(), files);
            server = std::make_unique<api::HttpServer>(
                handler->Freeze(), api::ServerOptions{.onQuiet = [&b = *backend] { b.ReleaseIdle(); }});
            // A port already in use fails here, on this thread and before `Start`, so it is
            // reported directly without going through `ending`.
            server->Listen("", portNumber);
        } catch (...) {
            base::Logf("No se pudo servir: %v", std::current_exception());
            closeBackend();
            return 1;
        }
        base::Log("Servidor HTTP en :" + port);
        server->Start();
        // `Wait` blocks, so it gets a thread of its own that passes a failure on to `ending`.
        // Declared after `server`, the thread is joined before the server is destroyed.
        std::jthread watcher([&] {
            try {
                server->Wait();
            } catch (...) {
                ending.Fail(std::current_exception());
            }
        });
        code = serveUntilEnd(
            ending, [&] { server->Shutdown(kShutdownGrace); }, [&] { server->Stop(); });
    } else {
        platform::LANServerOptions options;
        // This server reports a failure through a callback, so no watcher thread is needed here.
        options.onFailure = [&](std::exception_ptr err) { ending.Fail(std::move(err)); };
        options.onQuiet = [&b = *backend] { b.ReleaseIdle(); };
        platform::LANServer lan(files, std::move(options));
        try {
            lan.Start(backend->Services(), backend->Options());
        } catch (...) {
            base::Logf("No se pudo servir: %v", std::current_exception());
            closeBackend();
            return 1;
        }
        base::Log("Servidor HTTPS en :443 (HTTP :80 redirige)");
        code = serveUntilEnd(
            ending, [&] { lan.Stop(); }, [&] { lan.Stop(); });
    }
    closeBackend();
    return code;
}

}  // namespace qv::cmd::server
