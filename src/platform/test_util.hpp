#pragma once

// Fixtures of the platform tests: a folder of the test's own that also
// serves as the data directory, and environment variables set for a test
// and put back afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/test_dir.hpp"
#include "base/test_env.hpp"
#include "platform/paths.hpp"

namespace qv::platform::testing {

namespace fs = std::filesystem;

using base::testing::EnvGuard;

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
