// The composite-band function: the bands of several inputs stacked into one raster, every band of
// the first input, then every band of the second, and so on; it computes no pixel. Bind takes the
// inputs as an IArray (or a template variable holding one) or one input alone. An input that is a
// raster gives its own bands, a raster band gives itself, a raster dataset gives all its bands,
// and anything else gives the bands of the raster it opens as. The output takes the frame of its
// first band; the inputs' pixel types, cell sizes and extents are not reconciled.
//
// Key properties are those of the first input (when it is a raster, that raster's own or its
// dataset's, else those of the first input opened anew), except "BAND_COUNT", which reads as
// cleared.
//
// Stream form: the base data, then int16 version 1 (documents from version 4 on); the inputs are
// not written.
#pragma once

#include "model/FunctionKit.h"
#include "model/KeyPassingFunction.h"
#include "runtime/ClassIds.h"

class CompositeBandFunction final
    : public KeyPassingFunctionClass<CompositeBandFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                          IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit CompositeBandFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(CompositeBandFunction)

    // E_INVALIDARG for an empty array and for an input that opens neither as a dataset, a band nor
    // a raster; the helper's failure else. The array (not a variable holding it) is held as the
    // arguments.
    HRESULT BindOwn(IUnknown* arguments);
    // Forgets the first input's raster: key properties are then looked up from the arguments.
    HRESULT Update() override;
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT GetAllProperties(IStringArray** names, IVariantArray** values) override;

private:
    // The first input's key properties, NULL when it has none; always S_OK.
    HRESULT get_KeyProperties(IRasterKeyProperties** properties);
    // Appends the bands input stands for to output; for the first input, keeps its raster.
    HRESULT AppendInput(IUnknown* input, bool first, IRasterBandCollection* output);

    ComPtr<IRaster> m_firstRaster;
};
