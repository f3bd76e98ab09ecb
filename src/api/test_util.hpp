#pragma once

// Fixture of the API tests: the real services over a migrated SQLite file
// (service/test_util.hpp), the real API on an HTTP server listening on an
// ephemeral loopback port, and a real HTTP client on a kept-alive connection.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http_server.hpp"
#include "api/middleware.hpp"
#include "api/server.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "domain/backups.hpp"
#include "domain/extension_registry.hpp"
#include "domain/users.hpp"
#include "service/auth.hpp"
#include "service/roles.hpp"
#include "service/setup.hpp"
#include "service/test_util.hpp"
#include "service/users.hpp"

namespace qv::api::testing {

namespace http = boost::beast::http;

// Every client operation gives up after this, so a server that never answers fails the test. A
// large upload under the sanitizers can take more than ten seconds on a busy machine.
inline constexpr auto kClientTimeout = std::chrono::seconds(60);

using Reply = http::response<http::string_body>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A client on one kept-alive connection (test_util.cpp: the network code is
// compiled once, not in every test file).
class Client {
public:
    // `from`, when given, is the local address the connection comes from.
    explicit Client(uint16_t port, const std::string& address = "127.0.0.1", const std::string& from = "");
    ~Client();

    Reply Send(http::verb method, const std::string& target, const std::string& body = "",
               const Headers& headers = {});
    // Writes raw bytes.
    void Write(std::string_view bytes);
    // Reads one reply.
    Reply Read(bool head = false);
    // Waits for the server to close the connection; false when it stays open
    // past the client timeout or sends bytes.
    bool ClosedByServer();
    void Close();

private:
    struct Connection;
    std::unique_ptr<Connection> conn_;
};

inline Headers Bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
}

// The reply's JSON body as a document, for reading single keys.
inline base::json::Value Body(const Reply& reply) {
    return base::json::Parse(reply.body());
}

// "status code message" of a JSON error reply.
inline std::string ErrorLine(const Reply& reply) {
    auto v = Body(reply);
    auto text = [&](const char* key) {
        const auto* found = v.Find(key);
        return found && found->IsString() ? std::string(found->AsString()) : std::string("?");
    };
    return std::to_string(reply.result_int()) + " " + text("code") + " " + text("message");
}

// Outside services that keep what they were asked in memory.
class FakeHelp final : public Help {
public:
    domain::HelpVideosData Videos(const Context&, const domain::HelpAccess& access) override {
        domain::HelpVideosData data;
        data.Online = true;
        for (auto [audience, id] : {std::pair{"all", 1}, {"admin", 2}, {"cashier", 3}}) {
            if (!access.Allows(audience)) continue;
            domain::HelpVideo v;
            v.ID = id;
            v.Audience = audience;
            data.Videos.push_back(v);
        }
        return data;
    }
};

class FakeUpdates final : public Updates {
public:
    domain::UpdateStatus Check(const Context&) override {
        ++checks;
        return Status();
    }
    void CheckIfStale(std::chrono::milliseconds maxAge) override { staleChecks.push_back(maxAge); }
    domain::UpdateStatus Status() override {
        domain::UpdateStatus s;
        s.State = std::string(domain::UpdateUpToDate);
        s.Current = "v0.20.0";
        s.Latest = "v0.20.0";
        return s;
    }
    std::atomic<int> checks{0};
    std::vector<std::chrono::milliseconds> staleChecks;
};

class FakeBackups final : public Backups {
public:
    std::vector<domain::Backup> List(const Context&) override { return records; }
    domain::Backup Now(const Context&) override { return {.Id = "nuevo", .Scope = "data"}; }
    domain::Backup NowExtensions(const Context&) override {
        return {.Id = "nuevo-ext", .Scope = "extensions"};
    }
    std::pair<domain::Backup, std::unique_ptr<std::istream>> Open(const Context&,
                                                                  std::string_view id) override {
        for (const auto& r : records) {
            if (r.Id == id) return {r, std::make_unique<std::istringstream>(fileBytes)};
        }
        throw domain::NotFound("backup-not-found", "El respaldo no existe.");
    }
    domain::RestoreReport Restore(const Context&, const Upload& upload, std::string_view keepToken) override {
        keptToken = keepToken;
        restored.clear();
        char buf[7];
        while (size_t n = upload(buf, sizeof buf)) restored.append(buf, n);
        return {};
    }
    domain::ExtensionRestoreReport RestoreExtensions(const Context&, std::string_view backupId,
                                                     const Upload* upload, bool apply, bool confirm,
                                                     const domain::User& user) override {
        std::string body;
        if (upload != nullptr) {
            char buf[7];
            while (size_t n = (*upload)(buf, sizeof buf)) body.append(buf, n);
        }
        extensionRestores.push_back(base::Format("%s id=%s body=%s confirm=%v by %s",
                                                 apply ? "apply" : "plan", backupId,
                                                 upload == nullptr ? "none" : body, confirm, user.UserName));
        return extensionReport;
    }
    std::vector<domain::Backup> records;
    std::string fileBytes;
    std::string restored;
    std::string keptToken;
    std::vector<std::string> extensionRestores;
    domain::ExtensionRestoreReport extensionReport;
    void ValidateDir(std::string_view dir) override {
        asked.emplace_back(dir);
        if (dir.starts_with("/no")) throw domain::BadRequest("invalid-backup-dir", "La carpeta no sirve.");
    }
    std::vector<std::string> asked;
};

// Real printers with a fixed list of the system's printers, so that no test
// depends on the print spooler of the machine it runs on.
class FixedSpoolerPrinting final : public Printing {
public:
    explicit FixedSpoolerPrinting(std::shared_ptr<Printing> printers) : p_(std::move(printers)) {}
    std::vector<domain::AvailablePrinter> Available() override {
        return {{.Name = "Recibos", .Kind = std::string(domain::PrinterWindowsSpooler), .Target = "Recibos"}};
    }
    void Delete(const std::string& id) override { p_->Delete(id); }
    std::vector<domain::Printer> List() override { return p_->List(); }
    void PrintCashReport(const Context& ctx, const std::string& id, const domain::CashReport& r) override {
        p_->PrintCashReport(ctx, id, r);
    }
    void PrintDocument(const Context& ctx, const std::string& id, const domain::PrintDocument& d) override {
        p_->PrintDocument(ctx, id, d);
    }
    void PrintPaymentReceipt(const Context& ctx, const std::string& id, const domain::PaymentReceipt& r,
                             std::string_view logo) override {
        p_->PrintPaymentReceipt(ctx, id, r, logo);
    }
    void PrintReceipt(const Context& ctx, const std::string& id, const domain::Receipt& r,
                      std::string_view logo) override {
        p_->PrintReceipt(ctx, id, r, logo);
    }
    void PrintReturnReceipt(const Context& ctx, const std::string& id, const domain::ReturnReceipt& r,
                            std::string_view logo) override {
        p_->PrintReturnReceipt(ctx, id, r, logo);
    }
    void PrintStatement(const Context& ctx, const std::string& id, const domain::CustomerStatement& s,
                        std::string_view logo) override {
        p_->PrintStatement(ctx, id, s, logo);
    }
    void PrintTest(const Context& ctx, const std::string& id, std::string_view storeName) override {
        p_->PrintTest(ctx, id, storeName);
    }
    domain::Printer Save(domain::Printer printer) override { return p_->Save(std::move(printer)); }

private:
    std::shared_ptr<Printing> p_;
};

inline std::shared_ptr<Printing> FixedSpooler(std::shared_ptr<Printing> printers) {
    return std::make_shared<FixedSpoolerPrinting>(std::move(printers));
}

// A server of the test's own routes behind the global middleware of New.
class TestServer {
public:
    explicit TestServer(std::vector<Route> routes, const ServerOptions& options = {.ioThreads = 2},
                        const std::vector<std::string>& origins = {},
                        const std::function<void(Server&)>& more = {}) {
        api_.Use(recoverPanics());
        api_.Use(logFailures());
        for (auto& route : routes) api_.Add(std::move(route));
        if (more) more(api_);
        Harden(api_, origins);
        http_ = std::make_unique<HttpServer>(api_.Freeze(), options);
        http_->Listen("127.0.0.1", 0);
        http_->Start();
    }
    uint16_t Port() const { return http_->Port(); }
    HttpServer& Http() { return *http_; }

private:
    Server api_;
    std::unique_ptr<HttpServer> http_;
};

class ApiTest : public service::testing::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        Serve();
    }

    void TearDown() override {
        http_.reset();
        api_.reset();
        ServiceTest::TearDown();
    }

    // (Re)starts the API with these options and CORS origins.
    void Serve(const std::vector<Option>& options = {}, const std::vector<std::string>& origins = {},
               const ServerOptions& serverOptions = {.ioThreads = 2}) {
        http_.reset();
        api_ = New(*s_, options);
        Harden(*api_, origins);
        http_ = std::make_unique<HttpServer>(api_->Freeze(), serverOptions);
        http_->Listen("127.0.0.1", 0);
        http_->Start();
    }

    uint16_t Port() const { return http_->Port(); }

    Reply Call(http::verb method, const std::string& target, const std::string& body = "",
               const Headers& headers = {}) {
        return Client(Port()).Send(method, target, body, headers);
    }
    Reply Get(const std::string& target, const std::string& token = "") {
        return Call(http::verb::get, target, "", token.empty() ? Headers{} : Bearer(token));
    }

    // A user of that role (an administrator for "super-admin"); returns it as stored.
    domain::User MakeUser(const std::string& userName, const std::string& roleId) {
        domain::NewUser u;
        u.UserName = userName;
        u.FullName = userName + " Pérez";
        u.IsAdmin = roleId == domain::SuperAdminRoleId;
        u.RoleId = roleId;
        u.Password = "secreto-" + userName;
        s_->Users->Create(nullptr, u);
        for (const auto& user : s_->Users->GetAll(nullptr)) {
            if (user.UserName == userName) return user;
        }
        throw std::runtime_error("user not created: " + userName);
    }

    // A role holding only these sections; returns its id.
    std::string MakeRole(const std::string& name, std::vector<std::string> sections) {
        domain::RoleInput input;
        input.Name = name;
        input.Sections = std::move(sections);
        return s_->Roles->Create(input);
    }

    // A fresh session of `user`, without a password check.
    std::string SignIn(const domain::User& user) {
        return service::issueSession(ctx_, *store_, *clock_, user).Token;
    }

    std::unique_ptr<Server> api_;
    std::unique_ptr<HttpServer> http_;
};

}  // namespace qv::api::testing
