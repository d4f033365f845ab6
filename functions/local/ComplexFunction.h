// The complex function: the magnitude sqrt(a^2 + b^2) of every complex pixel of its input, band by
// band; complex 32-bit float and signed 16-bit inputs give 32-bit floats, complex 64-bit float and
// signed 32-bit inputs 64-bit floats. The squares and their sum are formed in long double, so no
// finite input overflows and integer components convert exactly. The input's masks pass through:
// every pixel is computed, valid or not. Bind takes the input raster itself (no arguments class)
// and refuses other pixel types with E_INVALIDARG.
//
// Stream form: the base data, then int16 version 1 (documents from version 4 on).
#pragma once

#include "model/PixelFunction.h"
#include "runtime/ClassIds.h"

class ComplexFunction final
    : public PixelFunction<ComplexFunction, Answers<IRasterFunction, IPersistStream, IDocumentVersionSupport,
                                                    IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};
    static constexpr const wchar_t* c_xmlType = c_xml_type_ComplexFunction;

    explicit ComplexFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ComplexFunction)

    // E_INVALIDARG for an input that opens as no raster or is not complex; the helper's failure
    // else. A successful Bind marks the function valid.
    HRESULT BindOwn(IUnknown* input);
    // E_PENDING before a Bind; E_NOTIMPL for an output block of another type than Bind declared;
    // a failing input read answers its code, nothing written.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // The output pixel type of a complex input type; PT_UNKNOWN for any other.
    static rstPixelType MagnitudeType(rstPixelType input);

private:
    rstPixelType m_inputType = PT_UNKNOWN;
};
