#include "functions/sensor/SpectralConversionFunction.h"

#include "model/ValidPixels.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelTypes.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace {

// Pixels converted at once: their sums are kept for every band before any band is overwritten.
constexpr LONG c_chunk = 128;
// Up to this many bands the working values live on the stack.
constexpr LONG c_localBands = 8;

constexpr const wchar_t* c_invalidatedProperties[] = {
    RasterDB::c_name_DataType,        RasterDB::c_name_RadianceGain,    RasterDB::c_name_RadianceBias,
    RasterDB::c_name_SolarIrradiance, RasterDB::c_name_ReflectanceGain, RasterDB::c_name_ReflectanceBias,
    RasterDB::c_name_BandName,        RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin,   RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag,
};

struct PseudoColor {
    const wchar_t* bandName;
    double wavelengthMin;
    double wavelengthMax;
};

constexpr PseudoColor c_pseudoColors[] = {
    {RasterDB::c_band_PseudoRed, 620.0, 670.0},
    {RasterDB::c_band_PseudoGreen, 510.0, 580.0},
    {RasterDB::c_band_PseudoBlue, 460.0, 500.0},
};

bool SameName(LPCWSTR a, LPCWSTR b) { return a && _wcsicmp(a, b) == 0; }

// A pseudo-colour band's answer for a property name: its band name, its wavelengths, or nothing.
HRESULT ValidateBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    VariantInit(value);
    const PseudoColor& colour = c_pseudoColors[band];
    if (SameName(name, RasterDB::c_name_BandName)) {
        value->bstrVal = SysAllocString(colour.bandName);
        if (!value->bstrVal)
            return E_OUTOFMEMORY;
        value->vt = VT_BSTR;
    } else if (SameName(name, RasterDB::c_name_WavelengthMin) || SameName(name, RasterDB::c_name_WavelengthMax)) {
        value->vt = VT_R8;
        value->dblVal = SameName(name, RasterDB::c_name_WavelengthMin) ? colour.wavelengthMin : colour.wavelengthMax;
    }
    return S_OK;
}

// A pseudo-colour band's listing rewritten in place: every listed property that holds a value
// takes the band's answer for its name; empty ones stay as they are.
HRESULT ValidateBandProperties(LONG band, IStringArray* names, IVariantArray* values)
{
    LONG count = 0;
    ThrowIfFailed(values->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        Variant listed;
        ThrowIfFailed(values->get_Element(i, &listed));
        if (listed.vt == VT_EMPTY)
            continue;
        BString name;
        ThrowIfFailed(names->get_Element(i, &name));
        Variant answer;
        ThrowIfFailed(ValidateBandProperty(name, band, &answer));
        ThrowIfFailed(values->Remove(i));
        ThrowIfFailed(values->Insert(i, answer));
    }
    return S_OK;
}

// floor(sum + 0.5) held to an integer type's range (NaN gives its lowest value), the float
// nearest to the sum (infinite past the largest float, never passed off as it), or the sum itself
// for a double: branch-free, so that the stores of a run vectorise. The value is
// held before it is cut to an integer, so that the truncation of a value held to an unsigned
// range is its floor, and the cut goes through a 32-bit integer wherever the range fits one (a
// cut straight to a narrower type or through 64 bits has no vector instruction).
template <class Tag>
TOVI_KERNEL_INLINE typename Tag::Value StoreSum(double sum)
{
    using Value = typename Tag::Value;
    if constexpr (Tag::isInteger) {
        constexpr double lowest = Tag::lowest, highest = Tag::highest;
        using Cut = std::conditional_t<(highest <= INT32_MAX), std::int32_t, std::int64_t>;
        double rounded = sum + 0.5;
        rounded = rounded > lowest ? rounded : lowest;
        rounded = rounded < highest ? rounded : highest;
        if constexpr (lowest < 0)
            rounded = std::floor(rounded);
        return static_cast<Value>(static_cast<Cut>(rounded));
    } else if constexpr (std::is_same_v<typename Tag::Value, float>) {
        return NearestFloat(sum);
    } else {
        return sum;
    }
}

// Pixels [begin, end) of every plane replaced by their weighted sums, c_chunk pixels at a time:
// scratch holds bands x c_chunk doubles, the chunk of every input band, so that each output band
// is written as soon as its sums are made. The sum of a pixel starts from 0.0 (as a product of
// -0.0 would not) and adds the products in band order, each rounded on its own (the file is built
// without fused multiply-adds), so that every clone of the kernel gives the same pixels.
template <class Tag>
TOVI_KERNEL_INLINE void MixRun(typename Tag::Value* const* planes, LONG bands, const double* weights, double* scratch,
                               LONG begin, LONG end)
{
    using Value = typename Tag::Value;
    for (LONG start = begin; start < end; start += c_chunk) {
        const LONG length = std::min(c_chunk, end - start);
        for (LONG j = 0; j < bands; ++j) {
            const Value* __restrict in = planes[j] + start;
            double* __restrict value = scratch + j * c_chunk;
            for (LONG k = 0; k < length; ++k)
                value[k] = static_cast<double>(in[k]);
        }
        for (LONG b = 0; b < bands; ++b) {
            const double* row = weights + b * bands;
            Value* __restrict out = planes[b] + start;
            alignas(64) double sum[c_chunk];
            const double first = row[0];
            for (LONG k = 0; k < length; ++k)
                sum[k] = 0.0 + scratch[k] * first;
            for (LONG j = 1; j < bands; ++j) {
                const double w = row[j];
                const double* __restrict v = scratch + j * c_chunk;
                for (LONG k = 0; k < length; ++k)
                    sum[k] += v[k] * w;
            }
            for (LONG k = 0; k < length; ++k)
                out[k] = StoreSum<Tag>(sum[k]);
        }
    }
}

template <class Tag>
TOVI_WIDE_KERNEL_TARGETS void Mix(typename Tag::Value* const* planes, LONG bands, const double* weights, double* scratch,
                             const BYTE* mask, LONG count)
{
    valid_pixels::ForValid(
        mask, count,
        [&](LONG begin, LONG end) TOVI_KERNEL_LAMBDA { MixRun<Tag>(planes, bands, weights, scratch, begin, end); },
        [&](LONG n) TOVI_KERNEL_LAMBDA { MixRun<Tag>(planes, bands, weights, scratch, n, n + 1); });
}

// The values of a plane of source copied into a plane of target of the same type and size; a
// target plane of another type throws E_NOTIMPL (the copy, sized by the source, would run past the
// end of a narrower plane).
void CopyPlane(IPixelBlock3* source, LONG from, IPixelBlock3* target, LONG to)
{
    PlaneView in, out;
    ThrowIfFailed(GetPlaneView(source, from, &in));
    ThrowIfFailed(GetPlaneView(target, to, &out));
    if (in.type != out.type || in.PixelCount() != out.PixelCount())
        throw E_NOTIMPL;
    std::memcpy(out.pixels, in.pixels, in.PixelCount() * static_cast<size_t>(PixelSize(ElementType(in.type))));
    std::memcpy(out.mask, in.mask, in.MaskBytes());
}

}  // namespace

SpectralConversionFunction::SpectralConversionFunction(IUnknown* outer)
    : PixelFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    InvalidateRasterKeyProperties(c_invalidatedProperties);
}

HRESULT SpectralConversionFunction::BindOwn(IUnknown* arguments)
{
    using Arguments = ISpectralConversionFunctionArguments;
    return BindWith<Arguments>(arguments, [&](Arguments* typed) {
        ComPtr<IRaster> raster;
        if (OpenRasterOf(typed, &raster) != S_OK)
            return E_INVALIDARG;
        m_matrix = nullptr;
        typed->get_ConversionMatrix(m_matrix.Put());
        if (!m_matrix)
            return E_INVALIDARG;
        ComPtr<IRasterInfo> info;
        rstPixelType inputType = PT_UNKNOWN;
        const HRESULT hr = BindInput(raster.Get(), -1, false, &info, &inputType);
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(info->get_BandCount(&m_bandCount));
        LONG elements = 0;
        ThrowIfFailed(m_matrix->get_Count(&elements));
        if (elements != m_bandCount * m_bandCount)
            return E_INVALIDARG;
        // Arguments of the first interface alone bind the input and the matrix all the same, and
        // fail only here, keeping them and the flag before.
        ComPtr<ISpectralConversionFunctionArguments2> flagged;
        if (const HRESULT asked = RequireInterface(typed, &flagged); FAILED(asked))
            return asked;
        flagged->get_IsPseudoColorOutput(&m_pseudoColor);
        return S_OK;
    });
}

HRESULT SpectralConversionFunction::ReadWeights()
{
    LONG elements = 0;
    if (!m_matrix || FAILED(m_matrix->get_Count(&elements)) || elements != m_bandCount * m_bandCount)
        return E_FAIL;
    m_weights.resize(static_cast<size_t>(elements));
    for (LONG i = 0; i < elements; ++i)
        if (FAILED(m_matrix->get_Element(i, &m_weights[i])))
            return E_FAIL;
    return S_OK;
}

HRESULT SpectralConversionFunction::Convert(IPixelBlock3* block, LONG width, LONG height)
{
    ThrowIfFailed(ReadWeights());
    std::vector<PlaneView>& planes = m_planes;
    planes.resize(static_cast<size_t>(m_bandCount));
    for (LONG b = 0; b < m_bandCount; ++b) {
        ThrowIfFailed(GetPlaneView(block, b, &planes[b]));
        if (b > 0)
            BasicFunction::IntersectMask(planes[0].mask, planes[b].mask, static_cast<LONG>(planes[0].MaskBytes()));
    }
    const LONG count = width * height;
    std::array<double, c_localBands * c_chunk> localScratch;
    std::vector<double> heapScratch;
    double* scratch = localScratch.data();
    if (m_bandCount > c_localBands) {
        heapScratch.resize(static_cast<size_t>(m_bandCount * c_chunk));
        scratch = heapScratch.data();
    }
    // Complex pixels have no weighted sum here: they keep their values.
    const HRESULT hr = VisitRealPixelType(ElementType(planes[0].type), [&](auto tag) {
        using Tag = decltype(tag);
        std::array<typename Tag::Value*, c_localBands> local{};
        std::vector<typename Tag::Value*> heap;
        typename Tag::Value** pointers = local.data();
        if (m_bandCount > c_localBands) {
            heap.resize(static_cast<size_t>(m_bandCount));
            pointers = heap.data();
        }
        for (LONG b = 0; b < m_bandCount; ++b)
            pointers[b] = static_cast<typename Tag::Value*>(planes[b].pixels);
        Mix<Tag>(pointers, m_bandCount, m_weights.data(), scratch, planes[0].mask, count);
        return S_OK;
    });
    return hr == E_NOTIMPL ? S_OK : hr;
}

HRESULT SpectralConversionFunction::ReadBandSubset(IPnt* topLeft, IRaster* raster, IPixelBlock3* output,
                                                   const BlockShape& shape)
{
    ComPtr<ILongArray> bandIndexes;
    ComPtr<IRaster> source;
    if (m_bandCount == 0 || !raster || FAILED(m_helper->CreateRaster(nullptr, raster, bandIndexes.Put(), source.Put())))
        return S_FALSE;
    LONG count = 0;
    if (!bandIndexes || FAILED(bandIndexes->get_Count(&count)) || count != shape.planes)
        return S_FALSE;
    std::vector<LONG> indexes(static_cast<size_t>(count));
    for (LONG b = 0; b < count; ++b)
        if (FAILED(bandIndexes->get_Element(b, &indexes[b])) || indexes[b] < 0 || indexes[b] >= m_bandCount)
            return S_FALSE;
    // Every band is converted in place before the asked ones are taken, in the type of the
    // block's first plane: a caller's narrower plane would take more bytes than it holds.
    if (PlanesOfFirstType(output, shape.planes) != S_OK)
        return E_NOTIMPL;
    // Read through the kit: a read that wrote nothing leaves a block without a valid pixel, not the
    // pixels of the read before.
    const HRESULT hr = ReadInput(topLeft, raster, shape, {.planes = m_bandCount, .type = shape.type, .writable = true});
    if (FAILED(hr))
        return hr;
    IPixelBlock3* work = KeptInput();
    ThrowIfFailed(Convert(work, shape.width, shape.height));
    for (LONG b = 0; b < count; ++b)
        CopyPlane(work, indexes[b], output, b);
    return S_OK;
}

HRESULT SpectralConversionFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, true, {}, [&] {
        ComPtr<IPixelBlock3> output;
        BlockShape shape;
        if (OutputBlock(block, m_bandCount, &output, &shape) == S_FALSE)
            return ReadBandSubset(topLeft, raster, output.Get(), shape);
        // The bands are mixed in the first plane's type: a caller's block of narrower later
        // planes would have them written past their end. It is refused before anything is read.
        if (PlanesOfFirstType(output.Get(), shape.planes) != S_OK)
            return E_NOTIMPL;
        const HRESULT hr = m_helper->Read(topLeft, nullptr, raster, block);
        if (FAILED(hr))
            return hr;
        return Convert(output.Get(), shape.width, shape.height);
    });
}

bool SpectralConversionFunction::IsPseudoColorBand(LONG band) const
{
    return m_pseudoColor && m_bandCount <= 3 && band >= 0 && band <= 2;
}

HRESULT SpectralConversionFunction::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    if (value && IsPseudoColorBand(band))
        return ValidateBandProperty(name, band, value);
    return BasicFunction::GetBandProperty(name, band, value);
}

HRESULT SpectralConversionFunction::GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values)
{
    if (!names || !values)
        return E_POINTER;
    const HRESULT hr = BasicFunction::GetAllBandProperties(band, names, values);
    if (FAILED(hr))
        return hr;
    if (!IsPseudoColorBand(band) || !*names || !*values)
        return S_OK;
    return GuardedCall([&] { return ValidateBandProperties(band, *names, *values); });
}

