// The dodging function: one raster of a mosaic colour-corrected block by block by the mosaic's
// colour-correction object, which the mosaic hands the function before it is bound. Bind readies
// the correction for the raster's object id; Read reads each block in the input's pixel type,
// has it corrected in place and converts it into the caller's block when the types differ. The
// output reports the key property DataType "Processed".
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4
// on). The colour correction is not persisted: a loaded function needs it again.
#pragma once

#include "interfaces/stretch.h"
#include "model/ArgumentTable.h"
#include "model/PixelFunction.h"
#include "runtime/ClassIds.h"

class DodgingFunction final
    : public PixelFunction<DodgingFunction,
                           Answers<IRasterFunction, IDodgingFunction, IRasterKeyProperties, IPersistStream,
                                   IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                           IDodgingFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit DodgingFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(DodgingFunction)

    HRESULT get_RasterColorCorrection(IRasterColorCorrection** correction) override;
    HRESULT putref_RasterColorCorrection(IRasterColorCorrection* correction) override;

    // E_INVALIDARG for arguments without IDodgingFunctionArguments or a raster; E_PENDING without a
    // colour correction; the helper's and the correction's failures.
    HRESULT BindOwn(IUnknown* arguments);
    // E_INVALIDARG for a NULL argument; E_PENDING before a Bind or without a colour correction; the
    // failures of the read, the correction and the conversion.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    ComPtr<IRasterColorCorrection> m_correction;
    LONG m_rasterId = 0;
    rstPixelType m_inputType = PT_UNKNOWN;
};

class DodgingFunctionArguments;
using DodgingFunctionArgumentsBase =
    TableArgumentsClass<DodgingFunctionArguments,
                        Answers<IDodgingFunctionArguments, IRasterFunctionArguments, IPersistStream,
                                IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                        IDodgingFunctionArguments>;

// "RasterOID" reads 0 when absent.
#define TOVI_DODGING_ARGUMENT_ROWS(X)                                                            \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)       \
    X(c_rasterOID, Number, RasterOID, LONG, .name = L"RasterOID", .kind = ArgumentKind::Integer)

// Resolve and Update are the arguments base's (E_NOTIMPL): a mosaic sets these arguments itself.
class DodgingFunctionArguments final : public DodgingFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_DodgingFunction;
    static constexpr bool c_resolvesFromRows = false;
    TOVI_ARGUMENT_TABLE(TOVI_DODGING_ARGUMENT_ROWS)

    explicit DodgingFunctionArguments(IUnknown* outer) : DodgingFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(DodgingFunctionArguments)
    TOVI_CLASS_PROGID(DodgingFunctionArguments)
};
