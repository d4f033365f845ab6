// The XML (and compact JSON) texts of pixel types.
#pragma once

#include "platform/win/winbase.h"

// The text of a pixel type code (-1 .. 14); "Unknown" for -1 and any other code.
TOVI_PLATFORM_API const wchar_t* ConvertPixelTypeToXMLString(LONG pixelType);
// The code of a text (letter case does not count); -1 for a text that names no pixel type.
TOVI_PLATFORM_API LONG ConvertXMLStringToPixelType(const wchar_t* text);
// Reads a stored text: true with its code for a pixel type's text or "Unknown" (-1), false for any
// other text (a number, a name of no type), which a reader refuses rather than take as undecided.
TOVI_PLATFORM_API bool ReadXMLPixelType(const wchar_t* text, LONG* pixelType);
