// The cached function: keeps a copy of its input, the cache, as a tiled GeoTIFF in a folder and
// reads it in place of the input once RefreshCache has written it and the function is bound
// again. A cache is judged by a signature of its input (the MD5 of the input files' time
// stamps, its key properties, its function chain and the arguments that shape the cached
// pixels), not by its pixels; the signature of the input a cache was made from is kept with the
// function.
//
// A cache is found only when it opens whole: a file cut short, or one that is no raster, counts
// as no cache (Bind reads the input, RefreshCache writes it again). A cache is written beside its
// name and renamed into place when complete, so readers, crashes and a second writer never meet
// a half-written file; a stale cache is replaced, not deleted first. A "CacheBaseName" with a path separator or "..", which would place the
// cache (and ClearCache's delete) outside its folder, is refused; a cache file name of that kind
// read from a stream is dropped with its signature (Bind names a new cache), and a location whose
// folder or table file is not named in full without "." or ".." steps is no location (the input
// is read; nothing is written or deleted). Nothing is deleted from a folder that is a link or
// another user's.
//
// Locations are folders (workspace names of kind 0) or tables (table names): a table keeps one
// row per cache, its name (without ".tif") in the name field and in the raster field a raster
// value naming the cache's GeoTIFF in the table's raster folder, written as a folder cache is.
// A row found but whose raster does not open is no cache; ClearCache still removes it. Any other
// location counts as managed but has no store: RefreshCache answers E_INVALIDARG there.
//
// Stream form of the function: the base data, int16 version 1 (documents from version 5 on), the
// cache file name and the cache signature. The arguments' stream form is the base's named list,
// the default "CacheLocation" included; neither class has a JSON form.
#pragma once

#include "interfaces/adapters.h"
#include "interfaces/gdb.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

class CachedRasterFunction final
    : public FunctionClass<CachedRasterFunction,
                           Answers<IRasterFunction, IRasterFunction2, ICachedRasterFunction, IPersistStream,
                                   IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport, IRasterKeyProperties>,
                           ICachedRasterFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 1};

    explicit CachedRasterFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(CachedRasterFunction)

    HRESULT get_CachedRasterFileName(BSTR* name) override;
    // Binds the helper to the cache when one exists, else to the prepared input. E_INVALIDARG for
    // arguments that are no cached-function arguments or when no raster results; E_POINTER, after
    // the query's debug line, for a function whose helper could not be made. A refused Bind keeps
    // the arguments it took, and leaves the function unbound.
    HRESULT BindOwn(IUnknown* arguments);
    // E_PENDING while unbound; the cache's pixels, clipped to the clipping geometry, or the input's.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // Drops the prepared input: the next use opens "Raster" again.
    HRESULT Update() override;
    // Writes the cache unless a fresh one exists. RASTER_E_INPUT_TOO_LARGE (with error
    // information) for an input beyond "MaxAllowedInputCols" x "MaxAllowedInputRows";
    // RASTER_E_CREATE_FOLDER_FAILED when the folder cannot be made or is not the user's own;
    // S_FALSE when not bound.
    HRESULT RefreshCache() override;
    // Binds to arguments first when they are given; deletes the cache and reads the input again:
    // the failure of that Bind, else the delete's result; S_FALSE when there is nothing to delete.
    HRESULT ClearCache(IUnknown* arguments) override;
    // E_INVALIDARG for NULL; -1 unless the cache signature equals the input's.
    HRESULT get_IsCacheStale(VARIANT_BOOL* stale) override;
    // The cache file (whether it exists or not); E_FAIL without location or name.
    HRESULT GetFiles(IGeometry* area, IStringArray** files) override;

    HRESULT SaveOwn(IStream* stream, BOOL clearDirty);
    HRESULT LoadOwn(IStream* stream, short version);

    // The "Raster" argument opened and fitted to "RequestSize" (kept until Update). E_PENDING
    // before a Bind; E_FAIL when it cannot be opened.
    HRESULT GetInputRaster(IRaster** raster);
    // The input's signature: 32 lower-case hexadecimal digits, "" when none can be made.
    String GetInputSignature();
    // The signature blob of dataset; S_FALSE without cached-function arguments.
    HRESULT PrepareSignatureBlob(IRasterDataset* dataset, IMemoryBlobStream** blob);
    static void GetMD5Hash(const unsigned char* bytes, LONG length, String& text);
    HRESULT GenerateCacheFileName(ICachedRasterFunctionArguments* arguments, String* name);
    static bool IsCacheManaged(ICachedRasterFunctionArguments* arguments);
    // Whether the cache exists whole in location.
    bool DoesCacheExist(IName* location);
    HRESULT OpenCachedRasterDataset(IRasterDataset** dataset, IName* location);
    // The first row of the table at location whose name field holds the cache file name: E_FAIL
    // when there is none, E_INVALIDARG for a location that is no table.
    HRESULT GetCachedRow(IName* location, IRow** row);
    static bool RequiresClipping(IRasterDataset* dataset);
    HRESULT InitializeFilter(IRaster* raster, ISpatialReference* spatialReference);

private:
    // The folder path joined with the cache file name ("" for a location without folder).
    String CachePath(IName* location) const;
    HRESULT FitToRequest(ICachedRasterFunctionArguments* arguments, IRaster* raster);
    HRESULT CompressionCode(ICachedRasterFunctionArguments* arguments, LONG bandCount, rstPixelType pixelType,
                            toviRasterCompressionType* code);
    HRESULT PrepareFolder(IName* location);
    HRESULT WriteCache(ICachedRasterFunctionArguments* arguments, IRaster* input, LONG bandCount);
    // The table at location and a cursor over the rows named like the cache (writable for update).
    // Throws E_POINTER, after the query's line, for a table that answers no cursor.
    HRESULT OpenCacheRows(IName* location, bool update, ITable** table, ICursor** cursor);
    // The positions of the fields a cache row fills in the cache table.
    struct CacheRowFields {
        LONG raster = -1;
        LONG name = -1;
    };
    // The fields of the cache location's table: E_FAIL when it lacks either.
    HRESULT FindCacheRowFields(CacheRowFields* fields);
    // Points the cache's row at saved, adding the row when there is none.
    HRESULT WriteCacheRow(IRasterDataset* saved, const CacheRowFields& fields);
    HRESULT ClearCacheRow();
    // ClearCache's deleting: the cache dataset and, in a table, its row.
    HRESULT DeleteCache();
    // A new helper bound to the input in place of the one bound to the cache (throws when none
    // can be made); the bind's result.
    HRESULT BindHelperToInput(IRaster* input);

    ComPtr<IRaster> m_input;
    String m_cacheFileName;
    ComPtr<IName> m_cacheLocation;
    String m_cacheSignature;
    String m_inputSignature;
    ComPtr<IGeometry> m_clippingGeometry;
    ComPtr<ISpatialReference> m_clipSpatialReference;
    LONG m_requiresClipping = 0;
};

class CachedRasterFunctionArguments;
using CachedRasterFunctionArgumentsBase =
    TableArgumentsClass<CachedRasterFunctionArguments,
                   Answers<IRasterFunctionArguments, ICachedRasterFunctionArguments, IRasterCacheArguments,
                           IPersistStream, IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                   ICachedRasterFunctionArguments, IRasterCacheArguments>;

#define TOVI_CACHED_RASTER_ARGUMENT_ROWS(X)                                                                        \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)                         \
    X(c_compressionType, Number, CompressionType, toviCachedRasterCompressionType, .name = L"CompressionType",     \
      .kind = ArgumentKind::Integer, .defaultValue = toviCachedRasterCompressionLossless)                          \
    X(c_compressionQuality, Number, CompressionQuality, LONG, .name = L"CompressionQuality",                       \
      .kind = ArgumentKind::Integer, .defaultValue = c_defaultQuality, .defaultAnswersFalse = true)                \
    X(c_maxAllowedInputCols, Number, MaxAllowedInputCols, LONG, .name = L"MaxAllowedInputCols",                    \
      .kind = ArgumentKind::Integer, .defaultValue = c_defaultMaxInput, .defaultAnswersFalse = true)               \
    X(c_maxAllowedInputRows, Number, MaxAllowedInputRows, LONG, .name = L"MaxAllowedInputRows",                    \
      .kind = ArgumentKind::Integer, .defaultValue = c_defaultMaxInput, .defaultAnswersFalse = true)               \
    X(c_clippingGeometry, ObjectSetter, ClippingGeometry, IGeometry, .name = L"ClippingGeometry",                  \
      .kind = ArgumentKind::Geometry)                                                                              \
    X(c_cacheLocation, ObjectSetter, CacheLocation, IName, .name = L"CacheLocation", .kind = ArgumentKind::Object) \
    X(c_requestSizeType, Number, RequestSizeType, toviRequestSizeType, .name = L"RequestSizeType",                 \
      .kind = ArgumentKind::Integer, .defaultValue = toviRequestSizeFactor)                                        \
    X(c_requestSize, Number, RequestSize, double, .name = L"RequestSize", .kind = ArgumentKind::Number,            \
      .defaultValue = c_defaultRequestSize, .defaultAnswersFalse = true)                                           \
    X(c_cacheBaseName, Text, CacheBaseName, BSTR, .name = L"CacheBaseName", .kind = ArgumentKind::Text,            \
      .resolves = false)

class CachedRasterFunctionArguments final : public CachedRasterFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_CachedRasterFunction;
    static constexpr LONG c_defaultQuality = 80;
    static constexpr LONG c_defaultMaxInput = 200000;
    static constexpr double c_defaultRequestSize = 1.0;
    TOVI_ARGUMENT_TABLE(TOVI_CACHED_RASTER_ARGUMENT_ROWS)

    // Puts a default "CacheLocation": a new folder name "cache.<unique>" in $ORBTMPDIR, else in
    // the temporary folder (not created until a cache is written).
    explicit CachedRasterFunctionArguments(IUnknown* outer);
    TOVI_CLASS_IDENTITY(CachedRasterFunctionArguments)
    TOVI_CLASS_PROGID(CachedRasterFunctionArguments)

    HRESULT get_ClippingGeometry(IGeometry** geometry) override;
    HRESULT get_CacheLocation(IName** location) override;

    // The rows as the table resolves them, "CacheLocation" (a text or a name object) as a cache
    // location in its place among them. S_OK.
    HRESULT Resolve(IRow* row, IPropertySet* properties) override;
};
