#include "functions/local/TransposeBitsFunction.h"

#include "model/InputBlock.h"
#include "model/ValidPixels.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/LocalArray.h"
#include "runtime/RequireInterface.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

constexpr ReadStart c_readStart{.needsRaster = true, .missing = E_POINTER};

constexpr LONG c_referenceProperties = 12;

bool IsIntegerType(rstPixelType type) { return type >= PT_U1 && type <= PT_LONG; }

// A pixel's bits widened to 32 by its signedness.
template <class T>
std::uint32_t Widened(T value)
{
    if constexpr (std::is_signed_v<T>)
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    else
        return static_cast<std::uint32_t>(value);
}

// The element type an input pixel is widened from: a 1-, 2- or 4-bit pixel is held in a signed
// byte.
rstPixelType InputElementType(rstPixelType type) { return type >= PT_U1 && type <= PT_U4 ? PT_CHAR : type; }

using BitPair = TransposeBitsFunction::BitPair;

// The pairs that reach an output of bits bits, as shifts, written to reaching (room for every
// pair); their count.
LONG ReachingPairs(const std::vector<BitPair>& pairs, int bits, BitPair* reaching)
{
    LONG count = 0;
    for (const auto& pair : pairs)
        if ((pair.to & 31) < bits)
            reaching[count++] = {pair.from & 31, pair.to & 31};
    return count;
}

struct Band {
    const void* in = nullptr;
    const void* fill = nullptr;  // NULL: the constant
    LONG constant = 0;
    void* out = nullptr;
    const BYTE* mask = nullptr;
    LONG count = 0;
};

template <class TOut, class TIn>
TOVI_KERNEL_TARGETS void ExtractBit2(const Band& band, const BitPair* pairs, LONG pairCount)
{
    const TIn* in = static_cast<const TIn*>(band.in);
    const TIn* fill = static_cast<const TIn*>(band.fill);
    TOut* out = static_cast<TOut*>(band.out);
    const std::uint32_t constant = static_cast<std::uint32_t>(band.constant);
    valid_pixels::ForValid(band.mask, band.count, [&](LONG n) TOVI_KERNEL_LAMBDA {
        const std::uint32_t source = Widened(in[n]);
        std::uint32_t bits = fill ? Widened(fill[n]) : constant;
        for (LONG k = 0; k < pairCount; ++k)
            bits = (bits & ~(std::uint32_t{1} << pairs[k].to)) | (((source >> pairs[k].from) & 1u) << pairs[k].to);
        out[n] = static_cast<TOut>(bits);
    });
}

HRESULT PositionsOf(ILongArray* list, std::vector<LONG>* positions)
{
    LONG count = 0;
    ThrowIfFailed(list->get_Count(&count));
    positions->resize(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i)
        ThrowIfFailed(list->get_Element(i, &(*positions)[i]));
    return S_OK;
}

}  // namespace

// ---- TransposeBitsFunction ----------------------------------------------------------------------

TransposeBitsFunction::TransposeBitsFunction(IUnknown* outer) : PixelFunction(outer, toviGravonVersion6, TextsOfRow{}) {}

HRESULT TransposeBitsFunction::ReadArguments(ITransposeBitsFunctionArguments* arguments, Binding* binding) const
{
    ComPtr<ILongArray> inputs, outputs;
    arguments->get_InputBitPositions(inputs.Put());
    arguments->get_OutputBitPositions(outputs.Put());
    VARIANT_BOOL check = VARIANT_TRUE;
    arguments->get_ConstantFillCheck(&check);
    const HRESULT fillValueRead = arguments->get_ConstantFillValue(&binding->fillValue);
    binding->constantFill = check != VARIANT_FALSE;
    if (!binding->constantFill) {
        ComPtr<IUnknown> fill;
        arguments->get_FillRaster(fill.Put());
        // Without a fill raster the constant fills after all, so it must have been read.
        if (!fill && fillValueRead != S_OK)
            return E_INVALIDARG;
        if (fill) {
            const HRESULT hr = BasicFunction::Open(fill.Get(), binding->fillRaster.Put());
            if (FAILED(hr))
                return hr;
            // A fill that opens to nothing would make the input fill itself: refused.
            if (!binding->fillRaster)
                return E_INVALIDARG;
        } else {
            binding->constantFill = true;
        }
    }

    std::vector<LONG> from{0}, to;
    if (inputs)
        ThrowIfFailed(PositionsOf(inputs.Get(), &from));
    if (outputs) {
        ThrowIfFailed(PositionsOf(outputs.Get(), &to));
        if (to.size() != from.size())
            return E_FAIL;
    } else {
        for (size_t i = 0; i < from.size(); ++i)
            to.push_back(static_cast<LONG>(i));
    }
    binding->pairs.clear();
    for (size_t i = 0; i < from.size(); ++i)
        binding->pairs.push_back({from[i], to[i]});
    return S_OK;
}

HRESULT TransposeBitsFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWithRasterOr<ITransposeBitsFunctionArguments>(arguments, [&](ITransposeBitsFunctionArguments* typed,
                                                                            IUnknown* value) {
        ComPtr<IRaster> input;
        if (const HRESULT hr = BasicFunction::Open(value, input.Put()); FAILED(hr))
            return hr;
        if (!input)
            return E_INVALIDARG;
        // The new binding is made aside and taken only when whole: half replaced, it could pair
        // the positions of lists of different lengths in the next read. The helper is bound before
        // the arguments are read and holds the new input once its Bind succeeds, whatever fails
        // after it: from then on the function is unbound until the new binding is whole.
        Binding binding = m_binding;
        ComPtr<IRasterProps> props;
        ThrowIfFailed(RequireInterface(input.Get(), &props));
        ThrowIfFailed(props->get_PixelType(&binding.inputType));
        ComPtr<IRasterInfo> info;
        if (const HRESULT hr = BindInput(input.Get(), c_referenceProperties, true, &info, &binding.inputType);
            FAILED(hr))
            return hr;
        m_bound = false;
        ThrowIfFailed(info->get_BandCount(&binding.inputBands));
        if (typed) {
            binding.fillRaster.Reset();
            if (const HRESULT hr = ReadArguments(typed, &binding); FAILED(hr))
                return hr;
        }
        // A floating-point or complex input has no bits to move into an integer output: refused
        // here rather than bound to reads that would leave every band unwritten and answer
        // success. (Every read refuses an output of such a type.)
        const rstPixelType outputType = m_pixelType == PT_UNKNOWN ? binding.inputType : m_pixelType;
        if (!IsIntegerType(binding.inputType) && IsIntegerType(outputType))
            return E_NOTIMPL;
        if (m_pixelType == PT_UNKNOWN)
            m_pixelType = binding.inputType;
        ThrowIfFailed(info->put_PixelType(m_pixelType));
        if (m_pixelType == PT_UCHAR || m_pixelType == PT_USHORT)
            ThrowIfFailed(BasicFunction::PutMinimumMaximum(info.Get(), 0.0, m_pixelType == PT_UCHAR ? 255.0 : 65535.0));
        m_binding = std::move(binding);
        m_bound = true;
        return S_OK;
    });
}

HRESULT TransposeBitsFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    const rstPixelType inputType = m_binding.inputType;
    // The fill raster is a second input, read on the same grid after the first, and a block of a
    // type without bits is refused after both reads: a failing read is answered first, and either
    // answer leaves the block as the caller gave it. Each band's mask is the input's: an invalid
    // input pixel is not computed, and marking it valid would hand out whatever the block held
    // there as data. The fill is read for every band of the input, whichever bands the raster
    // shows, and each input band takes the fill band of its own number: read into a block of the
    // shown bands only, a raster showing some of the bands had its later bands fail the read, or
    // take the fill of the first ones.
    auto any = [](IPixelBlock3*, const BlockShape&) { return S_OK; };
    auto fillAndCheck = [&](IPixelBlock3* output, const BlockShape& shape) {
        if (!m_binding.constantFill) {
            ThrowIfFailed(KeepInputBlock(&m_fill, m_binding.inputBands, shape.width, shape.height, inputType));
            const HRESULT filled = m_helper->Read(topLeft, m_binding.fillRaster.Get(), raster, m_fill.Get());
            ThrowIfFailed(filled);
            // A fill read that wrote nothing leaves the kept block as the read before filled it:
            // a new one (zeros, as a block made for this read holds) stands in.
            if (filled == S_FALSE) {
                m_fill.Reset();
                ThrowIfFailed(KeepInputBlock(&m_fill, m_binding.inputBands, shape.width, shape.height, inputType));
            }
        }
        for (LONG p = 0; p < shape.planes; ++p) {
            rstPixelType type = PT_UNKNOWN;
            ThrowIfFailed(output->get_PixelType(p, &type));
            if (!IsIntegerType(type))
                return E_NOTIMPL;
        }
        return S_OK;
    };
    return ReadBandForBand(topLeft, raster, block, m_bound, c_readStart, {.inputType = inputType}, any, fillAndCheck,
                           [&](const PlaneView& out, const InputPlane& in, LONG inputBand) {
                               InputPlane fill;
                               if (!m_binding.constantFill)
                                   ThrowIfFailed(InputPlaneOf(m_fill.Get(), inputBand, &fill));
                               Band band{in.pixels, fill.pixels, m_binding.fillValue, out.pixels, out.mask,
                                         static_cast<LONG>(out.PixelCount())};
                               return VisitRealPixelTypes(out.type, InputElementType(inputType), [&](auto outTag,
                                                                                                   auto inTag) {
                                   using Out = typename decltype(outTag)::Value;
                                   using In = typename decltype(inTag)::Value;
                                   if constexpr (std::is_integral_v<Out> && std::is_integral_v<In>) {
                                       // Up to eight pairs, the usual case, take no allocation.
                                       LocalArray<BitPair, 8> reaching(static_cast<LONG>(m_binding.pairs.size()),
                                                                       true);
                                       const LONG count = ReachingPairs(m_binding.pairs,
                                                                        static_cast<int>(8 * sizeof(Out)),
                                                                        reaching.Data());
                                       ExtractBit2<Out, In>(band, reaching.Data(), count);
                                   }
                                   return S_OK;
                               });
                           });
}
