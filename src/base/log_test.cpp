#include "base/log.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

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
    ASSERT_EQ(line.size(), shape.size()) << line;
    for (size_t i = 0; i < shape.size(); ++i) {
        EXPECT_TRUE(shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                    : line[i] == shape[i])
            << line;
    }
}

TEST(Log, CaptureRestoresThePreviousOutputAndTakesLinesFromAnyThread) {
    LogCapture outer;
    {
        LogCapture inner;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < 50; ++i) Logf("thread %d line %d", t, i);
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(inner.Lines().size(), 200u);
    }
    Log("after");
    EXPECT_EQ(outer.Messages(), std::vector<std::string>{"after"});
}

}  // namespace
}  // namespace qv::base
