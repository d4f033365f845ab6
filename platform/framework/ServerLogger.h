// The server's log: messages of a level at or below the level set (2 unless set otherwise) go to
// the sink, standard error unless a sink is set (tests set one to read what was written).
#pragma once

#include "platform/win/winbase.h"

#include <functional>
#include <string>

struct ServerLogEntry {
    LONG level = 0;
    std::wstring source;
    LONG code = 0;
    std::wstring text;
};

// The process's level and sink (an empty function: standard error).
TOVI_PLATFORM_API void SetServerLogLevel(LONG level);
TOVI_PLATFORM_API void SetServerLogSink(std::function<void(const ServerLogEntry&)> sink);

class ServerLogger {
public:
    TOVI_PLATFORM_API bool WillLog(LONG level) const;
    TOVI_PLATFORM_API void LogMessage(LONG level, const wchar_t* source, LONG code, const wchar_t* text) const;
};
