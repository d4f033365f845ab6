#include "functions/classify/ClassifyFunction.h"

#include "functions/classify/ClassAttributeTable.h"
#include "functions/classify/ClassifyKernels.h"
#include "model/InputBlock.h"
#include "model/RasterKeyProperties.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/geometry/SpatialReference.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterGrid.h"

#include <algorithm>
#include <limits>
#include <thread>
#include <utility>

namespace {

constexpr ReadStart c_readStart{.needsRaster = true, .missing = E_POINTER};

// The inputs read on the grid of the raster being read.
constexpr LONG c_referenceProperties = 4;

constexpr LONG c_defaultFrameWidth = ClassifyFunctionArguments::c_defaultFrameWidth;
// The widest and highest block the segment path classifies.
constexpr LONG c_maxSegmentBlockSide = 6144;
constexpr LONG c_byteNoData = 255;
constexpr LONG c_shortNoData = 32767;

constexpr const wchar_t* c_invalidatedKeyProperties[] = {
    RasterDB::c_name_ParentRasterType, RasterDB::c_name_BandName,      RasterDB::c_name_SourceBandIndex,
    RasterDB::c_name_BandProperties,   RasterDB::c_name_WavelengthMin, RasterDB::c_name_WavelengthMax,
    RasterDB::c_name_DatasetTag,
};

// Whether every value the classifier can give lies in [lowest, beyond): the class positions for
// maximum likelihood and ISO cluster, the model's labels or the class values otherwise.
bool ValuesWithin(const ClassifierDefinition& definition, LONG lowest, LONG beyond)
{
    auto within = [&](LONG value) { return value >= lowest && value < beyond; };
    if (definition.classifierType == MaximumLikelihoodClassifier || definition.classifierType == IsoClusterClassifier)
        return lowest <= 0 && definition.classes.size() <= static_cast<size_t>(beyond);
    const svm_model* model = definition.svmModel.get();
    if (definition.classifierType == SupportVectorClassifier && model && model->label)
        return std::all_of(model->label, model->label + model->nr_class, within);
    return std::all_of(definition.classes.begin(), definition.classes.end(),
                       [&](const MLClassItem& item) { return within(item.classValue); });
}

struct ClassOutput {
    rstPixelType type;
    LONG noData;
};

// Unsigned 8-bit with NoData 255 for fewer than 255 classes whose values fit below it, else
// unsigned 16-bit with NoData 32767 for values below that: a class value of 255 would read as
// NoData in bytes, and 300 would be stored as 44, a value the class table does not list. A
// classifier that gives negative labels (a support vector model trained with the labels 1 and -1,
// say) or labels from 32767 on writes signed 32-bit with NoData its lowest value: an unsigned type
// would turn -1 into 65535, and 32767 would read as NoData, 70000 as 4464.
ClassOutput OutputOf(const ClassifierDefinition& definition)
{
    if (definition.classes.size() < static_cast<size_t>(c_byteNoData) && ValuesWithin(definition, 0, c_byteNoData))
        return {PT_UCHAR, c_byteNoData};
    if (ValuesWithin(definition, 0, c_shortNoData))
        return {PT_USHORT, c_shortNoData};
    return {PT_LONG, std::numeric_limits<LONG>::min()};
}

// A helper bound to raster on the grid of the raster being read: its description's pixel type.
HRESULT BindHelper(IRasterFunctionHelper2* helper, IRaster* raster, rstPixelType* type)
{
    helper->put_ReferenceProperties(c_referenceProperties);
    const HRESULT hr = helper->Bind(raster);
    if (FAILED(hr))
        return hr;
    ComPtr<IRasterInfo> info;
    ThrowIfFailed(helper->get_RasterInfo(info.Put()));
    return info->get_PixelType(type);
}

// The path of raster's dataset: its workspace's folder and the name the workspace knows it by (a
// browse name may be a display text); empty when it has either not.
String DatasetPathOf(IRaster* raster)
{
    ComPtr<IRaster2> raster2 = QueryTo<IRaster2>(raster);
    ComPtr<IRasterDataset> dataset;
    if (!raster2 || FAILED(raster2->get_RasterDataset(dataset.Put())))
        return String();
    ComPtr<IDataset> named = QueryTo<IDataset>(dataset.Get());
    ComPtr<IWorkspace> workspace;
    BString folder, name;
    if (!named || FAILED(named->get_Workspace(workspace.Put())) || !workspace ||
        FAILED(workspace->get_PathName(&folder)) || FAILED(named->get_Name(&name)) || !folder || !name)
        return String();
    FileSystemPath path(static_cast<const wchar_t*>(folder));
    path.AppendFile(name);
    return path.GetFullPath();
}

bool SameSpatialReference(IRaster* a, IRaster* b)
{
    ComPtr<IRasterProps> pa = QueryTo<IRasterProps>(a), pb = QueryTo<IRasterProps>(b);
    ComPtr<ISpatialReference> ra, rb;
    return pa && pb && SUCCEEDED(pa->get_SpatialReference(ra.Put())) &&
           SUCCEEDED(pb->get_SpatialReference(rb.Put())) && IsEqualLeftLongitudeNoNames(ra.Get(), rb.Get());
}

}  // namespace

// ---- ClassifyFunction ---------------------------------------------------------------------------

struct ClassifyFunction::Binding {
    ComPtr<IRaster> raster;
    ComPtr<IRaster> raster2;
    // Helpers of their own, which become the function's only when the Bind succeeds: the output
    // description and the reads of a failed Bind stay those of the binding before. Replacing the
    // members step by step would leave a failed Bind bound over the new input with its classes
    // emptied, and every read after it would classify nothing.
    ComPtr<IRasterFunctionHelper2> helper;
    ComPtr<IRasterFunctionHelper2> helper2;
    ComPtr<IRaster> interIndexRaster;
    InterIndexProps interIndexProps;
    LONG bandCount = 0;
    LONG bandCount2 = 0;
    HRESULT helper2Failure = S_OK;
    rstPixelType readType = PT_UNKNOWN;
    ClassOutput output{PT_UCHAR, c_byteNoData};
    std::unique_ptr<ClassifierDefinition> definition = std::make_unique<ClassifierDefinition>();
};

ClassifyFunction::ClassifyFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion6, TextsOfRow{})
{
    m_invalidKeyProperties.clear();
    InvalidateRasterKeyProperties(c_invalidatedKeyProperties);
    DefineRasterKeyProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Thematic));
}

LONG ClassifyFunction::GetNumThreadsToUse() const
{
    return ThreadsForProcessors(static_cast<LONG>(std::thread::hardware_concurrency()));
}

bool ClassifyFunction::IsRasterSegmented(IRaster* raster)
{
    ComPtr<IRasterKeyProperties> properties = RasterDB::KeyPropertiesOfRaster(raster);
    Variant value;
    if (!properties || properties->GetProperty(RasterDB::c_name_Segmented, &value) != S_OK || value.vt == VT_EMPTY)
        return false;
    // A value of another type is converted, not read as if it held a Boolean: reading the low 16
    // bits of a number would take 65536 for false.
    Variant flag;
    return SUCCEEDED(VariantChangeType(&flag, &value, 0, VT_BOOL)) && flag.boolVal != VARIANT_FALSE;
}

HRESULT ClassifyFunction::Fail(HRESULT code) const
{
    return RasterUtil::ChainError(code, IID_IRasterFunction, m_name.c_str());
}

HRESULT ClassifyFunction::BindInputs(IClassifyFunctionArguments* arguments, Binding* binding)
{
    HRESULT hr = OpenRasterOf(arguments, &binding->raster);
    if (FAILED(hr))
        return hr;
    ComPtr<IUnknown> second;
    if (arguments->get_Raster2(second.Put()) == S_OK && second)
        BasicFunction::Open(second.Get(), binding->raster2.Put());
    // The segmented input, when only one is, is the one whose segments are classified.
    if (binding->raster2 && !IsRasterSegmented(binding->raster.Get()) && IsRasterSegmented(binding->raster2.Get()))
        std::swap(binding->raster, binding->raster2);
    binding->helper = CreateObject<IRasterFunctionHelper2>(CLSID_RasterFunctionHelper);
    return BindHelper(binding->helper.Get(), binding->raster.Get(), &binding->readType);
}

HRESULT ClassifyFunction::CountBands(Binding* binding)
{
    // The first input's pixels are read in blocks of the bands it counts, which its description
    // need not tell.
    ComPtr<IRasterBandCollection> bands;
    HRESULT hr = RequireInterface(binding->raster.Get(), &bands);
    if (FAILED(hr) || FAILED(hr = bands->get_Count(&binding->bandCount)))
        return hr;
    // A second input without bands to count adds no features: it is not read.
    ComPtr<IRasterBandCollection> bands2 = QueryTo<IRasterBandCollection>(binding->raster2.Get());
    LONG count2 = 0;
    if (!bands2 || FAILED(bands2->get_Count(&count2)))
        return S_OK;
    binding->bandCount2 = count2;
    // A second input the helper cannot bind still counts its bands toward the features: the Bind
    // holds, and the reads that need its pixels answer the helper's failure.
    binding->helper2 = CreateObject<IRasterFunctionHelper2>(CLSID_RasterFunctionHelper);
    rstPixelType type2 = PT_UNKNOWN;
    binding->helper2Failure = BindHelper(binding->helper2.Get(), binding->raster2.Get(), &type2);
    // Both inputs are read in one pixel type, exact for every type when they differ.
    if (SUCCEEDED(binding->helper2Failure) && type2 != binding->readType)
        binding->readType = PT_DOUBLE;
    return S_OK;
}

HRESULT ClassifyFunction::ReadDefinition(IClassifyFunctionArguments* arguments, ClassifierDefinition* definition)
{
    BString path;
    // A definition file that cannot be read leaves the definition object to be tried.
    if (arguments->get_ClassifierDefinitionFile(&path) == S_OK && path && definition->ReadDefinitionFile(path) == S_OK)
        return S_OK;
    ComPtr<IJSONObject> object;
    if (arguments->get_ClassifierDefinition(object.Put()) != S_OK || !object)
        return Fail(c_noDefinition);
    return FAILED(definition->ReadDefinition(object.Get())) ? Fail(c_definitionRefused) : S_OK;
}

HRESULT ClassifyFunction::CheckBandCounts(const Binding& binding) const
{
    const ClassifierDefinition& definition = *binding.definition;
    if (IsRasterSegmented(binding.raster.Get()) && definition.isSegmented) {
        const UsedAttributes& used = definition.usedAttributes;
        if ((used.flags[UsedAttributes::Mean] && binding.bandCount != used.bandCount) ||
            ((used.flags[UsedAttributes::Mean2] || used.flags[UsedAttributes::StdDev2]) &&
             binding.bandCount2 != used.bandCount2))
            return Fail(c_bandCountMismatch);
        return S_OK;
    }
    if (definition.isSegmented)
        return Fail(c_segmentsNeedSegmentedInput);
    // A pixel classifier takes exactly its feature count, segmented input or not.
    if (binding.bandCount + binding.bandCount2 != definition.FeatureCount())
        return Fail(c_bandCountMismatch);
    return S_OK;
}

HRESULT ClassifyFunction::DescribeOutput(Binding* binding)
{
    ComPtr<IRasterInfo> info;
    ThrowIfFailed(binding->helper->get_RasterInfo(info.Put()));
    const ClassifierDefinition& definition = *binding->definition;
    binding->output = OutputOf(definition);
    ThrowIfFailed(::DescribeOutput(info.Get(), {.pixelType = binding->output.type, .bands = 1}));
    ThrowIfFailed(info->put_NoData(Variant(binding->output.noData, VT_I4)));
    // An attribute table the input's description carries already stays.
    ComPtr<IRasterInfo2> described;
    ThrowIfFailed(RequireInterface(info.Get(), &described));
    ComPtr<ITable> table;
    if (described->get_AttributeTable(table.Put()) == S_OK && table)
        return S_OK;
    const HRESULT hr = CreateAndFillTable(definition, table.Put());
    return FAILED(hr) ? hr : described->putref_AttributeTable(table.Get());
}

void ClassifyFunction::ReadInterIndexRaster(Binding* binding)
{
    // Without its inter-index raster a segmented input is classified block by block with the
    // frame alone.
    double unused = 0;
    const String name = InterIndexRasterHelper::CreateInterIndexFnFromSegmFn(DatasetPathOf(binding->raster.Get()).c_str());
    if (FAILED(InterIndexRasterHelper::OpenRaster(name.c_str(), binding->interIndexRaster.Put())) ||
        FAILED(InterIndexRasterHelper::GetInfo(binding->interIndexRaster.Get(), &binding->interIndexProps.blockSize,
                                               &binding->interIndexProps.indexCount, &unused))) {
        binding->interIndexRaster.Reset();
        binding->interIndexProps = {};
    }
}

HRESULT ClassifyFunction::BindOwn(IUnknown* arguments)
{
    if (!m_helper)
        return E_PENDING;
    return BindWith<IClassifyFunctionArguments>(arguments, [&](IClassifyFunctionArguments* typed) {
        Binding binding;
        HRESULT hr = BindInputs(typed, &binding);
        if (SUCCEEDED(hr))
            hr = ReadDefinition(typed, binding.definition.get());
        if (SUCCEEDED(hr))
            hr = CountBands(&binding);
        if (SUCCEEDED(hr))
            hr = CheckBandCounts(binding);
        if (SUCCEEDED(hr))
            hr = DescribeOutput(&binding);
        if (FAILED(hr))
            return hr;
        if (binding.definition->isSegmented)
            ReadInterIndexRaster(&binding);
        LONG width = c_defaultFrameWidth;
        typed->get_AddedFrameWidth(&width);
        m_addedFrameWidth = width;
        m_raster = std::move(binding.raster);
        m_raster2 = std::move(binding.raster2);
        m_helper = std::move(binding.helper);
        m_pixelType = binding.output.type;
        m_noDataValue = binding.output.noData;
        m_helper2 = std::move(binding.helper2);
        m_helper2Failure = binding.helper2Failure;
        m_interIndexRaster = std::move(binding.interIndexRaster);
        m_interIndexProps = binding.interIndexProps;
        m_rasterBandCount = binding.bandCount;
        m_raster2BandCount = binding.bandCount2;
        m_readType = binding.readType;
        ClearRandomTreesReadObjects();
        m_definition = std::move(binding.definition);
        m_classifier = std::make_unique<Classifier>(*m_definition);
        return S_OK;
    });
}

HRESULT ClassifyFunction::ProcessPixels(IPnt* topLeft, IRaster* raster, IPixelBlock3* block)
{
    LONG width = 0, height = 0;
    ThrowIfFailed(block->get_Width(&width));
    ThrowIfFailed(block->get_Height(&height));
    ThrowIfFailed(ReadIntoKept(m_helper.Get(), topLeft, raster,
                               {.planes = m_rasterBandCount, .width = width, .height = height, .type = m_readType},
                               &m_input));
    const auto threads = static_cast<int>(GetNumThreadsToUse());
    if (!m_helper2)
        return ClassifyPixels(*m_classifier, m_input.Get(), block, threads);
    ThrowIfFailed(m_helper2Failure);
    ThrowIfFailed(ReadIntoKept(m_helper2.Get(), topLeft, raster,
                               {.planes = m_raster2BandCount, .width = width, .height = height, .type = m_readType},
                               &m_input2));
    auto merged = CreateObject<IPixelBlock3>(CLSID_PixelBlock);
    ThrowIfFailed(SegmentAttributes::MergeBlocks(m_input.Get(), m_input2.Get(), merged.Get()));
    return ClassifyPixels(*m_classifier, merged.Get(), block, threads);
}

HRESULT ClassifyFunction::ProcessSegmentsLocal(IPnt* topLeft, IRaster* raster, IPixelBlock3* block, LONG frame,
                                               IPixelBlock3* interIndices)
{
    LONG width = 0, height = 0;
    ThrowIfFailed(block->get_Width(&width));
    ThrowIfFailed(block->get_Height(&height));
    double x = 0, y = 0;
    ThrowIfFailed(topLeft->QueryCoords(&x, &y));
    auto framed = CreateObject<IPnt>(CLSID_Pnt);
    ThrowIfFailed(framed->SetCoords(x - frame, y - frame));
    const LONG framedWidth = width + 2 * frame, framedHeight = height + 2 * frame;
    ThrowIfFailed(ReadIntoKept(
        m_helper.Get(), framed.Get(), raster,
        {.planes = m_rasterBandCount, .width = framedWidth, .height = framedHeight, .type = m_readType}, &m_input));
    const UsedAttributes& used = m_definition->usedAttributes;
    const bool second = m_helper2 && (used.flags[UsedAttributes::Mean2] || used.flags[UsedAttributes::StdDev2]);
    // The second input is read through a helper of its own, so that the function's description,
    // which is its helper's, stays the one Bind prepared.
    if (second) {
        ThrowIfFailed(m_helper2Failure);
        ThrowIfFailed(ReadIntoKept(
            m_helper2.Get(), framed.Get(), raster,
            {.planes = m_raster2BandCount, .width = framedWidth, .height = framedHeight, .type = m_readType},
            &m_input2));
    }
    ThrowIfFailed(KeepInputBlock(&m_index, 1, framedWidth, framedHeight, PT_LONG));
    SegmentAttributes engine;
    LONG count = 0;
    // Beside the inter-index pass, the segments that pass leaves out take no part here.
    HRESULT hr = interIndices && frame == 0
                     ? engine.CreateIntraIndexBlockFromSegmentBlock(interIndices, m_input.Get(), m_index.Get(), &count)
                     : engine.CreateIndexBlockFromSegmentBlock(m_input.Get(), m_index.Get(), &count);
    if (SUCCEEDED(hr))
        hr = engine.Compute(m_index.Get(), m_input.Get(), second ? m_input2.Get() : nullptr, count, used);
    std::vector<LONG> classes;
    if (SUCCEEDED(hr))
        hr = ClassifySegments(*m_classifier, engine, count, &classes);
    return FAILED(hr) ? hr : FillOutgoingBlock(m_index.Get(), classes, frame, block);
}

bool ClassifyFunction::IsBlockAlignedWithInterIndexRaster(IPnt* topLeft, IRaster* raster, IPixelBlock3* block,
                                                          double* x0, double* y0) const
{
    LONG width = 0, height = 0, originX = 0, originY = 0, columns = 0, rows = 0;
    double x = 0, y = 0;
    if (!m_interIndexRaster || FAILED(block->get_Width(&width)) || FAILED(block->get_Height(&height)) ||
        width != m_interIndexProps.blockSize || width != height ||
        !SameSpatialReference(raster, m_interIndexRaster.Get()) ||
        FAILED(SegmentAttributes(width, true).GetTilingParams(raster, &originX, &originY, &columns, &rows)) ||
        FAILED(topLeft->QueryCoords(&x, &y)))
        return false;
    if (static_cast<LONG>(x - originX) % width != 0 || static_cast<LONG>(y - originY) % width != 0)
        return false;
    double bxmin = 0, bxmax = 0, bymin = 0, bymax = 0;
    RasterGrid grid;
    if (FAILED(InterIndexRasterHelper::ComputeBlockExtent(topLeft, raster, block, &bxmin, &bxmax, &bymin, &bymax)) ||
        FAILED(ReadRasterGrid(m_interIndexRaster.Get(), &grid)) || !(grid.cellX > 0 && grid.cellY > 0))
        return false;
    const WKSEnvelope& e = grid.extent;
    const double cx = grid.cellX, cy = grid.cellY;
    if (!(bxmax > e.XMin && e.XMax > bxmin && bymax > e.YMin && e.YMax > bymin))
        return false;
    *x0 = std::floor(0.5 + (bxmin - e.XMin) / cx);
    *y0 = std::floor(0.5 + (e.YMax - bymax) / cy);
    // Only a block that is one of the inter-index raster's tiles, at its cell size, has the
    // segments inside it marked by inter-index 0. Any other takes the framed pass: read this way,
    // it would measure the segments marked as inside one tile cut by its own edge, and take
    // inter-indices from other pixels, so give wrong classes.
    const double tolerance = 1e-6 * width;
    return std::fmod(*x0, width) == 0 && std::fmod(*y0, width) == 0 &&
           std::abs((bxmax - bxmin) / cx - width) < tolerance && std::abs((bymax - bymin) / cy - height) < tolerance;
}

HRESULT ClassifyFunction::ReadInterIndexBlock(double x, double y, LONG width, LONG height)
{
    ThrowIfFailed(KeepInputBlock(&m_interIndices, 1, width, height, PT_LONG, false));
    auto point = CreateObject<IPnt>(CLSID_Pnt);
    ThrowIfFailed(point->SetCoords(x, y));
    return m_interIndexRaster->Read(point.Get(), m_interIndices.Get());
}

HRESULT ClassifyFunction::ScanInterIndices(double x0, double y0, LONG width, LONG height, std::vector<bool>* present,
                                           bool* reachesOut)
{
    present->assign(static_cast<size_t>(m_interIndexProps.indexCount), false);
    *reachesOut = false;
    PlaneView view;
    ThrowIfFailed(GetPlaneView(m_interIndices.Get(), 0, &view));
    // Inter-indices beyond the count the raster had at Bind take no part.
    auto interIndexAt = [&](size_t k) -> LONG {
        const LONG v = static_cast<const LONG*>(view.pixels)[k];
        const bool valid = (view.mask[k >> 3] & (0x80 >> (k & 7))) != 0;
        return valid && v > 0 && v < m_interIndexProps.indexCount ? v : 0;
    };
    for (size_t k = 0; k < view.PixelCount(); ++k)
        if (const LONG v = interIndexAt(k))
            (*present)[static_cast<size_t>(v)] = true;
    auto listedAt = [&](LONG c, LONG r) {
        const LONG v = interIndexAt(static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c));
        return v > 0 && (*present)[static_cast<size_t>(v)];
    };
    for (LONG dy = -1; dy <= 1 && !*reachesOut; ++dy) {
        for (LONG dx = -1; dx <= 1 && !*reachesOut; ++dx) {
            if (dx == 0 && dy == 0)
                continue;
            ThrowIfFailed(ReadInterIndexBlock(x0 + dx * width, y0 + dy * height, width, height));
            ThrowIfFailed(GetPlaneView(m_interIndices.Get(), 0, &view));
            // The neighbour's far column and far row: the outer edge of the 3 x 3 tiles.
            const LONG column = dx == 1 ? width - 1 : 0, row = dy == 1 ? height - 1 : 0;
            for (LONG r = 0; dx != 0 && r < height && !*reachesOut; ++r)
                *reachesOut = listedAt(column, r);
            for (LONG c = 0; dy != 0 && c < width && !*reachesOut; ++c)
                *reachesOut = listedAt(c, row);
        }
    }
    return S_OK;
}

HRESULT ClassifyFunction::ProcessInterIndices(IPnt* topLeft, IRaster* raster, IPixelBlock3* block, double x0,
                                              double y0)
{
    LONG width = 0, height = 0;
    ThrowIfFailed(block->get_Width(&width));
    ThrowIfFailed(block->get_Height(&height));
    ThrowIfFailed(ReadInterIndexBlock(x0, y0, width, height));
    HRESULT hr = ProcessSegmentsLocal(topLeft, raster, block, 0, m_interIndices.Get());
    if (FAILED(hr))
        return hr;
    std::vector<bool> present;
    bool reachesOut = false;
    ThrowIfFailed(ScanInterIndices(x0, y0, width, height, &present, &reachesOut));
    // The window: the tile and one ring of tiles around it, two when a segment reaches further.
    const double reach = reachesOut ? 2 : 1;
    RasterGrid grid;
    ThrowIfFailed(ReadRasterGrid(m_interIndexRaster.Get(), &grid));
    const WKSEnvelope& e = grid.extent;
    const double cx = grid.cellX, cy = grid.cellY;
    auto window = CreateObject<IEnvelope>(CLSID_Envelope);
    ThrowIfFailed(window->PutCoords(e.XMin + (x0 - reach * width) * cx, e.YMax - (y0 + (reach + 1) * height) * cy,
                                    e.XMin + (x0 + (reach + 1) * width) * cx, e.YMax - (y0 - reach * height) * cy));
    std::vector<LONG> mapper, listed;
    ThrowIfFailed(SegmentAttributes::SetupMapperVec(present, &mapper, &listed));
    const UsedAttributes& used = m_definition->usedAttributes;
    const bool second = used.flags[UsedAttributes::Mean2] || used.flags[UsedAttributes::StdDev2];
    SegmentAttributes engine(width, true);
    const auto count = static_cast<LONG>(listed.size());
    hr = engine.Compute(window.Get(), m_interIndexRaster.Get(), m_raster.Get(), second ? m_raster2.Get() : nullptr,
                        count, mapper, used);
    std::vector<LONG> classes;
    if (SUCCEEDED(hr))
        hr = ClassifySegments(*m_classifier, engine, count, &classes);
    if (SUCCEEDED(hr))
        hr = ReadInterIndexBlock(x0, y0, width, height);
    return FAILED(hr) ? hr : FillOutgoingBlockInterIndex(m_interIndices.Get(), classes, mapper, block);
}

HRESULT ClassifyFunction::ProcessSegments(IPnt* topLeft, IRaster* raster, IPixelBlock3* block)
{
    LONG width = 0, height = 0;
    ThrowIfFailed(block->get_Width(&width));
    ThrowIfFailed(block->get_Height(&height));
    if (width > c_maxSegmentBlockSide || height > c_maxSegmentBlockSide)
        return E_FAIL;
    double x0 = 0, y0 = 0;
    if (IsBlockAlignedWithInterIndexRaster(topLeft, raster, block, &x0, &y0))
        return ProcessInterIndices(topLeft, raster, block, x0, y0);
    return ProcessSegmentsLocal(topLeft, raster, block, m_addedFrameWidth, nullptr);
}

HRESULT ClassifyFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return GuardedRead(topLeft, raster, block, m_classifier != nullptr, c_readStart, [&] {
        if (m_classifier->NeedsTrees() && FAILED(m_classifier->LoadTrees()))
            return E_FAIL;
        ComPtr<IPixelBlock3> output;
        ThrowIfFailed(RequireInterface(block, &output));
        HRESULT hr = InitBlock(output.Get(), m_noDataValue);
        if (FAILED(hr))
            return hr;
        hr = m_definition->isSegmented ? ProcessSegments(topLeft, raster, output.Get())
                                       : ProcessPixels(topLeft, raster, output.Get());
        return FAILED(hr) ? hr : S_OK;
    });
}

// ---- ClassifyFunctionArguments ------------------------------------------------------------------

HRESULT ClassifyFunctionArguments::get_ClassifierDefinition(IJSONObject** definition)
{
    if (!definition)
        return E_POINTER;
    *definition = nullptr;
    ComPtr<IUnknown> stored;
    GetObject(c_definition, stored.Put());
    if (!stored)
        return S_FALSE;
    return stored->QueryInterface(IID_IJSONObject, reinterpret_cast<void**>(definition));
}

HRESULT ClassifyFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    const HRESULT hr = ClassifyFunctionArgumentsBase::FromJSON(json, mapper);
    if (hr != S_OK)
        return hr;
    return GuardedCall([&] {
        ComPtr<IJSONObject> definition;
        VARIANT_BOOL found = VARIANT_FALSE;
        if (json->GetObject(c_definition.name, definition.Put(), &found) == S_OK && found)
            putref_ClassifierDefinition(definition.Get());
        // A second raster that does not read leaves the argument as it was.
        UpdateRasterValue(c_raster2.name, json, mapper, 0, 0, 0);
        ReadMembersFromJSONPassingOverFailures(json, mapper, std::span(&c_frameWidth, 1));
        return S_OK;
    });
}
