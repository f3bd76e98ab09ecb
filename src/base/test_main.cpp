// The main function of every test binary. The code under test makes its
// temporary files in TMPDIR: pointed into the process's own test folder, they
// stay apart from other programs' files and from another copy of the same
// binary, and go with that folder when the process ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/test_dir.hpp"

namespace {

pid_t owner = 0;

void removeTestDir() {
    // A forked child that exits must not take its parent's folder.
    if (::getpid() != owner) return;
    std::error_code ignored;  // a folder left in the build tree is harmless
    std::filesystem::remove_all(qv::base::testing::TestDir(), ignored);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    // Processes this one starts again (itself through exec, or as a test's
    // child) find their folders beside this one, not inside it.
    if (std::getenv("QV_TEST_TMPDIR") == nullptr) {
        ::setenv("QV_TEST_TMPDIR", std::filesystem::temp_directory_path().c_str(), 1);
    }
    // A folder of this process id may be left over, by an earlier process
    // that ended without cleaning up or by this one before it ran exec.
    const std::filesystem::path dir = qv::base::testing::TestDir();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "tmp");
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    owner = ::getpid();
    std::atexit(removeTestDir);
    return RUN_ALL_TESTS();
}
