#include "functions/tables/RemapFunction.h"

#include "functions/tables/PolygonAreas.h"
#include "functions/tables/RemapKernels.h"
#include "functions/tables/TableValue.h"
#include "model/InputBlock.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelBlockPlanes.h"
#include "platform/raster/PixelConvert.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/NumericConstants.h"
#include "runtime/RequireInterface.h"
#include "interfaces/system.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

namespace {

constexpr LONG c_referenceProperties = 12;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_DataType,       RasterDB::c_name_ParentRasterType, RasterDB::c_name_BandName,
    RasterDB::c_name_SourceBandIndex, RasterDB::c_name_BandProperties,  RasterDB::c_name_WavelengthMin,
    RasterDB::c_name_WavelengthMax,  RasterDB::c_name_DatasetTag};

bool IsRealPixelType(rstPixelType type) { return type >= PT_U1 && type <= PT_DOUBLE; }

bool IsIntegerPixelType(rstPixelType type) { return type >= PT_U1 && type <= PT_LONG; }

bool IsEmpty(const BString& text) { return !text || text.Length() == 0; }

std::vector<double> ValuesOf(IDoubleArray* array)
{
    LONG count = 0;
    if (!array || FAILED(array->get_Count(&count)))
        return {};
    std::vector<double> values(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i)
        ThrowIfFailed(array->get_Element(i, &values[i]));
    return values;
}

// A field value as a number; false for NULL and values of no number.
bool NumberOf(const Variant& value, double* number)
{
    if (!value.IsNumeric())
        return false;
    Variant converted;
    ThrowIfFailed(VariantChangeType(&converted, &value, 0, VT_R8));
    *number = converted.dblVal;
    return true;
}

// The range a table row gives: its input value (false when that is no number), its input maximum
// where that is a number, and its output (NaN, that is NoData, where that is no number). Rows of
// tables and features alike.
template <class Row>
bool RangeOf(Row* row, LONG inputField, LONG inputMaxField, LONG outputField, RemapRange* range)
{
    Variant input, maximum, output;
    row->get_Value(inputField, &input);
    if (!NumberOf(input, &range->low))
        return false;
    range->high = range->low;
    if (inputMaxField >= 0) {
        row->get_Value(inputMaxField, &maximum);
        NumberOf(maximum, &range->high);
    }
    range->output = NumericConstants::TheNaN;
    row->get_Value(outputField, &output);
    NumberOf(output, &range->output);
    return true;
}

// The pixel type that holds the values of an output field; PT_UNKNOWN: the input's. A field of
// single-precision values takes 32-bit floats: stored as 16-bit integers, as small-integer fields
// are, its outputs would lose their fractions and every value beyond +-32767.
rstPixelType PixelTypeOfField(toviFieldType type)
{
    switch (type) {
    case toviFieldTypeSmallInteger: return PT_SHORT;
    case toviFieldTypeInteger: return PT_LONG;
    case toviFieldTypeSingle: return PT_FLOAT;
    case toviFieldTypeDouble: return PT_DOUBLE;
    default: return PT_UNKNOWN;
    }
}

ComPtr<ITable> AttributeTableOfOneBand(IRaster* input)
{
    ComPtr<IRasterBandCollection> bands = QueryTo<IRasterBandCollection>(input);
    LONG count = 0;
    ComPtr<IRasterBand> band;
    ComPtr<ITable> table;
    if (bands && SUCCEEDED(bands->get_Count(&count)) && count == 1 && SUCCEEDED(bands->Item(0, band.Put())) && band)
        band->get_AttributeTable(table.Put());
    return table;
}

// Calls f with the rule that serves the tables' mode.
template <class F>
void VisitRule(const RemapTables& tables, double eps, F&& f)
{
    using namespace remap_kernels;
    switch (tables.GetMode()) {
    case RemapTables::Mode::Lookup:
        f(LookupRule{tables.LookupOutputs().data(), tables.LookupSlots().data(),
                     static_cast<double>(tables.LookupSlots().size()), tables.LookupOrigin()});
        break;
    case RemapTables::Mode::UniqueValues: f(ValueMapRule{&tables}); break;
    case RemapTables::Mode::Ranges:
        f(RangeRule{tables.Ranges().data(), tables.Ranges().size(), eps});
        break;
    }
}

}  // namespace

// ---- RemapFunction ------------------------------------------------------------------------------

RemapFunction::RemapFunction(IUnknown* outer) : PixelFunction(outer, toviGravonVersion4, TextsOfRow{})
{
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
}

HRESULT RemapFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IRemapFunctionArguments2>(arguments, [&](IRemapFunctionArguments2* typed) -> HRESULT {
        ComPtr<IRaster> input;
        HRESULT hr = OpenRasterOf(typed, &input);
        if (FAILED(hr))
            return hr;
        VARIANT_BOOL allowUnmatched = VARIANT_TRUE, useTable = VARIANT_FALSE;
        toviRemapTableType type = toviRemapTableDefault;
        ComPtr<IArray> geometries;
        typed->get_AllowUnmatched(&allowUnmatched);
        typed->get_UseTable(&useTable);
        typed->get_RemapTableType(&type);
        typed->get_Geometries(geometries.Put());

        // The rules are checked before the helper takes the new input and before anything of the
        // binding before is reset: a Bind failing half way would leave the earlier binding in force
        // over a new input with its rules emptied, and every read after it would remap nothing.
        std::vector<RemapRange> ranges;
        TableBinding binding;
        rstPixelType outputType = PT_UNKNOWN;
        double outputMinimum = DBL_MAX, outputMaximum = -DBL_MAX;
        if (useTable) {
            hr = BindTable(typed, input.Get(), type, &binding, &outputType);
        } else {
            // Regions of features want a feature class, which only the table path gives: a Bind
            // that succeeded here would leave a function every Read of which fails.
            hr = type == toviRemapTableFeatureRegions ? E_INVALIDARG
                                                      : CollectRanges(typed, &ranges, &outputMinimum, &outputMaximum);
        }
        if (FAILED(hr))
            return hr;

        ComPtr<IRasterInfo> info;
        rstPixelType inputType = PT_UNKNOWN;
        hr = BindInput(input.Get(), c_referenceProperties, true, &info, &inputType);
        if (FAILED(hr))
            return hr;
        if (outputType != PT_UNKNOWN)
            ThrowIfFailed(PutOutputPixelType(info.Get(), outputType));
        if (allowUnmatched || !(outputMinimum <= outputMaximum))
            ThrowIfFailed(BasicFunction::RemoveColormapStatsHistograms(info.Get()));
        else
            ThrowIfFailed(BasicFunction::PutMinimumMaximum(info.Get(), outputMinimum, outputMaximum));

        m_inputType = inputType;
        m_outputType = outputType != PT_UNKNOWN ? outputType : inputType;
        m_allowUnmatched = allowUnmatched != VARIANT_FALSE;
        m_geometries = geometries;
        LONG elements = 0;
        if (m_geometries && (FAILED(m_geometries->get_Count(&elements)) || elements == 0))
            m_geometries.Reset();
        m_regions = binding.regions;
        m_binding = binding;
        m_tables.Clear();
        for (const RemapRange& range : ranges)
            m_tables.AddRange(range.low, range.high, range.output);
        m_prepared = false;
        m_bound = true;
        return S_OK;
    });
}

HRESULT RemapFunction::BindTable(IRemapFunctionArguments2* arguments, IRaster* input, toviRemapTableType type,
                                 TableBinding* binding, rstPixelType* outputType) const
{
    // A table given that cannot be read fails the Bind: the raster's own table would remap in
    // its place.
    ComPtr<ITable> table;
    const HRESULT given = arguments->get_Table(table.Put());
    if (FAILED(given))
        return given;
    if (!table)
        table = AttributeTableOfOneBand(input);
    if (!table)
        return E_INVALIDARG;
    BString shapeField;
    const ComPtr<IFeatureClass> features = QueryTo<IFeatureClass>(table.Get());
    if (features)
        features->get_ShapeFieldName(&shapeField);
    // Types 0 and 1 read the table once per binding, and take a feature class as regions of
    // features. That is settled before the shape field is looked at: a feature class without one
    // bound as regions would have every block's regions read without any shape.
    const bool readOnce = type == toviRemapTableDefault || type == toviRemapTableOnce;
    binding->regions = type == toviRemapTableFeatureRegions || (readOnce && features);
    if (binding->regions && IsEmpty(shapeField))
        return E_INVALIDARG;
    if (!IsEmpty(shapeField)) {
        ThrowIfFailed(table->FindField(shapeField, &binding->shapeField));
        binding->shapeFieldName = shapeField;
    }

    BString inputName, outputName, maximumName;
    arguments->get_InputField(&inputName);
    arguments->get_OutputField(&outputName);
    arguments->get_InputMaxField(&maximumName);
    if (IsEmpty(inputName) || IsEmpty(outputName))
        return E_INVALIDARG;
    ThrowIfFailed(table->FindField(inputName, &binding->inputField));
    ThrowIfFailed(table->FindField(outputName, &binding->outputField));
    if (binding->outputField < 0)
        return E_INVALIDARG;
    std::wstring subFields = std::wstring(inputName) + L"," + std::wstring(outputName);
    if (!IsEmpty(maximumName)) {
        ThrowIfFailed(table->FindField(maximumName, &binding->inputMaxField));
        subFields += L"," + std::wstring(maximumName);
    }

    ComPtr<IFields> fields;
    ComPtr<IField> field;
    toviFieldType fieldType = toviFieldTypeString;
    if (SUCCEEDED(table->get_Fields(fields.Put())) && fields &&
        SUCCEEDED(fields->get_Field(binding->outputField, field.Put())) && field)
        ThrowIfFailed(field->get_Type(&fieldType));
    *outputType = PixelTypeOfField(fieldType);

    arguments->get_DefinitionExpression(&binding->definitionExpression);
    binding->subFields = subFields.c_str();
    binding->table = table;
    // Any other type reads a plain table again for every block.
    binding->everyBlock = !readOnce;
    return S_OK;
}

HRESULT RemapFunction::CollectRanges(IRemapFunctionArguments2* arguments, std::vector<RemapRange>* ranges,
                                     double* outputMinimum, double* outputMaximum)
{
    ComPtr<IDoubleArray> inputArray, outputArray, noDataArray;
    arguments->get_InputRanges(inputArray.Put());
    arguments->get_OutputValues(outputArray.Put());
    arguments->get_NoDataRanges(noDataArray.Put());
    const std::vector<double> inputs = ValuesOf(inputArray.Get()), outputs = ValuesOf(outputArray.Get()),
                              noData = ValuesOf(noDataArray.Get());
    if (inputs.size() != 2 * outputs.size())
        return E_INVALIDARG;
    for (size_t i = 0; i < outputs.size(); ++i) {
        ranges->push_back({inputs[2 * i], inputs[2 * i + 1], outputs[i]});
        // A NaN output is NoData, like a NoData range: taken into the output's minimum and
        // maximum it would make them NaN, or depend on where in the list it stands.
        if (!std::isnan(outputs[i])) {
            *outputMinimum = std::min(*outputMinimum, outputs[i]);
            *outputMaximum = std::max(*outputMaximum, outputs[i]);
        }
    }
    // A last value without its high bound pairs with nothing and is passed over.
    for (size_t i = 0; i + 1 < noData.size(); i += 2)
        ranges->push_back({noData[i], noData[i + 1], NumericConstants::TheNaN});
    return S_OK;
}

HRESULT RemapFunction::FillRangeArrays()
{
    auto filter = CreateObject<IQueryFilter>(CLSID_QueryFilter);
    ThrowIfFailed(filter->put_WhereClause(m_binding.definitionExpression));
    ThrowIfFailed(filter->put_SubFields(m_binding.subFields));
    ComPtr<ICursor> cursor;
    const HRESULT hr = m_binding.table->Search(filter.Get(), VARIANT_TRUE, cursor.Put());
    if (FAILED(hr))
        return hr;
    ThrowIfMissing(cursor);
    m_tables.Clear();
    for (;;) {
        ComPtr<IRow> row;
        if (cursor->NextRow(row.Put()) != S_OK || !row)
            break;
        RemapRange range{};
        if (RangeOf(row.Get(), m_binding.inputField, m_binding.inputMaxField, m_binding.outputField, &range))
            m_tables.AddRange(range.low, range.high, range.output);
    }
    return S_OK;
}

HRESULT RemapFunction::Prepare()
{
    if (m_prepared && !m_binding.everyBlock)
        return S_OK;
    if (m_binding.table) {
        const HRESULT hr = FillRangeArrays();
        if (FAILED(hr))
            return hr;
    }
    m_tables.Prepare(IsIntegerPixelType(m_inputType));
    m_prepared = true;
    return S_OK;
}

HRESULT RemapFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_helper && m_bound, {}, [&] {
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(RequireInterface(block, &output));
        BlockShape shape;
        ThrowIfFailed(GetBlockShape(output.Get(), &shape));
        if (shape.planes > 0 && !IsRealPixelType(m_inputType))
            return E_NOTIMPL;
        // Only the regions need to know where the block lies on the map: a plain remap looks at
        // pixel values alone, whatever grid the raster being read has or lacks. The frame comes
        // before the read: the read may fill the caller's own block, which a raster that cannot
        // place it would otherwise leave overwritten under the failure.
        const bool inRegions = m_regions || m_geometries;
        RegionFrame frame;
        if (inRegions)
            ThrowIfFailed(FrameOf(topLeft, raster, shape, &frame));
        const bool viaInputType = shape.planes > 0 && RemapsInInputType(shape.type);
        // Outside the input's type every plane of the caller's block is written in its first
        // plane's type: a narrower later plane would be written past its end. Such a block is
        // refused before anything is read into it (through the input's type, each plane is
        // converted into its own).
        if (!viaInputType && PlanesOfFirstType(output.Get(), shape.planes) != S_OK)
            return E_NOTIMPL;
        ComPtr<IPixelBlock3> work = WorkBlock(shape, output.Get(), viaInputType);
        IPixelBlock3* remapped = viaInputType ? work.Get() : output.Get();
        ComPtr<IRaster> input;
        ComPtr<ILongArray> bandIndexes;
        m_helper->CreateRaster(nullptr, raster, bandIndexes.Put(), input.Put());
        ThrowIfFailed(m_helper->Read(topLeft, input.Get(), raster, work.Get()));
        if (inRegions) {
            const HRESULT hr = m_regions ? RemapFeatures(frame, work.Get()) : RemapGeometries(frame, work.Get());
            if (FAILED(hr))
                return hr;
            if (work.Get() != remapped)
                RemapPlanes(work.Get(), remapped, true, [](auto run) { run(remap_kernels::StoreRule{}); });
        } else {
            // A table that cannot be read fails the block rather than passing it off as remapped
            // by no range at all.
            ThrowIfFailed(Prepare());
            // Without any range there is nothing a pixel could fail to match.
            const bool keepUnmatched = m_allowUnmatched ||
                                       (m_tables.GetMode() == RemapTables::Mode::Ranges && m_tables.Ranges().empty());
            const double eps = RemapTables::Tolerance(ElementType(m_inputType));
            RemapPlanes(work.Get(), remapped, keepUnmatched, [&](auto run) { VisitRule(m_tables, eps, run); });
        }
        if (viaInputType)
            ThrowIfFailed(Convert(work.Get(), output.Get()));
        return S_OK;
    });
}

bool RemapFunction::RemapsInInputType(rstPixelType requested) const
{
    if (!IsRealPixelType(requested) || !HoldsEveryValue(requested, m_inputType))
        return true;
    // The one exception: an output field of another type than the input's makes Bind describe
    // that type, and its outputs stored first as elements of the input's type would be cut to it
    // (a field of doubles delivering 2.7 over an 8- or 16-bit input as 2, -99999 over unsigned
    // 8 bits as a wrapped byte). Such outputs are stored in any requested type that holds every
    // input value. A request in the input's own type is remapped in place either way.
    return m_outputType == m_inputType && ElementType(requested) != ElementType(m_inputType);
}

ComPtr<IPixelBlock3> RemapFunction::WorkBlock(const BlockShape& shape, IPixelBlock3* output, bool viaInputType)
{
    if (viaInputType)
        return ComPtr<IPixelBlock3>(
            KeepInput(shape, {.planes = shape.planes, .type = m_inputType, .writable = true, .initFailure = E_FAIL}));
    // Outputs are stored in the requested type: the input is read as it is when the types agree,
    // else as 64-bit floats, which hold every input value exactly (straight into a block of them).
    const rstPixelType outputElement = ElementType(shape.type);
    if (outputElement == ElementType(m_inputType) || outputElement == PT_DOUBLE)
        return ComPtr<IPixelBlock3>(output);
    return ComPtr<IPixelBlock3>(
        KeepInput(shape, {.planes = shape.planes, .type = PT_DOUBLE, .writable = m_geometries || m_regions,
                          .initFailure = E_FAIL}));
}

template <class VisitRule>
void RemapFunction::RemapPlanes(IPixelBlock3* work, IPixelBlock3* output, bool keepUnmatched, VisitRule&& visit) const
{
    BlockShape shape;
    ThrowIfFailed(GetBlockShape(output, &shape));
    const bool inPlace = work == output;
    for (LONG p = 0; p < shape.planes; ++p) {
        PlaneView out;
        ThrowIfFailed(GetPlaneView(output, p, &out));
        InputPlane in{out.pixels, out.mask};
        if (!inPlace)
            ThrowIfFailed(InputPlaneOf(work, p, &in));
        ThrowIfFailed(VisitRealPixelType(ElementType(shape.type), [&](auto outTag) {
            using OutTag = decltype(outTag);
            using Out = typename OutTag::Value;
            visit([&](auto rule) {
                if (inPlace)
                    remap_kernels::Remap<OutTag, OutTag>(static_cast<const Out*>(in.pixels), in.mask,
                                                              static_cast<Out*>(out.pixels), out.mask,
                                                              out.PixelCount(), keepUnmatched, rule);
                else
                    remap_kernels::Remap<PixelTag<PT_DOUBLE>, OutTag>(
                        static_cast<const double*>(in.pixels), in.mask, static_cast<Out*>(out.pixels), out.mask,
                        out.PixelCount(), keepUnmatched, rule);
            });
            return S_OK;
        }));
    }
}

HRESULT RemapFunction::Add(IGeometry* geometry, LONG region, PolygonRasterizer& rasterizer)
{
    return polygon_areas::Add(geometry, region, rasterizer);
}

HRESULT RemapFunction::FrameOf(IPnt* topLeft, IRaster* raster, const BlockShape& shape, RegionFrame* frame)
{
    ComPtr<IRasterProps> props;
    ThrowIfFailed(RequireInterfaceQuietRefusal(raster, &props));
    RasterGrid whole;
    if (FAILED(ReadRasterGrid(props.Get(), &whole)))
        return E_POINTER;
    props->get_SpatialReference(frame->reference.Put());
    double column = 0, row = 0;
    ThrowIfFailed(topLeft->QueryCoords(&column, &row));
    frame->grid = whole.Block(column, row, shape.width, shape.height);
    const WKSEnvelope& bounds = frame->grid.extent;
    frame->bounds = CreateObject<IEnvelope>(CLSID_Envelope);
    ThrowIfFailed(frame->bounds->PutCoords(bounds.XMin, bounds.YMin, bounds.XMax, bounds.YMax));
    return S_OK;
}

void RemapFunction::ApplyRegions(IPixelBlock3* work, const RemapRange* ranges, size_t count)
{
    const double eps = RemapTables::Tolerance(ElementType(m_inputType));
    RemapPlanes(work, work, true,
                [&](auto run) { run(remap_kernels::RegionRule{m_regionMap.data(), ranges, count, eps}); });
}

HRESULT RemapFunction::RemapGeometries(const RegionFrame& frame, IPixelBlock3* work)
{
    const std::vector<RemapRange>& ranges = m_tables.Ranges();
    LONG count = 0;
    ThrowIfFailed(m_geometries->get_Count(&count));
    constexpr LONG batch = 255;
    for (LONG first = 0; first < count && static_cast<size_t>(first) < ranges.size(); first += batch) {
        m_regionMap.assign(static_cast<size_t>(frame.grid.width) * static_cast<size_t>(frame.grid.height), 0);
        for (LONG i = first; i < std::min(count, first + batch); ++i) {
            ComPtr<IUnknown> element;
            if (FAILED(m_geometries->get_Element(i, element.Put())) || !element)
                continue;
            // A copy is projected: projecting the element itself would change the caller's
            // geometries, which the arguments keep and save. An element that cannot be copied
            // fails the read: skipped, its region would be lost without a word.
            ComPtr<IClone> original, copy;
            ThrowIfFailed(RequireInterface(element.Get(), &original));
            ThrowIfFailed(original->Clone(copy.Put()));
            ComPtr<IGeometry> geometry = QueryTo<IGeometry>(copy.Get());
            if (!geometry)
                continue;
            if (frame.reference)
                geometry->Project(frame.reference.Get());
            InitializeRegion(geometry.Get(), i - first + 1, frame);
        }
        const size_t offset = static_cast<size_t>(first);
        ApplyRegions(work, ranges.data() + offset, ranges.size() - offset);
    }
    return S_OK;
}

HRESULT RemapFunction::RemapFeatures(const RegionFrame& frame, IPixelBlock3* work)
{
    ComPtr<IFeatureClass> features;
    ThrowIfFailed(RequireInterface(m_binding.table.Get(), &features));
    auto query = CreateObject<ISegmentCollection>(CLSID_Polygon);
    ThrowIfFailed(query.As<IGeometry>()->putref_SpatialReference(frame.reference.Get()));
    HRESULT hr = query->SetRectangle(frame.bounds.Get());
    if (FAILED(hr))
        return hr;
    auto filter = CreateObject<ISpatialFilter>(CLSID_SpatialFilter);
    ThrowIfFailed(filter->put_WhereClause(m_binding.definitionExpression));
    ThrowIfFailed(filter->put_SpatialRel(1));
    ThrowIfFailed(filter->putref_Geometry(query.As<IGeometry>().Get()));
    ThrowIfFailed(filter->putref_OutputSpatialReference(m_binding.shapeFieldName, frame.reference.Get()));
    // The shape is asked for beside the value fields: the regions are made of it, and a search
    // limited to the value fields may hand out features without their shapes, which would all
    // be passed over.
    const std::wstring subFields = std::wstring(m_binding.subFields) + L"," + std::wstring(m_binding.shapeFieldName);
    ThrowIfFailed(filter->put_SubFields(BString(subFields.c_str())));
    ComPtr<IFeatureCursor> cursor;
    hr = features->Search(filter.Get(), VARIANT_TRUE, cursor.Put());
    if (FAILED(hr))
        return hr;
    ThrowIfMissing(cursor);

    // Range r - 1 serves region r of the batch; a feature over pixels the batch has claimed
    // closes it, and is applied again, whole, in the next: its own pixels of the first pass are
    // remapped twice, to the same output.
    constexpr size_t batchSize = 255;
    std::vector<RemapRange> batch;
    const auto startBatch = [&] {
        batch.clear();
        m_regionMap.assign(static_cast<size_t>(frame.grid.width) * static_cast<size_t>(frame.grid.height), 0);
    };
    ComPtr<IFeature> feature;
    while (cursor->NextFeature(feature.Put()) == S_OK && feature) {
        Variant shapeValue;
        RemapRange range{};
        // A feature whose shape cannot be read has none: it is passed over, as one without a shape.
        if (FAILED(feature->get_Value(m_binding.shapeField, &shapeValue)))
            continue;
        const ComPtr<IGeometry> shape = QueryTo<IGeometry>(shapeValue.vt == VT_UNKNOWN ? shapeValue.punkVal : nullptr);
        if (!shape ||
            !RangeOf(feature.Get(), m_binding.inputField, m_binding.inputMaxField, m_binding.outputField, &range))
            continue;

        if (batch.empty())
            startBatch();
        batch.push_back(range);
        const bool overlap = InitializeRegion(shape.Get(), static_cast<LONG>(batch.size()), frame);
        if (overlap || batch.size() >= batchSize) {
            ApplyRegions(work, batch.data(), batch.size());
            batch.clear();
            if (overlap) {
                startBatch();
                batch.push_back(range);
                InitializeRegion(shape.Get(), 1, frame);
            }
        }
    }
    if (!batch.empty())
        ApplyRegions(work, batch.data(), batch.size());
    return S_OK;
}

bool RemapFunction::InitializeRegion(IGeometry* geometry, LONG region, const RegionFrame& frame)
{
    PolygonRasterizer rasterizer;
    if (FAILED(Add(geometry, region, rasterizer)) ||
        rasterizer.Init(frame.grid.cellX, frame.grid.cellY, frame.bounds.Get(), -1.0, 0.0) != 0)
        return false;
    const auto own = static_cast<std::uint8_t>(region);
    bool met = false;
    PolygonRasterizer::Run run{};
    while (rasterizer.Next(&run) == 0) {
        if (run.row < 0 || run.row >= frame.grid.height)
            continue;
        const LONG first = std::max<LONG>(run.first, 0);
        const LONG last = std::min<LONG>(std::max(run.first, run.last), frame.grid.width - 1);
        std::uint8_t* cells = m_regionMap.data() + static_cast<size_t>(run.row) * static_cast<size_t>(frame.grid.width);
        // A pixel stays with the first region over it; the later one keeps the rest of its area.
        for (LONG c = first; c <= last; ++c) {
            if (cells[c] == 0)
                cells[c] = own;
            else
                met = met || cells[c] != own;
        }
    }
    return met;
}

// ---- RemapFunctionArguments ---------------------------------------------------------------------

HRESULT RemapFunctionArguments::get_Table(ITable** table)
{
    if (!table)
        return E_POINTER;
    *table = nullptr;
    return GuardedCall([&] {
        ComPtr<IUnknown> stored;
        const HRESULT hr = GetObject(c_table, stored.Put());
        // Nothing stored is S_FALSE, a stored NULL S_OK, both with NULL.
        if (hr != S_OK || !stored)
            return hr;
        ComPtr<ITable> found;
        const HRESULT opened = TableOfValue(stored.Get(), &found);
        *table = found.Detach();
        return opened;
    });
}
HRESULT RemapFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    HRESULT hr = RemapFunctionArgumentsBase::FromJSON(json, mapper);
    if (hr == S_OK)
        hr = put_UseTable(VARIANT_FALSE);
    // A member the JSON object fails to give is answered, not reported as read.
    return hr == S_OK ? ReadMembersFromJSON(json, mapper, c_jsonMembers) : hr;
}
