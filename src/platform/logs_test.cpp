#include "platform/logs.hpp"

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

TEST_F(PlatformTest, RunLogIsMovedAsideOnlyWhenOverTheLimit) {
    const std::string path = LogFilePath();
    EXPECT_EQ(path, (dir_ / "server/logs/server.log").string());
    {
        // The folders are made.
        FileHandle f = openLogFile();
        EXPECT_TRUE(fs::exists(path));
    }

    writeSized(path, kLogMaxSize, 'a');
    openLogFile();
    EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(kLogMaxSize));
    EXPECT_FALSE(fs::exists(path + ".1"));

    writeSized(path + ".1", 10, 'o');
    writeSized(path, 6 << 20, 'b');
    FileHandle f = openLogFile();
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(fs::file_size(path + ".1"), static_cast<uintmax_t>(6 << 20));
    ASSERT_EQ(::write(f.Fd(), "hola\n", 5), 5);
    EXPECT_EQ(base::ReadFile(path), "hola\n");
}

TEST_F(PlatformTest, CrashLogIsNeverRotated) {
    writeSized(CrashLogPath(), 6 << 20, 'c');
    FileHandle f = openCrashLog();
    ASSERT_EQ(::write(f.Fd(), "x", 1), 1);
    EXPECT_EQ(fs::file_size(CrashLogPath()), static_cast<uintmax_t>((6 << 20) + 1));
    EXPECT_FALSE(fs::exists(CrashLogPath() + ".1"));
}

TEST_F(PlatformTest, RotatingWriterMovesTheFileAsideBeforeAWriteThatFindsItOver) {
    const std::string path = (dir_ / "deep/logs/w.log").string();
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
    EXPECT_EQ(again->Size(), 5);

    w->Close();
    w->Close();
    EXPECT_THROW(w->Write("x"), base::Error);
    try {
        w->Write("x");
    } catch (const std::exception& e) {
        EXPECT_TRUE(base::Is(e, ErrFileClosed));
    }
}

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
    ASSERT_EQ(text.size(), 20 + std::string("platform: hola\n{\"status\":200}\n").size()) << text;
    EXPECT_EQ(text.substr(4, 1), "/");
    EXPECT_EQ(text.substr(19), " platform: hola\n{\"status\":200}\n");
}

}  // namespace
}  // namespace qv::platform
