// Work on the chain as a whole: simplifying it (folding two band extractions into one),
// bringing its inputs up to date, the cell sizes it can be read at with the lock of a mosaic
// function's item limit, and pyramids, which belong to the member datasets.
#include "dataset/FunctionRasterDataset.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/ChainQueries.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <vector>

namespace {

// The arguments object of a chain link: a function raster dataset, its name or a template.
ComPtr<IUnknown> LinkArguments(IUnknown* link)
{
    ComPtr<IUnknown> arguments;
    if (auto name = QueryTo<IFunctionRasterDatasetName>(link))
        name->get_Arguments(arguments.Put());
    else if (auto dataset = QueryTo<IFunctionRasterDataset>(link))
        dataset->get_Arguments(arguments.Put());
    else if (auto functionTemplate = QueryTo<IRasterFunctionTemplate>(link))
        functionTemplate->get_Arguments(arguments.Put());
    return arguments;
}

// The elements of an array, each with a reference.
std::vector<ComPtr<IUnknown>> ElementsOf(IArray* array)
{
    std::vector<ComPtr<IUnknown>> elements;
    LONG count = 0;
    if (array)
        array->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        array->get_Element(i, element.Put());
        elements.push_back(element);
    }
    return elements;
}

// What Reinitialize(source) brings up to date: the source's inputs.
std::vector<ComPtr<IUnknown>> InputsOf(IUnknown* source)
{
    if (!source)
        return {ComPtr<IUnknown>()};
    ComPtr<IArray> list;
    if (auto array = QueryTo<IArray>(source)) {
        list = array;
    } else if (auto merge = QueryTo<IMergeRastersFunctionArguments>(source)) {
        ComPtr<IUnknown> rasters;
        merge->get_Rasters(rasters.Put());
        if (FAILED(RequireInterface(rasters.Get(), &list)))
            return {};
    } else if (auto arguments = QueryTo<IRasterFunctionArguments>(source)) {
        GetObjects(arguments.Get(), list.Put());
    } else if (auto properties = QueryTo<IPropertySet>(source)) {
        GetObjects(properties.Get(), list.Put());
    } else {
        return {ComPtr<IUnknown>(source)};
    }
    return ElementsOf(list.Get());
}

// A variable stands for its value when that is an object (variables of variables included); NULL
// for one whose chain of values does not end in an object.
ComPtr<IUnknown> Dereferenced(ComPtr<IUnknown> item) { return BasicFunction::FollowVariables(item.Get()); }

// A name takes the current definition of the dataset it opens, so that what holds the name writes
// the dataset as it is now; givesDefinitions is false for the names that the inputs of the
// dataset being reinitialised hold themselves. False when a raster cannot be reset or a dataset
// name answers no IName: the walk ends there (a name that fails to open is passed over).
bool ReinitializeInput(ComPtr<IUnknown> item, bool givesDefinitions)
{
    item = Dereferenced(item);
    if (!item)
        return true;
    if (item.As<IRaster>()) {
        ComPtr<IRasterDefaultProps> defaults;
        if (FAILED(RequireInterface(item.Get(), &defaults)))
            return false;
        defaults->Reset();
        return true;
    }
    auto name = item.As<IFunctionRasterDatasetName>();
    if (name) {
        ComPtr<IName> opener;
        if (FAILED(RequireInterface(item.Get(), &opener)))
            return false;
        ComPtr<IUnknown> opened;
        opener->Open(opened.Put());
        item = opened;
    }
    auto impl = item.As<IFunctionRasterDatasetImpl>();
    if (!impl)
        return true;
    impl->Reinitialize();
    auto dataset = item.As<IFunctionRasterDataset2>();
    if (!name || !dataset || !givesDefinitions)
        return true;
    ComPtr<IRasterFunction> function;
    ComPtr<IUnknown> arguments;
    ComPtr<IPropertySet> properties;
    dataset->get_Function(function.Put());
    dataset->get_Arguments(arguments.Put());
    dataset->get_Properties(properties.Put());
    name->putref_Function(function.Get());
    name->putref_Arguments(arguments.Get());
    name->putref_Properties(properties.Get());
    return true;
}

}  // namespace

// ---- Simplifying and reinitialising ---------------------------------------------------------

HRESULT FunctionRasterDataset::Simplify()
{
    const HRESULT simplified = ::Simplify(Identity());
    if (FAILED(simplified))
        return simplified;
    const HRESULT folded = SimplifyExtractBands();
    if (FAILED(folded) || (simplified != S_OK && folded != S_OK))
        return folded;
    return RefreshThroughIdentity();
}

HRESULT FunctionRasterDataset::RefreshThroughIdentity()
{
    ComPtr<IRasterDataset3> self;
    const HRESULT hr = RequireInterface(Identity(), &self);
    return FAILED(hr) ? hr : self->Refresh();
}

// The outermost band extraction reads straight from the input of the one below it, with the
// band list of both composed. One call folds one pair.
HRESULT FunctionRasterDataset::SimplifyExtractBands()
{
    return GuardedCall([&] {
        ComPtr<IUID> uid;
        ThrowIfFailed(CreateObject(CLSID_UID, &uid));
        ThrowIfFailed(uid.As<IUIDAdmin>()->put_GUID(&CLSID_ExtractBandFunctionArguments));
        // Without the member search the chain cannot be looked at; answering S_FALSE would pass
        // the missing interface off as a chain with nothing to fold.
        ComPtr<IFunctionRasterDataset2> self;
        ThrowIfFailed(RequireInterface(Identity(), &self));
        // A chain whose members cannot be walked (a name that does not open, a chain that leads
        // back) has nothing this fold can take.
        ComPtr<IArray> steps;
        if (FAILED(self->FindMemberFunctionsArgumentsByCLSID(uid.Get(), steps.Put())))
            return S_FALSE;
        const std::vector<ComPtr<IUnknown>> list = ElementsOf(steps.Get());
        if (list.size() < 2)
            return S_FALSE;
        auto outer = list[0].As<IExtractBandFunctionArguments>();
        if (!outer)
            return S_FALSE;
        ComPtr<IUnknown> outerInput;
        ComPtr<ILongArray> outerBands;
        outer->get_Raster(outerInput.Put());
        outer->get_BandIDs(outerBands.Put());
        auto inner = QueryTo<IExtractBandFunctionArguments>(LinkArguments(outerInput.Get()).Get());
        if (!inner)
            return S_FALSE;
        ComPtr<IUnknown> innerInput;
        ComPtr<ILongArray> innerBands;
        inner->get_Raster(innerInput.Put());
        if (inner->get_BandIDs(innerBands.Put()) != S_OK || !innerBands)
            return S_FALSE;
        // An outer step without a band list names no bands to compose: the fold fails.
        if (!outerBands) {
            DebugQueryInterfaceFailed(IID_ILongArray, E_POINTER);
            return E_POINTER;
        }

        ComPtr<ILongArray> folded;
        ThrowIfFailed(CreateObject(CLSID_LongArray, &folded));
        LONG outerCount = 0, innerCount = 0;
        outerBands->get_Count(&outerCount);
        innerBands->get_Count(&innerCount);
        for (LONG i = 0; i < outerCount; ++i) {
            LONG id = -1, band = -1;
            outerBands->get_Element(i, &id);
            if (id >= 0 && id < innerCount && SUCCEEDED(innerBands->get_Element(id, &band)))
                ThrowIfFailed(folded->Add(band));
        }
        ThrowIfFailed(outer->putref_Raster(innerInput.Get()));
        ThrowIfFailed(outer->putref_BandIDs(folded.Get()));
        return S_OK;
    });
}

// Only the names this dataset holds take definitions, not those of the datasets it reinitialises
// on its way: a name given the definition of a dataset writes that definition, with every
// definition below it, into the definition that holds the name, so that a chain of files written
// back would hold a copy of a dataset for every path to it (twice the size for each level of a
// chain whose inputs name one file twice) and nest as deep as the whole chain, deeper than a
// dataset file may nest to be opened again. The names deeper down keep naming their files.
HRESULT FunctionRasterDataset::Reinitialize(IUnknown* source)
{
    const bool givesDefinitions = ChainVisit::UnderWay(ChainVisit::Kind::Reinitialize) <= 1;
    GuardedCall([&] {
        for (const ComPtr<IUnknown>& item : InputsOf(source))
            if (!ReinitializeInput(item, givesDefinitions))
                break;
        return S_OK;
    });
    return S_OK;
}

// ---- Cell sizes and the cell-size lock ------------------------------------------------------

// The first member dataset read at several resolutions, in the order of the member walk. A set
// that cannot be made is thrown; the walk itself reports nothing.
ComPtr<IMultiresolutionRasterDataset> FunctionRasterDataset::FirstMultiresolutionMember()
{
    const auto members = MakeObject<ISet>(CLSID_Set);
    if (FAILED(QueryMemberDatasets(m_arguments.Get(), 0, members.Get())))
        return {};
    members->Reset();
    for (;;) {
        ComPtr<IUnknown> member;
        if (members->Next(member.Put()) != S_OK || !member)
            return {};
        if (auto multiresolution = member.As<IMultiresolutionRasterDataset>())
            return multiresolution;
    }
}

HRESULT FunctionRasterDataset::QueryCellSizes(double* finest, double* coarsest)
{
    if (!finest || !coarsest)
        return E_POINTER;
    return WalkChain(ChainVisit::Kind::QueryCellSizes, [&] { return GuardedCall([&] {
        if (m_maximumPyramidLevel - m_firstPyramidLevel + 1 != 0) {
            if (auto member = FirstMultiresolutionMember())
                return member->QueryCellSizes(finest, coarsest);
        }
        // Read at one resolution (a level count of 0), or with no member
        // to say otherwise: the dataset's own cell size. (A size of 0 would reach every caller
        // that estimates at the coarsest size.) A dataset without extent or size, unbound, has
        // none: its mean would divide by zero, so E_FAIL.
        WKSEnvelope bounds{};
        if (!m_extent || m_width < 1 || m_height < 1 ||
            FAILED(m_extent->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax)))
            return E_FAIL;
        *finest = *coarsest = ((bounds.XMax - bounds.XMin) / m_width + (bounds.YMax - bounds.YMin) / m_height) * 0.5;
        return S_OK;
    }); });
}

// A mosaic function is locked by lifting its item limit; the limit in force before is kept in
// the cell-size lock until Unlock gives it back.
HRESULT FunctionRasterDataset::Lock(double cellSize)
{
    return WalkChain(ChainVisit::Kind::LockCellSize, [&] { return GuardedCall([&] {
        if (auto mosaic = QueryTo<IMosaicFunction>(m_function.Get())) {
            if (m_cellSizeLock < 0) {
                LONG limit = -1;
                mosaic->get_MaxMosaicImageCount(&limit);
                m_cellSizeLock = limit;
                mosaic->put_MaxMosaicImageCount(-1);
            }
            return S_OK;
        }
        auto member = FirstMultiresolutionMember();
        return member ? member->Lock(cellSize) : S_OK;
    }); });
}

HRESULT FunctionRasterDataset::Unlock()
{
    return WalkChain(ChainVisit::Kind::LockCellSize, [&] { return GuardedCall([&] {
        if (auto mosaic = QueryTo<IMosaicFunction>(m_function.Get())) {
            if (m_cellSizeLock >= 0) {
                mosaic->put_MaxMosaicImageCount(m_cellSizeLock);
                m_cellSizeLock = -1;
            }
            return S_OK;
        }
        auto member = FirstMultiresolutionMember();
        return member ? member->Unlock() : S_OK;
    }); });
}

// ---- Pyramids: the dataset has none of its own ----------------------------------------------

HRESULT FunctionRasterDataset::get_Present(VARIANT_BOOL* present)
{
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, present);
}

HRESULT FunctionRasterDataset::put_MinimumSize(LONG size)
{
    m_pyramidMinimumSize = size;
    return S_OK;
}

HRESULT FunctionRasterDataset::get_MinimumSize(LONG* size)
{
    return GetOut(m_pyramidMinimumSize, size);
}

HRESULT FunctionRasterDataset::get_PyramidLevel(LONG* level)
{
    return GetOut(std::max<LONG>(m_maximumPyramidLevel - m_firstPyramidLevel + 1, 0), level);
}

HRESULT FunctionRasterDataset::get_PyramidResamplingMethod(rstResamplingTypes* method)
{
    return GetOut(m_pyramidResampling, method);
}

// Runs operation on every member dataset that is no function raster dataset (those are not
// descended into: their members are members here too). stopOnFailure answers the first failure.
// Members that cannot be listed give that failure: S_OK would report as dealt with pyramids
// that no member saw.
HRESULT FunctionRasterDataset::ForEachPyramidMember(bool stopOnFailure,
                                                    const std::function<HRESULT(IUnknown*)>& operation)
{
    ComPtr<IArray> members;
    HRESULT hr = get_MemberRasterDatasets(members.Put());
    if (FAILED(hr))
        return hr;
    for (const ComPtr<IUnknown>& member : ElementsOf(members.Get())) {
        if (!member || member.As<IFunctionRasterDataset>())
            continue;
        hr = operation(member.Get());
        if (stopOnFailure && FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT FunctionRasterDataset::SynchronizeThroughInterface()
{
    auto self = QueryTo<IFunctionRasterDataset2>(Identity());
    return self ? self->Synchronize() : E_NOINTERFACE;
}

HRESULT FunctionRasterDataset::Create()
{
    ForEachPyramidMember(false, [](IUnknown* member) {
        auto pyramid = QueryTo<IRasterPyramid>(member);
        return pyramid ? pyramid->Create() : S_OK;
    });
    return S_OK;
}

HRESULT FunctionRasterDataset::BuildPyramid(LONG level, rstResamplingTypes method)
{
    const HRESULT listed = ForEachPyramidMember(false, [&](IUnknown* member) {
        auto pyramid = QueryTo<IRasterPyramid2>(member);
        return pyramid ? pyramid->BuildPyramid(level, method) : S_OK;
    });
    // As for DeletePyramid: members that cannot be listed built nothing, and there is nothing to
    // bind again for.
    if (FAILED(listed))
        return listed;
    SynchronizeThroughInterface();
    return S_OK;
}

HRESULT FunctionRasterDataset::DeletePyramid()
{
    const HRESULT hr = ForEachPyramidMember(true, [](IUnknown* member) {
        auto pyramid = QueryTo<IRasterPyramid3>(member);
        return pyramid ? pyramid->DeletePyramid() : S_OK;
    });
    if (FAILED(hr))
        return hr;
    SynchronizeThroughInterface();
    return S_OK;
}
