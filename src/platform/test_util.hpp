#pragma once

// Fixtures of the platform tests: a folder of the test's own that also
// serves as the data directory, and environment variables set for a test
// and put back afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/test_dir.hpp"
#include "platform/paths.hpp"

namespace qv::platform::testing {

namespace fs = std::filesystem;

// Sets or unsets variables and restores their earlier values when it goes.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    // Sets `name` to `value`, or unsets it for nothing.
    void Set(const std::string& name, std::optional<std::string> value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh folder per test, made the data directory while the test runs.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = base::testing::TestDir() / (std::string("platform-") + info->test_suite_name() + "-" +
                                           info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        previous_ = DataDir();
        SetDataDir(dir_.string());
    }
    void TearDown() override {
        SetDataDir(previous_);
        fs::remove_all(dir_);
    }

    fs::path dir_;
    EnvGuard env_;

private:
    std::string previous_;
};

}  // namespace qv::platform::testing
