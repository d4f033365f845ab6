#include "dataset/FunctionRasterDatasetName.h"
#include "dataset/ChainVisit.h"
#include "runtime/StreamVersion.h"

#include "model/FunctionRasterXmlTypes.h"
#include "model/StandInBands.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/xml/XmlNames.h"
#include "platform/raster/ChainQueries.h"
#include "platform/raster/ForeachDataset.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterPaths.h"
#include "runtime/AFClone.h"
#include "runtime/CreateObject.h"

#include <functional>
#include <vector>

namespace {

constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 7};
constexpr short c_newestVersion = 7;

// Whether the name names a raster dataset. The member names of a chain take in table and band
// names too; the dataset name's type tells them apart, raster dataset names having no interface
// of their own to ask for.
bool NamesARasterDataset(IUnknown* name)
{
    auto datasetName = QueryTo<IDatasetName>(name);
    toviDatasetType type = toviDTContainer;
    return datasetName && SUCCEEDED(datasetName->get_Type(&type)) && type == toviDTRasterDataset;
}

// The first ordinary raster dataset name of a set (function raster dataset names passed over).
ComPtr<IUnknown> FirstRasterDatasetName(ISet* names)
{
    names->Reset();
    ComPtr<IUnknown> name;
    while (names->Next(name.Put()) == S_OK)
        if (name && NamesARasterDataset(name.Get()) && QueryTo<IName>(name.Get()) &&
            !QueryTo<IFunctionRasterDatasetName>(name.Get()))
            return name;
    return {};
}

// Gives every function raster dataset name of a chain, each once, the full name its renaming
// answers for it; the walk goes on into the arguments of such names, which the dataset walk does
// not enter. Renaming and copying under new names share it. A nested walk that fails is
// answered rather than passed over as success: the copy it leaves is renamed only in part.
class RenameToOperator final : public ForeachOperator {
public:
    explicit RenameToOperator(const std::function<String(IFunctionRasterDatasetName*)>& renamed) : m_renamed(renamed)
    {
    }

    HRESULT Operate(IUnknown* object) override
    {
        auto name = QueryTo<IFunctionRasterDatasetName>(object);
        if (!name || Seen(object))
            return S_OK;
        if (const String fullName = m_renamed(name.Get()); !fullName.IsEmpty())
            name->put_FullName(BString(fullName));
        ComPtr<IUnknown> arguments;
        name->get_Arguments(arguments.Put());
        return arguments ? ForeachDatasetName(arguments.Get(), this) : S_OK;
    }

private:
    bool Seen(IUnknown* object)
    {
        auto identity = QueryTo<IUnknown>(object);
        for (const ComPtr<IUnknown>& seen : m_seen)
            if (seen == identity)
                return true;
        m_seen.push_back(identity);
        return false;
    }

    const std::function<String(IFunctionRasterDatasetName*)>& m_renamed;
    std::vector<ComPtr<IUnknown>> m_seen;
};

}  // namespace

HRESULT CopyUnderNewNames(IUnknown* name, const std::function<String(IFunctionRasterDatasetName*)>& renamed,
                          ComPtr<IUnknown>* copy)
{
    return GuardedCall([&] {
        ThrowIfFailed(DeepClone(name, copy->Put()));
        RenameToOperator rename(renamed);
        return ForeachDatasetName(copy->Get(), &rename);
    });
}

String GeneratedFullNameFor(IFunctionRasterDatasetName*)
{
    BString generated;
    return SUCCEEDED(GetFRDNameURI(L'x', L'y', &generated)) ? String(static_cast<BSTR>(generated)) : String();
}

bool IsDatasetFileFormat(const wchar_t* format)
{
    return format && (String(format).CompareNoCase(L"AFR") == 0 || String(format).CompareNoCase(L"AMD") == 0);
}

ComPtr<IUnknown> CarriedObject(IUnknown* object)
{
    if (auto wrapper = QueryTo<IXMLPersistedObject>(object)) {
        ComPtr<IUnknown> carried;
        wrapper->get_Object(carried.Put());
        return carried;
    }
    return ComPtr<IUnknown>(object);
}

// ---- IName ------------------------------------------------------------------------------------

HRESULT FunctionRasterDatasetName::put_NameString(BSTR text)
{
    return GuardedCall([&] {
        m_nameString = text;
        return S_OK;
    });
}

HRESULT FunctionRasterDatasetName::get_NameString(BSTR* text)
{
    return GetOutText(m_nameString.str(), text);
}

HRESULT FunctionRasterDatasetName::Open(IUnknown** opened)
{
    if (!opened)
        return E_POINTER;
    return GuardedCall([&] {
        // A definition read from a stream is the stream's own business: it opens under a full
        // name of its own, never under the one stored with it, which may be another file's (the
        // dataset would stand in for that file wherever it is opened by name, and be saved over
        // it).
        HRESULT hr = m_function && m_fullNameFromStream ? PutGeneratedFullName() : S_OK;
        if (SUCCEEDED(hr))
            hr = VerifyWorkspace();
        if (FAILED(hr))
            return hr;
        // A name inside the chain of the dataset it names (opened, bound, read from) leads back.
        if (ChainVisit::IsUnderWay(ChainVisit::KeyIn(m_workspace.Get(), m_fullName)))
            return TOVI_E_CHAIN_LEADS_BACK;
        ComPtr<IRasterDataset> open;
        if (auto list = m_workspace.As<IRasterWorkspaceImpl>())
            list->FindDataset(BString(m_fullName), open.Put());
        if (open)
            return open->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(opened));
        return OpenDefinition(opened);
    });
}

// A new dataset: bound to the definition when there is one, else read from the file.
HRESULT FunctionRasterDatasetName::OpenDefinition(IUnknown** opened)
{
    ComPtr<IRasterDataset> dataset;
    HRESULT hr = CreateObject(CLSID_FunctionRasterDataset, &dataset);
    if (FAILED(hr))
        return hr;
    if (m_function) {
        ComPtr<IFunctionRasterDataset2> definition;
        ComPtr<IDataset> described;
        if (FAILED(hr = dataset.As(&definition)) || FAILED(hr = dataset.As(&described)))
            return hr;
        definition->putref_FullName(static_cast<IName*>(this));
        definition->putref_Properties(m_properties.Get());
        described->put_BrowseName(BString(m_browseName));
        hr = definition->Init(m_function.Get(), m_arguments.Get());
    } else {
        hr = dataset->OpenFromFile(m_fullName);
    }
    return FAILED(hr) ? hr : dataset->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(opened));
}

// ---- IDatasetName -----------------------------------------------------------------------------

HRESULT FunctionRasterDatasetName::get_Name(BSTR* name)
{
    return GetOutText(m_name.str(), name);
}

HRESULT FunctionRasterDatasetName::put_Name(BSTR name)
{
    return GuardedCall([&] {
        m_name = name;
        return S_OK;
    });
}

HRESULT FunctionRasterDatasetName::get_Type(toviDatasetType* type)
{
    return GetOut(toviDTRasterDataset, type);
}

HRESULT FunctionRasterDatasetName::get_Category(BSTR* category)
{
    return GetOutText(m_category.str(), category);
}

HRESULT FunctionRasterDatasetName::put_Category(BSTR category)
{
    return GuardedCall([&] {
        m_category = category;
        return S_OK;
    });
}

HRESULT FunctionRasterDatasetName::get_WorkspaceName(IWorkspaceName** workspaceName)
{
    if (!workspaceName)
        return E_POINTER;
    m_workspaceName.CopyTo(workspaceName);
    return S_OK;
}

HRESULT FunctionRasterDatasetName::putref_WorkspaceName(IWorkspaceName* workspaceName)
{
    m_workspaceName = ComPtr<IWorkspaceName>(workspaceName);
    return S_OK;
}

HRESULT FunctionRasterDatasetName::get_SubsetNames(IUnknown** names)
{
    if (names)
        *names = nullptr;
    return E_NOTIMPL;
}

// ---- The full name and the workspace ----------------------------------------------------------

HRESULT FunctionRasterDatasetName::put_FullName(BSTR fullName)
{
    if (!fullName)
        return E_FAIL;
    return GuardedCall([&] {
        FileSystemPath path(fullName);
        if (!IsFunctionDatasetFile(path))
            path.SetExtension(L"afr");
        ComPtr<IWorkspaceFactory> factory;
        HRESULT hr = CreateObject(CLSID_RasterWorkspaceFactory, &factory);
        if (FAILED(hr))
            return hr;
        m_workspace.Reset();
        factory->OpenFromFile(BString(path.GetPath(true)), 0, m_workspace.Put());
        if (!m_workspace)
            return E_FAIL;
        ComPtr<IName> workspaceFullName;
        if (auto workspace = m_workspace.As<IDataset>())
            workspace->get_FullName(workspaceFullName.Put());
        m_workspaceName = QueryTo<IWorkspaceName>(workspaceFullName.Get());
        if (!m_workspaceName)
            return E_FAIL;
        m_fullName = path.GetFullPath();
        m_name = path.GetFile();
        m_fullNameFromStream = false;
        return S_OK;
    });
}

HRESULT FunctionRasterDatasetName::PutGeneratedFullName()
{
    const String generated = GeneratedFullNameFor(this);
    return generated.IsEmpty() ? E_FAIL : put_FullName(BString(generated));
}

HRESULT FunctionRasterDatasetName::get_FullName(BSTR* fullName)
{
    if (!fullName)
        return E_POINTER;
    return GuardedCall([&] {
        if (m_fullName.IsEmpty() && m_workspaceName && !m_name.IsEmpty()) {
            toviWorkspaceType type = toviFileSystemWorkspace;
            m_workspaceName->get_Type(&type);
            if (type == toviFileSystemWorkspace) {
                BString folder;
                m_workspaceName->get_PathName(&folder);
                FileSystemPath path(folder);
                path.AppendFile(FileSystemPath(m_name).GetFile());
                m_fullName = path.GetFullPath();
            } else {
                m_fullName = m_name;
            }
        } else if (m_fullName.IsEmpty()) {
            PutGeneratedFullName();
        }
        return GetOutText(m_fullName.str(), fullName);
    });
}

HRESULT FunctionRasterDatasetName::VerifyWorkspace()
{
    // A full name generated for a workspace that does not open cannot be fixed by generating
    // another: one retry, then the failure.
    return VerifyWorkspace(1);
}

HRESULT FunctionRasterDatasetName::VerifyWorkspace(int attempts)
{
    if (m_workspace)
        return S_OK;
    if (m_workspaceName) {
        ComPtr<IUnknown> opened;
        if (auto name = m_workspaceName.As<IName>())
            name->Open(opened.Put());
        m_workspace = QueryTo<IWorkspace>(opened.Get());
        if (m_workspace)
            return S_OK;
        // The recorded workspace has gone: a folder of files moves, by name, into the folder of
        // generated names; any other workspace leaves the name to be generated afresh.
        toviWorkspaceType type = toviFileSystemWorkspace;
        m_workspaceName->get_Type(&type);
        if (type == toviFileSystemWorkspace) {
            BString generated;
            HRESULT hr = GetFRDNameURI(L'x', L'y', &generated);
            if (FAILED(hr))
                return hr;
            const String folder = FileSystemPath(generated).GetPath(true);
            if (!FileSystemPath(folder).Exists())
                return E_FAIL;
            m_workspaceName->put_PathName(BString(folder));
        } else {
            m_workspaceName.Reset();
            m_name.Empty();
        }
        m_fullName.Empty();
    }
    if (!m_fullName.IsEmpty() || attempts < 1)
        return E_FAIL;
    BString composed;
    HRESULT hr = get_FullName(&composed);
    return FAILED(hr) ? hr : VerifyWorkspace(attempts - 1);
}

HRESULT FunctionRasterDatasetName::FindDataset(IFunctionRasterDataset** dataset)
{
    if (!dataset)
        return E_POINTER;
    *dataset = nullptr;
    auto list = m_workspace.As<IRasterWorkspaceImpl>();
    if (m_fullName.IsEmpty() || !list)
        return E_FAIL;
    ComPtr<IRasterDataset> found;
    list->FindDataset(BString(m_fullName), found.Put());
    if (!found)
        return E_FAIL;
    return found->QueryInterface(IID_IFunctionRasterDataset, reinterpret_cast<void**>(dataset));
}

// ---- The definition ---------------------------------------------------------------------------

template <class T>
void FunctionRasterDatasetName::PassToOpenDataset(HRESULT (IFunctionRasterDataset2::*setter)(T*), T* object)
{
    ComPtr<IFunctionRasterDataset> found;
    FindDataset(found.Put());
    auto dataset = found.As<IFunctionRasterDataset2>();
    auto described = found.As<IDataset>();
    if (!dataset || !described)
        return;
    // Only the dataset this object names: a copy of the name shares the full name, and changing
    // the copy must not change a dataset that others opened through the original.
    ComPtr<IName> itsName;
    described->get_FullName(itsName.Put());
    if (IsSameObject(itsName.Get(), GetControllingUnknown()))
        (dataset.Get()->*setter)(object);
}

HRESULT FunctionRasterDatasetName::get_Function(IRasterFunction** function)
{
    if (!function)
        return E_POINTER;
    m_function.CopyTo(function);
    return S_OK;
}

HRESULT FunctionRasterDatasetName::putref_Function(IRasterFunction* function)
{
    if (function != m_function.Get())
        m_function = ComPtr<IRasterFunction>(function);
    PassToOpenDataset(&IFunctionRasterDataset2::putref_Function, function);
    return S_OK;
}

HRESULT FunctionRasterDatasetName::get_Arguments(IUnknown** arguments)
{
    if (!arguments)
        return E_POINTER;
    m_arguments.CopyTo(arguments);
    return S_OK;
}

HRESULT FunctionRasterDatasetName::putref_Arguments(IUnknown* arguments)
{
    if (arguments != m_arguments.Get())
        m_arguments = ComPtr<IUnknown>(arguments);
    PassToOpenDataset(&IFunctionRasterDataset2::putref_Arguments, arguments);
    return S_OK;
}

HRESULT FunctionRasterDatasetName::putref_Properties(IPropertySet* properties)
{
    m_properties = ComPtr<IPropertySet>(properties);
    return S_OK;
}

HRESULT FunctionRasterDatasetName::get_Properties(IPropertySet** properties)
{
    if (!properties)
        return E_POINTER;
    m_properties.CopyTo(properties);
    return S_OK;
}

HRESULT FunctionRasterDatasetName::put_BrowseName(BSTR browseName)
{
    return GuardedCall([&] {
        m_browseName = browseName;
        return S_OK;
    });
}

HRESULT FunctionRasterDatasetName::get_BrowseName(BSTR* browseName)
{
    return GetOutText(m_browseName.str(), browseName);
}

// ---- Stream form ------------------------------------------------------------------------------

HRESULT FunctionRasterDatasetName::SaveFunctionObject(IUnknown* object, IStream* stream, BOOL clearDirty)
{
    // An argument that cannot be converted fails the save: an empty record in its place would
    // report success and lose the argument.
    ComPtr<IUnknown> converted;
    const HRESULT hr = ConvertFunctionArgument(object, 0, converted.Put());
    return FAILED(hr) ? hr : SaveObject(converted.Get(), stream, clearDirty);
}

HRESULT FunctionRasterDatasetName::SaveArguments(IUnknown* arguments, IStream* stream, BOOL clearDirty)
{
    LONG count = 0;
    auto array = QueryTo<IArray>(arguments);
    if (array)
        array->get_Count(&count);
    HRESULT hr = AfStreamWriteValue(stream, count);
    if (SUCCEEDED(hr) && count <= 0)
        return SaveFunctionObject(arguments, stream, clearDirty);
    for (LONG index = 0; index < count && SUCCEEDED(hr); ++index) {
        ComPtr<IUnknown> element;
        hr = array->get_Element(index, element.Put());
        if (SUCCEEDED(hr))
            hr = SaveFunctionObject(element.Get(), stream, clearDirty);
    }
    return hr;
}

HRESULT FunctionRasterDatasetName::LoadArguments(IStream* stream, LONG count, ComPtr<IUnknown>* arguments)
{
    if (count < 1)
        return LoadObject(arguments->PutVoid(), IID_IUnknown, stream);
    // Each element takes at least an object record from the stream, so a count larger than the
    // stream holds ends at the first short read.
    ComPtr<IArray> array;
    HRESULT hr = CreateObject(CLSID_Array, &array);
    for (LONG index = 0; index < count && SUCCEEDED(hr); ++index) {
        ComPtr<IUnknown> element;
        hr = LoadObject(element.PutVoid(), IID_IUnknown, stream);
        if (SUCCEEDED(hr))
            hr = array->Add(element.Get());
    }
    if (SUCCEEDED(hr))
        *arguments = array.As<IUnknown>();
    return hr;
}

HRESULT FunctionRasterDatasetName::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_POINTER;
    return GuardedCall([&] {
        HRESULT hr = WriteSaveVersion(stream, c_supportedVersions);
        if (SUCCEEDED(hr))
            hr = m_name.Write(stream);
        if (SUCCEEDED(hr))
            hr = m_nameString.Write(stream);
        if (SUCCEEDED(hr))
            hr = m_category.Write(stream);
        if (SUCCEEDED(hr))
            hr = SaveObject(m_workspaceName.Get(), stream, clearDirty);
        if (SUCCEEDED(hr))
            hr = m_fullName.Write(stream);
        if (SUCCEEDED(hr))
            hr = SaveObject(m_function.Get(), stream, clearDirty);
        if (SUCCEEDED(hr))
            hr = SaveArguments(m_arguments.Get(), stream, clearDirty);
        if (SUCCEEDED(hr))
            hr = SaveFunctionObject(m_properties.Get(), stream, clearDirty);
        if (SUCCEEDED(hr))
            hr = m_browseName.Write(stream);
        if (SUCCEEDED(hr))
            hr = m_metadata.Write(stream);
        return hr;
    });
}

HRESULT FunctionRasterDatasetName::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    // The datasets held by the arguments load, and bind, as part of this chain.
    const StandInScope chain;
    return GuardedCall([&] {
        short version = 0;
        HRESULT hr = ReadVersion(stream, {.newest = c_newestVersion, .oldest = 0}, &version);
        if (SUCCEEDED(hr))
            hr = LoadFields(stream, version);
        if (SUCCEEDED(hr))
            KeepFileExtension();
        return hr;
    });
}

// Each field takes its new value as soon as it is read, so a failure keeps those read before it.
HRESULT FunctionRasterDatasetName::LoadFields(IStream* stream, short version)
{
    // Versions up to 3 carried the parent-table link of a dataset held in a table row.
    const bool tableLink = version <= 3;
    ComPtr<IUnknown> object;
    String columnName;
    LONG parentOID = -1;
    HRESULT hr = m_name.Read(stream);
    if (SUCCEEDED(hr))
        hr = m_nameString.Read(stream);
    if (SUCCEEDED(hr))
        hr = m_category.Read(stream);
    if (SUCCEEDED(hr))
        hr = LoadObject(object.PutVoid(), IID_IUnknown, stream);
    if (SUCCEEDED(hr))
        m_workspaceName = QueryTo<IWorkspaceName>(object.Get());
    if (SUCCEEDED(hr) && tableLink && SUCCEEDED(hr = columnName.Read(stream)))
        m_rasterColumnName = columnName;
    if (SUCCEEDED(hr))
        hr = m_fullName.Read(stream);
    if (SUCCEEDED(hr))
        m_fullNameFromStream = !m_fullName.IsEmpty();
    if (SUCCEEDED(hr) && tableLink && SUCCEEDED(hr = AfStreamReadValue(stream, &parentOID)))
        m_parentOID = parentOID;
    if (SUCCEEDED(hr) && tableLink)
        hr = LoadObject(object.PutVoid(), IID_IUnknown, stream);
    ComPtr<IRasterFunction> function;
    if (SUCCEEDED(hr))
        hr = LoadObject(function.PutVoid(), IID_IRasterFunction, stream);
    if (SUCCEEDED(hr))
        m_function = function;
    LONG count = 0;
    if (SUCCEEDED(hr) && version >= 2)
        hr = AfStreamReadValue(stream, &count);
    ComPtr<IUnknown> arguments;
    if (SUCCEEDED(hr))
        hr = LoadArguments(stream, count, &arguments);
    if (SUCCEEDED(hr))
        m_arguments = arguments;
    ComPtr<IPropertySet> properties;
    if (SUCCEEDED(hr) && version >= 3)
        hr = LoadObject(properties.PutVoid(), IID_IPropertySet, stream);
    if (SUCCEEDED(hr) && version >= 3)
        m_properties = properties;
    if (SUCCEEDED(hr) && (version == 3 || version == 4))
        hr = LoadObject(object.PutVoid(), IID_IUnknown, stream);  // a geometry no longer used
    if (SUCCEEDED(hr) && version >= 6)
        hr = m_browseName.Read(stream);
    if (SUCCEEDED(hr) && version >= 7)
        hr = m_metadata.Read(stream);
    return hr;
}

// A dataset file in a folder keeps an extension that names one; ".amd" files stay ".amd", so that
// the name still finds its file after a round trip. An empty full name stays empty: given an
// extension, it would replace the stored name with ".afr".
void FunctionRasterDatasetName::KeepFileExtension()
{
    toviWorkspaceType type = toviLocalDatabaseWorkspace;
    if (!m_workspaceName || m_fullName.IsEmpty() || m_workspaceName->get_Type(&type) != S_OK ||
        type != toviFileSystemWorkspace || IsFunctionDatasetFile(m_fullName))
        return;
    FileSystemPath path(m_fullName);
    path.SetExtension(L"afr");
    m_fullName = path.GetFullPath();
    m_name = path.GetFile();
}

// ---- Document versions ------------------------------------------------------------------------

HRESULT FunctionRasterDatasetName::IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported)
{
    return GetOut<VARIANT_BOOL>(version >= toviGravonVersion4 ? VARIANT_TRUE : VARIANT_FALSE, supported);
}

HRESULT FunctionRasterDatasetName::ConvertToSupportedObject(toviGravonVersion, IUnknown** converted)
{
    if (!converted)
        return E_POINTER;
    *converted = nullptr;
    return GuardedCall([&] {
        // A band's name stands for its dataset's.
        ComPtr<IFunctionRasterDatasetName> name = QueryTo<IFunctionRasterDatasetName>(GetControllingUnknown());
        if (auto band = QueryTo<IRasterBandName>(GetControllingUnknown())) {
            ComPtr<IDatasetName> dataset;
            band->get_RasterDatasetName(dataset.Put());
            name = QueryTo<IFunctionRasterDatasetName>(dataset.Get());
        }
        ComPtr<IUnknown> arguments;
        if (!name || FAILED(name->get_Arguments(arguments.Put())) || !arguments)
            return S_OK;
        ComPtr<ISet> names;
        ThrowIfFailed(CreateObject(CLSID_Set, &names));
        QueryMemberDatasetNames(arguments.Get(), 0, names.Get());
        *converted = FirstRasterDatasetName(names.Get()).Detach();
        return S_OK;
    });
}

// ---- XML form ---------------------------------------------------------------------------------

HRESULT FunctionRasterDatasetName::Serialize(IXMLSerializeData* data)
{
    if (!data)
        return E_INVALIDARG;
    return GuardedCall([&] {
        BString documentNamespace;
        data->get_DocumentNamespace(&documentNamespace);
        data->put_TypeName(c_xml_type_FunctionRasterDatasetName);
        data->put_TypeNamespace(documentNamespace);
        data->AddObject(c_xml_element_Function, m_function.Get());
        // Arguments or properties that cannot be converted fail the serialization, rather than
        // leave an empty element that reports success and loses them.
        ComPtr<IUnknown> converted;
        ThrowIfFailed(ConvertFunctionArgument(m_arguments.Get(), -1, converted.Put()));
        HRESULT hr = data->AddObject(c_xml_element_Arguments, converted.Get());
        if (FAILED(hr))
            return hr;
        ThrowIfFailed(ConvertFunctionArgument(m_properties.Get(), -1, converted.Put()));
        data->AddObject(c_xml_element_Properties, converted.Get());
        data->AddString(c_xml_element_Metadata, m_metadata);
        return S_OK;
    });
}

HRESULT FunctionRasterDatasetName::Deserialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    const StandInScope chain;
    return GuardedCall([&] {
        LONG index = -1;
        ComPtr<IUnknown> object;
        HRESULT hr = S_OK;
        if (data->Find(c_xml_element_Function, &index) == S_OK) {
            if (FAILED(hr = data->GetObject(index, c_xml_ns_tovi, c_xml_type_RasterFunction, object.Put())))
                return hr;
            m_function = QueryTo<IRasterFunction>(object.Get());
        }
        if (data->Find(c_xml_element_Arguments, &index) == S_OK) {
            if (FAILED(hr = data->GetObject(index, c_xml_ns_tovi, nullptr, object.Put())))
                return hr;
            // Arguments without an XML form of their own travel in a wrapper: the name holds
            // what it carries, or it could not bind them again.
            m_arguments = CarriedObject(object.Get());
        }
        if (data->Find(c_xml_element_Properties, &index) == S_OK) {
            if (FAILED(hr = data->GetObject(index, c_xml_ns_tovi, c_xml_type_PropertySet, object.Put())))
                return hr;
            m_properties = QueryTo<IPropertySet>(object.Get());
        }
        if (data->Find(c_xml_element_Metadata, &index) == S_OK) {
            BString text;
            if (FAILED(hr = data->GetString(index, &text)))
                return hr;
            m_metadata = text;
        }
        return S_OK;
    });
}

HRESULT FunctionRasterDatasetName::get_MinNamespaceSupported(BSTR* typeNamespace)
{
    return GetOutText(c_xml_ns_tovi_10, typeNamespace);
}

// ---- IRasterDatasetNameEx ---------------------------------------------------------------------

HRESULT FunctionRasterDatasetName::put_RasterID(LONG)
{
    return S_OK;
}

HRESULT FunctionRasterDatasetName::get_RasterID(LONG* id)
{
    return GetOut(m_parentOID, id);
}

HRESULT FunctionRasterDatasetName::put_RasterName(BSTR)
{
    return S_OK;
}

// A caller's BSTR is given NULL rather than left as it was, so that freeing it is always safe.
HRESULT FunctionRasterDatasetName::get_RasterName(BSTR* name)
{
    if (name)
        *name = nullptr;
    return S_OK;
}

HRESULT FunctionRasterDatasetName::put_RasterColumnName(BSTR name)
{
    return GuardedCall([&] {
        m_rasterColumnName = name;
        return S_OK;
    });
}

HRESULT FunctionRasterDatasetName::get_RasterColumnName(BSTR* name)
{
    return GetOutText(m_rasterColumnName.str(), name);
}

HRESULT FunctionRasterDatasetName::put_Identity(BSTR identity)
{
    return GuardedCall([&] {
        m_fullName = identity;
        m_name = identity;
        m_fullNameFromStream = false;
        return S_OK;
    });
}

HRESULT FunctionRasterDatasetName::get_Identity(BSTR* identity)
{
    return GetOutText(m_fullName.str(), identity);
}

HRESULT FunctionRasterDatasetName::put_ParentOID(LONG id)
{
    m_parentOID = id;
    return S_OK;
}

HRESULT FunctionRasterDatasetName::get_ParentOID(LONG* id)
{
    return GetOut(m_parentOID, id);
}

HRESULT FunctionRasterDatasetName::get_ParentTable(ITable** table)
{
    if (!table)
        return E_POINTER;
    *table = nullptr;
    ComPtr<IUnknown> opened;
    if (!m_parentTableName || m_parentTableName->Open(opened.Put()) != S_OK || !opened)
        return S_OK;
    return opened->QueryInterface(IID_ITable, reinterpret_cast<void**>(table));
}

HRESULT FunctionRasterDatasetName::putref_ParentTable(ITable* table)
{
    m_parentTableName = nullptr;
    if (!table)
        return S_OK;
    auto dataset = QueryTo<IDataset>(table);
    if (!dataset) {
        DebugQueryInterfaceFailed(IID_IDataset, E_POINTER);
        return E_POINTER;
    }
    return dataset->get_FullName(m_parentTableName.Put());
}

HRESULT FunctionRasterDatasetName::RenameTo(IName** renamed)
{
    if (!renamed)
        return E_POINTER;
    *renamed = nullptr;
    ComPtr<IUnknown> copy;
    if (FAILED(CopyUnderNewNames(static_cast<IName*>(this), GeneratedFullNameFor, &copy)) || !copy)
        return E_POINTER;
    return copy->QueryInterface(IID_IName, reinterpret_cast<void**>(renamed));
}

// ---- IMetadataEdit, INativeTypeInfo -----------------------------------------------------------

HRESULT FunctionRasterDatasetName::get_CanEditMetadata(VARIANT_BOOL* canEdit)
{
    return GetOut<VARIANT_BOOL>(VARIANT_TRUE, canEdit);
}

HRESULT FunctionRasterDatasetName::get_NativeType(INativeType** type)
{
    if (!type)
        return E_POINTER;
    *type = nullptr;
    HRESULT hr = VerifyWorkspace();
    if (FAILED(hr))
        return hr;
    auto workspace = m_workspace.As<IWorkspaceNativeTypeInfoImpl>();
    return workspace ? workspace->GetNativeType(toviDTRasterDataset, BString(m_name.c_str()), type) : S_FALSE;
}
