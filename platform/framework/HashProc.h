// A stable 32-bit hash of a wide text (FNV-1a over its UTF-32LE bytes); NULL hashes as "".
#pragma once

#include "platform/win/winbase.h"

TOVI_PLATFORM_API ULONG HashProc(const wchar_t* text);
