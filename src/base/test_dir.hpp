#pragma once

// Where tests put their files: the folder CTest gives each test binary
// (QV_TEST_TMPDIR), or the system's temporary folder when a binary runs alone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qv::base::testing {

inline std::filesystem::path TestDir() {
    const char* dir = std::getenv("QV_TEST_TMPDIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

// An empty folder of the running test's own, named after it.
inline std::filesystem::path FreshTestCaseDir() {
    std::filesystem::path dir = TestDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace qv::base::testing
