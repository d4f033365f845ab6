// Caching and adapter functions: the arguments of the buffered and cached functions, the cached
// function's name of its cache, the location of a cache, and what the cache asks of the arguments
// of a LAS dataset's raster.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/geometry.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(IBufferedRasterFunctionArguments, "A57DA0E2-F113-4EFB-A925-E3A78B31C3BD")
TOVI_DECLARE_IID(ICachedRasterFunction, "D19975B1-D6D1-46C2-9BD4-F27F2D1E23AD")
TOVI_DECLARE_IID(ICachedRasterFunctionArguments, "3CCF7E76-79C5-4F18-B2E3-4B5E25D89912")
TOVI_DECLARE_IID(IRasterCacheArguments, "454319D6-468A-4143-9BBC-571F0E51E656")
TOVI_DECLARE_IID(IRasterInfoFunctionArguments, "6043A60C-3E3D-43DD-A994-4BD5FDCC6D83")
TOVI_DECLARE_IID(IRasterFunction3, "613C2684-4BBA-430F-B4E3-F900AF4C07D7")
TOVI_DECLARE_IID(ILasDatasetToRasterFunctionArguments, "4EDB6AD5-3566-414A-86B3-3BF5C154752B")

// How the cache refresh compresses the cache: 0 none, 2 JPEG where the data allows it, any
// other value lossless.
enum toviCachedRasterCompressionType : LONG {
    toviCachedRasterCompressionNone = 0,
    toviCachedRasterCompressionLossless = 1,
    toviCachedRasterCompressionJPEG = 2,
};

// How "RequestSize" changes the input's cell size: 2 multiplies it, 3 replaces it, any other
// value keeps it.
enum toviRequestSizeType : LONG {
    toviRequestSizeFactor = 2,
    toviRequestSizeCellSize = 3,
};

// The buffered function's single argument "Raster".
struct IBufferedRasterFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
};

struct ICachedRasterFunction : IUnknown {
    using InterfaceBase = IUnknown;
    // The cache's name in its store ("" before the first Bind of a new object).
    virtual HRESULT get_CachedRasterFileName(BSTR* name) = 0;
};

// The cached function's arguments (defaults: CompressionType 1, CompressionQuality 80,
// MaxAllowedInputCols and MaxAllowedInputRows 200000, RequestSize 1.0, RequestSizeType 2).
struct ICachedRasterFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT put_CompressionType(toviCachedRasterCompressionType type) = 0;
    virtual HRESULT get_CompressionType(toviCachedRasterCompressionType* type) = 0;
    virtual HRESULT put_CompressionQuality(LONG quality) = 0;
    virtual HRESULT get_CompressionQuality(LONG* quality) = 0;
    virtual HRESULT get_MaxAllowedInputCols(LONG* columns) = 0;
    virtual HRESULT put_MaxAllowedInputCols(LONG columns) = 0;
    virtual HRESULT get_MaxAllowedInputRows(LONG* rows) = 0;
    virtual HRESULT put_MaxAllowedInputRows(LONG rows) = 0;
    virtual HRESULT get_CacheBaseName(BSTR* name) = 0;
    virtual HRESULT put_CacheBaseName(BSTR name) = 0;
    // NULL and S_FALSE when none is set.
    virtual HRESULT get_ClippingGeometry(IGeometry** geometry) = 0;
    virtual HRESULT putref_ClippingGeometry(IGeometry* geometry) = 0;
    virtual HRESULT get_RequestSize(double* size) = 0;
    virtual HRESULT put_RequestSize(double size) = 0;
    virtual HRESULT get_RequestSizeType(toviRequestSizeType* type) = 0;
    virtual HRESULT put_RequestSizeType(toviRequestSizeType type) = 0;
};

struct IRasterCacheArguments : IUnknown {
    using InterfaceBase = IUnknown;
    // E_FAIL, with NULL, when no usable location is held.
    virtual HRESULT get_CacheLocation(IName** location) = 0;
    virtual HRESULT putref_CacheLocation(IName* location) = 0;
};

// The raster-info function's arguments: "Raster", the stored description "RasterInfo" and
// "Caching" (false when absent); "Overwrite", "AllowQuickOpen" (never persisted), "Overview" and
// "_CachedProperties" are reached through the generic values.
struct IRasterInfoFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    // NULL and S_OK when none is stored.
    virtual HRESULT get_RasterInfo(IRasterInfo** info) = 0;
    virtual HRESULT putref_RasterInfo(IRasterInfo* info) = 0;
    virtual HRESULT get_Caching(VARIANT_BOOL* caching) = 0;
    virtual HRESULT put_Caching(VARIANT_BOOL caching) = 0;
};

// Whether the function masks its output with its input's validity.
struct IRasterFunction3 : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_ApplyMask(VARIANT_BOOL* apply) = 0;
    virtual HRESULT put_ApplyMask(VARIANT_BOOL apply) = 0;
};

// The arguments of the platform's function that rasterizes a LAS dataset (no class of this library
// implements them); the cache refresh reads only this flag.
struct ILasDatasetToRasterFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    // Whether the raster these arguments make may change while the files of its LAS dataset keep
    // their time stamps, so that a cache of it cannot be judged fresh by its signature.
    virtual HRESULT get_IsVolatile(VARIANT_BOOL* isVolatile) = 0;
};
