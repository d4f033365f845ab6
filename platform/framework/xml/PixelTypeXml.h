// The XML (and compact JSON) texts of pixel types.
#pragma once

#include "platform/win/winbase.h"

// The text of a pixel type code (-1 .. 14); "Unknown" for -1 and any other code.
TOVI_PLATFORM_API const wchar_t* ConvertPixelTypeToXMLString(LONG pixelType);
// The code of a text (letter case does not count); -1 for a text that names no pixel type.
TOVI_PLATFORM_API LONG ConvertXMLStringToPixelType(const wchar_t* text);
