/*
 * Checks the log files against a real file system, in the folder that the PlatformTest fixture
 * provides. Most tests use a writer with a tiny limit, write known byte counts and then read the
 * current file and its numbered predecessors to see where each byte went. Two tests install the
 * sink as the process log and put the previous output back before they look at the files. The
 * crash log is tested with a file already on disk, since its size matters only at open.
 */
#include "platform/logs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/test_thread.hpp"
#include "platform/test_util.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using testing::PlatformTest;

void writeSized(const std::string& path, size_t size, char fill) {
    fs::create_directories(fs::path(path).parent_path());
    base::WriteFileAtomic(path, std::string(size, fill));
}

TEST_F(PlatformTest, CrashLogIsMovedAsideAtOpenOnlyWhenOverTheLimit) {
    const std::string path = CrashLogPath();
    EXPECT_EQ(path, (dir_ / "server/logs/server-crash.log").string());
    // Exactly at the limit, so the first open must leave the file in place. The single byte
    // written next takes it over, and the second open moves it aside.
    writeSized(path, kLogMaxSize, 'c');
    {
        FileHandle f = openCrashLog();
        ASSERT_EQ(::write(f.Fd(), "x", 1), 1);
    }
    EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(kLogMaxSize + 1));
    EXPECT_FALSE(fs::exists(path + ".1"));

    FileHandle f = openCrashLog();
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(fs::file_size(path + ".1"), static_cast<uintmax_t>(kLogMaxSize + 1));
}

TEST_F(PlatformTest, TheMainLogKeepsAFixedNumberOfOlderFiles) {
    EXPECT_EQ(LogFilePath(), (dir_ / "server/logs/server.log").string());
    const std::string path = (dir_ / "w.log").string();
    // Each text has 5 bytes against a limit of 4, so each write after the first finds the file
    // over and turns it over. Four turn-overs with three kept files push "aaaaa" up to ".3", where
    // "bbbbb" then replaces it.
    auto w = newRotatingWriter(path, 4, 3);
    for (const char* text : {"aaaaa", "bbbbb", "ccccc", "ddddd", "eeeee"}) w->Write(text);
    EXPECT_EQ(base::ReadFile(path), "eeeee");
    EXPECT_EQ(base::ReadFile(path + ".1"), "ddddd");
    EXPECT_EQ(base::ReadFile(path + ".2"), "ccccc");
    EXPECT_EQ(base::ReadFile(path + ".3"), "bbbbb");
    EXPECT_FALSE(fs::exists(path + ".4"));
}

TEST_F(PlatformTest, AFloodOfLinesStaysWithinTheLogsBound) {
    const std::string path = (dir_ / "logs/server.log").string();
    constexpr int64_t kLimit = 2000;
    constexpr int kKept = 4;
    auto previous = base::SetLogOutput(RotatingLogSink(newRotatingWriter(path, kLimit, kKept)));
    // A typed name far longer than a line may carry, logged over and over.
    const std::string name(900'000, 'n');
    // Far more lines than the five files can hold, so the oldest ones must be dropped for the
    // bound to hold.
    for (int i = 0; i < 500; ++i) {
        base::Logf("api: inicio de sesión fallido de %q desde 10.0.0.%d: invalid-credentials",
                   base::LogValue(name), i);
    }
    base::Log("platform: la última línea");
    base::SetLogOutput(previous);

    int64_t total = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        total += static_cast<int64_t>(entry.file_size());
    }
    const std::string lastFile = base::ReadFile(path);
    // The length of the first line with its newline. Staying under 200 shows that the name of
    // 900'000 characters was cut before it reached the file.
    const size_t lineLength = lastFile.find('\n') + 1;
    EXPECT_LT(lineLength, 200u);
    // Each file is turned over by the first line that finds it past the limit.
    EXPECT_LE(total, (kKept + 1) * (kLimit + static_cast<int64_t>(lineLength)));
    EXPECT_FALSE(fs::exists(path + ".5"));
    EXPECT_NE(lastFile.find("platform: la última línea\n"), std::string::npos);
}

TEST_F(PlatformTest, RedirectedDescriptorsFollowTheCurrentFile) {
    const std::string path = (dir_ / "w.log").string();
    auto w = newRotatingWriter(path, 10);
    const int spare = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(spare, 0);
    // The writer has written nothing itself, so its own count is 0 when the 17 bytes arrive
    // through the spare descriptor. The next Write reads 17 from the file, finds it over 10 and
    // turns it over first. The last write to the descriptor shows that it was moved to the new
    // file.
    w->Redirect({spare});
    // Written past the writer, yet counted: the next write turns the file over.
    ASSERT_EQ(::write(spare, "informe de fallo\n", 17), 17);
    w->Write("línea\n");
    EXPECT_EQ(base::ReadFile(path + ".1"), "informe de fallo\n");
    ASSERT_EQ(::write(spare, "más\n", 5), 5);
    EXPECT_EQ(base::ReadFile(path), "línea\nmás\n");
    ::close(spare);
}

TEST_F(PlatformTest, RotatingWriterMovesTheFileAsideBeforeAWriteThatFindsItOver) {
    const std::string path = (dir_ / "deep/logs/w.log").string();
    // The folders "deep/logs" do not exist yet; the constructor makes them.
    auto w = newRotatingWriter(path, 10);
    EXPECT_EQ(w->Write("0123456789"), 10u);  // exactly at the limit
    EXPECT_EQ(w->Write("A"), 1u);            // written, now over
    EXPECT_FALSE(fs::exists(path + ".1"));
    EXPECT_EQ(w->Size(), 11);
    EXPECT_EQ(w->Write("nueva"), 5u);  // finds it over: rotates first
    EXPECT_EQ(base::ReadFile(path + ".1"), "0123456789A");
    EXPECT_EQ(base::ReadFile(path), "nueva");
    EXPECT_EQ(w->Size(), 5);

    // A new writer starts from the file's size.
    auto again = newRotatingWriter(path, 10);
    // The count comes from the 5 bytes already in the file, not from zero, so a restart does not
    // reset the limit.
    EXPECT_EQ(again->Size(), 5);

    w->Close();
    // A second close finds the descriptor already cleared and returns without an error.
    w->Close();
    EXPECT_THROW(w->Write("x"), base::Error);
    try {
        w->Write("x");
    } catch (const std::exception& e) {
        // The exception type alone does not tell a closed file from another failure, so the
        // sentinel is checked too.
        EXPECT_TRUE(base::Is(e, ErrFileClosed));
    }
}

// Four threads write 50 lines of 100 bytes each, 20'000 bytes in all, so the file turns over many
// times while they compete.
TEST_F(PlatformTest, RotatingWriterKeepsEachWriteWholeAcrossThreads) {
    const std::string path = (dir_ / "w.log").string();
    auto w = newRotatingWriter(path, 1000);
    const std::string line(99, 'x');
    {
        std::vector<base::testing::TestThread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&] {
                for (int i = 0; i < 50; ++i) w->Write(line + "\n");
            });
        }
    }
    // Each file holds whole lines only, and no line was lost from the last two files.
    for (const auto& file : {path, path + ".1"}) {
        std::string text = base::ReadFile(file);
        EXPECT_EQ(text.size() % 100, 0u);
        // A file of 1000 bytes is not yet over the limit, so it takes an eleventh line and ends at
        // 1100.
        EXPECT_LE(text.size(), 1100u);
        for (size_t i = 0; i < text.size(); i += 100) EXPECT_EQ(text.substr(i, 100), line + "\n");
    }
}

TEST_F(PlatformTest, TheProcessLogWritesThroughTheRotatingWriter) {
    const std::string path = (dir_ / "w.log").string();
    auto w = newRotatingWriter(path, kLogMaxSize);
    auto previous = base::SetLogOutput(RotatingLogSink(w));
    base::Log("platform: hola");
    base::LogRaw("{\"status\":200}");
    base::SetLogOutput(previous);
    std::string text = base::ReadFile(path);
    // The first line starts with a stamp of 19 characters and a space, which make the 20. The raw
    // line gets no stamp, so it adds just its text and newline.
    ASSERT_EQ(text.size(), 20 + std::string("platform: hola\n{\"status\":200}\n").size()) << text;
    EXPECT_EQ(text.substr(4, 1), "/");
    EXPECT_EQ(text.substr(19), " platform: hola\n{\"status\":200}\n");
}

}  // namespace
}  // namespace qv::platform
