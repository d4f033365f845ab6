// Formatting into a String: printf-style directives with Windows rules (%s is a wide string),
// and message-style numbered inserts (%1, %2 ...) that a translated text may reorder.
#pragma once

#include "platform/framework/String.h"

String SFormat(const wchar_t* format, ...);
// A NULL, empty or unusable format gives an empty String.
String SFormatM(const wchar_t* format, ...);
