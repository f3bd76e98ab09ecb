#include "platform/process_limits.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qv::platform {
namespace {

// Run only as the program started again by the test below: its exit code
// tells whether the caches were sized on the new start.
TEST(ThreadCaches, DISABLED_ReportsTheTunablesItStartedWith) {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::exit(tunables != nullptr &&
                      std::string(tunables) == "glibc.malloc.mmap_max=9:glibc.malloc.tcache_count=2"
                  ? 3
                  : 4);
}

#if defined(__GLIBC__)
TEST(ThreadCaches, TheProgramStartsAgainOnceWithSmallCaches) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string exe = ::testing::internal::GetArgvs()[0];
    std::string filter = "--gtest_filter=ThreadCaches.DISABLED_ReportsTheTunablesItStartedWith";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
    EXPECT_EXIT(
        {
            // Tunables already set are kept before ours.
            setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_max=9", 1);
            StartWithSmallThreadCaches(argv);
            std::exit(5);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(
        {
            // Sized by whoever started us: no new start.
            setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=7", 1);
            StartWithSmallThreadCaches(argv);
            std::exit(5);
        },
        ::testing::ExitedWithCode(5), "");
}
#endif

}  // namespace
}  // namespace qv::platform
