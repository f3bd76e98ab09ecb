/*
 * Checks the installer's decision rules with tables of inputs and expected results: comparing
 * versions, choosing what to do about an installed copy, and testing whether a path lies in a
 * folder. The Windows and POSIX path rules are called by their own namespaces, so both sets are
 * tested on either system. The paths are made up, and no file has to exist for a test to pass.
 */
#include <gtest/gtest.h>

#include "installer/installer.hpp"
#include "installer/paths.hpp"
#include "installer/version.hpp"

namespace qv::installer {
namespace {

// Number by number 3 is below 10, while as text it would sort after it; nullopt means that no
// order can be given.
TEST(CompareVersions, ComparesNumbersNotTexts) {
    struct Case {
        std::string a, b;
        std::optional<int> want;
    };
    // A lower-case v and whatever follows the third number do not count, so 2.0.0-beta.1 equals
    // 2.0.0. Fewer than three numbers, an upper-case V or a number past 64 bits gives nullopt,
    // while the largest signed 64-bit value still compares.
    for (const auto& c : std::vector<Case>{
             {"v1.2.3", "1.2.10", -1},
             {"1.2.10", "v1.2.3", 1},
             {"v0.20.0", "0.20.0", 0},
             {"2.0.0-beta.1", "2.0.0", 0},
             {"v1.2.3.4", "1.2.3", 0},
             {"1.2", "1.2.0", std::nullopt},
             {"dev", "0.20.0", std::nullopt},
             {"", "0.20.0", std::nullopt},
             {"1.x.0", "1.0.0", std::nullopt},
             {"V1.0.0", "1.0.0", std::nullopt},
             {"1.0.99999999999999999999", "1.0.0", std::nullopt},
             {"9223372036854775807.0.0", "1.0.0", 1},
         }) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    }
}

TEST(DecideVersion, FollowsInstalledAndRunningVersions) {
    const std::string temp = "/home/ana/tmp";
    const std::string self = "/home/ana/Descargas/quorvane-server";
    const std::string throwAway = temp + "/" + std::string(TemporaryBuildPrefix()) + "123/quorvane-server";
    struct Case {
        bool found;
        std::string installed, running, self;
        VersionDecision want;
    };
    // A temporary build is reported whether or not a copy is installed. Equal texts such as dev
    // and dev match without being comparable, whereas dev against 0.20.0 has no order and gives
    // Incomparable.
    for (const auto& c : std::vector<Case>{
             {false, "", "v0.20.0", self, VersionDecision::FreshInstall},
             {false, "", "v0.20.0", throwAway, VersionDecision::TemporaryBuild},
             {true, "v0.19.0", "v0.20.0", throwAway, VersionDecision::TemporaryBuild},
             {true, "v0.20.0", "0.20.0", self, VersionDecision::SameVersion},
             {true, "dev", "dev", self, VersionDecision::SameVersion},
             {true, "0.19.9", "0.20.0", self, VersionDecision::UpgradeInstalled},
             {true, "0.21.0", "0.20.0", self, VersionDecision::NewerInstalled},
             {true, "dev", "0.20.0", self, VersionDecision::Incomparable},
             {true, "", "0.20.0", self, VersionDecision::Incomparable},
             {true, "1.2.3-beta", "1.2.3", self, VersionDecision::SameVersion},
         }) {
        EXPECT_EQ(DecideVersion(c.found, c.installed, c.running, c.self, temp), c.want)
            << c.installed << " / " << c.running << " / " << c.self;
    }
}

TEST(Paths, InsideAndSameFollowTheSystemRules) {
    struct Case {
        std::string path, folder;
        bool inside;
    };
    // Windows rules ignore letter case and take both kinds of slash. A folder contains itself, and
    // a shared beginning is not enough: Quorvane Server2 is outside Quorvane Server.
    for (const auto& c : std::vector<Case>{
             {"C:\\Users\\Ana\\AppData\\Local\\Programs\\Quorvane Server\\quorvane-server.exe",
              "c:\\users\\ana\\appdata\\local\\programs\\quorvane server", true},
             {"C:/Users/Ana/x/../Programs/Q", "C:\\Users\\Ana\\Programs\\", true},
             {"C:\\Programs\\Q", "C:\\Programs\\Q", true},
             {"C:\\Programs\\Quorvane Server2", "C:\\Programs\\Quorvane Server", false},
             {"D:\\Programs\\Q", "C:\\Programs", false},
             {"C:\\Programs", "C:\\Programs\\Q", false},
             {"\\\\server\\share\\datos", "\\\\SERVER\\share", true},
             {"C:\\a", "C:\\", true},
         }) {
        EXPECT_EQ(windows::IsInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
    }
    EXPECT_TRUE(windows::SamePath("C:\\Programs\\Q\\app.exe", "c:/programs/q/./APP.EXE"));
    // The first .. cancels a, the second stops at the root, and the empty part and closing
    // backslash drop out.
    EXPECT_EQ(windows::Clean("C:\\a\\..\\..\\b\\\\c\\"), "C:\\b\\c");

    // Here letter case counts, so Datos is outside datos; anabel is outside ana because whole
    // names are compared.
    for (const auto& c : std::vector<Case>{
             {"/home/ana/.local/share/Programs/Quorvane Server/quorvane-server",
              "/home/ana/.local/share/Programs/Quorvane Server/", true},
             {"/home/ana/x/../datos", "/home/ana", true},
             {"/home/ana/Datos", "/home/ana/datos", false},
             {"/home/anabel", "/home/ana", false},
             {"/a", "/", true},
         }) {
        EXPECT_EQ(posix::IsInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
    }
    EXPECT_TRUE(posix::SamePath("/opt/q//bin/./q", "/opt/q/bin/q/"));
    EXPECT_FALSE(posix::SamePath("/opt/Q", "/opt/q"));
}

TEST(Paths, TemporaryBuildLooksBelowTheTemporaryFolderOnly) {
    // The prefix comes from the code under test, so changing it there needs no change here.
    const std::string prefix(TemporaryBuildPrefix());
    EXPECT_TRUE(IsTemporaryBuild("/tmp/" + prefix + "42/exe/quorvane-server", "/tmp"));
    EXPECT_TRUE(IsTemporaryBuild("/tmp/other/" + prefix + "server", "/tmp/"));  // the file name counts too
    EXPECT_FALSE(IsTemporaryBuild("/tmp/other/quorvane-server", "/tmp"));
    // The prefix is present, but the path is outside the temporary folder.
    EXPECT_FALSE(IsTemporaryBuild("/home/" + prefix + "42/quorvane-server", "/tmp"));
}

}  // namespace
}  // namespace qv::installer
