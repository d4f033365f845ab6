// Raster functions: the function and arguments interfaces that every function class answers, the
// raster info that describes a function's output, the function helper through which a function
// binds and reads its input, variables, templates and the template mapper.
//
// Input texts are NUL-terminated wide strings (a BSTR serves; NULL reads as the empty text).
// Output texts are new BSTRs the caller frees; output VARIANTs are overwritten, not cleared.
#pragma once

#include "interfaces/geometry.h"
#include "interfaces/json.h"
#include "interfaces/raster.h"
#include "interfaces/system.h"
#include "interfaces/values.h"
#include "platform/win/com.h"
#include "platform/win/oleauto.h"

// Pixel types and resampling methods belong to the raster headers; the opaque declarations let
// this header stand on its own.
enum rstPixelType : LONG;
enum rstResamplingTypes : LONG;

// Rasters, pixel blocks and tables are declared by the raster dataset and geodatabase headers.
struct IRaster;
struct IPixelBlock;
struct IPixelResampler;
struct ITable;
struct IRow;

TOVI_DECLARE_IID(IDocumentVersionSupport, "6EFC9612-017F-458B-85E4-ACA9283F7C05")
TOVI_DECLARE_IID(IRasterFunction, "B4835B46-B808-47BD-848A-32360A99BAE9")
TOVI_DECLARE_IID(IRasterFunction2, "7CF634B6-BAA2-4CF0-96D7-B738A8999B69")
TOVI_DECLARE_IID(IRasterFunctionImpl, "14149470-120B-441E-8197-7FC489196883")
TOVI_DECLARE_IID(IRasterKeyProperties, "305140C4-03A4-4B1A-8AD1-002EB1828921")
TOVI_DECLARE_IID(IRasterFunctionArguments, "75AF67BF-1CCC-4CA8-90C8-0B6FF5DB082A")
TOVI_DECLARE_IID(IRasterFunctionArguments2, "7872A2ED-DA88-4A57-9404-E08C790FA6E9")
TOVI_DECLARE_IID(IRasterInfo, "524F297B-59A9-43AE-827E-9C260C48EC6C")
TOVI_DECLARE_IID(IRasterInfo2, "DAD56D72-6E9E-4BEA-B09B-C8690899C47C")
TOVI_DECLARE_IID(IRasterInfo3, "80515A9F-1D34-4381-9AA3-919EA741B38B")
TOVI_DECLARE_IID(IRasterInfos, "FF94A5B2-9844-4412-8B22-9CBC1036ABE7")
TOVI_DECLARE_IID(IRasterFunctionHelper, "E8031CA5-AE0E-4AEA-AF85-E58BA2330884")
TOVI_DECLARE_IID(IRasterFunctionHelper2, "2AB56E9F-37FA-4141-84B1-FA3E34B2BD16")
TOVI_DECLARE_IID(IRasterFunctionVariable, "4BB0921C-886E-4DD3-855F-31265E208A7A")
TOVI_DECLARE_IID(IRasterFunctionVariable2, "DC3D9D67-2493-4410-AE78-48FCAF5DEF57")
TOVI_DECLARE_IID(IRasterFunctionTemplate, "AC87A260-2806-47B8-9E91-9EA3C80DAA8A")
TOVI_DECLARE_IID(IRasterFunctionTemplate2, "F6D57D04-35B9-40F7-A3A5-3820712FE4E2")
TOVI_DECLARE_IID(IRasterFunctionTemplate3, "2D744729-E205-4EB7-A3C6-A7E840C34572")
TOVI_DECLARE_IID(IRasterFunctionTemplate4, "E3A4CBBB-8FD3-4318-8044-780435C48A27")
TOVI_DECLARE_IID(IRasterFunctionTemplate5, "9DB4F0CE-F468-4F81-89B6-747F07EADA22")
TOVI_DECLARE_IID(IRasterFunctionTemplateMapper, "D62A3DDF-7DC2-4EB9-9AB7-7FBDDA86FCBA")
TOVI_DECLARE_IID(IRelativePathSupport, "EA4F001A-D731-4292-8AC6-7D401243FB63")
TOVI_DECLARE_IID(ILeafRasterFunction, "7A705F92-4CD2-445E-9E53-0C4B4E179C4C")

// Library classes the raster core creates by class identifier. The texts are those of the
// library's class table (interfaces/ClassIds.def), which checks that they agree.
TOVI_DECLARE_CLSID(RasterInfo, "4F1E5FCA-2334-4280-B109-17B3CAF9290E")
TOVI_DECLARE_CLSID(RasterFunctionHelper, "B55F1F83-3745-4C88-BBE1-4FC7A0273409")
// The raster type framework's datasets of sensor products: identity functions over the files.
TOVI_DECLARE_CLSID(FunctionRasterDataset, "D0CC7770-AA1A-4FE3-BD82-1D8BB7B3781F")
TOVI_DECLARE_CLSID(IdentityFunction, "DC71D132-E02E-4DFF-852B-7E1F10024D9B")

// How a function combines the extents of several input rasters (put_ExtentType).
enum toviExtentType : LONG {
    toviExtentFirstOf = 0,
    toviExtentIntersectionOf = 1,
    toviExtentUnionOf = 2,
    toviExtentLastOf = 3,
};

// How a function chooses among the cell sizes of several input rasters (put_CellsizeType).
enum toviCellsizeType : LONG {
    toviCellsizeFirstOf = 0,
    toviCellsizeMinOf = 1,
    toviCellsizeMaxOf = 2,
    toviCellsizeMeanOf = 3,
    toviCellsizeLastOf = 4,
};

struct IRasterInfo;
struct IRasterFunctionArguments;
struct IRasterFunctionTemplate;
struct IRasterFunctionTemplateMapper;

// How a template is applied; a template containing others takes the highest kind among them.
enum toviRasterFunctionTemplateType : LONG {
    toviRasterFunctionTemplateTypeDefault = 0,    // to its input
    toviRasterFunctionTemplateTypeItem = 1,       // to each item of a catalog
    toviRasterFunctionTemplateTypeItemGroup = 2,  // to groups of catalog items
};

// What a band lookup (band names or wavelengths of a function's arguments) does with a band it
// cannot find.
enum toviMissingBandAction : LONG {
    toviMissingBandBestMatch = 0,  // the band's index is -1; the calling function decides
    toviMissingBandFail = 1,       // the lookup fails
};

// Whether an object can be written into a document of an older version.
struct IDocumentVersionSupport : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported) = 0;
    // An object that stands in for this one in such a document, or NULL.
    virtual HRESULT ConvertToSupportedObject(toviGravonVersion version, IUnknown** converted) = 0;
};

// A raster function: bound to its arguments, it describes its output (get_RasterInfo) and
// computes the pixel blocks of it (Read).
struct IRasterFunction : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(LPCWSTR name) = 0;
    virtual HRESULT get_Description(BSTR* description) = 0;
    virtual HRESULT put_Description(LPCWSTR description) = 0;
    // The output pixel type; -1 (PT_UNKNOWN) takes the type the function computes.
    virtual HRESULT get_PixelType(rstPixelType* pixelType) = 0;
    virtual HRESULT put_PixelType(rstPixelType pixelType) = 0;
    virtual HRESULT Bind(IUnknown* arguments) = 0;
    virtual HRESULT get_Valid(VARIANT_BOOL* valid) = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT get_RasterInfo(IRasterInfo** info) = 0;
    // Fills block with the output pixels whose top-left pixel is topLeft (column, row) of raster.
    virtual HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) = 0;
};

struct IRasterFunction2 : IRasterFunction {
    using InterfaceBase = IRasterFunction;
    virtual HRESULT ComputeFootprint(LONG option, IGeometry** footprint) = 0;
    virtual HRESULT RefreshCache() = 0;
    // Deletes the output's cache; arguments, when given, are bound first.
    virtual HRESULT ClearCache(IUnknown* arguments) = 0;
    // The files the output reads within area (NULL: all of them).
    virtual HRESULT GetFiles(IGeometry* area, IStringArray** files) = 0;
    virtual HRESULT get_ProcessingCost(double* cost) = 0;
    virtual HRESULT get_IsCacheStale(VARIANT_BOOL* stale) = 0;
    // False when the function passes its input through unchanged.
    virtual HRESULT get_IsActive(VARIANT_BOOL* active) = 0;
    // Bits of the stored dataset properties that no longer fit the output: 1 geodata
    // transformation, 2 statistics, 4 histograms, 8 the property set.
    virtual HRESULT get_InvalidDatasetProperties(LONG* mask) = 0;
    virtual HRESULT put_InvalidDatasetProperties(LONG mask) = 0;
};

struct IRasterFunctionImpl : IUnknown {
    using InterfaceBase = IUnknown;
    // Whether the input may be resampled (VARIANT_TRUE) or is read in its native space.
    virtual HRESULT get_Resampling(VARIANT_BOOL* resampling) = 0;
    virtual HRESULT put_Resampling(VARIANT_BOOL resampling) = 0;
};

// Named values describing a raster (dataset-wide) and each of its bands (band counts from 0).
struct IRasterKeyProperties : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT GetProperty(LPCWSTR name, VARIANT* value) = 0;
    virtual HRESULT SetProperty(LPCWSTR name, VARIANT value) = 0;
    virtual HRESULT RemoveProperty(LPCWSTR name) = 0;
    // S_OK with at least one property, S_FALSE with none.
    virtual HRESULT GetAllProperties(IStringArray** names, IVariantArray** values) = 0;
    virtual HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) = 0;
    virtual HRESULT SetBandProperty(LPCWSTR name, LONG band, VARIANT value) = 0;
    virtual HRESULT RemoveBandProperty(LPCWSTR name, LONG band) = 0;
    virtual HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) = 0;
};

// The arguments of a function: named values in the order they were first put.
struct IRasterFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    // S_OK and a copy of the value when the name is present; S_FALSE and VT_EMPTY otherwise.
    virtual HRESULT GetValue(LPCWSTR name, VARIANT* value) = 0;
    virtual HRESULT PutValue(LPCWSTR name, VARIANT value) = 0;
    virtual HRESULT Remove(LPCWSTR name) = 0;
    virtual HRESULT RemoveAll() = 0;
    virtual HRESULT get_Names(IStringArray** names) = 0;
    virtual HRESULT get_Values(IVariantArray** values) = 0;
    // The files of the datasets the arguments name.
    virtual HRESULT get_FileList(IStringArray** files) = 0;
    // Gives each argument its value for a catalog row and its properties.
    virtual HRESULT Resolve(IRow* row, IPropertySet* properties) = 0;
    // Takes the values of templateArguments that apply to this function's arguments.
    virtual HRESULT Update(IRow* row, IPropertySet* properties, IRasterFunctionArguments* templateArguments) = 0;
};

struct IRasterFunctionArguments2 : IRasterFunctionArguments {
    using InterfaceBase = IRasterFunctionArguments;
    virtual HRESULT ToJSON(IJSONObject** json) = 0;
    // Reads the values from a plain JSON object; mapper (may be NULL) finds registered templates.
    virtual HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) = 0;
};

// The description of a raster: geometry, pixel layout, pyramids, statistics and properties.
// Width and height answer E_PENDING until both an extent and a positive cell size are known.
struct IRasterInfo : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Origin(IPoint** origin) = 0;
    virtual HRESULT putref_Origin(IPoint* origin) = 0;
    virtual HRESULT get_BlockWidth(LONG* width) = 0;
    virtual HRESULT put_BlockWidth(LONG width) = 0;
    virtual HRESULT get_BlockHeight(LONG* height) = 0;
    virtual HRESULT put_BlockHeight(LONG height) = 0;
    virtual HRESULT get_FirstPyramidLevel(LONG* level) = 0;
    virtual HRESULT put_FirstPyramidLevel(LONG level) = 0;
    virtual HRESULT get_MaximumPyramidLevel(LONG* level) = 0;
    virtual HRESULT put_MaximumPyramidLevel(LONG level) = 0;
    virtual HRESULT get_GeodataXform(IGeodataXform** xform) = 0;
    virtual HRESULT putref_GeodataXform(IGeodataXform* xform) = 0;
    virtual HRESULT get_SpatialReference(ISpatialReference** spatialReference) = 0;
    virtual HRESULT get_Extent(IEnvelope** extent) = 0;
    virtual HRESULT put_Extent(IEnvelope* extent) = 0;
    virtual HRESULT get_NativeSpatialReference(ISpatialReference** spatialReference) = 0;
    virtual HRESULT putref_NativeSpatialReference(ISpatialReference* spatialReference) = 0;
    virtual HRESULT get_NativeExtent(IEnvelope** extent) = 0;
    virtual HRESULT put_NativeExtent(IEnvelope* extent) = 0;
    virtual HRESULT get_CellSize(IPnt** cellSize) = 0;
    virtual HRESULT put_CellSize(IPnt* cellSize) = 0;
    virtual HRESULT get_Width(LONG* width) = 0;
    virtual HRESULT get_Height(LONG* height) = 0;
    virtual HRESULT get_BandCount(LONG* count) = 0;
    virtual HRESULT put_BandCount(LONG count) = 0;
    virtual HRESULT get_PixelType(rstPixelType* pixelType) = 0;
    virtual HRESULT put_PixelType(rstPixelType pixelType) = 0;
    // One value for all bands, or a one-dimensional array with one value per band.
    virtual HRESULT get_NoData(VARIANT* noData) = 0;
    virtual HRESULT put_NoData(VARIANT noData) = 0;
    virtual HRESULT get_Resampling(VARIANT_BOOL* resampling) = 0;
    virtual HRESULT put_Resampling(VARIANT_BOOL resampling) = 0;
    virtual HRESULT get_SupportBandSelection(VARIANT_BOOL* support) = 0;
    virtual HRESULT put_SupportBandSelection(VARIANT_BOOL support) = 0;
    virtual HRESULT get_Format(BSTR* format) = 0;
    virtual HRESULT put_Format(LPCWSTR format) = 0;
};

struct IRasterInfo2 : IRasterInfo {
    using InterfaceBase = IRasterInfo;
    // Fills the description from a raster.
    virtual HRESULT Init(IRaster* raster) = 0;
    virtual HRESULT RemoveStatsHistograms() = 0;
    virtual HRESULT get_LODInfos(IRasterLODInfos** lodInfos) = 0;
    virtual HRESULT putref_LODInfos(IRasterLODInfos* lodInfos) = 0;
    virtual HRESULT get_Colormap(IRasterColormap** colormap) = 0;
    virtual HRESULT putref_Colormap(IRasterColormap* colormap) = 0;
    virtual HRESULT get_AttributeTable(ITable** table) = 0;
    virtual HRESULT putref_AttributeTable(ITable* table) = 0;
    virtual HRESULT get_Statistics(LONG band, IRasterStatistics** statistics) = 0;
    virtual HRESULT putref_Statistics(LONG band, IRasterStatistics* statistics) = 0;
    virtual HRESULT get_Histogram(LONG band, IRasterHistogram** histogram) = 0;
    virtual HRESULT putref_Histogram(LONG band, IRasterHistogram* histogram) = 0;
    virtual HRESULT get_PixelResampler(IPixelResampler** resampler) = 0;
    virtual HRESULT putref_PixelResampler(IPixelResampler* resampler) = 0;
    virtual HRESULT get_MaximumCellSize(IPnt** cellSize) = 0;
    virtual HRESULT put_MaximumCellSize(IPnt* cellSize) = 0;
};

struct IRasterInfo3 : IRasterInfo2 {
    using InterfaceBase = IRasterInfo2;
    virtual HRESULT get_PyramidResamplingType(rstResamplingTypes* type) = 0;
    virtual HRESULT put_PyramidResamplingType(rstResamplingTypes type) = 0;
    virtual HRESULT get_PacketSize(LONG* size) = 0;
    virtual HRESULT put_PacketSize(LONG size) = 0;
    virtual HRESULT get_CompressionQuality(LONG* quality) = 0;
    virtual HRESULT put_CompressionQuality(LONG quality) = 0;
    // The raster's key properties.
    virtual HRESULT get_Properties(IPropertySet** properties) = 0;
    virtual HRESULT putref_Properties(IPropertySet* properties) = 0;
};

// A list of raster infos; entries may be NULL. Insert places before index (-1 and the count
// append); other positions outside 0 .. count, and Remove or get_Element outside
// 0 .. count - 1, are E_INVALIDARG.
struct IRasterInfos : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Count(LONG* count) = 0;
    // The stored raster info itself, with a reference added.
    virtual HRESULT get_Element(LONG index, IRasterInfo** element) = 0;
    virtual HRESULT Remove(LONG index) = 0;
    virtual HRESULT RemoveAll() = 0;
    virtual HRESULT Add(IRasterInfo* element) = 0;
    virtual HRESULT Insert(LONG index, IRasterInfo* element) = 0;
};

// The input binder of a function: binds one input and reads its blocks in a requesting raster's
// grid. ReferenceProperties bits say what a read imposes on the input: 1 pixel type, 2 NoData,
// 4 spatial reference, size and extent, 8 resampling method.
struct IRasterFunctionHelper : IUnknown {
    using InterfaceBase = IUnknown;
    // An array (its first element), a dataset name, a raster dataset or a clonable raster.
    virtual HRESULT Bind(IUnknown* input) = 0;
    virtual HRESULT get_RasterInfo(IRasterInfo** info) = 0;
    // raster NULL: the bound raster; requesting NULL: the raster's own read.
    virtual HRESULT Read(IPnt* topLeft, IRaster* raster, IRaster* requesting, IPixelBlock* block) = 0;
    virtual HRESULT get_Resampling(VARIANT_BOOL* resampling) = 0;
    virtual HRESULT put_Resampling(VARIANT_BOOL resampling) = 0;
    virtual HRESULT get_ReferenceProperties(LONG* properties) = 0;
    virtual HRESULT put_ReferenceProperties(LONG properties) = 0;
    virtual HRESULT get_SupportBandSelection(VARIANT_BOOL* support) = 0;
    virtual HRESULT put_SupportBandSelection(VARIANT_BOOL support) = 0;
    // The bands of raster (NULL: the bound raster) that reference selects: S_FALSE when raster
    // itself serves, S_OK for a new raster; bandIndexes (may be NULL) receives the selection.
    virtual HRESULT CreateRaster(IRaster* raster, IRaster* reference, ILongArray** bandIndexes, IRaster** out) = 0;
    virtual HRESULT get_Raster(IRaster** raster) = 0;
};

struct IRasterFunctionHelper2 : IRasterFunctionHelper {
    using InterfaceBase = IRasterFunctionHelper;
    // Drops the binding and resets the settings to their defaults.
    virtual HRESULT Clear() = 0;
};

// A named value of a template's arguments supplied later, by resolving against a context.
struct IRasterFunctionVariable : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(LPCWSTR name) = 0;
    virtual HRESULT get_Value(VARIANT* value) = 0;
    virtual HRESULT put_Value(VARIANT value) = 0;
    // S_OK when the value is settled, S_FALSE when the context held nothing for it.
    virtual HRESULT Resolve(IUnknown* context) = 0;
    virtual HRESULT put_Description(LPCWSTR description) = 0;
    virtual HRESULT get_Description(BSTR* description) = 0;
    virtual HRESULT putref_Aliases(IStringArray* aliases) = 0;
    virtual HRESULT get_Aliases(IStringArray** aliases) = 0;
    virtual HRESULT put_IsDataset(VARIANT_BOOL isDataset) = 0;
    virtual HRESULT get_IsDataset(VARIANT_BOOL* isDataset) = 0;
};

struct IRasterFunctionVariable2 : IRasterFunctionVariable {
    using InterfaceBase = IRasterFunctionVariable;
    virtual HRESULT get_Resolved(VARIANT_BOOL* resolved) = 0;
    virtual HRESULT put_Resolved(VARIANT_BOOL resolved) = 0;
};

// A function with its arguments, any of which may be a variable or another template.
struct IRasterFunctionTemplate : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Function(IRasterFunction** function) = 0;
    virtual HRESULT putref_Function(IRasterFunction* function) = 0;
    virtual HRESULT putref_Arguments(IUnknown* arguments) = 0;
    virtual HRESULT get_Arguments(IUnknown** arguments) = 0;
    // The variables found in the arguments, in the order found.
    virtual HRESULT get_Variables(IArray** variables) = 0;
    virtual HRESULT get_Help(BSTR* help) = 0;
    virtual HRESULT put_Help(LPCWSTR help) = 0;
    virtual HRESULT get_Properties(IPropertySet** properties) = 0;
    virtual HRESULT putref_Properties(IPropertySet* properties) = 0;
};

struct IRasterFunctionTemplate2 : IRasterFunctionTemplate {
    using InterfaceBase = IRasterFunctionTemplate;
    virtual HRESULT FindMemberFunctionsByCLSID(IUID* clsid, IArray** functions) = 0;
    virtual HRESULT FindMemberFunctionsByName(LPCWSTR name, IArray** functions) = 0;
    virtual HRESULT FindMemberFunctionsArgumentsByCLSID(IUID* clsid, IArray** arguments) = 0;
};

struct IRasterFunctionTemplate3 : IRasterFunctionTemplate2 {
    using InterfaceBase = IRasterFunctionTemplate2;
    virtual HRESULT ToJSON(IJSONObject** json) = 0;
    virtual HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) = 0;
    virtual HRESULT get_Type(toviRasterFunctionTemplateType* type) = 0;
    virtual HRESULT put_Type(toviRasterFunctionTemplateType type) = 0;
    virtual HRESULT get_Thumbnail(VARIANT* thumbnail) = 0;
    virtual HRESULT put_Thumbnail(VARIANT thumbnail) = 0;
    virtual HRESULT get_DefinitionExpression(BSTR* expression) = 0;
    virtual HRESULT put_DefinitionExpression(LPCWSTR expression) = 0;
    virtual HRESULT get_GroupFieldName(BSTR* name) = 0;
    virtual HRESULT put_GroupFieldName(LPCWSTR name) = 0;
    virtual HRESULT get_TagFieldName(BSTR* name) = 0;
    virtual HRESULT put_TagFieldName(LPCWSTR name) = 0;
};

struct IRasterFunctionTemplate4 : IRasterFunctionTemplate3 {
    using InterfaceBase = IRasterFunctionTemplate3;
    virtual HRESULT SaveToFile(LPCWSTR path) = 0;
    virtual HRESULT LoadFromFile(LPCWSTR path) = 0;
    virtual HRESULT SaveToString(BSTR* xml) = 0;
    virtual HRESULT LoadFromString(LPCWSTR xml) = 0;
};

struct IRasterFunctionTemplate5 : IRasterFunctionTemplate4 {
    using InterfaceBase = IRasterFunctionTemplate4;
    virtual HRESULT get_ThumbnailEx(BSTR* thumbnail) = 0;
    virtual HRESULT put_ThumbnailEx(LPCWSTR thumbnail) = 0;
};

// Finds the template registered under a raster function's name (a deep copy of it).
struct IRasterFunctionTemplateMapper : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT ToRasterFunctionTemplate(LPCWSTR functionName, IRasterFunctionTemplate** functionTemplate) = 0;
};

// The folder against which an object's relative paths are taken.
struct IRelativePathSupport : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_BasePath(BSTR* path) = 0;
    virtual HRESULT put_BasePath(LPCWSTR path) = 0;
};

// ---- Function collections and the recast function ------------------------------------------------

TOVI_DECLARE_IID(IRasterFunctionCollection, "D927B16C-355C-44DD-B9A9-22A2B22CA451")
TOVI_DECLARE_IID(IRecastFunctionArguments, "FA0B50A3-52DB-4A42-B82B-E09BFBF36F54")

// An ordered chain of functions that binds as one: each function on the output of the one before.
struct IRasterFunctionCollection : IUnknown {
    using InterfaceBase = IUnknown;
    // Before index; a negative index appends. E_INVALIDARG for a NULL function.
    virtual HRESULT Insert(LONG index, IRasterFunction* function) = 0;
    virtual HRESULT Append(IRasterFunction* function) = 0;
    // E_INVALIDARG outside 0 .. count - 1.
    virtual HRESULT Remove(LONG index) = 0;
    // S_OK with the first position of function; S_FALSE with -1 when the collection lacks it.
    virtual HRESULT Find(IRasterFunction* function, LONG* index) = 0;
    // S_FALSE with NULL outside 0 .. count - 1.
    virtual HRESULT Get(LONG index, IRasterFunction** function) = 0;
    // E_INVALIDARG for a NULL function or outside 0 .. count - 1.
    virtual HRESULT Set(LONG index, IRasterFunction* function) = 0;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT Empty() = 0;
};

// The arguments of the recast function: a function raster dataset (or its name) whose variables
// take new values, and the values (a property set, or the text of a JSON object).
struct IRecastFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    // The values as a property set (a JSON text parsed into one); NULL and S_FALSE when
    // "Arguments" gives none.
    virtual HRESULT get_Arguments(IUnknown** values) = 0;
    virtual HRESULT putref_Arguments(IUnknown* values) = 0;
};

// ---- Scalars and argument arrays -------------------------------------------------------------------

TOVI_DECLARE_IID(IScalar, "4E7DB559-54D5-44DA-AC8B-E745D6BCAB54")
TOVI_DECLARE_IID(IArgumentArray, "87703143-173E-4458-AE44-0E9D933096B8")
TOVI_DECLARE_IID(IDocumentVersionSupportGEN, "4A7EC50C-B833-45C7-8FE8-2B57C3C45B9D")

// One value boxed as an object, so that a plain number can stand where a raster is expected.
struct IScalar : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Value(VARIANT* value) = 0;
    virtual HRESULT put_Value(VARIANT value) = 0;
};

// A list of argument values that holds datasets by their names.
struct IArgumentArray : IUnknown {
    using InterfaceBase = IUnknown;
    // Replaces the content by source's elements, each dataset by its full name. E_INVALIDARG for
    // a NULL source; S_FALSE, nothing changed, for a source without elements.
    virtual HRESULT Init(IArray* source) = 0;
};

// IDocumentVersionSupport in the form that hands a stand-in object out as a VARIANT.
struct IDocumentVersionSupportGEN : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported) = 0;
    virtual HRESULT ConvertToSupportedObject(toviGravonVersion version, VARIANT* converted) = 0;
};

// Marks a function at the leaf of a chain: its raw blocks are its input's own (a sensor model's
// image, a raster opened from stored raster info).
struct ILeafRasterFunction : IUnknown {
    using InterfaceBase = IUnknown;
};
