#include "platform/raster/SegmentAttributes.h"

#include "platform/win/ComPtr.h"

namespace {

constexpr const wchar_t* c_flagNames[UsedAttributes::FlagCount] = {
    L"Count", L"Mean", L"Mean2", L"StdDev2", L"Compactness", L"Rectangularity",
};

// Band counts beyond this cannot come from a raster a classifier was trained on.
constexpr LONG c_maxBandCount = 256;

bool ReadCount(IJSONObject* selection, const wchar_t* name, LONG* count)
{
    VARIANT_BOOL found = VARIANT_FALSE;
    LONG value = 0;
    if (FAILED(selection->GetLong(name, &value, &found)) || !found)
        value = 0;
    *count = value;
    return value >= 0 && value <= c_maxBandCount;
}

}  // namespace

HRESULT UsedAttributes::ReadFromJson(IJSONObject* definition)
{
    if (!definition)
        return E_POINTER;
    ComPtr<IJSONObject> selection;
    VARIANT_BOOL found = VARIANT_FALSE;
    if (FAILED(definition->GetObject(L"SegmentAttributes", selection.Put(), &found)) || !found || !selection)
        return E_INVALIDARG;
    UsedAttributes read;
    for (int f = 0; f < FlagCount; ++f) {
        VARIANT_BOOL on = VARIANT_FALSE;
        found = VARIANT_FALSE;
        if (SUCCEEDED(selection->GetBoolean(c_flagNames[f], &on, &found)) && found)
            read.flags[f] = on ? 1 : 0;
    }
    if (!ReadCount(selection.Get(), L"BandCount", &read.bandCount) ||
        !ReadCount(selection.Get(), L"BandCount2", &read.bandCount2) || read.NumActiveCols() == 0)
        return E_INVALIDARG;
    *this = read;
    return S_OK;
}

LONG UsedAttributes::NumActiveCols() const
{
    return flags[Count] + flags[Mean] * bandCount + (flags[Mean2] + flags[StdDev2]) * bandCount2 +
           flags[Compactness] + flags[Rectangularity];
}
