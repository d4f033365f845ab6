#include "functions/local/ArithmeticFunction.h"

#include "functions/local/ArithmeticKernels.h"
#include "model/InputBlock.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// What both inputs read through: the grid (4) and the resampling method (8) of the raster being
// read; each input keeps its own pixel type and NoData.
constexpr LONG c_referenceProperties = 12;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_RadianceGain,       RasterDB::c_name_RadianceBias,       RasterDB::c_name_SolarIrradiance,
    RasterDB::c_name_ReflectanceGain,    RasterDB::c_name_ReflectanceBias,    RasterDB::c_name_ThermalConstant_K1,
    RasterDB::c_name_ThermalConstant_K2,
};

bool IsSigned(rstPixelType type) { return type == PT_CHAR || type == PT_SHORT || type >= PT_LONG; }

// The smallest signed type code that holds an unsigned one.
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

// A number argument, following variables to their values: a number, or an array of numbers
// (one per band). False for anything else.
bool NumberValue(IRasterFunctionArguments* arguments, LPCWSTR name, VARIANT* number)
{
    Variant stored, value;
    arguments->GetValue(name, &stored);
    // Variables stand for their values and a Scalar (what get_Raster2 makes of a number) for its
    // number.
    if (FAILED(BasicFunction::FollowVariables(stored, &value)))
        return false;
    if (auto scalar = QueryTo<IScalar>(value.vt == VT_UNKNOWN ? value.punkVal : nullptr)) {
        Variant held;
        if (FAILED(scalar->get_Value(&held)) || FAILED(BasicFunction::FollowVariables(held, &value)))
            return false;
    }
    const VARTYPE element = value.vt & VT_TYPEMASK;
    if (element == VT_EMPTY || element == VT_NULL || element == VT_UNKNOWN || element == VT_DISPATCH ||
        element == VT_VARIANT || (value.vt & VT_BYREF))
        return false;
    return SUCCEEDED(VariantCopy(number, &value));
}

// The numbers of a number argument, in order.
std::vector<double> NumbersOf(const VARIANT& value)
{
    std::vector<double> numbers;
    auto add = [&](VARIANT& element) {
        Variant number;
        if (FAILED(VariantChangeType(&number, &element, 0, VT_R8)))
            ThrowIfFailed(E_INVALIDARG);
        numbers.push_back(number.dblVal);
    };
    if (!(value.vt & VT_ARRAY)) {
        add(const_cast<VARIANT&>(value));
        return numbers;
    }
    for (LONG i = 0;; ++i) {
        Variant element;
        if (FAILED(GetSafeArrayElement(value, i, &element)))
            break;
        add(element);
    }
    if (numbers.empty())
        ThrowIfFailed(E_INVALIDARG);
    return numbers;
}

// A raster that holds a number (or one number per band) on the grid of reference: an in-memory
// dataset of a single cell spanning reference's extent, read through a raster on reference's
// frame, so that every cell resamples to the number whatever the grid's size. One number gives
// reference's band count. The pixel type is the number's own, 64-bit float for other values.
HRESULT OpenNumber(const VARIANT& value, IRaster* reference, IRaster** out)
{
    static std::atomic<unsigned> s_serial{0};
    const std::vector<double> numbers = NumbersOf(value);
    ComPtr<IRasterProps> frame;
    ComPtr<IRasterImpl> referenceImpl;
    ThrowIfFailed(RequireInterface(reference, &frame));
    ThrowIfFailed(RequireInterface(reference, &referenceImpl));
    LONG bands = static_cast<LONG>(numbers.size());
    if (bands == 1)
        ThrowIfFailed(referenceImpl->get_BandCount(&bands));
    rstPixelType type = VTToPixelType(value.vt & VT_TYPEMASK);
    if (type == PT_UNKNOWN || type == PT_U1)
        type = PT_DOUBLE;

    ComPtr<IEnvelope> extent;
    ComPtr<ISpatialReference> spatialReference;
    LONG width = 0, height = 0;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ThrowIfFailed(frame->get_Extent(extent.Put()));
    ThrowIfFailed(frame->get_SpatialReference(spatialReference.Put()));
    ThrowIfFailed(frame->get_Width(&width));
    ThrowIfFailed(frame->get_Height(&height));
    ThrowIfFailed(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax));

    ComPtr<IWorkspaceFactory> factory;
    ComPtr<IWorkspace> workspace;
    ComPtr<IPoint> origin;
    ThrowIfFailed(CreateObject(CLSID_RasterWorkspaceFactory, &factory));
    ThrowIfFailed(factory->OpenFromFile(BString(std::filesystem::temp_directory_path().wstring().c_str()), 0,
                                        workspace.Put()));
    ThrowIfFailed(CreateObject(CLSID_Point, &origin));
    ThrowIfFailed(origin->PutCoords(xMin, yMin));
    ComPtr<IRasterWorkspace2> rasters;
    ThrowIfFailed(RequireInterface(workspace.Get(), &rasters));
    const std::wstring name = L"arithmetic-number-" + std::to_wstring(++s_serial);
    ComPtr<IRasterDataset> dataset;
    ThrowIfFailed(rasters->CreateRasterDataset(BString(name.c_str()), BString(L"MEM"), origin.Get(), 1, 1,
                                               xMax - xMin, yMax - yMin, bands, type, spatialReference.Get(),
                                               VARIANT_FALSE, dataset.Put()));

    ComPtr<IPixelBlock3> cell;
    ComPtr<IPixelBlockImpl> shape;
    ThrowIfFailed(CreateObject(CLSID_PixelBlock, &cell));
    ThrowIfFailed(RequireInterface(cell.Get(), &shape));
    ThrowIfFailed(shape->Init(bands, 1, 1, type));
    for (LONG b = 0; b < bands; ++b) {
        PlaneView plane;
        ThrowIfFailed(GetPlaneView(cell.Get(), b, &plane));
        const double number = numbers[std::min<size_t>(b, numbers.size() - 1)];
        ThrowIfFailed(VisitRealPixelType(type, [&](auto tag) {
            *static_cast<typename decltype(tag)::Value*>(plane.pixels) = StorePixel<decltype(tag)>(number);
            return S_OK;
        }));
    }
    ComPtr<IPnt> topLeft;
    ComPtr<IRasterDataset3> writable;
    ComPtr<IRasterDataset2> full;
    ThrowIfFailed(CreateObject(CLSID_Pnt, &topLeft));
    ThrowIfFailed(RequireInterface(dataset.Get(), &writable));
    ThrowIfFailed(writable->Write(topLeft.Get(), cell.Get()));
    ThrowIfFailed(RequireInterface(dataset.Get(), &full));

    ComPtr<IRaster> raster;
    ComPtr<IRasterProps> props;
    ThrowIfFailed(full->CreateFullRaster(raster.Put()));
    ThrowIfFailed(RequireInterface(raster.Get(), &props));
    ThrowIfFailed(props->put_Width(width));
    ThrowIfFailed(props->put_Height(height));
    ThrowIfFailed(props->put_Extent(extent.Get()));
    *out = raster.Detach();
    return S_OK;
}

// The output grid's extent snapped to whole cells from its upper-left corner; E_INVALIDARG when
// the cell size or the extent leaves no cell (or more than a raster can count).
HRESULT SnapToCells(IEnvelope* extent, double cellX, double cellY, LONG* columns, LONG* rows)
{
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ThrowIfFailed(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax));
    if (!(cellX > 0 && cellY > 0 && std::isfinite(cellX) && std::isfinite(cellY)))
        return E_INVALIDARG;
    const double x = std::floor((xMax - xMin) / cellX + 0.5);
    const double y = std::floor((yMax - yMin) / cellY + 0.5);
    if (!(x >= 1 && y >= 1 && x <= 2147483647.0 && y <= 2147483647.0))
        return E_INVALIDARG;
    *columns = static_cast<LONG>(x);
    *rows = static_cast<LONG>(y);
    return extent->PutCoords(xMin, yMax - *rows * cellY, xMin + *columns * cellX, yMax);
}

}  // namespace

// ---- ArithmeticFunction -------------------------------------------------------------------------

ArithmeticFunction::ArithmeticFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion4, TextsOfRow{})
{
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

rstPixelType ArithmeticFunction::AdjustPixelType(rstPixelType type, LONG operation)
{
    if (type >= PT_ULONG || type < PT_U1)
        return PT_DOUBLE;
    switch (operation) {
    case toviRasterArithmeticPlus: return static_cast<rstPixelType>(type + 2);
    // The product of two 4-bit values reaches 225, beyond signed 8-bit.
    case toviRasterArithmeticTimes: return type == PT_U4 ? PT_UCHAR : static_cast<rstPixelType>(type + 2);
    // A difference is signed, also of the sub-byte types: kept in their own unsigned type, 0 - 1
    // would clamp to 0.
    case toviRasterArithmeticMinus:
        return type <= PT_U4 ? PT_CHAR : static_cast<rstPixelType>(type + (IsSigned(type) ? 2 : 3));
    case toviRasterArithmeticPower: return PT_LONG;
    default: return type;
    }
}

rstPixelType ArithmeticFunction::WorkingPixelType(rstPixelType first, rstPixelType second, LONG operation)
{
    const rstPixelType larger = std::max(first, second);
    const rstPixelType working = AdjustPixelType(larger, operation);
    if (HoldsEveryValue(working, first) && HoldsEveryValue(working, second))
        return working;
    // An unsigned and a signed input: the larger code may hold only one of them.
    const rstPixelType unsignedType = IsSigned(first) ? second : first;
    return AdjustPixelType(std::max(larger, SignedHolding(unsignedType)), operation);
}

HRESULT ArithmeticFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<IArithmeticFunctionArguments2>(arguments, [&](IArithmeticFunctionArguments2* typed) {
        if (!m_helper)
            return E_PENDING;
        // A failed Bind leaves the inputs of the previous one in place for its reads, and the
        // helper bound to the first of them: the new binding is made in a helper of its own, taken
        // on success. Bound again in place, a helper whose Bind fails has dropped its raster and
        // description, and the reads would pair its new (or no) input with the previous second.
        ComPtr<IRaster> first = m_first, second = m_second;
        const LONG operation = m_operation;
        const rstPixelType workingType = m_workingType, pixelType = m_pixelType;
        ComPtr<IRasterFunctionHelper2> helper;
        HRESULT hr = CreateObject(CLSID_RasterFunctionHelper, &helper);
        if (SUCCEEDED(hr))
            hr = GuardedCall([&] {
                HRESULT opened = OpenInputs(typed);
                return FAILED(opened) ? opened : AlignInputs(typed, helper.Get());
            });
        if (SUCCEEDED(hr)) {
            m_helper = helper;
        } else {
            m_first = first;
            m_second = second;
            m_operation = operation;
            m_workingType = workingType;
            m_pixelType = pixelType;
        }
        return hr;
    });
}

HRESULT ArithmeticFunction::OpenInputs(IArithmeticFunctionArguments* arguments)
{
    ComPtr<IRasterFunctionArguments> list = QueryTo<IRasterFunctionArguments>(arguments);
    ComPtr<IUnknown> first;
    ComPtr<IUnknown> second;
    arguments->get_Raster(first.Put());
    arguments->get_Raster2(second.Put());
    m_first.Reset();
    m_second.Reset();
    BasicFunction::Open(first.Get(), m_first.Put());
    BasicFunction::Open(second.Get(), m_second.Put());
    // A number stands for a raster on the other input's grid.
    Variant number;
    if (!m_first && m_second && list && NumberValue(list.Get(), ArithmeticFunctionArguments::c_raster.name, &number))
        ThrowIfFailed(OpenNumber(number, m_second.Get(), m_first.Put()));
    if (!m_second && m_first && list && NumberValue(list.Get(), ArithmeticFunctionArguments::c_raster2.name, &number))
        ThrowIfFailed(OpenNumber(number, m_first.Get(), m_second.Put()));
    return m_first && m_second ? S_OK : E_INVALIDARG;
}

HRESULT ArithmeticFunction::AlignInputs(IArithmeticFunctionArguments* arguments, IRasterFunctionHelper2* helper)
{
    ComPtr<IRasterImpl> firstImpl;
    ComPtr<IRasterImpl> secondImpl;
    ThrowIfFailed(RequireInterface(m_first.Get(), &firstImpl));
    ThrowIfFailed(RequireInterface(m_second.Get(), &secondImpl));
    LONG firstBands = 0, secondBands = 0;
    firstImpl->get_BandCount(&firstBands);
    secondImpl->get_BandCount(&secondBands);
    if (firstBands < 1 || secondBands < 1)
        return E_INVALIDARG;
    if (firstBands > secondBands) {
        ComPtr<IRaster> reduced;
        ThrowIfFailed(helper->CreateRaster(m_first.Get(), m_second.Get(), nullptr, reduced.Put()));
        m_first = reduced;
    } else if (secondBands > firstBands) {
        ComPtr<IRaster> reduced;
        ThrowIfFailed(helper->CreateRaster(m_second.Get(), m_first.Get(), nullptr, reduced.Put()));
        m_second = reduced;
    }

    toviRasterArithmeticOperation operation = toviRasterArithmeticPlus;
    LONG extentType = 0, cellsizeType = 0;
    arguments->get_Operation(&operation);
    arguments->get_ExtentType(&extentType);
    arguments->get_CellsizeType(&cellsizeType);
    m_operation = operation;

    const std::array<IRaster*, 2> rasters{m_first.Get(), m_second.Get()};
    ComPtr<ISpatialReference> spatialReference;
    ComPtr<IEnvelope> extent;
    double cellX = 0, cellY = 0;
    BasicFunction::ComputeSpatialReference(rasters, spatialReference.Put());
    HRESULT hr = BasicFunction::ComputeExtent(rasters, spatialReference.Get(), static_cast<toviExtentType>(extentType),
                                              extent.Put());
    if (SUCCEEDED(hr) && !extent)
        hr = E_INVALIDARG;
    if (SUCCEEDED(hr))
        hr = BasicFunction::ComputeCellsize(rasters, spatialReference.Get(),
                                            static_cast<toviCellsizeType>(cellsizeType), &cellX, &cellY);
    LONG columns = 0, rows = 0;
    if (SUCCEEDED(hr))
        hr = SnapToCells(extent.Get(), cellX, cellY, &columns, &rows);
    if (FAILED(hr))
        return hr;

    ComPtr<IRasterProps> firstProps;
    ComPtr<IRasterProps> secondProps;
    ThrowIfFailed(RequireInterface(m_first.Get(), &firstProps));
    ThrowIfFailed(RequireInterface(m_second.Get(), &secondProps));
    rstPixelType firstType = PT_UNKNOWN, secondType = PT_UNKNOWN;
    firstProps->get_PixelType(&firstType);
    secondProps->get_PixelType(&secondType);
    m_workingType = WorkingPixelType(firstType, secondType, m_operation);
    // Both inputs are read in the working type, also when they share a narrower one: a read that
    // resamples blends the input's values, and a blend stored in the input's own type would be
    // rounded before the arithmetic.
    for (IRasterProps* props : {firstProps.Get(), secondProps.Get()}) {
        props->put_PixelType(m_workingType);
        props->put_SpatialReference(spatialReference.Get());
        props->put_Width(columns);
        props->put_Height(rows);
        props->put_Extent(extent.Get());
    }

    helper->put_Resampling(VARIANT_TRUE);
    helper->put_ReferenceProperties(c_referenceProperties);
    helper->put_SupportBandSelection(VARIANT_TRUE);
    if (FAILED(hr = helper->Bind(m_first.Get())))
        return hr;
    ComPtr<IRasterInfo> info;
    ThrowIfFailed(helper->get_RasterInfo(info.Put()));
    // An undecided output type is settled by the first Bind and kept by later ones.
    if (m_pixelType == PT_UNKNOWN)
        m_pixelType = m_workingType;
    return DescribeOutput(info.Get(), {.pixelType = m_pixelType});
}

HRESULT ArithmeticFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (const HRESULT hr = StartRead(topLeft, raster, block, m_helper != nullptr); hr != S_OK)
        return hr;
    if (!m_first || !m_second)
        return E_FAIL;
    if (m_operation < toviRasterArithmeticPlus || m_operation > toviRasterArithmeticRemainder)
        return E_NOTIMPL;
    return GuardedCall([&] {
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(RequireInterface(block, &output));
        LONG width = 0, height = 0, bands = 0;
        ThrowIfFailed(output->get_Width(&width));
        ThrowIfFailed(output->get_Height(&height));
        ThrowIfFailed(output->get_Planes(&bands));
        for (LONG b = 0; b < bands; ++b) {
            rstPixelType type = PT_UNKNOWN;
            ThrowIfFailed(output->get_PixelType(b, &type));
            if (!IsValidPixelType(type) || type > PT_DOUBLE)
                return E_NOTIMPL;
        }
        ComPtr<IRaster> firstInput;
        ComPtr<IRaster> secondInput;
        ThrowIfFailed(m_helper->CreateRaster(nullptr, raster, nullptr, firstInput.Put()));
        ThrowIfFailed(m_helper->CreateRaster(m_second.Get(), raster, nullptr, secondInput.Put()));
        const KeptRead shape{.planes = bands, .width = width, .height = height, .type = m_workingType};
        KeptRead first = shape, second = shape;
        first.input = firstInput.Get();
        second.input = secondInput.Get();
        ThrowIfFailed(ReadIntoKept(m_helper.Get(), topLeft, raster, first, &m_firstBlock));
        ThrowIfFailed(ReadIntoKept(m_helper.Get(), topLeft, raster, second, &m_secondBlock));

        const LONG count = width * height;
        const LONG maskBytes = static_cast<LONG>((static_cast<size_t>(count) + 7) / 8);
        for (LONG b = 0; b < bands; ++b) {
            PlaneView out;
            InputPlane first, second;
            ThrowIfFailed(GetPlaneView(output.Get(), b, &out));
            ThrowIfFailed(InputPlaneOf(m_firstBlock.Get(), b, &first));
            ThrowIfFailed(InputPlaneOf(m_secondBlock.Get(), b, &second));
            std::memcpy(out.mask, first.mask, static_cast<size_t>(maskBytes));
            BasicFunction::IntersectMask(out.mask, second.mask, maskBytes);
            arithmetic::Band band;
            band.operation = m_operation;
            band.outputType = out.type;
            // A type undecided again after the Bind bounds nothing beyond the block's own range;
            // the read must not fail for it.
            band.rangeType = m_pixelType == PT_UNKNOWN ? out.type : m_pixelType;
            band.workingType = m_workingType;
            band.out = out.pixels;
            band.first = first.pixels;
            band.second = second.pixels;
            band.mask = out.mask;
            band.count = count;
            ThrowIfFailed(arithmetic::ComputeBand(band));
        }
        return S_OK;
    });
}

// ---- ArithmeticFunctionArguments ----------------------------------------------------------------

HRESULT ArithmeticFunctionArguments::get_Raster2(IUnknown** raster)
{
    if (!raster)
        return E_POINTER;
    *raster = nullptr;
    return GuardedCall([&] {
        Variant value;
        if (GetDereferencedValue(c_raster2.name, &value) != S_OK)
            return S_FALSE;
        if (value.vt == VT_UNKNOWN) {
            if (value.punkVal)
                value.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(raster));
            return S_OK;
        }
        // Any other value (a number, a list of numbers) stands where an object is expected as a
        // scalar.
        ComPtr<IScalar> scalar;
        HRESULT hr = CreateObject(CLSID_Scalar, &scalar);
        if (FAILED(hr))
            return hr;
        scalar->put_Value(value);
        *raster = scalar.Detach();
        return S_OK;
    });
}

HRESULT ArithmeticFunctionArguments::get_Operation(toviRasterArithmeticOperation* operation)
{
    return GetNumberOr(c_operation.name, toviRasterArithmeticPlus, operation);
}

HRESULT ArithmeticFunctionArguments::get_ExtentType(LONG* extentType)
{
    return GetNumberOr(c_extentType.name, LONG{0}, extentType);
}

HRESULT ArithmeticFunctionArguments::get_CellsizeType(LONG* cellsizeType)
{
    return GetNumberOr(c_cellsizeType.name, LONG{1}, cellsizeType);
}

HRESULT ArithmeticFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    static constexpr ArgumentRow numbers[] = {c_operation, c_extentType, c_cellsizeType};
    return GuardedCall([&] {
        ResolveRows(row, properties, std::span(&c_rasterToGenerate, 1));
        LONG generate = 0;
        BasicFunctionArguments::GetValue(c_rasterToGenerate.name, &generate, 0);
        for (const auto& [input, asNumbers] : {std::pair{&c_raster, 1}, std::pair{&c_raster2, 2}}) {
            if (generate == asNumbers)
                ResolveAndUpdate_ValueTypeDoubleArray(this, input->name, row, properties);
            else
                ResolveAndUpdate_ValueTypeDataset(this, input->name, row, properties);
        }
        ResolveRows(row, properties, numbers);
        return S_OK;
    });
}
