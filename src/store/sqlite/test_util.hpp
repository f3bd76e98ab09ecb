#pragma once

// Fixtures shared by the tests of the SQLite store: a fresh folder per test,
// plain connections for setting files up and looking into them, and the
// small migration sets of testdata/migrations.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/test_dir.hpp"
#include "embedded/test_migrations_fs.hpp"
#include "store/sqlite/conn.hpp"
#include "store/sqlite/migrate.hpp"

namespace qv::store::sqlite::testing {

namespace fs = std::filesystem;

// A folder of its own for every test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = base::testing::TestDir() / (std::string("sqlite-") + info->test_suite_name() + "-" +
                                           info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // The names in a folder (the test's own by default), sorted.
    std::vector<std::string> Entries(const std::string& sub = "") const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(sub.empty() ? dir_ : dir_ / sub)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// A plain connection: no store settings, so looking never changes a file's
// journal mode.
inline std::unique_ptr<Conn> RawConn(const std::string& path, bool readOnly = false) {
    ConnOptions options;
    options.storeSettings = false;
    options.readOnly = readOnly;
    options.busyTimeout = std::chrono::milliseconds(0);
    return Conn::Open(path, options);
}

inline int64_t Scalar(Conn& conn, const std::string& sql) {
    Stmt stmt = conn.PrepareOnce(sql);
    EXPECT_TRUE(stmt.Step()) << sql;
    return stmt.Current().Int64(0);
}

inline std::string Text(Conn& conn, const std::string& sql) {
    Stmt stmt = conn.PrepareOnce(sql);
    EXPECT_TRUE(stmt.Step()) << sql;
    return stmt.Current().Text(0);
}

// Every row of a query, its columns as text joined by "|".
inline std::vector<std::string> Rows(Conn& conn, const std::string& sql) {
    std::vector<std::string> out;
    Stmt stmt = conn.PrepareOnce(sql);
    while (stmt.Step()) {
        Row row = stmt.Current();
        std::string line;
        for (int i = 0; i < row.Columns(); ++i) line += (i ? "|" : "") + row.Text(i);
        out.push_back(line);
    }
    return out;
}

// Runs a script on a file with a plain connection.
inline void ExecFile(const std::string& path, const std::string& sql) {
    RawConn(path)->ExecScript(sql);
}

inline std::vector<int64_t> VersionRows(const std::string& path) {
    auto conn = RawConn(path, true);
    std::vector<int64_t> out;
    Stmt stmt = conn->PrepareOnce("SELECT version_id FROM goose_db_version WHERE is_applied = 1 ORDER BY id");
    while (stmt.Step()) out.push_back(stmt.Current().Int64(0));
    return out;
}

inline std::string FileSHA(const std::string& path) {
    return base::SHA256Hex(base::ReadFile(path));
}

inline unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// The text of what `fn` throws; empty when it throws nothing.
template <class F>
std::string ErrorOf(F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// What `fn` throws; null when it throws nothing.
template <class F>
std::exception_ptr Caught(F&& fn) {
    try {
        fn();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// An exception of no library's type.
struct Boom {};

// A set of testdata/migrations.
inline MigrationSet TestSet(const std::string& name) {
    return MigrationSet{&TestMigrationsFS(), name};
}

}  // namespace qv::store::sqlite::testing
