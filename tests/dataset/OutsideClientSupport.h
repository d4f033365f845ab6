// Tests of files from others, written the way a host meets them: each step (making a hostile
// file, opening it, using what opened) runs in a process of its own, started afresh from the test
// program (gtest's "threadsafe" death tests run the step alone in a re-executed program), with the
// server registered as its installer registers it and every object made by its ProgID.
//
// A step (in a test of a FreshProcessTest fixture) is an expression giving a std::string: empty
// when the step held, else what went wrong (printed by the failing test). A step that crashes, or
// has not ended after c_freshProcessSeconds (a hang), fails the test. Statements of the test
// outside its steps run again in every step's process, before the step: they only name things or
// do again what is done already (TestFolder's shared form names one folder to every step).
#pragma once

#include "platform/framework/BString.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline constexpr unsigned c_freshProcessSeconds = 60;

// The environment variable through which a test names its folder to its steps.
inline constexpr const char* c_stepFolderVariable = "TOVI_TEST_STEP_FOLDER";

[[noreturn]] inline void EndFreshProcessStep(const std::string& failure)
{
    if (!failure.empty())
        std::fprintf(stderr, "%s\n", failure.c_str());
    std::exit(failure.empty() ? 0 : 1);
}

// Tests whose steps run in fresh processes.
class FreshProcessTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

#define EXPECT_IN_FRESH_PROCESS(step)                                                                              \
    EXPECT_EXIT(                                                                                                   \
        {                                                                                                          \
            alarm(c_freshProcessSeconds);                                                                          \
            EndFreshProcessStep(step);                                                                             \
        },                                                                                                         \
        ::testing::ExitedWithCode(0), "")

// "what: 0x<code>" when code is not expected; empty else.
inline std::string UnlessAnswered(const char* what, HRESULT code, bool expected)
{
    if (expected)
        return {};
    char text[160];
    std::snprintf(text, sizeof text, "%s: 0x%08X\n", what, static_cast<unsigned>(code));
    return text;
}
