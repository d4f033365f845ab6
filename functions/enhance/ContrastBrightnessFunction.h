// The contrast and brightness function: every valid pixel of an 8-bit block mapped through a
// straight line about the middle of the 8-bit range, its slope set by the contrast offset and its
// shift by the brightness offset (both in percent), clamped to the type's range and rounded half
// up. Blocks of other pixel types pass through as read. The line is tabulated once per Bind.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 5 on).
#pragma once

#include "interfaces/stretch.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

#include <array>
#include <cstdint>

class ContrastBrightnessFunction final
    : public FunctionClass<ContrastBrightnessFunction,
                           Answers<IRasterFunction, IPersistStream, IDocumentVersionSupport, IXMLSerialize,
                                   IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 1};
    static constexpr const wchar_t* c_xmlType = c_xml_type_ContrastBrightnessFunction;

    explicit ContrastBrightnessFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ContrastBrightnessFunction)

    // E_INVALIDARG for arguments without IContrastBrightnessFunctionArguments or without a raster;
    // the helper's failure.
    HRESULT BindOwn(IUnknown* arguments);
    // S_FALSE, the block untouched, for a block whose plane count is not the input's band count;
    // the read's failure.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // The mapped value of x (0 .. 255, the unsigned value or the signed one plus 128) before it is
    // clamped and rounded.
    static double Map(double x, double contrast, double brightness);

private:
    LONG m_bandCount = 0;
    double m_contrast = 0.0;
    double m_brightness = 0.0;
    std::array<std::uint8_t, 256> m_unsigned{};
    std::array<std::int8_t, 256> m_signed{};
};

class ContrastBrightnessFunctionArguments;
using ContrastBrightnessFunctionArgumentsBase =
    TableArgumentsClass<ContrastBrightnessFunctionArguments, ArgumentsAnswers<IContrastBrightnessFunctionArguments>,
                        IContrastBrightnessFunctionArguments>;

class ContrastBrightnessFunctionArguments final : public ContrastBrightnessFunctionArgumentsBase {
public:
    static constexpr const wchar_t* c_xmlType = c_xml_type_ContrastBrightnessFunctionArguments;
    static constexpr const CLSID& c_function = CLSID_ContrastBrightnessFunction;
    // "Raster", "ContrastOffset" and "BrightnessOffset" (0.0).
    static std::span<const ArgumentRow> Rows();

    explicit ContrastBrightnessFunctionArguments(IUnknown* outer)
        : ContrastBrightnessFunctionArgumentsBase(outer, toviGravonVersion5)
    {
    }
    TOVI_CLASS_IDENTITY(ContrastBrightnessFunctionArguments)
    TOVI_CLASS_PROGID(ContrastBrightnessFunctionArguments)

    HRESULT get_Raster(IUnknown** raster) override;
    HRESULT putref_Raster(IUnknown* raster) override;
    // The offsets read 0.0 when absent.
    HRESULT put_ContrastOffset(double offset) override;
    HRESULT get_ContrastOffset(double* offset) override;
    HRESULT get_BrightnessOffset(double* offset) override;
    HRESULT put_BrightnessOffset(double offset) override;
};
