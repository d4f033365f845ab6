// The stream form of the template and its XML forms: the element form, whole documents in a
// string or a file.
#include "model/RasterFunctionTemplate.h"
#include "model/StandInBands.h"

#include "platform/framework/AfStream.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/ScopedWorkingDirectory.h"
#include "platform/framework/XmlValue.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "platform/framework/xml/XmlNamespaceUtil.h"
#include "platform/framework/xml/XmlNames.h"
#include "platform/raster/ForeachDataset.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "runtime/QueryOptional.h"

namespace {

// The object of element name (typeName when it names no type of its own); true when the reader
// answered S_OK, false when the element is absent. Throws a failure.
bool ReadObject(IXMLSerializeData* data, LPCWSTR name, LPCWSTR typeName, ComPtr<IUnknown>* object)
{
    const LONG index = xml_value::Find(data, name);
    if (index < 0)
        return false;
    const HRESULT hr = data->GetObject(index, c_bstr_xml_ns_tovi, typeName, object->Put());
    ThrowIfFailed(hr);
    return hr == S_OK;
}

}  // namespace

// ---- Stream form --------------------------------------------------------------------------------------

HRESULT RasterFunctionTemplate::Save(IStream* stream, BOOL clearDirty)
{
    HRESULT hr = BasicFunction::Save(stream, clearDirty);
    if (FAILED(hr))
        return hr;
    const short version = SaveVersion(stream, c_supportedVersions);
    if (version <= 0)
        return E_FAIL;
    return GuardedCall([&] {
        ThrowIfFailed(AfStreamWriteValue(stream, version));
        ThrowIfFailed(m_name.Write(stream));
        ThrowIfFailed(SaveObject(m_function.Get(), stream, clearDirty));
        ThrowIfFailed(SaveArguments(stream, clearDirty));
        if (version > 1) {
            ThrowIfFailed(m_description.Write(stream));
            ThrowIfFailed(SaveObject(m_aliases.Get(), stream, clearDirty));
        }
        if (version > 2)
            ThrowIfFailed(m_help.Write(stream));
        if (version > 3) {
            ThrowIfFailed(AfStreamWriteValue(stream, static_cast<LONG>(m_type)));
            ThrowIfFailed(m_thumbnail.Write(stream, false));
            ThrowIfFailed(m_definitionExpression.Write(stream));
            ThrowIfFailed(m_groupFieldName.Write(stream));
            ThrowIfFailed(m_tagFieldName.Write(stream));
        }
        return S_OK;
    });
}

// The count of an array of arguments (0 for one arguments object), then the objects. One
// arguments object carries the free properties with it.
HRESULT RasterFunctionTemplate::SaveArguments(IStream* stream, BOOL clearDirty)
{
    ComPtr<IArray> array = m_templateArguments.As<IArray>();
    LONG count = 0;
    HRESULT hr = array ? array->get_Count(&count) : S_OK;
    if (SUCCEEDED(hr))
        hr = AfStreamWriteValue(stream, count);
    if (FAILED(hr))
        return hr;
    if (count <= 0) {
        SaveProperties();
        return SaveFunctionObject(m_templateArguments.Get(), stream, clearDirty);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IUnknown> element;
        hr = array->get_Element(i, element.Put());
        if (SUCCEEDED(hr))
            hr = SaveFunctionObject(element.Get(), stream, clearDirty);
    }
    return hr;
}

HRESULT RasterFunctionTemplate::SaveFunctionObject(IUnknown* object, IStream* stream, BOOL clearDirty)
{
    ComPtr<IUnknown> converted;
    HRESULT hr = ConvertFunctionArgument(object, 0, converted.Put());
    return FAILED(hr) ? hr : SaveObject(converted.Get(), stream, clearDirty);
}

HRESULT RasterFunctionTemplate::SaveProperties()
{
    ComPtr<IRasterFunctionArguments> arguments = m_templateArguments.As<IRasterFunctionArguments>();
    if (arguments && m_properties)
        GuardedCall([&] { return arguments->PutValue(c_PropertiesArgument, Variant(m_properties.As<IUnknown>().Get())); });
    return S_OK;
}

HRESULT RasterFunctionTemplate::LoadProperties()
{
    ComPtr<IRasterFunctionArguments> arguments = m_templateArguments.As<IRasterFunctionArguments>();
    if (!arguments)
        return S_OK;
    Variant value;
    arguments->GetValue(c_PropertiesArgument, &value);
    if (value.vt == VT_UNKNOWN) {
        m_properties = QueryTo<IPropertySet>(value.punkVal);
        arguments->Remove(c_PropertiesArgument);
    }
    return S_OK;
}

HRESULT RasterFunctionTemplate::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    // The datasets held by the arguments load, and bind, as part of this chain.
    const StandInScope chain;
    // A failed Load keeps nothing it read: fields of one record over fields of another would
    // make a template no Save ever wrote. The objects held are kept themselves, not a saved copy
    // of them: the arguments object replaced is never written to, and a failure hands back the
    // very objects held before.
    auto fields = LoadedFields();
    const auto before = std::apply([](const auto&... field) { return std::make_tuple(field...); }, fields);
    const HRESULT hr = LoadFields(stream);
    if (FAILED(hr))
        fields = before;
    return hr;
}

HRESULT RasterFunctionTemplate::LoadFields(IStream* stream)
{
    HRESULT hr = BasicFunction::Load(stream);
    short version = 0;
    if (SUCCEEDED(hr))
        hr = ReadVersion(stream, {.newest = c_newestReadVersion}, &version);
    if (FAILED(hr))
        return hr;
    return GuardedCall([&] {
        ComPtr<IUnknown> function;
        ComPtr<IUnknown> arguments;
        ThrowIfFailed(m_name.Read(stream));
        ThrowIfFailed(LoadObject(function.PutVoid(), IID_IUnknown, stream));
        ThrowIfFailed(LoadArguments(stream, &arguments));
        putref_Function(QueryTo<IRasterFunction>(function.Get()).Get());
        putref_Arguments(arguments.Get());
        LoadProperties();
        if (version >= 2) {
            ComPtr<IStringArray> aliases;
            ThrowIfFailed(m_description.Read(stream));
            ThrowIfFailed(LoadObject(aliases.PutVoid(), IID_IStringArray, stream));
            m_aliases = aliases;
        }
        if (version >= 3)
            ThrowIfFailed(m_help.Read(stream));
        if (version >= 4) {
            LONG type = 0;
            ThrowIfFailed(AfStreamReadValue(stream, &type));
            m_type = static_cast<toviRasterFunctionTemplateType>(type);
            ThrowIfFailed(m_thumbnail.Read(stream));
            ThrowIfFailed(m_definitionExpression.Read(stream));
            ThrowIfFailed(m_groupFieldName.Read(stream));
            ThrowIfFailed(m_tagFieldName.Read(stream));
        }
        if (version >= 5) {
            String later;
            ThrowIfFailed(later.Read(stream));
        }
        return S_OK;
    });
}

// One arguments object, or an array of the count objects that follow.
HRESULT RasterFunctionTemplate::LoadArguments(IStream* stream, ComPtr<IUnknown>* arguments)
{
    LONG count = 0;
    HRESULT hr = AfStreamReadValue(stream, &count);
    if (FAILED(hr))
        return hr;
    if (count <= 0)
        return LoadObject(arguments->PutVoid(), IID_IUnknown, stream);
    // The array grows only by records read, each of which takes at least its head from the
    // stream, so a count larger than the stream holds ends at the first record missing.
    ComPtr<IArray> array;
    hr = CreateRunningObject(CLSID_Array, IID_IArray, array.PutVoid());
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IUnknown> element;
        hr = LoadObject(element.PutVoid(), IID_IUnknown, stream);
        if (SUCCEEDED(hr))
            hr = array->Add(element.Get());
    }
    if (FAILED(hr))
        return hr;
    *arguments = array.As<IUnknown>();
    return S_OK;
}

// ---- XML element form ---------------------------------------------------------------------------------

HRESULT RasterFunctionTemplate::Serialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    return GuardedCall([&] {
        const BString documentNamespace = XmlNamespaceUtil::GetDocumentNamespace(data);
        const bool minimum =
            documentNamespace && String(static_cast<BSTR>(documentNamespace)).CompareNoCase(c_xml_ns_tovi_10) == 0;
        // A failing write would leave a document that reads back as another template: it is
        // answered rather than ignored.
        ThrowIfFailed(data->put_TypeName(XmlTypeOfRow()));
        ThrowIfFailed(data->put_TypeNamespace(documentNamespace ? static_cast<BSTR>(documentNamespace) : L""));
        ThrowIfFailed(data->AddString(c_xml_element_Name, m_name));
        ThrowIfFailed(data->AddString(c_xml_element_Description, m_description));
        ThrowIfFailed(data->AddObject(c_xml_element_Function, m_function.Get()));
        ComPtr<IUnknown> arguments;
        if (m_templateArguments)
            ThrowIfFailed(ConvertFunctionArgument(m_templateArguments.Get(), -1, arguments.Put()));
        if (arguments)
            ThrowIfFailed(data->AddObject(c_xml_element_Arguments, arguments.Get()));
        if (m_aliases)
            ThrowIfFailed(data->AddObject(c_xml_element_Aliases, m_aliases.Get()));
        if (minimum)
            return S_OK;
        ThrowIfFailed(data->AddString(c_xml_element_Help, m_help));
        ThrowIfFailed(data->AddInteger(c_xml_element_Type, m_type));
        ThrowIfFailed(data->AddVariant(c_xml_element_Thumbnail, m_thumbnail));
        ThrowIfFailed(data->AddString(c_xml_element_Definition, m_definitionExpression));
        ThrowIfFailed(data->AddString(c_xml_element_Group, m_groupFieldName));
        ThrowIfFailed(data->AddString(c_xml_element_Tag, m_tagFieldName));
        ThrowIfFailed(data->AddString(c_xml_element_Base64Thumbnail, m_thumbnailEx));
        return S_OK;
    });
}

HRESULT RasterFunctionTemplate::Deserialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    const StandInScope chain;
    return GuardedCall([&] {
        ComPtr<IUnknown> function;
        ComPtr<IUnknown> arguments;
        ComPtr<IUnknown> aliases;
        xml_value::Read(data, c_xml_element_Name, &m_name);
        xml_value::Read(data, c_xml_element_Description, &m_description);
        if (ReadObject(data, c_xml_element_Function, c_xml_type_RasterFunction, &function))
            putref_Function(QueryOptional<IRasterFunction>(function.Get()).Get());
        if (ReadObject(data, c_xml_element_Arguments, c_xml_type_RasterFunctionArguments, &arguments))
            putref_Arguments(arguments.Get());
        if (ReadObject(data, c_xml_element_Aliases, c_xml_type_ArrayOfString, &aliases))
            m_aliases = QueryTo<IStringArray>(aliases.Get());
        xml_value::Read(data, c_xml_element_Help, &m_help);
        if (const LONG index = xml_value::Find(data, c_xml_element_Type); index >= 0) {
            LONG type = 0;
            ThrowIfFailed(data->GetInteger(index, &type));
            m_type = static_cast<toviRasterFunctionTemplateType>(type);
        }
        if (const LONG index = xml_value::Find(data, c_xml_element_Thumbnail); index >= 0) {
            Variant thumbnail;
            ThrowIfFailed(data->GetVariant(index, &thumbnail));
            m_thumbnail = thumbnail;
        }
        xml_value::Read(data, c_xml_element_Definition, &m_definitionExpression);
        xml_value::Read(data, c_xml_element_Group, &m_groupFieldName);
        xml_value::Read(data, c_xml_element_Tag, &m_tagFieldName);
        xml_value::Read(data, c_xml_element_Base64Thumbnail, &m_thumbnailEx);
        return S_OK;
    });
}

// ---- Whole documents ----------------------------------------------------------------------------------

HRESULT RasterFunctionTemplate::SaveToString(BSTR* xml)
{
    return SaveAsXmlString(static_cast<IRasterFunctionTemplate5*>(this), XmlTypeOfRow(), xml);
}

HRESULT RasterFunctionTemplate::LoadFromString(LPCWSTR xml)
{
    ComPtr<IXMLStream> stream;
    HRESULT hr = CreateRunningObject(CLSID_XMLStream, IID_IXMLStream, stream.PutVoid());
    if (SUCCEEDED(hr))
        hr = stream->LoadFromString(xml);
    if (SUCCEEDED(hr))
        hr = stream->Reset();
    return FAILED(hr) ? hr : LoadFromStream(stream.Get());
}

HRESULT RasterFunctionTemplate::SaveToFile(LPCWSTR path)
{
    if (!path)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const String folder = FileSystemPath(path).GetPath(true);
        HRESULT hr = SetBasePaths(folder);
        if (SUCCEEDED(hr))
            hr = SaveAsXmlFile(static_cast<IRasterFunctionTemplate5*>(this), XmlTypeOfRow(), path);
        // The base paths are cleared also after a failed save, so that the names inside do not
        // keep a folder they were never written for.
        const HRESULT cleared = SetBasePaths(String());
        return FAILED(hr) ? hr : cleared;
    });
}

HRESULT RasterFunctionTemplate::LoadFromFile(LPCWSTR path)
{
    if (!path)
        return E_INVALIDARG;
    return GuardedCall([&] {
        ComPtr<IXMLStream> stream;
        HRESULT hr = CreateRunningObject(CLSID_XMLStream, IID_IXMLStream, stream.PutVoid());
        // The file is read by the path as given before the working directory changes, so that
        // a relative path names the file the caller meant.
        if (SUCCEEDED(hr))
            hr = stream->LoadFromFile(path);
        if (FAILED(hr))
            return hr;
        RasterUtil::ScopedWorkingDirectory workingDirectory(FileSystemPath(path).GetPath(false));
        hr = stream->Reset();
        return FAILED(hr) ? hr : LoadFromStream(stream.Get());
    });
}

HRESULT RasterFunctionTemplate::LoadFromStream(IXMLStream* stream)
{
    return GuardedCall([&] {
        auto reader = CreateObject<IXMLReader>(CLSID_XMLReader);
        ThrowIfFailed(reader->ReadFrom(QueryTo<IStream>(stream).Get()));
        auto serializer = CreateObject<IXMLSerializer>(CLSID_TOVI_XMLSerializer);
        ComPtr<IUnknown> object;
        ThrowIfFailed(serializer->ReadObject(reader.Get(), nullptr, 0, object.Put()));
        return Assign(QueryTo<IRasterFunctionTemplate>(object.Get()).Get());
    });
}

// Every dataset name of the chain takes basePath; the template's own base path stays.
HRESULT RasterFunctionTemplate::SetBasePaths(const String& basePath)
{
    const String own = m_basePath;
    RasterUtil::SetBasePathOperator setBasePath{BString(basePath.c_str())};
    const HRESULT hr = ForeachDatasetName(static_cast<IRasterFunctionTemplate5*>(this), &setBasePath);
    m_basePath = own;
    return hr;
}
