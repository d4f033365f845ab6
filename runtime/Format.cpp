/*
 * Turns a format and a variable argument list into a String, either directly or through the
 * system's message formatter.
 */
#include "runtime/Format.h"

#include "platform/win/winbase.h"

#include <cstdarg>

String SFormat(const wchar_t* format, ...)
{
    String text;
    if (!format)
        return text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    return text;
}

String SFormatM(const wchar_t* format, ...)
{
    if (!format || !*format)
        return String();
    LPWSTR buffer = nullptr;
    va_list args;
    va_start(args, format);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a new buffer's address through this
    // pointer, hence the cast, and LocalFree must release it.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING, format, 0, 0,
                   reinterpret_cast<LPWSTR>(&buffer), 0, &args);
    va_end(args);
    String text(buffer);  // NULL when nothing was allocated: an empty String
    LocalFree(buffer);
    return text;
}
