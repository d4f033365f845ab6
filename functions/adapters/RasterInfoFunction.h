// The raster-info function: opens the raster its arguments name itself and gives it the stored
// description ("RasterInfo"): its spatial reference alone, or with "Overwrite" its whole
// geometry (extent, cell size whole cells of it rounded from 0.6 of a cell on, pixel type). When
// the raster cannot be opened (or "AllowQuickOpen" says not to open it) the function binds a
// checkerboard of the stored description instead and, unless "AllowQuickOpen" is set, reports
// the raster with warning RASTER_E_USING_STORED_DESCRIPTION in the thread's error information and
// one log line. Read masks the stored NoData value. A raster whose description the function keeps
// ("Caching") opens quickly next time; "Overview" gives the raster's dataset a pyramid pixel
// converter (a raster whose dataset takes none fails Bind).
//
// Stream form of the function: the base data, int16 version 1 (documents from version 4 on) and
// the native description as an object record (NULL allowed). The arguments' stream and XML forms
// are the base's without "AllowQuickOpen".
#pragma once

#include "interfaces/adapters.h"
#include "model/ArgumentTable.h"
#include "platform/framework/Variant.h"
#include "runtime/ClassIds.h"

class RasterInfoFunction final
    : public FunctionClass<RasterInfoFunction,
                           Answers<IRasterFunction, IRasterFunction2, IRasterFunction3, ILeafRasterFunction,
                                   IPersistStream, IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport,
                                   IRasterKeyProperties>,
                           IRasterFunction3, ILeafRasterFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit RasterInfoFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(RasterInfoFunction)

    // E_INVALIDARG for arguments that are no raster-info arguments, and for a raster that does
    // not open when there is no description to stand for it; with "Overview", the query's own
    // failure (E_NOINTERFACE, after its line) for a raster whose dataset takes no pixel converter,
    // E_POINTER for a raster without a dataset.
    HRESULT BindOwn(IUnknown* arguments);
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // The footprint of the opened raster (or of the placeholder); E_PENDING before Bind.
    HRESULT ComputeFootprint(LONG option, IGeometry** footprint) override;
    // Drops the native description, then the base's.
    HRESULT Update() override;
    // Always VARIANT_FALSE; putting answers S_FALSE and changes nothing.
    HRESULT get_ApplyMask(VARIANT_BOOL* apply) override;
    HRESULT put_ApplyMask(VARIANT_BOOL apply) override;

    // The function's key properties answer first from the cache that a bind learning its raster
    // fills (and that travels with the arguments as "_CachedProperties"), then as the base's.
    // Setting changes only the cache; SetBandProperty answers S_FALSE for a band the cache does
    // not have, and the failure of the helper's description when it builds the band sets.
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT SetProperty(LPCWSTR name, VARIANT value) override;
    HRESULT RemoveProperty(LPCWSTR name) override;
    HRESULT GetAllProperties(IStringArray** names, IVariantArray** values) override;
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override;
    HRESULT SetBandProperty(LPCWSTR name, LONG band, VARIANT value) override;
    HRESULT RemoveBandProperty(LPCWSTR name, LONG band) override;
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override;

    HRESULT SaveOwn(IStream* stream, BOOL clearDirty);
    HRESULT LoadOwn(IStream* stream, short version);

    // Opens a file raster named by a dataset name (or a variable holding one) whose description
    // info is known, without a full open; E_FAIL, with no raster, whenever it cannot (no
    // description, a cache's description, no folder, a file that is not the described raster).
    static HRESULT QuickOpen(IUnknown* rasterArgument, IRasterInfo* info, IRaster** raster);
    // Completes a stored description for the placeholder from the raster's native one:
    // spatial reference, geometry (all from the fallback unless the description has it whole),
    // cell size, pixel type and band count where undecided, and the pyramid levels.
    static HRESULT PrepareConstantFunctionRasterInfo(IRasterInfo* description, IRasterInfo* fallback);
    // Gives raster the stored description (its spatial reference; with overwrite its geometry,
    // fitted to the raster's dataset first). Always S_OK: a step the raster refuses ends it.
    HRESULT ApplyRasterInfo(IRaster* raster, IRasterInfo* stored, bool overwrite);
    // When the dataset's native extent differs from the one stored records, puts an affine step
    // mapping the actual onto the recorded extent in front of the stored transformation (into
    // its chain and approximation themselves) and rewrites stored around the actual extent.
    // S_FALSE when stored records none.
    HRESULT TransformNativeExtent(IRasterDataset* dataset, IRasterInfo* stored);
    // A new cache of the key properties the base answers for the bound output, with one set per
    // band; E_INVALIDARG (the cache left empty) when the function is not bound.
    HRESULT RefreshCachedProperties();
    // 1 for no envelope or one that says it is empty; 0 otherwise, a failed test included.
    static int IsEmpty(IEnvelope* envelope);

private:
    // The checkerboard raster of the stored (else native) description.
    HRESULT PlaceholderRaster(IRasterInfo* stored, bool overwrite, IRaster** raster);
    void ReportPlaceholder(IUnknown* rasterArgument);
    // The dataset of raster keeps a pyramid pixel converter; E_POINTER for a raster without a
    // dataset that takes one.
    static HRESULT AttachPyramidConverter(IRaster* raster);
    // The cache's set of band (NULL when there is none).
    ComPtr<IPropertySet> CachedBandProperties(LONG band) const;

    ComPtr<IRasterInfo> m_nativeInfo;
    ComPtr<IRasterInfo> m_previousInfo;
    Variant m_noData;
    ComPtr<IPropertySet> m_cachedProperties;
};

class RasterInfoFunctionArguments;
using RasterInfoFunctionArgumentsBase =
    TableArgumentsClass<RasterInfoFunctionArguments,
                   Answers<IRasterFunctionArguments, IRasterInfoFunctionArguments, IPersistStream,
                           IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                   IRasterInfoFunctionArguments>;

// Only the raster and its description resolve against rows; "Caching" is the caller's choice.
#define TOVI_RASTER_INFO_ARGUMENT_ROWS(X)                                                                           \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)                          \
    X(c_rasterInfo, ObjectSetter, RasterInfo, IRasterInfo, .name = L"RasterInfo", .kind = ArgumentKind::RasterInfo) \
    X(c_caching, Flag, Caching, VARIANT_BOOL, .name = L"Caching", .kind = ArgumentKind::Flag, .resolves = false)

class RasterInfoFunctionArguments final : public RasterInfoFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_RasterInfoFunction;
    TOVI_ARGUMENT_TABLE(TOVI_RASTER_INFO_ARGUMENT_ROWS)

    explicit RasterInfoFunctionArguments(IUnknown* outer) : RasterInfoFunctionArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(RasterInfoFunctionArguments)
    TOVI_CLASS_PROGID(RasterInfoFunctionArguments)

    HRESULT get_RasterInfo(IRasterInfo** info) override;

    // The table's, then fills a missing "RasterInfo" with the description of "Raster" (S_FALSE
    // without a raster).
    HRESULT Resolve(IRow* row, IPropertySet* properties) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT Serialize(IXMLSerializeData* data) override;

private:
    // Runs write with "AllowQuickOpen" taken out of the values, and puts it back afterwards.
    template <class Write>
    HRESULT WithoutAllowQuickOpen(Write&& write);
};
