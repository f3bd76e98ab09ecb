#pragma once

// Fixture of the service tests: a real migrated main database in a folder of
// the test's own, the services built over it with a fake clock, and plain SQL
// for looking at what an operation left behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/test_dir.hpp"
#include "domain/errors.hpp"
#include "domain/users.hpp"
#include "service/services.hpp"
#include "store/accounts_repos.hpp"
#include "store/extension_repos.hpp"
#include "store/sqlite/db/statement_test_util.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::service::testing {

namespace fs = std::filesystem;

// The test name of a parameterised case from its `title`: its letters and
// digits, each word capitalised.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string out;
    bool wordStart = true;
    for (const char c : info.param.title) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum) out += wordStart && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        wordStart = !alnum;
    }
    return out;
}

// The domain error `fn` throws ("" when it throws none), as "code status message".
template <class F>
std::string ErrorOf(F&& fn) {
    try {
        fn();
    } catch (const domain::Error& e) {
        return e.Code + " " + std::to_string(e.Status) + " " + e.Message;
    }
    return "";
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps two runs of the same test (two build folders) apart.
        dir_ = base::testing::TestDir() / (std::string("service-") + info->test_suite_name() + "-" +
                                           info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        store::sqlite::db::testing::CopyMigratedMainDB((dir_ / "main.db").string());
        store_ = store::sqlite::OpenFile((dir_ / "main.db").string(), "");
        clock_ = std::make_shared<base::FakeClock>(1'700'000'000'000);
        Build({});
    }

    void TearDown() override {
        s_.reset();
        if (store_) store_->Close();  // null when SetUp failed before opening it
        fs::remove_all(dir_);
    }

    // Rebuilds the services with the fake clock and `options` after it.
    void Build(std::vector<Option> options) {
        options.insert(options.begin(), WithClock(clock_));
        s_ = New(*store_, options);
    }

    // A cashier-kind user holding exactly `sections`.
    domain::User AddUser(const std::string& name, const std::string& fullName,
                         std::vector<std::string> sections) {
        domain::User u;
        u.Id = store_->Users()->Create(ctx_, {name, fullName, "x", "cashier", "cashier"});
        u.UserName = name;
        u.FullName = fullName;
        u.Kind = "cashier";
        u.RoleId = "cashier";
        u.Sections = std::move(sections);
        return u;
    }

    void SetSwitch(bool on) { store_->ExtensionSwitch()->Set(ctx_, on, clock_->Now(), "", ""); }

    void Exec(std::string_view sql, const store::sqlite::Args& args = {}) const {
        store_->runner().Exec(ctx_, sql, args);
    }

    int64_t Int(std::string_view sql, const store::sqlite::Args& args = {}) const {
        int64_t out = 0;
        store_->runner().QueryRow(ctx_, sql, args,
                                  [&](const store::sqlite::Row& row) { out = row.Int64(0); });
        return out;
    }

    // Every row of a query, its columns as text joined by "|" (NULL as "").
    std::vector<std::string> Rows(std::string_view sql, const store::sqlite::Args& args = {}) const {
        std::vector<std::string> out;
        store_->runner().Query(ctx_, sql, args, [&](const store::sqlite::Row& row) {
            std::string line;
            for (int i = 0; i < row.Columns(); ++i) line += (i ? "|" : "") + row.Text(i);
            out.push_back(line);
        });
        return out;
    }

    fs::path dir_;
    const Context ctx_;
    std::unique_ptr<store::sqlite::Store> store_;
    std::shared_ptr<base::FakeClock> clock_;
    std::unique_ptr<Services> s_;
};

}  // namespace qv::service::testing
