/*
 * Checks on real files that tightening an existing folder strips group and other rights throughout
 * but stops at links, and that the log openers create private files by themselves.
 */
#include "platform/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/files.hpp"
#include "platform/logs.hpp"
#include "platform/test_util.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using testing::PlatformTest;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type bits and keeps the permission, setuid, setgid and sticky bits.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(PlatformTest, AnOlderDataFolderIsLeftReadableByItsOwnerOnly) {
    fs::create_directories(dir_ / "server/logs");
    base::WriteFileAtomic((dir_ / "telk.db").string(), "db");
    base::WriteFileAtomic((dir_ / "server/logs/server.log").string(), "log");
    // Beside dir_, not in it, so the link made below leads out of the folder; the test removes
    // this file itself at the end.
    const fs::path outside = dir_.string() + "-fuera";
    base::WriteFileAtomic(outside.string(), "ajeno");
    fs::create_symlink(outside, dir_ / "enlace");
    // Modes are set explicitly, so the starting point does not depend on the umask or on how the
    // files were written.
    for (const auto& p : {dir_, dir_ / "server", dir_ / "server/logs"}) fs::permissions(p, fs::perms(0755));
    for (const auto& p : {dir_ / "telk.db", dir_ / "server/logs/server.log", outside}) {
        fs::permissions(p, fs::perms(0644));
    }

    TightenFolder(dir_.string());
    EXPECT_EQ(modeOf(dir_), 0700u);
    EXPECT_EQ(modeOf(dir_ / "server"), 0700u);
    EXPECT_EQ(modeOf(dir_ / "server/logs"), 0700u);
    EXPECT_EQ(modeOf(dir_ / "telk.db"), 0600u);
    EXPECT_EQ(modeOf(dir_ / "server/logs/server.log"), 0600u);
    // A link is not followed out of the folder.
    EXPECT_EQ(modeOf(outside), 0644u);
    fs::remove(outside);
}

TEST_F(PlatformTest, TheLogFilesAreMadeForTheirOwnerOnly) {
    // With 022 a file requested as 0666 would come out 0644, so the 0600 expected below must come
    // from the openers, not from the umask. The old value is put back because the umask belongs to
    // the whole process.
    mode_t previous = ::umask(022);
    openRotatingLog()->Close();
    { FileHandle f = openCrashLog(); }
    ::umask(previous);
    EXPECT_EQ(modeOf(LogFilePath()), 0600u);
    EXPECT_EQ(modeOf(CrashLogPath()), 0600u);
}

}  // namespace
}  // namespace qv::platform
