// Fixtures of the raster info tests: objects made by CLSID, envelopes and pairs, and the stream
// form of an object saved for a chosen document version.
#pragma once

#include "model/RasterInfo.h"
#include "platform/framework/BString.h"
#include "platform/framework/OutParameter.h"
#include "tests/platform/framework/StreamTestObjects.h"

#include <gtest/gtest.h>

#include <vector>

template <class I>
ComPtr<I> NewObject(REFCLSID clsid)
{
    ComPtr<I> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<I>::value, object.PutVoid()), S_OK);
    return object;
}

inline ComPtr<IRasterInfo3> NewInfo() { return NewObject<IRasterInfo3>(CLSID_RasterInfo); }

// The class behind the interface, for the operations only the class has.
inline RasterInfo* Class(IRasterInfo3* info) { return static_cast<RasterInfo*>(info); }

inline ComPtr<IEnvelope> NewEnvelope(double xMin, double yMin, double xMax, double yMax)
{
    auto envelope = NewObject<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(xMin, yMin, xMax, yMax);
    return envelope;
}

inline ComPtr<IPnt> NewPair(double x, double y)
{
    auto pair = NewObject<IPnt>(CLSID_Pnt);
    pair->SetCoords(x, y);
    return pair;
}

inline ComPtr<IRasterStatistics> NewStatistics(double minimum, double maximum)
{
    auto statistics = NewObject<IRasterStatistics>(CLSID_RasterStatistics);
    statistics->put_Minimum(minimum);
    statistics->put_Maximum(maximum);
    return statistics;
}

inline double MinimumOf(IRasterStatistics* statistics)
{
    double minimum = 0;
    statistics->get_Minimum(&minimum);
    return minimum;
}

// The object's own stream data (no record head) saved for document version document.
inline std::vector<BYTE> SavedAt(IUnknown* object, toviGravonVersion document, HRESULT expected = S_OK)
{
    auto stream = StreamOf({});
    stream->put_DocumentVersion(document);
    EXPECT_EQ(QueryTo<IPersistStream>(object)->Save(stream.Get(), FALSE), expected);
    return ContentOf(stream.Get());
}

// Loads data into object; *consumed (when given) gets the bytes read.
inline HRESULT LoadData(IUnknown* object, const std::vector<BYTE>& data, ULONGLONG* consumed = nullptr)
{
    auto stream = StreamOf(data);
    HRESULT hr = QueryTo<IPersistStream>(object)->Load(stream.Get());
    if (consumed)
        *consumed = PositionOf(stream.Get());
    return hr;
}

inline std::wstring TextOf(const BString& text) { return static_cast<BSTR>(text) ? static_cast<BSTR>(text) : L""; }

inline std::wstring FormatOf(IRasterInfo3* info)
{
    BString format;
    info->get_Format(&format);
    return TextOf(format);
}

inline std::wstring CompressionTypeOf(IRasterInfo3* info)
{
    BString type;
    Class(info)->get_CompressionType(&type);
    return TextOf(type);
}

inline Variant NoDataOf(IRasterInfo3* info)
{
    Variant noData;
    info->get_NoData(&noData);
    return noData;
}

// A plain value an object answers.
template <class Object, class T, class Owner>
T ValueOf(Object* object, HRESULT (Owner::*getter)(T*))
{
    T value{};
    EXPECT_TRUE(SUCCEEDED((object->*getter)(&value)));
    return value;
}

// An object the raster info hands out.
template <class I, class Owner>
ComPtr<I> ObjectOf(IRasterInfo3* info, HRESULT (Owner::*getter)(I**))
{
    ComPtr<I> object;
    (info->*getter)(object.Put());
    return object;
}
