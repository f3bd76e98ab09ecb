#pragma once

// Where tests put their files: the folder CTest gives each test binary
// (QV_TEST_TMPDIR), or the system's temporary folder when a binary runs alone.

#include <cstdlib>
#include <filesystem>

namespace qv::base::testing {

inline std::filesystem::path TestDir() {
    const char* dir = std::getenv("QV_TEST_TMPDIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

}  // namespace qv::base::testing
