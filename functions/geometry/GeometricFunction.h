// The geometric function: its input placed in map space through a geodata transformation, the
// arguments' in place of the raster's own or appended to it, on the raster's column and row
// counts or on a cell size derived or given. For a sensor model it hands the transformation the
// elevation inputs. Bind sets the combined transformation, the transformed extent and (when
// sized) the counts on the opened input raster, which resamples through the transformation when
// read; the function computes no pixel itself. While its arguments carry a sensor model it
// answers ILeafRasterFunction.
//
// Stream form of the function: the base data, then int16 version 2 (documents from version 4 on);
// the arguments persist through their base alone.
#pragma once

#include "interfaces/resampling.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

class GeometricFunction final
    : public FunctionClass<GeometricFunction,
                           Answers<IRasterFunction2, IRasterFunctionImpl, IGeometricFunction, IRasterKeyProperties,
                                   IGeodataXformFunction, IPersistStream, IDocumentVersionSupport, IXMLSerialize,
                                   IXMLVersionSupport>,
                           IGeometricFunction, ILeafRasterFunction, IGeodataXformFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 2};

    explicit GeometricFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(GeometricFunction)

    HRESULT InternalQueryInterface(REFIID iid, void** out) override;

    // E_INVALIDARG for a raster that does not open, or a sensor model's DEM that does not open or
    // has no dataset; E_POINTER for a raster without a native extent, or a grid to size without
    // any transformation; E_FAIL when the transformations cannot be combined or applied; the
    // helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);

    // IGeometricFunction and IRasterFunctionImpl alike: the base's resampling value.
    HRESULT get_Resampling(short* resampling) override { return BasicFunction::get_Resampling(resampling); }
    HRESULT put_Resampling(short resampling) override { return BasicFunction::put_Resampling(resampling); }

    // The footprint of the transformed input: E_PENDING before Bind, else the platform's
    // footprint of the raster the helper reads.
    HRESULT ComputeFootprint(LONG index, IGeometry** footprint) override;

    HRESULT get_GeodataXform(IGeodataXform** xform) override;
    HRESULT get_NativeExtent(IEnvelope** extent) override;
    HRESULT get_NativeCellsize(IPnt** cellSize) override;

private:
    HRESULT BindSteps(IGeometricFunctionArguments2* arguments, IUnknown* bound);
    // The arguments' transformation over the raster's own one.
    static ComPtr<IGeodataXform> Combine(IGeodataXform* own, IGeodataXform* given, bool append);
    static HRESULT ApplyElevation(ISensorXform* sensor, IGeometricFunctionArguments2* arguments);
    // Whether the bound arguments carry a sensor model.
    bool IsLeaf() const;

    ComPtr<IGeodataXform> m_xform;
    ComPtr<IEnvelope> m_nativeExtent;
    ComPtr<IPnt> m_nativeCellSize;
};

class GeometricFunctionArguments;
using GeometricFunctionArgumentsBase =
    TableArgumentsClass<GeometricFunctionArguments, ArgumentsAnswers<IGeometricFunctionArguments2>,
                        IGeometricFunctionArguments2>;

#define TOVI_GEOMETRIC_ARGUMENT_ROWS(X)                                                                                \
    /* The rasters and the elevation values resolve; the transformation, the append flag, the cell sizes and           \
       "UseDEM" (only a false flag turns the DEM off) are taken as they are. A negative cell size (-1 is the           \
       getters' default), which only the setters refuse, keeps the raster's column and row counts. */                  \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)                             \
    X(c_dem, Object, DEM, IUnknown, .name = L"DEM", .kind = ArgumentKind::Raster)                                      \
    X(c_zOffset, NumberSetter, ZOffset, double, .name = L"ZOffset", .kind = ArgumentKind::Number)                      \
    X(c_zFactor, NumberSetter, ZFactor, double, .name = L"ZFactor", .kind = ArgumentKind::Number, .defaultValue = 1.0, \
      .accepts = NotBelowZero)                                                                                         \
    X(c_constantZ, NumberSetter, ConstantZ, double, .name = L"ConstantZ", .kind = ArgumentKind::Number)                \
    X(c_correctGeoid, FlagSetter, CorrectGeoid, VARIANT_BOOL, .name = L"CorrectGeoid", .kind = ArgumentKind::Flag)     \
    X(c_geodataXform, ObjectSetter, GeodataXform, IGeodataXform, .name = L"GeodataXform",                              \
      .kind = ArgumentKind::Object, .resolves = false)                                                                 \
    X(c_appendGeodataXform, FlagSetter, AppendGeodataXform, VARIANT_BOOL, .name = L"AppendGeodataXform",               \
      .kind = ArgumentKind::Flag, .resolves = false)                                                                   \
    X(c_xCellsize, NumberSetter, XCellsize, double, .name = L"XCellsize", .kind = ArgumentKind::Number,                \
      .defaultValue = c_keepCounts, .accepts = NotBelowZero, .alsoHeld = IsNegative, .resolves = false)                \
    X(c_yCellsize, NumberSetter, YCellsize, double, .name = L"YCellsize", .kind = ArgumentKind::Number,                \
      .defaultValue = c_keepCounts, .accepts = NotBelowZero, .alsoHeld = IsNegative, .resolves = false)                \
    X(c_useDEM, Own, , , .name = L"UseDEM", .kind = ArgumentKind::Flag, .resolves = false)

class GeometricFunctionArguments final : public GeometricFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_GeometricFunction;
    // "Keep the raster's column and row counts".
    static constexpr double c_keepCounts = -1.0;
    TOVI_ARGUMENT_TABLE(TOVI_GEOMETRIC_ARGUMENT_ROWS)

    explicit GeometricFunctionArguments(IUnknown* outer)
        : GeometricFunctionArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(GeometricFunctionArguments)

    HRESULT get_ConstantZ(double* z) override;
    HRESULT get_ZFactor(double* factor) override;
    HRESULT get_ZOffset(double* offset) override;
    HRESULT get_CorrectGeoid(VARIANT_BOOL* correct) override;
    HRESULT get_GeodataXform(IGeodataXform** xform) override;
    HRESULT get_AppendGeodataXform(VARIANT_BOOL* append) override;
    HRESULT get_XCellsize(double* cellX) override;
    HRESULT get_YCellsize(double* cellY) override;

    // "Raster" (its failure ends the read), "DEM" (its failure ignored), the elevation values and
    // the geoid flag present, the
    // transformation from the array "GeodataXform", else the typed object "GeodataXform" (the
    // form ToJSON writes), else the array "GeodataTransforms"; then "XCellsize", "YCellsize" and
    // "UseDEM", so that what ToJSON writes reads back whole. Once "Raster" is read, a member that
    // fails is passed over: S_OK.
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;

private:
    // The base's reads with the row's default: a stored value that does not convert answers the
    // conversion's failure.
    HRESULT ReadNumber(const ArgumentRow& argument, double* value);
    HRESULT ReadFlag(const ArgumentRow& argument, VARIANT_BOOL* value);
};
