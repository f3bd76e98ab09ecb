/*
 * Runs the `run` command in-process through `dispatch` and checks its exit code, its log and the
 * files it leaves. The tests share one data folder and set PORT in the process environment before
 * each run. Between them they cover a refused port value, a full cycle of serving, writing and
 * stopping on SIGTERM, and a port that is already taken. Captured log lines are the main evidence,
 * with the request lines told apart by their opening brace.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/test_util.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/test_dir.hpp"
#include "cmd/server/commands.hpp"
#include "platform/paths.hpp"

namespace qv::cmd::server {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace api::testing;

// The foreground server over one data folder for the whole binary: the
// configuration file is found once per process.
class RunCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps two runs of the binary at the same time out of each other's folder;
        // leftovers under the same id are removed first.
        data_ = base::testing::TestDir() / ("run-data-" + std::to_string(::getpid()));
        fs::remove_all(data_);
        platform::SetDataDir(data_.string());
        // The server sweeps its temporary folder at start: this suite's own.
        if (const char* tmp = std::getenv("TMPDIR")) savedTmp_ = tmp;
        fs::create_directories(data_ / "tmp");
        ::setenv("TMPDIR", (data_ / "tmp").c_str(), 1);
    }
    static void TearDownTestSuite() {
        // An empty optional means TMPDIR was not set at all, so it is removed again instead of
        // being set to an empty string.
        if (savedTmp_) {
            ::setenv("TMPDIR", savedTmp_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        fs::remove_all(data_);
    }

    // The environment belongs to the process, so a PORT left behind would reach the next test.
    void TearDown() override { ::unsetenv("PORT"); }

    static int Run(std::ostringstream& out, std::ostringstream& err) {
        Invocation inv{"quorvane-server", {"run"}, {out, err}};
        return dispatch(inv);
    }

    static uint16_t FreePort() {
        net::io_context ioc;
        // Port 0 lets the system choose a free port. The acceptor closes on return, which frees
        // the port for the server to bind.
        tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        return acceptor.local_endpoint().port();
    }

    static fs::path data_;
    static std::optional<std::string> savedTmp_;
};

fs::path RunCommand::data_;
std::optional<std::string> RunCommand::savedTmp_;

// Lines of the log without their time stamp, request log lines left out.
std::vector<std::string> Messages(const base::LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.Lines()) {
        // The first 20 characters of a plain line are its time stamp. A shorter line would make
        // `substr` throw.
        if (!line.starts_with('{')) out.push_back(line.substr(20));
    }
    return out;
}

TEST_F(RunCommand, AnInvalidPortIsRefusedAfterTheDataIsOpened) {
    // Four ways to fail the check: no digits, text after the number, zero, and a value above
    // 65535.
    for (std::string port : {"http", "80x", "0", "70000"}) {
        SCOPED_TRACE(port);
        ::setenv("PORT", port.c_str(), 1);
        base::LogCapture log;
        std::ostringstream out, err;
        EXPECT_EQ(Run(out, err), 1);
        auto messages = Messages(log);
        // Stops the test here on a short log, since `front()` and `back()` need a non-empty
        // vector.
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages.front(), "Quorvane server v0.20.0");
        EXPECT_NE(
            std::find(messages.begin(), messages.end(), "PORT no es un puerto válido: \"" + port + "\""),
            messages.end());
        EXPECT_EQ(messages.back(), "Servidor cerrado.");
    }
    // These files exist although no run got as far as serving, which shows that the data folder is
    // opened before PORT is checked.
    EXPECT_TRUE(fs::is_regular_file(data_ / "telk.db"));
    EXPECT_EQ(base::ReadFile(data_ / "conf.ini"), "[SQLite]\nname = telk.db\npath =\n");
}

TEST_F(RunCommand, ServesUntilTerminatedThenClosesTheDatabasesCleanly) {
    const uint16_t port = FreePort();
    ::setenv("PORT", std::to_string(port).c_str(), 1);
    base::LogCapture log;
    std::ostringstream out, err;
    // The command blocks until it is told to stop, so it runs on another thread while this one
    // acts as the client.
    auto served = std::async(std::launch::async, [&] { return Run(out, err); });

    // Waits for the server to answer, as a browser would: a busy machine
    // may take many seconds to start it.
    std::optional<Reply> index;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!index && std::chrono::steady_clock::now() < deadline) {
        try {
            index = Client(port).Send(http::verb::get, "/");
        } catch (const std::exception&) {
            // Serves as the pause between attempts as well: a timeout means the command is still
            // running, while a ready future means it has returned and further attempts are
            // pointless.
            ASSERT_EQ(served.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
                << "the server ended before serving";
        }
    }
    ASSERT_TRUE(index);
    EXPECT_EQ(index->result_int(), 200);
    EXPECT_NE(index->body().find("<title>Quorvane</title>"), std::string::npos);

    // Writes that leave pages in the write-ahead log.
    auto setup = Client(port).Send(http::verb::post, "/api/setup",
                                   R"({"userName":"ana","fullName":"Ana Pérez","password":"secreto-1"})");
    ASSERT_EQ(setup.result_int(), 200) << setup.body();
    // Position 1 is right after the opening brace, so the field must come first in the reply.
    EXPECT_EQ(Client(port).Send(http::verb::get, "/api/setup").body().find("\"needsSetup\":false"), 1u);

    ::kill(::getpid(), SIGTERM);
    // The signal goes to this whole test process. The replies above show that the server is up,
    // and the signal watch is set up before it, so SIGTERM is handled and does not kill the tests.
    // The 30 seconds leave room for the five-second shutdown grace.
    ASSERT_EQ(served.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(served.get(), 0);

    auto messages = Messages(log);
    const std::string url = "http://localhost:" + std::to_string(port);
    for (const std::string& line : std::vector<std::string>{
             "Quorvane server v0.20.0",
             "No hay usuarios: abre " + url +
                 " en este equipo (o la app de escritorio) para crear el primer administrador.",
             "Servidor HTTP en :" + std::to_string(port),
             std::string("Señal de término: se cierra el servidor"), std::string("Servidor cerrado.")}) {
        EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
    }
    // One JSON line per request.
    auto lines = log.Lines();
    // Searches the raw lines, because `Messages` drops those that start with a brace.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.starts_with("{\"time\":") &&
                                      l.find("\"method\":\"POST\",\"uri\":\"/api/setup\"") !=
                                          std::string::npos &&
                                      l.find("\"status\":200") != std::string::npos;
                           }),
              lines.end());

    // Everything was merged into the database file: a copy of it alone holds the new user.
    EXPECT_FALSE(fs::exists(data_ / "telk.db-wal"));
    const fs::path copy = data_ / "copia.db";
    fs::copy_file(data_ / "telk.db", copy, fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    // Read-only mode does not create a missing database, so a failed copy cannot pass as an empty
    // one.
    ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM users WHERE user_name = 'ana'", -1, &stmt, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
    // Finalized before closing, since `sqlite3_close` refuses to close a connection that still has
    // open statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST_F(RunCommand, ABusyPortEndsTheCommandWithCodeOne) {
    net::io_context ioc;
    // Stays open for the whole test and holds the port on all IPv4 addresses, so the server's own
    // `Listen` fails.
    tcp::acceptor taken(ioc, tcp::endpoint(net::ip::make_address("0.0.0.0"), 0));
    ::setenv("PORT", std::to_string(taken.local_endpoint().port()).c_str(), 1);
    base::LogCapture log;
    std::ostringstream out, err;
    // Called directly, without a second thread, because the command returns as soon as listening
    // fails.
    EXPECT_EQ(Run(out, err), 1);
    auto messages = Messages(log);
    EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                           [](const std::string& m) { return m.starts_with("No se pudo servir: "); }),
              messages.end());
    // The backend is closed on this way out too, and that is the last thing logged.
    EXPECT_EQ(messages.back(), "Servidor cerrado.");
}

}  // namespace
}  // namespace qv::cmd::server
