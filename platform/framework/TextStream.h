// The stream form of a text shared by String and BString: int32 count, then the characters as
// UTF-32LE; the count -1 marks a NULL BSTR.
#pragma once

#include "platform/win/com.h"

namespace text_stream {

// A NULL text is written as the count -1.
HRESULT Write(IStream* stream, const wchar_t* text, size_t length);
// Reads the count and checks it against what remains of the stream: E_FAIL below -1 or when
// the characters cannot all be there.
HRESULT ReadCount(IStream* stream, LONG* count);
HRESULT ReadCharacters(IStream* stream, wchar_t* buffer, LONG count);

}  // namespace text_stream
