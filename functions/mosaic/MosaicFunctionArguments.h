// The arguments of the mosaic function: "Catalog" (anything that opens as a table), "Boundary"
// (a geometry or a boundary table), "Seamline", "StereoTable", "DodgingTable", "RasterInfo" (a
// raster info that presets the output description) and "CellSizeTolerance" (0.8 while unset).
// They live in the base's value list; the stream form is the base's.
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

class MosaicFunctionArguments final : public MosaicFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_MosaicFunction;
    // Resolve and Update are the base's.
    static constexpr bool c_resolvesFromRows = false;
    static std::span<const ArgumentRow> Rows();

    explicit MosaicFunctionArguments(IUnknown* outer) : MosaicFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(MosaicFunctionArguments)
    TOVI_CLASS_PROGID(MosaicFunctionArguments)

    HRESULT get_Catalog(IUnknown** catalog) override;
    HRESULT putref_Catalog(IUnknown* catalog) override;
    HRESULT get_Seamline(IUnknown** seamline) override;
    HRESULT putref_Seamline(IUnknown* seamline) override;
    HRESULT get_Boundary(IUnknown** boundary) override;
    HRESULT putref_Boundary(IUnknown* boundary) override;
    HRESULT get_DodgingTable(IUnknown** table) override;
    HRESULT putref_DodgingTable(IUnknown* table) override;
    HRESULT get_RasterInfo(IRasterInfo** info) override;
    HRESULT putref_RasterInfo(IRasterInfo* info) override;
    HRESULT get_StereoTable(IUnknown** table) override;
    HRESULT putref_StereoTable(IUnknown* table) override;
    HRESULT put_CellSizeTolerance(double tolerance) override;
    HRESULT get_CellSizeTolerance(double* tolerance) override;

private:
    // The object of argument, NULL while none is stored, with S_OK.
    HRESULT GetStoredObject(const ArgumentRow& argument, IUnknown** value);
};
