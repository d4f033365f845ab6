// Runs a piece of a test on a thread with a small stack, as a worker thread of a host may have:
// a bound that does not fit such a stack crashes the test instead of passing on the main
// thread's 8 MB.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

// An instrumented build's frames are several times larger, so its threads get more.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t c_smallStack = size_t(4) << 20;
#else
inline constexpr size_t c_smallStack = size_t(1) << 20;
#endif

// Runs work on a new thread of stackBytes of stack and waits for it.
inline void RunOnSmallStack(const std::function<void()>& work, size_t stackBytes = c_smallStack)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const int started = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (started != 0)
        throw std::runtime_error("no thread for the small stack");
    pthread_join(thread, nullptr);
}
