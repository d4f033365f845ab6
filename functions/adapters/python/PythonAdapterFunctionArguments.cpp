/*
 * Holds the argument values of a raster function computed by a Python class and moves them to and
 * from streams, XML and JSON. Only the script knows which parameters exist, so reading JSON first
 * stores the module and class, then asks the Python host for the parameter descriptions, and only
 * then can tell raster members from plain ones. Descriptions and attributes come through one
 * shared host call and are kept for later calls. Writing goes through one helper that puts the
 * persisted form in place, writes, and puts the held values back. The XML and JSON readers
 * afterwards turn the module path absolute again.
 */
#include "functions/adapters/python/PythonAdapterFunctionArguments.h"

#include "functions/adapters/python/PythonAdapterFunction.h"
#include "functions/adapters/python/PythonModulePaths.h"
#include "model/RasterKeyProperties.h"
#include "platform/framework/BString.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/Variant.h"
#include "platform/framework/json/FunctionArgumentJson.h"
#include "platform/raster/DatasetPaths.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "runtime/CreateObject.h"

#include <cwchar>
#include <map>

namespace {

constexpr const wchar_t* c_PythonModule = L"PythonModule";
constexpr const wchar_t* c_ClassName = L"ClassName";
constexpr const wchar_t* c_AllowQuickOpen = L"AllowQuickOpen";
// A text that marks a raster to come rather than naming a file.
constexpr const wchar_t* c_rasterMark = L"$$";

// A JSON text that names a raster file by its path.
bool IsRasterPath(const VARIANT& member)
{
    // The mark counts only at the start of the text: "$$in" is no path, while "$in.tif" and
    // "a$$.tif" are. An empty text is no path either and goes to the platform's reading.
    return member.vt == VT_BSTR && member.bstrVal && member.bstrVal[0] &&
           std::wcsncmp(member.bstrVal, c_rasterMark, std::wcslen(c_rasterMark)) != 0;
}

// The dataset name of the raster file at path, in the workspace of its folder: Bind opens it as
// it opens a raster given as an object.
ComPtr<IUnknown> RasterPathName(LPCWSTR path)
{
    const FileSystemPath file(path);
    // Only name objects are built here. The file itself is not opened, so a missing file does not
    // show at this point.
    auto workspace = CreateObject<IWorkspaceName>(CLSID_WorkspaceName);
    ThrowIfFailed(workspace->put_PathName(BString(file.GetPath(false).c_str())));
    auto name = CreateObject<IDatasetName>(CLSID_RasterDatasetName);
    ThrowIfFailed(name->put_Name(BString(file.GetFile().c_str())));
    ThrowIfFailed(name->putref_WorkspaceName(workspace.Get()));
    return name.As<IUnknown>();
}

// A JSON element of a raster or a list of rasters as the raster value it stands for: a path as
// the name of its file, an object as the platform's raster values read it. The platform's reading
// keeps a path as a text, and binding skips a raster parameter that holds a text: the raster the
// caller named would be silently lost.
HRESULT RasterElementValue(const VARIANT& member, IRasterFunctionTemplateMapper* mapper, VARIANT* value)
{
    if (!IsRasterPath(member))
        return GetRasterValue(member, mapper, 0, 1, value);
    value->vt = VT_UNKNOWN;
    // Detach hands the reference to value, whose owner must release it.
    value->punkVal = RasterPathName(member.bstrVal).Detach();
    return S_OK;
}

// The value of a "raster" parameter, or of a "rasters" one (list): paths name their files, in a
// JSON array as alone. The platform's reading refuses a list of paths outright, though a list
// names its rasters by path as readily as a single raster does.
HRESULT RasterParameterValue(const VARIANT& member, IRasterFunctionTemplateMapper* mapper, bool list, VARIANT* value)
{
    ComPtr<IJSONArray> array = member.vt == VT_UNKNOWN ? QueryTo<IJSONArray>(member.punkVal) : nullptr;
    // A list parameter given as a single value is read as one raster and is not wrapped in an
    // array. An array given to a single-raster parameter also goes to the element reading as it
    // is.
    if (!list || !array)
        return RasterElementValue(member, mapper, value);
    auto rasters = CreateObject<IArray>(CLSID_Array);
    LONG count = 0;
    ThrowIfFailed(array->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        // Both variants are declared inside the loop so that each element starts empty and the
        // previous one's references are released.
        Variant element, raster;
        VARIANT_BOOL found = VARIANT_FALSE;
        ThrowIfFailed(array->GetValue(i, &element, &found));
        const HRESULT hr = RasterElementValue(element, mapper, &raster);
        if (FAILED(hr))
            return hr;
        // The array holds object pointers, so an element that was read as anything but an object
        // refuses the whole list rather than being dropped, which would shift the rasters after
        // it.
        if (raster.vt != VT_UNKNOWN)
            return E_INVALIDARG;
        ThrowIfFailed(rasters->Add(raster.punkVal));
    }
    value->vt = VT_UNKNOWN;
    value->punkVal = rasters.Detach();
    return S_OK;
}

}  // namespace

HRESULT PythonAdapterFunctionArguments::get_PythonModule(BSTR* module)
{
    if (!module)
        return E_POINTER;
    return GetValue(c_PythonModule, module);
}

HRESULT PythonAdapterFunctionArguments::put_PythonModule(LPCWSTR module)
{
    if (!module || !module[0])
        return E_INVALIDARG;
    // The kept descriptions belong to the class of the previous module. Without this reset,
    // AskHost could answer them for the new one when the load reports a success other than S_OK.
    m_parameterInfo = nullptr;
    return PutText(c_PythonModule, module);
}

HRESULT PythonAdapterFunctionArguments::get_ClassName(BSTR* className)
{
    if (!className)
        return E_POINTER;
    return GetValue(c_ClassName, className);
}

HRESULT PythonAdapterFunctionArguments::put_ClassName(LPCWSTR className)
{
    // Unlike the module, the class name may be set to an empty text; only NULL is refused.
    if (!className)
        return E_INVALIDARG;
    m_parameterInfo = nullptr;
    return PutText(c_ClassName, className);
}

HRESULT PythonAdapterFunctionArguments::get_BasePath(BSTR* path)
{
    if (!path)
        return E_POINTER;
    *path = SysAllocString(m_basePath);
    return *path ? S_OK : E_OUTOFMEMORY;
}

HRESULT PythonAdapterFunctionArguments::put_BasePath(LPCWSTR path)
{
    m_basePath = path;
    return S_OK;
}

// Shared route of get_ParameterInfo (parameters true) and get_Attributes (false). It resolves the
// module, loads the class into a new host and answers the kept object, refreshed when needed. The
// caller receives its own reference; S_FALSE with NULL means that the host succeeded but had
// nothing to give.
HRESULT PythonAdapterFunctionArguments::AskHost(bool parameters, IUnknown** answer)
{
    if (!answer)
        return E_POINTER;
    *answer = nullptr;
    // Clears the thread's COM error object, so that error text left by an earlier call is not
    // taken for this one's.
    SetErrorInfo(0, nullptr);
    return GuardedCall([&]() -> HRESULT {
        // The untrusted-module setting is honoured here too: loading the class runs the module.
        BString module;
        HRESULT hr = GetAbsoluteModulePath(this, true, &module);
        if (FAILED(hr))
            return hr;
        if (!module || !module[0])
            return E_PENDING;
        // Has to come before the class name is read, because it may fill that name in. Its answer
        // is ignored: a name already being present is reported as S_FALSE and is no failure.
        PythonAdapterFunction::FixClassName(this);
        BString className;
        get_ClassName(&className);
        auto host = CreateObject<IGPPythonRasterFunction>(CLSID_GPPythonRasterFunction);
        hr = host->LoadClass(Variant(static_cast<const wchar_t*>(module)), className, 0);
        if (FAILED(hr))
            return hr;
        const bool cached = parameters ? static_cast<bool>(m_parameterInfo) : static_cast<bool>(m_attributes);
        // S_OK from the load always asks the script again. Any other success code keeps the held
        // answer if there is one: with S_FALSE, a first call still asks because nothing is cached,
        // and a second call returns what the first one stored.
        if (hr == S_OK || !cached) {
            if (parameters) {
                ComPtr<IArray> descriptions;
                hr = host->GetParameterInfo(descriptions.Put());
                m_parameterInfo = QueryTo<IUnknown>(descriptions.Get());
            } else {
                // Released first, so that a failed request does not leave the old attributes to be
                // served by a later call.
                m_attributes = nullptr;
                hr = host->GetAttributes(m_attributes.Put());
            }
            if (FAILED(hr))
                return hr;
        }
        // Takes a second reference, so that detaching it for the caller leaves the cached member
        // in place.
        ComPtr<IUnknown> held = parameters ? m_parameterInfo : QueryTo<IUnknown>(m_attributes.Get());
        *answer = held.Detach();
        return *answer ? S_OK : S_FALSE;
    });
}

HRESULT PythonAdapterFunctionArguments::get_ParameterInfo(IUnknown** descriptions)
{
    return AskHost(true, descriptions);
}

HRESULT PythonAdapterFunctionArguments::get_Attributes(IPropertySet** attributes)
{
    if (!attributes)
        return E_POINTER;
    ComPtr<IUnknown> answer;
    const HRESULT hr = AskHost(false, answer.Put());
    *attributes = QueryTo<IPropertySet>(answer.Get()).Detach();
    // The host call's code is passed on unchanged, so a script without attributes gives S_FALSE
    // and NULL.
    return hr;
}

HRESULT PythonAdapterFunctionArguments::Resolve(IRow* row, IPropertySet* properties)
{
    // The answers of both calls are ignored: a text that cannot be resolved does not make Resolve
    // fail.
    ResolveAndUpdate_ValueTypeString(this, c_PythonModule, row, properties);
    ResolveAndUpdate_ValueTypeString(this, c_ClassName, row, properties);
    return S_OK;
}

HRESULT PythonAdapterFunctionArguments::Update(IRow* row, IPropertySet* properties,
                                               IRasterFunctionArguments* templateArguments)
{
    if (!row || !properties || !templateArguments)
        return E_INVALIDARG;
    return UpdateFromTemplateArg(this, CLSID_PythonAdapterFunction, row, properties, templateArguments);
}

HRESULT PythonAdapterFunctionArguments::FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper)
{
    if (!json)
        return E_INVALIDARG;
    return GuardedCall([&]() -> HRESULT {
        // The module and class must be stored before the descriptions are requested, since loading
        // the class depends on them. The member order in the JSON therefore does not matter.
        for (LPCWSTR name : {c_PythonModule, c_ClassName}) {
            BString text;
            VARIANT_BOOL found = VARIANT_FALSE;
            // Comparing pointers is enough here, because the loop runs over these same two
            // constants.
            if (json->GetString(name, &text, &found) == S_OK && found)
                name == c_PythonModule ? put_PythonModule(text) : put_ClassName(text);
        }
        ComPtr<IUnknown> info;
        // Loads the class and so runs the module. Without a module this ends in E_PENDING, and no
        // other member is stored.
        HRESULT hr = get_ParameterInfo(info.Put());
        if (FAILED(hr))
            return hr;
        // Also catches the S_FALSE answer, where the call succeeded but gave no descriptions.
        ComPtr<IArray> descriptions = QueryTo<IArray>(info.Get());
        if (!descriptions)
            return E_POINTER;
        // Parameter name (lower case) to data type (lower case); a later one of a name wins.
        std::map<std::wstring, std::wstring> types;
        LONG count = 0;
        descriptions->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> element;
            ComPtr<IPropertySet> description;
            BString name, type;
            // A description without a readable name and type is skipped, not treated as an error.
            // A member of that name then counts as untyped and is stored as given.
            if (FAILED(descriptions->get_Element(i, element.Put())) ||
                !(description = QueryTo<IPropertySet>(element.Get())) ||
                FAILED(RasterDB::GetPropertyString(description.Get(), RasterDB::c_name_PAF_Parameter_Name, name)) ||
                FAILED(RasterDB::GetPropertyString(description.Get(), RasterDB::c_name_PAF_Parameter_DataType, type)) ||
                !name || !name[0] || !type || !type[0])
                continue;
            String key(name), kind(type);
            key.MakeLower();
            kind.MakeLower();
            types[key.str()] = kind.str();
        }
        LONG members = 0;
        json->get_Count(&members);
        for (LONG i = 0; i < members; ++i) {
            BString name;
            Variant value;
            if (FAILED(json->GetMember(i, &name, &value)) || !name)
                continue;
            // Only the lookup ignores case: a member "RASTER1" matches a parameter described as
            // "Raster1", but its value is stored under the spelling used in the JSON.
            String key(name);
            key.MakeLower();
            const auto type = types.find(key.str());
            const bool one = type != types.end() && type->second == RasterDB::c_value_PAF_Parameter_DataType_Raster;
            const bool list = type != types.end() && type->second == RasterDB::c_value_PAF_Parameter_DataType_Rasters;
            if (one || list) {
                Variant raster;
                hr = RasterParameterValue(value, mapper, list, &raster);
                // A raster that cannot be read stops the reading. Members before it have already
                // been stored and stay so.
                if (FAILED(hr))
                    return hr;
                PutValue(name, raster);
            } else {
                // Scalars and members that the script does not describe arrive here untouched, and
                // so do the module and class members already handled above.
                PutValue(name, value);
            }
        }
        return S_OK;
    });
}

HRESULT PythonAdapterFunctionArguments::GetPaths(IStringArray** paths)
{
    if (!paths)
        return E_POINTER;
    *paths = nullptr;
    // Runs GetPathsEx with a newly created options object. If it cannot be created, the pointer
    // stays NULL and GetPathsEx answers E_INVALIDARG.
    ComPtr<IItemPathsOptions> options;
    CreateObject(CLSID_ItemPathsOptions, &options);
    return GetPathsEx(options.Get(), paths);
}

HRESULT PythonAdapterFunctionArguments::GetPathsEx(IItemPathsOptions* options, IStringArray** paths)
{
    if (!options)
        return E_INVALIDARG;
    if (!paths)
        return E_POINTER;
    *paths = nullptr;
    return GuardedCall([&] {
        // Both start as false, so an option that cannot be read means that the file is listed
        // whether or not it exists.
        VARIANT_BOOL missingOnly = VARIANT_FALSE, folders = VARIANT_FALSE;
        options->get_MissingOnly(&missingOnly);
        options->get_Folders(&folders);
        auto list = CreateObject<IStringArray>(CLSID_StrArray);
        BString module;
        // Arguments without a module have no path to report: an empty one would stand for the
        // current folder.
        if (GetAbsoluteModulePath(this, true, &module) == S_OK && module && module[0]) {
            const FileSystemPath file(static_cast<const wchar_t*>(module));
            // With missingOnly set, an existing module adds nothing and the answer is an empty
            // list with S_OK. With folders set, "C:\tools\slope.py" is reported as its folder. The
            // temporary strings behind c_str() live until Add has returned.
            if (!missingOnly || !file.Exists())
                list->Add(folders ? file.GetPath(false).c_str() : file.GetFullPath().c_str());
        }
        *paths = list.Detach();
        return S_OK;
    });
}

HRESULT PythonAdapterFunctionArguments::ReplacePaths(IStringArray* oldPaths, IStringArray* newPaths)
{
    return GuardedCall([&] {
        BString module, moved;
        // The replacement works on the absolute path, whatever form the module is held in. A
        // failure here or in the replacement leaves the held module as it was.
        HRESULT hr = GetAbsoluteModulePath(this, true, &module);
        if (FAILED(hr))
            return hr;
        hr = RasterUtil::ReplacePath(oldPaths, newPaths, module, &moved, 0);
        if (FAILED(hr))
            return hr;
        BasicFunctionArguments::SetProperty(c_PythonModule, Variant(static_cast<const wchar_t*>(moved)));
        return S_OK;
    });
}

// Changes this object into the form to be persisted, calls write, and changes it back. Save passes
// (false, false), Serialize (true, false) and SerializeJSONObject (true, true): the stream keeps
// the module text as held, the other two write it relative, and only JSON carries the quick-open
// setting.
template <class Write>
HRESULT PythonAdapterFunctionArguments::WithPersistedForm(bool relative, bool keepQuickOpen, Write&& write)
{
    return GuardedCall([&] {
        Variant quickOpen, module;
        if (!keepQuickOpen) {
            BasicFunctionArguments::GetProperty(c_AllowQuickOpen, &quickOpen);
            BasicFunctionArguments::RemoveProperty(c_AllowQuickOpen);
        }
        // Copied before the swap below, since this copy is what gets restored. A missing module
        // leaves the copy empty, and the VT_BSTR tests then skip both the swap and the restore.
        BasicFunctionArguments::GetProperty(c_PythonModule, &module);
        if (relative && module.vt == VT_BSTR) {
            BString shown;
            // When no relative path can be formed, the module is written as held, and the restore
            // puts the same value back.
            if (SUCCEEDED(GetRelativeModulePath(this, &shown)))
                BasicFunctionArguments::SetProperty(c_PythonModule, Variant(static_cast<const wchar_t*>(shown)));
        }
        // Gives the written form a class name even when none was set. Unlike the other changes,
        // this one is not undone: the name stays in the object.
        PythonAdapterFunction::FixClassName(this);
        // The result is held until the values are back in place, so a write that answers a failure
        // also leaves the arguments restored.
        const HRESULT hr = write();
        if (relative && module.vt == VT_BSTR)
            BasicFunctionArguments::SetProperty(c_PythonModule, module);
        // Only what was there is put back: an empty value in place of none would show among the
        // names and in the JSON form, so writing the object would change it.
        if (!keepQuickOpen && quickOpen.vt != VT_EMPTY)
            BasicFunctionArguments::SetProperty(c_AllowQuickOpen, quickOpen);
        return hr;
    });
}

HRESULT PythonAdapterFunctionArguments::Save(IStream* stream, BOOL clearDirty)
{
    return WithPersistedForm(false, false, [&] { return BasicFunctionArguments::Save(stream, clearDirty); });
}

HRESULT PythonAdapterFunctionArguments::Serialize(IXMLSerializeData* data)
{
    if (!data)
        return E_INVALIDARG;
    return WithPersistedForm(true, false, [&] { return BasicFunctionArguments::Serialize(data, XmlTypeOfRow()); });
}

HRESULT PythonAdapterFunctionArguments::SerializeJSONObject(IJSONObjectEx* json)
{
    const HRESULT hr = WithPersistedForm(true, true, [&] { return BasicFunctionArguments::SerializeJSONObject(json); });
    // Reduces other success codes to plain S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// Counterpart of the relative form written to XML and JSON. It stores through put_PythonModule,
// which also drops descriptions kept from before the read. If no absolute path can be formed, the
// text stays as read and the readers still succeed.
void PythonAdapterFunctionArguments::AbsoluteModuleAfterRead()
{
    BString module;
    if (SUCCEEDED(GetAbsoluteModulePath(this, true, &module)) && module && module[0])
        put_PythonModule(module);
}

HRESULT PythonAdapterFunctionArguments::Deserialize(IXMLSerializeData* data)
{
    // The base must read first, because the absolute path is derived from the module value it
    // restores.
    const HRESULT hr = BasicFunctionArguments::Deserialize(data);
    if (FAILED(hr))
        return hr;
    AbsoluteModuleAfterRead();
    return S_OK;
}

HRESULT PythonAdapterFunctionArguments::DeserializeJSONObject(IJSONObjectEx* json)
{
    const HRESULT hr = BasicFunctionArguments::DeserializeJSONObject(json);
    if (FAILED(hr))
        return hr;
    AbsoluteModuleAfterRead();
    return S_OK;
}
