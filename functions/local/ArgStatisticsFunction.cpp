#include "functions/local/ArgStatisticsFunction.h"

#include "model/InputBlock.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/CreateObject.h"
#include "runtime/QueryOptional.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr ReadStart c_readStart{.needsRaster = true, .missing = E_POINTER};

constexpr const wchar_t* c_MinValue = L"MinValue";
constexpr const wchar_t* c_MaxValue = L"MaxValue";
constexpr const wchar_t* c_UndefinedClass = L"UndefinedClass";

// What every input reads through: the grid (4) and the resampling method (8) of the raster being
// read; each input keeps the pixel type Bind gave it.
constexpr LONG c_referenceProperties = 12;

// Whether the arguments hold a value under name: one stored that is not empty, nor variables that
// end empty. Arguments without named values hold none.
bool HoldsValue(IArgStatisticsFunctionArguments* arguments, LPCWSTR name)
{
    auto list = QueryOptional<IRasterFunctionArguments>(arguments);
    Variant held, stored;
    if (!list || list->GetValue(name, &held) != S_OK)
        return false;
    if (FAILED(BasicFunction::FollowVariables(held, &stored)))
        return true;
    const VARTYPE type = stored.vt & ~VT_BYREF;
    return type != VT_EMPTY && type != VT_NULL;
}

// The number the getter reads (a text that writes a number reads as that number) into *field when
// the arguments hold a value under name; S_OK and *field unchanged when they hold none; the
// getter's failure for a value that is no number.
template <class T>
HRESULT ReadHeldNumber(IArgStatisticsFunctionArguments* arguments, LPCWSTR name,
                       HRESULT (IArgStatisticsFunctionArguments::*getter)(T*), T* field)
{
    if (!HoldsValue(arguments, name))
        return S_OK;
    T value{};
    const HRESULT hr = (arguments->*getter)(&value);
    if (SUCCEEDED(hr))
        *field = value;
    return FAILED(hr) ? hr : S_OK;
}

// A new array of the objects of a variant array, in order; an element that is no object stays
// as a NULL entry, which opens as no raster.
HRESULT VariantArrayToArray(IVariantArray* variants, ComPtr<IArray>* array)
{
    LONG count = 0;
    ThrowIfFailed(variants->get_Count(&count));
    ThrowIfFailed(CreateObject(CLSID_Array, array));
    for (LONG i = 0; i < count; ++i) {
        Variant element;
        ThrowIfFailed(variants->get_Element(i, &element));
        const bool isObject = element.vt == VT_UNKNOWN || element.vt == VT_DISPATCH;
        ThrowIfFailed((*array)->Add(isObject ? element.punkVal : nullptr));
    }
    return S_OK;
}

// The inputs "Rasters" stands for: an array of them; one value that opens as a raster (an array
// of that raster); a variant array of them; none (NULL) for anything else.
HRESULT RastersOf(IArgStatisticsFunctionArguments* arguments, ComPtr<IArray>* rasters)
{
    rasters->Reset();
    ComPtr<IUnknown> stored;
    arguments->get_Rasters(stored.Put());
    ComPtr<IUnknown> value = BasicFunction::FollowVariables(stored.Get());
    if (!value)
        return S_OK;
    if ((*rasters = QueryTo<IArray>(value.Get())))
        return S_OK;
    ComPtr<IRaster> raster;
    BasicFunction::Open(value.Get(), raster.Put());
    if (raster) {
        ThrowIfFailed(CreateObject(CLSID_Array, rasters));
        return (*rasters)->Add(raster.Get());
    }
    if (ComPtr<IVariantArray> variants = QueryTo<IVariantArray>(value.Get()))
        return VariantArrayToArray(variants.Get(), rasters);
    return S_OK;
}

bool IsSigned(rstPixelType type) { return type == PT_CHAR || type == PT_SHORT || type == PT_LONG; }
bool IsFloat(rstPixelType type) { return type == PT_FLOAT || type == PT_DOUBLE; }

// The smallest signed integer type that holds an unsigned one (64-bit float for 32 bits).
rstPixelType SignedHolding(rstPixelType type)
{
    switch (type) {
    case PT_U1:
    case PT_U2:
    case PT_U4: return PT_CHAR;
    case PT_UCHAR: return PT_SHORT;
    case PT_USHORT: return PT_LONG;
    default: return PT_DOUBLE;
    }
}

}  // namespace

// ---- ArgStatisticsFunction ----------------------------------------------------------------------

ArgStatisticsFunction::ArgStatisticsFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion6, TextsOfRow{}) {}

rstPixelType ArgStatisticsFunction::OutputPixelType(LONG planes, LONG statistic, LONG undefinedClass)
{
    // Run lengths reach planes (plane numbers one less: 256 planes still take 16 bits, as they
    // always have).
    LONG largest = planes;
    if (statistic == toviArgStatisticsMaximum || statistic == toviArgStatisticsMinimum)
        largest = std::max(largest, undefinedClass);
    if (largest <= 255)
        return PT_UCHAR;
    return largest <= 32767 ? PT_SHORT : PT_LONG;
}

rstPixelType ArgStatisticsFunction::CommonPixelType(rstPixelType first, rstPixelType second)
{
    if (first == second)
        return first;
    if (!IsValidPixelType(first) || !IsValidPixelType(second) || first > PT_DOUBLE || second > PT_DOUBLE)
        return std::max(first, second);
    if (IsFloat(first) || IsFloat(second)) {
        // A float holds the integers up to 16 bits exactly; wider ones need a double.
        const rstPixelType other = IsFloat(first) ? second : first;
        return first == PT_DOUBLE || second == PT_DOUBLE || other >= PT_ULONG ? PT_DOUBLE : PT_FLOAT;
    }
    if (IsSigned(first) == IsSigned(second))
        return std::max(first, second);
    const rstPixelType unsignedType = IsSigned(first) ? second : first;
    const rstPixelType signedType = IsSigned(first) ? first : second;
    return std::max(SignedHolding(unsignedType), signedType);
}

// Reads the statistic, then the parameters it uses, into the function's fields as it goes: a
// parameter the arguments do not hold keeps its value (arguments without named values hold none),
// and one read stays read when a later check fails.
HRESULT ArgStatisticsFunction::ReadParameters(IArgStatisticsFunctionArguments* arguments)
{
    toviArgStatisticsType statistic = toviArgStatisticsMaximum;
    arguments->get_ArgStatisticsType(&statistic);
    m_parameters.statistic = statistic;
    if (statistic == toviArgStatisticsDuration) {
        if (FAILED(ReadHeldNumber(arguments, c_MinValue, &IArgStatisticsFunctionArguments::get_DurationMinimum,
                                  &m_parameters.minValue)) ||
            FAILED(ReadHeldNumber(arguments, c_MaxValue, &IArgStatisticsFunctionArguments::get_DurationMaximum,
                                  &m_parameters.maxValue)) ||
            m_parameters.minValue > m_parameters.maxValue)
            return E_INVALIDARG;
    }
    if (statistic == toviArgStatisticsMaximum || statistic == toviArgStatisticsMinimum)
        return FAILED(ReadHeldNumber(arguments, c_UndefinedClass, &IArgStatisticsFunctionArguments::get_UndefinedClass,
                                     &m_parameters.undefinedClass))
                   ? E_INVALIDARG
                   : S_OK;
    return S_OK;
}

// Opens every element of the list; *planes, what the output type must hold, is the first opened
// input's band count for every element, or the bands the inputs have (an element that does not
// open counting as many as the first) where that is more: taken from the first input alone, a
// type would be too narrow for the plane numbers of longer inputs. E_INVALIDARG when none opens.
HRESULT ArgStatisticsFunction::OpenInputs(Inputs* inputs, LONG* planes) const
{
    LONG count = 0;
    ThrowIfFailed(m_rasters->get_Count(&count));
    inputs->list = m_rasters;
    inputs->rasters.assign(static_cast<size_t>(std::max<LONG>(count, 0)), nullptr);
    LONG firstBands = 0, opened = 0, bandSum = 0;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        ComPtr<IRaster> raster;
        m_rasters->get_Element(i, element.Put());
        BasicFunction::Open(element.Get(), raster.Put());
        ComPtr<IRasterImpl> impl = QueryTo<IRasterImpl>(raster.Get());
        ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster.Get());
        LONG bands = 0;
        rstPixelType type = PT_UNKNOWN;
        if (!impl || !props || FAILED(impl->get_BandCount(&bands)) || bands < 1 ||
            FAILED(props->get_PixelType(&type))) {
            if (inputs->failure == S_OK)
                inputs->failure = QueryTo<IScalar>(element.Get()) ? E_POINTER : E_INVALIDARG;
            continue;
        }
        if (opened++ == 0) {
            firstBands = bands;
            inputs->workingType = type;
        }
        inputs->workingType = CommonPixelType(inputs->workingType, type);
        bandSum += bands;
        inputs->rasters[static_cast<size_t>(i)] = raster;
    }
    if (opened == 0)
        return E_INVALIDARG;
    *planes = std::max(bandSum + (count - opened) * firstBands, count * firstBands);
    for (const ComPtr<IRaster>& input : inputs->rasters) {
        rstPixelType type = PT_UNKNOWN;
        ComPtr<IRasterProps> props = QueryTo<IRasterProps>(input.Get());
        if (props && SUCCEEDED(props->get_PixelType(&type)) && type != inputs->workingType)
            ThrowIfFailed(props->put_PixelType(inputs->workingType));
    }
    return S_OK;
}

HRESULT ArgStatisticsFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    m_inputBlocks.clear();
    m_rasters = QueryTo<IArray>(arguments);
    const HRESULT bound = !arguments ? E_INVALIDARG : GuardedCall([&] {
        if (ComPtr<IArgStatisticsFunctionArguments> typed = QueryTo<IArgStatisticsFunctionArguments>(arguments)) {
            ThrowIfFailed(RastersOf(typed.Get(), &m_rasters));
            const HRESULT hr = ReadParameters(typed.Get());
            if (FAILED(hr))
                return hr;
        }
        LONG count = 0;
        if (!m_rasters || FAILED(m_rasters->get_Count(&count)) || count < 1)
            return E_INVALIDARG;
        Inputs inputs;
        LONG planes = 0;
        HRESULT hr = OpenInputs(&inputs, &planes);
        if (FAILED(hr))
            return hr;
        const auto first = std::find_if(inputs.rasters.begin(), inputs.rasters.end(),
                                        [](const ComPtr<IRaster>& input) { return input != nullptr; });

        m_helper->put_ReferenceProperties(c_referenceProperties);
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        if (FAILED(hr = m_helper->Bind(first->Get())))
            return hr;
        const rstPixelType output = OutputPixelType(planes, m_parameters.statistic, m_parameters.undefinedClass);
        ComPtr<IRasterInfo> info;
        ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
        ThrowIfFailed(DescribeOutput(info.Get(), {.pixelType = output, .bands = 1}));
        ThrowIfFailed(info->put_NoData(Variant()));

        m_parameters.inputType = inputs.workingType;
        m_inputs = std::move(inputs);
        m_pixelType = output;
        m_valid = 1;
        m_arguments = ComPtr<IUnknown>(arguments);
        return S_OK;
    });
    DropInputsOfAnotherList();
    return bound;
}

// Entry i of the inputs is element i of the list they were opened from. A Bind that fails on that
// same list, at its length, leaves them open and Read goes on with them and the parameters that
// Bind read. Once the list is another one, or this one grown or shrunk, they no longer pair with
// its elements: Read would answer for a list it was not given, so they go and Read fails until a
// Bind succeeds.
void ArgStatisticsFunction::DropInputsOfAnotherList()
{
    LONG count = -1;
    if (m_rasters && IsSameObject(m_rasters.Get(), m_inputs.list.Get()) && SUCCEEDED(m_rasters->get_Count(&count)) &&
        static_cast<size_t>(count) == m_inputs.rasters.size())
        return;
    m_inputs = Inputs{};
}

HRESULT ArgStatisticsFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (const HRESULT hr = StartRead(topLeft, raster, block, m_helper != nullptr, c_readStart); hr != S_OK)
        return hr;
    if (m_inputs.rasters.empty())
        return E_INVALIDARG;
    return GuardedCall([&] {
        if (FAILED(m_inputs.failure))
            return m_inputs.failure;
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(RequireInterface(block, &output));
        PlaneView out;
        ThrowIfFailed(GetPlaneView(output.Get(), 0, &out));
        if (out.type > PT_DOUBLE || m_inputs.workingType > PT_DOUBLE || m_inputs.workingType < PT_U1)
            return E_NOTIMPL;
        const LONG width = out.width, height = out.height;
        const LONG maskBytes = static_cast<LONG>(out.MaskBytes());
        std::vector<LONG> bandCounts(m_inputs.rasters.size(), 0);
        m_inputBlocks.resize(m_inputs.rasters.size());
        for (size_t i = 0; i < m_inputs.rasters.size(); ++i) {
            IRaster* input = m_inputs.rasters[i].Get();
            ComPtr<IRasterImpl> impl;
            ThrowIfFailed(RequireInterface(input, &impl));
            ThrowIfFailed(impl->get_BandCount(&bandCounts[i]));
            ThrowIfFailed(ReadIntoKept(m_helper.Get(), topLeft, raster,
                                       {.input = input, .planes = bandCounts[i], .width = width, .height = height,
                                        .type = m_inputs.workingType},
                                       &m_inputBlocks[i]));
        }
        // The caller's mask changes only once every input was read: a failed read leaves it whole.
        std::memset(out.mask, 0xFF, out.MaskBytes());
        std::vector<const void*> planes;
        for (size_t i = 0; i < m_inputBlocks.size(); ++i)
            for (LONG b = 0; b < bandCounts[i]; ++b) {
                InputPlane plane;
                ThrowIfFailed(InputPlaneOf(m_inputBlocks[i].Get(), b, &plane));
                BasicFunction::IntersectMask(out.mask, plane.mask, maskBytes);
                planes.push_back(plane.pixels);
            }
        argstatistics::Block target;
        target.planes = planes;
        target.outputType = out.type;
        target.out = out.pixels;
        target.mask = out.mask;
        target.count = static_cast<LONG>(out.PixelCount());
        return argstatistics::Compute(m_parameters, target);
    });
}

// ---- ArgStatisticsFunctionArguments -------------------------------------------------------------

HRESULT ArgStatisticsFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    for (const ArgumentRow& argument : {c_rasters, c_undefinedClass, c_minimum, c_maximum})
        ResolveAndUpdate_ValueTypeDataset(this, argument.name, row, properties);
    return S_OK;
}
