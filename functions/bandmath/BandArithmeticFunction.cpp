/*
 * Computes a band index or a compiled expression from the bands of a raster. Bind reads the method
 * and its text, selects the listed or used bands into a raster of their own, and collects what
 * reading needs in a Binding: constants, expression, plane order, band count and pixel type. Read
 * chooses a path by the bound method; each path passes a kernel to ReadSelectedBands, which
 * fetches the input planes and runs the kernel on them. The Binding replaces the previous one only
 * after the whole Bind has succeeded.
 */
#include "functions/bandmath/BandArithmeticFunction.h"

#include "platform/framework/BString.h"
#include "platform/framework/DelimitedList.h"
#include "platform/framework/ExpressionText.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BandLookup.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/RasterErrors.h"
#include "runtime/RequireInterface.h"

#include <algorithm>

namespace {

// The input keeps its own pixel type and NoData; the grid and resampling follow the raster read.
constexpr LONG c_referenceProperties = 12;

// These properties describe one source band, while an output band here is computed from several,
// so the input's values would mislead.
constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,
    RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,   RasterDB::c_name_DatasetTag,
};

// The constants each two-band index takes after its two band numbers.
LONG ConstantCount(LONG method)
{
    // Methods not named here take no constants, so a new index with constants needs a case, or its
    // constants would be read as band numbers.
    switch (method) {
    case toviBandArithmeticSAVI: return 1;
    case toviBandArithmeticTSAVI: return 3;
    case toviBandArithmeticPVI: return 2;
    default: return 0;
    }
}

// The bands GVITM and Sultan's formula read, as work planes: through a list the listed bands in
// order; without one, bands 1-5 and 7 (GVITM) or 1, 3, 4, 5, 6 (Sultan) of the input.
std::vector<LONG> OwnBandPlanes(LONG method, bool explicitBandIndexes)
{
    // Planes count from 0, so band 7 is plane 6 and plane 5 (band 6) is passed over. With a list,
    // the selection has already put the bands in order and the planes simply run on.
    if (method == toviBandArithmeticGVITM)
        return explicitBandIndexes ? std::vector<LONG>{0, 1, 2, 3, 4, 5} : std::vector<LONG>{0, 1, 2, 3, 4, 6};
    return explicitBandIndexes ? std::vector<LONG>{0, 1, 2, 3, 4} : std::vector<LONG>{0, 2, 3, 4, 5};
}

}  // namespace

// ---- BandArithmeticFunction ---------------------------------------------------------------------

BandArithmeticFunction::BandArithmeticFunction(IUnknown* outer) : PixelFunction(outer, toviGravonVersion5, TextsOfRow{})
{
    m_pixelType = PT_FLOAT;
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

HRESULT BandArithmeticFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    // The value bound may be an arguments object or a raster on its own. For a raster, typed is
    // null and the method and text of an earlier Bind stay in force.
    return BindWithRasterOr<IBandArithmeticFunctionArguments>(arguments, [&](IBandArithmeticFunctionArguments* typed,
                                                                             IUnknown* value) {
        // The method and text are the function's as soon as they are read, also when the Bind
        // fails: a raster bound next on its own computes them.
        if (typed) {
            // NDVI and an empty text stand in when the getters leave these untouched.
            toviRasterBandArithmeticMethod asked = toviBandArithmeticNDVI;
            BString list;
            typed->get_Method(&asked);
            typed->get_BandIndexes(&list);
            m_method = asked;
            m_bandIndexes = list ? static_cast<BSTR>(list) : L"";
        }
        ComPtr<IRaster> input;
        BasicFunction::Open(value, input.Put());
        if (!input)
            return E_INVALIDARG;
        ComPtr<IRasterImpl> impl;
        ThrowIfFailed(RequireInterface(input.Get(), &impl));
        LONG bandCount = 0;
        ThrowIfFailed(impl->get_BandCount(&bandCount));

        // Filled as a local so that a failure below leaves m_binding as it was. The choice relies
        // on the enum order, NDVI to PVI being one unbroken range of two-band indexes; a method
        // outside the three groups keeps E_NOTIMPL.
        Binding binding;
        binding.method = m_method;
        HRESULT hr = E_NOTIMPL;
        if (m_method == toviBandArithmeticExpression)
            hr = BindExpression(input.Get(), bandCount, &binding);
        else if (m_method >= toviBandArithmeticNDVI && m_method <= toviBandArithmeticPVI)
            hr = BindIndexesAndConstants(input.Get(), bandCount, &binding);
        else if (m_method == toviBandArithmeticGVITM || m_method == toviBandArithmeticSultan)
            hr = BindOwnBands(input.Get(), bandCount, &binding);
        if (FAILED(hr))
            return hr;
        m_binding = std::move(binding);
        m_bound = true;
        return S_OK;
    });
}

HRESULT BandArithmeticFunction::Refuse(const std::wstring& reason) const
{
    return RasterUtil::ChainError(E_INVALIDARG, IID_IRasterFunction, m_name.c_str(), reason.c_str());
}

// Reads the text as band numbers first and the method's constants last, so the count of constants
// decides where the bands end.
HRESULT BandArithmeticFunction::BindIndexesAndConstants(IRaster* input, LONG bandCount, Binding* binding)
{
    const DelimitedList tokens(m_bandIndexes.c_str(), L" ", true);
    const LONG constants = ConstantCount(binding->method);
    // For TSAVI, "4 3 0.5 0.1 0.08" has 5 tokens and 3 constants, which leaves 2 bands. With fewer
    // tokens than constants the result is negative and the test against needed refuses it.
    const LONG bands = tokens.GetCount() - constants;
    // Holds only while GVITM and Sultan come after PVI in the enum.
    const bool twoBand = binding->method <= toviBandArithmeticPVI;
    // Fewer bands than the method reads would have its kernel read planes the work block lacks;
    // bands listed beyond them are selected and left unread.
    const LONG needed = twoBand ? 2 : (binding->method == toviBandArithmeticGVITM ? 6 : 5);
    if (bands < needed)
        return Refuse(L"BandIndexes must hold " + std::to_wstring(needed) + L" or more band numbers and " +
                      std::to_wstring(constants) + L" constants");
    std::vector<LONG> indexes;
    for (LONG i = 0; i < bands; ++i) {
        double number = 0;
        // The negated form also refuses NaN, for which both comparisons are false. A fraction is
        // cut off: with 4 bands, 4.9 is below 5.0 and becomes index 3, the fourth band, while 5 is
        // refused.
        if (!StringToValue(tokens[i], &number) || !(number >= 1 && number < bandCount + 1.0))
            return Refuse(std::wstring(L"the band number ") + tokens[i].c_str() + L" names no band of the " +
                          std::to_wstring(bandCount) + L" of the input");
        indexes.push_back(static_cast<LONG>(number) - 1);
    }
    // A constant that reads as no number would have the index computed with a made-up value.
    double* targets[] = {&binding->constants.constant1, &binding->constants.constant2,
                         &binding->constants.constant3};
    for (LONG i = 0; i < constants; ++i)
        if (!StringToValue(tokens[bands + i], targets[i]))
            return Refuse(std::wstring(L"the constant ") + tokens[bands + i].c_str() + L" is no number");

    ComPtr<IRaster> selected;
    HRESULT hr = CreateRaster(input, indexes, binding, selected.Put());
    if (FAILED(hr))
        return hr;
    // The planes refer to the selection, not to the input: for "4 3", plane 0 is band 4 and plane
    // 1 is band 3, so the order of the list decides which role each band plays.
    if (twoBand)
        binding->planes = {0, 1};
    else
        binding->planes = OwnBandPlanes(binding->method, true);
    binding->outputBands = binding->method == toviBandArithmeticSultan ? 3 : 1;
    return BindHelper(selected.Get(), PT_FLOAT, binding);
}

HRESULT BandArithmeticFunction::BindOwnBands(IRaster* input, LONG bandCount, Binding* binding)
{
    if (!m_bandIndexes.empty())
        return BindIndexesAndConstants(input, bandCount, binding);
    const bool gvitm = binding->method == toviBandArithmeticGVITM;
    // The highest plane read sets the minimum: GVITM reads plane 6 and so needs 7 bands although
    // it uses six, and Sultan reads plane 5 and needs 6.
    if (bandCount < (gvitm ? 7 : 6))
        return Refuse(std::wstring(gvitm ? L"the green vegetation index needs 7 bands" : L"Sultan's formula needs 6 bands") +
                      L" without BandIndexes");
    // No selection is made here, so the count that CreateRaster would otherwise set is set by
    // hand, and it covers all input bands.
    binding->inputBandCount = bandCount;
    binding->planes = OwnBandPlanes(binding->method, false);
    binding->outputBands = gvitm ? 1 : 3;
    // The output type differs from the listed form, which gives PT_FLOAT for both methods.
    return BindHelper(input, gvitm ? PT_DOUBLE : PT_UCHAR, binding);
}

HRESULT BandArithmeticFunction::BindExpression(IRaster* input, LONG bandCount, Binding* binding)
{
    std::wstring reason;
    if (FAILED(BandExpression::Compile(m_bandIndexes.c_str(), bandCount, &binding->expression, &reason)))
        return Refuse(reason);
    // The selection holds just the bands the expression uses, in the order of this list, and the
    // planes below keep that order for the evaluation.
    const std::vector<LONG>& bands = binding->expression.Bands();
    ComPtr<IRaster> selected;
    if (FAILED(CreateRaster(input, bands, binding, selected.Put())))
        return E_INVALIDARG;
    // The expression computes in 32-bit floats: the selection delivers them.
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(selected.Get(), &props));
    // Must come before BindHelper, which takes the input pixel type from this raster;
    // ReadExpression casts the planes to float on the strength of it.
    ThrowIfFailed(props->put_PixelType(PT_FLOAT));
    for (LONG i = 0; i < binding->inputBandCount; ++i)
        binding->planes.push_back(i);
    return BindHelper(selected.Get(), PT_FLOAT, binding);
}

HRESULT BandArithmeticFunction::CreateRaster(IRaster* input, const std::vector<LONG>& bands, Binding* binding,
                                             IRaster** subset)
{
    const LONG count = static_cast<LONG>(bands.size());
    ComPtr<IRasterBandCollection> inputBands;
    // The interface serves only as a test: an input without a band collection fails here, before a
    // selection is tried.
    HRESULT hr = RequireInterface(input, &inputBands);
    if (SUCCEEDED(hr))
        hr = CreateBandSelection(input, bands.data(), count, subset);
    if (SUCCEEDED(hr))
        binding->inputBandCount = count;
    return hr;
}

HRESULT BandArithmeticFunction::BindHelper(IRaster* selected, rstPixelType outputType, Binding* binding)
{
    ComPtr<IRasterInfo> info;
    // Binding the input comes first because it yields the raster info from which the output is
    // described.
    const HRESULT hr = BindInput(selected, c_referenceProperties, false, &info, &binding->inputPixelType);
    if (FAILED(hr))
        return hr;
    return DescribeOutput(info.Get(), {.pixelType = outputType, .bands = binding->outputBands});
}

HRESULT BandArithmeticFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // Switches on the bound method, not m_method, which a failed Bind may already have changed
    // while constants and planes still belong to the earlier one.
    switch (m_binding.method) {
    case toviBandArithmeticExpression: return ReadExpression(topLeft, raster, block);
    case toviBandArithmeticGVITM: return ReadGVITM(topLeft, raster, block);
    case toviBandArithmeticSultan: return ReadSultans(topLeft, raster, block);
    // Bind refuses any other method; before a Bind the two-band path answers E_PENDING.
    default: return ReadTwoBandIndexes(topLeft, raster, block);
    }
}

// Shared frame of the read paths: it checks that a Bind has succeeded and that the block has
// enough planes, then has the planes read and passed to kernel, whose result becomes the result of
// the read.
template <class Kernel>
HRESULT BandArithmeticFunction::ReadSelectedBands(IPnt* topLeft, IRaster* raster, IPixelBlock* block, Kernel&& kernel)
{
    return GuardedRead(topLeft, raster, block, m_helper && m_bound, {}, [&] {
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(RequireInterface(block, &output));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        // A block with fewer planes than the output's bands has nowhere to take the others.
        if (shape.planes < m_binding.outputBands)
            return E_INVALIDARG;
        // The count covers the planes of the bound raster, while m_binding.planes names those the
        // kernel uses. For GVITM without a list these are 7 and 6.
        const InputRead read{
            .planes = m_binding.inputBandCount, .type = m_binding.inputPixelType, .initFailure = E_FAIL};
        return ReadPlanes(topLeft, raster, output.Get(), m_binding.outputBands, read, m_binding.planes, kernel);
    });
}

// Gathers the planes in the form the index kernels take. The pointers are borrowed from the
// current read, so the block must not outlive the kernel call.
bandmath::IndexBlock BandArithmeticFunction::IndexBlockOf(const PlanesRead& planes) const
{
    bandmath::IndexBlock block;
    // The first output plane's type stands for all of them.
    block.outputType = planes.out[0].type;
    block.inputType = m_binding.inputPixelType;
    block.mask = planes.mask;
    block.count = planes.count;
    for (size_t p = 0; p < planes.out.size(); ++p)
        block.out[p] = planes.out[p].pixels;
    // The copy does not look at the room in block.in, so a method that reads more planes needs
    // that array to be long enough.
    std::copy(planes.in.begin(), planes.in.end(), block.in.begin());
    return block;
}

HRESULT BandArithmeticFunction::ReadExpression(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return ReadSelectedBands(topLeft, raster, block, [&](const PlanesRead& planes) {
        std::vector<const float*> floats;
        for (const void* plane : planes.in)
            floats.push_back(static_cast<const float*>(plane));
        // The pool lives for one evaluation, which empties it before it returns.
        BandExpression::WorkArrayPool workArrayPool;
        // Declared outside the evaluation because result is a bare pointer: its storage has to
        // last until Store has finished.
        std::vector<float> resultArray;
        const float* result =
            m_binding.expression.EvaluateExpression(floats, planes.count, &workArrayPool, &resultArray);
        const PlaneView& out = planes.out[0];
        return BandExpression::Store(result, out.type, out.pixels, planes.mask, planes.count);
    });
}

HRESULT BandArithmeticFunction::ReadTwoBandIndexes(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return ReadSelectedBands(topLeft, raster, block, [&](const PlanesRead& planes) {
        // The constants are passed for each two-band method; those with a ConstantCount of 0 leave
        // them as the Binding was created.
        return bandmath::ComputeTwoBandIndex(m_binding.method, m_binding.constants, IndexBlockOf(planes));
    });
}

HRESULT BandArithmeticFunction::ReadGVITM(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return ReadSelectedBands(topLeft, raster, block,
                             [&](const PlanesRead& planes) { return bandmath::ComputeGvitm(IndexBlockOf(planes)); });
}

HRESULT BandArithmeticFunction::ReadSultans(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // Sultan's formula fills three output planes; the plane check in ReadSelectedBands has refused
    // smaller blocks before this kernel runs.
    return ReadSelectedBands(topLeft, raster, block,
                             [&](const PlanesRead& planes) { return bandmath::ComputeSultan(IndexBlockOf(planes)); });
}
