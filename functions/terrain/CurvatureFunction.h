// The curvature function: per cell of a one-band elevation raster, the curvature of the
// quadratic surface through its 3 x 3 neighbourhood (second differences over the DEM's x cell
// size L, which serves both axes), times 100 and the z-factor: standard curvature, profile
// curvature along the slope, or planform curvature across it (toviCurvatureType; any other type
// is planform). A cell is computed whenever its centre is valid; an invalid neighbour takes the
// centre's value. The output is the DEM's description without colormap, statistics or
// histograms, in the function's pixel type (32-bit float unless another is put).
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 6
// on); the arguments persist through their base alone.
#pragma once

#include "functions/terrain/TerrainArguments.h"
#include "functions/terrain/TerrainFunction.h"
#include "runtime/ClassIds.h"

class CurvatureFunction final
    : public TerrainFunction<CurvatureFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                        IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};

    explicit CurvatureFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(CurvatureFunction)

    // E_INVALIDARG for arguments without ICurvatureFunctionArguments, a raster that opens as
    // none, has other than one band or a cell size that is not positive; the helper's failure.
    HRESULT BindOwn(IUnknown* arguments);
    // Band 0 of block, every other band marked invalid; S_FALSE for a block whose band count is
    // not the raster's; E_NOTIMPL for a signed 8-bit, complex or sub-byte output or a signed
    // 8-bit or complex input; E_INVALIDARG, with nothing written, over a cell width that is not
    // positive; E_PENDING while unbound, also after a Bind refused once the helper took its DEM.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    struct Parameters {
        LONG type = toviCurvatureStandard;
        double zFactor = 1.0;
        double cell = 0.0;
    };

private:
    Parameters m_parameters;
};

class CurvatureFunctionArguments;
using CurvatureFunctionArgumentsBase =
    TableArgumentsClass<CurvatureFunctionArguments,
                        Answers<IRasterFunctionArguments2, ICurvatureFunctionArguments, IPersistStream,
                                IDocumentVersionSupport, IXMLSerialize>,
                        ICurvatureFunctionArguments>;

#define TOVI_CURVATURE_ARGUMENT_ROWS(X)                                                                            \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    X(c_type, Number, Type, toviCurvatureType, .name = L"Type", .kind = ArgumentKind::Integer,                     \
      .defaultValue = toviCurvatureStandard)                                                                       \
    X(c_zFactor, Number, ZFactor, double, terrain::c_zFactor)

class CurvatureFunctionArguments final : public CurvatureFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_CurvatureFunction;
    TOVI_ARGUMENT_TABLE(TOVI_CURVATURE_ARGUMENT_ROWS)

    explicit CurvatureFunctionArguments(IUnknown* outer) : CurvatureFunctionArgumentsBase(outer, toviGravonVersion6) {}
    TOVI_CLASS_IDENTITY(CurvatureFunctionArguments)
};
