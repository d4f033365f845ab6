// The trend function: adds a trend surface to every band of its one input, a plane tilted along
// columns and rows about a centre pixel or a curve along the columns, with one set of
// coefficients per band (ITrendFunctionArguments). Columns and rows are pixel positions in the
// raster being read. Each valid pixel becomes the input pixel plus the trend, held within the
// block's pixel type (NaN at its minimum) and, for integer types, rounded half up; invalid pixels
// and complex blocks pass through as read. The output is the input's description.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4
// on); the coefficients persist with the arguments.
#pragma once

#include "interfaces/surface.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

#include <vector>

class TrendFunction final
    : public FunctionClass<TrendFunction, Answers<IRasterFunction, IPersistStream, IDocumentVersionSupport,
                                                  IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit TrendFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(TrendFunction)

    // E_INVALIDARG for arguments without ITrendFunctionArguments, an input that opens as no
    // raster, neither coefficient array, or an array shorter than 5 (plane) or 3 (curve) values
    // per band of the input (the function then reads as bound before); the helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);
    // Computes the bands of the input that the raster being read selects (all of them, in order,
    // for a raster that selects none; the input as it is, on its own grid, without a raster being
    // read), each with its own coefficients. S_FALSE, with the block untouched, before a Bind, for
    // a block whose band count is not the input's, or a selection that does not give each plane
    // a band of the input; E_POINTER for a block without IPixelBlock3 once bound; the failure of
    // the input's read.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // The trend of one band as a term per column and a term per row of the block and a constant,
    // added to a pixel one after the other in that order: summed in another order they could
    // round a large pixel differently.
    struct Terms {
        std::vector<double> columns;
        std::vector<double> rows;
        double constant = 0.0;
    };

private:
    void BandTerms(LONG band, double firstColumn, double firstRow, Terms* terms) const;
    std::vector<LONG> InputBands(ILongArray* selection) const;

    bool m_plane = false;
    // The coefficients of every band, 5 (plane) or 3 (curve) per band.
    std::vector<double> m_coefficients;
    LONG m_bandCount = 0;
    LONG m_inputWidth = 0;
};

class TrendFunctionArguments;
using TrendFunctionArgumentsBase =
    TableArgumentsClass<TrendFunctionArguments,
                        Answers<ITrendFunctionArguments, IRasterFunctionArguments, IPersistStream,
                                IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                        ITrendFunctionArguments>;

#define TOVI_TREND_ARGUMENT_ROWS(X)                                                         \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)  \
    X(c_planeParameters, Object, PlaneParameters, IDoubleArray, .name = L"PlaneParameters", \
      .kind = ArgumentKind::Numbers)                                                        \
    X(c_curveParameters, Object, CurveParameters, IDoubleArray, .name = L"CurveParameters", \
      .kind = ArgumentKind::Numbers)

class TrendFunctionArguments final : public TrendFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_TrendFunction;
    TOVI_ARGUMENT_TABLE(TOVI_TREND_ARGUMENT_ROWS)

    explicit TrendFunctionArguments(IUnknown* outer) : TrendFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(TrendFunctionArguments)
    TOVI_CLASS_PROGID(TrendFunctionArguments)
};
