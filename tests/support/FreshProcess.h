// Steps of a test run each in a process of its own, started afresh from the test program as a
// client program is started: nothing the test's process opened, registered or cached reaches the
// step. gtest's "threadsafe" death tests run the step alone in a re-executed program.
//
// A step (in a test of a FreshProcessTest fixture) is an expression: a call that makes gtest's
// assertions, or one that gives a std::string, empty when the step held and else what went
// wrong. A step whose assertions fail, that crashes, or that has not ended after
// c_freshProcessSeconds (a hang) fails the test, which prints what the step's process wrote.
//
// The statements of the test outside its steps (its fixture's SetUp first) run again in every
// step's process, before the step (the steps before it are passed over): they only name things or
// do again what is done already, and an assertion of theirs that fails there fails the step. Steps
// share a folder through c_stepFolderVariable.
#pragma once

#include "platform/win/wintypes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

// A hang, not a slow step: instrumented builds on a loaded machine run the heaviest steps (a
// chain of a million paths refused) for over a minute.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr unsigned c_freshProcessSeconds = 300;
#else
inline constexpr unsigned c_freshProcessSeconds = 60;
#endif

// The environment variable through which a test names its folder to its steps.
inline constexpr const char* c_stepFolderVariable = "TOVI_TEST_STEP_FOLDER";

// The assertions that failed so far in this process's run of the current test.
inline std::string FailedAssertions()
{
    std::string failures;
    const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.failed())
            failures += std::string(part.file_name() ? part.file_name() : "") + ":" +
                        std::to_string(part.line_number()) + ": " + part.message() + "\n";
    }
    return failures;
}

// Runs step in the step's process and ends the process: with 0 when nothing went wrong in it,
// else with 1 after writing what did.
template <class Step>
[[noreturn]] void RunFreshProcessStep(const Step& step)
{
    alarm(c_freshProcessSeconds);
    std::string answered;
    if constexpr (std::is_void_v<decltype(step())>)
        step();
    else
        answered = step();
    const std::string failures = FailedAssertions() + answered;
    if (!failures.empty())
        std::fprintf(stderr, "%s\n", failures.c_str());
    std::exit(failures.empty() ? 0 : 1);
}

// Tests whose steps run in fresh processes: the death tests that run them re-execute the program.
class FreshProcessTest : public testing::Test {
protected:
    FreshProcessTest() : m_deathTestStyle(GTEST_FLAG_GET(death_test_style))
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    ~FreshProcessTest() override { GTEST_FLAG_SET(death_test_style, m_deathTestStyle); }

private:
    std::string m_deathTestStyle;
};

#define TOVI_FRESH_PROCESS_STEP(step) RunFreshProcessStep([&] { return step; })

#define EXPECT_IN_FRESH_PROCESS(step) EXPECT_EXIT(TOVI_FRESH_PROCESS_STEP(step), ::testing::ExitedWithCode(0), "")
#define ASSERT_IN_FRESH_PROCESS(step) ASSERT_EXIT(TOVI_FRESH_PROCESS_STEP(step), ::testing::ExitedWithCode(0), "")

// "what: 0x<code>" when code is not expected; empty else.
inline std::string UnlessAnswered(const char* what, HRESULT code, bool expected)
{
    if (expected)
        return {};
    char text[160];
    std::snprintf(text, sizeof text, "%s: 0x%08X\n", what, static_cast<unsigned>(code));
    return text;
}
