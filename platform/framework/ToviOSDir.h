// Folders of the operating system.
#pragma once

#include "platform/framework/String.h"

namespace ToviOSDir {

// The temporary folder, with a trailing '/': $TMPDIR when set and not empty, else /tmp/.
TOVI_PLATFORM_API String GetTempPathW();
// The same into buffer of size characters: answers the characters written without the
// terminator, or, when buffer is too small (or NULL), the size needed with it, leaving the
// buffer untouched.
TOVI_PLATFORM_API DWORD GetTempPathW(DWORD size, wchar_t* buffer);

}  // namespace ToviOSDir
