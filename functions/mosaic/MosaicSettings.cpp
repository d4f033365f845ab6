// The mosaic settings' stream form, as one table of fields.
#include "functions/mosaic/MosaicSettings.h"

#include "platform/framework/AfStream.h"
#include "platform/framework/ComCall.h"

#include <climits>

namespace {

// The overload is picked by the member's type, so changing a member's type in MosaicSettings also
// changes the bytes in the stream. The unnamed BOOL gives plain values the same call form as
// objects, which do use it.
template <class T>
HRESULT WriteField(IStream* stream, const T& held, BOOL)
{
    return AfStreamWriteValue(stream, held);
}

HRESULT WriteField(IStream* stream, const String& held, BOOL) { return held.Write(stream); }

HRESULT WriteField(IStream* stream, const Variant& held, BOOL) { return AfStreamWriteVariant(stream, &held, FALSE); }

// Goes out as two plain doubles, x before y, the order in which ReadField takes them back.
HRESULT WriteField(IStream* stream, const WKSPoint& held, BOOL clearDirty)
{
    const HRESULT hr = WriteField(stream, held.X, clearDirty);
    return FAILED(hr) ? hr : WriteField(stream, held.Y, clearDirty);
}

template <class T>
HRESULT WriteField(IStream* stream, const ComPtr<T>& held, BOOL clearDirty)
{
    return SaveObject(held.Get(), stream, clearDirty);
}

// A value replaces the held one only once it is read whole.
template <class T>
HRESULT ReadField(IStream* stream, T& held)
{
    T read{};
    const HRESULT hr = AfStreamReadValue(stream, &read);
    if (SUCCEEDED(hr))
        held = read;
    return hr;
}

HRESULT ReadField(IStream* stream, String& held) { return held.Read(stream); }

// x is kept when y fails to read, as two separate values would be.
HRESULT ReadField(IStream* stream, WKSPoint& held)
{
    const HRESULT hr = ReadField(stream, held.X);
    return FAILED(hr) ? hr : ReadField(stream, held.Y);
}

// Read into a local first, so a failed read leaves the held value as it was.
HRESULT ReadField(IStream* stream, Variant& held)
{
    Variant read;
    const HRESULT hr = AfStreamReadVariant(stream, &read);
    if (SUCCEEDED(hr))
        held = read;
    return hr;
}

// Unlike the value overloads, this one does not keep the old object when the read fails.
template <class T>
HRESULT ReadField(IStream* stream, ComPtr<T>& held)
{
    return LoadHeldObject(stream, held);
}

// One field of the stream form and the versions that hold it. A field older streams carried and
// the settings no longer keep is read and dropped, never written.
struct StreamField {
    // Both ends are inclusive: since 3 and until 4 means versions 3 and 4.
    short since;
    short until;
    // Null for a dropped field, which is how Save knows to pass over it.
    HRESULT (*save)(const MosaicSettings&, IStream*, BOOL);
    HRESULT (*load)(MosaicSettings&, IStream*);
};

// The member is a template argument, so the lambdas capture nothing and can convert to the plain
// function pointers of StreamField.
template <auto Member>
constexpr StreamField Kept(short since = SHRT_MIN)
{
    return {since, SHRT_MAX,
            [](const MosaicSettings& settings, IStream* stream, BOOL clearDirty) {
                return WriteField(stream, settings.*Member, clearDirty);
            },
            [](MosaicSettings& settings, IStream* stream) { return ReadField(stream, settings.*Member); }};
}

// The value is still read in full, because the next field starts right behind it.
template <class T>
constexpr StreamField Dropped(short since, short until = SHRT_MAX)
{
    return {since, until, nullptr, [](MosaicSettings&, IStream* stream) {
                T dropped{};
                return ReadField(stream, dropped);
            }};
}

using S = MosaicSettings;

// Row order is stream order, and nothing in the stream names a field, so moving a row makes
// existing streams unreadable. Version 4, for example, reads clipToFootprint, the dropped point
// and definitionGeometry last; version 5 skips the point. A setting without a row is not
// persisted.
constexpr StreamField c_fields[] = {
    Kept<&S::definitionExpression>(),
    Kept<&S::rasterFieldName>(),
    Kept<&S::minCellsizeFieldName>(),
    Kept<&S::maxCellsizeFieldName>(),
    Kept<&S::lodFieldName>(),
    Kept<&S::lodInfos>(),
    Kept<&S::maximumVisibleCellsize>(),
    Kept<&S::drawFootprint>(),
    Kept<&S::footprintSymbol>(),
    Kept<&S::mosaicMethod>(),
    Kept<&S::orderByFieldName>(),
    Kept<&S::orderByBaseValue>(),
    Kept<&S::lockRasterFieldName>(),
    Kept<&S::lockRasterID>(),
    Kept<&S::viewpoint>(),
    Kept<&S::ascending>(),
    Kept<&S::mosaicOperatorType>(),
    Kept<&S::whereClause>(),
    Kept<&S::cellsizeFieldName>(),
    Kept<&S::clipToFootprint>(2),
    Dropped<ComPtr<IPnt>>(3, 4),
    Kept<&S::definitionGeometry>(4),
    Kept<&S::definitionFIDs>(6),
    Kept<&S::clipToBoundary>(7),
    Kept<&S::alignToItemGrid>(8),
    Kept<&S::footprintMayContainNoData>(9),
    Dropped<short>(10),
};

bool Holds(const StreamField& field, short version) { return field.since <= version && version <= field.until; }

}  // namespace

HRESULT MosaicSettings::Save(IStream* stream, short version, BOOL clearDirty) const
{
    for (const StreamField& field : c_fields) {
        // The null test must come before the call through save below.
        if (!field.save || !Holds(field, version))
            continue;
        const HRESULT hr = field.save(*this, stream, clearDirty);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT MosaicSettings::Load(IStream* stream, short version)
{
    for (const StreamField& field : c_fields) {
        // A setting the version does not hold keeps its current value; it is not reset to its
        // default.
        if (!Holds(field, version))
            continue;
        const HRESULT hr = field.load(*this, stream);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// The generic PutSetting would assign unguarded; here an exception from copying the text becomes a
// failure HRESULT.
HRESULT PutSetting(String& held, BSTR text)
{
    return GuardedCall([&] {
        held = text;
        return S_OK;
    });
}
