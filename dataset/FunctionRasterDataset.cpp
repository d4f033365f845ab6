#include "dataset/FunctionRasterDataset.h"

#include "dataset/ChainVisit.h"
#include "dataset/FunctionRasterBand.h"
#include "interfaces/mosaic.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelTypes.h"
#include "model/StandInBands.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterLimits.h"
#include "platform/raster/RasterKeyPropertiesHelper.h"
#include "platform/win/fileapi.h"
#include "runtime/ClassIds.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <cmath>

namespace {

// The one cell an output without extent is given: its top-left corner and its size.
constexpr double c_defaultOriginX = 0.0;
constexpr double c_defaultOriginY = 0.0;
constexpr double c_defaultCellSize = 1.0;

// Bits of IRasterFunction2::get_InvalidDatasetProperties.
constexpr LONG c_invalidGeodataXform = 1;
constexpr LONG c_invalidStatistics = 2;
constexpr LONG c_invalidHistograms = 4;
constexpr LONG c_invalidPropertySet = 8;

// The coordinates of an envelope (NaN for a missing one).
WKSEnvelope CoordsOf(IEnvelope* envelope)
{
    WKSEnvelope bounds{NAN, NAN, NAN, NAN};
    if (envelope)
        envelope->QueryCoords(&bounds.XMin, &bounds.YMin, &bounds.XMax, &bounds.YMax);
    return bounds;
}

// An extent a grid can be laid on: finite, with room for cells in both directions.
bool HasArea(const WKSEnvelope& bounds)
{
    return std::isfinite(bounds.XMin) && std::isfinite(bounds.XMax) && std::isfinite(bounds.YMin) &&
           std::isfinite(bounds.YMax) && bounds.XMax > bounds.XMin && bounds.YMax > bounds.YMin;
}

HRESULT NewEnvelope(const WKSEnvelope& bounds, ISpatialReference* spatialReference, ComPtr<IEnvelope>* envelope)
{
    HRESULT hr = CreateObject(CLSID_Envelope, envelope);
    if (SUCCEEDED(hr))
        hr = (*envelope)->PutCoords(bounds.XMin, bounds.YMin, bounds.XMax, bounds.YMax);
    if (SUCCEEDED(hr) && spatialReference)
        hr = (*envelope)->putref_SpatialReference(spatialReference);
    return hr;
}

bool IsUnknownSystem(ISpatialReference* spatialReference)
{
    return !spatialReference || QueryTo<IUnknownCoordinateSystem>(spatialReference);
}

}  // namespace

FunctionRasterDataset::FunctionRasterDataset(IUnknown* outer) : ComClassOn(outer)
{
    if (FAILED(AddConnectionPoint(IID_IRasterDataManagementEvents)))
        throw std::bad_alloc();
}

FunctionRasterDataset::~FunctionRasterDataset()
{
    Close(false);
    // A dataset unmade and then made permanent again keeps its delete mark; deleting on the mark
    // alone would remove the file it has just saved.
    if (m_deleteFileOnRelease && m_temporary == VARIANT_TRUE)
        DeleteFileW(m_path.c_str());
}

// ---------------------------------------------------------------------------------------------
// Binding
// ---------------------------------------------------------------------------------------------

HRESULT FunctionRasterDataset::Init(IRasterFunction* function, IUnknown* arguments)
{
    return Init(function, arguments, m_properties.Get());
}

HRESULT FunctionRasterDataset::Init(IRasterFunction* function, IUnknown* arguments, IPropertySet* properties)
{
    const ComPtr<IRasterFunction> heldFunction(function);
    const ComPtr<IUnknown> heldArguments(arguments);
    const ComPtr<IPropertySet> heldProperties(properties);
    Close(false);
    if (!function || !arguments)
        return E_INVALIDARG;
    const StandInScope chain;
    const HRESULT hr = GuardedCall([&] {
        ThrowIfFailed(BindName(function, arguments, properties));
        ThrowIfFailed(OpenRasterWorkspace());
        m_chainKey = ChainVisit::KeyIn(m_workspace.Get(), m_path);
        const ChainVisit visit(Identity(), m_chainKey, ChainVisit::Kind::Bind, m_fromFile);
        if (!visit.Entered())
            return TOVI_E_CHAIN_LEADS_BACK;
        ThrowIfFailed(function->Bind(arguments));
        m_outputInfo = nullptr;
        ThrowIfFailed(function->get_RasterInfo(m_outputInfo.Put()));
        if (!m_outputInfo)
            return E_INVALIDARG;
        LONG invalid = 0;
        if (auto function2 = QueryTo<IRasterFunction2>(function))
            function2->get_InvalidDatasetProperties(&invalid);
        ThrowIfFailed(ApplyInvalidProperties(invalid));
        ThrowIfFailed(LoadGeodataXform((invalid & c_invalidGeodataXform) != 0));
        ThrowIfFailed(ApplyPixelType());
        ThrowIfFailed(TakeGrid());
        ThrowIfFailed(LoadStatsHistogram((invalid & c_invalidStatistics) != 0, (invalid & c_invalidHistograms) != 0));
        ThrowIfFailed(MakeBands());
        if (auto templated = QueryTo<IRasterFunctionTemplate2>(function))
            templated->putref_Properties(m_properties.Get());
        // A chain that leads back is no dataset: others must not find it open.
        if (visit.LedBack())
            return TOVI_E_CHAIN_LEADS_BACK;
        return RegisterWithWorkspace();
    });
    // A dataset is whole or has no bands: a half-made band list would be shorter than the band
    // count the dataset reports, and hand its readers bands it cannot serve.
    if (FAILED(hr))
        ReleaseBands();
    return hr;
}

// The name object receives the definition; the dataset takes its path and name from it.
HRESULT FunctionRasterDataset::BindName(IRasterFunction* function, IUnknown* arguments, IPropertySet* properties)
{
    if (!m_nameObject)
        ThrowIfFailed(CreateObject(CLSID_FunctionRasterDatasetName, &m_nameObject));
    ComPtr<IFunctionRasterDatasetName> name;
    if (const HRESULT hr = require_interface::QueryCode(m_nameObject.Get(), &name, true); FAILED(hr))
        return hr;
    BString fullName, datasetName;
    ThrowIfFailed(name->get_FullName(&fullName));
    ThrowIfFailed(m_nameObject->get_Name(&datasetName));
    if (m_browseName.IsEmpty())
        m_browseName = static_cast<BSTR>(datasetName);
    name->putref_Function(function);
    name->putref_Arguments(arguments);
    name->putref_Properties(properties);
    name->put_BrowseName(BString(m_browseName.c_str()));
    m_arguments = ComPtr<IUnknown>(arguments);
    m_function = ComPtr<IRasterFunction>(function);
    m_properties = ComPtr<IPropertySet>(properties);
    m_path = static_cast<BSTR>(fullName);
    m_name = static_cast<BSTR>(datasetName);
    return S_OK;
}

HRESULT FunctionRasterDataset::OpenRasterWorkspace()
{
    ComPtr<IWorkspaceName> workspaceName;
    if (m_nameObject)
        m_nameObject->get_WorkspaceName(workspaceName.Put());
    if (auto name = workspaceName.As<IName>()) {
        ComPtr<IUnknown> opened;
        name->Open(opened.Put());
        m_workspace = opened.As<IWorkspace>();
        if (m_workspace)
            return S_OK;
    }
    ComPtr<IWorkspaceFactory> factory;
    HRESULT hr = CreateObject(CLSID_RasterWorkspaceFactory, &factory);
    if (FAILED(hr))
        return hr;
    m_workspace = nullptr;
    const String folder = FileSystemPath(m_path).GetPath(true);
    return factory->OpenFromFile(BString(folder.c_str()), 0, m_workspace.Put());
}

HRESULT FunctionRasterDataset::ApplyInvalidProperties(LONG mask)
{
    if (!(mask & c_invalidPropertySet))
        return S_OK;
    ComPtr<IPropertySet> fresh;
    HRESULT hr = CreateObject(CLSID_PropertySet, &fresh);
    if (FAILED(hr))
        return hr;
    Variant stored;
    if (m_properties && m_properties->GetProperty(c_storedRasterInfoKey, &stored) == S_OK &&
        stored.vt == VT_UNKNOWN && QueryTo<IRasterInfo>(stored.punkVal))
        fresh->SetProperty(c_storedRasterInfoKey, stored);
    return PutPropertiesThroughIdentity(fresh.Get());
}

// The output takes the dataset's format and the pixel type asked of the function; a NoData of
// another pixel type becomes that type's default.
HRESULT FunctionRasterDataset::ApplyPixelType()
{
    BString format;
    ThrowIfFailed(get_Format(&format));
    m_outputInfo->put_Format(format);
    ThrowIfFailed(m_outputInfo->get_PixelType(&m_pixelType));
    rstPixelType asked = PT_UNKNOWN;
    m_function->get_PixelType(&asked);
    if (asked >= 0 && asked != m_pixelType) {
        ThrowIfFailed(m_outputInfo->put_PixelType(asked));
        Variant noData;
        m_outputInfo->get_NoData(&noData);
        if (noData.vt != VT_EMPTY) {
            Variant typeDefault;
            ThrowIfFailed(GetNoDataValue(asked, &typeDefault));
            ThrowIfFailed(m_outputInfo->put_NoData(typeDefault));
        }
        m_pixelType = asked;
    }
    return UpdateFunction();
}

HRESULT FunctionRasterDataset::TakeGrid()
{
    // A description without a grid yet answers failures here: it opens as the fallbacks below.
    m_width = m_height = m_bandCount = 0;
    m_outputInfo->get_Width(&m_width);
    m_outputInfo->get_Height(&m_height);
    m_outputInfo->get_BandCount(&m_bandCount);
    m_geodataXform = nullptr;
    m_extent = nullptr;
    m_nativeExtent = nullptr;
    m_nativeSpatialReference = nullptr;
    m_outputInfo->get_GeodataXform(m_geodataXform.Put());
    m_outputInfo->get_Extent(m_extent.Put());
    m_outputInfo->get_NativeExtent(m_nativeExtent.Put());
    m_outputInfo->get_NativeSpatialReference(m_nativeSpatialReference.Put());
    if (m_nativeExtent && m_nativeSpatialReference)
        m_nativeExtent->Project(m_nativeSpatialReference.Get());
    WKSEnvelope bounds = CoordsOf(m_nativeExtent.Get());

    // Bands are made one by one below: a count no raster can have is refused first.
    if (m_bandCount > c_maxBandCount)
        return E_INVALIDARG;
    if (m_width < 1 || m_height < 1 || m_bandCount < 1) {
        m_width = m_height = 1;
        m_bandCount = std::max<LONG>(m_bandCount, 1);
        if (m_pixelType == PT_UNKNOWN)
            m_pixelType = PT_UCHAR;
    }
    // An output without an extent gets one default cell at the default origin, which its grid
    // divides. An extent that has no room for cells gets the same cell at its own corner: taken
    // as it is, it would give the dataset a cell size of 0, and that would reach every reader.
    if (!HasArea(bounds)) {
        const double x = std::isfinite(bounds.XMin) ? bounds.XMin : c_defaultOriginX;
        const double y = std::isfinite(bounds.YMax) ? bounds.YMax : c_defaultOriginY;
        bounds = WKSEnvelope{x, y - c_defaultCellSize, x + c_defaultCellSize, y};
        ThrowIfFailed(NewEnvelope(bounds, m_nativeSpatialReference.Get(), &m_nativeExtent));
        ThrowIfFailed(NewEnvelope(bounds, m_nativeSpatialReference.Get(), &m_extent));
    }
    m_cellX = (bounds.XMax - bounds.XMin) / m_width;
    m_cellY = (bounds.YMax - bounds.YMin) / m_height;
    if (!m_extent)
        ThrowIfFailed(CreateObject(CLSID_Envelope, &m_extent));

    if (!m_geodataXform) {
        ComPtr<IGeodataXform> identity;
        ThrowIfFailed(CreateObject(CLSID_IdentityXform, &identity));
        identity->putref_SpatialReference(m_nativeSpatialReference.Get());
        m_geodataXform = identity;
    } else {
        // A transformation that names the coordinate system of its map space (a stored one the
        // user set, or the function's own) keeps it. Giving it the native coordinate system
        // instead would relabel the map coordinates it computes, and the extent moved through it,
        // with a system they are not in: the dataset would report itself in the wrong place.
        // Only a transformation without a known system takes the native one.
        ComPtr<ISpatialReference> mapReference;
        m_geodataXform->get_SpatialReference(mapReference.Put());
        if (IsUnknownSystem(mapReference.Get()))
            m_geodataXform->putref_SpatialReference(m_nativeSpatialReference.Get());
    }
    ThrowIfFailed(ReconcileSpatialReference());

    m_outputInfo->get_BlockWidth(&m_blockWidth);
    m_outputInfo->get_BlockHeight(&m_blockHeight);
    m_outputInfo->get_FirstPyramidLevel(&m_firstPyramidLevel);
    m_outputInfo->get_MaximumPyramidLevel(&m_maximumPyramidLevel);
    m_pyramidResampling = RSP_NearestNeighbor;
    if (auto info3 = m_outputInfo.As<IRasterInfo3>())
        info3->get_PyramidResamplingType(&m_pyramidResampling);
    return S_OK;
}

// A known spatial reference wins: the map space's (the transformation's) or else the native one
// is given to the extent, or the extent's to the native side when only the extent knows where
// it lies. The extent lies in the transformation's map space, so a native system that differs
// from the transformation's would misplace it.
HRESULT FunctionRasterDataset::ReconcileSpatialReference()
{
    ComPtr<ISpatialReference> mapReference, extentReference;
    m_geodataXform->get_SpatialReference(mapReference.Put());
    if (!IsUnknownSystem(mapReference.Get()))
        return m_extent->putref_SpatialReference(mapReference.Get());
    m_extent->get_SpatialReference(extentReference.Put());
    if (!IsUnknownSystem(m_nativeSpatialReference.Get()))
        return m_extent->putref_SpatialReference(m_nativeSpatialReference.Get());
    if (!IsUnknownSystem(extentReference.Get())) {
        m_nativeSpatialReference = extentReference;
        m_geodataXform->putref_SpatialReference(extentReference.Get());
    }
    return S_OK;
}

HRESULT FunctionRasterDataset::MakeBands()
{
    Variant noData;
    ThrowIfFailed(m_outputInfo->get_NoData(&noData));
    for (LONG index = 0; index < m_bandCount; ++index) {
        auto band = ComPtr<FunctionRasterBand>::Adopt(new FunctionRasterBand());
        ThrowIfFailed(band->Init(this, m_outputInfo.Get(), noData, index, m_width, m_height, m_pixelType,
                                 m_geodataXform.Get()));
        m_bands.push_back(band);
        Variant bandName;
        if (GetBandProperty(RasterDB::c_name_BandName, index, &bandName) == S_OK && bandName.vt == VT_BSTR &&
            bandName.bstrVal && *bandName.bstrVal)
            band->put_BandName(bandName.bstrVal);
    }
    return S_OK;
}

HRESULT FunctionRasterDataset::RegisterWithWorkspace()
{
    auto registry = m_workspace.As<IRasterWorkspaceImpl>();
    if (!registry || m_path.IsEmpty())
        return S_OK;
    HRESULT hr = registry->RegisterDataset(BString(m_path.c_str()), static_cast<IRasterDataset3*>(this));
    if (SUCCEEDED(hr))
        m_registeredPath = m_path;
    return hr;
}

HRESULT FunctionRasterDataset::RefreshBand(LONG index)
{
    if (index < 0 || index >= static_cast<LONG>(m_bands.size()))
        return E_INVALIDARG;
    return m_bands[index]->Refresh(m_outputInfo.Get());
}

HRESULT FunctionRasterDataset::CreateRasterInfo(IRasterInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    return GuardedCall([&] {
        ThrowIfFailed(EnsureOwnProperties());
        Variant stored;
        m_properties->GetProperty(c_storedRasterInfoKey, &stored);
        // An entry without an object holds no raster info: one is made as for a missing entry.
        if (stored.vt == VT_UNKNOWN && stored.punkVal)
            return stored.punkVal->QueryInterface(IID_IRasterInfo, reinterpret_cast<void**>(info));
        ComPtr<IRasterInfo> made;
        ThrowIfFailed(CreateObject(CLSID_RasterInfo, &made));
        ThrowIfFailed(m_properties->SetProperty(c_storedRasterInfoKey, Variant(static_cast<IUnknown*>(made.Get()))));
        *info = made.Detach();
        return S_OK;
    });
}

HRESULT FunctionRasterDataset::Error(HRESULT code)
{
    const wchar_t* message = RasterErrorMessage(code);
    return *message ? UnknownErrorBase::Error(code, message, 0, IID_IRasterDataset) : code;
}

HRESULT FunctionRasterDataset::UpdateFunction()
{
    if (auto mosaic = QueryTo<IMosaicFunctionImpl>(m_function.Get()))
        mosaic->SynchronizeRasterInfo();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Closing, events
// ---------------------------------------------------------------------------------------------

HRESULT FunctionRasterDataset::Close()
{
    return Close(true);
}

HRESULT FunctionRasterDataset::Close(bool fireEvent)
{
    if (fireEvent)
        FireRasterDataManagementEvent(L"CLOSE", nullptr);
    put_PropagatingEvents(VARIANT_FALSE);
    m_function = nullptr;
    m_arguments = nullptr;
    m_properties = nullptr;
    m_rawDataset = nullptr;
    ClearSubdatasetsInfo();
    if (auto registry = m_workspace.As<IRasterWorkspaceImpl>(); registry && !m_registeredPath.IsEmpty())
        registry->UnregisterDataset(BString(m_registeredPath.c_str()), static_cast<IRasterDataset3*>(this));
    m_registeredPath = String();
    ReleaseBands();
    return S_OK;
}

void FunctionRasterDataset::ReleaseBands()
{
    for (const ComPtr<FunctionRasterBand>& band : m_bands)
        band->Detach();
    m_bands.clear();
}

void FunctionRasterDataset::FireRasterDataManagementEvent(LPCWSTR eventName, IUnknown* object)
{
    GuardedCall([&] {
        Variant value(object ? object : Identity());
        BString name(eventName);
        // Through the identity: an outer object that serves the connection points itself holds the sinks.
        auto container = QueryTo<IConnectionPointContainer>(Identity());
        ComPtr<IConnectionPoint> point;
        ComPtr<IEnumConnections> connections;
        if (!container || FAILED(container->FindConnectionPoint(IID_IRasterDataManagementEvents, point.Put())) ||
            point->EnumConnections(connections.Put()) != S_OK)
            return S_OK;
        CONNECTDATA connection{};
        ULONG fetched = 0;
        while (connections->Next(1, &connection, &fetched) == S_OK) {
            auto sink = ComPtr<IUnknown>::Adopt(connection.pUnk);
            if (auto events = sink.As<IRasterDataManagementEvents>())
                events->OnDataManagementEvent(name, value);
        }
        return S_OK;
    });
}

HRESULT FunctionRasterDataset::Reopen()
{
    HRESULT hr = Synchronize();
    if (FAILED(hr))
        return hr;
    FireRasterDataManagementEvent(L"REOPEN", nullptr);
    return S_OK;
}

HRESULT FunctionRasterDataset::Synchronize()
{
    ComPtr<IFunctionRasterDatasetImpl> impl;
    HRESULT hr = RequireInterface(Identity(), &impl);
    if (SUCCEEDED(hr))
        hr = impl->OnRefresh();
    return FAILED(hr) ? hr : Reinitialize(true);
}

HRESULT FunctionRasterDataset::Reinitialize()
{
    return Reinitialize(false);
}

// The inputs first, from the inside out: nested datasets bind again and the names of datasets
// in the arguments take their current definitions, so that this binding (and the definition
// written back) sees the chain as it is now.
//
// A dataset met again in the same walk (a chain holding it in two places) is up to date already.
HRESULT FunctionRasterDataset::Reinitialize(bool persist)
{
    return WalkChainOnce(ChainVisit::Kind::Reinitialize, {}, [&] {
        const ComPtr<IRasterFunction> function = m_function;
        const ComPtr<IUnknown> arguments = m_arguments;
        if (function) {
            function->Update();
            if (auto functionTemplate = function.As<IRasterFunctionTemplate>()) {
                ComPtr<IUnknown> templateArguments;
                functionTemplate->get_Arguments(templateArguments.Put());
                Reinitialize(templateArguments.Get());
            }
        }
        Reinitialize(arguments.Get());
        // A chain that leads back is not bound again: its binding would run into the loop.
        return ChainVisit::LedBack() ? TOVI_E_CHAIN_LEADS_BACK : AlterDefinition(true, persist);
    });
}

HRESULT FunctionRasterDataset::WalkChain(ChainVisit::Kind kind, const std::function<HRESULT()>& walk)
{
    const ChainVisit visit(Identity(), m_chainKey, kind, m_fromFile);
    return visit.Entered() ? visit.Outcome(walk()) : TOVI_E_CHAIN_LEADS_BACK;
}

HRESULT FunctionRasterDataset::WalkChain(ChainVisit::Kind kind, const std::wstring& request,
                                         const std::function<void(ChainVisit::Answer*)>& walk,
                                         ChainVisit::Answer* answer)
{
    ChainVisit visit(Identity(), m_chainKey, kind, m_fromFile, request);
    if (!visit.Entered())
        return TOVI_E_CHAIN_LEADS_BACK;
    if (const ChainVisit::Answer* kept = visit.Repeated()) {
        *answer = *kept;
        return answer->result;
    }
    walk(answer);
    visit.Keep(*answer);
    return visit.Outcome(answer->result);
}

HRESULT FunctionRasterDataset::WalkChainOnce(ChainVisit::Kind kind, const std::wstring& request,
                                             const std::function<HRESULT()>& walk)
{
    ChainVisit::Answer answer;
    return WalkChain(kind, request, [&](ChainVisit::Answer* done) { done->result = walk(); }, &answer);
}

HRESULT FunctionRasterDataset::get_ItemDescription(BSTR* description)
{
    return GetOutText(m_browseName.str(), description);
}

// ---------------------------------------------------------------------------------------------
// The definition
// ---------------------------------------------------------------------------------------------

HRESULT FunctionRasterDataset::get_Function(IRasterFunction** function)
{
    if (!function)
        return E_POINTER;
    m_function.CopyTo(function);
    return S_OK;
}

HRESULT FunctionRasterDataset::get_Arguments(IUnknown** arguments)
{
    if (!arguments)
        return E_POINTER;
    m_arguments.CopyTo(arguments);
    return S_OK;
}

HRESULT FunctionRasterDataset::get_RasterInfo(IRasterInfo** info)
{
    if (!info)
        return E_POINTER;
    m_outputInfo.CopyTo(info);
    return S_OK;
}

HRESULT FunctionRasterDataset::get_Properties(IPropertySet** properties)
{
    if (!properties)
        return E_POINTER;
    m_properties.CopyTo(properties);
    return S_OK;
}

HRESULT FunctionRasterDataset::putref_Function(IRasterFunction* function)
{
    if (IsSameObject(function, m_function.Get()))
        return S_OK;
    m_function = ComPtr<IRasterFunction>(function);
    if (auto name = m_nameObject.As<IFunctionRasterDatasetName>())
        name->putref_Function(function);
    return S_OK;
}

HRESULT FunctionRasterDataset::putref_Arguments(IUnknown* arguments)
{
    if (IsSameObject(arguments, m_arguments.Get()))
        return S_OK;
    m_arguments = ComPtr<IUnknown>(arguments);
    if (auto name = m_nameObject.As<IFunctionRasterDatasetName>())
        name->putref_Arguments(arguments);
    return S_OK;
}

HRESULT FunctionRasterDataset::putref_Properties(IPropertySet* properties)
{
    m_properties = ComPtr<IPropertySet>(properties);
    if (!m_properties) {
        HRESULT hr = CreateObject(CLSID_PropertySet, &m_properties);
        if (FAILED(hr))
            return hr;
    }
    if (auto name = m_nameObject.As<IFunctionRasterDatasetName>())
        name->putref_Properties(m_properties.Get());
    if (auto templated = QueryTo<IRasterFunctionTemplate2>(m_function.Get()))
        templated->putref_Properties(m_properties.Get());
    return S_OK;
}

// Only a temporary dataset may change its name; it binds again under the new one.
// NULL (or a name that is no dataset name) lets go of the name object: the next binding or
// get_FullName makes a new one.
HRESULT FunctionRasterDataset::putref_FullName(IName* name)
{
    if (m_temporary != VARIANT_TRUE)
        return E_FAIL;
    m_nameObject = QueryTo<IDatasetName>(name);
    if (!m_function || !m_arguments)
        return S_OK;
    return Init(m_function.Get(), m_arguments.Get(), m_properties.Get());
}

HRESULT FunctionRasterDataset::IsTemporary(VARIANT_BOOL* temporary)
{
    return GetOut(m_temporary, temporary);
}
