/*
 * Answers HTTPS requests on a loopback socket so that client code can be tested over real TLS. The
 * constructor makes the certificates, binds and starts the accept thread, so port and CA are ready
 * once it returns. Each accepted socket gets a worker that reads a request, records it under the
 * mutex and then runs the handler on its own thread, so handlers of different connections may
 * overlap. The destructor joins all these threads, so a handler held by a Gate must be released
 * first, which is the job of OpenAtEnd.
 */
#pragma once

// A local HTTPS server for tests: a CA and a certificate for "api.example.test"
// and 127.0.0.1 made at start, an ephemeral loopback port, one thread per
// connection. The handler writes the raw answer through `send`.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/test_thread.hpp"
#include "base/test_wait.hpp"

namespace qv::extension::httpclient::testing {

struct SeenRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    // The name must be given in lower case. A missing header and an empty one both give "", so use
    // headers.contains to tell them apart.
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

class TlsServer {
public:
    using Send = std::function<bool(const std::string&)>;
    using Handler = std::function<void(const SeenRequest&, const Send&)>;

    // With keepAlive, a connection serves requests until the client closes it.
    explicit TlsServer(Handler handler, int minVersion = TLS1_2_VERSION, bool keepAlive = false)
        : handler_(std::move(handler)), keepAlive_(keepAlive) {
        // A client that gives up mid-answer must not end the test run.
        std::signal(SIGPIPE, SIG_IGN);
        makeCerts();
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(ctx_, minVersion);
        // Below TLS 1.2 the maximum is set to the same version, so the server speaks just that
        // one. OpenSSL 3 refuses those versions unless the security level is 0.
        if (minVersion < TLS1_2_VERSION) {
            SSL_CTX_set_max_proto_version(ctx_, minVersion);
            SSL_CTX_set_security_level(ctx_, 0);
        }
        // The context takes its own references to the certificate and the key, so the destructor
        // still frees both.
        SSL_CTX_use_certificate(ctx_, leaf_);
        SSL_CTX_use_PrivateKey(ctx_, leafKey_);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, which makes the kernel choose a free one; getsockname reads it back
        // below.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) {
            throw std::runtime_error("bind");
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, since the loop uses fd_. The socket already listens, so a client may
        // connect before the thread runs.
        acceptor_ = base::testing::TestThread([this] { acceptLoop(); });
    }

    ~TlsServer() {
        // The order matters. The listening socket is shut down to wake the blocked accept, and the
        // acceptor is joined before workers_ is taken, so no worker can be added afterwards. The
        // TLS context is freed only when no worker can use it any more.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        acceptor_.join();
        std::vector<base::testing::TestThread> workers;
        {
            std::lock_guard lock(mu_);
            // Wakes workers blocked in a read. The sockets are only shut down here; each worker
            // closes its own.
            for (int c : open_) ::shutdown(c, SHUT_RDWR);
            // Moved out so the joins happen without mu_, which serve needs in order to finish;
            // joining under the lock would deadlock.
            workers.swap(workers_);
        }
        for (auto& t : workers) t.join();
        SSL_CTX_free(ctx_);
        X509_free(ca_);
        X509_free(leaf_);
        EVP_PKEY_free(caKey_);
        EVP_PKEY_free(leafKey_);
    }

    int Port() const { return port_; }
    // The CA that signed the server's certificate, as PEM.
    std::string CaPem() const { return caPem_; }
    // Counts each accepted socket, including those whose TLS handshake then fails.
    int Connections() const { return connections_; }
    // Waits until exactly `n` connections are open.
    bool WaitOpen(size_t n) {
        // Woken by serve when a connection closes. Gives false if the count is still not n when
        // kPatience runs out.
        std::unique_lock lock(mu_);
        return closed_.wait_for(lock, base::testing::kPatience, [&] { return open_.size() == n; });
    }
    std::vector<SeenRequest> Requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    static EVP_PKEY* newKey() { return EVP_EC_gen("P-256"); }

    // A null issuer makes a self-signed certificate: its own name becomes the issuer name, and
    // issuerKey must then be its own key. The caller owns the result.
    static X509* newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
        X509* cert = X509_new();
        // The field counts from zero, so 2 means X.509 version 3, which extensions require.
        X509_set_version(cert, 2);
        static std::atomic<long> serial{1};
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
        // Valid from an hour ago until a day from now.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
        X509V3_CTX v3;
        X509V3_set_ctx(&v3, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
        auto add = [&](int nid, const char* value) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            // X509_add_ext stores a copy, so the extension is freed right after.
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        };
        if (ca) {
            add(NID_basic_constraints, "critical,CA:TRUE");
            add(NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            // Clients match the host against these entries, so both the name and the bare address
            // can be used in a URL.
            add(NID_subject_alt_name, "DNS:api.example.test,IP:127.0.0.1");
            add(NID_ext_key_usage, "serverAuth");
        }
        // Comes last because the signature covers all the fields and extensions set above.
        X509_sign(cert, issuerKey, EVP_sha256());
        return cert;
    }

    void makeCerts() {
        caKey_ = newKey();
        // A name of its own, so a client may trust the CAs of several servers.
        static std::atomic<int> cas{0};
        const std::string caName = "Test CA " + std::to_string(++cas);
        ca_ = newCert(caKey_, caName.c_str(), nullptr, caKey_, true);
        leafKey_ = newKey();
        leaf_ = newCert(leafKey_, "api.example.test", ca_, caKey_, false);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, ca_);
        char* data = nullptr;
        // data points into the memory of the BIO and has no terminating zero, so it is copied by
        // length before the BIO is freed.
        long n = BIO_get_mem_data(bio, &data);
        caPem_.assign(data, static_cast<size_t>(n));
        BIO_free(bio);
    }

    void acceptLoop() {
        while (!stopping_) {
            int c = ::accept(fd_, nullptr, nullptr);
            // Also the normal way out: the destructor's shutdown makes accept fail.
            if (c < 0) return;
            ++connections_;
            std::lock_guard lock(mu_);
            // Listed before its thread starts, so that serve finds the socket when it removes it.
            open_.push_back(c);
            workers_.emplace_back([this, c] { serve(c); });
        }
    }

    void serve(int c) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        // After a failed handshake the loop is skipped and only the cleanup runs.
        bool more = SSL_accept(ssl) == 1;
        while (more) {
            // Without keepAlive_ this ends the loop after one request.
            more = keepAlive_;
            std::string buf;
            char chunk[4096];
            while (buf.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, chunk, sizeof chunk);
                if (n <= 0) break;
                buf.append(chunk, static_cast<size_t>(n));
            }
            size_t end = buf.find("\r\n\r\n");
            // The client left before its head was complete; nothing is recorded and the handler is
            // not called.
            if (end == std::string::npos) break;
            {
                SeenRequest req = parse(buf.substr(0, end));
                // A read may run past the head, so these bytes already belong to the body. With a
                // content-length of 10 and 4 bytes here, the loop below reads the other 6.
                std::string body = buf.substr(end + 4);
                size_t want =
                    req.headers.contains("content-length") ? std::stoul(req.headers["content-length"]) : 0;
                while (body.size() < want) {
                    int n = SSL_read(ssl, chunk, sizeof chunk);
                    if (n <= 0) break;
                    body.append(chunk, static_cast<size_t>(n));
                }
                req.body = body;
                {
                    // Recorded before the handler runs, so a test that has seen an answer also
                    // finds its request.
                    std::lock_guard lock(mu_);
                    requests_.push_back(req);
                }
                Send send = [ssl](const std::string& bytes) {
                    // An empty string counts as sent without calling SSL_write, for which a zero
                    // length is not defined.
                    return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
                };
                handler_(req, send);
            }
        }
        SSL_shutdown(ssl);
        SSL_free(ssl);
        // Removal and close share one lock, so the destructor never shuts down a descriptor that
        // is closed and perhaps already reused.
        std::lock_guard lock(mu_);
        std::erase(open_, c);
        ::close(c);
        closed_.notify_all();
    }

    static SeenRequest parse(const std::string& head) {
        SeenRequest req;
        size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        size_t sp1 = first.find(' ');
        size_t sp2 = first.find(' ', sp1 + 1);
        req.method = first.substr(0, sp1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the two characters from
        // position 4, "/a".
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                size_t v = line.find_first_not_of(' ', colon + 1);
                // Spaces before the value are skipped, and a repeated header keeps only its last
                // value.
                req.headers[name] = v == std::string::npos ? "" : line.substr(v);
            }
            pos = e + 2;
        }
        return req;
    }

    Handler handler_;
    bool keepAlive_ = false;
    SSL_CTX* ctx_ = nullptr;
    X509* ca_ = nullptr;
    X509* leaf_ = nullptr;
    EVP_PKEY* caKey_ = nullptr;
    EVP_PKEY* leafKey_ = nullptr;
    std::string caPem_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    base::testing::TestThread acceptor_;
    // Guards open_, workers_ and requests_; the flag and the counter are atomic and need no lock.
    std::mutex mu_;
    std::vector<int> open_;
    std::condition_variable closed_;
    std::vector<base::testing::TestThread> workers_;
    std::vector<SeenRequest> requests_;
};

// A server that holds each request until the test lets it go.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    // Counts arrivals and is never lowered, so it also includes handlers that have already gone
    // on.
    int waiting = 0;
    bool open = false;
    void Hold() {
        // Once the gate is open this returns at once, since nothing closes it again.
        std::unique_lock lock(mu);
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void AwaitWaiting(int n) {
        // Lets a test act only when n handlers have reached the gate.
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return waiting >= n; });
    }
    void Open() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

// Opens a gate before the server whose handlers wait on it is torn down.
struct OpenAtEnd {
    // Declare this after the server, because locals are destroyed in reverse order, and declare
    // the gate before both.
    Gate& gate;
    ~OpenAtEnd() { gate.Open(); }
};

}  // namespace qv::extension::httpclient::testing
