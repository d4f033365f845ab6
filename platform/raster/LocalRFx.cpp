#include "platform/raster/LocalRFx.h"

#include "interfaces/calculator.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/BasicFunctionArguments.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KernelTargets.h"
#include "platform/raster/PixelBlockNoData.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "platform/win/PlatformObject.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace local_operation {
namespace {

// ---- Per-pixel operations --------------------------------------------------------------------------

inline double Truth(bool value) { return value ? 1.0 : 0.0; }

double Negated(double a) { return -a; }
double Absolute(double a) { return std::fabs(a); }
double Root(double a) { return std::sqrt(a); }
double Squared(double a) { return a * a; }
double Exponential(double a) { return std::exp(a); }
double Exponential10(double a) { return std::pow(10.0, a); }
double Exponential2(double a) { return std::exp2(a); }
double Logarithm(double a) { return std::log(a); }
double Logarithm10(double a) { return std::log10(a); }
double Logarithm2(double a) { return std::log2(a); }
double Cosine(double a) { return std::cos(a); }
double Sine(double a) { return std::sin(a); }
double Tangent(double a) { return std::tan(a); }
double ArcCosine(double a) { return std::acos(a); }
double ArcSine(double a) { return std::asin(a); }
double ArcTangent(double a) { return std::atan(a); }
double HyperbolicCosine(double a) { return std::cosh(a); }
double HyperbolicSine(double a) { return std::sinh(a); }
double HyperbolicTangent(double a) { return std::tanh(a); }
double AreaHyperbolicSine(double a) { return std::asinh(a); }
double AreaHyperbolicCosine(double a) { return std::acosh(a); }
double AreaHyperbolicTangent(double a) { return std::atanh(a); }
double Not(double a) { return Truth(a == 0.0); }
double Truncated(double a) { return std::trunc(a); }
double Same(double a) { return a; }
double Floor(double a) { return std::floor(a); }
double Ceiling(double a) { return std::ceil(a); }

double Sum(double a, double b) { return a + b; }
double Difference(double a, double b) { return a - b; }
double Product(double a, double b) { return a * b; }
// A zero divisor has no quotient, whatever the dividend (0 / 0 and x / 0 alike).
double Quotient(double a, double b) { return b == 0.0 ? NAN : a / b; }
double Remainder(double a, double b) { return std::fmod(a, b); }
double Raised(double a, double b) { return std::pow(a, b); }
double ArcTangent2(double a, double b) { return std::atan2(a, b); }
double Equal(double a, double b) { return Truth(a == b); }
double Unequal(double a, double b) { return Truth(a != b); }
double Greater(double a, double b) { return Truth(a > b); }
double GreaterOrEqual(double a, double b) { return Truth(a >= b); }
double Less(double a, double b) { return Truth(a < b); }
double LessOrEqual(double a, double b) { return Truth(a <= b); }
double And(double a, double b) { return Truth(a != 0.0 && b != 0.0); }
double Or(double a, double b) { return Truth(a != 0.0 || b != 0.0); }
double XOr(double a, double b) { return Truth((a != 0.0) != (b != 0.0)); }
double Larger(double a, double b) { return a > b ? a : b; }
double Smaller(double a, double b) { return a < b ? a : b; }

// ---- Block kernels: one per family, over operand arrays of doubles ---------------------------------

using Kernel = void (*)(const double* const* operands, double* out, LONG count);

template <double (*F)(double)>
TOVI_KERNEL_TARGETS void Unary(const double* const* operands, double* __restrict out, LONG count)
{
    const double* __restrict a = operands[0];
    for (LONG n = 0; n < count; ++n)
        out[n] = F(a[n]);
}

template <double (*F)(double, double)>
TOVI_KERNEL_TARGETS void Binary(const double* const* operands, double* __restrict out, LONG count)
{
    const double* __restrict a = operands[0];
    const double* __restrict b = operands[1];
    for (LONG n = 0; n < count; ++n)
        out[n] = F(a[n], b[n]);
}

// con(c, t, f) and setnull(c, v) take the value of one operand; isnull's value is its validity.
TOVI_KERNEL_TARGETS void Choose(const double* const* operands, double* __restrict out, LONG count)
{
    const double* __restrict c = operands[0];
    const double* __restrict t = operands[1];
    const double* __restrict f = operands[2];
    // Both branches are loaded so that the choice is a select, not a jump the data decides.
    for (LONG n = 0; n < count; ++n) {
        const double whenTrue = t[n];
        const double whenFalse = f[n];
        out[n] = c[n] != 0.0 ? whenTrue : whenFalse;
    }
}

void Second(const double* const* operands, double* __restrict out, LONG count)
{
    std::memcpy(out, operands[1], static_cast<size_t>(count) * sizeof(double));
}

void Nothing(const double* const*, double*, LONG) {}

// How the validity of the output follows from the operands'.
enum class Validity { AllOperands, IsNull, Con, SetNull };

struct Operation {
    LONG code;
    int operands;
    Kernel kernel;
    Validity validity = Validity::AllOperands;
};

constexpr Operation c_operations[] = {
    {Plus, 2, Binary<Sum>},
    {Minus, 2, Binary<Difference>},
    {Times, 2, Binary<Product>},
    {Divide, 2, Binary<Quotient>},
    {Mod, 2, Binary<Remainder>},
    {Power, 2, Binary<Raised>},
    {ATan2, 2, Binary<ArcTangent2>},
    {EqualTo, 2, Binary<Equal>},
    {NotEqual, 2, Binary<Unequal>},
    {GreaterThan, 2, Binary<Greater>},
    {GreaterThanEqual, 2, Binary<GreaterOrEqual>},
    {LessThan, 2, Binary<Less>},
    {LessThanEqual, 2, Binary<LessOrEqual>},
    {BooleanAnd, 2, Binary<And>},
    {BooleanOr, 2, Binary<Or>},
    {BooleanXOr, 2, Binary<XOr>},
    {Max, 2, Binary<Larger>},
    {Min, 2, Binary<Smaller>},
    {Negate, 1, Unary<Negated>},
    {Abs, 1, Unary<Absolute>},
    {SquareRoot, 1, Unary<Root>},
    {Square, 1, Unary<Squared>},
    {Exp, 1, Unary<Exponential>},
    {Exp10, 1, Unary<Exponential10>},
    {Exp2, 1, Unary<Exponential2>},
    {Ln, 1, Unary<Logarithm>},
    {Log10, 1, Unary<Logarithm10>},
    {Log2, 1, Unary<Logarithm2>},
    {Cos, 1, Unary<Cosine>},
    {Sin, 1, Unary<Sine>},
    {Tan, 1, Unary<Tangent>},
    {ACos, 1, Unary<ArcCosine>},
    {ASin, 1, Unary<ArcSine>},
    {ATan, 1, Unary<ArcTangent>},
    {CosH, 1, Unary<HyperbolicCosine>},
    {SinH, 1, Unary<HyperbolicSine>},
    {TanH, 1, Unary<HyperbolicTangent>},
    {ASinH, 1, Unary<AreaHyperbolicSine>},
    {ACosH, 1, Unary<AreaHyperbolicCosine>},
    {ATanH, 1, Unary<AreaHyperbolicTangent>},
    {BooleanNot, 1, Unary<Not>},
    {Int, 1, Unary<Truncated>},
    {Float, 1, Unary<Same>},
    {RoundDown, 1, Unary<Floor>},
    {RoundUp, 1, Unary<Ceiling>},
    {IsNull, 1, Nothing, Validity::IsNull},
    {SetNull, 2, Second, Validity::SetNull},
    {Con, 3, Choose, Validity::Con},
};

const Operation* Find(LONG code)
{
    for (const Operation& operation : c_operations)
        if (operation.code == code)
            return &operation;
    return nullptr;
}

// ---- Validity masks, a byte (eight pixels) at a time ------------------------------------------------

// Pixels are computed a run at a time: the operands converted to double, the result and the mask
// bytes of a run stay in the first-level cache from one pass to the next. A run starts at a mask
// byte.
constexpr LONG c_run = 1024;
static_assert(c_run % 8 == 0);

// The mask of an operand without one: every pixel of a run valid.
constexpr std::array<BYTE, c_run / 8> c_allValid = [] {
    std::array<BYTE, c_run / 8> bytes{};
    bytes.fill(0xFF);
    return bytes;
}();

// The mask bits of the pixels of a run that hold a value other than 0 (the spare bits of the last
// byte 0), a byte each, as the values (a condition's) are as likely to be 0 as not: compared a
// byte per pixel in a sweep the compiler vectorises, then packed eight at a time.
TOVI_KERNEL_TARGETS void NonZeroBits(const double* values, LONG run, BYTE* bits)
{
    const LONG count = std::clamp<LONG>(run, 0, c_run);
    BYTE cells[c_run + 8];
    for (LONG n = 0; n < count; ++n)
        cells[n] = values[n] != 0.0 ? 0xFF : 0x00;
    std::fill(cells + count, cells + count + 8, BYTE{0});
    for (LONG byte = 0; byte < (count + 7) / 8; ++byte)
        bits[byte] = PackEightCells(cells + byte * 8);
}

// Clears the mask bits of the pixels of a run whose value is no finite number; the spare bits of
// the last byte stay as they are. Answers whether a value of the run is the lowest double (the
// NoData of a 64-bit float output). A run is counted first: one without either value (nearly
// every run) leaves the mask as it is.
TOVI_KERNEL_TARGETS bool ClearNonFinite(const double* out, BYTE* mask, LONG run)
{
    const LONG count = std::clamp<LONG>(run, 0, c_run);
    std::int64_t usual = 0;
    for (LONG n = 0; n < count; ++n)
        usual += static_cast<std::int64_t>(out[n] > -DBL_MAX) & static_cast<std::int64_t>(out[n] <= DBL_MAX);
    if (usual == count)
        return false;
    BYTE cells[c_run + 8];
    for (LONG n = 0; n < count; ++n)
        cells[n] = std::fabs(out[n]) <= DBL_MAX ? 0xFF : 0x00;
    std::fill(cells + count, cells + count + 8, BYTE{0xFF});
    for (LONG byte = 0; byte < (count + 7) / 8; ++byte)
        mask[byte] &= PackEightCells(cells + byte * 8);
    return std::find(out, out + count, -DBL_MAX) != out + count;
}

// The output mask of at most a run of pixels from the operands' masks (NULL: all valid), then the
// pixels whose value is no finite number made invalid. Answers whether a value of the run is the
// lowest double.
bool ComputeMask(Validity validity, const BYTE* const* given, int operands, const double* const* values,
                 const double* out, BYTE* mask, LONG count)
{
    const LONG bytes = (count + 7) / 8;
    const BYTE* masks[3] = {};
    for (int i = 0; i < operands; ++i)
        masks[i] = given[i] ? given[i] : c_allValid.data();
    BYTE nonZero[c_run / 8];
    switch (validity) {
    case Validity::AllOperands:
        std::memcpy(mask, masks[0], static_cast<size_t>(bytes));
        for (int i = 1; i < operands; ++i)
            for (LONG byte = 0; byte < bytes; ++byte)
                mask[byte] &= masks[i][byte];
        break;
    case Validity::IsNull: std::memset(mask, 0xFF, static_cast<size_t>(bytes)); return false;
    case Validity::Con:
        NonZeroBits(values[0], count, nonZero);
        for (LONG byte = 0; byte < bytes; ++byte)
            mask[byte] = masks[0][byte] & ((nonZero[byte] & masks[1][byte]) |
                                           (static_cast<BYTE>(~nonZero[byte]) & masks[2][byte]));
        break;
    case Validity::SetNull:
        NonZeroBits(values[0], count, nonZero);
        for (LONG byte = 0; byte < bytes; ++byte)
            mask[byte] = masks[0][byte] & masks[1][byte] & static_cast<BYTE>(~nonZero[byte]);
        break;
    }
    return ClearNonFinite(out, mask, count);
}

// isnull's values: 1 where the operand is invalid.
void IsNullValues(const BYTE* mask, double* out, LONG count)
{
    for (LONG n = 0; n < count; ++n)
        out[n] = mask && !(mask[n >> 3] & (0x80 >> (n & 7))) ? 1.0 : 0.0;
}

}  // namespace

int OperandCount(LONG code)
{
    const Operation* operation = Find(code);
    return operation ? operation->operands : 0;
}

bool ComputePixel(LONG code, const double* values, const bool* valid, double* result)
{
    const Operation* operation = Find(code);
    if (!operation)
        return false;
    const double* operands[3] = {};
    BYTE maskBytes[3] = {};
    const BYTE* masks[3] = {};
    for (int i = 0; i < operation->operands; ++i) {
        operands[i] = values + i;
        maskBytes[i] = valid[i] ? 0x80 : 0x00;
        masks[i] = &maskBytes[i];
    }
    operation->kernel(operands, result, 1);
    if (operation->validity == Validity::IsNull)
        IsNullValues(masks[0], result, 1);
    BYTE mask = 0;
    ComputeMask(operation->validity, masks, operation->operands, operands, result, &mask, 1);
    return (mask & 0x80) != 0;
}

namespace {

constexpr const wchar_t* c_Rasters = L"Rasters";
constexpr const wchar_t* c_Operation = L"Operation";
constexpr const wchar_t* c_RasterInfo = L"RasterInfo";

// What the operands are read through: the grid and resampling of the raster being read; each
// operand keeps its own pixel type and NoData.
constexpr LONG c_referenceProperties = 12;
constexpr short c_streamVersion = 1;

// An operand of one Bind: a number, or a raster read block by block.
struct Operand {
    double number = 0.0;
    ComPtr<IRaster> raster;
    rstPixelType type = PT_UNKNOWN;
    LONG bands = 0;
    // The block the raster is read into, kept from read to read; a run of its values as doubles
    // (of the number, for a number).
    ComPtr<IPixelBlock3> block;
    std::vector<double> values;
};

class LocalRFxArgs final
    : public PlatformObjectOn<LocalRFxArgs, BasicFunctionArguments, IRasterFunctionArguments2, IPropertySet2,
                             IPersistStream, IDocumentVersionSupport> {
public:
    LocalRFxArgs() : PlatformObjectOn(toviGravonVersion4) {}

    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_LocalRFxArgs;
        return S_OK;
    }
};

// The function base with the NoData answer a function raster dataset asks its function for.
struct NoDataAwareFunction : BasicFunction, INoDataAwareRead {
    using BasicFunction::BasicFunction;
};

class LocalRFx final
    : public PlatformObjectOn<LocalRFx, NoDataAwareFunction, IRasterFunction2, IRasterKeyProperties, IPersistStream,
                              IDocumentVersionSupport, INoDataAwareRead> {
public:
    LocalRFx() : PlatformObjectOn(toviGravonVersion4) { m_name = L"LocalFunction"; }

    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_LocalRFx;
        return S_OK;
    }

    HRESULT Bind(IUnknown* arguments) override;
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // The NoData the output carries in 64-bit float, the lowest double, is the one a read can
    // vouch for: its result runs are looked through for it while they are in the cache.
    HRESULT LastReadLacks(const VARIANT& noData) override
    {
        return m_lacksLowest && noData.vt == VT_R8 && noData.dblVal == -DBL_MAX ? S_OK : S_FALSE;
    }

    HRESULT Save(IStream* stream, BOOL clearDirty) override
    {
        const HRESULT hr = BasicFunction::Save(stream, clearDirty);
        return FAILED(hr) ? hr : AfStreamWriteValue(stream, c_streamVersion);
    }

    HRESULT Load(IStream* stream) override
    {
        short version = 0;
        HRESULT hr = BasicFunction::Load(stream);
        if (SUCCEEDED(hr))
            hr = AfStreamReadValue(stream, &version);
        return FAILED(hr) ? hr : (version == c_streamVersion ? S_OK : E_FAIL);
    }

private:
    HRESULT OpenOperands(IArray* rasters);
    HRESULT DefineOutput(IRasterFunctionArguments* arguments);
    HRESULT ReadOperand(Operand& operand, IPnt* topLeft, IRaster* raster, LONG width, LONG height);
    void PrepareRun(const PlaneView* planes, LONG first, LONG count, const double** values, const BYTE** masks);
    bool ComputeBand(LONG band, LONG count, PlaneView& out);

    const Operation* m_operation = nullptr;
    std::vector<Operand> m_operands;
    // A run of output values when the output is no 64-bit float.
    std::vector<double> m_scratch;
    // Whether the block the last Read filled holds 64-bit floats none of which is the lowest.
    bool m_lacksLowest = false;
};

HRESULT LocalRFx::Bind(IUnknown* arguments)
{
    ComPtr<IRasterFunctionArguments> typed = QueryTo<IRasterFunctionArguments>(arguments);
    if (!typed)
        return E_INVALIDARG;
    if (!m_helper)
        return E_PENDING;
    return GuardedCall([&] {
        m_valid = 0;
        m_arguments.Reset();
        Variant code;
        typed->GetValue(c_Operation, &code);
        Variant asLong;
        m_operation = SUCCEEDED(VariantChangeType(&asLong, &code, 0, VT_I4)) ? Find(asLong.lVal) : nullptr;
        ComPtr<IArray> rasters;
        typed->GetValue(c_Rasters, &code);
        if (code.vt == VT_UNKNOWN && code.punkVal)
            rasters = QueryTo<IArray>(FollowVariables(code.punkVal).Get());
        if (!m_operation || !rasters)
            return E_INVALIDARG;
        HRESULT hr = OpenOperands(rasters.Get());
        if (SUCCEEDED(hr))
            hr = DefineOutput(typed.Get());
        if (FAILED(hr))
            return hr;
        m_arguments = ComPtr<IUnknown>(arguments);
        m_valid = 1;
        return S_OK;
    });
}

HRESULT LocalRFx::OpenOperands(IArray* rasters)
{
    LONG count = 0;
    ThrowIfFailed(rasters->get_Count(&count));
    if (count != m_operation->operands)
        return E_INVALIDARG;
    m_operands.assign(static_cast<size_t>(count), Operand{});
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        ThrowIfFailed(rasters->get_Element(i, element.Put()));
        ComPtr<IUnknown> object = FollowVariables(element.Get());
        Operand& operand = m_operands[static_cast<size_t>(i)];
        if (ComPtr<IScalar> scalar = QueryTo<IScalar>(object.Get())) {
            Variant value, number;
            ThrowIfFailed(scalar->get_Value(&value));
            if (FAILED(VariantChangeType(&number, &value, 0, VT_R8)))
                return E_INVALIDARG;
            operand.number = number.dblVal;
            continue;
        }
        const HRESULT hr = BasicFunction::Open(object.Get(), operand.raster.Put());
        if (!operand.raster)
            return FAILED(hr) ? hr : E_INVALIDARG;
        ComPtr<IRasterProps> props = operand.raster.As<IRasterProps>();
        ComPtr<IRasterImpl> impl = operand.raster.As<IRasterImpl>();
        if (!props || !impl)
            return E_INVALIDARG;
        ThrowIfFailed(props->get_PixelType(&operand.type));
        ThrowIfFailed(impl->get_BandCount(&operand.bands));
        if (operand.bands < 1 || operand.type > PT_DOUBLE || operand.type < PT_U1)
            return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT LocalRFx::DefineOutput(IRasterFunctionArguments* arguments)
{
    const rstPixelType outputType = m_pixelType == PT_UNKNOWN ? PT_DOUBLE : m_pixelType;
    auto first = std::find_if(m_operands.begin(), m_operands.end(), [](const Operand& o) { return o.raster; });
    ComPtr<IRasterInfo> info;
    if (first == m_operands.end()) {
        Variant value;
        arguments->GetValue(c_RasterInfo, &value);
        const ComPtr<IUnknown> object = FollowVariables(value.vt == VT_UNKNOWN ? value.punkVal : nullptr);
        ComPtr<IRasterInfo> given = QueryTo<IRasterInfo>(object.Get());
        if (!given)
            return E_INVALIDARG;
        m_helper->Clear();
        ThrowIfFailed(Define(given.Get(), nullptr, outputType));
        ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
        ThrowIfFailed(info->put_BandCount(1));
    } else {
        for (const Operand& operand : m_operands)
            if (operand.raster && operand.bands != 1 && operand.bands != first->bands)
                return E_INVALIDARG;
        m_helper->put_ReferenceProperties(c_referenceProperties);
        const HRESULT hr = m_helper->Bind(first->raster.Get());
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
        ThrowIfFailed(info->put_PixelType(outputType));
    }
    // The lowest value of the output type marks NoData in files: no result the operations give in
    // practice, unlike an input's NoData value, which a result may well equal.
    double lowest = 0.0;
    ThrowIfFailed(VisitRealPixelType(outputType, [&](auto tag) {
        lowest = decltype(tag)::lowest;
        return S_OK;
    }));
    ThrowIfFailed(info->put_NoData(Variant(lowest)));
    return RemoveColormapStatsHistograms(info.Get());
}

HRESULT LocalRFx::ReadOperand(Operand& operand, IPnt* topLeft, IRaster* raster, LONG width, LONG height)
{
    if (!operand.raster) {
        if (operand.values.size() != static_cast<size_t>(c_run))
            operand.values.assign(static_cast<size_t>(c_run), operand.number);
        return S_OK;
    }
    BlockShape shape;
    if (operand.block)
        ThrowIfFailed(GetBlockShape(operand.block.Get(), &shape));
    if (!operand.block || shape.planes != operand.bands || shape.width != width || shape.height != height) {
        ComPtr<IPixelBlockImpl> made = CreateObject<IPixelBlockImpl>(CLSID_PixelBlock);
        ThrowIfFailed(made->Init(operand.bands, width, height, operand.type));
        // The operations only read their operands: a reader may lend the block values it keeps.
        ThrowIfFailed(made.As<ISharedPixelBlock>()->put_AcceptsSharedPlanes(VARIANT_TRUE));
        operand.block = made.As<IPixelBlock3>();
    }
    return m_helper->Read(topLeft, operand.raster.Get(), raster, operand.block.Get());
}

// A plane of an operand's block, for reading: the values it shares with a reader, or its own.
HRESULT ReadOnlyView(IPixelBlock3* block, LONG plane, PlaneView* view)
{
    auto shared = QueryTo<ISharedPixelBlock>(block);
    BlockShape shape;
    const void* pixels = nullptr;
    const BYTE* mask = nullptr;
    HRESULT hr = shared ? GetBlockShape(block, &shape) : E_NOINTERFACE;
    if (SUCCEEDED(hr))
        hr = shared->QueryReadOnlyPlane(plane, &pixels, &mask);
    if (FAILED(hr))
        return hr;
    view->pixels = const_cast<void*>(pixels);
    view->mask = const_cast<BYTE*>(mask);
    view->type = shape.type;
    view->width = shape.width;
    view->height = shape.height;
    return S_OK;
}

// A run of an operand's values as doubles.
template <class Tag>
void ToDoubles(const void* pixels, LONG first, LONG count, double* values)
{
    const auto* in = static_cast<const typename Tag::Value*>(pixels) + first;
    for (LONG n = 0; n < count; ++n)
        values[n] = static_cast<double>(in[n]);
}

// The operands' values and masks for the run of count pixels from first: a plane of doubles is
// used where it lies, other pixel types are converted into the operand's run buffer.
void LocalRFx::PrepareRun(const PlaneView* planes, LONG first, LONG count, const double** values,
                          const BYTE** masks)
{
    for (int i = 0; i < m_operation->operands; ++i) {
        Operand& operand = m_operands[static_cast<size_t>(i)];
        const PlaneView& plane = planes[i];
        masks[i] = operand.raster && plane.mask ? plane.mask + first / 8 : nullptr;
        if (!operand.raster) {
            values[i] = operand.values.data();
        } else if (plane.type == PT_DOUBLE) {
            values[i] = static_cast<const double*>(plane.pixels) + first;
        } else {
            ThrowIfFailed(VisitRealPixelType(plane.type, [&](auto tag) {
                ToDoubles<decltype(tag)>(plane.pixels, first, count, operand.values.data());
                return S_OK;
            }));
            values[i] = operand.values.data();
        }
    }
}

// Computes a band; true when its values are 64-bit floats none of which is the lowest.
bool LocalRFx::ComputeBand(LONG band, LONG count, PlaneView& out)
{
    PlaneView planes[3];
    for (int i = 0; i < m_operation->operands; ++i) {
        Operand& operand = m_operands[static_cast<size_t>(i)];
        if (!operand.raster)
            continue;
        ThrowIfFailed(ReadOnlyView(operand.block.Get(), operand.bands == 1 ? 0 : band, &planes[i]));
        operand.values.resize(static_cast<size_t>(c_run));
    }
    m_scratch.resize(static_cast<size_t>(c_run));
    const bool direct = out.type == PT_DOUBLE;
    bool lacksLowest = direct;
    for (LONG first = 0; first < count; first += c_run) {
        const LONG run = std::min(c_run, count - first);
        const double* values[3] = {};
        const BYTE* masks[3] = {};
        PrepareRun(planes, first, run, values, masks);
        double* result = direct ? static_cast<double*>(out.pixels) + first : m_scratch.data();
        m_operation->kernel(values, result, run);
        if (m_operation->validity == Validity::IsNull)
            IsNullValues(masks[0], result, run);
        const bool holdsLowest = ComputeMask(m_operation->validity, masks, m_operation->operands, values, result,
                                             out.mask + first / 8, run);
        lacksLowest = lacksLowest && !holdsLowest;
        if (!direct)
            ThrowIfFailed(VisitRealPixelType(out.type, [&](auto tag) {
                auto* pixels = static_cast<typename decltype(tag)::Value*>(out.pixels) + first;
                for (LONG n = 0; n < run; ++n)
                    pixels[n] = StorePixel<decltype(tag)>(result[n]);
                return S_OK;
            }));
    }
    return lacksLowest;
}

// Every operand a number: one pixel computed, the block filled with it.
void FillConstant(const Operation& operation, const std::vector<Operand>& operands, PlaneView& out, LONG count)
{
    double values[3] = {};
    bool valid[3] = {true, true, true};
    for (size_t i = 0; i < operands.size(); ++i)
        values[i] = operands[i].number;
    double result = 0.0;
    const bool ok = ComputePixel(operation.code, values, valid, &result);
    const BYTE bits = ok ? 0xFF : 0x00;
    std::memset(out.mask, bits, out.MaskBytes());
    VisitRealPixelType(out.type, [&](auto tag) {
        auto* pixels = static_cast<typename decltype(tag)::Value*>(out.pixels);
        std::fill(pixels, pixels + count, StorePixel<decltype(tag)>(ok ? result : 0.0));
        return S_OK;
    });
}

HRESULT LocalRFx::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (!m_valid || !m_operation || !m_helper)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(QueryInto(block, &output));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        const LONG count = shape.width * shape.height;
        const bool constant = std::none_of(m_operands.begin(), m_operands.end(), [](const Operand& o) { return o.raster; });
        m_lacksLowest = false;
        bool lacksLowest = !constant;
        for (Operand& operand : m_operands)
            if (!constant)
                ThrowIfFailed(ReadOperand(operand, topLeft, raster, shape.width, shape.height));
        for (LONG band = 0; band < shape.planes; ++band) {
            PlaneView out;
            ThrowIfFailed(GetPlaneView(output.Get(), band, &out));
            if (out.type > PT_DOUBLE)
                return E_NOTIMPL;
            if (constant)
                FillConstant(*m_operation, m_operands, out, count);
            else
                lacksLowest = ComputeBand(band, count, out) && lacksLowest;
        }
        m_lacksLowest = lacksLowest;
        return S_OK;
    });
}

}  // namespace

TOVI_PLATFORM_CLASS(CLSID_LocalRFx, LocalRFx)
TOVI_PLATFORM_CLASS(CLSID_LocalRFxArgs, LocalRFxArgs)

}  // namespace local_operation
