// The warning of an adapter that binds the checkerboard placeholder of its stored description in
// place of an input it cannot use: the bind succeeds, so the operator learns why a chain shows a
// placeholder only from the thread's error information and the server log.
#pragma once

#include "interfaces/function.h"
#include "platform/framework/ServerLogger.h"
#include "platform/raster/RasterErrors.h"

inline void WarnOfPlaceholder(LPCWSTR source, LPCWSTR message)
{
    constexpr LONG c_level = 2;
    constexpr LONG c_code = 80020;
    RasterUtil::ChainError(RASTER_E_USING_STORED_DESCRIPTION, IID_IRasterFunction, source, message);
    ServerLogger().LogMessage(c_level, source, c_code, message);
}
