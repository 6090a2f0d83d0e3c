// Problems told on standard error are kept, the last few of them, and the
// line on standard error is exactly the one printf makes.
#include "game/storage/file_error.hpp"
#include "game/storage/told_problems.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Both tests send lines through tell_problem, straight or by way of report_file_error, and compare
// what reaches standard error with what told_problems() keeps. That record outlives a single call,
// so the first test measures its count from a value taken at the start instead of expecting zero.
TEST(ToldProblems, EachLineIsWrittenWholeAndTheLastFewAreKeptWithoutTheirNewlines)
{
    const uint64_t before = told_problems().count;
    ::testing::internal::CaptureStderr();
    tell_problem("found %s: left alone\n", "x");
    report_file_error("cannot write", "data/a.chunk", ENOSPC);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "found x: left alone\n"
                    "cannot write data/a.chunk: No space left on device\n");
    EXPECT_EQ(told_problems().count, before + 2);
    // Stops the test here if fewer than two lines are kept, since end()[-2] below would then read
    // before the first element.
    ASSERT_GE(told_problems().recent.size(), 2u);
    EXPECT_EQ(told_problems().recent.back(), "cannot write data/a.chunk: No space left on device");
    EXPECT_EQ(told_problems().recent.end()[-2], "found x: left alone");

    ::testing::internal::CaptureStderr();
    for (size_t i = 0; i < KEPT_TOLD_PROBLEMS + 3; ++i)
        tell_problem("line %zu\n", i);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(told_problems().count, before + 2 + KEPT_TOLD_PROBLEMS + 3);
    ASSERT_EQ(told_problems().recent.size(), KEPT_TOLD_PROBLEMS);
    EXPECT_EQ(told_problems().recent.front(), "line 3");
    EXPECT_EQ(told_problems().recent.back(), "line " + std::to_string(KEPT_TOLD_PROBLEMS + 2));
}

TEST(ToldProblems, LongLinesAreKeptWhole)
{
    // Long enough to show a cut made by a small fixed buffer, in the written line or the kept one.
    const std::string name(5000, 'n');
    ::testing::internal::CaptureStderr();
    tell_problem("cannot write %s: %s\n", name.c_str(), "Read-only file system");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "cannot write " + name + ": Read-only file system\n");
    EXPECT_EQ(told_problems().recent.back(), "cannot write " + name + ": Read-only file system");
}

} // namespace
