// The arguments of the mosaic function: "Catalog" (anything that opens as a table), "Boundary"
// (a geometry or a boundary table), "Seamline", "StereoTable", "DodgingTable", "RasterInfo" (a
// raster info that presets the output description) and "CellSizeTolerance" (0.8 while unset).
// They live in the base's value list; the stream form is the base's. A getter of a value not
// stored answers S_FALSE (with NULL, or the tolerance 0.8), except get_RasterInfo: S_OK.
#pragma once

#include "interfaces/mosaic.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

class MosaicFunctionArguments;
using MosaicFunctionArgumentsBase =
    TableArgumentsClass<MosaicFunctionArguments,
                        Answers<IRasterFunctionArguments, IMosaicFunctionArguments2, IPersistStream,
                                IDocumentVersionSupport>,
                        IMosaicFunctionArguments2>;

#define TOVI_MOSAIC_ARGUMENT_ROWS(X)                                                                                \
    X(c_catalog, Object, Catalog, IUnknown, .name = L"Catalog", .kind = ArgumentKind::Object)                 \
    X(c_boundary, Object, Boundary, IUnknown, .name = L"Boundary", .kind = ArgumentKind::Object)              \
    X(c_seamline, Object, Seamline, IUnknown, .name = L"Seamline", .kind = ArgumentKind::Object)              \
    X(c_stereoTable, Object, StereoTable, IUnknown, .name = L"StereoTable", .kind = ArgumentKind::Object)     \
    X(c_dodgingTable, Object, DodgingTable, IUnknown, .name = L"DodgingTable", .kind = ArgumentKind::Object)  \
    X(c_rasterInfo, ObjectSetter, RasterInfo, IRasterInfo, .name = L"RasterInfo", .kind = ArgumentKind::RasterInfo) \
    X(c_cellSizeTolerance, Number, CellSizeTolerance, double, .name = L"CellSizeTolerance",                         \
      .kind = ArgumentKind::Number, .defaultValue = 0.8, .defaultAnswersFalse = true)

class MosaicFunctionArguments final : public MosaicFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_MosaicFunction;
    // Resolve and Update are the base's.
    static constexpr bool c_resolvesFromRows = false;
    TOVI_ARGUMENT_TABLE(TOVI_MOSAIC_ARGUMENT_ROWS)

    explicit MosaicFunctionArguments(IUnknown* outer) : MosaicFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(MosaicFunctionArguments)
    TOVI_CLASS_PROGID(MosaicFunctionArguments)

    HRESULT get_RasterInfo(IRasterInfo** info) override;
};
