// 1,000 open event streams (125 users with 8 each) on the real HTTP server
// over loopback: prints the server's thread count idle and with the streams
// open, and the time from one publish to every stream's reader to the last
// of the 1,000 clients reading it.
//
// The database goes to a fresh folder under $QV_BENCH_DIR (the system's
// temporary folder by default), removed afterwards.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/http_server.hpp"
#include "api/server.hpp"
#include "base/context.hpp"
#include "domain/users.hpp"
#include "service/auth.hpp"
#include "service/services.hpp"
#include "service/ui_events.hpp"
#include "service/users.hpp"
#include "store/sqlite/sqlite.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kUsers = 125;
constexpr int kStreamsPerUser = 8;
// Stream i belongs to user i / kStreamsPerUser: streams 0 to 7 use the first session token and
// streams 992 to 999 the token at index 124.
constexpr int kStreams = kUsers * kStreamsPerUser;
constexpr int kRounds = 20;
// The server keeps at most 64 connections per remote address, so the
// clients spread over loopback addresses as browsers spread over machines.
constexpr int kPerAddress = 50;

// Linux lists one directory entry per thread of the process, so this counts the main thread as
// well as the server's. The clients add none, because the main thread drives them all through
// epoll.
size_t threads() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// One client connection. `seen` gathers what has arrived since readAll last cleared it, so a text
// split over several reads can still be found.
struct stream {
    int fd = -1;
    std::string seen;
};

int connectFrom(int index, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Index 0 to 49 binds to the loopback address plus 1, 50 to 99 to plus 2, and 999 to plus 20,
    // so 1,000 streams use 20 source addresses. The local port stays 0, which lets the kernel pick
    // a free one.
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(index / kPerAddress));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) throw std::runtime_error("bind");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect");
    return fd;
}

// Reads every stream until each has shown `text`; the time of the last one.
Clock::time_point readAll(int ep, std::vector<stream>& streams, const std::string& text) {
    // Only streams that don't hold the text yet are counted, which matches the decrement below: it
    // happens once per stream, when the text first appears.
    size_t waiting = 0;
    for (stream& s : streams) waiting += s.seen.find(text) == std::string::npos ? 1 : 0;
    Clock::time_point last = Clock::now();
    std::vector<epoll_event> ready(256);
    char buf[4096];
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (waiting > 0) {
        if (Clock::now() > deadline) throw std::runtime_error("streams did not all receive " + text);
        // The 1,000 ms timeout brings the loop back to the deadline check even when no stream has
        // anything to read.
        const int n = ::epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), 1000);
        for (int i = 0; i < n; ++i) {
            stream& s = streams[ready[i].data.u32];
            // The sockets are non-blocking, so this empties one until recv returns -1 for lack of
            // data and then moves on to the next ready stream.
            for (;;) {
                const ssize_t got = ::recv(s.fd, buf, sizeof buf, 0);
                if (got <= 0) break;
                // Searching all of `seen` before and after the append finds a text cut in two by
                // the buffer's end, and keeps a stream that already had it from being counted
                // twice.
                const bool before = s.seen.find(text) != std::string::npos;
                s.seen.append(buf, static_cast<size_t>(got));
                if (!before && s.seen.find(text) != std::string::npos) {
                    --waiting;
                    last = Clock::now();
                }
            }
        }
    }
    // The next call starts from empty buffers, so its searches stay short and can't match an
    // earlier round's text.
    for (stream& s : streams) s.seen.clear();
    return last;
}

}  // namespace

int main() {
    // Client and server share this process, so each stream takes two descriptors, about 2,000 in
    // all. The soft limit is raised to the hard one to make room.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    const char* base = std::getenv("QV_BENCH_DIR");
    const fs::path dir = (base != nullptr ? fs::path(base) : fs::temp_directory_path()) /
                         ("qv-ui-events-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const qv::Context ctx;
    {
        // The inner block destroys the server, the services and the store, in reverse order of
        // declaration, before the folder is removed at the end.
        auto st = qv::store::sqlite::OpenFile((dir / "main.db").string(), "");
        auto services = qv::service::New(*st, {});
        std::vector<std::string> tokens;
        for (int u = 0; u < kUsers; ++u) {
            qv::domain::NewUser nu;
            nu.UserName = "admin" + std::to_string(u);
            nu.FullName = nu.UserName;
            nu.IsAdmin = true;
            nu.RoleId = std::string(qv::domain::SuperAdminRoleId);
            nu.Password = "secreto-" + nu.UserName;
            services->Users->Create(nullptr, nu);
        }
        // Sessions are issued directly, without a login request. The streams index `tokens` up to
        // 124, so each of the 125 users created above has to yield one.
        for (const auto& user : services->Users->GetAll(nullptr)) {
            if (user.UserName.starts_with("admin")) {
                tokens.push_back(qv::service::issueSession(ctx, *st, qv::base::RealClock(), user).Token);
            }
        }
        auto api = qv::api::New(*services, {});
        qv::api::Harden(*api, {});
        qv::api::HttpServer http(api->Freeze(), {});
        // Port 0 asks the system for a free port; the clients read the one chosen from
        // http.Port().
        http.Listen("127.0.0.1", 0);
        http.Start();
        // An idle server is one that has served requests: its pool keeps a watcher.
        for (int i = 0; i < 20; ++i) {
            const int fd = connectFrom(0, http.Port());
            // "Connection: close" has the server end the connection after its answer, which is
            // what ends the recv loop below.
            const std::string req = "GET /api/setup HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
            ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
            char buf[4096];
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::seconds(4));
        const size_t idle = threads();

        const int ep = ::epoll_create1(0);
        std::vector<stream> streams(kStreams);
        for (int i = 0; i < kStreams; ++i) {
            // The socket is still blocking while it connects and sends its request, and turns
            // non-blocking only afterwards, for readAll.
            streams[i].fd = connectFrom(i, http.Port());
            const std::string req =
                "GET /api/extensions/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                tokens[static_cast<size_t>(i / kStreamsPerUser)] + "\r\n\r\n";
            ::send(streams[i].fd, req.data(), req.size(), MSG_NOSIGNAL);
            ::fcntl(streams[i].fd, F_SETFL, O_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLIN;
            // The event carries the stream's index, not its descriptor, so readAll can go straight
            // to its entry in `streams`.
            ev.data.u32 = static_cast<uint32_t>(i);
            ::epoll_ctl(ep, EPOLL_CTL_ADD, streams[i].fd, &ev);
        }
        // Waits until every stream has shown its opening comment, so the thread count that follows
        // is taken with all 1,000 answered.
        readAll(ep, streams, ": ok\n\n");
        const size_t opening = threads();
        // Workers that served the openings end once idle (3 s).
        std::this_thread::sleep_for(std::chrono::seconds(4));
        size_t open = threads();
        // Allows up to 16 s more for the count to fall, and stops as soon as it is back at the
        // idle figure.
        for (int i = 0; i < 4 && open > idle; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(4));
            open = threads();
        }
        std::printf("open streams: %zu\n", services->UIEvents->Open());
        std::printf("threads: idle server %zu, while opening %zu, with %d streams open %zu\n", idle, opening,
                    kStreams, open);

        std::vector<double> ms;
        for (int r = 0; r < kRounds; ++r) {
            const std::string id = "ev-" + std::to_string(r);
            // The clock starts before Publish, so a round's time includes the call itself as well
            // as the delivery.
            const Clock::time_point start = Clock::now();
            const size_t taken =
                services->UIEvents->Publish({id, "bench.tick", R"({"n":1})", "bench"}, {{}, true});
            // The closing quote is part of the searched text, so "ev-1" can't match "ev-10".
            const Clock::time_point last = readAll(ep, streams, "\"id\":\"" + id + "\"");
            ms.push_back(std::chrono::duration<double, std::milli>(last - start).count());
            if (taken != static_cast<size_t>(kStreams)) std::printf("publish reached %zu\n", taken);
        }
        // Once sorted, the first value is the best and the last the worst. With 20 rounds the
        // median printed is index 10, the upper of the two middle values.
        std::sort(ms.begin(), ms.end());
        std::printf(
            "publish with all to the last of %d readers: median %.2f ms, best %.2f ms, worst %.2f ms "
            "(%d rounds)\n",
            kStreams, ms[ms.size() / 2], ms.front(), ms.back(), kRounds);
        for (stream& s : streams) ::close(s.fd);
        ::close(ep);
    }
    fs::remove_all(dir);
    return 0;
}
