/*
 * Gives raster functions their common ground: name, description, pixel type, resampling flag and
 * key properties, with their saving to a stream, XML and JSON. Raster information and pixel reads
 * go to a helper object created in the constructor, and methods that need it answer E_PENDING
 * without it. Key properties come from the function's own store, backed by the input raster's
 * except for names declared invalid. The remaining services open argument values after following
 * variables to what they hold, fill in the output's raster information, and combine masks, extents
 * and cell sizes of several rasters.
 */
#include "platform/raster/BasicFunction.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/PersistValue.h"
#include "platform/framework/Variant.h"
#include "platform/framework/XmlValue.h"
#include "platform/framework/json/JsonUtil.h"
#include "platform/framework/xml/PixelTypeXml.h"
#include "platform/framework/xml/XmlNames.h"
#include "platform/framework/xml/XmlNamespaceUtil.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/RasterDataset.h"
#include "platform/raster/RasterFootprint.h"
#include "platform/raster/RasterGrid.h"
#include "platform/raster/RasterLimits.h"

#include <algorithm>
#include <cmath>

namespace {

// Save writes this number first and Load refuses a stream with another one, so a change to the
// layout needs a new number and a Load that still knows the old one.
constexpr SHORT c_baseVersion = 1;
// Names the flag in both XML and JSON; renaming it would keep the flag of documents already saved
// from being found.
constexpr const wchar_t* c_xml_element_Resampling = L"Resampling";

// Tries the object as a dataset, then as a raster, then as a name to be opened. *out must be NULL
// on entry, because the raster branch judges success by it; the callers see to that.
HRESULT DatasetOf(IUnknown* object, IRasterDataset** out)
{
    if (ComPtr<IRasterDataset> dataset = QueryTo<IRasterDataset>(object)) {
        *out = dataset.Detach();
        return S_OK;
    }
    if (ComPtr<IRaster2> raster = QueryTo<IRaster2>(object)) {
        HRESULT hr = raster->get_RasterDataset(out);
        // A raster can answer success and still have no dataset, which counts as a bad argument
        // here.
        return *out ? S_OK : (FAILED(hr) ? hr : E_INVALIDARG);
    }
    if (ComPtr<IName> name = QueryTo<IName>(object)) {
        ComPtr<IUnknown> opened;
        HRESULT hr = name->Open(opened.Put());
        if (FAILED(hr))
            return hr;
        if (ComPtr<IRasterDataset> dataset = opened.As<IRasterDataset>()) {
            *out = dataset.Detach();
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

// The extent of a raster in spatialReference (as it is when that is NULL).
ComPtr<IEnvelope> ExtentIn(IRaster* raster, ISpatialReference* spatialReference)
{
    ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster);
    ComPtr<IEnvelope> extent;
    // A raster without an extent gives NULL, which ComputeExtent skips. A failed projection throws
    // instead, so the caller must run inside GuardedCall.
    if (!props || FAILED(props->get_Extent(extent.Put())) || !extent)
        return nullptr;
    if (spatialReference)
        ThrowIfFailed(extent->Project(spatialReference));
    return extent;
}

// The mean cell size of a raster, taken into spatialReference as a cell at its extent's centre.
bool CellSizeIn(IRaster* raster, ISpatialReference* spatialReference, double* cellX, double* cellY)
{
    RasterGrid grid;
    if (FAILED(ReadRasterGrid(raster, &grid)))
        return false;
    *cellX = grid.cellX;
    *cellY = grid.cellY;
    // Without a target reference the raster's own cell size is the answer. A size that is zero or
    // negative makes the raster unusable for the comparison, here and after projection.
    if (!spatialReference)
        return *cellX > 0 && *cellY > 0;
    ComPtr<ISpatialReference> own;
    QueryTo<IRasterProps>(raster)->get_SpatialReference(own.Put());
    // Size can change across a projected extent, so one cell at the centre is measured. An extent
    // of 0 to 100 by 0 to 50 with cells of 10 has its centre at 50, 25 and projects the box 45 to
    // 55 by 20 to 30; the width and height of the result are the new cell size.
    const double x = (grid.extent.XMin + grid.extent.XMax) / 2;
    const double y = (grid.extent.YMin + grid.extent.YMax) / 2;
    ComPtr<IEnvelope> extent;
    ThrowIfFailed(MakeEnvelope({x - *cellX / 2, y - *cellY / 2, x + *cellX / 2, y + *cellY / 2}, own.Get(), extent.Put()));
    ThrowIfFailed(extent->Project(spatialReference));
    ThrowIfFailed(extent->get_Width(cellX));
    ThrowIfFailed(extent->get_Height(cellY));
    return *cellX > 0 && *cellY > 0;
}

}  // namespace

BasicFunction::BasicFunction(toviGravonVersion documentVersion)
    : m_pixelType(PT_UNKNOWN), m_documentVersion(documentVersion)
{
    // A constructor has no HRESULT to return, so a failure here is not reported; methods that use
    // m_helper test it first.
    CreateObjectInto(CLSID_RasterFunctionHelper, m_helper);
}

BasicFunction::~BasicFunction() = default;

// ---- IDocumentVersionSupport ------------------------------------------------------------------

HRESULT BasicFunction::IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported)
{
    // Supported from m_documentVersion onwards, which relies on the enumeration's values rising
    // with the version.
    return GetOut<VARIANT_BOOL>(version >= m_documentVersion ? VARIANT_TRUE : VARIANT_FALSE, supported);
}

HRESULT BasicFunction::ConvertToSupportedObject(toviGravonVersion version, IUnknown** converted)
{
    return GetOut<IUnknown*>(nullptr, converted);
}

// ---- IRasterFunction ----------------------------------------------------------------------------

HRESULT BasicFunction::get_Name(BSTR* name)
{
    return GetOutText(m_name.str(), name);
}

HRESULT BasicFunction::put_Name(LPCWSTR name)
{
    // Assigning the text can allocate and throw, and GuardedCall keeps a C++ exception from
    // crossing the COM boundary.
    return GuardedCall([&] {
        m_name = name;
        return S_OK;
    });
}

HRESULT BasicFunction::get_Description(BSTR* description)
{
    return GetOutText(m_description.str(), description);
}

HRESULT BasicFunction::put_Description(LPCWSTR description)
{
    return GuardedCall([&] {
        m_description = description;
        return S_OK;
    });
}

HRESULT BasicFunction::get_PixelType(rstPixelType* pixelType)
{
    return GetOut(m_pixelType, pixelType);
}

HRESULT BasicFunction::put_PixelType(rstPixelType pixelType)
{
    // The same test guards Load and Define. PT_UNKNOWN in this member is the constructor's
    // starting value.
    if (!IsPossiblePixelType(pixelType))
        return E_INVALIDARG;
    m_pixelType = pixelType;
    return S_OK;
}

HRESULT BasicFunction::get_Valid(VARIANT_BOOL* valid)
{
    return GetOut<VARIANT_BOOL>(m_valid ? VARIANT_TRUE : VARIANT_FALSE, valid);
}

HRESULT BasicFunction::Update()
{
    return S_OK;
}

HRESULT BasicFunction::get_RasterInfo(IRasterInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    // Define writes into the object obtained through this same helper call, so it is how the
    // output's description is both read and shaped.
    return m_helper ? m_helper->get_RasterInfo(info) : E_PENDING;
}

HRESULT BasicFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    if (!topLeft || !block)
        return E_INVALIDARG;
    if (!m_helper)
        return E_PENDING;
    // The flag starts as VARIANT_FALSE and the call's result is not looked at, so a helper that
    // cannot answer takes the plain path below.
    VARIANT_BOOL selectsBands = VARIANT_FALSE;
    m_helper->get_SupportBandSelection(&selectsBands);
    if (!raster || selectsBands != VARIANT_TRUE)
        return m_helper->Read(topLeft, nullptr, raster, block);
    // A raster of some of the output's bands reads those bands of the input alone.
    ComPtr<IRaster> selected;
    // selected must outlive the Read that follows; its ComPtr releases it when this method
    // returns.
    const HRESULT hr = m_helper->CreateRaster(nullptr, raster, nullptr, selected.Put());
    return FAILED(hr) ? hr : m_helper->Read(topLeft, selected.Get(), raster, block);
}

// ---- IRasterFunction2 ---------------------------------------------------------------------------

HRESULT BasicFunction::ComputeFootprint(LONG option, IGeometry** footprint)
{
    // The base offers no footprint of its own. FootprintOfBoundRaster is the ready answer for a
    // function whose output covers the same ground as its input.
    if (!footprint)
        return E_POINTER;
    *footprint = nullptr;
    return E_NOTIMPL;
}

HRESULT BasicFunction::FootprintOfBoundRaster(LONG option, IGeometry** footprint)
{
    if (!footprint)
        return E_POINTER;
    *footprint = nullptr;
    if (!m_helper)
        return E_PENDING;
    ComPtr<IRaster> raster;
    const HRESULT hr = m_helper->get_Raster(raster.Put());
    // Success without a raster means nothing is bound yet, which is reported as E_PENDING and not
    // as success with a NULL footprint.
    if (FAILED(hr) || !raster)
        return FAILED(hr) ? hr : E_PENDING;
    // The leading :: is needed: within the class the plain name finds the two-argument member,
    // which hides the free function.
    return ::ComputeFootprint(raster.Get(), option, footprint);
}

HRESULT BasicFunction::RefreshCache()
{
    return S_OK;
}

HRESULT BasicFunction::ClearCache(IUnknown*)
{
    return S_OK;
}

HRESULT BasicFunction::GetFiles(IGeometry* area, IStringArray** files)
{
    if (!files)
        return E_POINTER;
    *files = nullptr;
    // S_FALSE passes a SUCCEEDED test, so a caller has to check the pointer before using the list.
    return S_FALSE;
}

HRESULT BasicFunction::get_ProcessingCost(double* cost)
{
    return GetOut(1.0, cost);
}

HRESULT BasicFunction::get_IsCacheStale(VARIANT_BOOL* stale)
{
    // RefreshCache and ClearCache do nothing here, so there is no cached state that could go
    // stale.
    return GetOut<VARIANT_BOOL>(VARIANT_FALSE, stale);
}

HRESULT BasicFunction::get_IsActive(VARIANT_BOOL* active)
{
    return GetOut<VARIANT_BOOL>(VARIANT_TRUE, active);
}

HRESULT BasicFunction::get_InvalidDatasetProperties(LONG* mask)
{
    return GetOut(m_invalidDatasetProperties, mask);
}

HRESULT BasicFunction::put_InvalidDatasetProperties(LONG mask)
{
    m_invalidDatasetProperties = mask;
    return S_OK;
}

// ---- IRasterFunctionImpl ------------------------------------------------------------------------

HRESULT BasicFunction::get_Resampling(VARIANT_BOOL* resampling)
{
    return GetOut(m_resampling, resampling);
}

HRESULT BasicFunction::put_Resampling(VARIANT_BOOL resampling)
{
    // Stored as given. The stream keeps this raw value, while XML and JSON write a nonzero one as
    // VARIANT_TRUE.
    m_resampling = resampling;
    return S_OK;
}

// ---- IRasterKeyProperties -----------------------------------------------------------------------

ComPtr<IRasterKeyProperties> BasicFunction::InputKeyProperties()
{
    ComPtr<IRaster> raster;
    // Before a raster is bound there is no input to ask. The property methods then pass NULL on,
    // and the store works with the function's own values.
    if (!m_helper || FAILED(m_helper->get_Raster(raster.Put())) || !raster)
        return nullptr;
    return KeyPropertiesOf(raster.Get());
}

ComPtr<IRasterKeyProperties> BasicFunction::KeyPropertiesOf(IRaster* raster)
{
    // The raster's own key properties come first; its dataset is asked when the raster offers
    // none.
    if (ComPtr<IRasterKeyProperties> own = QueryTo<IRasterKeyProperties>(raster))
        return own;
    ComPtr<IRasterDataset> dataset;
    ComPtr<IRaster2> raster2 = QueryTo<IRaster2>(raster);
    if (!raster2 || FAILED(raster2->get_RasterDataset(dataset.Put())))
        return nullptr;
    return dataset.As<IRasterKeyProperties>();
}

// Compares without regard to case, so invalidating "BandName" also hides the input's "bandname".
bool BasicFunction::IsInvalidated(LPCWSTR name) const
{
    return std::any_of(m_invalidKeyProperties.begin(), m_invalidKeyProperties.end(),
                       [&](const String& invalid) { return invalid.CompareNoCase(name) == 0; });
}

HRESULT BasicFunction::GetProperty(LPCWSTR name, VARIANT* value)
{
    // For an invalidated name the input is withheld, while the function's own store is still
    // asked. The temporary ComPtr lives to the end of the full expression and so keeps the input's
    // properties alive during the call.
    return m_keyProperties.Get(name, value, name && !IsInvalidated(name) ? InputKeyProperties().Get() : nullptr);
}

HRESULT BasicFunction::SetProperty(LPCWSTR name, VARIANT value)
{
    return DefineRasterKeyProperty(name, value);
}

HRESULT BasicFunction::RemoveProperty(LPCWSTR name)
{
    // Acts on the function's own store. The list of invalid names is left alone, so removing a
    // property does not bring back an input value that was declared invalid.
    return m_keyProperties.Remove(name);
}

HRESULT BasicFunction::GetAllProperties(IStringArray** names, IVariantArray** values)
{
    // A listing covers many names at once, so the input cannot be withheld as a whole as in
    // GetProperty; a predicate decides name by name instead.
    return m_keyProperties.GetAll(names, values, InputKeyProperties().Get(), ShowsThroughFromInput());
}

HRESULT BasicFunction::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    return m_keyProperties.GetBand(name, band, value,
                                   name && !IsInvalidated(name) ? InputKeyProperties().Get() : nullptr);
}

HRESULT BasicFunction::SetBandProperty(LPCWSTR name, LONG band, VARIANT value)
{
    return m_keyProperties.SetBand(name, band, value);
}

HRESULT BasicFunction::RemoveBandProperty(LPCWSTR name, LONG band)
{
    return m_keyProperties.RemoveBand(name, band);
}

HRESULT BasicFunction::GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values)
{
    return m_keyProperties.GetAllBand(band, names, values, InputKeyProperties().Get(), ShowsThroughFromInput());
}

KeyPropertyStore::ShowsThrough BasicFunction::ShowsThroughFromInput() const
{
    // The predicate captures this, so it must not be kept beyond the function's life; the callers
    // here pass it straight into a listing call.
    return [this](LPCWSTR name) { return !IsInvalidated(name); };
}

HRESULT BasicFunction::DefineRasterKeyProperty(LPCWSTR name, const VARIANT& value)
{
    return m_keyProperties.Set(name, value);
}

void BasicFunction::InvalidateRasterKeyProperty(LPCWSTR name)
{
    // Empty names and repeats are dropped, so calling this again on each rebinding does not
    // lengthen the list that IsInvalidated searches.
    if (name && *name && !IsInvalidated(name))
        m_invalidKeyProperties.emplace_back(name);
}

void BasicFunction::InvalidateRasterKeyProperties(std::span<const wchar_t* const> names)
{
    for (const wchar_t* name : names)
        InvalidateRasterKeyProperty(name);
}

// ---- IPersistStream -----------------------------------------------------------------------------

HRESULT BasicFunction::IsDirty()
{
    // In IPersistStream S_OK means changed and S_FALSE unchanged, so a container that asks will
    // save the function each time.
    return S_OK;
}

HRESULT BasicFunction::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    return GuardedCall([&] {
        // The reads must match Save in order and width: version, name, description, a LONG pixel
        // type, a SHORT flag. Changing one side alone would shift what follows it.
        if (persist::Read<SHORT>(stream) != c_baseVersion)
            return E_FAIL;
        std::wstring name = persist::ReadText(stream);
        std::wstring description = persist::ReadText(stream);
        const LONG pixelType = persist::Read<LONG>(stream);
        const SHORT resampling = persist::Read<SHORT>(stream);
        // The type comes from outside the program, so it is checked before the cast. The members
        // are set after this point, so a refused stream leaves the function as it was.
        if (!IsPossiblePixelType(pixelType))
            return E_FAIL;
        m_name = std::move(name);
        m_description = std::move(description);
        m_pixelType = static_cast<rstPixelType>(pixelType);
        m_resampling = resampling;
        return S_OK;
    });
}

HRESULT BasicFunction::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_POINTER;
    return GuardedCall([&] {
        // The fields go out in the order Load reads them. clearDirty has no effect, as IsDirty
        // keeps no state.
        persist::Write(stream, c_baseVersion);
        persist::WriteText(stream, m_name.str());
        persist::WriteText(stream, m_description.str());
        persist::Write<LONG>(stream, m_pixelType);
        persist::Write<SHORT>(stream, m_resampling);
        return S_OK;
    });
}

HRESULT BasicFunction::GetSizeMax(ULARGE_INTEGER* size)
{
    return S_OK;
}

// ---- XML ----------------------------------------------------------------------------------------

HRESULT BasicFunction::Serialize(IXMLSerializeData* data)
{
    // The base has no XML type name to write. The overload below writes the base's fields under
    // the name its caller supplies.
    return E_NOTIMPL;
}

HRESULT BasicFunction::Serialize(IXMLSerializeData* data, LPCWSTR typeName)
{
    if (!data)
        return E_POINTER;
    if (!typeName || !*typeName)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ThrowIfFailed(data->put_TypeName(typeName));
        ThrowIfFailed(data->put_TypeNamespace(c_xml_ns_tovi));
        ThrowIfFailed(data->AddString(c_xml_element_Name, m_name));
        ThrowIfFailed(data->AddString(c_xml_element_Description, m_description));
        ThrowIfFailed(data->AddString(c_xml_element_PixelType, ConvertPixelTypeToXMLString(m_pixelType)));
        ThrowIfFailed(data->AddBoolean(c_xml_element_Resampling, m_resampling ? VARIANT_TRUE : VARIANT_FALSE));
        return S_OK;
    });
}

HRESULT BasicFunction::Deserialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    return GuardedCall([&] {
        // The locals start from the present values, so data that lacks Resampling, for instance,
        // leaves the flag unchanged.
        std::wstring name = m_name.str();
        std::wstring description = m_description.str();
        std::wstring pixelType = ConvertPixelTypeToXMLString(m_pixelType);
        xml_value::Read(data, c_xml_element_Name, &name);
        xml_value::Read(data, c_xml_element_Description, &description);
        xml_value::Read(data, c_xml_element_PixelType, &pixelType);
        VARIANT_BOOL resampling = m_resampling;
        const LONG index = xml_value::Find(data, c_xml_element_Resampling);
        if (index >= 0)
            ThrowIfFailed(data->GetBoolean(index, &resampling));
        LONG type = PT_UNKNOWN;
        // An unreadable pixel type refuses the data here, ahead of the assignments, so the
        // function is not left half changed.
        if (!ReadXMLPixelType(pixelType.c_str(), &type))
            return E_INVALIDARG;
        m_name = std::move(name);
        m_description = std::move(description);
        m_pixelType = static_cast<rstPixelType>(type);
        m_resampling = resampling;
        return S_OK;
    });
}

HRESULT BasicFunction::get_MinNamespaceSupported(BSTR* typeNamespace)
{
    return GetOutText(XmlNamespaceUtil::MapVersionToNamespace(m_documentVersion), typeNamespace);
}

// ---- JSON ---------------------------------------------------------------------------------------

HRESULT BasicFunction::SerializeJSONObject(IJSONObjectEx* json)
{
    if (!json)
        return E_POINTER;
    return GuardedCall([&] {
        // Uses the XML element names passed through AsJSONName, as DeserializeJSONObject does; the
        // two must go on using the same keys.
        ThrowIfFailed(json->AddString(AsJSONName(c_xml_element_Name), m_name));
        ThrowIfFailed(json->AddString(AsJSONName(c_xml_element_Description), m_description));
        ThrowIfFailed(json->AddString(AsJSONName(c_xml_element_PixelType), ConvertPixelTypeToXMLString(m_pixelType)));
        ThrowIfFailed(json->AddBoolean(AsJSONName(c_xml_element_Resampling), m_resampling ? VARIANT_TRUE : VARIANT_FALSE));
        return S_OK;
    });
}

HRESULT BasicFunction::DeserializeJSONObject(IJSONObjectEx* json)
{
    if (!json)
        return E_POINTER;
    return GuardedCall([&] {
        BString name;
        BString description;
        BString pixelTypeText;
        VARIANT_BOOL foundName = VARIANT_FALSE;
        VARIANT_BOOL foundDescription = VARIANT_FALSE;
        VARIANT_BOOL foundPixelType = VARIANT_FALSE;
        VARIANT_BOOL resampling = m_resampling;
        // The reads come before the first assignment, so one that fails leaves the members as they
        // were. The three texts replace theirs when found, and resampling starts from its present
        // value because no found flag is asked for it.
        ThrowIfFailed(json->GetString(AsJSONName(c_xml_element_Name), &name, &foundName));
        ThrowIfFailed(json->GetString(AsJSONName(c_xml_element_Description), &description, &foundDescription));
        ThrowIfFailed(json->GetString(AsJSONName(c_xml_element_PixelType), &pixelTypeText, &foundPixelType));
        ThrowIfFailed(json->GetBoolean(AsJSONName(c_xml_element_Resampling), &resampling, nullptr));
        if (foundName)
            m_name = static_cast<BSTR>(name);
        if (foundDescription)
            m_description = static_cast<BSTR>(description);
        if (foundPixelType)
            m_pixelType = static_cast<rstPixelType>(ConvertXMLStringToPixelType(pixelTypeText));
        m_resampling = resampling;
        return S_OK;
    });
}

HRESULT BasicFunction::get_TypeName(BSTR* typeName)
{
    return E_NOTIMPL;
}

// ---- Services -----------------------------------------------------------------------------------

HRESULT BasicFunction::Open(IUnknown* value, IRaster** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Following variables first lets an argument be given as a variable that holds a raster, a
    // dataset or a name.
    ComPtr<IUnknown> object = BasicFunction::FollowVariables(value);
    if (!object)
        return E_INVALIDARG;
    if (ComPtr<IRaster> raster = object.As<IRaster>()) {
        // Functions set their frame, NoData, transformation and resampling on the raster they
        // open: a caller's raster is copied so that it stays as the caller left it. A raster
        // that cannot be copied is the only raster there is.
        ComPtr<IClone> copy;
        if (auto clonable = raster.As<IClone>(); clonable && SUCCEEDED(clonable->Clone(copy.Put())))
            if (ComPtr<IRaster> own = copy.As<IRaster>())
                raster = own;
        *out = raster.Detach();
        return S_OK;
    }
    ComPtr<IRasterDataset> dataset;
    HRESULT hr = DatasetOf(object.Get(), dataset.Put());
    if (FAILED(hr))
        return hr;
    // A dataset that offers IRasterDataset2 opens through CreateFullRaster, and the default raster
    // serves the others.
    if (ComPtr<IRasterDataset2> full = dataset.As<IRasterDataset2>())
        hr = full->CreateFullRaster(out);
    else
        hr = dataset->CreateDefaultRaster(out);
    // A failed call may still have set *out. Releasing it keeps the rule that a failure hands the
    // caller nothing to release.
    if (FAILED(hr) && *out) {
        (*out)->Release();
        *out = nullptr;
    }
    return *out ? S_OK : (FAILED(hr) ? hr : E_INVALIDARG);
}

HRESULT BasicFunction::Open(IUnknown* value, IRasterDataset** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<IUnknown> object = BasicFunction::FollowVariables(value);
    // Unlike the raster form, this makes no copy: an argument that is a dataset is handed out
    // itself.
    return object ? DatasetOf(object.Get(), out) : E_INVALIDARG;
}

namespace {

// What an argument value opens to as I: the object itself or what its name opens, variables
// followed.
template <class I>
HRESULT OpenAs(IUnknown* value, I** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<IUnknown> object = BasicFunction::FollowVariables(value);
    if (ComPtr<IName> name = QueryTo<IName>(object.Get())) {
        ComPtr<IUnknown> opened;
        const HRESULT hr = name->Open(opened.Put());
        if (FAILED(hr))
            return hr;
        object = opened;
    }
    *out = QueryTo<I>(object.Get()).Detach();
    return *out ? S_OK : E_INVALIDARG;
}

}  // namespace

HRESULT BasicFunction::Open(IUnknown* value, ITable** out) { return OpenAs(value, out); }

HRESULT BasicFunction::Open(IUnknown* value, IFeatureClass** out) { return OpenAs(value, out); }

// Takes a single step: a variable that holds another variable yields that inner variable. A value
// that is not an object, or is a NULL one, gives S_FALSE and NULL.
HRESULT BasicFunction::GetValue(IRasterFunctionVariable* variable, IUnknown** value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!variable)
        return E_INVALIDARG;
    Variant current;
    HRESULT hr = variable->get_Value(&current);
    if (FAILED(hr))
        return hr;
    if ((current.vt != VT_UNKNOWN && current.vt != VT_DISPATCH) || !current.punkVal)
        return S_FALSE;
    *value = current.punkVal;
    (*value)->AddRef();
    // The AddRef above gives the caller a reference of its own, since current releases the one it
    // holds on return.
    return S_OK;
}

// The form for callers that want an object. NULL covers a NULL argument, a chain that fails or is
// too long, and one that ends in a number or text, so the cause cannot be told apart.
ComPtr<IUnknown> BasicFunction::FollowVariables(IUnknown* value)
{
    Variant followed;
    if (!value || FollowVariables(Variant(value), &followed) != S_OK)
        return nullptr;
    const bool object = followed.vt == VT_UNKNOWN || followed.vt == VT_DISPATCH;
    return ComPtr<IUnknown>(object ? followed.punkVal : nullptr);
}

namespace {

// The one walk of both forms: resolving, each variable is resolved against properties (when
// given), a template held by a variable ends the chain and the chain is shorter.
HRESULT FollowChain(const VARIANT& value, VARIANT* followed, bool resolving, IPropertySet* properties)
{
    if (!followed)
        return E_POINTER;
    const int steps = resolving ? BasicFunction::c_resolvedVariableSteps : BasicFunction::c_variableSteps;
    return GuardedCall([&] {
        Variant current;
        ThrowIfFailed(VariantCopy(&current, &value));
        // step counts the variables already followed. With a limit of 2, a variable holding a
        // variable holding 5 ends at step 2 with 5; if a third variable stood there, the answer
        // would be E_FAIL. The limit also ends a chain that leads back to itself.
        for (int step = 0;; ++step) {
            const bool object = current.vt == VT_UNKNOWN || current.vt == VT_DISPATCH;
            IUnknown* held = object ? current.punkVal : nullptr;
            // The test for step > 0 matters for an object that is both template and variable:
            // passed in directly it is followed, held by a variable it is the result.
            const bool heldTemplate = resolving && step > 0 && QueryTo<IRasterFunctionTemplate>(held);
            auto variable = heldTemplate ? nullptr : QueryTo<IRasterFunctionVariable>(held);
            if (!variable)
                return VariantCopy(followed, &current);
            if (step == steps)
                return E_FAIL;
            // Resolving has to precede get_Value, so that the value read is the one resolved
            // against properties.
            if (properties)
                ThrowIfFailed(variable->Resolve(properties));
            Variant next;
            ThrowIfFailed(variable->get_Value(&next));
            current = next;
        }
    });
}

}  // namespace

HRESULT BasicFunction::FollowVariables(const VARIANT& value, VARIANT* followed)
{
    return FollowChain(value, followed, false, nullptr);
}

HRESULT BasicFunction::FollowVariables(const VARIANT& value, VARIANT* followed, IPropertySet* properties)
{
    // Passing true keeps the shorter limit and the template rule even when properties is NULL;
    // just the Resolve step is then left out.
    return FollowChain(value, followed, true, properties);
}

HRESULT BasicFunction::Define(IRasterInfo* info, IGeoDataset* geoDataset, rstPixelType pixelType)
{
    if (!info || !IsPossiblePixelType(pixelType))
        return E_INVALIDARG;
    if (!m_helper)
        return E_PENDING;
    return GuardedCall([&] {
        ComPtr<IRasterInfo> output;
        ThrowIfFailed(m_helper->get_RasterInfo(output.Put()));
        ComPtr<IClone> target = output.As<IClone>();
        ComPtr<IClone> source = QueryTo<IClone>(info);
        if (!target || !source)
            return E_INVALIDARG;
        // Assign copies info into the helper's existing object. It must come first, because it
        // would overwrite the georeferencing and pixel type set below.
        ThrowIfFailed(target->Assign(source.Get()));
        if (geoDataset) {
            ComPtr<ISpatialReference> spatialReference;
            ComPtr<IEnvelope> extent;
            ThrowIfFailed(geoDataset->get_SpatialReference(spatialReference.Put()));
            ThrowIfFailed(geoDataset->get_Extent(extent.Put()));
            // An identity transformation makes native and map coordinates the same, which is why
            // both spatial references and both extents below receive the same values.
            auto xform = CreateObject<IGeodataXform>(CLSID_IdentityXform);
            ThrowIfFailed(xform->putref_SpatialReference(spatialReference.Get()));
            ThrowIfFailed(output->putref_GeodataXform(xform.Get()));
            ThrowIfFailed(output->putref_NativeSpatialReference(spatialReference.Get()));
            ThrowIfFailed(output->put_Extent(extent.Get()));
            ThrowIfFailed(output->put_NativeExtent(extent.Get()));
        }
        // PT_UNKNOWN keeps the pixel type copied from info.
        if (pixelType != PT_UNKNOWN)
            ThrowIfFailed(output->put_PixelType(pixelType));
        return S_OK;
    });
}

HRESULT BasicFunction::RemoveColormapStatsHistograms(IRasterInfo* info)
{
    ComPtr<IRasterInfo2> info2 = QueryTo<IRasterInfo2>(info);
    if (!info2)
        return E_INVALIDARG;
    // The colormap and statistics describe the input's pixel values and would mislead once a
    // function changes them. If the colormap cannot be removed, the statistics are left in place.
    HRESULT hr = info2->putref_Colormap(nullptr);
    return FAILED(hr) ? hr : info2->RemoveStatsHistograms();
}

HRESULT BasicFunction::PutMinimumMaximum(IRasterInfo* info, double minimum, double maximum, LONG firstBand)
{
    ComPtr<IRasterInfo2> info2 = QueryTo<IRasterInfo2>(info);
    if (!info2)
        return E_INVALIDARG;
    return GuardedCall([&] {
        LONG bandCount = 0;
        ThrowIfFailed(info2->get_BandCount(&bandCount));
        // A negative firstBand starts at 0, and one at or beyond the band count changes nothing
        // and succeeds.
        for (LONG band = std::max<LONG>(firstBand, 0); band < bandCount; ++band) {
            // A new object for each band, so that a later change to one band's statistics cannot
            // show in another's.
            auto statistics = CreateObject<IRasterStatistics>(CLSID_RasterStatistics);
            ThrowIfFailed(statistics->put_Minimum(minimum));
            ThrowIfFailed(statistics->put_Maximum(maximum));
            // Bands are put in order, so each index is the list's count or below it.
            ThrowIfFailed(info2->putref_Statistics(band, statistics.Get()));
        }
        return S_OK;
    });
}

// Masks of two planes never overlap in memory; saying so lets the loops vectorise without a
// run-time overlap test.
void BasicFunction::IntersectMask(BYTE* target, const BYTE* source, LONG count)
{
    // count is in bytes, not pixels. A bit stays set where both masks have it: 1100 and 1010 give
    // 1000. Passing the same buffer twice would break the promise made by __restrict.
    BYTE* __restrict out = target;
    const BYTE* __restrict in = source;
    for (LONG i = 0; i < count; ++i)
        out[i] &= in[i];
}

void BasicFunction::UnionMask(BYTE* target, const BYTE* source, LONG count)
{
    // The counterpart of IntersectMask, under the same rule on overlap: a bit is set where either
    // mask has it, so 1100 and 1010 give 1110.
    BYTE* __restrict out = target;
    const BYTE* __restrict in = source;
    for (LONG i = 0; i < count; ++i)
        out[i] |= in[i];
}

HRESULT BasicFunction::ComputeSpatialReference(std::span<IRaster* const> rasters, ISpatialReference** spatialReference)
{
    if (!spatialReference)
        return E_POINTER;
    *spatialReference = nullptr;
    // The first raster with a spatial reference decides, so the order of rasters matters. If none
    // has one, the answer is S_OK with NULL, and the caller must test the pointer.
    for (IRaster* raster : rasters) {
        ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster);
        if (props && SUCCEEDED(props->get_SpatialReference(spatialReference)) && *spatialReference)
            return S_OK;
    }
    return S_OK;
}

HRESULT BasicFunction::ComputeExtent(std::span<IRaster* const> rasters, ISpatialReference* spatialReference,
                                     toviExtentType type, IEnvelope** extent)
{
    if (!extent)
        return E_POINTER;
    *extent = nullptr;
    return GuardedCall([&] {
        ComPtr<IEnvelope> result;
        // For X ranges 0 to 10 and 5 to 20, the intersection is 5 to 10, the union 0 to 20 and the
        // last 5 to 20; a type not named here keeps the first, 0 to 10. Without a spatialReference
        // the extents are combined as they stand, which makes sense for rasters that share one.
        for (IRaster* raster : rasters) {
            ComPtr<IEnvelope> next = ExtentIn(raster, spatialReference);
            if (!next)
                continue;
            if (!result || type == toviExtentLastOf)
                result = next;
            else if (type == toviExtentIntersectionOf)
                ThrowIfFailed(result->Intersect(next.Get()));
            else if (type == toviExtentUnionOf)
                ThrowIfFailed(result->Union(next.Get()));
        }
        // Rasters without an extent were skipped, so this is reached with an empty list or when
        // none of them had one.
        if (!result)
            return E_INVALIDARG;
        *extent = result.Detach();
        return S_OK;
    });
}

HRESULT BasicFunction::ComputeCellsize(std::span<IRaster* const> rasters, ISpatialReference* spatialReference,
                                       toviCellsizeType type, double* cellX, double* cellY)
{
    if (!cellX || !cellY)
        return E_POINTER;
    return GuardedCall([&] {
        std::vector<std::pair<double, double>> sizes;
        for (IRaster* raster : rasters) {
            double x = 0;
            double y = 0;
            // A raster whose cell size cannot be read or is not positive is left out and does not
            // count in the mean. A failed projection throws and ends the whole computation.
            if (CellSizeIn(raster, spatialReference, &x, &y))
                sizes.emplace_back(x, y);
        }
        if (sizes.empty())
            return E_INVALIDARG;
        // The first size is the answer for a type the switch does not name, and the starting point
        // for the smallest and largest.
        std::pair<double, double> chosen = sizes.front();
        switch (type) {
        case toviCellsizeLastOf:
            chosen = sizes.back();
            break;
        case toviCellsizeMinOf:
        case toviCellsizeMaxOf:
            for (const auto& [x, y] : sizes) {
                // Sizes are compared by cell area and kept as pairs: of 10 by 10 and 5 by 30 the
                // smaller is 10 by 10, with area 100 against 150, although 5 is the shortest side.
                // Equal areas keep the earlier raster.
                const bool better = type == toviCellsizeMinOf ? x * y < chosen.first * chosen.second
                                                             : x * y > chosen.first * chosen.second;
                if (better)
                    chosen = {x, y};
            }
            break;
        case toviCellsizeMeanOf:
            chosen = {0, 0};
            // X and Y are averaged apart from each other: 10 by 10 and 5 by 30 give 7.5 by 20. The
            // start at 0, 0 is needed because chosen already holds the first size.
            for (const auto& [x, y] : sizes) {
                chosen.first += x / sizes.size();
                chosen.second += y / sizes.size();
            }
            break;
        default:
            break;
        }
        *cellX = chosen.first;
        *cellY = chosen.second;
        return S_OK;
    });
}
