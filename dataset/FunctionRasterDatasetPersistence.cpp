// The persisted forms of the function raster dataset: its stream form, the ".afr" and ".amd" files
// that hold it, and its XML form.
//
// Stream form: int16 version (940 .. 944 read, 944 written); the function (object record); int32
// argument count and the arguments (FunctionRasterDatasetName::SaveArguments); the properties
// (object); [940 .. 943: int16 statistics flag, when -1 followed by int32 m and m pairs of
// statistics and histogram objects, band by band]; [943, 944: browse name (String)].
#include "dataset/FunctionRasterDataset.h"
#include "runtime/StreamVersion.h"
#include "dataset/FunctionRasterDatasetName.h"

#include "model/FunctionRasterXmlTypes.h"
#include "model/StandInBands.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/OutParameter.h"
#include "platform/framework/StreamNesting.h"
#include "platform/framework/xml/XmlNames.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterPaths.h"
#include "runtime/CreateObject.h"
#include "runtime/QueryOptional.h"
#include "runtime/RequireInterface.h"

namespace {

constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 944};
constexpr short c_oldestStreamVersion = 940;
constexpr short c_newestStreamVersion = 944;
// From this version on the browse name follows the properties.
constexpr short c_browseNameVersion = 943;
constexpr short c_statisticsFlagSet = -1;

bool HasStatisticsBlock(short version) { return version < 944; }

}  // namespace

// ---- IPersistStream ---------------------------------------------------------------------------

HRESULT FunctionRasterDataset::IsDirty()
{
    return S_OK;
}

HRESULT FunctionRasterDataset::GetSizeMax(ULARGE_INTEGER*)
{
    return S_OK;
}

HRESULT FunctionRasterDataset::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_POINTER;
    return GuardedCall([&] {
        HRESULT hr = WriteSaveVersion(stream, c_supportedVersions);
        if (SUCCEEDED(hr))
            hr = SaveObject(m_function.Get(), stream, clearDirty);
        if (SUCCEEDED(hr))
            hr = FunctionRasterDatasetName::SaveArguments(m_arguments.Get(), stream, clearDirty);
        if (SUCCEEDED(hr))
            hr = FunctionRasterDatasetName::SaveFunctionObject(m_properties.Get(), stream, clearDirty);
        if (SUCCEEDED(hr))
            hr = m_browseName.Write(stream);
        return hr;
    });
}

HRESULT FunctionRasterDataset::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    // An aggregating object may load in its own way.
    ComPtr<IFunctionRasterDatasetImpl> impl;
    if (const HRESULT hr = RequireInterface(Identity(), &impl); FAILED(hr))
        return hr;
    // A stream that fails to load leaves the dataset as it was, a permanent one permanent: its
    // definition is still what its file holds, and writing it back still reaches the file.
    const VARIANT_BOOL temporary = m_temporary;
    return LoadKeepingOnFailure([&](IStream* record) { return Save(record, FALSE); },
                                [&] { return impl->Load(stream, nullptr, VARIANT_FALSE); },
                                [&](IStream* record) {
                                    // A dataset that held no chain goes back to holding none.
                                    Close(false);
                                    m_browseName = {};
                                    const HRESULT hr = impl->Load(record, nullptr, VARIANT_FALSE);
                                    m_temporary = temporary;
                                    return hr;
                                });
}

HRESULT FunctionRasterDataset::Load(IStream* stream, IName* name, VARIANT_BOOL permanent)
{
    if (!stream)
        return E_POINTER;
    // The datasets held by the arguments load, and bind, as part of this one.
    const StandInScope chain;

    // The function, arguments and properties, then the binding.
    auto loadDefinition = [&] {
        ComPtr<IUnknown> function;
        ComPtr<IUnknown> arguments;
        ComPtr<IPropertySet> properties;
        LONG count = 0;
        HRESULT hr = LoadObject(function.PutVoid(), IID_IUnknown, stream);
        if (SUCCEEDED(hr))
            hr = AfStreamReadValue(stream, &count);
        if (SUCCEEDED(hr))
            hr = FunctionRasterDatasetName::LoadArguments(stream, count, &arguments);
        if (FAILED(hr))
            return hr;
        if (name)
            m_nameObject = QueryTo<IDatasetName>(name);
        if (FAILED(hr = LoadObject(properties.PutVoid(), IID_IPropertySet, stream)))
            return hr;
        if (auto impl = QueryTo<IFunctionRasterDatasetImpl>(Identity()))
            impl->Postload(m_nameObject.Get(), arguments.Get());
        if (function)
            return Init(QueryTo<IRasterFunction>(function.Get()).Get(), arguments.Get(), properties.Get());
        // A stream without a function defines no dataset: it must not pass for one that opened.
        return m_function ? S_OK : E_FAIL;
    };

    // The statistics and histograms of streams before 944, put on the bands they belong to.
    auto loadStatistics = [&] {
        short flag = 0;
        HRESULT hr = AfStreamReadValue(stream, &flag);
        if (FAILED(hr) || flag != c_statisticsFlagSet)
            return hr;
        LONG count = 0;
        if (FAILED(hr = AfStreamReadValue(stream, &count)))
            return hr;
        ComPtr<IRasterInfo2> info;
        if (count > 0 && FAILED(RequireInterface(m_outputInfo.Get(), &info)))
            return E_POINTER;
        for (LONG band = 0; band < count; ++band) {
            ComPtr<IRasterStatistics> statistics;
            ComPtr<IRasterHistogram> histogram;
            if (FAILED(hr = LoadObject(statistics.PutVoid(), IID_IRasterStatistics, stream)) ||
                FAILED(hr = LoadObject(histogram.PutVoid(), IID_IRasterHistogram, stream)))
                return hr;
            // Pairs beyond the last band have no band to go to: they are read and dropped.
            if (band >= static_cast<LONG>(m_bands.size()))
                continue;
            info->putref_Statistics(band, statistics.Get());
            info->putref_Histogram(band, histogram.Get());
            RefreshBand(band);
        }
        return S_OK;
    };

    return GuardedCall([&] {
        short version = 0;
        HRESULT hr = ReadVersion(stream, {.newest = c_newestStreamVersion, .oldest = c_oldestStreamVersion}, &version);
        if (FAILED(hr))
            return hr;
        hr = loadDefinition();
        if (SUCCEEDED(hr) && HasStatisticsBlock(version))
            hr = loadStatistics();
        BString browseName;
        // The dataset's own browse name; the name object keeps the one it was given.
        if (SUCCEEDED(hr) && version >= c_browseNameVersion && SUCCEEDED(hr = browseName.Read(stream)))
            m_browseName = static_cast<BSTR>(browseName);
        if (SUCCEEDED(hr))
            m_temporary = permanent ? VARIANT_FALSE : VARIANT_TRUE;
        return hr;
    });
}

// ---- Dataset files ----------------------------------------------------------------------------

HRESULT FunctionRasterDataset::get_DatasetFormat(BSTR* format)
{
    return GetOutText(L"AFR", format);
}

HRESULT FunctionRasterDataset::Postload(IDatasetName*, IUnknown*)
{
    return S_OK;
}

HRESULT FunctionRasterDataset::BasicOpenFromFile(LPCWSTR path)
{
    return OpenFromFile(path);
}

HRESULT FunctionRasterDataset::OpenFromFile(LPCWSTR path)
{
    if (!path)
        return E_INVALIDARG;
    ClearSubdatasetsInfo();
    // Other paths name the products of sensor metadata files.
    if (!IsFunctionDatasetFile(path)) {
        m_fromFile = false;
        return OpenFromSensorMetFile(path);
    }
    // A file whose chain names the file again, directly or through others, fails to open.
    const ChainVisit visit(Identity(), ChainVisit::KeyOf(path), ChainVisit::Kind::OpenFile, true);
    if (!visit.Entered())
        return TOVI_E_CHAIN_LEADS_BACK;
    // A dataset file is a stream of its own, which may nest as deep as any stream from others
    // however deep the reading of the chain that names it has come: a dataset held in the
    // arguments of another is bound while that one is read, and the files it names are read
    // within that reading. The files that nest are bounded by the chain guard, the depth of all
    // reads together by the hard cap.
    const StreamNesting::Allowance ownNesting(StreamNesting::Depth() + StreamNesting::kMaxDepth);
    return visit.Outcome(GuardedCall([&] {
        ComPtr<IBlobStream> file;
        HRESULT hr = CreateObject(CLSID_FileStream, &file);
        if (SUCCEEDED(hr))
            hr = file->LoadFromFile(BString(path));
        if (FAILED(hr))
            return hr;
        // The dataset stands for the file once its bytes are in: a file that does not load
        // leaves the dataset as it was, to its walks down chains too.
        m_fromFile = true;
        m_nameObject.Reset();
        m_path.Empty();
        m_name.Empty();
        ComPtr<IObjectStream> objects;
        ComPtr<IFunctionRasterDatasetName> name;
        ComPtr<IFunctionRasterDatasetImpl> impl;
        if (SUCCEEDED(hr = CreateObject(CLSID_ObjectStream, &objects)))
            hr = objects->putref_Stream(file.Get());
        if (SUCCEEDED(hr))
            hr = CreateObject(CLSID_FunctionRasterDatasetName, &name);
        if (SUCCEEDED(hr))
            hr = RequireInterface(Identity(), &impl);
        if (FAILED(hr))
            return hr;
        name->put_FullName(BString(path));
        hr = impl->Load(objects.Get(), name.As<IName>().Get(), VARIANT_TRUE);
        return FAILED(hr) ? hr : S_OK;
    }));
}

HRESULT FunctionRasterDataset::SaveTo(LPCWSTR name, IWorkspace* workspace)
{
    if (!workspace) {
        m_temporary = VARIANT_FALSE;
        return S_OK;
    }
    if (!name)
        return E_INVALIDARG;
    return GuardedCall([&] {
        BString folder;
        HRESULT hr = workspace->get_PathName(&folder);
        if (FAILED(hr))
            return hr;
        FileSystemPath destination(folder);
        destination.AppendFile(FileSystemPath(name).GetFile());
        // The form is made in memory first: a dataset that fails to save leaves the file as it was.
        ComPtr<IBlobStream> bytes;
        ComPtr<IObjectStream> objects;
        ComPtr<IPersistStream> persist;
        if (SUCCEEDED(hr = CreateObject(CLSID_MemoryBlobStream, &bytes)) &&
            SUCCEEDED(hr = CreateObject(CLSID_ObjectStream, &objects)))
            hr = objects->putref_Stream(bytes.Get());
        if (SUCCEEDED(hr))
            hr = RequireInterface(Identity(), &persist);
        if (SUCCEEDED(hr))
            hr = persist->Save(objects.Get(), TRUE);
        if (SUCCEEDED(hr))
            hr = bytes->SaveToFile(BString(destination));
        if (SUCCEEDED(hr))
            m_temporary = VARIANT_FALSE;
        return hr;
    });
}

HRESULT FunctionRasterDataset::CanSaveAs(BSTR format, VARIANT_BOOL* canSave)
{
    if (!canSave)
        return E_POINTER;
    if (IsDatasetFileFormat(format)) {
        *canSave = VARIANT_TRUE;
        return S_OK;
    }
    // Any other format is one the pixels are saved in: what a raster of the platform can be saved as.
    ComPtr<ISaveAs> raster;
    HRESULT hr = CreateObject(CLSID_GenericRaster, &raster);
    return FAILED(hr) ? hr : raster->CanSaveAs(format, canSave);
}

// ---- IDocumentVersionSupport ------------------------------------------------------------------

HRESULT FunctionRasterDataset::IsSupportedAtVersion(toviGravonVersion version, VARIANT_BOOL* supported)
{
    return GetOut<VARIANT_BOOL>(version >= toviGravonVersion4 ? VARIANT_TRUE : VARIANT_FALSE, supported);
}

HRESULT FunctionRasterDataset::ConvertToSupportedObject(toviGravonVersion, IUnknown** converted)
{
    return GetOut<IUnknown*>(nullptr, converted);
}

// ---- XML form ---------------------------------------------------------------------------------

HRESULT FunctionRasterDataset::Serialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    return GuardedCall([&] {
        BString documentNamespace;
        data->get_DocumentNamespace(&documentNamespace);
        data->put_TypeName(c_xml_type_FunctionRasterDataset);
        data->put_TypeNamespace(documentNamespace);
        data->AddObject(c_xml_element_Function, m_function.Get());
        ComPtr<IUnknown> converted;
        ConvertFunctionArgument(m_arguments.Get(), -1, converted.Put());
        data->AddObject(c_xml_element_Arguments, converted.Get());
        ConvertFunctionArgument(m_properties.Get(), -1, converted.Put());
        data->AddObject(c_xml_element_Properties, converted.Get());
        return S_OK;
    });
}

HRESULT FunctionRasterDataset::Deserialize(IXMLSerializeData* data)
{
    if (!data)
        return E_POINTER;
    const StandInScope chain;
    return GuardedCall([&] {
        struct Element {
            const wchar_t* name;
            const wchar_t* type;
            ComPtr<IUnknown> object;
        };
        Element elements[] = {{c_xml_element_Function, c_xml_type_RasterFunction, {}},
                              {c_xml_element_Arguments, nullptr, {}},
                              {c_xml_element_Properties, c_xml_type_PropertySet, {}}};
        for (Element& element : elements) {
            LONG index = -1;
            if (data->Find(element.name, &index) != S_OK)
                continue;
            if (HRESULT hr = data->GetObject(index, c_xml_ns_tovi, element.type, element.object.Put()); FAILED(hr))
                return hr;
        }
        const ComPtr<IUnknown> arguments = CarriedObject(elements[1].object.Get());
        return Init(QueryOptional<IRasterFunction>(elements[0].object.Get()).Get(), arguments.Get(),
                    QueryOptional<IPropertySet>(elements[2].object.Get()).Get());
    });
}

HRESULT FunctionRasterDataset::get_MinNamespaceSupported(BSTR* typeNamespace)
{
    return GetOutText(c_xml_ns_tovi_10, typeNamespace);
}
