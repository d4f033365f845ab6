/*
 * Filters log messages by a process-wide level and passes them to a sink or to standard error.
 * ServerLogger objects hold no state: level and sink live in one LogState behind a mutex.
 */
#include "platform/framework/ServerLogger.h"

#include "platform/win/winbase.h"

#include <cstdio>
#include <mutex>

namespace {

constexpr LONG c_defaultLevel = 2;

struct LogState {
    std::mutex mutex;
    LONG level = c_defaultLevel;
    std::function<void(const ServerLogEntry&)> sink;
};

LogState& State()
{
    // Built on first use, so logging also works from initializers that run before this file's own.
    static LogState state;
    return state;
}

}  // namespace

void SetServerLogLevel(LONG level)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().level = level;
}

void SetServerLogSink(std::function<void(const ServerLogEntry&)> sink)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().sink = std::move(sink);
}

bool ServerLogger::WillLog(LONG level) const
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return level <= State().level;
}

void ServerLogger::LogMessage(LONG level, const wchar_t* source, LONG code, const wchar_t* text) const
{
    ServerLogEntry entry{level, source ? source : L"", code, text ? text : L""};
    std::function<void(const ServerLogEntry&)> sink;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        if (level > State().level)
            return;
        // The sink is copied under the lock and called after its release, so a sink may itself log
        // or change the level without deadlocking on the mutex.
        sink = State().sink;
    }
    if (sink)
        sink(entry);
    else
        std::fprintf(stderr, "%s [%ld] %s\n", WideToUtf8(entry.source).c_str(), static_cast<long>(code),
                     WideToUtf8(entry.text).c_str());
}
