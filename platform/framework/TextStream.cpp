/*
 * Stores a text as a 32-bit count followed by its raw characters. Reading takes two calls in a
 * fixed order: ReadCount vets the count, the caller allocates, and ReadCharacters then fills the
 * buffer.
 */
#include "platform/framework/TextStream.h"

#include "platform/framework/AfStream.h"

#include <limits>

static_assert(sizeof(wchar_t) == 4, "characters are written as UTF-32");

namespace {
// The count and the byte length must both fit their 32-bit fields.
constexpr ULONGLONG kMaxCount = std::numeric_limits<ULONG>::max() / sizeof(wchar_t);
}  // namespace

HRESULT text_stream::Write(IStream* stream, const wchar_t* text, size_t length)
{
    if (!text)
        return AfStreamWriteValue(stream, LONG{-1});
    // The limit is 1073741823, which also fits a LONG, so the cast below cannot turn a length
    // negative.
    if (length > kMaxCount)
        return E_INVALIDARG;
    HRESULT hr = AfStreamWriteValue(stream, static_cast<LONG>(length));
    return FAILED(hr) ? hr : AfStreamWrite(stream, text, static_cast<ULONG>(length * sizeof(wchar_t)));
}

HRESULT text_stream::ReadCount(IStream* stream, LONG* count)
{
    HRESULT hr = AfStreamReadValue(stream, count);
    if (FAILED(hr))
        return hr;
    ULONGLONG remaining;
    if (FAILED(hr = AfStreamRemaining(stream, &remaining)))
        return hr;
    // With 10 bytes remaining, a count of 2 passes (8 bytes) and 3 fails (12 bytes).
    if (*count < -1 || (*count > 0 && (static_cast<ULONGLONG>(*count) > kMaxCount ||
                                       static_cast<ULONGLONG>(*count) * sizeof(wchar_t) > remaining)))
        return E_FAIL;
    return S_OK;
}

HRESULT text_stream::ReadCharacters(IStream* stream, wchar_t* buffer, LONG count)
{
    // Counts of 0 and -1 have no characters, so buffer is not touched.
    return count <= 0 ? S_OK : AfStreamRead(stream, buffer, static_cast<ULONG>(count) * sizeof(wchar_t));
}
