// The contrast and brightness function: every valid pixel of an 8-bit block mapped through a
// straight line about the middle of the 8-bit range, its slope set by the contrast offset and its
// shift by the brightness offset (both in percent), clamped to the type's range and rounded half
// up. Blocks of other pixel types pass through as read. The line is tabulated once per Bind.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 5 on).
#pragma once

#include "interfaces/stretch.h"
#include "model/ArgumentTable.h"
#include "model/PixelFunction.h"
#include "model/ValidPixels.h"
#include "runtime/ClassIds.h"

#include <array>
#include <cstdint>
#include <type_traits>

class ContrastBrightnessFunction final : public OneInputPixelFunction<ContrastBrightnessFunction> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 1};
    static constexpr bool c_mapsInPlace = true;

    explicit ContrastBrightnessFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ContrastBrightnessFunction)

    // E_INVALIDARG for arguments without IContrastBrightnessFunctionArguments or without a raster;
    // the helper's failure.
    HRESULT BindOwn(IUnknown* arguments);

    // The mapped value of x (0 .. 255, the unsigned value or the signed one plus 128) before it is
    // clamped and rounded.
    static double Map(double x, double contrast, double brightness);

    // The 8-bit types are mapped; every other one passes through as read.
    static constexpr rstPixelType OutputType(rstPixelType type)
    {
        return type == PT_UCHAR || type == PT_CHAR ? type : PT_UNKNOWN;
    }

    // Every valid value replaced by its table entry (-128 .. -1 index 128 .. 255).
    template <class TOut, class TIn>
    void Kernel(TOut* out, const TIn* in, const BYTE* mask, size_t count) const
    {
        const TOut* table = nullptr;
        if constexpr (std::is_signed_v<TOut>)
            table = m_signed.data();
        else
            table = m_unsigned.data();
        valid_pixels::ForValid(mask, static_cast<LONG>(count),
                               [&](LONG n) { out[n] = table[static_cast<std::uint8_t>(in[n])]; });
    }

private:
    double m_contrast = 0.0;
    double m_brightness = 0.0;
    std::array<std::uint8_t, 256> m_unsigned{};
    std::array<std::int8_t, 256> m_signed{};
};

class ContrastBrightnessFunctionArguments;
using ContrastBrightnessFunctionArgumentsBase =
    TableArgumentsClass<ContrastBrightnessFunctionArguments, ArgumentsAnswers<IContrastBrightnessFunctionArguments>,
                        IContrastBrightnessFunctionArguments>;

// The offsets read 0.0, with S_FALSE, when absent.
#define TOVI_CONTRAST_BRIGHTNESS_ARGUMENT_ROWS(X)                                                                  \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .requiredInJSON = true) \
    X(c_contrastOffset, Number, ContrastOffset, double, .name = L"ContrastOffset", .kind = ArgumentKind::Number,   \
      .defaultAnswersFalse = true)                                                                                 \
    X(c_brightnessOffset, Number, BrightnessOffset, double, .name = L"BrightnessOffset",                           \
      .kind = ArgumentKind::Number, .defaultAnswersFalse = true)

class ContrastBrightnessFunctionArguments final : public ContrastBrightnessFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_ContrastBrightnessFunction;
    TOVI_ARGUMENT_TABLE(TOVI_CONTRAST_BRIGHTNESS_ARGUMENT_ROWS)

    explicit ContrastBrightnessFunctionArguments(IUnknown* outer)
        : ContrastBrightnessFunctionArgumentsBase(outer, toviGravonVersion5)
    {
    }
    TOVI_CLASS_IDENTITY(ContrastBrightnessFunctionArguments)
    TOVI_CLASS_PROGID(ContrastBrightnessFunctionArguments)
};
