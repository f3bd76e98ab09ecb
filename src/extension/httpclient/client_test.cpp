/*
 * Tests URL rules, request checks, address blocking, limits, error messages and connection pooling
 * through the client's public calls. Cases that must fail early use a resolver that throws or
 * returns chosen addresses; the others talk to real TLS servers on this computer, reached through
 * a test configuration that allows loopback and any port. Gates hold server handlers at a known
 * point, so tests of concurrency, cancelling and pooling wait for a state instead of sleeping. The
 * expected Spanish messages are compared word for word, so changing a text in the client means
 * changing it here.
 */
#include "extension/httpclient/client.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/timers.hpp"
#include "extension/httpclient/tls_server_test_util.hpp"

namespace qv::extension::httpclient {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::OpenAtEnd;
using testing::SeenRequest;
using testing::TlsServer;

struct Refusal {
    std::string code;
    std::string message;
};

// Turns a thrown Error into values that can be compared. Any other exception type passes through
// and fails the test, while a call that throws nothing gives an empty code and "no error".
template <class F>
Refusal refusal(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return {e.Code, e.Message};
    }
    return {"", "no error"};
}

// Builds a complete HTTP/1.1 answer that also announces the end of the connection. Each line in
// head must bring its own CRLF, because only the blank line before the body is added here.
std::string answer(int status, const std::string& head, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + head + "\r\n" + body;
}

std::string gzip(const std::string& text) {
    z_stream z{};
    // In zlib, 31 means the largest window (15) plus 16, which selects the gzip wrapper in place
    // of the zlib one.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized for the worst case up front, so a single deflate call with Z_FINISH can
    // write everything.
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer down to the bytes really written; the leftover zeros would otherwise follow
    // the gzip data.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(ParseURL, AppliesTheRulesInOrder) {
    Client client(Config{});
    struct Case {
        std::string raw;
        std::string code;  // "" when accepted
        std::string messageOrHost;
    };
    std::string long2048 = "https://example.com/" + std::string(2048 - 20, 'a');
    const Case cases[] = {
        {long2048, "", "example.com"},
        {long2048 + "a", "invalid-request", "La URL debe tener de 1 a 2048 caracteres."},
        {"", "invalid-request", "La URL debe tener de 1 a 2048 caracteres."},
        {"HTTPS://API.Example.COM./v1?q=1", "", "api.example.com"},
        {"https://example.com:443/", "", "example.com"},
        {"https://[2001:4860::8888]/x", "", "2001:4860::8888"},
        {"https://exa mple.com/", "invalid-request", "La URL no es válida."},
        {"https://[zz]/", "invalid-request", "La URL no es válida."},
        {"http://example.com/", "unsupported-scheme", "Solo se permiten URL https."},
        {"ftp:example.com", "unsupported-scheme", "Solo se permiten URL https."},
        {"example.com/x", "unsupported-scheme", "Solo se permiten URL https."},
        {"https://user:pw@example.com/", "invalid-request", "La URL no puede llevar usuario ni contraseña."},
        {"https://example.com/#", "invalid-request", "La URL no puede llevar fragmento."},
        {"https://example.com/a#b", "invalid-request", "La URL no puede llevar fragmento."},
        {"https://./", "invalid-request", "La URL no tiene host."},
        {"https:///path", "invalid-request", "La URL no tiene host."},
        {"https://example.com:8443/", "invalid-request", "Solo se permite el puerto 443."},
        {"https://example.com:0443/", "invalid-request", "Solo se permite el puerto 443."},
        {"http://example.com:8080/#x", "unsupported-scheme", "Solo se permiten URL https."},
    };
    for (const Case& c : cases) {
        if (c.code.empty()) {
            EXPECT_EQ(client.ParseURL(c.raw).host, c.messageOrHost) << c.raw;
        } else {
            Refusal r = refusal([&] { client.ParseURL(c.raw); });
            EXPECT_EQ(r.code, c.code) << c.raw;
            EXPECT_EQ(r.message, c.messageOrHost) << c.raw;
        }
    }
    // Scheme and host are lowered and the trailing dot goes, while path and query stay as written.
    EXPECT_EQ(client.ParseURL("HTTPS://API.Example.COM./v1?q=1").url, "https://api.example.com/v1?q=1");
    // A query straight after the host gets the missing "/" in front.
    EXPECT_EQ(client.ParseURL("https://example.com?q").url, "https://example.com/?q");

    // The same port is refused in the table above, where the switch is off.
    Config any;
    any.TestAnyPort = true;
    EXPECT_EQ(Client(any).ParseURL("https://example.com:8443/").port, "8443");
}

// Rows with two faults fix the order of the checks: TRACE with an http URL is reported for its
// method, and an http URL with too many headers for its scheme.
TEST(Do, RefusesBadRequestsBeforeConnecting) {
    Config cfg;
    cfg.Lookup = [](const base::Context&, const std::string&) -> std::vector<IPAddr> {
        // Not a LookupError, so classify gives its general message. A row expecting that message
        // therefore shows that the request passed the checks and reached the resolver.
        throw std::logic_error("no request may get this far");
    };
    Client client(cfg);
    auto refuse = [&](Request req) {
        // Rows leave out what they don't test; a blank URL or method is replaced by a valid one
        // here.
        if (req.URL.empty()) req.URL = "https://example.com/";
        if (req.Method.empty()) req.Method = "GET";
        return refusal([&] { client.Do(base::Context(), req); });
    };
    std::map<std::string, std::string> many;
    // 65 headers, one above the default limit of 64.
    for (int i = 0; i < 65; ++i) many["X-H" + std::to_string(i)] = "v";
    // The name "X-A" counts 3 bytes, so this header weighs exactly 16384 and the next one 16385.
    std::map<std::string, std::string> exact{{"X-A", std::string(16384 - 3, 'v')}};
    std::map<std::string, std::string> over{{"X-A", std::string(16384 - 2, 'v')}};

    struct Case {
        Request req;
        std::string code;
        std::string message;
    };
    // In the row with "X-Key" and "x-key" the message names "x-key", because the map sorts
    // capitals first and the second spelling met is the one refused. Methods are given in lower
    // case in some rows to show that they are accepted and reported in capitals.
    const Case cases[] = {
        {{.Method = "TRACE"}, "invalid-request", "El método debe ser GET, HEAD, POST, PUT, PATCH o DELETE."},
        {{.Method = "TRACE", .URL = "http://x/"},
         "invalid-request",
         "El método debe ser GET, HEAD, POST, PUT, PATCH o DELETE."},
        {{.URL = "http://example.com/", .Headers = many},
         "unsupported-scheme",
         "Solo se permiten URL https."},
        {{.Headers = many}, "invalid-request", "Se admiten hasta 64 cabeceras."},
        {{.Headers = {{"Bad Name", "v"}}},
         "invalid-request",
         "El nombre de cabecera «Bad Name» no es válido."},
        {{.Headers = {{"", "v"}}}, "invalid-request", "El nombre de cabecera «» no es válido."},
        {{.Headers = {{"Proxy-Authorization", "v"}}},
         "invalid-request",
         "La cabecera «Proxy-Authorization» la pone el software y no se puede mandar."},
        {{.Headers = {{"COOKIE", "a=1"}}},
         "invalid-request",
         "La cabecera «COOKIE» la pone el software y no se puede mandar."},
        {{.Headers = {{"te", "x"}}},
         "invalid-request",
         "La cabecera «te» la pone el software y no se puede mandar."},
        {{.Headers = {{"X-A", "a\nb"}}},
         "invalid-request",
         "El valor de la cabecera «X-A» tiene caracteres no permitidos."},
        {{.Headers = {{"X-A", std::string("a\x7f")}}},
         "invalid-request",
         "El valor de la cabecera «X-A» tiene caracteres no permitidos."},
        {{.Headers = {{"X-Key", "1"}, {"x-key", "2"}}},
         "invalid-request",
         "La cabecera «x-key» está repetida."},
        {{.Headers = over}, "invalid-request", "Las cabeceras pesan 16385 bytes; el máximo es 16384."},
        {{.Method = "post", .Body = std::string((1 << 20) + 1, 'b')},
         "request-too-large",
         "El cuerpo pesa 1048577 bytes; el máximo es 1048576."},
        {{.Method = "get", .Body = "x"}, "invalid-request", "GET no lleva cuerpo."},
        {{.Method = "HEAD", .Body = "x"}, "invalid-request", "HEAD no lleva cuerpo."},
        // Header checks pass: the request reaches the resolver, which fails the test's way.
        {{.Headers = exact}, "network-error", "No se pudo completar la solicitud al servidor."},
        {{.Headers = {{"X-A", "tab\there\xc3\xa9"}}},
         "network-error",
         "No se pudo completar la solicitud al servidor."},
        {{.Method = "post", .Body = std::string(1 << 20, 'b')},
         "network-error",
         "No se pudo completar la solicitud al servidor."},
    };
    for (const Case& c : cases) {
        Refusal r = refuse(c.req);
        EXPECT_EQ(r.code, c.code) << c.message;
        EXPECT_EQ(r.message, c.message);
    }
}

// One non-public address is enough to refuse the name, even when a public one is listed first.
// Both orders are tried, so a client that judged only the first or only the last address would
// fail.
TEST(Do, RefusesANameWithAnyNonPublicAddressWhateverTheOrder) {
    TlsServer server([](const SeenRequest&, const TlsServer::Send& send) { send(answer(200, "", "ok")); });
    for (const auto& addrs : {std::vector<std::string>{"8.8.8.8", "127.0.0.1"}, {"127.0.0.1", "8.8.8.8"}}) {
        Config cfg;
        cfg.TestAnyPort = true;
        cfg.Lookup = [addrs](const base::Context&, const std::string&) {
            std::vector<IPAddr> out;
            for (const auto& a : addrs) out.push_back(*ParseIP(a));
            return out;
        };
        Client client(cfg);
        Refusal r = refusal([&] {
            client.Do(
                base::Context(),
                {.Method = "GET", .URL = "https://api.example.test:" + std::to_string(server.Port()) + "/"});
        });
        EXPECT_EQ(r.code, "blocked-address");
        EXPECT_EQ(r.message, "El nombre apunta a una dirección que no es pública: 127.0.0.1.");
    }
    Config cfg;
    cfg.TestAnyPort = true;
    bool looked = false;
    // Returns no addresses at all, which must be reported like a name that does not resolve.
    cfg.Lookup = [&](const base::Context&, const std::string&) {
        looked = true;
        return std::vector<IPAddr>{};
    };
    Client client(cfg);
    // An address in the URL is judged directly: had it gone through this resolver, the empty
    // result would have given the message about resolving instead.
    Refusal literal = refusal([&] {
        client.Do(base::Context(),
                  {.Method = "GET", .URL = "https://127.0.0.1:" + std::to_string(server.Port())});
    });
    EXPECT_EQ(literal.message, "El nombre apunta a una dirección que no es pública: 127.0.0.1.");
    Refusal empty =
        refusal([&] { client.Do(base::Context(), {.Method = "GET", .URL = "https://a.example/"}); });
    EXPECT_EQ(empty.message, "No se pudo resolver el nombre del servidor.");
    EXPECT_TRUE(looked);
    // Covers all the attempts above: none of them opened a connection to the server.
    EXPECT_EQ(server.Connections(), 0);
}

// Gives tests a configuration in which a server on this computer can be reached by name, with its
// certificate trusted through its own CA.
class LocalServer : public ::testing::Test {
protected:
    Config config(TlsServer& server) {
        Config cfg;
        cfg.TestAllowLoopback = true;
        cfg.TestAnyPort = true;
        cfg.RootCAs = server.CaPem();
        cfg.Lookup = [](const base::Context&, const std::string& host) {
            // Just one name resolves; others fail as an unknown host would, which the test of name
            // failures relies on.
            if (host != "api.example.test") throw LookupError("no such host " + host);
            // The mapped form makes every named request depend on the client unmapping the address
            // before it tests for loopback.
            return std::vector<IPAddr>{*ParseIP("::ffff:127.0.0.1")};
        };
        return cfg;
    }
    static std::string url(TlsServer& server, const std::string& path) {
        return "https://api.example.test:" + std::to_string(server.Port()) + path;
    }
};

// One server plays three roles by path. The default one echoes method and body, so the answer
// itself shows what arrived, and it repeats a header in two spellings to test the joining.
TEST_F(LocalServer, AnswersStatusHeadersAndBodyAsReceived) {
    TlsServer server([](const SeenRequest& req, const TlsServer::Send& send) {
        if (req.target == "/redirect") {
            send(answer(302, "Location: https://elsewhere.example/\r\n", ""));
        } else if (req.target == "/gzip") {
            send(answer(200, "Content-Encoding: gzip\r\n", gzip(std::string(5000, 'z'))));
        } else {
            send(answer(201, "Set-Cookie: a=1\r\nX-Twice: one\r\nSet-Cookie: b=2\r\nx-twice: two\r\n",
                        req.method + " " + req.body));
        }
    });
    Client client(config(server));
    Response r = client.Do(base::Context(), {.Pool = "ext.a",
                                             .Method = "post",
                                             .URL = url(server, "/items?x=1"),
                                             .Headers = {{"x-api-key", "k"}, {"content-type", "text/plain"}},
                                             .Body = "hola"});
    EXPECT_EQ(r.Status, 201);
    EXPECT_EQ(r.Body, "POST hola");
    // Cookies are dropped from the answer although the server sent two.
    EXPECT_FALSE(r.Headers.contains("set-cookie"));
    EXPECT_EQ(r.Headers["x-twice"], "one, two");

    SeenRequest seen = server.Requests().at(0);
    EXPECT_EQ(seen.target, "/items?x=1");
    EXPECT_EQ(seen.Header("x-api-key"), "k");
    EXPECT_EQ(seen.Header("content-type"), "text/plain");
    // Callers may not set this header themselves, so it must come from the client.
    EXPECT_EQ(seen.Header("accept-encoding"), "gzip");
    // Headers the caller did not set must be absent, not sent with libcurl's defaults.
    EXPECT_FALSE(seen.headers.contains("accept"));
    EXPECT_FALSE(seen.headers.contains("user-agent"));
    EXPECT_FALSE(seen.headers.contains("expect"));

    // The configured resolver throws for any host but api.example.test, so getting an answer shows
    // that it was not asked.
    Response literal =
        client.Do(base::Context(),
                  {.Method = "GET", .URL = "https://127.0.0.1:" + std::to_string(server.Port()) + "/ip"});
    EXPECT_EQ(literal.Status, 201) << "an address literal is no name to resolve";

    Response redirect = client.Do(base::Context(), {.Method = "GET", .URL = url(server, "/redirect")});
    EXPECT_EQ(redirect.Status, 302);
    EXPECT_EQ(redirect.Headers["location"], "https://elsewhere.example/");
    // Three requests so far: /items, /ip and /redirect. The redirect was handed back without a
    // further request to this server.
    EXPECT_EQ(server.Requests().size(), 3u);

    Response zipped = client.Do(base::Context(), {.Method = "GET", .URL = url(server, "/gzip")});
    EXPECT_EQ(zipped.Body, std::string(5000, 'z'));
    // Both headers described the compressed bytes, while the body is now the 5000 decoded ones.
    EXPECT_FALSE(zipped.Headers.contains("content-encoding"));
    EXPECT_FALSE(zipped.Headers.contains("content-length"));
}

// Thousands of equal letters compress to far fewer bytes than the limit, so a client that counted
// bytes on the wire would let both sizes pass.
TEST_F(LocalServer, LimitsTheDecodedResponseBody) {
    TlsServer server([](const SeenRequest& req, const TlsServer::Send& send) {
        // The path after the slash is the decoded size wanted: "/4097" gives 4097 letters.
        size_t n = std::stoul(req.target.substr(1));
        send(answer(200, "Content-Encoding: gzip\r\n", gzip(std::string(n, 'x'))));
    });
    Config cfg = config(server);
    cfg.MaxResponseBytes = 4096;
    Client client(cfg);
    // Exactly the limit is accepted; one byte more is refused.
    EXPECT_EQ(client.Do(base::Context(), {.Method = "GET", .URL = url(server, "/4096")}).Body.size(), 4096u);
    Refusal r = refusal([&] { client.Do(base::Context(), {.Method = "GET", .URL = url(server, "/4097")}); });
    EXPECT_EQ(r.code, "response-too-large");
    EXPECT_EQ(r.message, "La respuesta pasa de 4096 bytes.");
}

// Three failures share the code network-error and differ in message: a certificate from an unknown
// CA, an unknown host, and a server set to TLS 1.1.
TEST_F(LocalServer, ClassifiesCertificateTlsVersionAndNameFailures) {
    TlsServer server([](const SeenRequest&, const TlsServer::Send& send) { send(answer(200, "", "")); });
    Config untrusted = config(server);
    // An empty list means the system's roots, which do not include the test server's CA.
    untrusted.RootCAs.clear();
    Refusal cert =
        refusal([&] { Client(untrusted).Do(base::Context(), {.Method = "GET", .URL = url(server, "/")}); });
    EXPECT_EQ(cert.code, "network-error");
    EXPECT_EQ(cert.message, "Falló la verificación del certificado del servidor.");

    Config cfg = config(server);
    Refusal name = refusal([&] {
        Client(cfg).Do(
            base::Context(),
            {.Method = "GET", .URL = "https://nowhere.test:" + std::to_string(server.Port()) + "/"});
    });
    EXPECT_EQ(name.message, "No se pudo resolver el nombre del servidor.");

    TlsServer old([](const SeenRequest&, const TlsServer::Send& send) { send(answer(200, "", "")); },
                  TLS1_1_VERSION);
    Config oldCfg = config(old);
    Refusal tls =
        refusal([&] { Client(oldCfg).Do(base::Context(), {.Method = "GET", .URL = url(old, "/")}); });
    EXPECT_EQ(tls.code, "network-error");
    EXPECT_EQ(tls.message, "No se pudo completar la solicitud al servidor.");
    // The connection failed before any HTTP request got through.
    EXPECT_TRUE(old.Requests().empty());
}

// The first half fills the slots and checks the refusal; the second lets one request run out of
// time and cancels another.
TEST_F(LocalServer, BoundsRequestsInFlightAndTheirTime) {
    Gate gate;
    TlsServer server([&](const SeenRequest& req, const TlsServer::Send& send) {
        if (req.target == "/hold") gate.Hold();
        send(answer(200, "", "done"));
    });
    // Declared after the gate and the server, so it is destroyed before them.
    OpenAtEnd openGate{gate};
    Config cfg = config(server);
    cfg.MaxConcurrent = 2;
    Client client(cfg);
    auto held = [&] {
        return std::async(std::launch::async, [&] {
            return client.Do(base::Context(), {.Method = "GET", .URL = url(server, "/hold")}).Body;
        });
    };
    auto first = held();
    auto second = held();
    // Waits until both requests are held in the handler. Without this the third could arrive while
    // a slot is still free and be answered.
    gate.AwaitWaiting(2);
    Refusal busy = refusal([&] { client.Do(base::Context(), {.Method = "GET", .URL = url(server, "/")}); });
    EXPECT_EQ(busy.code, "busy");
    EXPECT_EQ(busy.message, "Hay demasiadas solicitudes en curso; intenta de nuevo en un momento.");
    gate.Open();
    EXPECT_EQ(first.get(), "done");
    EXPECT_EQ(second.get(), "done");
    // Succeeds only if the finished requests gave their slots back; get() returns after Do has
    // ended in each thread, so there is no race.
    EXPECT_EQ(client.Do(base::Context(), {.Method = "GET", .URL = url(server, "/")}).Body, "done");

    Gate never;
    // A gate of its own for /cancel lets the test wait for that request without counting the one
    // that timed out.
    Gate cancelGate;
    TlsServer slow([&](const SeenRequest& req, const TlsServer::Send&) {
        if (req.target == "/cancel") {
            cancelGate.Hold();
        } else {
            never.Hold();
        }
    });
    OpenAtEnd openNever{never};
    OpenAtEnd openCancel{cancelGate};
    Config slowCfg = config(slow);
    Client slowClient(slowCfg);
    // The handler does not answer while its gate is shut, so the 50 ms limit is what ends this
    // request.
    Refusal timeout = refusal(
        [&] { slowClient.Do(base::Context(), {.Method = "GET", .URL = url(slow, "/"), .Timeout = 50ms}); });
    EXPECT_EQ(timeout.code, "timeout");
    EXPECT_EQ(timeout.message, "La solicitud tardó más del tiempo permitido.");

    auto [ctx, cancel] = base::WithCancel(base::Context());
    // The init-capture gives the thread its own copy of the context from the structured binding.
    auto canceled = std::async(std::launch::async, [&, ctx = ctx] {
        return refusal([&] { slowClient.Do(ctx, {.Method = "GET", .URL = url(slow, "/cancel")}); });
    });
    // Makes sure the request has reached the server, so the cancel interrupts a running transfer
    // and not one that has yet to start.
    cancelGate.AwaitWaiting(1);
    cancel();
    Refusal c = canceled.get();
    EXPECT_EQ(c.code, "network-error");
    EXPECT_EQ(c.message, "La solicitud se canceló.");
    never.Open();
    cancelGate.Open();
}

// Three hosts (one server each) answering on kept-alive connections.
TEST_F(LocalServer, KeepsFewIdleConnectionsPerPoolAndClosesThemAfterAWhile) {
    // One gate per server, so that the requests of one host can be released without touching the
    // others.
    Gate gates[3];
    std::vector<std::unique_ptr<TlsServer>> hosts;
    for (Gate& gate : gates) {
        hosts.push_back(std::make_unique<TlsServer>(
            [&gate](const SeenRequest&, const TlsServer::Send& send) {
                gate.Hold();
                // Written out by hand because answer() adds "Connection: close", which would keep
                // the connection from being reused.
                send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            },
            TLS1_2_VERSION, true));
    }
    OpenAtEnd open0{gates[0]}, open1{gates[1]}, open2{gates[2]};
    // Time moves only through Advance, so the idle limit is tested without waiting for it.
    base::ManualTimers timers;
    Config cfg = config(*hosts[0]);
    // Each server has its own CA, and PEM certificates can simply be joined into one text.
    cfg.RootCAs = hosts[0]->CaPem() + hosts[1]->CaPem() + hosts[2]->CaPem();
    cfg.Timers = &timers;
    Client client(cfg);
    auto get = [&](const std::string& pool, size_t host) {
        return client.Do(base::Context(), {.Pool = pool, .Method = "GET", .URL = url(*hosts[host], "/")})
            .Body;
    };
    // `n` requests at once to `host`, each on a connection of its own.
    auto together = [&](size_t host, int n) {
        std::vector<std::future<std::string>> answers;
        for (int i = 0; i < n; ++i) answers.push_back(std::async(std::launch::async, get, "ext.a", host));
        // All n requests are held at the same moment, so none can finish early and lend its
        // connection to another. The gate stays open afterwards, which lets the single requests
        // further down pass.
        gates[host].AwaitWaiting(n);
        gates[host].Open();
        for (auto& a : answers) EXPECT_EQ(a.get(), "ok");
    };

    // Three connections were opened, but once they fall idle only two are kept.
    together(0, 3);
    EXPECT_TRUE(hosts[0]->WaitOpen(2)) << "two idle connections per host";
    together(1, 2);
    // Two idle for host 0, two for host 1 and one for host 2 would make five, so one of host 0,
    // the longest idle, is closed.
    together(2, 1);
    EXPECT_TRUE(hosts[0]->WaitOpen(1)) << "four idle connections in all: the oldest goes";
    EXPECT_TRUE(hosts[1]->WaitOpen(2));
    EXPECT_TRUE(hosts[2]->WaitOpen(1));

    // The count of connections ever made stays at 2, so this request used an idle one.
    EXPECT_EQ(get("ext.a", 1), "ok");
    EXPECT_EQ(hosts[1]->Connections(), 2) << "an idle connection is reused";
    // Pool "ext.b" has no connection yet and must open the third, even though "ext.a" has idle
    // ones to the same host.
    EXPECT_EQ(get("ext.b", 1), "ok");
    EXPECT_EQ(hosts[1]->Connections(), 3) << "never one of another pool";

    // One second short of the limit, all three connections of host 1 are still open: two from
    // "ext.a" and one from "ext.b".
    timers.Advance(29s);
    EXPECT_TRUE(hosts[1]->WaitOpen(3));
    timers.Advance(1s);
    for (auto& host : hosts) EXPECT_TRUE(host->WaitOpen(0)) << "closed after 30 s idle";

    EXPECT_EQ(get("ext.a", 2), "ok");
    EXPECT_TRUE(hosts[2]->WaitOpen(1));
    // The timers have not moved since the last request, so it is Close that ends this connection,
    // not the idle limit.
    client.Close();
    EXPECT_TRUE(hosts[2]->WaitOpen(0));
}

TEST(BodyFields, GivesTextOrBase64) {
    EXPECT_EQ(BodyFields({.Body = ""}), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(BodyFields({.Body = "olé"}), std::make_pair(std::string("olé"), std::string()));
    // The byte ff is 11111111, which Base64 splits into 111111 and 110000: the characters "/" and
    // "w", then two of padding.
    EXPECT_EQ(BodyFields({.Body = "\xff"}), std::make_pair(std::string(), std::string("/w==")));
    // The length is given because a string built from the bare literal would stop at the zero
    // byte.
    EXPECT_EQ(BodyFields({.Body = std::string("\xff\x00", 2)}),
              std::make_pair(std::string(), std::string("/wA=")));
}

}  // namespace
}  // namespace qv::extension::httpclient
