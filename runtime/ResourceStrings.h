// The library's own string table, registered for its module at process attach.
#pragma once

#include "platform/win/winbase.h"

#include <span>

std::span<const ResourceString> LibraryResourceStrings();
