// The status of a long raster operation: whether the user cancelled it. A client that shows
// progress answers the question for its thread through a RasterCancelScope; a thread without one
// never cancels.
#pragma once

#include "platform/win/winbase.h"

#include <functional>

class TOVI_PLATFORM_API RasterStatusHelper {
public:
    // Asks the calling thread's cancel query, if it has one.
    bool IsCancelled() const;
};

// Makes query the calling thread's cancel query for the scope's life; the one it replaces is in
// force again afterwards.
class TOVI_PLATFORM_API RasterCancelScope {
public:
    explicit RasterCancelScope(std::function<bool()> query);
    ~RasterCancelScope();
    RasterCancelScope(const RasterCancelScope&) = delete;
    RasterCancelScope& operator=(const RasterCancelScope&) = delete;

private:
    std::function<bool()> m_replaced;
};
