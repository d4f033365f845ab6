// The description of a raster that raster functions publish and pass around: its geometry,
// pixel layout, pyramids, statistics, histograms and key properties. Width, height and origin
// are derived from the extent and the cell size; everything else is stored as it is put.
//
// Three persisted forms hold different subsets of the fields (fields a form does not hold keep
// their values when that form is read): the stream form (versions 1 to 8 read, 6 to 8 written),
// the XML form and the JSON form.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/model.h"
#include "interfaces/xml.h"
#include "platform/framework/String.h"
#include "platform/framework/Variant.h"
#include "runtime/BaseArray.h"
#include "runtime/ClassIds.h"
#include "runtime/Unknown.h"

#include <functional>

// A list of interface pointers that owns one reference to each entry (entries may be NULL).
template <class I>
class InterfaceList {
public:
    InterfaceList() = default;
    InterfaceList(const InterfaceList&) = delete;
    InterfaceList& operator=(const InterfaceList&) = delete;
    ~InterfaceList() { Clear(); }

    LONG Count() const { return m_entries.Count(); }
    I* operator[](LONG index) const { return m_entries[index]; }
    // Appends entry (index == Count()) or replaces the entry at index; false when memory runs out.
    bool Put(LONG index, I* entry)
    {
        ComPtr<I> held(entry);
        if (index < Count()) {
            ComPtr<I>::Adopt(m_entries[index]);
            m_entries[index] = held.Detach();
            return true;
        }
        if (!m_entries.Insert(held.Get(), index))
            return false;
        held.Detach();
        return true;
    }
    void Clear()
    {
        for (LONG i = 0; i < Count(); ++i)
            ComPtr<I>::Adopt(m_entries[i]);
        m_entries.Empty();
    }

private:
    BaseArray<I*> m_entries;
};

// A shared reference to an object known only by an interface whose operations this library does
// not call (a declaration without definition): every COM interface pointer points at the
// interface's IUnknown part as well, so the reference is counted through that.
template <class I>
class OpaqueRef {
public:
    HRESULT CopyTo(I** out) const
    {
        if (!out)
            return E_POINTER;
        ComPtr<IUnknown> held = m_object;
        *out = reinterpret_cast<I*>(held.Detach());
        return S_OK;
    }
    void Put(I* object)
    {
        IUnknown* unknown = reinterpret_cast<IUnknown*>(object);
        if (m_object.Get() != unknown)
            m_object = ComPtr<IUnknown>(unknown);
    }
    // Takes over a reference the caller owns.
    void Adopt(I* object) { m_object = ComPtr<IUnknown>::Adopt(reinterpret_cast<IUnknown*>(object)); }
    explicit operator bool() const { return static_cast<bool>(m_object); }

private:
    ComPtr<IUnknown> m_object;
};

class RasterInfo final : public ComClass<RasterInfo, IRasterInfo3, IPersistStream, IDocumentVersionSupport,
                                         IXMLSerialize, IXMLVersionSupport, IJSONRasterSerialize, IClone> {
public:
    explicit RasterInfo(IUnknown* outer);
    ~RasterInfo() override;

    TOVI_CLASS_IDENTITY(RasterInfo)

    // IRasterInfo
    HRESULT get_Origin(IPoint** origin) override;
    HRESULT putref_Origin(IPoint* origin) override;
    HRESULT get_BlockWidth(LONG* width) override;
    HRESULT put_BlockWidth(LONG width) override;
    HRESULT get_BlockHeight(LONG* height) override;
    HRESULT put_BlockHeight(LONG height) override;
    HRESULT get_FirstPyramidLevel(LONG* level) override;
    HRESULT put_FirstPyramidLevel(LONG level) override;
    HRESULT get_MaximumPyramidLevel(LONG* level) override;
    HRESULT put_MaximumPyramidLevel(LONG level) override;
    HRESULT get_GeodataXform(IGeodataXform** xform) override;
    HRESULT putref_GeodataXform(IGeodataXform* xform) override;
    HRESULT get_SpatialReference(ISpatialReference** spatialReference) override;
    HRESULT get_Extent(IEnvelope** extent) override;
    HRESULT put_Extent(IEnvelope* extent) override;
    HRESULT get_NativeSpatialReference(ISpatialReference** spatialReference) override;
    HRESULT putref_NativeSpatialReference(ISpatialReference* spatialReference) override;
    HRESULT get_NativeExtent(IEnvelope** extent) override;
    HRESULT put_NativeExtent(IEnvelope* extent) override;
    HRESULT get_CellSize(IPnt** cellSize) override;
    HRESULT put_CellSize(IPnt* cellSize) override;
    HRESULT get_Width(LONG* width) override;
    HRESULT get_Height(LONG* height) override;
    HRESULT get_BandCount(LONG* count) override;
    HRESULT put_BandCount(LONG count) override;
    HRESULT get_PixelType(rstPixelType* pixelType) override;
    HRESULT put_PixelType(rstPixelType pixelType) override;
    HRESULT get_NoData(VARIANT* noData) override;
    HRESULT put_NoData(VARIANT noData) override;
    HRESULT get_Resampling(VARIANT_BOOL* resampling) override;
    HRESULT put_Resampling(VARIANT_BOOL resampling) override;
    HRESULT get_SupportBandSelection(VARIANT_BOOL* support) override;
    HRESULT put_SupportBandSelection(VARIANT_BOOL support) override;
    HRESULT get_Format(BSTR* format) override;
    HRESULT put_Format(LPCWSTR format) override;

    // IRasterInfo2
    HRESULT Init(IRaster* raster) override;
    HRESULT RemoveStatsHistograms() override;
    HRESULT get_LODInfos(IRasterLODInfos** lodInfos) override;
    HRESULT putref_LODInfos(IRasterLODInfos* lodInfos) override;
    HRESULT get_Colormap(IRasterColormap** colormap) override;
    HRESULT putref_Colormap(IRasterColormap* colormap) override;
    HRESULT get_AttributeTable(ITable** table) override;
    HRESULT putref_AttributeTable(ITable* table) override;
    HRESULT get_Statistics(LONG band, IRasterStatistics** statistics) override;
    HRESULT putref_Statistics(LONG band, IRasterStatistics* statistics) override;
    HRESULT get_Histogram(LONG band, IRasterHistogram** histogram) override;
    HRESULT putref_Histogram(LONG band, IRasterHistogram* histogram) override;
    HRESULT get_PixelResampler(IPixelResampler** resampler) override;
    HRESULT putref_PixelResampler(IPixelResampler* resampler) override;
    HRESULT get_MaximumCellSize(IPnt** cellSize) override;
    HRESULT put_MaximumCellSize(IPnt* cellSize) override;

    // IRasterInfo3
    HRESULT get_PyramidResamplingType(rstResamplingTypes* type) override;
    HRESULT put_PyramidResamplingType(rstResamplingTypes type) override;
    HRESULT get_PacketSize(LONG* size) override;
    HRESULT put_PacketSize(LONG size) override;
    HRESULT get_CompressionQuality(LONG* quality) override;
    HRESULT put_CompressionQuality(LONG quality) override;
    HRESULT get_Properties(IPropertySet** properties) override;
    HRESULT putref_Properties(IPropertySet* properties) override;

    // IPersistStream
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    // A stream cut short or refused part way leaves the description as it was: keeping the fields
    // read before the failure would leave a mix of two records that no Save ever wrote, and the
    // next Save would store it as if it were whole.
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;

    // IDocumentVersionSupport
    HRESULT IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported) override;
    HRESULT ConvertToSupportedObject(toviGravonVersion version, IUnknown** converted) override;

    // IXMLSerialize, IXMLVersionSupport
    HRESULT Serialize(IXMLSerializeData* data) override;
    HRESULT Deserialize(IXMLSerializeData* data) override;
    HRESULT get_MinNamespaceSupported(BSTR* typeNamespace) override;

    // IJSONRasterSerialize
    HRESULT SerializeJSONObject(IJSONObjectEx* json) override;
    HRESULT DeserializeJSONObject(IJSONObjectEx* json) override;
    HRESULT get_TypeName(BSTR* typeName) override;

    // IClone: a raster info equals only itself.
    HRESULT Clone(IClone** copy) override;
    HRESULT Assign(IClone* source) override;
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override;

    // Reached through the class only. The compression type follows Format for cache formats.
    HRESULT get_CompressionType(BSTR* compressionType);
    HRESULT put_CompressionType(LPCWSTR compressionType);
    // NoData as one value per band: S_FALSE while NoData is empty (out untouched); a per-band
    // NoData gives at most BandCount values. A failure leaves out NULL.
    HRESULT get_NoData(IVariantArray** values);
    // NoData from per-band values (one value: that value for all bands); NULL or an empty array
    // changes nothing.
    HRESULT put_NoData(IVariantArray* values);
    // Block size, pyramid levels and levels of detail from the datasets of a raster's bands:
    // S_FALSE, nothing stored, when a band has no dataset of that kind or the bands disagree.
    HRESULT QueryPyramidInfo(IRaster* raster);

private:
    // Replaces NoData by *value, whose content is moved in (*value is left empty).
    void TakeNoData(VARIANT* value);
    // NoData made from count per-band values that read(i, VARIANT*) gives; unchanged on failure.
    HRESULT SetNoDataFrom(LONG count, const std::function<HRESULT(LONG, VARIANT*)>& read);
    void SetNoDataFromJSON(IJSONObject* json);
    void DeserializeJSONObjects(IJSONObjectEx* json, IRasterJSONConverter* converter);
    void DeserializeJSONValues(IJSONObjectEx* json);
    void AssignFrom(IRasterInfo3* source);
    // The stream form's version, refused above the newest.
    static HRESULT ReadStreamVersion(IStream* stream, short* version);
    // The stream form's fields, read over the description's own: the version, then the rows it has.
    HRESULT LoadFields(IStream* stream);
    HRESULT LoadRows(IStream* stream, short version);
    void InitFromDataset(IRasterDataset* dataset);
    void AppendBandStatistics(IRasterBandCollection* bands);

    ComPtr<IGeodataXform> m_geodataXform;
    ComPtr<IEnvelope> m_extent;
    ComPtr<ISpatialReference> m_nativeSpatialReference;
    ComPtr<IEnvelope> m_nativeExtent;
    ComPtr<IPoint> m_origin;
    OpaqueRef<ITable> m_attributeTable;
    ComPtr<IRasterColormap> m_colormap;
    ComPtr<IRasterLODInfos> m_lodInfos;
    ComPtr<IPropertySet> m_properties;
    OpaqueRef<IPixelResampler> m_pixelResampler;
    InterfaceList<IRasterStatistics> m_statistics;
    InterfaceList<IRasterHistogram> m_histograms;
    Variant m_noData;
    double m_cellSizeX = 0;
    double m_cellSizeY = 0;
    LONG m_bandCount = 0;
    LONG m_blockWidth = 2048;
    LONG m_blockHeight = 256;
    LONG m_firstPyramidLevel = 1;
    LONG m_maximumPyramidLevel = 30;
    rstPixelType m_pixelType = PT_UNKNOWN;
    VARIANT_BOOL m_resampling = VARIANT_FALSE;
    VARIANT_BOOL m_supportBandSelection = VARIANT_FALSE;
    String m_format;
    String m_compressionType;
    ComPtr<IPnt> m_maximumCellSize;
    rstResamplingTypes m_pyramidResamplingType = static_cast<rstResamplingTypes>(-1);
    LONG m_packetSize = 4;
    LONG m_compressionQuality = 0;
};
