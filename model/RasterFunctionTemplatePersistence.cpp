// The stream form of the template and its XML forms: the element form, whole documents in a
// string or a file.
#include "model/RasterFunctionTemplate.h"

#include "platform/framework/AfStream.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/ScopedWorkingDirectory.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "platform/framework/xml/XmlNamespaceUtil.h"
#include "platform/framework/xml/XmlNames.h"
#include "platform/raster/ForeachDataset.h"
#include "platform/raster/FunctionArgumentUtil.h"

namespace {

// The smallest object record: a class identifier and a 32-bit length.
constexpr ULONGLONG c_minimumRecordSize = sizeof(GUID) + sizeof(LONG);

// Runs the steps in order while they succeed; the first failure is the answer.
template <class... Steps>
HRESULT InOrder(Steps&&... steps)
{
    HRESULT hr = S_OK;
    ((hr = SUCCEEDED(hr) ? steps() : hr), ...);
    return FAILED(hr) ? hr : S_OK;
}

// The string element name into field when present; absent leaves field as it was.
HRESULT ReadString(IXMLSerializeData* data, LPCWSTR name, String& field)
{
    LONG index = -1;
    if (data->Find(name, &index) != S_OK)
        return S_OK;
    BString text;
    HRESULT hr = data->GetString(index, &text);
    if (SUCCEEDED(hr))
        field = static_cast<BSTR>(text);
    return hr;
}

// The object of element name (typeName when it names no type of its own). S_FALSE and NULL when
// the element is absent.
HRESULT ReadObject(IXMLSerializeData* data, LPCWSTR name, LPCWSTR typeName, ComPtr<IUnknown>* object)
{
    LONG index = -1;
    if (data->Find(name, &index) != S_OK)
        return S_FALSE;
    return data->GetObject(index, c_bstr_xml_ns_tovi, typeName, object->Put());
}

// object asked for I; the debug line for a refusal other than E_NOINTERFACE.
template <class I>
ComPtr<I> Query(IUnknown* object)
{
    ComPtr<I> result;
    if (object) {
        const HRESULT hr = object->QueryInterface(IidOf<I>::value, result.PutVoid());
        if (FAILED(hr) && hr != E_NOINTERFACE)
            DebugQueryInterfaceFailed(IidOf<I>::value, hr);
    }
    return result;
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
        HRESULT hr = InOrder([&] { return AfStreamWriteValue(stream, version); },
                             [&] { return m_name.Write(stream); },
                             [&] { return SaveObject(m_function.Get(), stream, clearDirty); },
                             [&] { return SaveArguments(stream, clearDirty); });
        if (SUCCEEDED(hr) && version > 1)
            hr = InOrder([&] { return m_description.Write(stream); },
                         [&] { return SaveObject(m_aliases.Get(), stream, clearDirty); });
        if (SUCCEEDED(hr) && version > 2)
            hr = m_help.Write(stream);
        if (SUCCEEDED(hr) && version > 3)
            hr = InOrder([&] { return AfStreamWriteValue(stream, static_cast<LONG>(m_type)); },
                         [&] { return m_thumbnail.Write(stream, false); },
                         [&] { return m_definitionExpression.Write(stream); },
                         [&] { return m_groupFieldName.Write(stream); },
                         [&] { return m_tagFieldName.Write(stream); });
        return hr;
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
    HRESULT hr = BasicFunction::Load(stream);
    short version = 0;
    if (SUCCEEDED(hr))
        hr = ReadVersion(stream, c_newestReadVersion, &version);
    if (FAILED(hr))
        return hr;
    return GuardedCall([&] {
        ComPtr<IUnknown> function;
        ComPtr<IUnknown> arguments;
        HRESULT hr = InOrder([&] { return m_name.Read(stream); },
                             [&] { return LoadObject(function.PutVoid(), IID_IUnknown, stream); },
                             [&] { return LoadArguments(stream, &arguments); });
        if (FAILED(hr))
            return hr;
        putref_Function(QueryTo<IRasterFunction>(function.Get()).Get());
        putref_Arguments(arguments.Get());
        LoadProperties();
        if (version >= 2) {
            ComPtr<IStringArray> aliases;
            hr = InOrder([&] { return m_description.Read(stream); },
                         [&] { return LoadObject(aliases.PutVoid(), IID_IStringArray, stream); });
            if (FAILED(hr))
                return hr;
            m_aliases = aliases;
        }
        if (version >= 3)
            hr = m_help.Read(stream);
        if (SUCCEEDED(hr) && version >= 4) {
            LONG type = 0;
            hr = InOrder([&] { return AfStreamReadValue(stream, &type); },
                         [&] {
                             m_type = static_cast<toviRasterFunctionTemplateType>(type);
                             return m_thumbnail.Read(stream);
                         },
                         [&] { return m_definitionExpression.Read(stream); },
                         [&] { return m_groupFieldName.Read(stream); },
                         [&] { return m_tagFieldName.Read(stream); });
        }
        if (SUCCEEDED(hr) && version >= 5) {
            String later;
            hr = later.Read(stream);
        }
        return FAILED(hr) ? hr : S_OK;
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

    // Each record takes some bytes: a count the stream cannot hold is refused before any work.
    ULONGLONG remaining = 0;
    hr = AfStreamRemaining(stream, &remaining);
    if (FAILED(hr))
        return hr;
    if (static_cast<ULONGLONG>(count) > remaining / c_minimumRecordSize)
        return E_FAIL;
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
        ComPtr<IUnknown> arguments;
        // A failing write would leave a document that reads back as another template: it is
        // answered rather than ignored.
        HRESULT hr = InOrder(
            [&] { return data->put_TypeName(c_xmlType); },
            [&] { return data->put_TypeNamespace(documentNamespace ? static_cast<BSTR>(documentNamespace) : L""); },
            [&] { return data->AddString(c_xml_element_Name, m_name); },
            [&] { return data->AddString(c_xml_element_Description, m_description); },
            [&] { return data->AddObject(c_xml_element_Function, m_function.Get()); },
            [&] { return m_templateArguments ? ConvertFunctionArgument(m_templateArguments.Get(), -1, arguments.Put()) : S_OK; },
            [&] { return arguments ? data->AddObject(c_xml_element_Arguments, arguments.Get()) : S_OK; },
            [&] { return m_aliases ? data->AddObject(c_xml_element_Aliases, m_aliases.Get()) : S_OK; });
        if (SUCCEEDED(hr) && !minimum)
            hr = InOrder([&] { return data->AddString(c_xml_element_Help, m_help); },
                         [&] { return data->AddInteger(c_xml_element_Type, m_type); },
                         [&] { return data->AddVariant(c_xml_element_Thumbnail, m_thumbnail); },
                         [&] { return data->AddString(c_xml_element_Definition, m_definitionExpression); },
                         [&] { return data->AddString(c_xml_element_Group, m_groupFieldName); },
                         [&] { return data->AddString(c_xml_element_Tag, m_tagFieldName); },
                         [&] { return data->AddString(c_xml_element_Base64Thumbnail, m_thumbnailEx); });
        return hr;
    });
}

HRESULT RasterFunctionTemplate::Deserialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    return GuardedCall([&] {
        ComPtr<IUnknown> function;
        ComPtr<IUnknown> arguments;
        ComPtr<IUnknown> aliases;
        HRESULT hr = InOrder(
            [&] { return ReadString(data, c_xml_element_Name, m_name); },
            [&] { return ReadString(data, c_xml_element_Description, m_description); },
            [&] {
                HRESULT hr = ReadObject(data, c_xml_element_Function, c_xml_type_RasterFunction, &function);
                if (hr == S_OK)
                    putref_Function(Query<IRasterFunction>(function.Get()).Get());
                return hr;
            },
            [&] {
                HRESULT hr = ReadObject(data, c_xml_element_Arguments, c_xml_type_RasterFunctionArguments, &arguments);
                if (hr == S_OK)
                    putref_Arguments(arguments.Get());
                return hr;
            },
            [&] {
                HRESULT hr = ReadObject(data, c_xml_element_Aliases, c_xml_type_ArrayOfString, &aliases);
                if (hr == S_OK)
                    m_aliases = QueryTo<IStringArray>(aliases.Get());
                return hr;
            },
            [&] { return ReadString(data, c_xml_element_Help, m_help); },
            [&] {
                LONG index = -1;
                LONG type = 0;
                if (data->Find(c_xml_element_Type, &index) != S_OK)
                    return S_OK;
                HRESULT hr = data->GetInteger(index, &type);
                if (SUCCEEDED(hr))
                    m_type = static_cast<toviRasterFunctionTemplateType>(type);
                return hr;
            },
            [&] {
                LONG index = -1;
                if (data->Find(c_xml_element_Thumbnail, &index) != S_OK)
                    return S_OK;
                Variant thumbnail;
                HRESULT hr = data->GetVariant(index, &thumbnail);
                if (SUCCEEDED(hr))
                    m_thumbnail = thumbnail;
                return hr;
            },
            [&] { return ReadString(data, c_xml_element_Definition, m_definitionExpression); },
            [&] { return ReadString(data, c_xml_element_Group, m_groupFieldName); },
            [&] { return ReadString(data, c_xml_element_Tag, m_tagFieldName); },
            [&] { return ReadString(data, c_xml_element_Base64Thumbnail, m_thumbnailEx); });
        return hr;
    });
}

// ---- Whole documents ----------------------------------------------------------------------------------

HRESULT RasterFunctionTemplate::SaveToString(BSTR* xml)
{
    return SaveAsXmlString(static_cast<IRasterFunctionTemplate5*>(this), c_xmlType, xml);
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
            hr = SaveAsXmlFile(static_cast<IRasterFunctionTemplate5*>(this), c_xmlType, path);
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
    ComPtr<IXMLReader> reader;
    ComPtr<IXMLSerializer> serializer;
    ComPtr<IUnknown> object;
    HRESULT hr = InOrder([&] { return CreateRunningObject(CLSID_XMLReader, IID_IXMLReader, reader.PutVoid()); },
                         [&] { return reader->ReadFrom(QueryTo<IStream>(stream).Get()); },
                         [&] {
                             return CreateRunningObject(CLSID_TOVI_XMLSerializer, IID_IXMLSerializer,
                                                        serializer.PutVoid());
                         },
                         [&] { return serializer->ReadObject(reader.Get(), nullptr, 0, object.Put()); });
    return FAILED(hr) ? hr : Assign(QueryTo<IRasterFunctionTemplate>(object.Get()).Get());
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
