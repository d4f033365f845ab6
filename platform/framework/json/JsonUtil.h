// Helpers of the JSON forms: member names made from XML element names, and integer members.
#pragma once

#include "interfaces/json.h"
#include "platform/framework/String.h"

// The JSON member name of an XML element name: the name with its first character in lower case
// ("PixelSizeX" gives "pixelSizeX"; "functionType" stays as it is). NULL gives an empty name.
TOVI_PLATFORM_API String AsJSONName(const wchar_t* elementName);
// Reads the 32-bit integer member name of json into *value: S_OK when read, S_FALSE with *value
// unchanged when the member is missing or no 32-bit integer; E_POINTER for NULL pointers.
TOVI_PLATFORM_API HRESULT GetLong(IJSONObject* json, const wchar_t* name, LONG* value);
