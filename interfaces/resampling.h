// Resampling, reprojection and geometric transformation: the arguments of the resample,
// reproject and geometric functions, the geometric function's own interfaces, and the platform
// raster's resampling hint.
#pragma once

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "interfaces/geometry.h"
#include "interfaces/local.h"
#include "platform/win/com.h"

TOVI_DECLARE_IID(IResampleFunctionArguments, "3A0F3D1F-C9E5-4144-93B7-501793423254")
TOVI_DECLARE_IID(IReprojectFunctionArguments, "DCF70FAB-825F-40C7-8901-ED6D9771E3D8")
TOVI_DECLARE_IID(IRasterResamplingControl, "6C73F5E3-0914-4ADE-A6AF-58952E5C3213")
TOVI_DECLARE_IID(IRasterXformer, "17C2BA08-ADE4-4F53-A8B3-7E080399066C")
TOVI_DECLARE_IID(IGeometricFunctionArguments, "B2BC171D-C3A7-4AE5-B4D9-1E41A72D2E2E")
TOVI_DECLARE_IID(IGeometricFunctionArguments2, "FEFA3889-D32C-46DB-8FAE-8A8D864F72BA")
TOVI_DECLARE_IID(IGeometricFunction, "579181E9-B331-48D5-A266-53D5A20E03BD")
TOVI_DECLARE_IID(IGeodataXformFunction, "01D0230A-623B-4CB0-B3A4-7EDA6147938E")
TOVI_DECLARE_IID(IInterpolateIrregularDataFunctionArguments, "1C92BFB9-FB05-4F05-9CAF-2B34D10D570C")
TOVI_DECLARE_IID(IDownsampleFunctionArguments, "5C86BDEF-5372-45D3-859F-F788DB0A4B42")

struct IRasterInfo;
struct IPixelResampler;

// The resample function's arguments: "Raster", "ResamplingType" (0 and S_FALSE when none),
// "InputCellsize" and "OutputCellsize" (points: x the cell width, y the cell height), and the
// integer "ResamplingHint" without accessors (4 when none).
struct IResampleFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_ResamplingType(rstResamplingTypes* type) = 0;
    virtual HRESULT put_ResamplingType(rstResamplingTypes type) = 0;
    virtual HRESULT get_InputCellsize(IPnt** cellSize) = 0;
    virtual HRESULT putref_InputCellsize(IPnt* cellSize) = 0;
    virtual HRESULT get_OutputCellsize(IPnt** cellSize) = 0;
    virtual HRESULT putref_OutputCellsize(IPnt* cellSize) = 0;
};

// The reproject function's arguments: "Raster", "SpatialReference" (the output's), the output
// cell size "XCellsize" and "YCellsize" (0: derived from the input; negative values refused with
// E_INVALIDARG) and the registration point "XOrigin", "YOrigin" of the output grid.
struct IReprojectFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_SpatialReference(IUnknown** reference) = 0;
    virtual HRESULT putref_SpatialReference(IUnknown* reference) = 0;
    virtual HRESULT get_XCellsize(double* cellX) = 0;
    virtual HRESULT put_XCellsize(double cellX) = 0;
    virtual HRESULT get_YCellsize(double* cellY) = 0;
    virtual HRESULT put_YCellsize(double cellY) = 0;
    virtual HRESULT get_XOrigin(double* x) = 0;
    virtual HRESULT put_XOrigin(double x) = 0;
    virtual HRESULT get_YOrigin(double* y) = 0;
    virtual HRESULT put_YOrigin(double y) = 0;
};

// A raster's resampling hint: kept with the raster for the resampler; 4 on a new raster.
struct IRasterResamplingControl : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_ResamplingHint(LONG* hint) = 0;
    virtual HRESULT put_ResamplingHint(LONG hint) = 0;
};

// The transformer of a raster (its IRaster2 answers it): the pixel resampler its data need, as a
// raster description names it. The platform's raster keeps what it is given and answers it back;
// its reads resample by their own method (IRaster) and do not call it.
struct IRasterXformer : IUnknown {
    using InterfaceBase = IUnknown;
    // NULL and S_FALSE while none is set.
    virtual HRESULT get_PixelResampler(IPixelResampler** resampler) = 0;
    // NULL removes it.
    virtual HRESULT putref_PixelResampler(IPixelResampler* resampler) = 0;
};

// The geometric function's arguments: "Raster", "DEM", "ConstantZ" (0), "ZFactor" (1; negative
// refused), "ZOffset" (0), "CorrectGeoid" (false), "GeodataXform" (S_FALSE and NULL when none).
struct IGeometricFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_DEM(IUnknown** dem) = 0;
    virtual HRESULT putref_DEM(IUnknown* dem) = 0;
    virtual HRESULT get_ConstantZ(double* z) = 0;
    virtual HRESULT put_ConstantZ(double z) = 0;
    virtual HRESULT get_ZFactor(double* factor) = 0;
    virtual HRESULT put_ZFactor(double factor) = 0;
    virtual HRESULT get_ZOffset(double* offset) = 0;
    virtual HRESULT put_ZOffset(double offset) = 0;
    virtual HRESULT get_CorrectGeoid(VARIANT_BOOL* correct) = 0;
    virtual HRESULT put_CorrectGeoid(VARIANT_BOOL correct) = 0;
    virtual HRESULT get_GeodataXform(IGeodataXform** xform) = 0;
    virtual HRESULT putref_GeodataXform(IGeodataXform* xform) = 0;
};

// ... and "AppendGeodataXform" (false), "XCellsize", "YCellsize" (-1: keep the raster's column
// and row counts; 0: derived from the input; negative values refused).
struct IGeometricFunctionArguments2 : IGeometricFunctionArguments {
    using InterfaceBase = IGeometricFunctionArguments;
    virtual HRESULT get_AppendGeodataXform(VARIANT_BOOL* append) = 0;
    virtual HRESULT put_AppendGeodataXform(VARIANT_BOOL append) = 0;
    virtual HRESULT get_XCellsize(double* cellX) = 0;
    virtual HRESULT put_XCellsize(double cellX) = 0;
    virtual HRESULT get_YCellsize(double* cellY) = 0;
    virtual HRESULT put_YCellsize(double cellY) = 0;
};

// The geometric function's resampling value (the base function's).
struct IGeometricFunction : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Resampling(short* resampling) = 0;
    virtual HRESULT put_Resampling(short resampling) = 0;
};

// The transformation a function bound with, and its input's untransformed extent and cell size.
struct IGeodataXformFunction : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_GeodataXform(IGeodataXform** xform) = 0;
    virtual HRESULT get_NativeExtent(IEnvelope** extent) = 0;
    virtual HRESULT get_NativeCellsize(IPnt** cellSize) = 0;
};

// The interpolation methods of scattered points.
enum toviInterpolateIrregularDataMethod : LONG {
    toviInterpolateNearest = 0,
    toviInterpolateBilinear = 1,
    toviInterpolateNaturalNeighbor = 2,
    toviInterpolateLinear = 3,
    toviInterpolateInverseDistance = 4,
};

// The irregular-data interpolation function's arguments: "PointFeatureClass" (else "Table"; S_FALSE
// when neither), "InterpolationMethod" (2), "ValueField" (none: the points' Z), "RasterInfo" (the
// output's grid) and "Radius" (0: derived from the cell size). "Where", "MinimumZ", "MaximumZ" and
// the cache path "id" are read by name.
struct IInterpolateIrregularDataFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_PointFeatureClass(IUnknown** points) = 0;
    virtual HRESULT putref_PointFeatureClass(IUnknown* points) = 0;
    virtual HRESULT get_InterpolationMethod(toviInterpolateIrregularDataMethod* method) = 0;
    virtual HRESULT put_InterpolationMethod(toviInterpolateIrregularDataMethod method) = 0;
    virtual HRESULT get_ValueField(BSTR* field) = 0;
    virtual HRESULT put_ValueField(LPCWSTR field) = 0;
    virtual HRESULT get_RasterInfo(IRasterInfo** info) = 0;
    virtual HRESULT putref_RasterInfo(IRasterInfo* info) = 0;
    virtual HRESULT get_Radius(double* radius) = 0;
    virtual HRESULT put_Radius(double radius) = 0;
};

// The downsample function's arguments: "Raster", "ResamplingMethod" (0), "StartBlurAtScaleFactor"
// and "StopBlurAllAtScaleFactor" (0.0; negative values refused with E_INVALIDARG). The number
// getters answer S_FALSE while nothing is stored.
struct IDownsampleFunctionArguments : IUnknown {
    using InterfaceBase = IUnknown;
    virtual HRESULT get_Raster(IUnknown** raster) = 0;
    virtual HRESULT putref_Raster(IUnknown* raster) = 0;
    virtual HRESULT get_ResamplingMethod(rstResamplingTypes* method) = 0;
    virtual HRESULT put_ResamplingMethod(rstResamplingTypes method) = 0;
    virtual HRESULT get_StartBlurAtScaleFactor(double* scale) = 0;
    virtual HRESULT put_StartBlurAtScaleFactor(double scale) = 0;
    virtual HRESULT get_StopBlurAllAtScaleFactor(double* scale) = 0;
    virtual HRESULT put_StopBlurAllAtScaleFactor(double scale) = 0;
};
