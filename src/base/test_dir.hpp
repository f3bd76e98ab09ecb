#pragma once

// Where tests put their files: a folder of the running test process's own,
// named after the binary and the process, inside the folder CTest gives each
// test binary (QV_TEST_TMPDIR) or, for a binary run alone, inside the system's
// temporary folder. Two copies of a binary running at once never share it,
// and no test needs to look at what other programs leave in a shared folder.

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qv::base::testing {

inline std::filesystem::path TestDir() {
    static const std::filesystem::path dir = [] {
        const char* root = std::getenv("QV_TEST_TMPDIR");
        const std::filesystem::path parent =
            root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
        std::filesystem::path own =
            parent / (std::string(program_invocation_short_name) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(own);
        return own;
    }();
    return dir;
}

// An empty folder of the running test's own, named after it.
inline std::filesystem::path FreshTestCaseDir() {
    std::filesystem::path dir = TestDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace qv::base::testing
