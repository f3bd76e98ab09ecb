/*
 * Checks that an exception leaving a TestThread fails the running test, and that arguments and the
 * stop token reach the function.
 */
#include "base/test_thread.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <stop_token>

namespace qv::base::testing {
namespace {

// An exception of no library's type.
struct Odd {};

TEST(TestThread, WhatTheThreadThrowsFailsTheTestInsteadOfEndingTheBinary) {
    // The failure is recorded on the started thread, hence the all-threads macro; join makes sure
    // it is recorded before the macro looks.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        TestThread([] { throw std::runtime_error("sin conexión"); }).join(),
        "a test thread threw: sin conexión");
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(TestThread([] { throw Odd{}; }).join(),
                                           "a test thread threw something that is not a std::exception");
}

TEST(TestThread, ArgumentsAndTheStopTokenReachTheFunction) {
    int got = 0;
    TestThread([&](int a, int b) { got = a + b; }, 2, 3).join();
    EXPECT_EQ(got, 5);
    bool stopped = false;
    {
        // Only the stop request made by the destructor can end this loop.
        TestThread waiting([&](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::yield();
            stopped = true;
        });
    }
    EXPECT_TRUE(stopped) << "asked to stop and joined when it goes";
}

}  // namespace
}  // namespace qv::base::testing
