/*
 * Checks PrintersFile against real files: what Save writes byte for byte, what Load makes of it,
 * and which contents or folders end in base::Error. Each test gets a fresh path from SetUp, builds
 * a PrintersFile on it and looks at the disk through the base file helpers, so that the format is
 * pinned apart from Load's own reading.
 */
#include "printing/printers_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/files.hpp"
#include "base/test_dir.hpp"

namespace qv::printing {
namespace {

class PrintersFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder. The
        // folder is removed but not made, so a test that writes there directly must create it
        // first.
        dir = base::testing::TestDir() / ("printers-file-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

TEST_F(PrintersFileTest, WritesTheListIndentedAndReadsItBack) {
    PrintersFile file(dir / "data" / "printers.json");
    EXPECT_TRUE(file.Load().empty());  // no file yet

    const std::vector<domain::Printer> printers = {
        {.Id = "018f0000-0000-7000-8000-000000000001",
         .Name = "Caja <1>",
         .Kind = "network",
         .Target = "[fe80::1]:9100",
         .WidthChars = 48,
         .CodePage = "cp850",
         .Cut = true},
        {.Id = "018f0000-0000-7000-8000-000000000002",
         .Name = "USB",
         .Kind = "linux-device",
         .Target = "/dev/usb/lp0",
         .WidthChars = 32,
         .CodePage = "cp858",
         .OpenDrawer = true,
         .SkipLogo = true},
    };
    // Neither dir nor its "data" folder exists yet, so this also covers Save making the folders.
    file.Save(printers);
    EXPECT_EQ(std::filesystem::status(file.Path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(base::ReadFile(file.Path), R"([
  {
    "id": "018f0000-0000-7000-8000-000000000001",
    "name": "Caja \u003c1\u003e",
    "kind": "network",
    "target": "[fe80::1]:9100",
    "widthChars": 48,
    "codePage": "cp850",
    "cut": true,
    "openDrawer": false,
    "skipLogo": false
  },
  {
    "id": "018f0000-0000-7000-8000-000000000002",
    "name": "USB",
    "kind": "linux-device",
    "target": "/dev/usb/lp0",
    "widthChars": 32,
    "codePage": "cp858",
    "cut": false,
    "openDrawer": true,
    "skipLogo": true
  }
]
)");
    EXPECT_EQ(file.Load(), printers);

    // An empty list is written as an empty array; the file is not removed.
    file.Save({});
    EXPECT_EQ(base::ReadFile(file.Path), "[]\n");
    EXPECT_TRUE(file.Load().empty());
}

TEST_F(PrintersFileTest, ReadsNullAsEmptyAndRefusesWhatIsNoList) {
    std::filesystem::create_directories(dir);
    PrintersFile file(dir / "printers.json");
    base::WriteFileAtomic(file.Path, "null\n");
    EXPECT_TRUE(file.Load().empty());
    // In turn: an object instead of an array, a width of the wrong type, cut-off JSON, and a file
    // with no bytes, which unlike a missing file is refused.
    for (const char* text : {"{\"id\":\"x\"}", "[{\"widthChars\":\"wide\"}]", "[", ""}) {
        SCOPED_TRACE(text);
        base::WriteFileAtomic(file.Path, text);
        EXPECT_THROW(file.Load(), base::Error);
    }
}

TEST_F(PrintersFileTest, FolderThatCannotBeMadeIsAnError) {
    std::filesystem::create_directories(dir);
    // A plain file takes the name "data", so no folder can be made there.
    base::WriteFileAtomic(dir / "data", "a file where the folder should be");
    PrintersFile file(dir / "data" / "printers.json");
    EXPECT_THROW(file.Save({}), base::Error);
    EXPECT_EQ(base::ReadFile(dir / "data"), "a file where the folder should be");
}

}  // namespace
}  // namespace qv::printing
