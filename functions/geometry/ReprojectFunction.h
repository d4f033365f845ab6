// The reproject function: its input in another spatial reference, on a grid of a chosen cell size
// whose cell corners are registered to a chosen origin. Bind sets that frame on the opened input
// raster, whose reads then reproject and resample; the function computes no pixel itself. The
// cell-size key properties of the output are taken into the output spatial reference.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 5 on);
// the spatial references come again from the arguments at Bind. The arguments persist through
// their base alone.
#pragma once

#include "interfaces/resampling.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

class ReprojectFunction final
    : public FunctionClass<ReprojectFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                      IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 1};

    explicit ReprojectFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ReprojectFunction)

    // E_INVALIDARG for arguments without IReprojectFunctionArguments, a raster that does not
    // open, a "SpatialReference" that is no spatial reference, or an output grid of no cells;
    // E_POINTER, after the debug line, for an input without raster properties, extent or (when
    // it is to be derived) mean cell size; E_FAIL when the input's extent or cell size cannot be
    // taken into the output spatial reference; the helper's failure else.
    HRESULT BindOwn(IUnknown* arguments);

    // The base's answers, with the cell-size properties (LowCellSize, HighCellSize, MaxCellSize,
    // MinCellSize) taken from the input's spatial reference into the output's.
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT GetAllProperties(IStringArray** names, IVariantArray** values) override;

private:
    HRESULT BindSteps(IReprojectFunctionArguments* arguments);
    // A cell-size property value (any number) as the mean of its projected width and height.
    HRESULT ProjectCellSizeValue(VARIANT* value) const;

    ComPtr<ISpatialReference> m_outputReference;
    ComPtr<ISpatialReference> m_inputReference;
    // Where cell sizes are measured when projected: measured at the projection's origin instead,
    // a cell far from it would come out at the wrong scale.
    ComPtr<IEnvelope> m_inputExtent;
};

class ReprojectFunctionArguments;
using ReprojectFunctionArgumentsBase =
    TableArgumentsClass<ReprojectFunctionArguments,
                        Answers<IRasterFunctionArguments, IReprojectFunctionArguments, IPersistStream,
                                IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                        IReprojectFunctionArguments>;

#define TOVI_REPROJECT_ARGUMENT_ROWS(X)                                                                       \
    /* The raster and the spatial reference are taken as they are; the numbers resolve. */                    \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .resolves = false) \
    X(c_spatialReference, Object, SpatialReference, IUnknown, .name = L"SpatialReference",                    \
      .kind = ArgumentKind::Object, .resolves = false)                                                        \
    /* A cell size of 0 is derived by Bind; a negative one is refused. */                                     \
    X(c_xCellsize, Number, XCellsize, double, .name = L"XCellsize", .kind = ArgumentKind::Number,             \
      .accepts = NotBelowZero)                                                                                \
    X(c_yCellsize, Number, YCellsize, double, .name = L"YCellsize", .kind = ArgumentKind::Number,             \
      .accepts = NotBelowZero)                                                                                \
    X(c_xOrigin, Number, XOrigin, double, .name = L"XOrigin", .kind = ArgumentKind::Number)                   \
    X(c_yOrigin, Number, YOrigin, double, .name = L"YOrigin", .kind = ArgumentKind::Number)

class ReprojectFunctionArguments final : public ReprojectFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_ReprojectFunction;
    TOVI_ARGUMENT_TABLE(TOVI_REPROJECT_ARGUMENT_ROWS)

    explicit ReprojectFunctionArguments(IUnknown* outer)
        : ReprojectFunctionArgumentsBase(outer, toviGravonVersion5)
    {
    }
    TOVI_CLASS_IDENTITY(ReprojectFunctionArguments)
};
