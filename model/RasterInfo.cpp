#include "model/RasterInfo.h"
#include "runtime/StreamVersion.h"

#include "interfaces/model.h"
#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/json/JsonUtil.h"
#include "platform/framework/xml/PixelTypeXml.h"
#include "platform/framework/xml/XmlNames.h"
#include "platform/framework/xml/XmlNamespaceUtil.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterLimits.h"
#include "runtime/CreateObject.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

// Stream versions by document version: documents before version 4 cannot hold a raster info.
constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 6, 7, 8};
constexpr short c_newestStreamVersion = 8;

// An envelope's own copy (NULL when it cannot be copied).
ComPtr<IEnvelope> CopyOf(IEnvelope* envelope)
{
    auto clone = QueryTo<IClone>(envelope);
    ComPtr<IClone> copy;
    if (!clone || FAILED(clone->Clone(copy.Put())))
        return nullptr;
    return copy.As<IEnvelope>();
}

// A new pair object holding (x, y).
HRESULT NewPair(double x, double y, IPnt** out)
{
    ComPtr<IPnt> pair;
    HRESULT hr = CreateObject(CLSID_Pnt, &pair);
    if (FAILED(hr))
        return hr;
    pair->SetCoords(x, y);
    *out = pair.Detach();
    return S_OK;
}

// The number of cells across an extent of `cells` cell widths: a fraction of 0.2 or more counts
// as a whole cell. A count that is no number (an empty extent) or does not fit a LONG is not
// known yet.
HRESULT CellCount(double cells, LONG* out)
{
    const double count = std::trunc(cells + 0.8);
    if (!(count >= std::numeric_limits<LONG>::min() && count <= std::numeric_limits<LONG>::max()))
        return E_PENDING;
    *out = static_cast<LONG>(count);
    return S_OK;
}

// Unsigned 16- and 32-bit values as VT_I4; a VT_UI4 beyond the VT_I4 range stays as it is.
void WidenUnsigned(VARIANT* value)
{
    if (value->vt != VT_UI2 && value->vt != VT_UI4)
        return;
    VARIANT widened;
    VariantInit(&widened);
    if (SUCCEEDED(VariantChangeType(&widened, value, 0, VT_I4)))
        std::swap(*value, widened);
    VariantClear(&widened);
}

template <class I>
HRESULT GetShared(const ComPtr<I>& field, I** out)
{
    if (!out)
        return E_POINTER;
    field.CopyTo(out);
    return S_OK;
}

template <class I>
HRESULT PutShared(ComPtr<I>* field, I* value)
{
    if (field->Get() != value)
        *field = ComPtr<I>(value);
    return S_OK;
}

template <class I>
HRESULT GetEntry(const InterfaceList<I>& list, LONG band, I** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (band < 0 || band >= list.Count())
        return E_INVALIDARG;
    ComPtr<I>(list[band]).CopyTo(out);
    return S_OK;
}

template <class I>
HRESULT PutEntry(InterfaceList<I>* list, LONG band, I* value)
{
    if (band < 0 || band > list->Count())
        return E_INVALIDARG;
    return list->Put(band, value) ? S_OK : E_OUTOFMEMORY;
}

// What a getter of source hands out; a failing getter leaves what it left in the out-parameter,
// which starts as fallback.
template <class Object, class Owner, class T>
T Got(Object* source, HRESULT (Owner::*getter)(T*), T fallback)
{
    T value = fallback;
    (source->*getter)(&value);
    return value;
}

template <class Object, class Owner, class I>
ComPtr<I> Got(Object* source, HRESULT (Owner::*getter)(I**))
{
    ComPtr<I> value;
    (source->*getter)(value.Put());
    return value;
}

template <class Object, class Owner, class I>
void Got(Object* source, HRESULT (Owner::*getter)(I**), OpaqueRef<I>* field)
{
    I* value = nullptr;
    (source->*getter)(&value);
    field->Adopt(value);
}

// Compression types of the cache formats (compared without regard to case).
struct CacheFormat {
    const wchar_t* format;
    const wchar_t* compressionType;
};
constexpr CacheFormat c_cacheFormats[] = {
    {L"CACHE/JPEG", L"JPEG"},     {L"CACHE/PNG24", L"PNG"},  {L"CACHE/PNG8", L"PNG"},
    {L"CACHE/PNG", L"PNG"},       {L"CACHE/PNG32", L"PNG"},  {L"CACHE/MIXED", L"JPEGPNG"},
    {L"CACHE/*", L"JPEGPNG"},     {L"CACHE/RAW", L""},       {L"CACHE/LERC", L"LERC"},
    {L"CACHE/LERC2D", L"LERC"},
};

// Writes values in order until the first failure, whose code it keeps.
class StreamWriter {
public:
    StreamWriter(IStream* stream, BOOL clearDirty) : m_stream(stream), m_clearDirty(clearDirty) {}

    template <class T>
    StreamWriter& Value(const T& value)
    {
        if (SUCCEEDED(m_hr))
            m_hr = AfStreamWriteValue(m_stream, value);
        return *this;
    }
    StreamWriter& Object(IUnknown* object)
    {
        if (SUCCEEDED(m_hr))
            m_hr = SaveObject(object, m_stream, m_clearDirty);
        return *this;
    }
    template <class I>
    StreamWriter& Objects(const InterfaceList<I>& list)
    {
        Value(list.Count());
        for (LONG i = 0; i < list.Count(); ++i)
            Object(list[i]);
        return *this;
    }
    StreamWriter& Text(const String& text)
    {
        if (SUCCEEDED(m_hr))
            m_hr = text.Write(m_stream);
        return *this;
    }
    StreamWriter& Value(const Variant& value)
    {
        if (SUCCEEDED(m_hr))
            m_hr = value.Write(m_stream, false);
        return *this;
    }
    HRESULT Result() const { return SUCCEEDED(m_hr) ? S_OK : m_hr; }

private:
    IStream* m_stream;
    BOOL m_clearDirty;
    HRESULT m_hr = S_OK;
};

// Reads values in order until the first failure, whose code it keeps. A value that fails to read
// leaves its field as it was; an object field is cleared before its record is read.
class StreamReader {
public:
    explicit StreamReader(IStream* stream) : m_stream(stream) {}

    template <class T>
    StreamReader& Value(T* field)
    {
        T value;
        if (SUCCEEDED(m_hr) && SUCCEEDED(m_hr = AfStreamReadValue(m_stream, &value)))
            *field = value;
        return *this;
    }
    template <class Enum>
    StreamReader& Int32(Enum* field)
    {
        LONG value = *field;
        Value(&value);
        *field = static_cast<Enum>(value);
        return *this;
    }
    template <class I>
    StreamReader& Object(ComPtr<I>* field)
    {
        if (SUCCEEDED(m_hr)) {
            *field = nullptr;
            m_hr = LoadObject(field->PutVoid(), IidOf<I>::value, m_stream);
        }
        return *this;
    }
    // A count and that many records, appended to list.
    template <class I>
    StreamReader& Objects(InterfaceList<I>* list)
    {
        LONG count = 0;
        if (FAILED(Value(&count).m_hr))
            return *this;
        if (count < 0)
            m_hr = E_FAIL;
        for (LONG i = 0; i < count && SUCCEEDED(m_hr); ++i) {
            ComPtr<I> entry;
            if (SUCCEEDED(m_hr = LoadObject(entry.PutVoid(), IidOf<I>::value, m_stream)) &&
                !list->Put(list->Count(), entry.Get()))
                m_hr = E_OUTOFMEMORY;
        }
        return *this;
    }
    StreamReader& Text(String* field)
    {
        if (SUCCEEDED(m_hr))
            m_hr = field->Read(m_stream);
        return *this;
    }
    // By reference: the address of a Variant is a plain VARIANT*.
    StreamReader& Value(Variant& field)
    {
        if (SUCCEEDED(m_hr))
            m_hr = field.Read(m_stream);
        return *this;
    }
    // Two counts and, when both are positive, a record that is read and dropped.
    StreamReader& Tail()
    {
        LONG first = 0, second = 0;
        if (FAILED(Value(&first).Value(&second).m_hr) || first <= 0 || second <= 0)
            return *this;
        ComPtr<IUnknown> dropped;
        m_hr = LoadObject(dropped.PutVoid(), IID_IUnknown, m_stream);
        return *this;
    }
    HRESULT Result() const { return SUCCEEDED(m_hr) ? S_OK : m_hr; }

private:
    IStream* m_stream;
    HRESULT m_hr = S_OK;
};

// The position of element name in data; -1 when data holds none.
LONG FindElement(IXMLSerializeData* data, LPCWSTR name)
{
    LONG index = -1;
    return data->Find(name, &index) == S_OK ? index : -1;
}

template <class T, class Reader>
HRESULT ReadElement(IXMLSerializeData* data, LPCWSTR name, T* field, Reader read)
{
    const LONG index = FindElement(data, name);
    if (index < 0)
        return S_OK;
    T value{};
    HRESULT hr = (data->*read)(index, &value);
    if (SUCCEEDED(hr))
        *field = std::move(value);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT ReadInteger(IXMLSerializeData* data, LPCWSTR name, LONG* field)
{
    return ReadElement(data, name, field, &IXMLSerializeData::GetInteger);
}

HRESULT ReadDouble(IXMLSerializeData* data, LPCWSTR name, double* field)
{
    return ReadElement(data, name, field, &IXMLSerializeData::GetDouble);
}

// The text of element name.
HRESULT ReadText(IXMLSerializeData* data, LPCWSTR name, String* field)
{
    BString text;
    const LONG index = FindElement(data, name);
    if (index < 0)
        return S_OK;
    HRESULT hr = data->GetString(index, &text);
    if (FAILED(hr))
        return hr;
    *field = static_cast<BSTR>(text);
    return S_OK;
}

// The object of element name read as the platform's type typeName; the field is replaced by it
// (NULL when the element holds none, or one that does not answer I).
template <class I>
HRESULT ReadObjectElement(IXMLSerializeData* data, LPCWSTR name, LPCWSTR typeName, ComPtr<I>* field)
{
    const LONG index = FindElement(data, name);
    if (index < 0)
        return S_OK;
    ComPtr<IUnknown> object;
    HRESULT hr = data->GetObject(index, c_xml_ns_tovi, typeName, object.Put());
    if (FAILED(hr))
        return hr;
    *field = nullptr;
    if (object && FAILED(hr = object.As(field)) && hr != E_NOINTERFACE)
        DebugQueryInterfaceFailed(IidOf<I>::value, hr);
    return S_OK;
}

// The object member element of json read through the converter (typeName NULL: the member's
// own type), asked for I; NULL when it cannot be read.
template <class I>
ComPtr<I> ReadJSONObject(IRasterJSONConverter* converter, IJSONObjectEx* json, LPCWSTR element, LPCWSTR typeName)
{
    ComPtr<IUnknown> object;
    ComPtr<I> result;
    if (SUCCEEDED(converter->GetObjectW(json, AsJSONName(element), typeName, object.Put())) && object) {
        HRESULT hr = object.As(&result);
        if (FAILED(hr) && hr != E_NOINTERFACE)
            DebugQueryInterfaceFailed(IidOf<I>::value, hr);
    }
    return result;
}

bool HasMember(IJSONObject* json, LPCWSTR element)
{
    VARIANT_BOOL exists = VARIANT_FALSE;
    json->Exists(AsJSONName(element), &exists);
    return exists == VARIANT_TRUE;
}

// The entries of a platform statistics or histogram array put in by index.
template <class Array, class I>
void PutEntries(IUnknown* object, InterfaceList<I>* list)
{
    auto array = QueryTo<Array>(object);
    LONG count = 0;
    if (!array || FAILED(array->get_Count(&count)))
        return;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<I> entry;
        if (SUCCEEDED(array->get_Element(i, entry.Put())))
            PutEntry(list, i, entry.Get());
    }
}

// A new platform statistics or histogram array of the entries that are not NULL (NULL when none
// can be made).
template <class Array, class I>
ComPtr<Array> NewValueArray(REFCLSID clsid, const InterfaceList<I>& list)
{
    ComPtr<Array> array;
    if (FAILED(CreateObject(clsid, &array)))
        return nullptr;
    for (LONG i = 0; i < list.Count(); ++i)
        if (list[i])
            array->Add(list[i]);
    return array;
}

}  // namespace

RasterInfo::RasterInfo(IUnknown* outer) : ComClass(outer)
{
    CreateObject(CLSID_Envelope, &m_extent);
}

RasterInfo::~RasterInfo() = default;

// ---- Geometry -------------------------------------------------------------------------------

HRESULT RasterInfo::get_Origin(IPoint** origin)
{
    if (!origin)
        return E_POINTER;
    if (!m_origin && m_extent)
        m_extent->get_UpperLeft(m_origin.Put());
    m_origin.CopyTo(origin);
    return S_OK;
}

HRESULT RasterInfo::putref_Origin(IPoint* origin) { return PutShared(&m_origin, origin); }

HRESULT RasterInfo::get_GeodataXform(IGeodataXform** xform) { return GetShared(m_geodataXform, xform); }

HRESULT RasterInfo::putref_GeodataXform(IGeodataXform* xform) { return PutShared(&m_geodataXform, xform); }

HRESULT RasterInfo::get_SpatialReference(ISpatialReference** spatialReference)
{
    if (!spatialReference)
        return E_POINTER;
    if (m_geodataXform)
        return m_geodataXform->get_SpatialReference(spatialReference);
    *spatialReference = nullptr;
    return S_OK;
}

HRESULT RasterInfo::get_Extent(IEnvelope** extent)
{
    if (!extent)
        return E_POINTER;
    *extent = m_extent ? CopyOf(m_extent.Get()).Detach() : nullptr;
    return S_OK;
}

HRESULT RasterInfo::put_Extent(IEnvelope* extent)
{
    m_extent = extent ? CopyOf(extent) : nullptr;
    return S_OK;
}

HRESULT RasterInfo::get_NativeSpatialReference(ISpatialReference** spatialReference)
{
    return GetShared(m_nativeSpatialReference, spatialReference);
}

HRESULT RasterInfo::putref_NativeSpatialReference(ISpatialReference* spatialReference)
{
    return PutShared(&m_nativeSpatialReference, spatialReference);
}

HRESULT RasterInfo::get_NativeExtent(IEnvelope** extent)
{
    if (!extent)
        return E_POINTER;
    *extent = m_nativeExtent ? CopyOf(m_nativeExtent.Get()).Detach() : nullptr;
    return S_OK;
}

HRESULT RasterInfo::put_NativeExtent(IEnvelope* extent)
{
    m_nativeExtent = extent ? CopyOf(extent) : nullptr;
    return S_OK;
}

HRESULT RasterInfo::get_CellSize(IPnt** cellSize)
{
    if (!cellSize)
        return E_POINTER;
    *cellSize = nullptr;
    return NewPair(m_cellSizeX, m_cellSizeY, cellSize);
}

HRESULT RasterInfo::put_CellSize(IPnt* cellSize)
{
    double x = 0, y = 0;
    if (cellSize)
        cellSize->QueryCoords(&x, &y);
    m_cellSizeX = x;
    m_cellSizeY = y;
    return S_OK;
}

HRESULT RasterInfo::get_Width(LONG* width)
{
    if (!width)
        return E_POINTER;
    double size = NAN;
    if (m_cellSizeX <= 0 || !m_extent || FAILED(m_extent->get_Width(&size)))
        return E_PENDING;
    return CellCount(size / m_cellSizeX, width);
}

HRESULT RasterInfo::get_Height(LONG* height)
{
    if (!height)
        return E_POINTER;
    double size = NAN;
    if (m_cellSizeY <= 0 || !m_extent || FAILED(m_extent->get_Height(&size)))
        return E_PENDING;
    return CellCount(size / m_cellSizeY, height);
}

HRESULT RasterInfo::get_MaximumCellSize(IPnt** cellSize)
{
    if (!cellSize)
        return E_POINTER;
    *cellSize = nullptr;
    if (!m_maximumCellSize)
        return S_FALSE;
    double x = 0, y = 0;
    m_maximumCellSize->QueryCoords(&x, &y);
    return NewPair(x, y, cellSize);
}

HRESULT RasterInfo::put_MaximumCellSize(IPnt* cellSize)
{
    if (!cellSize) {
        m_maximumCellSize = nullptr;
        return S_OK;
    }
    double x = 0, y = 0;
    cellSize->QueryCoords(&x, &y);
    if (!m_maximumCellSize) {
        HRESULT hr = CreateObject(CLSID_Pnt, &m_maximumCellSize);
        if (FAILED(hr))
            return hr;
    }
    return m_maximumCellSize->SetCoords(x, y);
}

// ---- Pixel layout and pyramids --------------------------------------------------------------

HRESULT RasterInfo::get_BlockWidth(LONG* width) { return GetOut(m_blockWidth, width); }

HRESULT RasterInfo::put_BlockWidth(LONG width)
{
    m_blockWidth = width;
    return S_OK;
}

HRESULT RasterInfo::get_BlockHeight(LONG* height) { return GetOut(m_blockHeight, height); }

HRESULT RasterInfo::put_BlockHeight(LONG height)
{
    m_blockHeight = height;
    return S_OK;
}

HRESULT RasterInfo::get_FirstPyramidLevel(LONG* level) { return GetOut(m_firstPyramidLevel, level); }

HRESULT RasterInfo::put_FirstPyramidLevel(LONG level)
{
    m_firstPyramidLevel = level;
    return S_OK;
}

HRESULT RasterInfo::get_MaximumPyramidLevel(LONG* level) { return GetOut(m_maximumPyramidLevel, level); }

HRESULT RasterInfo::put_MaximumPyramidLevel(LONG level)
{
    m_maximumPyramidLevel = level;
    return S_OK;
}

HRESULT RasterInfo::get_BandCount(LONG* count) { return GetOut(m_bandCount, count); }

HRESULT RasterInfo::put_BandCount(LONG count)
{
    if (!IsPossibleBandCount(count))
        return E_INVALIDARG;
    m_bandCount = count;
    return S_OK;
}

HRESULT RasterInfo::get_PixelType(rstPixelType* pixelType) { return GetOut(m_pixelType, pixelType); }

HRESULT RasterInfo::put_PixelType(rstPixelType pixelType)
{
    if (pixelType < PT_UNKNOWN || pixelType > PT_CLONG)
        return E_INVALIDARG;
    m_pixelType = pixelType;
    return S_OK;
}

HRESULT RasterInfo::get_Resampling(VARIANT_BOOL* resampling) { return GetOut(m_resampling, resampling); }

HRESULT RasterInfo::put_Resampling(VARIANT_BOOL resampling)
{
    m_resampling = resampling;
    return S_OK;
}

HRESULT RasterInfo::get_SupportBandSelection(VARIANT_BOOL* support)
{
    return GetOut(m_supportBandSelection, support);
}

HRESULT RasterInfo::put_SupportBandSelection(VARIANT_BOOL support)
{
    m_supportBandSelection = support;
    return S_OK;
}

HRESULT RasterInfo::get_Format(BSTR* format) { return GetOutText(m_format.str(), format); }

HRESULT RasterInfo::put_Format(LPCWSTR format)
{
    return GuardedCall([&] {
        m_format = format;
        for (const CacheFormat& cache : c_cacheFormats)
            if (_wcsicmp(m_format, cache.format) == 0)
                return put_CompressionType(cache.compressionType);
        return S_OK;
    });
}

HRESULT RasterInfo::get_CompressionType(BSTR* compressionType)
{
    return GetOutText(m_compressionType.str(), compressionType);
}

HRESULT RasterInfo::put_CompressionType(LPCWSTR compressionType)
{
    return GuardedCall([&] {
        m_compressionType = compressionType;
        return S_OK;
    });
}

HRESULT RasterInfo::get_PyramidResamplingType(rstResamplingTypes* type)
{
    return GetOut(m_pyramidResamplingType, type);
}

HRESULT RasterInfo::put_PyramidResamplingType(rstResamplingTypes type)
{
    m_pyramidResamplingType = type;
    return S_OK;
}

HRESULT RasterInfo::get_PacketSize(LONG* size) { return GetOut(m_packetSize, size); }

HRESULT RasterInfo::put_PacketSize(LONG size)
{
    if (size <= 0)
        return E_INVALIDARG;
    m_packetSize = size;
    return S_OK;
}

HRESULT RasterInfo::get_CompressionQuality(LONG* quality) { return GetOut(m_compressionQuality, quality); }

HRESULT RasterInfo::put_CompressionQuality(LONG quality)
{
    m_compressionQuality = quality;
    return S_OK;
}

// ---- NoData ---------------------------------------------------------------------------------

HRESULT RasterInfo::get_NoData(VARIANT* noData)
{
    if (!noData)
        return E_POINTER;
    VariantInit(noData);
    return VariantCopy(noData, &m_noData);
}

HRESULT RasterInfo::put_NoData(VARIANT noData)
{
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = VariantCopy(&copy, &noData);
    if (SUCCEEDED(hr))
        TakeNoData(&copy);
    return hr;
}

void RasterInfo::TakeNoData(VARIANT* value)
{
    VARIANT* slot = &m_noData;  // drops the wrapper's conversion cache
    VariantClear(slot);
    *slot = *value;
    VariantInit(value);
}

HRESULT RasterInfo::get_NoData(IVariantArray** values)
{
    if (!values)
        return E_POINTER;
    if (m_noData.vt == VT_EMPTY)
        return S_FALSE;
    ComPtr<IVariantArray> array;
    HRESULT hr = CreateObject(CLSID_VarArray, &array);
    if (FAILED(hr))
        return hr;
    if (!(m_noData.vt & VT_ARRAY)) {
        if (FAILED(hr = array->Add(m_noData)))
            return hr;
        *values = array.Detach();
        return S_OK;
    }
    // Storage order runs out at the array's end, so the first index beyond it ends the walk.
    for (LONG band = 0; band < m_bandCount; ++band) {
        VARIANT element;
        const HRESULT found = GetSafeArrayElement(m_noData, band, &element);
        if (found == DISP_E_BADINDEX)
            break;
        if (found == S_OK) {
            WidenUnsigned(&element);
            hr = array->Add(element);
        }
        VariantClear(&element);
        if (FAILED(hr))
            return hr;
    }
    *values = array.Detach();
    return S_OK;
}

HRESULT RasterInfo::put_NoData(IVariantArray* values)
{
    LONG count = 0;
    if (!values || FAILED(values->get_Count(&count)) || count <= 0)
        return S_OK;
    return SetNoDataFrom(count, [&](LONG i, VARIANT* value) { return values->get_Element(i, value); });
}

template <class ElementReader>
HRESULT RasterInfo::SetNoDataFrom(LONG count, ElementReader read)
{
    return GuardedCall([&] {
        BaseArray<VARIANT> values;
        HRESULT hr = S_OK;
        for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
            VARIANT value;
            VariantInit(&value);
            if (SUCCEEDED(hr = read(i, &value)) && !values.Insert(value, -1))
                hr = E_OUTOFMEMORY;
            if (FAILED(hr))
                VariantClear(&value);
        }
        if (SUCCEEDED(hr)) {
            VARIANT made;
            VariantInit(&made);
            hr = MakeNoData(values.Buffer(), values.Count(), values[values.Count() - 1].vt, &made);
            if (SUCCEEDED(hr))
                TakeNoData(&made);
        }
        for (LONG i = 0; i < values.Count(); ++i)
            VariantClear(&values[i]);
        return hr;
    });
}

// ---- Statistics, histograms and shared objects ----------------------------------------------

HRESULT RasterInfo::RemoveStatsHistograms()
{
    m_statistics.Clear();
    m_histograms.Clear();
    return S_OK;
}

HRESULT RasterInfo::get_Statistics(LONG band, IRasterStatistics** statistics)
{
    return GetEntry(m_statistics, band, statistics);
}

HRESULT RasterInfo::putref_Statistics(LONG band, IRasterStatistics* statistics)
{
    return PutEntry(&m_statistics, band, statistics);
}

HRESULT RasterInfo::get_Histogram(LONG band, IRasterHistogram** histogram)
{
    return GetEntry(m_histograms, band, histogram);
}

HRESULT RasterInfo::putref_Histogram(LONG band, IRasterHistogram* histogram)
{
    return PutEntry(&m_histograms, band, histogram);
}

HRESULT RasterInfo::get_LODInfos(IRasterLODInfos** lodInfos) { return GetShared(m_lodInfos, lodInfos); }

HRESULT RasterInfo::putref_LODInfos(IRasterLODInfos* lodInfos) { return PutShared(&m_lodInfos, lodInfos); }

HRESULT RasterInfo::get_Colormap(IRasterColormap** colormap) { return GetShared(m_colormap, colormap); }

HRESULT RasterInfo::putref_Colormap(IRasterColormap* colormap) { return PutShared(&m_colormap, colormap); }

HRESULT RasterInfo::get_AttributeTable(ITable** table)
{
    HRESULT hr = m_attributeTable.CopyTo(table);
    return SUCCEEDED(hr) && !m_attributeTable ? S_FALSE : hr;
}

HRESULT RasterInfo::putref_AttributeTable(ITable* table)
{
    m_attributeTable.Put(table);
    return S_OK;
}

HRESULT RasterInfo::get_PixelResampler(IPixelResampler** resampler) { return m_pixelResampler.CopyTo(resampler); }

HRESULT RasterInfo::putref_PixelResampler(IPixelResampler* resampler)
{
    m_pixelResampler.Put(resampler);
    return S_OK;
}

HRESULT RasterInfo::get_Properties(IPropertySet** properties) { return GetShared(m_properties, properties); }

HRESULT RasterInfo::putref_Properties(IPropertySet* properties) { return PutShared(&m_properties, properties); }

// ---- Filling from a raster ------------------------------------------------------------------

HRESULT RasterInfo::Init(IRaster* raster)
{
    auto raster2 = QueryTo<IRaster2>(raster);
    auto impl = QueryTo<IRasterImpl>(raster);
    if (!raster2 || !impl)
        return E_INVALIDARG;
    return GuardedCall([&] {
        Got(raster2.Get(), &IRaster2::get_AttributeTable, &m_attributeTable);
        m_colormap = Got(raster2.Get(), &IRaster2::get_Colormap);
        if (auto dataset = Got(raster2.Get(), &IRaster2::get_RasterDataset))
            InitFromDataset(dataset.Get());
        else if (QueryPyramidInfo(raster) != S_OK)
            m_resampling = VARIANT_TRUE;

        put_Extent(Got(impl.Get(), &IRasterImpl::get_Extent).Get());
        m_bandCount = Got(impl.Get(), &IRasterImpl::get_BandCount, m_bandCount);
        auto cellSize = Got(impl.Get(), &IRasterImpl::get_CellSize);
        if (!cellSize)
            return E_FAIL;
        cellSize->QueryCoords(&m_cellSizeX, &m_cellSizeY);
        m_pixelType = Got(impl.Get(), &IRasterImpl::get_PixelType, m_pixelType);
        VARIANT noData;
        VariantInit(&noData);
        if (SUCCEEDED(impl->get_NoData(&noData)))
            TakeNoData(&noData);
        VariantClear(&noData);
        put_NativeExtent(Got(impl.Get(), &IRasterImpl::get_Extent).Get());
        m_nativeSpatialReference = Got(impl.Get(), &IRasterImpl::get_SpatialReference);
        if (auto bands = QueryTo<IRasterBandCollection>(raster))
            AppendBandStatistics(bands.Get());
        return S_OK;
    });
}

void RasterInfo::InitFromDataset(IRasterDataset* dataset)
{
    if (auto dataset3 = QueryTo<IRasterDataset3>(dataset)) {
        m_lodInfos = Got(dataset3.Get(), &IRasterDataset3::get_LODInfos);
        m_blockWidth = Got(dataset3.Get(), &IRasterDataset3::get_BlockWidth, m_blockWidth);
        m_blockHeight = Got(dataset3.Get(), &IRasterDataset3::get_BlockHeight, m_blockHeight);
        m_firstPyramidLevel = Got(dataset3.Get(), &IRasterDataset3::get_FirstPyramidLevel, m_firstPyramidLevel);
        m_maximumPyramidLevel =
            Got(dataset3.Get(), &IRasterDataset3::get_MaximumPyramidLevel, m_maximumPyramidLevel);
        if (auto pyramid = QueryTo<IRasterPyramid2>(dataset))
            m_pyramidResamplingType =
                Got(pyramid.Get(), &IRasterPyramid2::get_PyramidResamplingMethod, m_pyramidResamplingType);
    }
    if (auto functionDataset = QueryTo<IFunctionRasterDataset>(dataset)) {
        auto info = QueryTo<IRasterInfo2>(Got(functionDataset.Get(), &IFunctionRasterDataset::get_RasterInfo).Get());
        if (info)
            m_maximumCellSize = Got(info.Get(), &IRasterInfo2::get_MaximumCellSize);
    }
    if (auto impl = QueryTo<IRasterDatasetImpl>(dataset))
        m_resampling = Got(impl.Get(), &IRasterDatasetImpl::CanResample, m_resampling);
}

void RasterInfo::AppendBandStatistics(IRasterBandCollection* bands)
{
    for (LONG index = 0; index < m_bandCount; ++index) {
        ComPtr<IRasterBand> band;
        if (FAILED(bands->Item(index, band.Put())) || !band)
            break;
        if (Got(band.Get(), &IRasterBand::HasStatistics, VARIANT_BOOL(VARIANT_FALSE)) == VARIANT_TRUE)
            m_statistics.Put(m_statistics.Count(), Got(band.Get(), &IRasterBand::get_Statistics).Get());
        auto bandImpl = QueryTo<IRasterBandImpl>(band.Get());
        if (bandImpl &&
            Got(bandImpl.Get(), &IRasterBandImpl::HasHistogram, VARIANT_BOOL(VARIANT_FALSE)) == VARIANT_TRUE)
            m_histograms.Put(m_histograms.Count(), Got(bandImpl.Get(), &IRasterBandImpl::get_Histogram).Get());
    }
}

HRESULT RasterInfo::QueryPyramidInfo(IRaster* raster)
{
    auto bands = QueryTo<IRasterBandCollection>(raster);
    if (!bands)
        return E_INVALIDARG;
    LONG count = 0;
    bands->get_Count(&count);
    // Block width, block height, first and maximum pyramid level.
    LONG kept[4] = {-1, -1, -1, -1};
    ComPtr<IRasterLODInfos> lodInfos;
    for (LONG index = 0; index < count; ++index) {
        ComPtr<IRasterBand> band;
        if (FAILED(bands->Item(index, band.Put())) || !band)
            return E_FAIL;
        auto dataset = QueryTo<IRasterDataset3>(Got(band.Get(), &IRasterBand::get_RasterDataset).Get());
        if (!dataset)
            return S_FALSE;
        const LONG values[4] = {Got(dataset.Get(), &IRasterDataset3::get_BlockWidth, -1),
                                Got(dataset.Get(), &IRasterDataset3::get_BlockHeight, -1),
                                Got(dataset.Get(), &IRasterDataset3::get_FirstPyramidLevel, -1),
                                Got(dataset.Get(), &IRasterDataset3::get_MaximumPyramidLevel, -1)};
        for (int i = 0; i < 4; ++i)
            if (kept[i] > 0 && kept[i] != values[i])
                return S_FALSE;
        std::copy(std::begin(values), std::end(values), kept);
        if (index == 0)
            lodInfos = Got(dataset.Get(), &IRasterDataset3::get_LODInfos);
        // Taken band by band, even when a later band ends the scan.
        if (auto pyramid = dataset.As<IRasterPyramid2>())
            m_pyramidResamplingType =
                Got(pyramid.Get(), &IRasterPyramid2::get_PyramidResamplingMethod, m_pyramidResamplingType);
    }
    m_blockWidth = kept[0];
    m_blockHeight = kept[1];
    m_firstPyramidLevel = kept[2];
    m_maximumPyramidLevel = kept[3];
    m_lodInfos = std::move(lodInfos);
    return S_OK;
}

// ---- Copies ---------------------------------------------------------------------------------

HRESULT RasterInfo::Clone(IClone** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    ComPtr<IClone> clone;
    HRESULT hr = CreateObject(CLSID_RasterInfo, &clone);
    if (FAILED(hr) || FAILED(hr = clone->Assign(this)))
        return hr;
    *copy = clone.Detach();
    return S_OK;
}

HRESULT RasterInfo::Assign(IClone* source)
{
    auto info = QueryTo<IRasterInfo3>(source);
    if (!info)
        return E_INVALIDARG;
    return GuardedCall([&] {
        AssignFrom(info.Get());
        return S_OK;
    });
}

// Each value is fetched before the field changes, so that a raster info can be assigned from
// itself.
void RasterInfo::AssignFrom(IRasterInfo3* source)
{
    m_origin = Got(source, &IRasterInfo::get_Origin);
    m_blockWidth = Got(source, &IRasterInfo::get_BlockWidth, m_blockWidth);
    m_blockHeight = Got(source, &IRasterInfo::get_BlockHeight, m_blockHeight);
    m_firstPyramidLevel = Got(source, &IRasterInfo::get_FirstPyramidLevel, m_firstPyramidLevel);
    m_maximumPyramidLevel = Got(source, &IRasterInfo::get_MaximumPyramidLevel, m_maximumPyramidLevel);
    m_geodataXform = Got(source, &IRasterInfo::get_GeodataXform);
    m_extent = Got(source, &IRasterInfo::get_Extent);
    m_nativeSpatialReference = Got(source, &IRasterInfo::get_NativeSpatialReference);
    m_nativeExtent = Got(source, &IRasterInfo::get_NativeExtent);
    m_bandCount = Got(source, &IRasterInfo::get_BandCount, m_bandCount);
    m_pixelType = Got(source, &IRasterInfo::get_PixelType, m_pixelType);
    VARIANT noData;
    VariantInit(&noData);
    source->get_NoData(&noData);
    TakeNoData(&noData);
    if (auto cellSize = Got(source, &IRasterInfo::get_CellSize))
        cellSize->QueryCoords(&m_cellSizeX, &m_cellSizeY);
    m_resampling = Got(source, &IRasterInfo::get_Resampling, m_resampling);
    m_supportBandSelection = Got(source, &IRasterInfo::get_SupportBandSelection, m_supportBandSelection);
    BString format;
    source->get_Format(&format);
    put_Format(format);
    m_lodInfos = Got(source, &IRasterInfo2::get_LODInfos);
    m_colormap = Got(source, &IRasterInfo2::get_Colormap);
    Got(source, &IRasterInfo2::get_AttributeTable, &m_attributeTable);
    // Every band's entry is taken, NULL ones too, so that the entries stay at their bands' places.
    // The copy ends where both lists of the source end, however large the band count.
    for (LONG band = 0; band < m_bandCount; ++band) {
        ComPtr<IRasterStatistics> statistics;
        ComPtr<IRasterHistogram> histogram;
        const HRESULT statisticsFound = source->get_Statistics(band, statistics.Put());
        const HRESULT histogramFound = source->get_Histogram(band, histogram.Put());
        if (FAILED(statisticsFound) && FAILED(histogramFound))
            break;
        if (SUCCEEDED(statisticsFound))
            putref_Statistics(band, statistics.Get());
        if (SUCCEEDED(histogramFound))
            putref_Histogram(band, histogram.Get());
    }
    Got(source, &IRasterInfo2::get_PixelResampler, &m_pixelResampler);
    m_maximumCellSize = Got(source, &IRasterInfo2::get_MaximumCellSize);
    m_pyramidResamplingType = Got(source, &IRasterInfo3::get_PyramidResamplingType, m_pyramidResamplingType);
    m_packetSize = Got(source, &IRasterInfo3::get_PacketSize, m_packetSize);
    m_compressionQuality = Got(source, &IRasterInfo3::get_CompressionQuality, m_compressionQuality);
    m_properties = Got(source, &IRasterInfo3::get_Properties);
}

HRESULT RasterInfo::IsEqual(IClone* other, VARIANT_BOOL* equal) { return IsIdentical(other, equal); }

HRESULT RasterInfo::IsIdentical(IClone* other, VARIANT_BOOL* identical)
{
    if (!identical)
        return E_POINTER;
    bool same = other == static_cast<IClone*>(this);
    if (!same && other) {
        auto otherIdentity = QueryTo<IUnknown>(other);
        same = otherIdentity && otherIdentity == QueryTo<IUnknown>(static_cast<IClone*>(this));
    }
    *identical = same ? VARIANT_TRUE : VARIANT_FALSE;
    return same ? S_OK : S_FALSE;
}

// ---- Stream form ----------------------------------------------------------------------------

HRESULT RasterInfo::GetClassID(CLSID* clsid) { return GetCLSID(clsid); }

HRESULT RasterInfo::IsDirty() { return S_OK; }

HRESULT RasterInfo::GetSizeMax(ULARGE_INTEGER*) { return E_NOTIMPL; }

HRESULT RasterInfo::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_POINTER;
    const short version = SaveVersion(stream, c_supportedVersions);
    if (version <= 0)
        return E_FAIL;
    StreamWriter writer(stream, clearDirty);
    writer.Value(version)
        .Object(m_geodataXform.Get())
        .Object(m_extent.Get())
        .Object(m_nativeSpatialReference.Get())
        .Object(m_nativeExtent.Get())
        .Value(m_cellSizeX)
        .Value(m_cellSizeY)
        .Value(m_bandCount)
        .Value(static_cast<LONG>(m_pixelType))
        .Value(m_noData)
        .Value(m_blockWidth)
        .Value(m_blockHeight)
        .Value(m_firstPyramidLevel)
        .Value(m_maximumPyramidLevel)
        .Value(m_resampling)
        .Object(m_origin.Get())
        .Text(m_format)
        .Objects(m_statistics)
        .Objects(m_histograms)
        .Object(m_colormap.Get())
        .Object(m_maximumCellSize.Get());
    if (version >= 7)
        writer.Value(static_cast<LONG>(m_pyramidResamplingType));
    // The tail of version 8: two zero counts, which announce no further record.
    if (version >= 8)
        writer.Value(LONG{0}).Value(LONG{0});
    return writer.Result();
}

HRESULT RasterInfo::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    short version = 0;
    HRESULT hr = AfStreamReadValue(stream, &version);
    if (FAILED(hr))
        return hr;
    // No version below 1 was ever written.
    if (version < 1 || version > c_newestStreamVersion)
        return E_FAIL;
    StreamReader reader(stream);
    reader.Object(&m_geodataXform)
        .Object(&m_extent)
        .Object(&m_nativeSpatialReference)
        .Object(&m_nativeExtent)
        .Value(&m_cellSizeX)
        .Value(&m_cellSizeY)
        .Value(&m_bandCount)
        .Int32(&m_pixelType)
        .Value(m_noData)
        .Value(&m_blockWidth)
        .Value(&m_blockHeight)
        .Value(&m_firstPyramidLevel)
        .Value(&m_maximumPyramidLevel)
        .Value(&m_resampling);
    if (version >= 2)
        reader.Object(&m_origin);
    if (version >= 3)
        reader.Text(&m_format);
    if (version >= 4)
        reader.Objects(&m_statistics).Objects(&m_histograms);
    if (version >= 5)
        reader.Object(&m_colormap);
    if (version >= 6)
        reader.Object(&m_maximumCellSize);
    if (version >= 7)
        reader.Int32(&m_pyramidResamplingType);
    if (version >= 8)
        reader.Tail();
    hr = reader.Result();
    return SUCCEEDED(hr) && !IsPossibleBandCount(m_bandCount) ? E_FAIL : hr;
}

HRESULT RasterInfo::IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported)
{
    return GetOut<VARIANT_BOOL>(version > toviGravonVersion3 ? VARIANT_TRUE : VARIANT_FALSE, supported);
}

HRESULT RasterInfo::ConvertToSupportedObject(toviGravonVersion, IUnknown** converted)
{
    return GetOut<IUnknown*>(nullptr, converted);
}

// ---- XML form -------------------------------------------------------------------------------

HRESULT RasterInfo::Serialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    return GuardedCall([&] {
        data->put_TypeName(c_xml_type_RasterInfo);
        data->put_TypeNamespace(XmlNamespaceUtil::GetDocumentNamespace(data));
        if (m_origin)
            data->AddObject(c_xml_element_Origin, m_origin.Get());
        data->AddInteger(c_xml_element_BlockWidth, m_blockWidth);
        data->AddInteger(c_xml_element_BlockHeight, m_blockHeight);
        data->AddDouble(c_xml_element_CellsizeX, m_cellSizeX);
        data->AddDouble(c_xml_element_CellsizeY, m_cellSizeY);
        if (m_geodataXform)
            data->AddObject(c_xml_element_GeodataXform, m_geodataXform.Get());
        if (m_extent)
            data->AddObject(c_xml_element_Extent, m_extent.Get());
        if (m_nativeSpatialReference)
            data->AddObject(c_xml_element_NativeSpatialReference, m_nativeSpatialReference.Get());
        if (m_nativeExtent)
            data->AddObject(c_xml_element_NativeExtent, m_nativeExtent.Get());
        data->AddInteger(c_xml_element_BandCount, m_bandCount);
        data->AddString(c_xml_element_PixelType, ConvertPixelTypeToXMLString(m_pixelType));
        ComPtr<IVariantArray> noData;
        if (get_NoData(noData.Put()) == S_OK)
            data->AddObject(c_xml_element_NoData, noData.Get());
        data->AddInteger(c_xml_element_FirstPyramidLevel, m_firstPyramidLevel);
        data->AddInteger(c_xml_element_MaximumPyramidLevel, m_maximumPyramidLevel);
        data->AddString(c_xml_element_Format, m_format);
        return S_OK;
    });
}

HRESULT RasterInfo::Deserialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    return GuardedCall([&] {
        String pixelType;
        bool hasPixelType = FindElement(data, c_xml_element_PixelType) >= 0;
        ComPtr<IVariantArray> noData;
        HRESULT hr;
        if (FAILED(hr = ReadObjectElement(data, c_xml_element_Origin, c_xml_type_Point, &m_origin)) ||
            FAILED(hr = ReadInteger(data, c_xml_element_BlockWidth, &m_blockWidth)) ||
            FAILED(hr = ReadInteger(data, c_xml_element_BlockHeight, &m_blockHeight)) ||
            FAILED(hr = ReadDouble(data, c_xml_element_CellsizeX, &m_cellSizeX)) ||
            FAILED(hr = ReadDouble(data, c_xml_element_CellsizeY, &m_cellSizeY)) ||
            FAILED(hr = ReadObjectElement(data, c_xml_element_GeodataXform, c_xml_type_GeodataXform,
                                          &m_geodataXform)) ||
            FAILED(hr = ReadObjectElement(data, c_xml_element_Extent, c_xml_type_Envelope, &m_extent)) ||
            FAILED(hr = ReadObjectElement(data, c_xml_element_NativeSpatialReference, c_xml_type_SpatialReference,
                                          &m_nativeSpatialReference)) ||
            FAILED(hr = ReadObjectElement(data, c_xml_element_NativeExtent, c_xml_type_Envelope, &m_nativeExtent)) ||
            FAILED(hr = ReadInteger(data, c_xml_element_BandCount, &m_bandCount)) ||
            FAILED(hr = ReadText(data, c_xml_element_PixelType, &pixelType)))
            return hr;
        if (!IsPossibleBandCount(m_bandCount))
            return E_INVALIDARG;
        if (hasPixelType)
            m_pixelType = static_cast<rstPixelType>(ConvertXMLStringToPixelType(pixelType));
        if (FAILED(hr = ReadObjectElement(data, c_xml_element_NoData, c_xml_type_ArrayOfVariant, &noData)))
            return hr;
        put_NoData(noData.Get());
        if (FAILED(hr = ReadInteger(data, c_xml_element_FirstPyramidLevel, &m_firstPyramidLevel)) ||
            FAILED(hr = ReadInteger(data, c_xml_element_MaximumPyramidLevel, &m_maximumPyramidLevel)) ||
            FAILED(hr = ReadText(data, c_xml_element_Format, &m_format)))
            return hr;
        return S_OK;
    });
}

HRESULT RasterInfo::get_MinNamespaceSupported(BSTR* typeNamespace)
{
    return GetOutText(c_xml_ns_tovi_10, typeNamespace);
}

// ---- JSON form ------------------------------------------------------------------------------

HRESULT RasterInfo::get_TypeName(BSTR* typeName) { return GetOutText(c_xml_type_RasterInfo, typeName); }

HRESULT RasterInfo::SerializeJSONObject(IJSONObjectEx* json)
{
    if (!json)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IRasterJSONConverter> converter;
        CreateObject(CLSID_RasterJSONConverter, &converter);
        // Object members go through the converter; without one they are left out.
        auto addObject = [&](LPCWSTR element, IUnknown* object) {
            if (converter)
                converter->AddObject(json, AsJSONName(element), object);
        };
        auto addLong = [&](LPCWSTR element, LONG value) { json->AddLong(AsJSONName(element), value); };
        auto addText = [&](LPCWSTR element, const String& text) { json->AddString(AsJSONName(element), text); };

        addObject(c_xml_element_Origin, m_origin.Get());
        addObject(c_xml_element_Extent, m_extent.Get());
        addObject(c_xml_element_GeodataXform, m_geodataXform.Get());
        // A cache describes its tiles' own grid, and an identity transformation adds nothing to
        // the extent: only a transformed raster keeps its native extent.
        if (m_format.Find(L"CACHE") != 0 && m_geodataXform && !QueryTo<IIdentityXform>(m_geodataXform.Get()))
            addObject(c_xml_element_NativeExtent, m_nativeExtent.Get());
        if (m_lodInfos)
            addObject(c_xml_element_LODInfos, m_lodInfos.Get());
        addLong(c_xml_element_BlockWidth, m_blockWidth);
        addLong(c_xml_element_BlockHeight, m_blockHeight);
        addLong(c_xml_element_BandCount, m_bandCount);
        addLong(c_xml_element_PixelType, m_pixelType);
        if (m_cellSizeX > 0 && m_cellSizeY > 0) {
            json->AddDouble(AsJSONName(c_xml_element_CellsizeX), m_cellSizeX);
            json->AddDouble(AsJSONName(c_xml_element_CellsizeY), m_cellSizeY);
        }
        addText(c_xml_element_Format, m_format);
        addText(c_xml_element_CompressionType, m_compressionType);
        addLong(c_xml_element_FirstPyramidLevel, m_firstPyramidLevel);
        addLong(c_xml_element_MaximumPyramidLevel, m_maximumPyramidLevel);
        addLong(c_xml_element_PacketSize, m_packetSize);
        addLong(c_xml_element_CompressionQuality, m_compressionQuality);
        addLong(c_xml_element_PyramidResamplingType, m_pyramidResamplingType);
        if (m_properties)
            addObject(c_xml_element_Properties, m_properties.Get());
        if (m_statistics.Count() > 0)
            addObject(c_xml_element_Statistics,
                      NewValueArray<IRasterStatisticsArray>(CLSID_RasterStatisticsArray, m_statistics).Get());
        if (m_histograms.Count() > 0)
            addObject(c_xml_element_Histograms,
                      NewValueArray<IRasterHistogramArray>(CLSID_RasterHistogramArray, m_histograms).Get());
        if (m_colormap)
            addObject(c_xml_element_Colormap, m_colormap.Get());
        return S_OK;
    });
}

HRESULT RasterInfo::DeserializeJSONObject(IJSONObjectEx* json)
{
    if (!json)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IRasterJSONConverter> converter;
        CreateObject(CLSID_RasterJSONConverter, &converter);
        if (converter)
            DeserializeJSONObjects(json, converter.Get());
        DeserializeJSONValues(json);
        return S_OK;
    });
}

void RasterInfo::DeserializeJSONObjects(IJSONObjectEx* json, IRasterJSONConverter* converter)
{
    m_origin = ReadJSONObject<IPoint>(converter, json, c_xml_element_Origin, c_xml_type_Point);
    m_extent = ReadJSONObject<IEnvelope>(converter, json, c_xml_element_Extent, c_xml_type_Envelope);
    m_geodataXform = ReadJSONObject<IGeodataXform>(converter, json, c_xml_element_GeodataXform, nullptr);
    if (HasMember(json, c_xml_element_NativeExtent))
        m_nativeExtent = ReadJSONObject<IEnvelope>(converter, json, c_xml_element_NativeExtent, nullptr);
    m_lodInfos = ReadJSONObject<IRasterLODInfos>(converter, json, c_xml_element_LODInfos, nullptr);
    m_properties = ReadJSONObject<IPropertySet>(converter, json, c_xml_element_Properties, c_xml_type_PropertySet);
    auto readArray = [&](LPCWSTR element, LPCWSTR typeName) {
        ComPtr<IUnknown> array;
        converter->GetObjectW(json, AsJSONName(element), typeName, array.Put());
        return array;
    };
    PutEntries<IRasterStatisticsArray>(
        readArray(c_xml_element_Statistics, c_xml_type_ArrayOfRasterStatistics).Get(), &m_statistics);
    PutEntries<IRasterHistogramArray>(
        readArray(c_xml_element_Histograms, c_xml_type_ArrayOfRasterHistogram).Get(), &m_histograms);
    m_colormap =
        ReadJSONObject<IRasterColormap>(converter, json, c_xml_element_Colormap, c_xml_type_RasterColormap);
}

void RasterInfo::DeserializeJSONValues(IJSONObjectEx* json)
{
    auto readLong = [&](LPCWSTR element, LONG* field) { GetLong(json, AsJSONName(element), field); };
    auto readText = [&](LPCWSTR element, String* field) {
        BString text;
        VARIANT_BOOL found = VARIANT_FALSE;
        if (SUCCEEDED(json->GetString(AsJSONName(element), &text, &found)) && found == VARIANT_TRUE)
            *field = static_cast<BSTR>(text);
    };
    readLong(c_xml_element_BlockWidth, &m_blockWidth);
    readLong(c_xml_element_BlockHeight, &m_blockHeight);
    LONG bandCount = m_bandCount;
    readLong(c_xml_element_BandCount, &bandCount);
    if (IsPossibleBandCount(bandCount))
        m_bandCount = bandCount;
    SetNoDataFromJSON(json);
    LONG pixelType = m_pixelType;
    readLong(c_xml_element_PixelType, &pixelType);
    m_pixelType = static_cast<rstPixelType>(pixelType);
    VARIANT_BOOL found = VARIANT_FALSE;
    if (FAILED(json->GetDouble(AsJSONName(c_xml_element_CellsizeX), &m_cellSizeX, &found)) || found != VARIANT_TRUE)
        json->GetDouble(L"dx", &m_cellSizeX, nullptr);
    if (FAILED(json->GetDouble(AsJSONName(c_xml_element_CellsizeY), &m_cellSizeY, &found)) || found != VARIANT_TRUE)
        json->GetDouble(L"dy", &m_cellSizeY, nullptr);
    readText(c_xml_element_Format, &m_format);
    readText(c_xml_element_CompressionType, &m_compressionType);
    readLong(c_xml_element_FirstPyramidLevel, &m_firstPyramidLevel);
    readLong(c_xml_element_MaximumPyramidLevel, &m_maximumPyramidLevel);
    readLong(c_xml_element_PacketSize, &m_packetSize);
    readLong(c_xml_element_CompressionQuality, &m_compressionQuality);
    LONG pyramidResamplingType = m_pyramidResamplingType;
    readLong(c_xml_element_PyramidResamplingType, &pyramidResamplingType);
    m_pyramidResamplingType = static_cast<rstResamplingTypes>(pyramidResamplingType);
}

// A number or text is NoData for all bands; an array of numbers gives one value per band. Any
// other member (null, an object, or an array MakeNoData cannot use) leaves NoData as it is.
void RasterInfo::SetNoDataFromJSON(IJSONObject* json)
{
    VARIANT value;
    VariantInit(&value);
    VARIANT_BOOL found = VARIANT_FALSE;
    if (FAILED(json->GetValue(AsJSONName(c_xml_element_NoData), &value, &found)) || found != VARIANT_TRUE ||
        value.vt == VT_NULL)
        return;
    if (value.vt != VT_UNKNOWN) {
        TakeNoData(&value);
        return;
    }
    LONG count = 0;
    auto array = QueryTo<IJSONArray>(value.punkVal);
    if (array && SUCCEEDED(array->get_Count(&count)) && count > 0)
        SetNoDataFrom(count, [&](LONG i, VARIANT* element) { return array->GetValue(i, element, nullptr); });
    VariantClear(&value);
}
