/*
 * Drives the process log from one thread and from several, and checks the exact lines that come
 * out. The first three tests read them back through LogCapture, the last through standard error
 * redirected into a temporary file. The output is shared by the whole process, so a test puts back
 * what it replaced, and threads are joined before their lines are counted.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/test_thread.hpp"

namespace qv::base {
namespace {

TEST(Log, WritesOneStampedLinePerMessage) {
    LogCapture capture;
    Logf("service: %s: %v", "CreateSale", 42);
    Log("ends in a newline\n");
    Log("braces {} stay");

    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{"service: CreateSale: 42", "ends in a newline", "braces {} stay"}));
    // "2006/01/02 15:04:05 " before the message: 9 stands for any digit.
    const std::string line = capture.Lines().at(0);
    const std::string_view shape = "9999/99/99 99:99:99 service: CreateSale: 42";
    // The loop below indexes `line` by the shape's length, so a different size must stop the test
    // here.
    ASSERT_EQ(line.size(), shape.size()) << line;
    for (size_t i = 0; i < shape.size(); ++i) {
        EXPECT_TRUE(shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                    : line[i] == shape[i])
            << line;
    }
}

TEST(Log, ValuesFromOutsideAndOverlongLinesAreCut) {
    const std::string enye = "\xc3\xb1";
    std::string enyes;
    // 64 characters but 128 bytes: a limit counted in bytes would keep only 32 of them.
    for (int i = 0; i < 64; ++i) enyes += enye;
    const struct {
        std::string value;
        std::string logged;
    } cases[] = {
        {"ana", "ana"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(900'000, 'a'), std::string(64, 'a') + "…"},
        // Counted in characters, never splitting one.
        {enyes + "x", enyes + "…"},
    };
    for (const auto& c : cases) EXPECT_EQ(LogValue(c.value), c.logged) << c.value.size();
    EXPECT_EQ(LogValue("abcdef", 3), "abc…");

    LogCapture capture;
    Log(std::string(900'000, 'x'));
    // Exactly at the limit, so it must come out whole. LogRaw adds no stamp, hence the check
    // through Lines().
    LogRaw(std::string(kLogLineMaxBytes, 'y'));
    const std::vector<std::string> lines = capture.Messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(kLogLineMaxBytes, 'x') + "… (línea cortada: 900000 bytes)");
    EXPECT_EQ(capture.Lines()[1], std::string(kLogLineMaxBytes, 'y'));
}

TEST(Log, CaptureRestoresThePreviousOutputAndTakesLinesFromAnyThread) {
    LogCapture outer;
    {
        LogCapture inner;
        std::vector<base::testing::TestThread> threads;
        threads.reserve(4);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < 50; ++i) Logf("thread %d line %d", t, i);
            });
        }
        // Joined while `inner` is still the output; 4 threads of 50 lines give the 200.
        for (auto& th : threads) th.join();
        EXPECT_EQ(inner.Lines().size(), 200u);
    }
    Log("after");
    EXPECT_EQ(outer.Messages(), std::vector<std::string>{"after"});
}

TEST(Log, StandardErrorGetsWholeLinesFromThreadsLoggingAtOnce) {
    // Standard error into a file while the threads write; the lines have
    // lengths from a few bytes to past a pipe's atomic 4 KiB.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // Whatever stderr still buffers goes to the old descriptor, not into the file.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(::dup2(::fileno(file), STDERR_FILENO), 0);
    LogSink previous = SetLogOutput(StderrLogSink());
    std::vector<base::testing::TestThread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                // One letter per thread, so a line with two letters is torn. Thread 0 writes 1
                // byte at i = 0 and 5896 at i = 45.
                LogRaw(std::string(1 + (t * 977 + i * 131) % 6000, static_cast<char>('a' + t)));
            }
        });
    }
    for (auto& th : threads) th.join();
    Log("stamped");
    SetLogOutput(previous);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    // The duplicated descriptor shares its offset with `file`, which the writes left at the end.
    std::rewind(file);
    std::map<char, int> whole;
    std::string last;
    char buf[8192];
    std::string text;
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
    std::fclose(file);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        // A torn line mixes letters and drops out of the counts, leaving some thread short of its
        // 100.
        if (line.find_first_not_of(line[0]) == std::string::npos) {
            ++whole[line[0]];
        } else {
            last = line;
        }
    }
    EXPECT_EQ(start, text.size()) << "the file ends with a whole line";
    for (char c = 'a'; c < 'a' + 8; ++c) EXPECT_EQ(whole[c], 100) << c;
    // The stamp and its space take 20 characters.
    EXPECT_EQ(last.substr(20), "stamped") << "the only mixed line would be a torn one: " << last;
}

}  // namespace
}  // namespace qv::base
