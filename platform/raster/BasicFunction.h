// The base of every raster function class. It implements the function's interfaces (name,
// description, output pixel type, validity, key properties, persistence, XML and JSON, version
// support) and the services function classes share: opening argument values as rasters,
// defining an output without input, editing the output description, masks, and the common grid
// of several rasters.
//
// The base carries no IUnknown of its own: the class built on it supplies the object identity
// and chooses which of the interfaces it answers (the library's ComClassOnPlatform). Bind and
// GetClassID belong to each function class.
//
// Base stream data: int16 version (1), Name, Description (String forms), int32 output pixel
// type, int16 resampling flag. XML: elements Name, Description, PixelType (its text) and
// Resampling. JSON: members "name", "description", "pixelType" (text), "resampling"; the reader
// skips members it does not know.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/gdb.h"
#include "interfaces/xml.h"
#include "platform/framework/String.h"
#include "platform/raster/KeyPropertyStore.h"
#include "platform/win/ComPtr.h"

#include <span>
#include <vector>

class TOVI_PLATFORM_API BasicFunction : public IDocumentVersionSupport,
                                         public IRasterFunction2,
                                         public IRasterFunctionImpl,
                                         public IRasterKeyProperties,
                                         public IPersistStream,
                                         public IXMLSerialize,
                                         public IXMLVersionSupport,
                                         public IJSONRasterSerialize {
public:
    // documentVersion: the first document version that can hold the function. The function's
    // helper (CLSID_RasterFunctionHelper) is created here; without it the operations that need
    // the input answer E_PENDING.
    explicit BasicFunction(toviGravonVersion documentVersion);
    BasicFunction(const BasicFunction&) = delete;
    BasicFunction& operator=(const BasicFunction&) = delete;
    virtual ~BasicFunction();

    // ---- IDocumentVersionSupport: supported from the constructor's document version on --------
    HRESULT IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported) override;
    HRESULT ConvertToSupportedObject(toviGravonVersion version, IUnknown** converted) override;

    // ---- IRasterFunction ------------------------------------------------------------------------
    HRESULT get_Name(BSTR* name) override;
    HRESULT put_Name(LPCWSTR name) override;
    HRESULT get_Description(BSTR* description) override;
    HRESULT put_Description(LPCWSTR description) override;
    HRESULT get_PixelType(rstPixelType* pixelType) override;
    // E_INVALIDARG outside PT_UNKNOWN .. PT_CLONG.
    HRESULT put_PixelType(rstPixelType pixelType) override;
    HRESULT get_Valid(VARIANT_BOOL* valid) override;
    // The base keeps nothing derived from its input: S_OK.
    HRESULT Update() override;
    // The helper's raster info itself: Bind edits it in place as the output description.
    HRESULT get_RasterInfo(IRasterInfo** info) override;
    // The bound input's pixels, read through the helper in raster's grid; when the helper
    // supports band selection, only the input bands that raster's bands stand for.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // ---- IRasterFunction2 -----------------------------------------------------------------------
    // The base computes no footprint: E_NOTIMPL.
    HRESULT ComputeFootprint(LONG option, IGeometry** footprint) override;
    HRESULT RefreshCache() override;
    HRESULT ClearCache(IUnknown* arguments) override;
    // S_FALSE with NULL: the base knows no files, the caller asks the input.
    HRESULT GetFiles(IGeometry* area, IStringArray** files) override;
    HRESULT get_ProcessingCost(double* cost) override;
    HRESULT get_IsCacheStale(VARIANT_BOOL* stale) override;
    HRESULT get_IsActive(VARIANT_BOOL* active) override;
    HRESULT get_InvalidDatasetProperties(LONG* mask) override;
    HRESULT put_InvalidDatasetProperties(LONG mask) override;

    // ---- IRasterFunctionImpl --------------------------------------------------------------------
    HRESULT get_Resampling(VARIANT_BOOL* resampling) override;
    HRESULT put_Resampling(VARIANT_BOOL resampling) override;

    // ---- IRasterKeyProperties -------------------------------------------------------------------
    // The output's key properties: those the function defined or set, then the input's (its
    // dataset's key properties) except the names the function invalidated. Setting and removing
    // change only the function's own. A missing property answers S_FALSE with VT_EMPTY; names
    // compare without regard to case.
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT SetProperty(LPCWSTR name, VARIANT value) override;
    HRESULT RemoveProperty(LPCWSTR name) override;
    HRESULT GetAllProperties(IStringArray** names, IVariantArray** values) override;
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override;
    HRESULT SetBandProperty(LPCWSTR name, LONG band, VARIANT value) override;
    HRESULT RemoveBandProperty(LPCWSTR name, LONG band) override;
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override;

    // ---- IPersistStream: the base data (the function class adds its own after it) -----------
    HRESULT IsDirty() override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    // S_OK, size left unwritten.
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;

    // ---- IXMLSerialize --------------------------------------------------------------------------
    // A class without an XML type of its own: E_NOTIMPL.
    HRESULT Serialize(IXMLSerializeData* data) override;
    // The base elements under typeName (in the document's namespace).
    HRESULT Serialize(IXMLSerializeData* data, LPCWSTR typeName);
    // Reads the base elements present; absent ones keep their values.
    HRESULT Deserialize(IXMLSerializeData* data) override;

    // ---- IXMLVersionSupport: the namespace of the constructor's document version -------------
    HRESULT get_MinNamespaceSupported(BSTR* typeNamespace) override;

    // ---- IJSONRasterSerialize -------------------------------------------------------------------
    HRESULT SerializeJSONObject(IJSONObjectEx* json) override;
    HRESULT DeserializeJSONObject(IJSONObjectEx* json) override;
    // A class without a JSON type: E_NOTIMPL.
    HRESULT get_TypeName(BSTR* typeName) override;

    // ---- Services of the function classes -------------------------------------------------------
    // An argument value as a raster (a copy of a raster; a raster dataset's full raster; what a
    // name opens; a variable's value, followed), as a raster dataset (a raster's dataset), with
    // one reference. *out is NULL when the value gives none (E_INVALIDARG, or the failure of the
    // step that gave none).
    static HRESULT Open(IUnknown* value, IRaster** out);
    static HRESULT Open(IUnknown* value, IRasterDataset** out);
    // An argument value as a table or feature class (itself, what a name opens, a variable's
    // value, followed), with one reference; NULL and E_INVALIDARG when it gives none.
    static HRESULT Open(IUnknown* value, ITable** out);
    static HRESULT Open(IUnknown* value, IFeatureClass** out);
    // The current value of a variable as an object (NULL and S_FALSE for a value that is none).
    static HRESULT GetValue(IRasterFunctionVariable* variable, IUnknown** value);
    // The object value stands for: a variable (a template too) is followed to its value, that
    // value, when a variable, to its own, and so on, at most c_variableSteps steps, so that a
    // variable that holds itself ends. NULL for a NULL value, a variable whose value fails or is
    // no object, and a chain that does not end.
    static constexpr int c_variableSteps = 64;
    static ComPtr<IUnknown> FollowVariables(IUnknown* value);
    // The value a VARIANT stands for, followed the same way: S_OK and value itself when it holds
    // no variable, else the value of the last variable of the chain (a number, a text, an object
    // that is no variable, empty); E_FAIL for a chain that does not end within c_variableSteps
    // steps; the failure of a variable's get_Value.
    static HRESULT FollowVariables(const VARIANT& value, VARIANT* followed);
    // The same while resolving against properties: each variable of the chain is resolved
    // against them (when given) before its value is read, and a template that a variable holds is
    // taken as the value (it resolves when it is bound), not followed. The failure of a Resolve;
    // E_FAIL for a chain that does not end within c_resolvedVariableSteps steps, the limit the
    // resolution of arguments has always kept.
    static constexpr int c_resolvedVariableSteps = 32;
    static HRESULT FollowVariables(const VARIANT& value, VARIANT* followed, IPropertySet* properties);

    // The output of a function without input rasters: the helper's raster info becomes a copy
    // of info, then takes the extent and spatial reference of geoDataset (when given) and
    // pixelType (unless PT_UNKNOWN).
    HRESULT Define(IRasterInfo* info, IGeoDataset* geoDataset, rstPixelType pixelType);
    // The output reports name with value, whatever the input says.
    HRESULT DefineRasterKeyProperty(LPCWSTR name, const VARIANT& value);
    // The output no longer takes name over from the input.
    void InvalidateRasterKeyProperty(LPCWSTR name);
    void InvalidateRasterKeyProperties(std::span<const wchar_t* const> names);
    void PutResampling(VARIANT_BOOL resampling) { m_resampling = resampling; }

    // Removes the colormap, statistics and histograms of an output description whose values
    // changed.
    static HRESULT RemoveColormapStatsHistograms(IRasterInfo* info);
    // Each band of info from firstBand on reports minimum and maximum (new statistics objects);
    // the bands before it keep what they have.
    static HRESULT PutMinimumMaximum(IRasterInfo* info, double minimum, double maximum, LONG firstBand = 0);

    // target[i] &= source[i] (OR for UnionMask) over count bytes of packed validity masks.
    static void IntersectMask(BYTE* target, const BYTE* source, LONG count);
    static void UnionMask(BYTE* target, const BYTE* source, LONG count);

    // The common grid of several rasters: the spatial reference of the first raster that has
    // one; their extents in that spatial reference combined by type; their cell sizes (taken
    // into that spatial reference at each extent's centre) chosen by type. NULL entries are
    // skipped; no raster with an extent or a cell size is E_INVALIDARG. Rasters that have no
    // spatial reference share none: S_OK with NULL, and their grids are combined as they stand.
    static HRESULT ComputeSpatialReference(std::span<IRaster* const> rasters, ISpatialReference** spatialReference);
    static HRESULT ComputeExtent(std::span<IRaster* const> rasters, ISpatialReference* spatialReference,
                                 toviExtentType type, IEnvelope** extent);
    static HRESULT ComputeCellsize(std::span<IRaster* const> rasters, ISpatialReference* spatialReference,
                                   toviCellsizeType type, double* cellX, double* cellY);


    // The key properties of a raster: its own, else those of its dataset; NULL when neither has any.
    static ComPtr<IRasterKeyProperties> KeyPropertiesOf(IRaster* raster);

protected:
    // The footprint of the raster the helper is bound to; E_PENDING before Bind.
    HRESULT FootprintOfBoundRaster(LONG option, IGeometry** footprint);
    // The input's key-property source: the dataset of the helper's raster.
    ComPtr<IRasterKeyProperties> InputKeyProperties();
    bool IsInvalidated(LPCWSTR name) const;
    KeyPropertyStore::ShowsThrough ShowsThroughFromInput() const;

    String m_name;
    String m_description;
    rstPixelType m_pixelType;
    // The arguments of the last successful Bind (one reference).
    ComPtr<IUnknown> m_arguments;
    ComPtr<IRasterFunctionHelper2> m_helper;
    // 0 until a successful Bind sets it (1; some classes use further values).
    LONG m_valid = 0;
    VARIANT_BOOL m_resampling = VARIANT_FALSE;
    LONG m_invalidDatasetProperties = 0;
    // Key-property names the output does not take over from its input, in order.
    std::vector<String> m_invalidKeyProperties;
    const toviGravonVersion m_documentVersion;

private:
    KeyPropertyStore m_keyProperties;
};
