// Steps about files from others run each in a process of its own, forked for the step, as a client
// program that opens the file: nothing the test's process opened, registered or cached reaches
// them, and the objects they make are made by ProgID, the server registered in that process.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <sys/wait.h>
#include <unistd.h>

// Runs step in a new process and answers what it answered. The step reports through its answer
// alone (a failed expectation in its process would not reach the test); a process that ends
// without an answer (a crash) fails the test, which then gets Result{}.
template <class Result>
Result InFreshProcess(const std::function<Result()>& step)
{
    static_assert(std::is_trivially_copyable_v<Result>);
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "no pipe to the step's process";
        return Result{};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const Result result = step();
        _exit(write(ends[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    close(ends[1]);
    Result result{};
    const bool answered = child > 0 && read(ends[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(ends[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    EXPECT_TRUE(answered && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the step's process gave no answer";
    return answered ? result : Result{};
}
