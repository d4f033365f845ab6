/*
 * Maps pixel type codes to texts and back through one table whose positions are the codes, so an
 * entry inserted before the end would shift every code after it.
 */
#include "platform/framework/xml/PixelTypeXml.h"

namespace {

// Indexed by code: sub-byte types, 8/16/32-bit integers, floats, and the complex pairs.
constexpr const wchar_t* kPixelTypeTexts[] = {
    L"U1", L"U2", L"U4", L"U8", L"S8", L"U16", L"S16", L"U32", L"S32", L"F32", L"F64", L"C64", L"C128", L"CS16", L"CS32",
};
constexpr LONG kPixelTypeCount = sizeof(kPixelTypeTexts) / sizeof(kPixelTypeTexts[0]);
constexpr const wchar_t kUnknownText[] = L"Unknown";

}  // namespace

const wchar_t* ConvertPixelTypeToXMLString(LONG pixelType)
{
    return pixelType >= 0 && pixelType < kPixelTypeCount ? kPixelTypeTexts[pixelType] : kUnknownText;
}

LONG ConvertXMLStringToPixelType(const wchar_t* text)
{
    if (!text)
        return -1;
    // The position found is the code: "u16" matches the sixth entry and gives 5.
    for (LONG code = 0; code < kPixelTypeCount; ++code)
        if (_wcsicmp(text, kPixelTypeTexts[code]) == 0)
            return code;
    return -1;
}

bool ReadXMLPixelType(const wchar_t* text, LONG* pixelType)
{
    *pixelType = ConvertXMLStringToPixelType(text);
    // "Unknown" and unrecognised texts both convert to -1, so a second comparison tells them
    // apart.
    return *pixelType >= 0 || (text && _wcsicmp(text, kUnknownText) == 0);
}
