// The vector-field function: a vector field held in two single-band rasters, as U and V
// components or as magnitude and direction (degrees clockwise from north), converted between the
// two representations, its directions turned from the arithmetic to the geographic reference, or
// passed through. The output always has two bands (U and V, or magnitude and direction) on the
// inputs' common grid (the intersection of their extents in whole cells of their mean cell size)
// in the larger of their pixel types; its DataType key property names the representation and
// its bands carry their component names. A converted pixel is valid where both inputs are.
//
// Bind settles the representations: the input's from the arguments, else from the rasters'
// DataType key properties (the inputs change places so that the first is U or magnitude); the
// output's from the arguments, else the input's. Both are written back into the arguments.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 6
// on).
#pragma once

#include "interfaces/surface.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

#include <vector>

class BitMask;

class VectorFieldFunction final
    : public FunctionClass<VectorFieldFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                        IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};

    // What a Read computes.
    enum Mode : LONG {
        PassThrough = 0,
        MagnitudeDirectionToUV = 1,
        UVToMagnitudeDirection = 2,
        ArithmeticToGeographic = 4,
    };

    explicit VectorFieldFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(VectorFieldFunction)

    // E_INVALIDARG for arguments without IVectorFieldFunctionArguments, representations that are
    // neither text, DataType key properties that do not pair (U with V, magnitude with direction)
    // or no representation at all; the failure of opening an input given, E_FAIL for one not
    // given or opening as no raster; E_POINTER when the
    // inputs share no extent; the failure of a step on the way.
    HRESULT BindOwn(IUnknown* arguments);
    // E_INVALIDARG for a NULL argument, E_PENDING before a Bind; the failure of an input's read.
    // Each plane computes the band of the output that the raster being read names. Passed
    // through, a band is its input's, validity included; converted, a pixel is valid where both
    // inputs are, and a band of a complex or undecided type keeps its pixels (its mask is still
    // set).
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // Once a Bind settled the output, its two bands answer the BandName key (in any case) with
    // their component names, whatever was set under it; every other request is the base's.
    HRESULT GetBandProperty(LPCWSTR name, LONG band, VARIANT* value) override;
    // The base's lists, a BandName listed for one of the two bands answering its component name.
    HRESULT GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values) override;

private:
    // The kernel of one output band (0 the first, any other value the second) of a pixel type
    // pair: each pixel of count valid in mask takes the conversion of the mode from first and
    // second; the others keep their values. Always 0.
    template <class OutTag, class InTag>
    LONG Compute2(typename OutTag::Value* out, const typename InTag::Value* first,
                  const typename InTag::Value* second, LONG band, LONG count, BitMask& mask) const;
    HRESULT OpenInputs(IVectorFieldFunctionArguments* arguments);
    HRESULT Settle(IVectorFieldFunctionArguments* arguments);
    void SwapInputs(IVectorFieldFunctionArguments* arguments);
    HRESULT Compose(ComPtr<IRaster>* composite);
    std::vector<bool> FirstComponentPlanes(IRaster* raster, LONG planes) const;
    // The component name of an output band; NULL before a Bind settled the output and past the
    // second band.
    const wchar_t* BandName(LONG band) const;

    ComPtr<IRaster> m_first;
    ComPtr<IRaster> m_second;
    rstPixelType m_workingType = PT_UNKNOWN;
    Mode m_mode = PassThrough;
    // The output representation (one of the two DataType constants) the last Settle chose.
    const wchar_t* m_output = nullptr;
    LONG m_angleReference = toviAngleReferenceGeographic;
};

class VectorFieldFunctionArguments;
using VectorFieldFunctionArgumentsBase =
    TableArgumentsClass<VectorFieldFunctionArguments,
                        Answers<IVectorFieldFunctionArguments, IRasterFunctionArguments, IPersistStream,
                                IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>,
                        IVectorFieldFunctionArguments>;

#define TOVI_VECTOR_FIELD_ARGUMENT_ROWS(X)                                                                             \
    X(c_raster1, Object, Raster1, IUnknown, .name = L"Raster1", .kind = ArgumentKind::Raster)                          \
    X(c_raster2, Object, Raster2, IUnknown, .name = L"Raster2", .kind = ArgumentKind::Raster)                          \
    X(c_inputDataType, TextSetter, InputDataType, LPCWSTR, .name = L"InputDataType", .kind = ArgumentKind::Text)       \
    X(c_outputDataType, TextSetter, OutputDataType, LPCWSTR, .name = L"OutputDataType", .kind = ArgumentKind::Text)    \
    X(c_angleReferenceSystem, NumberSetter, AngleReferenceSystem, toviAngleReferenceSystem,                            \
      .name = L"AngleReferenceSystem",                                                                                 \
      .kind = ArgumentKind::Integer, .defaultValue = toviAngleReferenceGeographic)

class VectorFieldFunctionArguments final : public VectorFieldFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_VectorFieldFunction;
    TOVI_ARGUMENT_TABLE(TOVI_VECTOR_FIELD_ARGUMENT_ROWS)

    explicit VectorFieldFunctionArguments(IUnknown* outer)
        : VectorFieldFunctionArgumentsBase(outer, toviGravonVersion6)
    {
    }
    TOVI_CLASS_IDENTITY(VectorFieldFunctionArguments)
    TOVI_CLASS_PROGID(VectorFieldFunctionArguments)

    HRESULT get_InputDataType(BSTR* type) override;
    HRESULT get_OutputDataType(BSTR* type) override;
    // 0 when none was put, and S_OK either way; E_POINTER for NULL.
    HRESULT get_AngleReferenceSystem(toviAngleReferenceSystem* reference) override;

    // E_INVALIDARG unless all three are given.
    HRESULT Update(IRow* row, IPropertySet* properties, IRasterFunctionArguments* templateArguments) override;
    // E_INVALIDARG for NULL.
    HRESULT Serialize(IXMLSerializeData* data) override
    {
        return data ? VectorFieldFunctionArgumentsBase::Serialize(data) : E_INVALIDARG;
    }
};
