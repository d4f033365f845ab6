#include "functions/surface/VectorFieldFunction.h"

#include "model/InputBlock.h"
#include "model/PixelFunction.h"
#include "platform/framework/BString.h"
#include "platform/framework/String.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BitMask.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <string>

namespace {

// The inputs read through the grid (4) and resampling method (8) of the raster being read.
constexpr LONG c_referenceProperties = 12;

// Components a DataType key property names.
enum Component : LONG { None = 0, U = 1, V = 2, Magnitude = 4, Direction = 8 };

bool SameText(const wchar_t* a, const wchar_t* b)
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b)
        if (std::towlower(*a) != std::towlower(*b))
            return false;
    return *a == *b;
}

Component StringToVectorFieldType(const wchar_t* text)
{
    const std::pair<const wchar_t*, Component> names[] = {{RasterDB::c_value_Vector_U, U},
                                                          {RasterDB::c_value_Vector_V, V},
                                                          {RasterDB::c_value_Vector_Magnitude, Magnitude},
                                                          {RasterDB::c_value_Vector_Direction, Direction}};
    for (const auto& [name, component] : names)
        if (SameText(text, name))
            return component;
    return None;
}

// The representation a text names (one of the two constants), or NULL.
const wchar_t* Representation(const wchar_t* text)
{
    if (SameText(text, RasterDB::c_value_Vector_UV))
        return RasterDB::c_value_Vector_UV;
    if (SameText(text, RasterDB::c_value_Vector_MagDir))
        return RasterDB::c_value_Vector_MagDir;
    return nullptr;
}

Component TaggedComponent(IRaster* raster)
{
    // The platform's rasters hold no key properties of their own: the tag is their dataset's.
    const ComPtr<IRasterKeyProperties> properties = BasicFunction::KeyPropertiesOf(raster);
    Variant value;
    if (!properties || properties->GetProperty(RasterDB::c_name_DataType, &value) != S_OK || value.vt != VT_BSTR)
        return None;
    return StringToVectorFieldType(value.bstrVal);
}

constexpr double c_radiansPerDegree = 0.017453292519943295;
constexpr double c_negativeDegreesPerRadian = -57.29577951308232;

// A converted value as an output pixel of OutTag holds it: an integer truncated toward zero and
// held within its type, the copied magnitude included (keeping only its low-order bits would turn
// a large magnitude into a small one); a float the nearest float; a double as it is.
template <class OutTag>
TOVI_KERNEL_INLINE typename OutTag::Value StoreComponent(double value)
{
    if constexpr (OutTag::isInteger)
        return StorePixel<OutTag>(std::trunc(value));
    else if constexpr (std::is_same_v<typename OutTag::Value, float>)
        return NearestFloat(value);
    else
        return value;
}

// value(first, second) of every valid pixel stored into out; the others keep theirs. An empty
// mask byte skips its eight pixels at once.
template <class OutTag, class In, class Value>
void StoreValid(typename OutTag::Value* out, const In* first, const In* second, const BYTE* mask, size_t count,
                Value value)
{
    for (size_t i = 0; i < count; ++i) {
        if (mask[i >> 3] == 0 && (i & 7) == 0) {
            i += 7;
            continue;
        }
        if (mask[i >> 3] & (0x80 >> (i & 7)))
            out[i] = StoreComponent<OutTag>(value(static_cast<double>(first[i]), static_cast<double>(second[i])));
    }
}

// The first band of input. A caller's raster that holds no band collection is reported and
// refused rather than read through an empty pointer.
ComPtr<IRasterBand> FirstBand(IRaster* input)
{
    ComPtr<IRasterBandCollection> bands;
    ThrowIfFailed(RequireInterface(input, &bands));
    ComPtr<IRasterBand> band;
    ThrowIfFailed(bands->Item(0, band.Put()));
    return band;
}

// The pixel type of input; a caller's raster that tells none is reported and refused.
rstPixelType PixelTypeOf(IRaster* input)
{
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterface(input, &props));
    rstPixelType type = PT_UNKNOWN;
    ThrowIfFailed(props->get_PixelType(&type));
    return type;
}

// A one-band raster of the first band of input.
ComPtr<IRaster> FirstBandOf(IRaster* input)
{
    ComPtr<IRaster> raster;
    const ComPtr<IRasterBand> band = FirstBand(input);
    ThrowIfFailed(CreateObject(CLSID_GenericRaster, &raster));
    ThrowIfFailed(QueryTo<IRasterBandCollection>(raster.Get())->AppendBand(band.Get()));
    return raster;
}

bool Transformed(IRaster* input)
{
    ComPtr<IGeodataXform> xform;
    if (auto raster2 = QueryTo<IRaster2>(input))
        raster2->get_GeodataXform(xform.Put());
    return xform && !QueryTo<IIdentityXform>(xform.Get());
}

}  // namespace

VectorFieldFunction::VectorFieldFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion6, TextsOfRow{}) {}

HRESULT VectorFieldFunction::OpenInputs(IVectorFieldFunctionArguments* arguments)
{
    // A value given that does not open answers why; a value not given, or a variable holding
    // none, opens to no raster (E_FAIL below).
    const auto open = [](IUnknown* value, ComPtr<IRaster>* input) {
        input->Reset();
        const HRESULT hr = BasicFunction::Open(value, input->Put());
        return FAILED(hr) && BasicFunction::FollowVariables(value) ? hr : S_OK;
    };
    ComPtr<IUnknown> first, second;
    arguments->get_Raster1(first.Put());
    HRESULT hr = open(first.Get(), &m_first);
    if (FAILED(hr))
        return hr;
    arguments->get_Raster2(second.Put());
    if (FAILED(hr = open(second.Get(), &m_second)))
        return hr;
    return m_first && m_second ? S_OK : E_FAIL;
}

// The representations, the mode and the angle reference; the representations written back.
HRESULT VectorFieldFunction::Settle(IVectorFieldFunctionArguments* arguments)
{
    toviAngleReferenceSystem reference = toviAngleReferenceGeographic;
    ThrowIfFailed(arguments->get_AngleReferenceSystem(&reference));
    m_angleReference = reference;
    BString given;
    arguments->get_InputDataType(&given);
    const wchar_t* input = nullptr;
    if (!given || !*static_cast<BSTR>(given)) {
        const Component first = TaggedComponent(m_first.Get()), second = TaggedComponent(m_second.Get());
        if (first != None || second != None) {
            const bool paired = (first | second) == (U | V) || (first | second) == (Magnitude | Direction);
            if (first != None && !paired)
                return E_INVALIDARG;
            // Where only the second input is tagged, its tag names the representation: a
            // magnitude or direction read as a V component would give plainly wrong vectors.
            input = (first | second) & (Magnitude | Direction) ? RasterDB::c_value_Vector_MagDir
                                                                : RasterDB::c_value_Vector_UV;
            // A second input tagged U or magnitude beside an untagged first would otherwise be
            // read as V or direction, and the untagged one in its place: each tagged component
            // goes where it is read.
            if (first == V || first == Direction || second == U || second == Magnitude)
                SwapInputs(arguments);
        }
    } else if (!(input = Representation(given))) {
        return E_INVALIDARG;
    }
    m_mode = PassThrough;
    BString wanted;
    arguments->get_OutputDataType(&wanted);
    const wchar_t* output = wanted && *static_cast<BSTR>(wanted) ? Representation(wanted) : input;
    if (!output)
        return E_INVALIDARG;

    if (input && input != output)
        m_mode = output == RasterDB::c_value_Vector_MagDir ? UVToMagnitudeDirection : MagnitudeDirectionToUV;
    else if (input && output == RasterDB::c_value_Vector_MagDir && reference == toviAngleReferenceArithmetic)
        m_mode = ArithmeticToGeographic;
    arguments->put_InputDataType(input);
    arguments->put_OutputDataType(output);
    m_output = output;
    return S_OK;
}

const wchar_t* VectorFieldFunction::BandName(LONG band) const
{
    if (!m_output || band < 0 || band > 1)
        return nullptr;
    const bool uv = m_output == RasterDB::c_value_Vector_UV;
    if (band == 0)
        return uv ? RasterDB::c_value_Vector_U : RasterDB::c_value_Vector_Magnitude;
    return uv ? RasterDB::c_value_Vector_V : RasterDB::c_value_Vector_Direction;
}

HRESULT VectorFieldFunction::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    const wchar_t* own = SameText(name, RasterDB::c_name_BandName) ? BandName(band) : nullptr;
    if (!own || !value)
        return FunctionClass::GetBandProperty(name, band, value);
    const Variant answer(own);
    VariantInit(value);
    return VariantCopy(value, &answer);
}

HRESULT VectorFieldFunction::GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values)
{
    if (!names || !values)
        return E_POINTER;
    const HRESULT hr = FunctionClass::GetAllBandProperties(band, names, values);
    const wchar_t* own = BandName(band);
    if (FAILED(hr) || !own || !*names || !*values)
        return hr;
    return GuardedCall([&] {
        LONG count = 0;
        ThrowIfFailed((*names)->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            BString listed;
            ThrowIfFailed((*names)->get_Element(i, &listed));
            if (!SameText(listed, RasterDB::c_name_BandName))
                continue;
            ThrowIfFailed((*values)->Remove(i));
            ThrowIfFailed((*values)->Insert(i, Variant(own)));
        }
        return S_OK;
    });
}

// The inputs exchanged so that the first holds U or the magnitude, and the arguments' rasters
// with them: the representation is written back into the arguments, so a later Bind takes it as
// given and, finding the rasters in their old order, would read the direction as the magnitude
// (or V as U).
void VectorFieldFunction::SwapInputs(IVectorFieldFunctionArguments* arguments)
{
    std::swap(m_first, m_second);
    ComPtr<IUnknown> first, second;
    arguments->get_Raster1(first.Put());
    arguments->get_Raster2(second.Put());
    arguments->putref_Raster1(second.Get());
    arguments->putref_Raster2(first.Get());
}

// Both inputs on their common grid in the working pixel type, and the raster of their first bands.
HRESULT VectorFieldFunction::Compose(ComPtr<IRaster>* composite)
{
    IRaster* const inputs[] = {m_first.Get(), m_second.Get()};
    ComPtr<ISpatialReference> reference;
    ComPtr<IEnvelope> extent;
    double cellX = 0, cellY = 0;
    BasicFunction::ComputeSpatialReference(inputs, reference.Put());
    if (FAILED(BasicFunction::ComputeExtent(inputs, reference.Get(), toviExtentIntersectionOf, extent.Put())) ||
        !extent) {
        DebugQueryInterfaceFailed(IID_IEnvelope, E_POINTER);
        return E_POINTER;
    }
    ThrowIfFailed(BasicFunction::ComputeCellsize(inputs, reference.Get(), toviCellsizeMeanOf, &cellX, &cellY));
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ThrowIfFailed(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax));
    const double columns = std::trunc((xMax - xMin) / cellX + 0.5), rows = std::trunc((yMax - yMin) / cellY + 0.5);
    // A grid of no whole cell, or of more cells than a long counts, would give a raster that no
    // read can fill (and an undefined conversion of the counts): refused as a missing extent.
    if (!(columns >= 1 && rows >= 1 && columns < 2147483647.0 && rows < 2147483647.0)) {
        DebugQueryInterfaceFailed(IID_IEnvelope, E_POINTER);
        return E_POINTER;
    }
    ThrowIfFailed(extent->PutCoords(xMin, yMax - rows * cellY, xMin + columns * cellX, yMax));

    m_workingType = std::max(PixelTypeOf(m_first.Get()), PixelTypeOf(m_second.Get()));

    // Each input is read as a raster of its first band; the composite of both describes the
    // output.
    // Inputs off their own grid, or on a known coordinate system, are read resampled.
    if (Transformed(m_first.Get()) || Transformed(m_second.Get()) ||
        (reference && !QueryTo<IUnknownCoordinateSystem>(reference.Get())))
        m_helper->put_Resampling(VARIANT_TRUE);

    m_first = FirstBandOf(m_first.Get());
    m_second = FirstBandOf(m_second.Get());
    ThrowIfFailed(CreateObject(CLSID_GenericRaster, composite));
    auto bands = QueryTo<IRasterBandCollection>(composite->Get());
    for (IRaster* input : {m_first.Get(), m_second.Get()})
        ThrowIfFailed(bands->AppendBand(FirstBand(input).Get()));
    for (IRaster* raster : {m_first.Get(), m_second.Get(), composite->Get()}) {
        ComPtr<IRasterProps> props;
        ThrowIfFailed(RequireInterface(raster, &props));
        ThrowIfFailed(props->put_PixelType(m_workingType));
        ThrowIfFailed(props->put_SpatialReference(reference.Get()));
        ThrowIfFailed(props->put_Width(static_cast<LONG>(columns)));
        ThrowIfFailed(props->put_Height(static_cast<LONG>(rows)));
        ThrowIfFailed(props->put_Extent(extent.Get()));
    }
    return S_OK;
}

HRESULT VectorFieldFunction::BindOwn(IUnknown* arguments)
{
    using Arguments = IVectorFieldFunctionArguments;
    const HRESULT bound = BindWith<Arguments>(arguments, [&](Arguments* vector) {
        HRESULT hr = OpenInputs(vector);
        if (SUCCEEDED(hr))
            hr = Settle(vector);
        ComPtr<IRaster> composite;
        if (SUCCEEDED(hr))
            hr = Compose(&composite);
        if (FAILED(hr))
            return hr;
        m_helper->put_ReferenceProperties(c_referenceProperties);
        m_helper->put_SupportBandSelection(VARIANT_TRUE);
        if (FAILED(hr = m_helper->Bind(composite.Get())))
            return hr;
        if (m_mode != PassThrough) {
            ComPtr<IRasterInfo> info;
            ThrowIfFailed(m_helper->get_RasterInfo(info.Put()));
            ThrowIfFailed(BasicFunction::RemoveColormapStatsHistograms(info.Get()));
        }
        ThrowIfFailed(DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(m_output)));
        return S_OK;
    });
    // Bound, this function's flag is 2 where the others' is 1; callers read it only as bound or
    // not.
    if (SUCCEEDED(bound))
        m_valid = 2;
    return bound;
}

// Every test of mode, band and angle reference is made once, before the pixel loop of its case.
template <class OutTag, class InTag>
LONG VectorFieldFunction::Compute2(typename OutTag::Value* out, const typename InTag::Value* first,
                                   const typename InTag::Value* second, LONG band, LONG count, BitMask& mask) const
{
    if (count <= 0)
        return 0;
    const auto store = [&](auto value) {
        StoreValid<OutTag>(out, first, second, mask.bits, static_cast<size_t>(count), value);
    };
    const bool firstBand = band == 0;
    switch (m_mode) {
    case MagnitudeDirectionToUV: {
        // An arithmetic direction turns counter-clockwise from east, a geographic one clockwise
        // from north: the angle is base + sign * d degrees.
        const bool arithmetic = m_angleReference == toviAngleReferenceArithmetic;
        const double base = arithmetic ? 0.0 : 90.0, sign = arithmetic ? 1.0 : -1.0;
        const auto angle = [base, sign](double d) { return (base + sign * d) * c_radiansPerDegree; };
        if (firstBand)
            store([angle](double m, double d) { return m * std::cos(angle(d)); });
        else
            store([angle](double m, double d) { return m * std::sin(angle(d)); });
        break;
    }
    case UVToMagnitudeDirection:
        if (firstBand)
            store([](double u, double v) { return std::sqrt(u * u + v * v); });
        else
            store([](double u, double v) { return std::atan2(v, u) * c_negativeDegreesPerRadian + 90.0; });
        break;
    case ArithmeticToGeographic:
        if (firstBand)
            store([](double m, double) { return m; });
        else
            store([](double, double d) { return 90.0 - d; });
        break;
    default:
        break;
    }
    return 0;
}

// For each plane of a block read for raster, whether it takes the first component (U or
// magnitude): the plane of the output's first band. A raster of some of the output's bands names
// the bands its planes hold; any other raster reads them in order. Giving plane 0 the first
// component whatever the raster shows would fill a raster of the second band alone with the
// first component's values.
std::vector<bool> VectorFieldFunction::FirstComponentPlanes(IRaster* raster, LONG planes) const
{
    ComPtr<IRaster> selected;
    ComPtr<ILongArray> selection;
    ThrowIfFailed(m_helper->CreateRaster(nullptr, raster, selection.Put(), selected.Put()));
    LONG count = 0;
    if (selection)
        ThrowIfFailed(selection->get_Count(&count));
    std::vector<bool> first(static_cast<size_t>(planes));
    for (LONG p = 0; p < planes; ++p) {
        LONG band = p;
        if (p < count)
            ThrowIfFailed(selection->get_Element(p, &band));
        first[static_cast<size_t>(p)] = band == 0;
    }
    return first;
}

HRESULT VectorFieldFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (const HRESULT hr = StartRead(topLeft, raster, block, m_first && m_second, {.needsRaster = true}); hr != S_OK)
        return hr;
    // Passed through, each band is its input's own band, pixels and validity alike.
    if (m_mode == PassThrough) {
        const HRESULT hr = BasicFunction::Read(topLeft, raster, block);
        return FAILED(hr) ? hr : S_OK;
    }
    return GuardedCall([&]() -> HRESULT {
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(RequireInterface(block, &output));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        const std::vector<bool> firstComponent = FirstComponentPlanes(raster, shape.planes);
        ComPtr<IPixelBlock3> firstBlock, secondBlock;
        const KeptRead component{.planes = 1, .width = shape.width, .height = shape.height, .type = m_workingType};
        KeptRead firstRead = component, secondRead = component;
        firstRead.input = m_first.Get();
        secondRead.input = m_second.Get();
        HRESULT hr = ReadIntoKept(m_helper.Get(), topLeft, raster, firstRead, &firstBlock);
        if (SUCCEEDED(hr))
            hr = ReadIntoKept(m_helper.Get(), topLeft, raster, secondRead, &secondBlock);
        if (FAILED(hr))
            return hr;
        InputPlane first, second;
        ThrowIfFailed(InputPlaneOf(firstBlock.Get(), 0, &first));
        ThrowIfFailed(InputPlaneOf(secondBlock.Get(), 0, &second));
        for (LONG b = 0; b < shape.planes; ++b) {
            PlaneView out;
            ThrowIfFailed(GetPlaneView(output.Get(), b, &out));
            std::memcpy(out.mask, first.mask, out.MaskBytes());
            BasicFunction::IntersectMask(out.mask, second.mask, static_cast<LONG>(out.MaskBytes()));
            BitMask mask(output.Get(), b);
            const LONG band = firstComponent[static_cast<size_t>(b)] ? 0 : 1;
            // Each plane in its own type: band 0's, taken for all, would write a narrower plane
            // past its end.
            VisitRealPixelTypes(out.type, m_workingType, [&](auto outTag, auto inTag) {
                using OutTag = decltype(outTag);
                using InTag = decltype(inTag);
                using In = typename InTag::Value;
                Compute2<OutTag, InTag>(static_cast<typename OutTag::Value*>(out.pixels),
                                        static_cast<const In*>(first.pixels), static_cast<const In*>(second.pixels),
                                        band, static_cast<LONG>(out.PixelCount()), mask);
                return S_OK;
            });
        }
        return S_OK;
    });
}

// ---- VectorFieldFunctionArguments ---------------------------------------------------------------

// The base's read: a stored value that is no text answers the conversion's failure.
HRESULT VectorFieldFunctionArguments::get_InputDataType(BSTR* type)
{
    return type ? GetValue(c_inputDataType.name, type) : E_POINTER;
}

HRESULT VectorFieldFunctionArguments::get_OutputDataType(BSTR* type)
{
    return type ? GetValue(c_outputDataType.name, type) : E_POINTER;
}

HRESULT VectorFieldFunctionArguments::get_AngleReferenceSystem(toviAngleReferenceSystem* reference)
{
    return GetNumberOr(c_angleReferenceSystem.name, toviAngleReferenceGeographic, reference);
}

HRESULT VectorFieldFunctionArguments::Update(IRow* row, IPropertySet* properties,
                                             IRasterFunctionArguments* templateArguments)
{
    if (!row || !properties || !templateArguments)
        return E_INVALIDARG;
    return VectorFieldFunctionArgumentsBase::Update(row, properties, templateArguments);
}
