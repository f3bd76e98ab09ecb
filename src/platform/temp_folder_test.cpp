#include "platform/temp_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/test_util.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using testing::PlatformTest;

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The folders of processes that ended (killed in the middle of a restore,
// say) go at the next start with what they hold; those of a process still
// running, and everything this program did not name, stay.
TEST_F(PlatformTest, TheTemporaryFoldersOfEndedProcessesGoAtTheNextStart) {
    const fs::path root = dir_ / "tmp";
    auto folder = [&](const std::string& name, bool lockFile) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "telk-ext-restore-a1b2c3.db") << "copia a medias";
        if (lockFile) std::ofstream(root / name / ".lock") << "";
    };
    folder("4242", true);     // killed during a restore
    folder("4243-2", false);  // killed before it took its lock
    folder("4244", true);     // still running
    folder("notas", true);    // not one of ours
    const fs::path outside = dir_ / "fuera";
    fs::create_directories(outside);
    std::ofstream(outside / "guardado") << "x";
    fs::create_symlink(outside, root / "4245");
    const int held = ::open((root / "4244" / ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    auto own = ProcessTempFolder::Open(root.string());
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(own->Swept(), 2);
    EXPECT_EQ(own->Path(), (root / pid).string());
    std::vector<std::string> want{"4244", "4245", "notas", pid};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(root), want);
    EXPECT_TRUE(fs::exists(outside / "guardado"));

    // A second one of the same process has its own name; both are live.
    auto second = ProcessTempFolder::Open(root.string());
    EXPECT_NE(second->Path(), own->Path());
    EXPECT_EQ(SweepEndedTempFolders(root.string()), 0);
    std::ofstream(fs::path(own->Path()) / "telk-restore-x.db") << "copia";
    own.reset();
    second.reset();
    ::close(held);
    EXPECT_EQ(names(root), (std::vector<std::string>{"4244", "4245", "notas"}));
    EXPECT_EQ(SweepEndedTempFolders(root.string()), 1);
    EXPECT_EQ(names(root), (std::vector<std::string>{"4245", "notas"}));
}

}  // namespace
}  // namespace qv::platform
