/*
 * Builds transformations out of other transformations: a chain that runs its elements in order, a
 * wrapper that forwards to one inner transformation, a sensor model that adds a height-dependent
 * shift to a ground transformation, and a function that puts one transformation in front of
 * another. Points arrive through Map, which hands them one at a time to the nested transformations
 * and throws when one of those fails. Setting a nested transformation can also replace the spatial
 * reference of the outer one. The stream, XML and JSON readers collect into locals first and
 * replace the object's state only after the last read has succeeded.
 */
#include "platform/geometry/GeodataXformChain.h"

#include "platform/framework/AfStream.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/RunningObject.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/PixelBlockPlanes.h"

#include <cmath>

namespace {

constexpr LPCWSTR c_elementName = L"Xform";
constexpr LPCWSTR c_elementMember = L"xform";
constexpr LPCWSTR c_elementsMember = L"xforms";
// Fixed-point steps of a sensor model's forward mapping; the displacement changes little from
// one step to the next wherever the terrain is not steeper than the look direction.
constexpr int c_forwardSteps = 8;

// Turns a failed HRESULT into an exception, so that a Map built on nested transformations stops at
// the first one that fails.
void TransformPoint(IGeodataXform* xform, toviTransformDirection direction, WKSPoint& point)
{
    ThrowIfFailed(xform->Transform(direction, 1, &point));
}

ComPtr<ISpatialReference> ReferenceOf(IGeodataXform* xform)
{
    ComPtr<ISpatialReference> reference;
    // A null transformation and a failing getter both end as a null reference; callers treat that
    // as having none.
    if (xform)
        xform->get_SpatialReference(reference.Put());
    return reference;
}

// A copy of a chain through its stream form: transformations have no IClone here.
ComPtr<ICompositeXform> CopyOf(ICompositeXform* chain)
{
    ComPtr<IObjectStream> stream;
    ThrowIfFailed(CreateMemoryStream(nullptr, stream.Put(), TRUE));
    // FALSE leaves the dirty state of the source alone, because writing a copy is not a save.
    persist::WriteObject(stream.Get(), chain, FALSE);
    // Writing leaves the stream position behind the record, so it has to go back to the start
    // before the record can be read.
    LARGE_INTEGER start{};
    ThrowIfFailed(stream->Seek(start, STREAM_SEEK_SET, nullptr));
    auto copy = persist::ReadObject<ICompositeXform>(stream.Get());
    if (!copy)
        ThrowIfFailed(E_FAIL);
    return copy;
}

}  // namespace

// ---- CompositeXform -------------------------------------------------------------------------------

HRESULT CompositeXform::get_Count(LONG* count)
{
    return GetOut(static_cast<LONG>(m_elements.size()), count);
}

// The out pointer is cleared before the index is checked, so a bad index leaves null there and not
// an old value. On success the caller owns a reference to the element.
HRESULT CompositeXform::get_Element(LONG index, IGeodataXform** xform)
{
    if (!xform)
        return E_POINTER;
    *xform = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= m_elements.size())
        return E_INVALIDARG;
    m_elements[static_cast<size_t>(index)].CopyTo(xform);
    return S_OK;
}

HRESULT CompositeXform::Add(IGeodataXform* xform) { return Insert(static_cast<LONG>(m_elements.size()), xform); }

HRESULT CompositeXform::Insert(LONG index, IGeodataXform* xform)
{
    // A chain holding itself would make Map recurse without end. Both sides are compared as
    // ICompositeXform, since pointers to different interfaces of one object may differ. The sign
    // of the index is tested before the cast to size_t, and an index equal to the size is valid
    // and appends.
    if (!xform || QueryTo<ICompositeXform>(xform).Get() == static_cast<ICompositeXform*>(this) || index < 0 ||
        static_cast<size_t>(index) > m_elements.size())
        return E_INVALIDARG;
    return GuardedCall([&] {
        // Has to be worked out before emplace, which changes the size. Inserting at 0 into an
        // empty chain also counts as last, so the first element sets the reference; inserting at 0
        // into a filled chain leaves it alone.
        const bool last = static_cast<size_t>(index) == m_elements.size();
        m_elements.emplace(m_elements.begin() + index, xform);
        // The chain maps into the space of its last element.
        if (last)
            m_reference.Put(ReferenceOf(xform).Get());
        return S_OK;
    });
}

// Reverse walks the elements backwards, because the step applied last must be undone first. With
// the elements x + 10 and x * 2, forward takes 5 to 15 to 30 and reverse takes 30 to 15 to 5;
// undoing them in forward order would give 10. An empty chain leaves the point where it is.
void CompositeXform::Map(toviTransformDirection direction, WKSPoint& point)
{
    if (direction == toviTransformForward)
        for (const ComPtr<IGeodataXform>& element : m_elements)
            TransformPoint(element.Get(), direction, point);
    else
        for (auto element = m_elements.rbegin(); element != m_elements.rend(); ++element)
            TransformPoint(element->Get(), direction, point);
}

void CompositeXform::SaveData(IStream* stream, BOOL clearDirty)
{
    // The count goes first, then the elements in chain order, then the reference. LoadData reads
    // in exactly this order, so a change here needs the same change there.
    persist::WriteCount(stream, m_elements.size());
    for (const ComPtr<IGeodataXform>& element : m_elements)
        persist::WriteObject(stream, element.Get(), clearDirty);
    m_reference.Save(stream, clearDirty);
}

void CompositeXform::LoadData(IStream* stream)
{
    std::vector<ComPtr<IGeodataXform>> elements(persist::ReadCount(stream, persist::c_objectRecordBytes));
    // Map calls its elements without testing them for null, so a null element fails the whole load
    // here.
    for (ComPtr<IGeodataXform>& element : elements)
        if (!(element = persist::ReadObject<IGeodataXform>(stream)))
            throw E_FAIL;
    m_reference.Take(SpatialReferenceSlot::Read(stream));
    m_elements = std::move(elements);
}

void CompositeXform::WriteXml(IXMLSerializeData* data)
{
    for (const ComPtr<IGeodataXform>& element : m_elements)
        xml_value::WriteObject(data, c_elementName, element.Get());
    m_reference.WriteXml(data);
}

void CompositeXform::ReadXml(IXMLSerializeData* data)
{
    std::vector<ComPtr<IGeodataXform>> elements;
    for (LONG index : xml_value::Positions(data, c_elementName)) {
        elements.push_back(xml_value::ReadObjectAt<IGeodataXform>(data, index, L"IdentityXform"));
        if (!elements.back())
            throw E_FAIL;
    }
    m_reference.Take(SpatialReferenceSlot::ReadXml(data));
    m_elements = std::move(elements);
}

void CompositeXform::WriteJson(IJSONObject* json)
{
    auto elements = CreateObject<IJSONArray>(CLSID_JSONArray);
    for (const ComPtr<IGeodataXform>& element : m_elements)
        xform_json::AppendXform(elements.Get(), element.Get());
    // The array is added even for an empty chain, since ReadJson refuses an object without this
    // member.
    ThrowIfFailed(json->AddArray(c_elementsMember, elements.Get()));
    xform_json::WriteReference(json, m_reference.Raw());
}

void CompositeXform::ReadJson(IJSONObject* json)
{
    ComPtr<IJSONArray> array;
    VARIANT_BOOL found = VARIANT_FALSE;
    ThrowIfFailed(json->GetArray(c_elementsMember, array.Put(), &found));
    if (!found)
        throw E_INVALIDARG;
    LONG count = 0;
    ThrowIfFailed(array->get_Count(&count));
    std::vector<ComPtr<IGeodataXform>> elements;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IJSONObject> element;
        ThrowIfFailed(array->GetObject(i, element.Put(), &found));
        // An entry that is no JSON object and one that gives no transformation both end as null
        // and are refused, which keeps null elements out of the chain.
        elements.push_back(found ? ToGeodataXForm(element.Get()) : nullptr);
        if (!elements.back())
            throw E_INVALIDARG;
    }
    m_reference.Take(xform_json::ReadReference(json));
    m_elements = std::move(elements);
}

// ---- ApproximationXform ---------------------------------------------------------------------------

HRESULT ApproximationXform::get_GeodataXform(IGeodataXform** xform)
{
    if (!xform)
        return E_POINTER;
    m_inner.CopyTo(xform);
    return S_OK;
}

HRESULT ApproximationXform::putref_GeodataXform(IGeodataXform* xform)
{
    // Refuses itself as the inner transformation, which would send Map into endless recursion.
    // Null is accepted and clears the inner transformation.
    if (QueryTo<IApproximationXform>(xform).Get() == static_cast<IApproximationXform*>(this))
        return E_INVALIDARG;
    m_inner = ComPtr<IGeodataXform>(xform);
    // Clearing the inner transformation keeps the reference that was there before.
    if (xform)
        m_reference.Put(ReferenceOf(xform).Get());
    return S_OK;
}

void ApproximationXform::Map(toviTransformDirection direction, WKSPoint& point)
{
    // Without an inner transformation the point stays as it is, so an empty wrapper acts as an
    // identity.
    if (m_inner)
        TransformPoint(m_inner.Get(), direction, point);
}

void ApproximationXform::SaveData(IStream* stream, BOOL clearDirty)
{
    persist::WriteObject(stream, m_inner.Get(), clearDirty);
    m_reference.Save(stream, clearDirty);
}

void ApproximationXform::LoadData(IStream* stream)
{
    ComPtr<IGeodataXform> inner = persist::ReadObject<IGeodataXform>(stream);
    m_reference.Take(SpatialReferenceSlot::Read(stream));
    m_inner = inner;
}

void ApproximationXform::WriteXml(IXMLSerializeData* data)
{
    if (m_inner)
        xml_value::WriteObject(data, c_elementName, m_inner.Get());
    m_reference.WriteXml(data);
}

void ApproximationXform::ReadXml(IXMLSerializeData* data)
{
    ComPtr<IGeodataXform> inner = xml_value::ReadObject<IGeodataXform>(data, c_elementName, L"IdentityXform");
    m_reference.Take(SpatialReferenceSlot::ReadXml(data));
    m_inner = inner;
}

void ApproximationXform::WriteJson(IJSONObject* json)
{
    // An empty wrapper leaves the member out, and ReadXform gives null for an absent member, so
    // the empty state survives writing and reading.
    if (m_inner)
        xform_json::WriteXform(json, c_elementMember, m_inner.Get());
    xform_json::WriteReference(json, m_reference.Raw());
}

void ApproximationXform::ReadJson(IJSONObject* json)
{
    ComPtr<IGeodataXform> inner = xform_json::ReadXform(json, c_elementMember);
    m_reference.Take(xform_json::ReadReference(json));
    m_inner = inner;
}

// ---- SensorXform ----------------------------------------------------------------------------------

HRESULT SensorXform::DefineModel(IGeodataXform* ground, double shiftX, double shiftY)
{
    // The shifts are map displacement per unit of height: with shiftX 0.25 a height of 200 moves a
    // point by 50 in X. Every mapped point is computed from them, so values that are not finite
    // are refused before any member changes.
    if (!ground || !std::isfinite(shiftX) || !std::isfinite(shiftY) ||
        QueryTo<ISensorXform>(ground).Get() == static_cast<ISensorXform*>(this))
        return E_INVALIDARG;
    m_ground = ComPtr<IGeodataXform>(ground);
    m_shiftX = shiftX;
    m_shiftY = shiftY;
    m_reference.Put(ReferenceOf(ground).Get());
    return S_OK;
}

HRESULT SensorXform::get_CorrectGeoid(VARIANT_BOOL* correct) { return GetOut(m_correctGeoid, correct); }

HRESULT SensorXform::put_CorrectGeoid(VARIANT_BOOL correct)
{
    // Any non-zero input becomes VARIANT_TRUE, so an input of 1 is stored as -1 and the getter and
    // the writers meet only the two standard values.
    m_correctGeoid = correct ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT SensorXform::get_DEM(IRasterDataset** dem)
{
    if (!dem)
        return E_POINTER;
    m_dem.CopyTo(dem);
    return S_OK;
}

// Copies the whole first band into memory, so mapping a point needs no raster access. The members
// are assigned only after every step that can fail, so a DEM that cannot be read leaves the
// previous one in use.
HRESULT SensorXform::putref_DEM(IRasterDataset* dem)
{
    if (!dem) {
        m_dem.Reset();
        // HeightAt takes an empty vector to mean that there is no DEM; the old size and origin can
        // stay because they are then not read.
        m_heights.clear();
        return S_OK;
    }
    return GuardedCall([&] {
        ComPtr<IRaster> raster;
        auto full = QueryTo<IRasterDataset2>(dem);
        if (!full || FAILED(full->CreateFullRaster(raster.Put())) || !raster)
            return E_INVALIDARG;
        auto props = QueryTo<IRasterProps>(raster.Get());
        auto bands = QueryTo<IRasterBandCollection>(raster.Get());
        LONG width = 0, height = 0, count = 0;
        ComPtr<IEnvelope> extent;
        ThrowIfFailed(props->get_Width(&width));
        ThrowIfFailed(props->get_Height(&height));
        ThrowIfFailed(props->get_Extent(extent.Put()));
        ThrowIfFailed(bands->get_Count(&count));
        WKSEnvelope bounds{};
        ThrowIfFailed(extent->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax));
        auto block = CreateObject<IPixelBlockImpl>(CLSID_PixelBlock);
        // The block is asked for doubles whatever the pixel type of the DEM, which is what lets
        // the plane be read through a double pointer below.
        ThrowIfFailed(block->Init(count, width, height, PT_DOUBLE));
        auto origin = CreateObject<IPnt>(CLSID_Pnt);
        ThrowIfFailed(raster->Read(origin.Get(), QueryTo<IPixelBlock>(block.Get()).Get()));
        PlaneView plane;
        ThrowIfFailed(GetPlaneView(QueryTo<IPixelBlock3>(block.Get()).Get(), 0, &plane));
        const auto* values = static_cast<const double*>(plane.pixels);
        std::vector<double> heights(values, values + plane.PixelCount());
        // The mask holds one bit per pixel, highest bit first, and a cleared bit means no value.
        // Pixel 10 is bit 0x20 of byte 1. Such pixels become NaN, which HeightAt replaces by the
        // constant height.
        for (size_t n = 0; n < heights.size(); ++n)
            if (!(plane.mask[n >> 3] & (0x80 >> (n & 7))))
                heights[n] = std::nan("");
        m_heights = std::move(heights);
        m_demWidth = width;
        m_demHeight = height;
        m_demLeft = bounds.XMin;
        // Row 0 is the top row, so rows are counted downwards from YMax.
        m_demTop = bounds.YMax;
        // Cell sizes come from the extent: 1000 map units over 200 columns give cells 5 wide.
        m_demCellX = (bounds.XMax - bounds.XMin) / width;
        m_demCellY = (bounds.YMax - bounds.YMin) / height;
        m_dem = ComPtr<IRasterDataset>(dem);
        return S_OK;
    });
}

// Defines a getter and setter pair for one number. HeightAt reads the fields on each call, so a
// new value takes effect with the next mapped point.
#define TOVI_SENSOR_NUMBER(Name, field)                                                           \
    HRESULT SensorXform::get_##Name(double* value) { return GetOut(field, value); }            \
    HRESULT SensorXform::put_##Name(double value)                                              \
    {                                                                                          \
        field = value;                                                                         \
        return S_OK;                                                                           \
    }
TOVI_SENSOR_NUMBER(ZFactor, m_zFactor)
TOVI_SENSOR_NUMBER(ZOffset, m_zOffset)
TOVI_SENSOR_NUMBER(ConstantZ, m_constantZ)
#undef TOVI_SENSOR_NUMBER

GeoidHeights& SensorXform::Geoid()
{
    // Creation is deferred until a height first needs the geoid; the lock keeps two threads from
    // building or replacing the object at once.
    std::lock_guard<std::mutex> held(m_geoidLock);
    // The geoid heights belong to one spatial reference and are rebuilt when another is set.
    // Keeping a reference to the one they were built for stops its address from being reused,
    // which makes comparing pointers reliable. The test for a missing object covers the first call
    // with no reference, when both pointers are null.
    if (!m_geoid || m_geoidReference.Get() != m_reference.Raw()) {
        m_geoid = std::make_unique<GeoidHeights>(m_reference.Raw());
        m_geoidReference = ComPtr<ISpatialReference>(m_reference.Raw());
    }
    return *m_geoid;
}

// Takes the height of the DEM cell under a point in map space, or the constant height when there
// is no DEM, the point lies outside it or the cell has no value. The result is scaled first and
// offset second: 100 with factor 0.3 and offset 5 gives 35.
double SensorXform::HeightAt(const WKSPoint& point)
{
    double z = m_constantZ;
    if (!m_heights.empty()) {
        // With left edge 100 and cells of 10, X 125 falls in column 2. Rounding down and not
        // towards zero matters just outside the left or top edge, where -0.3 must become -1 and be
        // rejected, not 0.
        const double column = std::floor((point.X - m_demLeft) / m_demCellX);
        const double row = std::floor((m_demTop - point.Y) / m_demCellY);
        // The range is tested while the values are still doubles, because casting a negative or
        // huge double to size_t is undefined. A NaN coordinate fails these comparisons too and
        // gets the constant height.
        if (column >= 0 && row >= 0 && column < m_demWidth && row < m_demHeight) {
            const double cell = m_heights[static_cast<size_t>(row) * m_demWidth + static_cast<size_t>(column)];
            if (!std::isnan(cell))
                z = cell;
        }
    }
    const double height = z * m_zFactor + m_zOffset;
    // The geoid height is added after scaling, so the factor and the offset do not act on it.
    return m_correctGeoid ? height + Geoid().At(point) : height;
}

// Forward applies the ground transformation and then shifts the result by its height; reverse
// takes the shift off first. Both work on copies, so the point is unchanged when the ground
// transformation throws.
void SensorXform::Map(toviTransformDirection direction, WKSPoint& point)
{
    if (!m_ground)
        throw E_FAIL;
    if (direction == toviTransformReverse) {
        // The point is already in map space, where heights are looked up, so the shift is known at
        // once and needs no iteration.
        const double h = HeightAt(point);
        WKSPoint ground{point.X - h * m_shiftX, point.Y - h * m_shiftY};
        TransformPoint(m_ground.Get(), toviTransformReverse, ground);
        point = ground;
        return;
    }
    WKSPoint ground = point;
    TransformPoint(m_ground.Get(), toviTransformForward, ground);
    WKSPoint mapped = ground;
    // The shift depends on the height at the shifted position, which is the unknown, so each step
    // looks up the height at the last estimate. With shiftX 0.5 and ground X 1000, a height of 100
    // gives 1050; if the height there is 120, the next estimate is 1060, and it stays there if
    // that cell is also 120. Each step starts from ground, not from mapped, or the shifts would
    // add up.
    for (int step = 0; step < c_forwardSteps; ++step) {
        const double h = HeightAt(mapped);
        mapped = WKSPoint{ground.X + h * m_shiftX, ground.Y + h * m_shiftY};
    }
    point = mapped;
}

SensorXform::Numbers SensorXform::NumbersOf() const
{
    // This order is shared by Take, the stream form and the two name tables below; changing it in
    // one place would mix up the values.
    return Numbers{m_shiftX, m_shiftY, m_constantZ, m_zFactor, m_zOffset};
}

// Replaces the persisted state in one go for all three readers. Their last read is an argument of
// this call, so it has finished before the first member changes. The DEM is left as it is.
void SensorXform::Take(ComPtr<IGeodataXform> ground, const Numbers& numbers, bool correctGeoid,
                       ComPtr<ISpatialReference> reference)
{
    m_ground = std::move(ground);
    m_shiftX = numbers[0];
    m_shiftY = numbers[1];
    m_constantZ = numbers[2];
    m_zFactor = numbers[3];
    m_zOffset = numbers[4];
    m_correctGeoid = correctGeoid ? VARIANT_TRUE : VARIANT_FALSE;
    m_reference.Take(std::move(reference));
}

void SensorXform::SaveData(IStream* stream, BOOL clearDirty)
{
    // The DEM and its heights are not part of the record. LoadData has to read the fields in this
    // same order.
    persist::WriteObject(stream, m_ground.Get(), clearDirty);
    for (double v : NumbersOf())
        persist::Write(stream, v);
    persist::Write<SHORT>(stream, m_correctGeoid);
    m_reference.Save(stream, clearDirty);
}

void SensorXform::LoadData(IStream* stream)
{
    // A null ground transformation is not refused here; Map fails with E_FAIL as long as there is
    // none.
    ComPtr<IGeodataXform> ground = persist::ReadObject<IGeodataXform>(stream);
    Numbers numbers{};
    for (double& v : numbers)
        v = persist::Read<double>(stream);
    const SHORT correct = persist::Read<SHORT>(stream);
    Take(std::move(ground), numbers, correct != 0, SpatialReferenceSlot::Read(stream));
}

namespace {

// Both tables are indexed like Numbers, so entry i must name the value that NumbersOf puts at i.
constexpr LPCWSTR c_sensorNumbers[] = {L"ShiftX", L"ShiftY", L"ConstantZ", L"ZFactor", L"ZOffset"};
constexpr LPCWSTR c_sensorMembers[] = {L"shiftX", L"shiftY", L"constantZ", L"zFactor", L"zOffset"};

}  // namespace

void SensorXform::WriteXml(IXMLSerializeData* data)
{
    if (m_ground)
        xml_value::WriteObject(data, L"Ground", m_ground.Get());
    const Numbers numbers = NumbersOf();
    for (size_t i = 0; i < numbers.size(); ++i)
        xml_value::Write(data, c_sensorNumbers[i], numbers[i]);
    // Written as 1 or 0, not as the -1 of VARIANT_TRUE; ReadXml takes any non-zero value as true.
    xml_value::Write(data, L"CorrectGeoid", static_cast<LONG>(m_correctGeoid ? 1 : 0));
    m_reference.WriteXml(data);
}

void SensorXform::ReadXml(IXMLSerializeData* data)
{
    ComPtr<IGeodataXform> ground = xml_value::ReadObject<IGeodataXform>(data, L"Ground", L"AffineTransformation2D");
    Numbers numbers = c_defaultNumbers;
    for (size_t i = 0; i < numbers.size(); ++i)
        xml_value::Read(data, c_sensorNumbers[i], &numbers[i]);
    LONG correct = 0;
    xml_value::Read(data, L"CorrectGeoid", &correct);
    Take(std::move(ground), numbers, correct != 0, SpatialReferenceSlot::ReadXml(data));
}

void SensorXform::WriteJson(IJSONObject* json)
{
    if (m_ground)
        xform_json::WriteXform(json, L"ground", m_ground.Get());
    const Numbers numbers = NumbersOf();
    for (size_t i = 0; i < numbers.size(); ++i)
        ThrowIfFailed(json->AddDouble(c_sensorMembers[i], numbers[i]));
    ThrowIfFailed(json->AddBoolean(L"correctGeoid", m_correctGeoid));
    xform_json::WriteReference(json, m_reference.Raw());
}

void SensorXform::ReadJson(IJSONObject* json)
{
    ComPtr<IGeodataXform> ground = xform_json::ReadXform(json, L"ground");
    // A number missing from the JSON keeps its default, not the value the object had before.
    Numbers numbers = c_defaultNumbers;
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = xform_json::ReadNumber(json, c_sensorMembers[i], numbers[i]);
    VARIANT_BOOL correct = VARIANT_FALSE;
    Variant flag;
    VARIANT_BOOL found = VARIANT_FALSE;
    // The type is checked on the raw value first, so that a number or a string fails with
    // E_INVALIDARG; an absent member means false.
    ThrowIfFailed(json->GetValue(L"correctGeoid", &flag, &found));
    if (found && (flag.vt != VT_BOOL || FAILED(json->GetBoolean(L"correctGeoid", &correct, nullptr))))
        throw E_INVALIDARG;
    Take(std::move(ground), numbers, correct != VARIANT_FALSE, xform_json::ReadReference(json));
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_CompositeXform, CompositeXform)
TOVI_PLATFORM_VALUE_CLASS(CLSID_ApproximationXform, ApproximationXform)
TOVI_PLATFORM_VALUE_CLASS(CLSID_SensorXform, SensorXform)

HRESULT PrefixXform(IGeodataXform* first, IGeodataXform* xform, IGeodataXform** chain, PrefixEdit edit)
{
    if (!chain)
        return E_POINTER;
    *chain = nullptr;
    if (!first)
        return E_INVALIDARG;
    return GuardedCall([&] {
        // Nothing needs to follow first, so first itself is returned with a new reference and no
        // chain is built.
        if (!xform || QueryTo<IIdentityXform>(xform)) {
            *chain = ComPtr<IGeodataXform>(first).Detach();
            return S_OK;
        }
        ComPtr<IGeodataXform> inner(xform);
        auto approximation = QueryTo<IApproximationXform>(xform);
        // Looks through an approximation so that first goes inside it and the approximation stays
        // outermost. An empty one leaves inner null, which is why inner is tested again before it
        // is added.
        if (approximation)
            ThrowIfFailed(approximation->get_GeodataXform(inner.Put()));
        auto composite = QueryTo<ICompositeXform>(inner.Get());
        // Insert changes the chain it is called on, so Copy mode works on a duplicate. Prefixing F
        // to [A, B] gives [F, A, B], and the caller's chain remains [A, B]; in the other mode the
        // caller's own chain grows.
        if (composite && edit == PrefixEdit::Copy)
            composite = CopyOf(composite.Get());
        if (composite) {
            ThrowIfFailed(composite->Insert(0, first));
        } else {
            // A transformation that is no chain is shared in both modes, since it is only
            // referenced and not changed. Adding it after first gives the new chain its spatial
            // reference.
            ThrowIfFailed(CompositeXform::CreateInstance(IID_ICompositeXform, composite.PutVoid()));
            ThrowIfFailed(composite->Add(first));
            if (inner)
                ThrowIfFailed(composite->Add(inner.Get()));
        }
        auto prefixed = composite.As<IGeodataXform>();
        if (approximation) {
            // In Copy mode a new approximation takes the chain, so the caller's one keeps its
            // inner transformation; otherwise the caller's own is redirected to the longer chain.
            if (edit == PrefixEdit::Copy)
                ThrowIfFailed(ApproximationXform::CreateInstance(IID_IApproximationXform, approximation.PutVoid()));
            ThrowIfFailed(approximation->putref_GeodataXform(prefixed.Get()));
            prefixed = approximation.As<IGeodataXform>();
        }
        *chain = prefixed.Detach();
        return S_OK;
    });
}
