/*
 * Exercises the event stream end to end: raw loopback clients open it over HTTP, events are
 * published straight through the service object, and the tests check the bytes that arrive. The
 * fixture swaps the base server for one driven by manual timers, so pings and session checks come
 * due only when a test advances them. A test first reads ": ok", the sign that its stream is
 * registered, and only then publishes, counts streams or moves time. Text already read stays in
 * the client, so a test can also show that something did not arrive.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "api/guards.hpp"
#include "api/routes.hpp"
#include "api/test_util.hpp"
#include "base/crypto.hpp"
#include "base/test_wait.hpp"
#include "base/timers.hpp"
#include "service/ui_events.hpp"
#include "store/extension_repos.hpp"

namespace qv::api {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;
using testing::Bearer;

// The CRLF closes the last chunk and the zero-length chunk ends a chunked HTTP/1.1 body, so
// finding this shows that the server finished the stream and did not merely drop the connection.
constexpr std::string_view kEnd = "\r\n0\r\n\r\n";

// A bare client that keeps one event stream open and reads it as it comes.
class StreamClient {
public:
    // Connects and sends the request but reads nothing, so returning does not mean that the stream
    // is open yet; ReadUntil on the greeting tells that.
    StreamClient(uint16_t port, const std::string& token) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect");
        const std::string request =
            "GET /api/extensions/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the whole test process.
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            throw std::runtime_error("send");
        }
    }
    ~StreamClient() { Close(); }

    // Setting fd_ to -1 makes a second call do nothing, so a test may hang up early and still let
    // the destructor run.
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Everything read once `text` has arrived; fails the test when it does not come.
    std::string ReadUntil(std::string_view text) {
        // One deadline covers the whole call, so unrelated events trickling in cannot prolong the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + base::testing::kPatience;
        // The buffer is searched before the socket is read, because an earlier recv may have
        // brought the text already. The search begins after the previous match, so waiting twice
        // for the same text needs two arrivals.
        while (seen_.find(text, from_) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                // ADD_FAILURE marks the test as failed without leaving it, so the caller goes on
                // with whatever was read.
                ADD_FAILURE() << "no " << text << " in " << seen_;
                return seen_;
            }
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                ADD_FAILURE() << "closed before " << text << " in " << seen_;
                return seen_;
            }
            seen_.append(buf, static_cast<size_t>(n));
        }
        from_ = seen_.find(text, from_) + text.size();
        return seen_;
    }

    // Holds only what ReadUntil has taken from the socket; calling it reads nothing new.
    const std::string& Seen() const { return seen_; }

private:
    int fd_ = -1;
    std::string seen_;
    size_t from_ = 0;
};

class EventStreamTest : public testing::ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // The base fixture's server goes first, since the api_ it was started with is replaced on
        // the next line.
        http_.reset();
        api_ = std::make_unique<Server>();
        api_->Use(recoverPanics());
        api_->Use(logFailures());
        const RouteGuards g = newRouteGuards(*s_);
        registerAuthAPI(*api_, *s_, nullptr, g);
        registerUIEventsAPI(*api_, *s_, g, timers_);
        Harden(*api_, {});
        http_ = std::make_unique<HttpServer>(api_->Freeze(), ServerOptions{.ioThreads = 2});
        // Port 0 lets the system pick a free port, so parallel runs do not collide.
        http_->Listen("127.0.0.1", 0);
        http_->Start();
        admin_ = MakeUser("admin", std::string(domain::SuperAdminRoleId));
    }

    void TearDown() override {
        // The server stops while timers_ still exists: members of this class are destroyed before
        // the inherited http_.
        http_.reset();
        ApiTest::TearDown();
    }

    // Returns how many streams took the event. The default audience names nobody and can reach
    // both administrator and cashier, while {{id}, false} addresses that one user.
    size_t Publish(const std::string& id, const std::string& ext,
                   const service::UIAudience& audience = {{}, true}) {
        return s_->UIEvents->Publish({id, ext + ".listo", R"({"n":1})", ext}, audience);
    }

    // Creates the record alone, using the manifest's hash as package hash; no package bytes are
    // stored, as no view is opened here.
    void InstallExtension(const std::string& id) {
        store::ExtensionRecord ext;
        ext.Id = id;
        ext.Name = id;
        ext.Version = "1.0.0";
        ext.Sdk = 1;
        ext.Manifest = R"({"sdk":1,"id":")" + id + R"(","name":"x","version":"1.0.0"})";
        ext.PackageSha256 = base::SHA256Hex(ext.Manifest);
        store_->Extensions()->Create(ctx_, ext);
    }

    base::ManualTimers timers_;
    domain::User admin_;
};

TEST_F(EventStreamTest, OpensWithOkCarriesEventsPingsAndEndsAtOnceOnSignOut) {
    const std::string token = SignIn(admin_);
    StreamClient stream(Port(), token);
    const std::string head = stream.ReadUntil(": ok\n\n");
    EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos);
    EXPECT_NE(head.find("Cache-Control: no-cache\r\n"), std::string::npos);
    EXPECT_NE(head.find("X-Accel-Buffering: no\r\n"), std::string::npos);

    EXPECT_EQ(Publish("e1", "acme"), 1u);
    stream.ReadUntil("event: acme.listo\ndata: {\"id\":\"e1\",\"data\":{\"n\":1}}\n\n");
    // Brackets the ping interval: nothing has been read after 24 s, and the 25th second brings
    // one.
    timers_.Advance(24s);
    EXPECT_EQ(stream.Seen().find(": ping"), std::string::npos);
    timers_.Advance(1s);
    stream.ReadUntil(": ping\n\n");

    // Signing out through the route closes the stream with no timer advance, unlike a session
    // ended behind the route's back.
    EXPECT_EQ(Call(testing::http::verb::delete_, "/api/auth", "", Bearer(token)).result_int(), 200);
    stream.ReadUntil(kEnd);
    EXPECT_EQ(s_->UIEvents->Open(), 0u);
}

TEST_F(EventStreamTest, ASessionEndedElsewhereEndsItsStreamAtTheNextCheck) {
    const std::string token = SignIn(admin_);
    StreamClient stream(Port(), token);
    stream.ReadUntil(": ok\n\n");
    // Calls the service directly, so the stream learns of it only from its periodic check: still
    // open at 14 s, closed at 14 + 1 = 15 s.
    s_->Auth->Logout(token);
    timers_.Advance(14s);
    EXPECT_EQ(s_->UIEvents->Open(), 1u);
    timers_.Advance(1s);
    stream.ReadUntil(kEnd);
    EXPECT_EQ(s_->UIEvents->Open(), 0u);
}

TEST_F(EventStreamTest, ANinthStreamIsRefusedUntilAClientLeaves) {
    const std::string token = SignIn(admin_);
    std::vector<std::unique_ptr<StreamClient>> open;
    for (int i = 0; i < service::MaxUIStreamsPerUser; ++i) {
        open.push_back(std::make_unique<StreamClient>(Port(), token));
        open.back()->ReadUntil(": ok\n\n");
    }
    const testing::Reply refused = Get("/api/extensions/events", token);
    EXPECT_EQ(testing::ErrorLine(refused),
              "429 too-many-streams Hay demasiadas conexiones de eventos abiertas con este usuario.");

    open.back()->Close();
    // The server notices a hang-up in its own time, so the count is polled until 8 - 1 = 7;
    // connecting sooner could still be refused.
    EXPECT_TRUE(Eventually([&] { return s_->UIEvents->OpenOf(admin_.Id) == 7; }));
    StreamClient again(Port(), token);
    again.ReadUntil(": ok\n\n");
    EXPECT_EQ(s_->UIEvents->OpenOf(admin_.Id), 8u);
}

// A cashier can read the raw stream with their own token: an event an
// administrator's view pushed must not reach them unless their role holds
// the extension.
TEST_F(EventStreamTest, ACashierWhoseRoleLacksTheExtensionReceivesNoneOfItsEvents) {
    InstallExtension("acme");
    InstallExtension("otra");
    const std::string role = MakeRole("Caja", {"checkout"});
    s_->Roles->SetExtensions(role, {"otra"});
    const domain::User cashier = MakeUser("caja", role);
    StreamClient adminStream(Port(), SignIn(admin_));
    StreamClient cashierStream(Port(), SignIn(cashier));
    adminStream.ReadUntil(": ok\n\n");
    cashierStream.ReadUntil(": ok\n\n");

    EXPECT_EQ(Publish("secreto-1", "acme"), 1u);
    // Naming the cashier in the audience does not override the role: without the extension the
    // event reaches no stream.
    EXPECT_EQ(Publish("secreto-2", "acme", {{cashier.Id}, false}), 0u);
    EXPECT_EQ(Publish("visible", "otra"), 2u);
    // "visible" was published after both secrets, so once it has arrived a leaked one would
    // already be in the buffer, which gives the absence check its meaning.
    adminStream.ReadUntil("\"id\":\"visible\"");
    cashierStream.ReadUntil("\"id\":\"visible\"");
    EXPECT_EQ(cashierStream.Seen().find("secreto"), std::string::npos);

    // A role given the extension later receives its events after the next check.
    s_->Roles->SetExtensions(role, {"otra", "acme"});
    timers_.Advance(15s);
    // The check may finish after Advance returns, so publishing is retried until one stream takes
    // it; the earlier attempts reach nobody.
    EXPECT_TRUE(Eventually([&] { return Publish("sondeo", "acme", {{cashier.Id}, false}) == 1; }));
    cashierStream.ReadUntil("\"id\":\"sondeo\"");
}

}  // namespace
}  // namespace qv::api
