// What a function raster dataset writes into its metadata document: its key properties, one
// element per key, and its function chain with every argument value as text.
#include "dataset/FunctionRasterDataset.h"
#include "dataset/FunctionRasterDatasetName.h"

#include "interfaces/geometry.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BasicFunction.h"
#include "platform/raster/ChainQueries.h"
#include "platform/raster/DatasetPaths.h"
#include "platform/raster/RasterWorkspace.h"
#include "runtime/CreateObject.h"

#include <functional>
#include <string>
#include <type_traits>

namespace {

// PopulateProperties deletes this element and PopulateFunctions creates it again, so functions
// from an earlier write do not pile up beside the new ones.
constexpr const wchar_t* c_functionsPath = L"Tovi/DataProperties/RasterProperties/Functions";
constexpr const wchar_t* c_propertiesPath = L"Tovi/DataProperties/RasterProperties/Properties";
constexpr const wchar_t* c_propertyPathFormat = L"Tovi/DataProperties/RasterProperties/Properties/%s";
// The text of this resource must be a format that takes one wide string: GetOutputRasterName
// passes it the function's name without blanks.
constexpr UINT c_outputRasterNameResource = 2675;

// The key name with each of the characters that cannot stand in a path segment made "_".
std::wstring CleanKeyName(const wchar_t* name)
{
    // "Cloud Cover (%)" becomes "Cloud_Cover__%_": the blanks and parentheses are replaced, the
    // percent sign stays. A null name gives an empty text. Keys that differ just in the replaced
    // characters, such as "A-B" and "A B", come out as the same path segment.
    std::wstring cleaned = name ? name : L"";
    for (wchar_t& c : cleaned) {
        if (c == L' ' || c == L'=' || c == L'-' || c == L'(' || c == L')' || c == L'#')
            c = L'_';
    }
    return cleaned;
}

// Writes text as a string property at path. The text must not be null: SysAllocString answers NULL
// for null, which would be reported here as out of memory, so callers pass L"" for a missing text.
HRESULT SetText(IXmlPropertySet* document, const wchar_t* path, const wchar_t* text)
{
    BString bstrPath(path);
    VARIANT value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
    // Both allocations are tested together. VariantClear accepts a VT_BSTR whose pointer is NULL,
    // so this exit is right whichever of the two failed.
    if (!bstrPath || !value.bstrVal) {
        VariantClear(&value);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = document->SetPropertyX(bstrPath, value, 0, 0, VARIANT_TRUE);
    VariantClear(&value);
    return hr;
}

// Appends text to joined with one blank between texts.
void Join(std::wstring* joined, const wchar_t* text)
{
    // The test is on what has been joined so far, not on the new text: an empty first text leaves
    // no leading blank, while an empty later one still adds its blank ("1" and "" give "1 ").
    if (!joined->empty())
        *joined += L' ';
    *joined += text;
}

// Renders the elements of a typed array and joins them. Callers name both template arguments,
// because Element cannot be deduced from a lambda passed as a std::function. A count that cannot
// be read stays 0 and gives an empty text; an element that cannot be read is left out, blank
// included.
template <class Array, class Element>
std::wstring JoinElements(Array* array, const std::function<std::wstring(const Element&)>& render)
{
    std::wstring joined;
    LONG count = 0;
    array->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        Element element{};
        if (SUCCEEDED(array->get_Element(i, &element)))
            Join(&joined, render(element).c_str());
        // get_Element hands strings and objects over to the caller, so they are given back here
        // once rendered. LONG and double elements own nothing and fall through both branches.
        if constexpr (std::is_same_v<Element, BSTR>)
            SysFreeString(element);
        else if constexpr (std::is_same_v<Element, IUnknown*>) {
            if (element)
                element->Release();
        }
    }
    return joined;
}

// The path of a dataset name: its workspace's path with the name's file part, or the name alone.
std::wstring NamePath(IDatasetName* name)
{
    BString own, folder;
    name->get_Name(&own);
    ComPtr<IWorkspaceName> workspace;
    if (SUCCEEDED(name->get_WorkspaceName(workspace.Put())) && workspace)
        workspace->get_PathName(&folder);
    // Without a workspace, or with one that has no path, there is no folder to put in front of the
    // name.
    if (!folder || !*folder)
        return own ? static_cast<const wchar_t*>(own) : L"";
    FileSystemPath path(static_cast<const wchar_t*>(folder));
    path.AppendFile(FileSystemPath(static_cast<const wchar_t*>(own)).GetFile());
    return GetSecurePath(path.GetFullPath().c_str()).str();
}

// A raster dataset as text: the output raster name of a function raster dataset, the complete
// name of any other.
std::wstring DatasetText(IRasterDataset* dataset)
{
    // This test must come before the complete name is asked for, since a function raster dataset
    // is an IRasterDataset too. A nested chain is thus printed by the name of its function and is
    // not followed further, so this branch needs no depth.
    if (auto functionDataset = QueryTo<IFunctionRasterDataset>(dataset)) {
        ComPtr<IRasterFunction> function;
        functionDataset->get_Function(function.Put());
        return FunctionRasterDataset::GetOutputRasterName(function.Get()).str();
    }
    BString completeName;
    dataset->get_CompleteName(&completeName);
    return GetSecurePath(completeName).str();
}

// How deep values are printed inside values. An array or a variable may hold itself, or each
// other, as a host can build them; followed without end they would overflow the stack. What lies
// deeper prints as an empty text.
constexpr int c_printDepth = BasicFunction::c_variableSteps;

// Declared ahead because ValueText and ObjectText call each other: a value may hold an object, and
// a variable or colormap holds a value.
std::wstring ObjectText(IUnknown* object, int depth);

// Converts value in place: after a successful call on a plain value, the caller's variant holds a
// BSTR, which the caller must clear. An object is passed on at the same depth, as ObjectText does
// the counting. A number 5 gives "5"; a value with no string form gives an empty text.
std::wstring ValueText(VARIANT& value, int depth)
{
    if (value.vt == VT_UNKNOWN)
        return ObjectText(value.punkVal, depth);
    if (FAILED(VariantChangeType(&value, &value, 0, VT_BSTR)))
        return {};
    // The length comes from the BSTR itself, so embedded null characters do not cut the text here,
    // and a NULL BSTR counts as length 0.
    return std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
}

// Tries one interface after another, and the first that answers decides the text, so the order
// matters for objects that have several. The depth starts at 0 in Print and grows by one with each
// value unwrapped: for an array holding a variable that holds a dataset, the array is at 0, the
// variable at 1 and the dataset at 2. An object at exactly c_printDepth is still printed, but what
// it holds is not.
std::wstring ObjectText(IUnknown* object, int depth)
{
    if (!object || depth > c_printDepth)
        return {};
    const int inner = depth + 1;
    if (auto variable = QueryTo<IRasterFunctionVariable>(object)) {
        // A local holder, so the in-place conversion in ValueText works on this variant and its
        // content is released on return.
        Variant value;
        if (FAILED(variable->get_Value(&value)))
            return {};
        return ValueText(value, inner);
    }
    if (auto name = QueryTo<IDatasetName>(object)) {
        // A function raster dataset name is a dataset name too, so it is singled out first. It
        // prints the same text as the dataset it stands for, without opening it; a name with no
        // function set gives an empty text.
        if (auto functionName = QueryTo<IFunctionRasterDatasetName>(object)) {
            ComPtr<IRasterFunction> function;
            functionName->get_Function(function.Put());
            return FunctionRasterDataset::GetOutputRasterName(function.Get()).str();
        }
        return NamePath(name.Get());
    }
    ComPtr<IRasterDataset> dataset = QueryTo<IRasterDataset>(object);
    // A raster is asked for its dataset when the object is not a dataset itself; from there both
    // print alike.
    if (auto raster = QueryTo<IRaster2>(object); raster && !dataset)
        raster->get_RasterDataset(dataset.Put());
    if (dataset)
        return DatasetText(dataset.Get());
    if (auto ramp = QueryTo<IColorRamp>(object)) {
        BString rampName;
        ramp->get_Name(&rampName);
        return GetSecurePath(rampName).str();
    }
    if (auto envelope = QueryTo<IEnvelope>(object)) {
        // The corners print as xMin yMin xMax yMax with six decimals: 0, 0, 10, 20.5 gives
        // "0.000000 0.000000 10.000000 20.500000". A getter that fails without writing leaves its
        // 0.
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        envelope->get_XMin(&xMin);
        envelope->get_YMin(&yMin);
        envelope->get_XMax(&xMax);
        envelope->get_YMax(&yMax);
        return FormatWindows(L"%lf %lf %lf %lf", xMin, yMin, xMax, yMax);
    }
    if (auto longs = QueryTo<ILongArray>(object))
        return JoinElements<ILongArray, LONG>(longs.Get(), [](const LONG& v) { return FormatWindows(L"%ld", v); });
    // %lf keeps six decimals, so 0.5 and 2 print as "0.500000 2.000000", and a value such as
    // 0.0000001 prints as "0.000000".
    if (auto doubles = QueryTo<IDoubleArray>(object))
        return JoinElements<IDoubleArray, double>(doubles.Get(), [](const double& v) { return FormatWindows(L"%lf", v); });
    if (auto texts = QueryTo<IStringArray>(object))
        return JoinElements<IStringArray, BSTR>(texts.Get(), [](const BSTR& v) { return std::wstring(v ? v : L""); });
    // Elements are rendered one level deeper, which is what ends the recursion for an array that
    // holds itself. Nesting does not show in the text: an array of (1, 2) and (3) prints as "1 2
    // 3".
    if (auto objects = QueryTo<IArray>(object))
        return JoinElements<IArray, IUnknown*>(objects.Get(),
                                               [inner](IUnknown* const& v) { return ObjectText(v, inner); });
    if (auto colormap = QueryTo<IRasterColormap>(object)) {
        // A plain VARIANT with no destructor: ValueText may turn it into a BSTR, and the
        // VariantClear below frees whichever content it then has.
        VARIANT colors;
        VariantInit(&colors);
        colormap->get_Colors(&colors);
        std::wstring text = ValueText(colors, inner);
        VariantClear(&colors);
        return text;
    }
    if (auto statistics = QueryTo<IRasterStatistics>(object)) {
        double minimum = 0, maximum = 0, mean = 0, deviation = 0;
        statistics->get_Minimum(&minimum);
        statistics->get_Maximum(&maximum);
        statistics->get_Mean(&mean);
        statistics->get_StandardDeviation(&deviation);
        return FormatWindows(L"%lf %lf %lf %lf", minimum, maximum, mean, deviation);
    }
    // An object of no known kind prints as an empty text; WriteFunction still writes the
    // argument's element, so its name stays visible in the document.
    return {};
}

// With a name, the text is set as the value called name under element; with a null name it becomes
// the element's own value. As in SetText, a null text would be answered as out of memory.
HRESULT SetElementText(IXmlPropertySetImpl* elements, XmlPropertySetElement* element, const wchar_t* name,
                       const wchar_t* text)
{
    VARIANT value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
    HRESULT hr = value.bstrVal ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr))
        hr = name ? elements->SetNamedValue(element, BString(name), value) : elements->SetElementValue(element, value);
    VariantClear(&value);
    return hr;
}

// Answers NULL for a null parent or a failed add, so callers can chain calls and test just the
// result.
XmlPropertySetElement* AddChild(IXmlPropertySetImpl* elements, XmlPropertySetElement* parent, const wchar_t* name)
{
    XmlPropertySetElement* child = nullptr;
    if (parent)
        elements->AddChild(parent, BString(name), VARIANT_TRUE, &child);
    return child;
}

// One "Function" element: name, description and, except for a mosaic function, the arguments.
// The answers of single elements are not reported.
void WriteFunction(IXmlPropertySetImpl* elements, XmlPropertySetElement* functionsElement, IRasterFunction* function,
                   IUnknown* heldArguments)
{
    XmlPropertySetElement* functionElement = AddChild(elements, functionsElement, L"Function");
    // The element is added before the function is tested: an entry that is no raster function
    // leaves an empty "Function" element in its place in the chain.
    if (!functionElement || !function)
        return;
    BString name, description;
    function->get_Name(&name);
    function->get_Description(&description);
    SetElementText(elements, functionElement, L"Name", name ? static_cast<const wchar_t*>(name) : L"");
    SetElementText(elements, functionElement, L"Description",
                   description ? static_cast<const wchar_t*>(description) : L"");
    if (QueryTo<IMosaicFunction>(function))
        return;
    XmlPropertySetElement* argumentsElement = AddChild(elements, functionElement, L"Arguments");
    if (!argumentsElement)
        return;
    auto arguments = QueryTo<IRasterFunctionArguments>(heldArguments);
    // A function may hold its input directly instead of an arguments object. That input is then
    // printed as a single "Raster" element.
    if (!arguments) {
        XmlPropertySetElement* raster = AddChild(elements, argumentsElement, L"Raster");
        if (raster)
            SetElementText(elements, raster, nullptr, FunctionRasterDataset::Print(heldArguments).c_str());
        return;
    }
    ComPtr<IStringArray> names;
    ComPtr<IVariantArray> values;
    if (FAILED(arguments->get_Names(names.Put())) || FAILED(arguments->get_Values(values.Put())) || !names || !values)
        return;
    LONG count = 0;
    names->get_Count(&count);
    // Names and values run in parallel: entry j of one belongs to entry j of the other, and the
    // names give the count. A value that cannot be read stays VT_EMPTY and prints as an empty
    // text.
    for (LONG j = 0; j < count; ++j) {
        BString argumentName;
        VARIANT value;
        VariantInit(&value);
        names->get_Element(j, &argumentName);
        values->get_Element(j, &value);
        if (XmlPropertySetElement* element = AddChild(elements, argumentsElement, argumentName))
            SetElementText(elements, element, nullptr, FunctionRasterDataset::Print(value).c_str());
        // Cleared outside the test above, so the value is released even when no element could be
        // added. After Print it may be the converted string rather than the original value.
        VariantClear(&value);
    }
}

}  // namespace

// Puts the function's name, without its blanks, into the resource's format: "Band Math" goes in as
// "BandMath". No function, or a resource that does not load, gives an empty String.
String FunctionRasterDataset::GetOutputRasterName(IRasterFunction* function)
{
    if (!function)
        return String();
    BString name;
    function->get_Name(&name);
    std::wstring compact;
    for (const wchar_t* p = name ? static_cast<const wchar_t*>(name) : L""; *p; ++p) {
        if (*p != L' ')
            compact += *p;
    }
    String format;
    if (!format.LoadStringW(g_hResInstance, c_outputRasterNameResource))
        return String();
    return String(FormatWindows(format.c_str(), compact.c_str()));
}

// Running out of memory while the text is built gives an empty String instead of an exception;
// other exceptions pass through.
String FunctionRasterDataset::Print(IUnknown* object)
{
    try {
        return String(ObjectText(object, 0));
    } catch (const std::bad_alloc&) {
        return String();
    }
}

// May change the caller's variant: a plain value is left converted to a BSTR. Pass a copy if the
// original type is still needed.
String FunctionRasterDataset::Print(VARIANT& value)
{
    try {
        return String(ValueText(value, 0));
    } catch (const std::bad_alloc&) {
        return String();
    }
}

HRESULT FunctionRasterDataset::PopulateProperties(IXmlPropertySet* document)
{
    if (!document)
        return E_INVALIDARG;
    return GuardedCall([&] {
        // Both sections are removed before anything is written, so keys and functions the dataset
        // no longer has do not survive in a document that is filled again. The answers are
        // ignored, as a new document has neither section.
        for (const wchar_t* path : {c_functionsPath, c_propertiesPath})
            document->DeleteProperty(BString(path));
        ComPtr<IStringArray> names;
        ComPtr<IVariantArray> values;
        // Key properties are optional here: anything but S_OK, or a missing array, skips them and
        // goes on to the functions.
        if (GetAllProperties(names.Put(), values.Put()) == S_OK && names && values) {
            LONG count = 0;
            names->get_Count(&count);
            for (LONG i = 0; i < count; ++i) {
                BString name;
                VARIANT value, text;
                VariantInit(&value);
                VariantInit(&text);
                names->get_Element(i, &name);
                values->get_Element(i, &value);
                // The conversion goes into a second variant, leaving value as it was read. A key
                // whose value has no string form is left out, and neither that nor a failed
                // SetText stops the remaining keys.
                if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)))
                    SetText(document, FormatWindows(c_propertyPathFormat, CleanKeyName(name).c_str()).c_str(),
                            text.bstrVal ? text.bstrVal : L"");
                VariantClear(&value);
                VariantClear(&text);
            }
        }
        const HRESULT hr = PopulateFunctions(document);
        // The outcome depends on the function chain alone, and other success codes are folded into
        // S_OK.
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT FunctionRasterDataset::PopulateFunctions(IXmlPropertySet* document)
{
    if (!document)
        return E_INVALIDARG;
    // Writing an empty text creates the Functions element, which GetElement below then looks up as
    // the parent for the "Function" elements.
    HRESULT hr = SetText(document, c_functionsPath, L"");
    if (FAILED(hr))
        return hr;
    auto elements = QueryTo<IXmlPropertySetImpl>(document);
    if (!elements)
        return E_NOINTERFACE;
    return GuardedCall([&] {
        XmlPropertySetElement* functionsElement = nullptr;
        elements->GetElement(BString(c_functionsPath), &functionsElement);
        ComPtr<IArray> functions, arguments;
        ThrowIfFailed(CreateObject(CLSID_Array, &functions));
        ThrowIfFailed(CreateObject(CLSID_Array, &arguments));
        // Fills the two arrays in step: entry i of arguments is what function i holds, and the
        // loop below relies on that pairing. The walk starts from the controlling unknown, so an
        // aggregating object is what it sees.
        ThrowIfFailed(QueryMemberFunctions(GetControllingUnknown(), -1, 0, functions.Get(), arguments.Get()));
        LONG count = 0;
        functions->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> held, heldArguments;
            functions->get_Element(i, held.Put());
            arguments->get_Element(i, heldArguments.Put());
            WriteFunction(elements.Get(), functionsElement, QueryTo<IRasterFunction>(held.Get()).Get(),
                          heldArguments.Get());
        }
        return S_OK;
    });
}

HRESULT FunctionRasterDataset::get_Metadata(IPropertySet** metadata)
{
    if (!metadata)
        return E_POINTER;
    *metadata = nullptr;
    // Declared outside the lambdas so that it outlives the walk. It is used afterwards only when
    // hr is a success, since a failed creation leaves it null.
    ComPtr<IXmlPropertySet> document;
    const HRESULT hr = WalkChain(ChainVisit::Kind::DescribeMetadata, [&] {
        return GuardedCall([&] {
            ThrowIfFailed(CreateObject(CLSID_XmlPropertySet, &document));
            return PopulateProperties(document.Get());
        });
    });
    return FAILED(hr) ? hr : document->QueryInterface(IID_IPropertySet, reinterpret_cast<void**>(metadata));
}

// The document is built anew from the key properties and the chain on each get_Metadata, so there
// is no stored one to replace.
HRESULT FunctionRasterDataset::put_Metadata(IPropertySet*)
{
    return E_NOTIMPL;
}

HRESULT FunctionRasterDataset::Synchronize(toviMetadataSyncAction, LONG)
{
    // Nothing to bring up to date, for the same reason: get_Metadata reads the current state when
    // it is called.
    return S_OK;
}

// ---- the name's metadata ---------------------------------------------------------------------

namespace {

// RowMetadata answers this code for whatever failure kept the document from being created, in
// place of the original one.
constexpr HRESULT c_errorNoMetadataDocument = static_cast<HRESULT>(0x80040365);
// KeyPropertyMetadata cuts the blank document at this tag, appends the sections and puts the tag
// back.
constexpr const wchar_t* c_metadataEnd = L"</metadata>";
// Key properties whose values are whole sections of a metadata document, in document order.
constexpr const wchar_t* c_metadataSections[] = {L"/metadata/mdContact", L"/metadata/idinfo", L"/metadata/dataIdInfo",
                                                 L"/metadata/distinfo",  L"/metadata/dqinfo", L"/metadata/distInfo",
                                                 L"/metadata/dqInfo"};

// The dataset the name opens, or NULL.
ComPtr<IUnknown> OpenNamed(IName* name)
{
    ComPtr<IUnknown> opened;
    if (FAILED(OpenDataset(name, opened.Put())))
        opened.Reset();
    return opened;
}

}  // namespace

// Metadata has two sources: a name with a parent table answers from its own stored text or the key
// properties (RowMetadata), any other name asks its workspace.
HRESULT FunctionRasterDatasetName::get_Metadata(IPropertySet** metadata)
{
    if (!metadata)
        return E_POINTER;
    *metadata = nullptr;
    ComPtr<ITable> table;
    get_ParentTable(table.Put());
    if (table)
        return RowMetadata(metadata);
    ComPtr<IWorkspaceMetadataImpl> workspace;
    HRESULT hr = WorkspaceMetadata(&workspace);
    // A workspace without metadata support gives S_OK with *metadata left null, so callers must
    // test the pointer as well as the result.
    if (FAILED(hr) || !workspace)
        return hr;
    // m_name is read after WorkspaceMetadata on purpose: VerifyWorkspace, called there, may
    // replace it with a generated name.
    return workspace->GetMetadata(toviDTRasterDataset, BString(m_name.c_str()), metadata);
}

HRESULT FunctionRasterDatasetName::RowMetadata(IPropertySet** metadata)
{
    ComPtr<IXmlPropertySet2> document;
    if (FAILED(CreateObject(CLSID_XmlPropertySet, &document)))
        return c_errorNoMetadataDocument;
    return GuardedCall([&] {
        // Stored text that does not load is discarded, so the next test sees it as empty and
        // builds the document from the key properties. That result is not kept in m_metadata; it
        // is built again on the next call.
        if (!m_metadata.IsEmpty() && document->SetXml(BString(m_metadata.c_str())) != S_OK)
            m_metadata.Empty();
        if (m_metadata.IsEmpty())
            ThrowIfFailed(KeyPropertyMetadata(document.Get()));
        return document->QueryInterface(IID_IPropertySet, reinterpret_cast<void**>(metadata));
    });
}

// Splices key property values into a blank document as text: "<metadata></metadata>" is cut to
// "<metadata>", the sections found are appended, and the end tag closes it again. The values must
// therefore be complete XML elements.
HRESULT FunctionRasterDatasetName::KeyPropertyMetadata(IXmlPropertySet2* document)
{
    // InitNew comes first because RowMetadata may already have tried to load its stored text into
    // this same document.
    auto fresh = QueryTo<IPersistStreamInit>(document);
    HRESULT hr = fresh ? fresh->InitNew() : E_NOINTERFACE;
    if (FAILED(hr))
        return hr;
    BString whole;
    document->GetXml(nullptr, &whole);
    std::wstring text = whole ? static_cast<const wchar_t*>(whole) : L"";
    text = text.substr(0, text.find(c_metadataEnd));
    if (text.empty())
        return S_OK;
    // If the dataset does not open or has no key properties, the blank document stands and the
    // call still succeeds.
    auto keys = QueryTo<IRasterKeyProperties>(OpenNamed(this).Get());
    if (!keys)
        return S_OK;
    for (const wchar_t* section : c_metadataSections) {
        VARIANT value;
        VariantInit(&value);
        // A section the dataset lacks, or whose value has no string form, is skipped without
        // affecting the others.
        if (keys->GetProperty(section, &value) == S_OK && SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BSTR)))
            text.append(value.bstrVal, SysStringLen(value.bstrVal));
        VariantClear(&value);
    }
    text += c_metadataEnd;
    document->SetXml(BString(text.c_str()));
    return S_OK;
}

// Mirrors get_Metadata: without a parent table the workspace stores the metadata, otherwise the
// text is kept in this name and the dataset is told to alter its definition.
HRESULT FunctionRasterDatasetName::put_Metadata(IPropertySet* metadata)
{
    ComPtr<ITable> table;
    get_ParentTable(table.Put());
    if (!table) {
        ComPtr<IWorkspaceMetadataImpl> workspace;
        HRESULT hr = WorkspaceMetadata(&workspace);
        if (FAILED(hr) || !workspace)
            return hr;
        return workspace->PutMetadata(toviDTRasterDataset, BString(m_name.c_str()), metadata);
    }
    auto document = QueryTo<IXmlPropertySet2>(metadata);
    if (!document)
        return E_INVALIDARG;
    BString text;
    HRESULT hr = document->GetXml(BString(L""), &text);
    if (FAILED(hr))
        return hr;
    ComPtr<IUnknown> opened;
    // The dataset is opened and checked before m_metadata changes, so a failure up to here leaves
    // the stored text as it was.
    if (FAILED(hr = OpenDataset(this, opened.Put())))
        return hr;
    auto dataset = QueryTo<IFunctionRasterDataset2>(opened.Get());
    if (!dataset)
        return E_FAIL;
    return GuardedCall([&] {
        // The text is set before AlterDefinition so that the name already carries it when the
        // definition is altered. If that call fails, m_metadata keeps the new text.
        m_metadata = text ? static_cast<const wchar_t*>(text) : L"";
        return dataset->AlterDefinition();
    });
}

// Passed on to the dataset the name opens; E_FAIL when it does not open or offers no IMetadata.
HRESULT FunctionRasterDatasetName::Synchronize(toviMetadataSyncAction action, LONG value)
{
    auto metadata = QueryTo<IMetadata>(OpenNamed(this).Get());
    return metadata ? metadata->Synchronize(action, value) : E_FAIL;
}

// Makes sure the workspace is open before asking it for the interface. A workspace without that
// interface gives S_OK and a null pointer, which is why both callers test the two separately.
HRESULT FunctionRasterDatasetName::WorkspaceMetadata(ComPtr<IWorkspaceMetadataImpl>* metadata)
{
    HRESULT hr = VerifyWorkspace();
    if (FAILED(hr))
        return hr;
    *metadata = m_workspace.As<IWorkspaceMetadataImpl>();
    return S_OK;
}
