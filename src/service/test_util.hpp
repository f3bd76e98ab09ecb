#pragma once

// Fixture of the service tests: a real migrated main database in a folder of
// the test's own, the services built over it with a fake clock, and plain SQL
// for looking at what an operation left behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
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
#include "service/services.hpp"
#include "store/forwarding_store.hpp"
#include "store/sqlite/db/statement_test_util.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::service::testing {

namespace fs = std::filesystem;

// The global extension switch, kept in memory while the store has no
// repository for it.
class memorySwitch final : public store::ExtensionSwitchRepo {
public:
    explicit memorySwitch(std::atomic<bool>& on) : on_(on) {}
    domain::ExtensionSwitch Get(const Context&) override {
        domain::ExtensionSwitch s;
        s.Enabled = on_.load();
        return s;
    }
    bool Set(const Context&, bool enabled, int64_t, std::string_view, std::string_view) override {
        return on_.exchange(enabled) != enabled;
    }

private:
    std::atomic<bool>& on_;
};

// The SQLite store, with the switch in memory when the store lacks its repository.
class testStore final : public store::ForwardingStore {
public:
    testStore(store::Store& inner, std::atomic<bool>* fakeSwitch)
        : ForwardingStore(inner), fake_(fakeSwitch) {}

    std::unique_ptr<store::ExtensionSwitchRepo> ExtensionSwitch() override {
        if (fake_ != nullptr) return std::make_unique<memorySwitch>(*fake_);
        return inner().ExtensionSwitch();
    }
    void WithTx(const Context& ctx, const TxFunc& fn) override {
        inner().WithTx(ctx, [&](store::Store& tx) {
            if (&tx == &inner()) {
                fn(*this);  // joined: the same transactional store
                return;
            }
            testStore wrapped(tx, fake_);
            fn(wrapped);
        });
    }

private:
    std::atomic<bool>* fake_;
};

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
        db_ = store::sqlite::OpenFile((dir_ / "main.db").string(), "");
        bool hasSwitch = true;
        try {
            db_->ExtensionSwitch();
        } catch (const std::exception&) {
            hasSwitch = false;
        }
        store_ = std::make_unique<testStore>(*db_, hasSwitch ? nullptr : &switchOn_);
        clock_ = std::make_shared<base::FakeClock>(1'700'000'000'000);
        Build({});
    }

    void TearDown() override {
        s_.reset();
        store_.reset();
        if (db_) db_->Close();  // null when SetUp failed before opening it
        fs::remove_all(dir_);
    }

    // Rebuilds the services with the fake clock and `options` after it.
    void Build(std::vector<Option> options) {
        options.insert(options.begin(), WithClock(clock_));
        s_ = New(*store_, options);
    }

    void SetSwitch(bool on) {
        store_->WithTx(ctx_,
                       [&](store::Store& tx) { tx.ExtensionSwitch()->Set(ctx_, on, clock_->Now(), "", ""); });
    }

    void Exec(std::string_view sql, const store::sqlite::Args& args = {}) const {
        db_->runner().Exec(ctx_, sql, args);
    }

    int64_t Int(std::string_view sql, const store::sqlite::Args& args = {}) const {
        int64_t out = 0;
        db_->runner().QueryRow(ctx_, sql, args, [&](const store::sqlite::Row& row) { out = row.Int64(0); });
        return out;
    }

    // Every row of a query, its columns as text joined by "|" (NULL as "").
    std::vector<std::string> Rows(std::string_view sql, const store::sqlite::Args& args = {}) const {
        std::vector<std::string> out;
        db_->runner().Query(ctx_, sql, args, [&](const store::sqlite::Row& row) {
            std::string line;
            for (int i = 0; i < row.Columns(); ++i) line += (i ? "|" : "") + row.Text(i);
            out.push_back(line);
        });
        return out;
    }

    fs::path dir_;
    const Context ctx_;
    std::atomic<bool> switchOn_{true};
    std::unique_ptr<store::sqlite::Store> db_;
    std::unique_ptr<testStore> store_;
    std::shared_ptr<base::FakeClock> clock_;
    std::unique_ptr<Services> s_;
};

}  // namespace qv::service::testing
