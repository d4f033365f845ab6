// The mask function: its input passes through with NoData made of the pixels whose value lies
// outside their band's included range or equals one of their band's NoData values. The bands'
// verdicts combine into one mask for every band: a pixel is NoData when any band fails
// (interpretation 0) or only when every band fails (interpretation 1). A pixel that ends NoData
// reads 0 in the bands where it failed; a pixel that stays valid keeps its values in every band.
// Each plane of a block uses the list entries of the input band it comes from.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 4
// on); the arguments persist through their base alone.
#pragma once

#include "interfaces/extent.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

class MaskFunction final
    : public FunctionClass<MaskFunction, Answers<IRasterFunction, IPersistStream, IDocumentVersionSupport,
                                                 IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit MaskFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(MaskFunction)

    // E_INVALIDARG for arguments without IMaskFunctionArguments or a raster that does not open;
    // the helper's failure else. The lists are held as the arguments hold them: a later change
    // of those arrays shows in the next Read.
    HRESULT BindOwn(IUnknown* arguments);
    // The helper's read failure as it comes; E_NOTIMPL, once read and before any plane is masked,
    // for a block whose planes are not all of the first plane's type.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    ComPtr<IStringArray> m_noDataValues;
    ComPtr<IDoubleArray> m_includedRanges;
    LONG m_interpretation = toviNoDataMatchAny;
};

class MaskFunctionArguments;
using MaskFunctionArgumentsBase =
    TableArgumentsClass<MaskFunctionArguments, ArgumentsAnswers<IMaskFunctionArguments2>, IMaskFunctionArguments2>;

#define TOVI_MASK_ARGUMENT_ROWS(X)                                                                        \
    X(c_rasterArgument, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster,        \
      .requiredInJSON = true)                                                                             \
    X(c_noDataValuesArgument, Object, NoDataValues, IStringArray, .name = L"NoDataValues",                \
      .kind = ArgumentKind::Texts)                                                                        \
    X(c_includedRangesArgument, Object, IncludedRanges, IDoubleArray, .name = L"IncludedRanges",          \
      .kind = ArgumentKind::Numbers)                                                                      \
    X(c_interpretationArgument, NumberSetter, NoDataInterpretation, toviNoDataInterpretation,             \
      .name = L"NoDataInterpretation", .kind = ArgumentKind::Integer, .defaultValue = toviNoDataMatchAny, \
      .defaultAnswersFalse = true)

class MaskFunctionArguments final : public MaskFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_MaskFunction;
    TOVI_ARGUMENT_TABLE(TOVI_MASK_ARGUMENT_ROWS)

    explicit MaskFunctionArguments(IUnknown* outer) : MaskFunctionArgumentsBase(outer, toviGravonVersion4) {}
    TOVI_CLASS_IDENTITY(MaskFunctionArguments)
    TOVI_CLASS_PROGID(MaskFunctionArguments)

    // The stored interpretation, or 0 while none is stored (S_FALSE); a stored value that is no
    // interpretation is refused (E_INVALIDARG) and leaves *interpretation as it was.
    HRESULT get_NoDataInterpretation(toviNoDataInterpretation* interpretation) override;
};
