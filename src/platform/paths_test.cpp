/*
 * Checks how path elements are joined, cleaned and placed below a base folder, and how the
 * existence queries tell files from folders. The expected paths hold only while the fixture's dir_
 * is the data directory; the second test also uses dir_ as a real folder on disk.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/test_util.hpp"

namespace qv::platform {
namespace {

using testing::PlatformTest;

TEST_F(PlatformTest, PathsBelowTheDataDirectory) {
    const std::string data = dir_.string();
    EXPECT_EQ(DataPath({}), data);
    EXPECT_EQ(DataPath({"", ""}), data);
    EXPECT_EQ(DataPath({"backups"}), data + "/backups");
    // Joined first and cleaned after: "c/.." folds away and the doubled and trailing slashes go,
    // leaving a, b and d.
    EXPECT_EQ(DataPath({"a//b/./c/..", "d/"}), data + "/a/b/d");
    // The leading slash makes the result absolute, so the data directory is not put before it.
    EXPECT_EQ(DataPath({"/var//lib/../tienda/"}), "/var/tienda");
    EXPECT_EQ(ServerDir().Path(), data + "/server");
    EXPECT_EQ(ServerDir().Resolve({"logs", "server.log"}), data + "/server/logs/server.log");
    EXPECT_EQ(CertFile(), data + "/server/certs/telk.crt");
    EXPECT_EQ(KeyFile(), data + "/server/certs/telk.key");

    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(AbsPath({"datos", "telk.db"}), cwd + "/datos/telk.db");
    EXPECT_EQ(AbsPath({"/datos/"}), "/datos");
}

TEST_F(PlatformTest, ExistenceTestsTellFilesFromFolders) {
    // The unnamed stream closes at the end of this statement, so the file is on disk before the
    // queries below.
    std::ofstream(dir_ / "archivo") << "x";
    const std::string file = (dir_ / "archivo").string();
    const std::string folder = dir_.string();
    const std::string missing = (dir_ / "nada").string();
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(folder));
    EXPECT_FALSE(FileExists(missing));
    EXPECT_TRUE(DirExists(folder));
    EXPECT_FALSE(DirExists(file));
    EXPECT_FALSE(DirExists(missing));
    // A path through a file cannot be looked at: both answer no.
    EXPECT_FALSE(FileExists(file + "/x"));
    EXPECT_FALSE(DirExists(file + "/x"));
}

}  // namespace
}  // namespace qv::platform
