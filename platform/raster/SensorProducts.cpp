/*
 * Finds the metadata file of a sensor product, lists the sub-datasets it names and opens one of
 * them as a function raster dataset. RequestSensorProductDataSource packs a request into a
 * parameters object and hands it to a handler, whose GetDataSource ends in
 * OpenSensorProductDataSource, where the metadata is read and the dataset built. The names
 * GetSensorProductSubsetNames lists take the same path when they are opened. They hold only a path
 * and a sub-dataset name, so the metadata file is read again at each open. ReadSensorMetadata
 * reports failure by throwing an HRESULT, so its callers run inside GuardedCall.
 */
#include "platform/raster/SensorProducts.h"

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "platform/framework/BString.h"
#include "platform/framework/afcore.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileStream.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/RunningObject.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterWorkspace.h"
#include "platform/win/ComPtr.h"
#include "platform/win/ListEnumerator.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

namespace {

// The file type is tested too, so a folder named "x.met" does not count, while a file named
// "X.MET" does.
bool IsSensorMetFile(const std::filesystem::directory_entry& entry)
{
    return entry.is_regular_file() &&
           FileSystemPath(entry.path().wstring().c_str()).GetExtension().CompareNoCase(L".met") == 0;
}

// The settings of one data source request, kept as given.
class RasterTypeDataSourceHandlerParameters final
    : public PlatformObject<RasterTypeDataSourceHandlerParameters, IRasterTypeDataSourceHandlerParameters3> {
public:
    HRESULT putref_Environment(IUnknown* environment) override
    {
        m_environment = ComPtr<IUnknown>(environment);
        return S_OK;
    }
    // VariantCopy releases the value held before and duplicates a string, so the caller still owns
    // source and must clear it.
    HRESULT put_DataSource(VARIANT source) override { return VariantCopy(&m_source, &source); }
    HRESULT putref_Filter(IUnknown* filter) override
    {
        m_filter = ComPtr<IUnknown>(filter);
        return S_OK;
    }
    HRESULT put_OpenWhole(VARIANT_BOOL whole) override
    {
        m_whole = whole;
        return S_OK;
    }
    HRESULT put_SubDataset(BSTR name) override
    {
        m_subDataset = name;
        return S_OK;
    }
    HRESULT get_DataSource(VARIANT* source) override
    {
        if (!source)
            return E_POINTER;
        // VariantCopy clears its destination first, which on an uninitialised variant would free
        // garbage. Since VariantInit frees nothing, a variant passed in must not hold a value that
        // still needs releasing.
        VariantInit(source);
        return VariantCopy(source, &m_source);
    }
    HRESULT get_SubDataset(BSTR* name) override { return GetOutText(m_subDataset.str(), name); }

private:
    ComPtr<IUnknown> m_environment;
    Variant m_source;
    ComPtr<IUnknown> m_filter;
    VARIANT_BOOL m_whole = VARIANT_FALSE;
    String m_subDataset;
};

// What a metadata file says: its sub-datasets (name and file) in file order, and the product's
// parent template key property (empty when it names none).
struct SensorMetadata {
    // A list, not a map: the first entry stands for the whole product, so file order must survive.
    // Repeated names are kept as well.
    std::vector<std::pair<std::wstring, std::wstring>> subdatasets;
    std::wstring parentTemplate;

    // The file of subdataset, the first listed for the whole product (empty); NULL for none.
    const std::wstring* FileOf(const std::wstring& subdataset) const
    {
        // With entries B=b.tif and A=a.tif, an empty name gives b.tif, "A" gives a.tif and "a"
        // gives NULL, as case counts. The binding must stay a reference: the address returned
        // points into subdatasets and is good only while this object lives unchanged.
        for (const auto& [name, file] : subdatasets)
            if (subdataset.empty() || name == subdataset)
                return &file;
        return nullptr;
    }
};

// A metadata file is a few lines of text: a larger file is no metadata file of ours.
constexpr std::uintmax_t c_largestMetadataFile = std::uintmax_t(1) << 20;

// Throws E_INVALIDARG for a path that is no regular file of at most c_largestMetadataFile bytes.
SensorMetadata ReadSensorMetadata(const String& metadataFile)
{
    std::string text;
    // Every read failure, a missing file as much as an oversized one, reaches the caller as
    // E_INVALIDARG.
    if (FAILED(ReadWholeFile(metadataFile, &text, c_largestMetadataFile)))
        throw E_INVALIDARG;
    std::istringstream file(text);
    SensorMetadata metadata;
    for (std::string line; std::getline(file, line);) {
        // Only the first '=' splits the line, so "A=x=y" names A with the value "x=y". A line
        // without '=' or with nothing before it is skipped, but "A=" is kept with an empty value.
        // Nothing is trimmed here: spaces around '=' become part of the name or value.
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        std::wstring name = Utf8ToWide(line.substr(0, equals));
        std::wstring value = Utf8ToWide(line.substr(equals + 1));
        // The template line is kept out of the sub-datasets, or it could be listed as one, or be
        // opened as the whole product if it came first. When it is repeated, the last one wins.
        if (name == RasterDB::c_name_ParentTemplate)
            metadata.parentTemplate = std::move(value);
        else
            metadata.subdatasets.emplace_back(std::move(name), std::move(value));
    }
    return metadata;
}

// One sub-dataset of a product: the metadata file and the sub-dataset it lists.
class SensorSubdatasetName final : public PlatformObject<SensorSubdatasetName, IDatasetName, IName> {
public:
    SensorSubdatasetName(String metadataFile, String subdataset)
        : m_metadataFile(std::move(metadataFile)), m_subdataset(std::move(subdataset))
    {
        // Built from the members, since the parameters have been moved from by now. This is only
        // the initial display name: put_Name replaces it without changing what Open opens or what
        // get_NameString answers.
        m_name = FileSystemPath(m_metadataFile).GetFile().str() + L"/" + m_subdataset.str();
    }

    HRESULT get_Name(BSTR* name) override { return GetOutText(m_name.str(), name); }
    HRESULT put_Name(BSTR name) override
    {
        m_name = name;
        return S_OK;
    }
    HRESULT get_Type(toviDatasetType* type) override { return GetOut(toviDTRasterDataset, type); }
    HRESULT get_Category(BSTR* category) override { return GetOutText(L"Raster Dataset", category); }
    HRESULT put_Category(BSTR) override { return S_OK; }
    HRESULT get_WorkspaceName(IWorkspaceName** workspaceName) override
    {
        if (!workspaceName)
            return E_POINTER;
        *workspaceName = nullptr;
        // S_FALSE passes a FAILED test, so a caller has to check the pointer before using it.
        return S_FALSE;
    }
    HRESULT putref_WorkspaceName(IWorkspaceName*) override { return E_NOTIMPL; }
    HRESULT get_SubsetNames(IUnknown** names) override
    {
        if (!names)
            return E_POINTER;
        *names = nullptr;
        return E_NOTIMPL;
    }
    // The name string: the metadata file's path, "/", the sub-dataset.
    HRESULT put_NameString(BSTR) override { return E_NOTIMPL; }
    HRESULT get_NameString(BSTR* text) override
    {
        return GetOutText(m_metadataFile.str() + L"/" + m_subdataset.str(), text);
    }
    HRESULT Open(IUnknown** opened) override
    {
        if (!opened)
            return E_POINTER;
        *opened = nullptr;
        // Goes through a newly created handler instead of calling OpenSensorProductDataSource
        // directly, so a listed name opens the same way as any other request.
        return RequestSensorProductDataSource(m_metadataFile, m_subdataset, opened);
    }

private:
    String m_metadataFile;
    String m_subdataset;
    String m_name;
};

// The platform's raster type framework: a data source handler of its own products.
class SensorProductEnvironment final : public PlatformObject<SensorProductEnvironment, IRasterTypeDataSourceHandler> {
public:
    // The handler keeps no state of its own: everything a request needs travels in parameters, so
    // one handler can serve any number of requests.
    HRESULT GetDataSource(IRasterTypeDataSourceHandlerParameters3* parameters, IUnknown** source) override
    {
        return OpenSensorProductDataSource(parameters, source);
    }
};

}  // namespace

// CreateSensorProductHandler obtains its handler by CLSID_RasterTypeEnvironment, so that class id
// must stay tied to a class offering IRasterTypeDataSourceHandler.
TOVI_PLATFORM_CLASS(CLSID_RasterTypeDataSourceHandlerParameters, RasterTypeDataSourceHandlerParameters)
TOVI_PLATFORM_CLASS(CLSID_RasterTypeEnvironment, SensorProductEnvironment)

LONG IsRasterFile(const wchar_t* path, ULONG kind)
{
    // Any other kind is answered with 0 before the disk is touched.
    if (!path || kind != c_rasterFileKindProductFolder)
        return 0;
    return GetFirstSensorMetFileFromDirectory(path).IsEmpty() ? 0 : 1;
}

// Looks at the folder's direct entries only and answers the smallest matching path, or an empty
// string when there is none. Directory iteration has no specified order, so taking the minimum
// keeps the choice stable between runs. The comparison is by character code: of "a.met" and
// "B.met" in one folder, "B.met" is chosen.
String GetFirstSensorMetFileFromDirectory(const String& folder)
{
    std::error_code error;
    // With an error code the constructor does not throw for a missing or unreadable folder; the
    // loop is then skipped and the answer is empty.
    std::filesystem::directory_iterator entries(FileSystemPath(folder).GetNativePath(), error);
    std::vector<std::wstring> found;
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
        if (IsSensorMetFile(*entries))
            found.push_back(entries->path().wstring());
    if (found.empty())
        return {};
    return *std::min_element(found.begin(), found.end());
}

// A path to a file is returned as given, whatever its extension; only a folder is searched. An
// empty result means that no metadata file was found.
String GetSensorMetFile(const String& product)
{
    const FileSystemPath path(product);
    if (path.IsFile())
        return product;
    return path.IsDirectory() ? GetFirstSensorMetFileFromDirectory(product) : String();
}

HRESULT CreateSensorProductHandler(IRasterTypeDataSourceHandler** handler)
{
    if (!handler)
        return E_POINTER;
    *handler = nullptr;
    return AfCreateInstance(CLSID_RasterTypeEnvironment, nullptr, CLSCTX_ALL, IID_IRasterTypeDataSourceHandler,
                            reinterpret_cast<void**>(handler));
}

// The handler made here lives just for this call; the overload below does the work and can be
// given a longer-lived handler.
HRESULT RequestSensorProductDataSource(const String& metadataFile, const String& subdataset, IUnknown** source)
{
    if (!source)
        return E_POINTER;
    *source = nullptr;
    ComPtr<IRasterTypeDataSourceHandler> handler;
    HRESULT hr = CreateSensorProductHandler(handler.Put());
    if (FAILED(hr))
        return hr;
    return RequestSensorProductDataSource(handler.Get(), metadataFile, subdataset, source);
}

HRESULT RequestSensorProductDataSource(IRasterTypeDataSourceHandler* handler, const String& metadataFile,
                                       const String& subdataset, IUnknown** source)
{
    if (!source)
        return E_POINTER;
    *source = nullptr;
    if (!handler)
        return E_INVALIDARG;
    // Created straight from the class, not by class id. The handler sees it only through its
    // interface, so a handler implemented elsewhere can serve the request too.
    ComPtr<IRasterTypeDataSourceHandlerParameters3> parameters;
    HRESULT hr = RasterTypeDataSourceHandlerParameters::CreateInstance(IID_IRasterTypeDataSourceHandlerParameters3,
                                                               parameters.PutVoid());
    if (FAILED(hr))
        return hr;
    parameters->putref_Environment(nullptr);
    parameters->put_DataSource(Variant(metadataFile.c_str()));
    parameters->putref_Filter(nullptr);
    parameters->put_OpenWhole(VARIANT_TRUE);
    // An empty name is passed on as it is and selects the first sub-dataset listed.
    parameters->put_SubDataset(BString(subdataset));
    return handler->GetDataSource(parameters.Get(), source);
}

HRESULT GetSensorProductSubsetNames(const String& product, IEnumDatasetName** names)
{
    if (!names)
        return E_POINTER;
    *names = nullptr;
    // The metadata file comes from outside: a failure to hold what it lists is answered, not thrown.
    return GuardedCall([&] {
        const String metadataFile = GetSensorMetFile(product);
        if (metadataFile.IsEmpty())
            return E_INVALIDARG;
        std::vector<ComPtr<IDatasetName>> found;
        // The loop binds to a member of the returned temporary, which keeps the whole object alive
        // until the loop ends. Putting a call that returns a reference in between could lose that.
        for (const auto& [subdataset, file] : ReadSensorMetadata(metadataFile).subdatasets) {
            ComPtr<IDatasetName> name;
            // The listed file is not opened or kept here, so a missing one shows only when the
            // name is opened. Two lines with the same name give two names, and both open the file
            // of the first.
            ThrowIfFailed(SensorSubdatasetName::CreateInstance(IID_IDatasetName, name.PutVoid(), metadataFile,
                                                               String(subdataset)));
            found.push_back(std::move(name));
        }
        return ListEnumerator<IEnumDatasetName, IDatasetName>::Create(std::move(found), names);
    });
}

HRESULT OpenSensorProductDataSource(IRasterTypeDataSourceHandlerParameters3* parameters, IUnknown** source)
{
    if (!source)
        return E_POINTER;
    *source = nullptr;
    if (!parameters)
        return E_INVALIDARG;
    // The metadata file comes from outside: what it lists is checked, and failures are answered.
    return GuardedCall([&] {
        Variant dataSource;
        BString subdataset;
        ThrowIfFailed(parameters->get_DataSource(&dataSource));
        ThrowIfFailed(parameters->get_SubDataset(&subdataset));
        // The source must be a plain string holding the metadata file's path; other variant types
        // are refused, not converted.
        if (dataSource.vt != VT_BSTR)
            return E_INVALIDARG;
        const String metadataFile(dataSource.bstrVal);
        const SensorMetadata metadata = ReadSensorMetadata(metadataFile);
        // The length is tested first because an empty BSTR may be a null pointer, from which a
        // std::wstring must not be built. The result points into metadata, which therefore has to
        // outlive the use of file below.
        const std::wstring* file = metadata.FileOf(subdataset.Length() ? std::wstring(subdataset) : std::wstring());
        if (!file)
            return E_INVALIDARG;
        ComPtr<IWorkspace> folder;
        // The listed file is opened by name through the workspace of the metadata file's own
        // folder.
        ThrowIfFailed(OpenRasterWorkspace(FileSystemPath(metadataFile).GetPath(false).str(), folder.Put()));
        ComPtr<IRasterDataset> input;
        ThrowIfFailed(QueryTo<IRasterWorkspace>(folder.Get())->OpenRasterDataset(BString(file->c_str()), input.Put()));
        auto properties = CreateObject<IPropertySet>(CLSID_PropertySet);
        // The property is left unset when the metadata names no template, so a reader finds it
        // absent, not present and empty.
        if (!metadata.parentTemplate.empty())
            ThrowIfFailed(properties->SetProperty(RasterDB::c_name_ParentTemplate,
                                                  Variant(metadata.parentTemplate.c_str())));
        auto dataset = CreateObject<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
        ThrowIfFailed(dataset->putref_Properties(properties.Get()));
        // The identity function passes the input's pixels through unchanged; the dataset around it
        // is there to carry the properties.
        ThrowIfFailed(dataset->Init(CreateObject<IRasterFunction>(CLSID_IdentityFunction).Get(),
                                    QueryTo<IUnknown>(input.Get()).Get()));
        // Takes the caller's reference before the local pointer releases its own. As source is
        // written only here, it stays NULL after any earlier failure.
        return dataset->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(source));
    });
}
