// The persisted forms of a raster info: its stream form, its XML form and its JSON form. Each
// holds its own subset of the fields; a field a form does not hold keeps its value when that form
// is read.
//
// Stream form: int16 version (1 .. 8 read, 6 .. 8 written); the geodata transformation, extent,
// native spatial reference and native extent (objects); cell size x and y (double); band count and
// pixel type (int32); NoData (Variant); block width and height, first and maximum pyramid level
// (int32); resampling (VARIANT_BOOL); [2: origin (object)]; [3: format (String)]; [4: the
// statistics, then the histograms, each an int32 count and that many objects]; [5: colormap
// (object)]; [6: maximum cell size (object)]; [7: pyramid resampling type (int32)]; [8: two int32
// counts, followed by a record when both are positive; written as two zeros].
#include "model/RasterInfo.h"

#include "interfaces/gdb.h"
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
#include "platform/raster/RasterLimits.h"
#include "runtime/CreateObject.h"
#include "runtime/QueryOptional.h"
#include "runtime/StreamVersion.h"

#include <utility>

namespace {

// Stream versions by document version: documents before version 4 cannot hold a raster info.
constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 6, 7, 8};
constexpr short c_newestStreamVersion = 8;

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
        // No Save writes a negative count: read as none, a damaged stream would load as sound.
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
        ComPtr<IRecordSet> dropped;
        m_hr = LoadObject(dropped.PutVoid(), IID_IRecordSet, m_stream);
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
    *field = QueryOptional<I>(object.Get());
    return S_OK;
}

// The object member element of json read through the converter (typeName NULL: the member's
// own type), asked for I; NULL when it cannot be read.
template <class I>
ComPtr<I> ReadJSONObject(IRasterJSONConverter* converter, IJSONObjectEx* json, LPCWSTR element, LPCWSTR typeName)
{
    ComPtr<IUnknown> object;
    if (FAILED(converter->GetObjectW(json, AsJSONName(element), typeName, object.Put())))
        return nullptr;
    return QueryOptional<I>(object.Get());
}

bool HasMember(IJSONObject* json, LPCWSTR element)
{
    VARIANT_BOOL exists = VARIANT_FALSE;
    json->Exists(AsJSONName(element), &exists);
    return exists == VARIANT_TRUE;
}

// The entries of a platform statistics or histogram array put in by index through put.
template <class Array, class I>
void PutEntries(IUnknown* object, RasterInfo* info, HRESULT (RasterInfo::*put)(LONG, I*))
{
    auto array = QueryTo<Array>(object);
    LONG count = 0;
    if (!array || FAILED(array->get_Count(&count)))
        return;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<I> entry;
        if (SUCCEEDED(array->get_Element(i, entry.Put())))
            (info->*put)(i, entry.Get());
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
    // A version refused or not read has read nothing and changes nothing: put back from a copy,
    // the description would hold new objects in place of the ones its callers hold.
    short version = 0;
    if (const HRESULT hr = ReadStreamVersion(stream, &version); FAILED(hr))
        return hr;
    // A stream cut short or refused part-way would leave a description mixing the fields it
    // already read with the old ones (a new extent over the old cell size, say), which no raster
    // has: the description is put back as it was instead. The stream form appends statistics
    // and histograms, so the lists are emptied before the description's own record puts its
    // entries back; otherwise the entries of the failed load would stay before them.
    return LoadKeepingOnFailure([&](IStream* record) { return Save(record, FALSE); },
                                [&] { return LoadRows(stream, version); },
                                [&](IStream* record) {
                                    RemoveStatsHistograms();
                                    return LoadFields(record);
                                });
}

HRESULT RasterInfo::ReadStreamVersion(IStream* stream, short* version)
{
    return ReadVersion(stream, {.newest = c_newestStreamVersion}, version);
}

HRESULT RasterInfo::LoadFields(IStream* stream)
{
    short version = 0;
    const HRESULT hr = ReadStreamVersion(stream, &version);
    return FAILED(hr) ? hr : LoadRows(stream, version);
}

HRESULT RasterInfo::LoadRows(IStream* stream, short version)
{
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
    const HRESULT hr = reader.Result();
    // A band count or pixel type that no raster can have is refused, not stored as read: every
    // reader of the description sizes per-band work by the one and dispatches kernels on the other.
    return SUCCEEDED(hr) && !(IsPossibleBandCount(m_bandCount) && IsPossiblePixelType(m_pixelType)) ? E_FAIL : hr;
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
        LONG bandCount = m_bandCount;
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
            FAILED(hr = ReadInteger(data, c_xml_element_BandCount, &bandCount)))
            return hr;
        // Refused rather than stored, as in the stream form: a band count no raster can have, a
        // pixel type text that names none. A count read is held before the pixel type is read.
        if (!IsPossibleBandCount(bandCount))
            return E_INVALIDARG;
        m_bandCount = bandCount;
        if (FAILED(hr = ReadText(data, c_xml_element_PixelType, &pixelType)))
            return hr;
        LONG type = m_pixelType;
        if (hasPixelType && !ReadXMLPixelType(pixelType, &type))
            return E_INVALIDARG;
        m_pixelType = static_cast<rstPixelType>(type);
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
        readArray(c_xml_element_Statistics, c_xml_type_ArrayOfRasterStatistics).Get(), this,
        &RasterInfo::putref_Statistics);
    PutEntries<IRasterHistogramArray>(
        readArray(c_xml_element_Histograms, c_xml_type_ArrayOfRasterHistogram).Get(), this,
        &RasterInfo::putref_Histogram);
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
    // A band count or pixel type that no raster can have is passed over, as any member that
    // cannot be read: stored, it would size per-band work and pick kernels by a hostile number.
    LONG bandCount = m_bandCount;
    readLong(c_xml_element_BandCount, &bandCount);
    if (IsPossibleBandCount(bandCount))
        m_bandCount = bandCount;
    SetNoDataFromJSON(json);
    LONG pixelType = m_pixelType;
    readLong(c_xml_element_PixelType, &pixelType);
    if (IsPossiblePixelType(pixelType))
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
// other member (null, an object, or an array MakeNoData cannot use) leaves NoData as it is. The
// member is not stored as it comes: an array arrives as a JSON array object, and a NoData holding
// that object (or a null) is no value any reader of NoData can compare a pixel with.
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
