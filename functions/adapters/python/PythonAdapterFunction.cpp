/*
 * Lets a Python class act as a raster function. Binding picks one of two ways: it loads the module
 * into a host, checks the arguments against the script's parameter descriptions, opens the inputs
 * and lets the script edit a copy of the output description, or it binds a checkerboard of the
 * description already held. The inputs end up in five lists (names, rasters, descriptions, key
 * properties, preloaded blocks) whose entries must keep the same index. A read asks the script
 * which inputs it wants, reads a block for each, hands the blocks over and then merges their masks
 * into the output. m_host is the switch throughout: while it is null, reads and key properties
 * come from the base. The helper is shared by the steps of binding and holds one raster at a time,
 * so what it knows about an input must be fetched before the next one is opened.
 */
#include "functions/adapters/python/PythonAdapterFunction.h"

#include "functions/adapters/PlaceholderWarning.h"
#include "functions/adapters/python/PythonModulePaths.h"
#include "interfaces/local.h"
#include "model/RasterKeyProperties.h"
#include "platform/framework/BString.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/raster/BandLookup.h"
#include "platform/raster/CheckerboardValues.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/PixelTypes.h"
#include "platform/raster/RasterErrors.h"
#include "platform/raster/RasterGrid.h"
#include "platform/raster/RasterKeyPropertiesHelper.h"
#include "runtime/AFClone.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <cmath>
#include <cwctype>
#include <limits>
#include <optional>
#include <vector>

namespace {

// The text of this string resource is a format that takes the module's path.
constexpr UINT c_fallbackMessageResource = 2706;
constexpr const wchar_t* c_AllowQuickOpen = L"AllowQuickOpen";
constexpr const wchar_t* c_className = L"PythonAdapterFunction";
// Looked up in the options after UpdatePixels has run on that same set, so a value put there
// during the call counts for the read in progress.
constexpr const wchar_t* c_maskUpdated = L"maskUpdated";
// An option of the script: when it is true, Read leaves the pixels to the base and calls no script
// method.
constexpr const wchar_t* c_noUpdatePixels = L"_noUpdatePixels";
constexpr const wchar_t* c_compositeName = L"composite";

// The extension is compared with its dot and in lower case, so ".PY" passes as ".py" does.
bool IsUsableExtension(const FileSystemPath& path)
{
    String extension = path.GetExtension();
    extension.MakeLower();
    return extension == L".py" || extension == L".pyc" || extension == L".pyd";
}

// A value that IsNumeric turns down counts as not allowed, without any attempt to convert it. The
// rest is converted to a whole number and allowed unless that is 0: -1 (VARIANT_TRUE) and 1 both
// allow it, while 0.4 rounds to 0 and does not.
bool QuickOpenAllowed(IRasterFunctionArguments* arguments)
{
    Variant value;
    arguments->GetValue(c_AllowQuickOpen, &value);
    if (!value.IsNumeric())
        return false;
    Variant number;
    return SUCCEEDED(VariantChangeType(&number, &value, 0, VT_I4)) && number.lVal != 0;
}

// Takes over the string and frees it, so the caller must not touch the BSTR afterwards. Freeing
// NULL does nothing, which lets callers pass on whatever a failed getter left behind.
String TextOf(BSTR text)
{
    String result(text);
    SysFreeString(text);
    return result;
}

// A parameter description's name and data type (lower case); false for one to skip.
bool DescribedParameter(IArray* descriptions, LONG index, ComPtr<IPropertySet>* description, String* name,
                        String* type)
{
    // The outputs are filled one after the other, so description may already be set when the
    // answer is false. Callers skip the entry then and must not use any of the three.
    ComPtr<IUnknown> element;
    if (FAILED(descriptions->get_Element(index, element.Put())) || !element)
        return false;
    *description = QueryTo<IPropertySet>(element.Get());
    BString nameText, typeText;
    if (!*description || FAILED(RasterDB::GetPropertyString(description->Get(), RasterDB::c_name_PAF_Parameter_Name, nameText)) ||
        !nameText || !nameText[0] ||
        FAILED(RasterDB::GetPropertyString(description->Get(), RasterDB::c_name_PAF_Parameter_DataType, typeText)))
        return false;
    *name = String(static_cast<const wchar_t*>(nameText));
    *type = String(static_cast<const wchar_t*>(typeText));
    type->MakeLower();
    return true;
}

// Expects the lower-case type that DescribedParameter gives. Raster and raster-list parameters
// answer false here and are dealt with in PrepareRasters.
bool IsScalarType(const String& type)
{
    return type == RasterDB::c_value_PAF_Parameter_DataType_String ||
           type == RasterDB::c_value_PAF_Parameter_DataType_Numeric ||
           type == RasterDB::c_value_PAF_Parameter_DataType_Boolean;
}

// A missing set, a missing property and a value that does not read as a bool all count as false,
// so an absent flag never makes a parameter required or preloaded.
bool ReadsTrue(IPropertySet* set, const wchar_t* name)
{
    bool value = false;
    return set && SUCCEEDED(RasterDB::GetPropertyValue(set, name, &value)) && value;
}

// The argument's value, else the description's default; for a variable, its current value (a
// variable held in that is the value: a raster's opening follows it further).
Variant ParameterValue(IRasterFunctionArguments* arguments, IPropertySet* description, const String& name)
{
    Variant value;
    arguments->GetValue(name, &value);
    // The default stands in for an empty value alone: an argument explicitly set to VT_NULL keeps
    // it.
    if (value.vt == VT_EMPTY)
        description->GetProperty(RasterDB::c_name_PAF_Parameter_Value, &value);
    ComPtr<IRasterFunctionVariable> variable =
        value.vt == VT_UNKNOWN ? QueryTo<IRasterFunctionVariable>(value.punkVal) : nullptr;
    if (!variable)
        return value;
    // The call's result is not looked at: a variable that gives nothing leaves current empty,
    // which the checks for required parameters then treat as a missing argument.
    Variant current;
    variable->get_Value(&current);
    return current;
}

// The elements of a list argument: an object array, or a variant array whose non-object
// elements stand empty. False for an object that is neither.
bool ListElements(IUnknown* object, std::vector<ComPtr<IUnknown>>* elements)
{
    LONG count = 0;
    if (auto objects = QueryTo<IArray>(object)) {
        objects->get_Count(&count);
        for (LONG j = 0; j < count; ++j) {
            // A null or unreadable element still takes its place, so element j of the result is
            // element j of the argument and the "name[j]" labels in error messages point at the
            // right one.
            ComPtr<IUnknown> element;
            objects->get_Element(j, element.Put());
            elements->push_back(element);
        }
        return true;
    }
    auto values = QueryTo<IVariantArray>(object);
    if (!values)
        return false;
    values->get_Count(&count);
    for (LONG j = 0; j < count; ++j) {
        Variant element;
        values->get_Element(j, &element);
        elements->push_back(element.vt == VT_UNKNOWN ? ComPtr<IUnknown>(element.punkVal) : nullptr);
    }
    return true;
}

// The output frame of a raster, put back when the read that changed it ends.
class SavedFrame {
public:
    // Holds a plain pointer, not a reference: the raster must outlive the object. The constructor
    // reads the frame, so it has to run before the first change.
    explicit SavedFrame(IRasterProps* props) : m_props(props)
    {
        props->get_Width(&m_width);
        props->get_Height(&m_height);
        props->get_Extent(m_extent.Put());
        props->get_SpatialReference(m_spatialReference.Put());
    }
    ~SavedFrame()
    {
        m_props->put_SpatialReference(m_spatialReference.Get());
        m_props->put_Width(m_width);
        m_props->put_Height(m_height);
        // Without an extent read at the start there is nothing to put back, and the one now set
        // stays.
        if (m_extent)
            m_props->put_Extent(m_extent.Get());
    }
    SavedFrame(const SavedFrame&) = delete;
    SavedFrame& operator=(const SavedFrame&) = delete;

private:
    IRasterProps* m_props;
    LONG m_width = 0;
    LONG m_height = 0;
    ComPtr<IEnvelope> m_extent;
    ComPtr<ISpatialReference> m_spatialReference;
};

// Everything a raster-information update may change on the output raster (its frame, pixel type
// and NoData), put back when the input read that changed it ends.
class SavedRasterProps {
public:
    explicit SavedRasterProps(IRasterProps* props) : m_props(props), m_frame(props)
    {
        props->get_PixelType(&m_pixelType);
        props->get_NoDataValue(&m_noData);
    }
    // The body puts back pixel type and NoData. The frame follows by itself, since m_frame is
    // destroyed after the body has run, and its destructor restores spatial reference, size and
    // extent.
    ~SavedRasterProps()
    {
        m_props->put_PixelType(m_pixelType);
        m_props->put_NoDataValue(m_noData);
    }
    SavedRasterProps(const SavedRasterProps&) = delete;
    SavedRasterProps& operator=(const SavedRasterProps&) = delete;

private:
    IRasterProps* m_props;
    SavedFrame m_frame;
    rstPixelType m_pixelType = PT_UNKNOWN;
    Variant m_noData;
};

// The raster information a selection holds for an input: a property set with at least one entry.
ComPtr<IPropertySet> RasterInfoOf(const VARIANT& selected)
{
    // An entry that is no property set, or an empty one, gives NULL, and the input is then read in
    // the output's own frame.
    ComPtr<IPropertySet> set = selected.vt == VT_UNKNOWN ? QueryTo<IPropertySet>(selected.punkVal) : nullptr;
    LONG count = 0;
    return set && set->get_Count(&count) == S_OK && count > 0 ? set : nullptr;
}

// Leaves number as it was when the value does not convert; UpdateRasterProps relies on this to
// keep the width and height it was called with. Text converts too: "512" gives 512.
bool ToLong(const VARIANT& value, LONG* number)
{
    Variant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_I4)))
        return false;
    *number = converted.lVal;
    return true;
}

// The sampling factor a read goes by: 1 for none (a factor of 0 or less, or one within 2^-23
// of 1). A NaN or infinite factor counts as none too: the block sizes it gives are no numbers.
double EffectiveSamplingFactor(double factor)
{
    // The first test is written as a negation because a NaN fails every comparison: "factor <=
    // 0.0" would let it through. A factor of 1.0000001 is 1e-7 away from 1 and counts as 1, which
    // spares the read a pointless rescaling; 2.0 and 0.5 pass unchanged.
    return !(factor > 0.0) || std::isinf(factor) || std::fabs(factor - 1.0) < 1.1920928955078125e-07 ? 1.0 : factor;
}

// Whether a count of cells fits a block's or a raster's size: a larger one would overflow the LONG
// the size is cast to and make a block of a wrapped, even negative, size.
bool FitsSize(double cells) { return cells <= std::numeric_limits<LONG>::max(); }

// Copies (first) or intersects the source mask into target: each target cell takes the source
// cell under its centre, the source grid being factor times as fine and starting padding cells
// further left and up. Taking the source cells one to one by index would, on a rescaled input,
// mark cells valid or invalid by what lies elsewhere on the map.
void MergeMask(const BYTE* source, LONG sourceWidth, LONG sourceHeight, BYTE* target, LONG width, LONG height,
               LONG padding, double factor, bool first)
{
    // Masks hold eight cells a byte, the first cell in the highest bit: cell 0 is 0x80 of byte 0,
    // cell 9 is 0x40 of byte 1.
    auto bit = [](const BYTE* mask, size_t n) { return (mask[n >> 3] >> (7 - (n & 7))) & 1; };
    // Works for rows and columns alike. With padding 3 and factor 2, target cell 0 has its centre
    // at 0.5 * 2 = 1 and takes source cell 4, and cell 1 takes 3 + 3 = 6. With factor 0.5 and no
    // padding, cells 0 and 1 both take source cell 0 and cell 2 takes cell 1.
    auto sourceCell = [&](LONG n) {
        return padding + (factor == 1.0 ? n : static_cast<LONG>(std::floor((n + 0.5) * factor)));
    };
    // Both loops end where the source ends, since reading further would leave its mask. Target
    // cells beyond that edge keep the flag they have.
    for (LONG r = 0; r < height && sourceCell(r) < sourceHeight; ++r)
        for (LONG c = 0; c < width && sourceCell(c) < sourceWidth; ++c) {
            // Rows follow each other without padding to whole bytes: in a block 10 cells wide, the
            // first cell of row 1 is t = 10, which is flag 0x20 of byte 1. The product is taken as
            // size_t so that a large block does not overflow a LONG.
            const size_t t = static_cast<size_t>(r) * width + c;
            const bool valid = bit(source, static_cast<size_t>(sourceCell(r)) * sourceWidth + sourceCell(c)) &&
                               (first || bit(target, t));
            const BYTE flag = static_cast<BYTE>(0x80 >> (t & 7));
            target[t >> 3] = valid ? (target[t >> 3] | flag) : (target[t >> 3] & ~flag);
        }
}

}  // namespace

PythonAdapterFunction::PythonAdapterFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion6, TextsOfRow{})
{
    // PT_UNKNOWN means that no pixel type has been settled yet; BindScript and BindFallback then
    // leave the one in the description alone.
    m_pixelType = PT_UNKNOWN;
    m_invalidKeyProperties.clear();
}

// The arrays are made here rather than in the constructor so that a failed creation is answered
// with its own code instead of the factory's E_FAIL for a thrown one.
HRESULT PythonAdapterFunction::FinalConstruct()
{
    HRESULT hr = CreateObject(CLSID_StrArray, &m_rasterNames);
    // After the first failure no further array is made, and that failure's code is the answer.
    for (ComPtr<IArray>* array : {&m_rasters, &m_rasterInfos, &m_rasterKeyProperties, &m_preloadedPixelBlocks})
        if (SUCCEEDED(hr))
            hr = CreateObject(CLSID_Array, array);
    return hr;
}

// The error carries the name held at that moment. BindScript takes over the script's own name only
// after the rasters are prepared, so earlier failures appear under the name from before.
HRESULT PythonAdapterFunction::ScriptFailed(HRESULT code) const
{
    return RasterUtil::ChainError(code, IID_IRasterFunction, m_name);
}

// ---- Module paths ------------------------------------------------------------------------------

HRESULT PythonAdapterFunction::FixClassName(IPythonAdapterFunctionArguments* arguments)
{
    // Answers S_FALSE when the arguments name a class already, and leaves it alone. Otherwise the
    // class is taken to be called like the module's file, and E_PENDING says that there is no
    // module path to take a name from.
    if (!arguments)
        return E_INVALIDARG;
    BSTR name = nullptr;
    if (arguments->get_ClassName(&name) == S_OK && name && name[0]) {
        SysFreeString(name);
        return S_FALSE;
    }
    // Reached with NULL or with an empty string; the latter is an allocation like any other and
    // has to be freed.
    SysFreeString(name);
    BSTR path = nullptr;
    GetAbsoluteModulePath(arguments, true, &path);
    const String module = TextOf(path);
    if (module.IsEmpty())
        return E_PENDING;
    return arguments->put_ClassName(FileSystemPath(module).GetBaseName());
}

// ---- Binding -----------------------------------------------------------------------------------

HRESULT PythonAdapterFunction::BindOwn(IUnknown* arguments)
{
    // Arguments of the wrong kind are turned down before anything here changes, so the host, the
    // lists and the recorded bind failure of an earlier binding stay as they were.
    ComPtr<IRasterFunctionArguments> values = QueryTo<IRasterFunctionArguments>(arguments);
    ComPtr<IPythonAdapterFunctionArguments> python = QueryTo<IPythonAdapterFunctionArguments>(arguments);
    if (!values || !python)
        return E_INVALIDARG;
    // Objects that cannot be created throw; the guard turns that into a code, so that the lines
    // after it run for every outcome and can drop the host.
    const HRESULT bound = GuardedCall([&]() -> HRESULT {
        m_host = nullptr;
        // Errors chained below are to describe this binding, not one left on the thread by an
        // earlier call.
        SetErrorInfo(0, nullptr);
        // ApplyOptions sets this from the script's options, but it does not run for the
        // placeholder, where an earlier script's value would otherwise stay.
        m_noUpdatePixels = false;
        const bool quickOpen = QuickOpenAllowed(values.Get());
        BSTR path = nullptr;
        // Asked for with false, the form that does not refuse a module: the path is also needed
        // for the placeholder's message. BindScript asks again with true before it runs anything.
        HRESULT hr = GetAbsoluteModulePath(python.Get(), false, &path);
        const String module = TextOf(path);
        if (FAILED(hr))
            return hr;
        const FileSystemPath file(module);
        // Quick opening bypasses the script only if a description is there to stand for it. With
        // "AllowQuickOpen" set and no description the module is loaded after all; once a bind has
        // left a description, the next one with the flag set goes to the placeholder. A missing
        // file or a foreign extension leads to the placeholder too, or to an error when there is
        // no description.
        const bool usable = (!quickOpen || !m_outputRasterInfo) && !module.IsEmpty() && file.Exists() &&
                            IsUsableExtension(file);
        if (usable)
            hr = BindScript(values.Get(), module);
        else if (m_outputRasterInfo)
            hr = BindFallback(module);
        else
            return RasterUtil::ChainError(RASTER_E_MODULE_NOT_USABLE, IID_IRasterFunction, c_className, module);
        if (FAILED(hr))
            return hr;
        m_arguments = ComPtr<IUnknown>(arguments);
        m_valid = 1;
        return S_OK;
    });
    // A failed binding may leave the inputs half prepared: no script runs on them, and reads
    // answer the failure until a binding succeeds.
    if (FAILED(bound))
        m_host = nullptr;
    m_bindFailure = FAILED(bound) ? bound : S_OK;
    return bound;
}

// The order matters: the class must be loaded before it can be asked anything, the options must be
// known before the inputs are opened, and the inputs must be bound before the base can give the
// description that the script then edits. The first failing step ends the binding, and BindOwn
// drops the host.
HRESULT PythonAdapterFunction::BindScript(IRasterFunctionArguments* arguments, const String& module)
{
    auto python = QueryTo<IPythonAdapterFunctionArguments>(arguments);
    // Loading the module runs its code, so an untrusted module (or one outside the folders the
    // host trusts) is refused here, before any host exists and before the stored description is
    // dropped. Quick opening and the stored-description fallback run nothing and are not refused.
    BSTR trusted = nullptr;
    const HRESULT refused = GetAbsoluteModulePath(python.Get(), true, &trusted);
    SysFreeString(trusted);
    if (FAILED(refused))
        return refused;
    // From here until the copy is made below, get_RasterInfo answers E_PENDING. If a step in
    // between fails, no description is left for a later bind to fall back on.
    m_outputRasterInfo = nullptr;
    FixClassName(python.Get());
    BSTR classText = nullptr;
    python->get_ClassName(&classText);
    const String className = TextOf(classText);

    m_host = CreateObject<IGPPythonRasterFunction>(CLSID_GPPythonRasterFunction);
    HRESULT hr = m_host->LoadClass(Variant(module.c_str()), className, 0);
    if (FAILED(hr))
        return hr;
    ComPtr<IArray> descriptions;
    if (FAILED(m_host->GetParameterInfo(descriptions.Put())))
        return ScriptFailed(RASTER_E_SCRIPT_PARAMETER_INFO);
    // Checked before any raster is opened, so that a missing required value is reported without
    // the cost of opening the inputs.
    if (FAILED(UpdateScalarArguments(descriptions.Get(), arguments)))
        return ScriptFailed(RASTER_E_SCRIPT_SCALAR_ARGUMENTS);
    ComPtr<IPropertySet> argumentSet = QueryTo<IPropertySet>(arguments);
    m_options = nullptr;
    if (FAILED(m_host->GetOptions(argumentSet.Get(), m_options.Put())))
        return ScriptFailed(RASTER_E_SCRIPT_OPTIONS);
    // A script may give no options. Later code reads m_options and passes it to UpdatePixels, so
    // an empty set takes its place and the defaults apply.
    if (!m_options)
        CreateObjectInto(CLSID_PropertySet, m_options);
    ComPtr<IPropertySet> attributes;
    if (FAILED(m_host->GetAttributes(attributes.Put())))
        return ScriptFailed(RASTER_E_SCRIPT_ATTRIBUTES);
    // S_FALSE, for a script without raster inputs, is no failure here and the binding goes on.
    if (FAILED(PrepareRasters(descriptions.Get(), arguments)))
        return ScriptFailed(RASTER_E_SCRIPT_PREPARE_RASTERS);
    BString text;
    // An empty or missing name keeps the one already held; the description below is treated the
    // same way.
    if (SUCCEEDED(RasterDB::GetPropertyString(attributes.Get(), RasterDB::c_name_PAF_Name, text)) && text && text[0])
        m_name = static_cast<const wchar_t*>(text);
    BString description;
    if (SUCCEEDED(RasterDB::GetPropertyString(attributes.Get(), RasterDB::c_name_PAF_Description, description)) &&
        description && description[0])
        m_description = static_cast<const wchar_t*>(description);

    ComPtr<IRasterInfo> info;
    // The base's version is named explicitly: this class's own get_RasterInfo would answer
    // E_PENDING, as m_outputRasterInfo has just been dropped.
    hr = BasicFunction::get_RasterInfo(info.Put());
    if (FAILED(hr))
        return hr;
    ComPtr<IUnknown> copy;
    // The script edits a deep copy, so that its changes do not reach the description the base
    // answered with.
    if (FAILED(DeepClone(info.Get(), copy.Put())) || !(m_outputRasterInfo = QueryTo<IRasterInfo>(copy.Get())))
        return E_FAIL;
    m_outputRasterInfo->put_Resampling(m_resampling);
    // A pixel type already held, such as the one an earlier bind ended with, goes in before the
    // script sees the description. The script therefore has the last word, and its choice is read
    // back at the end.
    if (m_pixelType != PT_UNKNOWN)
        m_outputRasterInfo->put_PixelType(m_pixelType);
    // The script gets the lists side by side and matches them by index. For a list parameter, the
    // entries for description and key properties are arrays themselves.
    if (FAILED(m_host->UpdateRasterInfo(argumentSet.Get(), m_rasterNames.Get(), m_rasterInfos.Get(),
                                        m_rasterKeyProperties.Get(), m_preloadedPixelBlocks.Get(),
                                        m_outputRasterInfo.Get())))
        return ScriptFailed(RASTER_E_SCRIPT_RASTER_INFO);
    // Preloaded blocks hold the pixels of whole rasters and serve this call alone, so they are let
    // go now. The list is out of step with the other four until PrepareRasters clears and fills
    // them all again; Read does not use it.
    m_preloadedPixelBlocks->RemoveAll();
    return m_outputRasterInfo->get_PixelType(&m_pixelType);
}

// Stands in for the script with a constant function that paints a checkerboard over the extent the
// stored description gives. BindOwn has already dropped the host, so reads go to the base, which
// reads the raster bound to the helper here.
HRESULT PythonAdapterFunction::BindFallback(const String& module)
{
    // This changes the stored description itself, which is what get_RasterInfo answers and SaveOwn
    // writes.
    if (m_pixelType != PT_UNKNOWN)
        m_outputRasterInfo->put_PixelType(m_pixelType);
    ComPtr<IDoubleArray> first, second;
    // The two arrays are the colours of the checkerboard's fields, handed on below as minimum and
    // maximum colour.
    if (const HRESULT hr = RasterUtil::QueryRasterCheckerboardValues(m_outputRasterInfo.Get(), first.Put(), second.Put());
        FAILED(hr))
        return hr;
    auto constant = CreateObject<IConstantFunctionArguments2>(CLSID_ConstantFunctionArguments);
    constant->putref_RasterInfo(m_outputRasterInfo.Get());
    constant->put_MinColor(Variant(QueryTo<IUnknown>(first.Get()).Get()));
    constant->put_MaxColor(Variant(QueryTo<IUnknown>(second.Get()).Get()));
    constant->put_Method(toviRasterPaintCheckerboard);
    auto dataset = CreateObject<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
    auto function = CreateObject<IRasterFunction>(CLSID_ConstantFunction);
    HRESULT hr = dataset->Init(function.Get(), constant.Get());
    if (FAILED(hr))
        return hr;
    ComPtr<IRasterDataset2> full;
    ComPtr<IRaster> raster;
    if (FAILED(hr = RequireInterface(dataset.Get(), &full)) || FAILED(hr = full->CreateFullRaster(raster.Put())))
        return hr;
    // The warning is given once the placeholder raster exists; a failure before this point is
    // answered with its code alone.
    String format, message;
    format.LoadStringW(g_hResInstance, c_fallbackMessageResource);
    message.Format(format, module.c_str());
    WarnOfPlaceholder(c_className, message);
    m_helper->put_SupportBandSelection(VARIANT_TRUE);
    return m_helper->Bind(raster.Get());
}

// Changes no argument: it checks that each required scalar has a value. A default in the
// description satisfies the check, because ParameterValue falls back on it. S_FALSE means that the
// script describes no parameters.
HRESULT PythonAdapterFunction::UpdateScalarArguments(IArray* descriptions, IRasterFunctionArguments* arguments)
{
    LONG count = 0;
    if (!descriptions || FAILED(descriptions->get_Count(&count)) || count == 0)
        return S_FALSE;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IPropertySet> description;
        String name, type;
        if (!DescribedParameter(descriptions, i, &description, &name, &type) || !IsScalarType(type))
            continue;
        if (ParameterValue(arguments, description.Get(), name).vt == VT_EMPTY &&
            ReadsTrue(description.Get(), RasterDB::c_name_PAF_Parameter_Required))
            return RasterUtil::ChainError(RASTER_E_PARAMETER_REQUIRED, IID_IRasterFunction, m_name, name);
    }
    return S_OK;
}

// Carries the script's options into the helper, the members and the caller's locals. It has to run
// before the first input is opened, since the helper binds inputs by the settings made here and
// OpenInput needs the band list.
void PythonAdapterFunction::ApplyOptions(ComPtr<ILongArray>* bands, ComPtr<IStringArray>* keyNames, bool* composite)
{
    IPropertySet* options = m_options.Get();
    // The values that stand when the script says nothing. -1 has every bit set, so the bit that
    // InputPixelType tests is set by default and inputs are read in the output's pixel type.
    LONG inherit = -1, invalidate = 0;
    RasterDB::GetPropertyValue(options, RasterDB::c_name_PAF_InheritProperties, &inherit);
    m_helper->put_ReferenceProperties(inherit);
    RasterDB::GetPropertyValue(options, RasterDB::c_name_PAF_InvalidateProperties, &invalidate);
    put_InvalidDatasetProperties(invalidate);
    short resampling = VARIANT_TRUE;
    RasterDB::GetPropertyValue(options, RasterDB::c_name_PAF_Resampling, &resampling);
    // Brings the number to one of the two VARIANT_BOOL values: a script's 1 becomes VARIANT_TRUE,
    // which is -1.
    m_resampling = resampling ? VARIANT_TRUE : VARIANT_FALSE;
    m_helper->put_Resampling(m_resampling);
    RasterDB::GetPropertyObject(options, RasterDB::c_name_PAF_ExtractBands, bands);
    ComPtr<IVariantArray> metadata;
    RasterDB::GetPropertyObject(options, RasterDB::c_name_PAF_KeyMetadata, &metadata);
    LONG count = 0;
    // keyNames stays NULL for a missing or empty list, and GetKeyProperties then gives empty sets.
    if (metadata && SUCCEEDED(metadata->get_Count(&count)) && count > 0) {
        *keyNames = CreateObject<IStringArray>(CLSID_StrArray);
        for (LONG i = 0; i < count; ++i) {
            // Elements are turned into text one by one; those that do not convert or come out
            // empty are left out, and the rest still count.
            Variant element, text;
            if (SUCCEEDED(metadata->get_Element(i, &element)) &&
                SUCCEEDED(VariantChangeType(&text, &element, 0, VT_BSTR)) && text.bstrVal && text.bstrVal[0])
                (*keyNames)->Add(text.bstrVal);
        }
    }
    *composite = false;
    RasterDB::GetPropertyValue(options, RasterDB::c_name_PAF_CompositeRasters, composite);
    // These members outlive a bind, so they are set back first: an option dropped from the script
    // must not keep the value it had last time.
    m_padding = 0;
    m_samplingFactor = 1.0;
    m_noUpdatePixels = false;
    RasterDB::GetPropertyValue(options, RasterDB::c_name_PAF_Padding, &m_padding);
    // A padding below 0 counts as none: its blocks would be smaller than the output, and their
    // masks would be read from before their first cell.
    m_padding = std::max<LONG>(m_padding, 0);
    // Kept as the script gave it. EffectiveSamplingFactor sorts out unusable factors at the places
    // that use it, so both the read and the mask merge must go through it.
    RasterDB::GetPropertyValue(options, RasterDB::c_name_PAF_SamplingFactor, &m_samplingFactor);
    RasterDB::GetPropertyValue(options, c_noUpdatePixels, &m_noUpdatePixels);
}

// Leaves the helper bound to the opened input, and callers depend on that: the input's description
// has to be fetched from the helper before the next call, which binds it to another raster. The
// label only serves the error message.
HRESULT PythonAdapterFunction::OpenInput(IUnknown* value, ILongArray* bands, const String& label,
                                         ComPtr<IRaster>* raster)
{
    auto failed = [&] { return RasterUtil::ChainError(RASTER_E_SCRIPT_RASTER_ARGUMENT, IID_IRasterFunction, m_name, label); };
    // The bands are reduced before the helper is bound, so the description it gives later is that
    // of the reduced raster.
    if (FAILED(BasicFunction::Open(value, raster->Put())) || !*raster || FAILED(ReorderRasterBands(*raster, bands)) ||
        FAILED(m_helper->Bind(raster->Get())))
        return failed();
    // The helper may hold another raster than the one it was given, so the one it answers with is
    // recorded and read from.
    ComPtr<IRaster> bound;
    if (FAILED(m_helper->get_Raster(bound.Put())) || !bound)
        return failed();
    *raster = bound;
    return S_OK;
}

// Must follow OpenInput for the same raster, because the description comes from the helper's
// current binding. Adds one entry to each of the five lists; a failure to get the key properties
// is thrown to the guard in PrepareRasters, whose next run clears the lists.
HRESULT PythonAdapterFunction::RecordInput(IRaster* raster, const String& name, IStringArray* keyNames, bool preload,
                                           ComPtr<IRaster>* first)
{
    ComPtr<IRasterInfo> info;
    m_helper->get_RasterInfo(info.Put());
    m_rasterInfos->Add(info.Get());
    m_rasters->Add(raster);
    m_rasterNames->Add(name);
    ComPtr<IPropertySet> keys;
    ThrowIfFailed(GetKeyProperties(raster, keyNames, keys.Put()));
    m_rasterKeyProperties->Add(keys.Get());
    // The first input is remembered because the helper is bound to it again once the inputs are
    // complete.
    if (!*first)
        *first = ComPtr<IRaster>(raster);
    // One entry per input, empty where nothing was preloaded: with the preloaded blocks alone in
    // the list their indexes would not follow the names, and a script that looks an input's block
    // up by its index would take another input's pixels for its own.
    ComPtr<IPixelBlock> whole;
    // Reads the whole raster at its own size: it serves as its own frame, -1 asks for its full
    // width and height, and neither sampling nor padding applies. A failed preload is no error;
    // the script finds an empty entry.
    if (preload && ReadPixelBlock(raster, raster, nullptr, -1, -1, PT_UNKNOWN, 1.0, 0, whole.Put()) != S_OK)
        whole = nullptr;
    m_preloadedPixelBlocks->Add(whole.Get());
    return S_OK;
}

HRESULT PythonAdapterFunction::PrepareRasters(IArray* descriptions, IRasterFunctionArguments* arguments)
{
    // The objects the preparation makes throw their failures: they are the preparation's answer.
    return GuardedCall([&] {
        // The five lists are cleared together, since a bind may follow an earlier one and entries
        // left in one list would shift its indexes against the others.
        m_rasterNames->RemoveAll();
        m_rasters->RemoveAll();
        m_rasterInfos->RemoveAll();
        m_rasterKeyProperties->RemoveAll();
        m_preloadedPixelBlocks->RemoveAll();
        InputPreparation preparation;
        ApplyOptions(&preparation.bands, &preparation.keyNames, &preparation.composite);
        preparation.compositeBands = CreateObject<IRasterBandCollection>(CLSID_GenericRaster);

        LONG count = 0;
        if (!descriptions || FAILED(descriptions->get_Count(&count)) || count == 0)
            return S_FALSE;
        // The order of the descriptions is the order of the inputs in the lists and of the bands
        // in a composite. Other parameter types are passed over here.
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IPropertySet> description;
            String name, type;
            if (!DescribedParameter(descriptions, i, &description, &name, &type))
                continue;
            const bool isList = type == RasterDB::c_value_PAF_Parameter_DataType_Rasters;
            if (!isList && type != RasterDB::c_value_PAF_Parameter_DataType_Raster)
                continue;
            HRESULT hr = PrepareRasterParameter(description.Get(), name, isList, arguments, preparation);
            if (FAILED(hr))
                return hr;
        }
        // Both tests are needed: a composite leaves first empty and counts its bands instead.
        // S_FALSE tells the caller that there was no raster input at all.
        if (!preparation.first && preparation.compositeCount == 0)
            return S_FALSE;
        return BindPreparedInputs(preparation);
    });
}

HRESULT PythonAdapterFunction::PrepareRasterParameter(IPropertySet* description, const String& name, bool isList,
                                                      IRasterFunctionArguments* arguments,
                                                      InputPreparation& preparation)
{
    Variant value = ParameterValue(arguments, description, name);
    // A value that is no object, such as a number or text, is treated like a missing one: an error
    // for a required parameter, otherwise the input is left out.
    IUnknown* object = value.vt == VT_UNKNOWN ? value.punkVal : nullptr;
    if (!object) {
        if (ReadsTrue(description, RasterDB::c_name_PAF_Parameter_Required))
            return RasterUtil::ChainError(RASTER_E_PARAMETER_REQUIRED, IID_IRasterFunction, m_name, name);
        return S_FALSE;
    }
    // A parameter's own band list stands in for the one every raster input is reduced to.
    ComPtr<ILongArray> bands = preparation.bands;
    // The key is the parameter's name, an underscore and the name of the general band option, so a
    // parameter "dem" has its own entry starting with "dem_". An object there that is no list of
    // numbers leaves bands NULL, and the raster then keeps its bands as they are.
    String ownKey;
    ownKey.Format(L"%s_%s", name.c_str(), RasterDB::c_name_PAF_ExtractBands);
    Variant own;
    if (m_options && m_options->GetProperty(ownKey, &own) == S_OK && own.vt == VT_UNKNOWN)
        bands = QueryTo<ILongArray>(own.punkVal);
    if (isList)
        return PrepareRasterList(object, name, bands.Get(), preparation);
    ComPtr<IRaster> raster;
    HRESULT hr = OpenInput(object, bands.Get(), name, &raster);
    if (FAILED(hr))
        return hr;
    // In a composite the raster only contributes bands; it gets no list entry and its preload flag
    // has no effect.
    if (preparation.composite)
        AppendToComposite(raster.Get(), preparation);
    else
        RecordInput(raster.Get(), name, preparation.keyNames.Get(),
                    ReadsTrue(description, RasterDB::c_name_PAF_Parameter_PreloadPixels), &preparation.first);
    return S_OK;
}

// Bands are added in the order the inputs are opened: an input of three bands followed by one of a
// single band makes a composite of four, the second input being band 3 counted from 0. A raster
// without a band collection adds nothing.
void PythonAdapterFunction::AppendToComposite(IRaster* raster, InputPreparation& preparation)
{
    ComPtr<IRasterBandCollection> rasterBands = QueryTo<IRasterBandCollection>(raster);
    LONG n = 0;
    if (rasterBands && SUCCEEDED(rasterBands->get_Count(&n)))
        for (LONG b = 0; b < n; ++b) {
            ComPtr<IRasterBand> band;
            if (SUCCEEDED(rasterBands->Item(b, band.Put())))
                preparation.compositeBands->AppendBand(band.Get());
            ++preparation.compositeCount;
        }
}

HRESULT PythonAdapterFunction::PrepareRasterList(IUnknown* object, const String& name, ILongArray* bands,
                                                 InputPreparation& preparation)
{
    // A list of rasters (a single one counts as a list of one), opened into a list of the
    // function's own: the argument keeps what it holds, so that saving the arguments again
    // writes the datasets they named, not rasters opened from them.
    std::vector<ComPtr<IUnknown>> elements;
    // An object that is no list has to open as a raster and then goes through the loop below like
    // a list's only element, so the script gets a list in either case.
    if (!ListElements(object, &elements)) {
        ComPtr<IRaster> single;
        if (FAILED(BasicFunction::Open(object, single.Put())) || !single)
            return RasterUtil::ChainError(RASTER_E_SCRIPT_RASTER_ARGUMENT, IID_IRasterFunction, m_name, name);
        elements.push_back(QueryTo<IUnknown>(single.Get()));
    }
    auto list = CreateObject<IArray>(CLSID_Array);
    auto infos = CreateObject<IArray>(CLSID_ArgumentArray);
    auto keys = CreateObject<IArray>(CLSID_ArgumentArray);
    for (size_t j = 0; j < elements.size(); ++j) {
        String label;
        // An error for one member names its place, "name[0]" for the first.
        label.Format(L"%s[%i]", name.c_str(), static_cast<int>(j));
        ComPtr<IRaster> raster;
        HRESULT hr = OpenInput(elements[j].Get(), bands, label, &raster);
        if (FAILED(hr))
            return hr;
        list->Add(raster.Get());
        if (preparation.composite) {
            AppendToComposite(raster.Get(), preparation);
            continue;
        }
        ComPtr<IRasterInfo> info;
        // Still the description of this member: OpenInput has just bound the helper to it, and the
        // next turn binds it to another.
        m_helper->get_RasterInfo(info.Put());
        infos->Add(info.Get());
        ComPtr<IPropertySet> set;
        ThrowIfFailed(GetKeyProperties(raster.Get(), preparation.keyNames.Get(), set.Put()));
        keys->Add(set.Get());
        if (!preparation.first)
            preparation.first = raster;
    }
    // In a composite the list's rasters are bands of the one input and take no entry of their own.
    if (!preparation.composite) {
        // The whole list is one entry under one name in each of the five lists, which keeps them
        // in step. Blocks are not preloaded for lists, hence the empty entry.
        m_rasterInfos->Add(infos.Get());
        m_rasters->Add(list.Get());
        m_rasterNames->Add(name);
        m_rasterKeyProperties->Add(keys.Get());
        m_preloadedPixelBlocks->Add(nullptr);
    }
    return S_OK;
}

// Opening the inputs left the helper bound to the last of them. It is bound here to the raster the
// output description and base reads go by: the first input, or the composite.
HRESULT PythonAdapterFunction::BindPreparedInputs(const InputPreparation& preparation)
{
    if (!preparation.composite) {
        const HRESULT hr = m_helper->Bind(preparation.first.Get());
        // Other success codes become S_OK, so S_FALSE from PrepareRasters keeps its one meaning,
        // no raster inputs.
        return FAILED(hr) ? hr : S_OK;
    }
    ComPtr<IRaster> composite = QueryTo<IRaster>(preparation.compositeBands.Get());
    // The composite takes its frame from the raster of its first band.
    ComPtr<IRasterImpl> frame = QueryTo<IRasterImpl>(preparation.compositeBands.Get());
    ComPtr<IRaster> reference;
    ComPtr<IRasterBand> firstBand;
    // If the first band cannot be had or opened, the composite keeps the frame it has.
    if (SUCCEEDED(preparation.compositeBands->Item(0, firstBand.Put())))
        BasicFunction::Open(firstBand.Get(), reference.Put());
    if (frame && reference)
        frame->Init(reference.Get());
    HRESULT hr = m_helper->Bind(composite.Get());
    if (FAILED(hr))
        return hr;
    // As in RecordInput, the description is taken after the bind, so it is the composite's and
    // covers its collected bands.
    ComPtr<IRasterInfo> info;
    m_helper->get_RasterInfo(info.Put());
    m_rasterInfos->Add(info.Get());
    m_rasters->Add(composite.Get());
    m_rasterNames->Add(c_compositeName);
    ComPtr<IPropertySet> keys;
    ThrowIfFailed(GetKeyProperties(composite.Get(), preparation.keyNames.Get(), keys.Put()));
    m_rasterKeyProperties->Add(keys.Get());
    // The composite is the script's one input: its entry keeps the blocks' list in step with the
    // names (see RecordInput).
    m_preloadedPixelBlocks->Add(nullptr);
    return S_OK;
}

// Replaces raster with a selection of its bands, or leaves it alone with S_FALSE when no list is
// given. Indexes count from 0: {2, 1, 0} turns the bands of a three-band raster around, and an
// index of 3 fails there. A repeated index passes the check. On failure raster still holds what it
// held.
HRESULT PythonAdapterFunction::ReorderRasterBands(ComPtr<IRaster>& raster, ILongArray* bandIndexes)
{
    LONG count = 0;
    if (!bandIndexes || FAILED(bandIndexes->get_Count(&count)) || count == 0)
        return S_FALSE;
    std::vector<LONG> indexes(static_cast<size_t>(count), -1);
    // An entry that cannot be read becomes -1, which the range check below turns down like any
    // other bad index.
    for (LONG i = 0; i < count; ++i)
        if (FAILED(bandIndexes->get_Element(i, &indexes[i])))
            indexes[i] = -1;
    ComPtr<IRasterBandCollection> source = QueryTo<IRasterBandCollection>(raster.Get());
    // Stays 0 for a raster without a band collection, so every index is out of range for it.
    LONG available = 0;
    if (source)
        source->get_Count(&available);
    for (LONG i = 0; i < count; ++i)
        if (indexes[i] < 0 || indexes[i] >= available) {
            RasterUtil::ClearErrors();
            String detail;
            detail.Format(L"band %d (entry %d of the band list)", static_cast<int>(indexes[i]), static_cast<int>(i));
            return RasterUtil::ChainError(RASTER_E_BAND_MISSING, IID_IRasterFunction, m_name, detail);
        }
    ComPtr<IRaster> selection;
    HRESULT hr = CreateBandSelection(raster.Get(), indexes.data(), count, selection.Put());
    if (FAILED(hr))
        return hr;
    raster = selection;
    return S_OK;
}

// ---- Reading ----------------------------------------------------------------------------------

HRESULT PythonAdapterFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // Any answer but S_OK ends the read here, S_FALSE included.
    if (const HRESULT hr = StartRead(topLeft, raster, block, true, {.needsRaster = true}); hr != S_OK)
        return hr;
    if (FAILED(m_bindFailure))
        return m_bindFailure;
    // Without a host there is a placeholder, or Update has dropped the script; the base then reads
    // from the raster bound to the helper.
    if (m_noUpdatePixels || !m_host)
        return BasicFunction::Read(topLeft, raster, block);
    return GuardedCall([&]() -> HRESULT {
        // The size of the output block. Sampling and padding are added for each input later, so
        // the blocks the script gets may be larger or smaller.
        LONG width = 0, height = 0;
        block->get_Width(&width);
        block->get_Height(&height);
        ComPtr<IRasterProps> outputProps = QueryTo<IRasterProps>(raster);
        ComPtr<IPropertySet> selection;
        // The script may answer with no selection, and then every input is read. With one, an
        // input is read only if its name is in the set, and the value found there may be raster
        // information that reshapes that input's read.
        if (FAILED(m_host->SelectBlockInputs(topLeft, outputProps.Get(), block, selection.Put())))
            return ScriptFailed(RASTER_E_SCRIPT_SELECT_INPUTS);
        auto names = CreateObject<IStringArray>(CLSID_StrArray);
        auto data = CreateObject<IArray>(CLSID_Array);
        LONG count = 0;
        m_rasters->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            BSTR nameText = nullptr;
            m_rasterNames->get_Element(i, &nameText);
            const String name = TextOf(nameText);
            Variant selected;
            if (selection && selection->GetProperty(name, &selected) != S_OK)
                continue;
            ComPtr<IUnknown> input, result;
            m_rasters->get_Element(i, input.Put());
            // Changes made to raster for one input are undone before this returns, so the next
            // input and UpdatePixels see the output's own frame again.
            HRESULT hr = ReadPixelBlock(input.Get(), selected, raster, topLeft, width, height, result.Put());
            if (FAILED(hr))
                return hr;
            // Block and name are added together. Skipped inputs have neither, so indexes here
            // follow the selection and not m_rasters.
            data->Add(result.Get());
            names->Add(name);
        }
        HRESULT hr = m_host->UpdatePixels(names.Get(), data.Get(), topLeft, outputProps.Get(), m_options.Get(), block);
        if (FAILED(hr))
            return ScriptFailed(RASTER_E_SCRIPT_UPDATE_PIXELS);
        // S_FALSE means that the script leaves this block to the base, which fills it as if there
        // were no script.
        if (hr == S_FALSE)
            return BasicFunction::Read(topLeft, raster, block);
        bool maskUpdated = false;
        RasterDB::GetPropertyValue(m_options.Get(), c_maskUpdated, &maskUpdated);
        // Unless the script says that it set the mask itself, the output's mask is made from those
        // of the inputs read.
        return maskUpdated ? S_OK : CombineMasks(data.Get(), block);
    });
}

// Writes source's band masks into target's: copied when first, else intersected, each target
// cell taking the source cell under it (the source starts padding cells further left and up, and
// is rescaled by the sampling factor).
HRESULT PythonAdapterFunction::IntersectMask(IPixelBlock* source, IPixelBlock* target, LONG padding, bool first)
{
    if (!source || !target)
        return E_INVALIDARG;
    // Planes are only reachable through these two interfaces. If either block lacks its one, the
    // target's mask stays as it is and the merge counts as done.
    ComPtr<ISharedPixelBlock> shared = QueryTo<ISharedPixelBlock>(source);
    ComPtr<IPixelBlockImpl> writable = QueryTo<IPixelBlockImpl>(target);
    if (!shared || !writable)
        return S_OK;
    LONG planes = 0, width = 0, height = 0;
    target->get_Planes(&planes);
    target->get_Width(&width);
    target->get_Height(&height);
    LONG sourcePlanes = 0, sourceWidth = 0, sourceHeight = 0;
    source->get_Planes(&sourcePlanes);
    source->get_Width(&sourceWidth);
    source->get_Height(&sourceHeight);
    const double factor = EffectiveSamplingFactor(m_samplingFactor);
    // Blocks of the same shape combine their masks a byte (eight pixels) at a time.
    const bool sameShape = padding == 0 && factor == 1.0 && sourceWidth == width && sourceHeight == height;
    // Whole bytes for the block, rounded up: 10 by 3 cells are 30 bits and take (30 + 7) / 8 = 4
    // bytes. Rows are not padded, so one call can handle the plane as a single run.
    const LONG maskBytes = static_cast<LONG>((static_cast<size_t>(width) * height + 7) / 8);
    for (LONG b = 0; b < std::min(planes, sourcePlanes); ++b) {
        const BYTE* sourceMask = nullptr;
        BYTE* targetMask = nullptr;
        // A band without a mask on either side says nothing about validity and leaves the target's
        // flags alone.
        if (FAILED(shared->QueryReadOnlyPlane(b, nullptr, &sourceMask)) ||
            FAILED(writable->QueryPlane(b, nullptr, &targetMask)) || !sourceMask || !targetMask)
            continue;
        if (sameShape && first)
            std::copy_n(sourceMask, maskBytes, targetMask);
        else if (sameShape)
            IntersectMask(targetMask, sourceMask, maskBytes);
        else
            MergeMask(sourceMask, sourceWidth, sourceHeight, targetMask, width, height, padding, factor, first);
    }
    // Bands the input lacks count as all valid: the first input makes them so, a later one
    // leaves what earlier inputs cleared (marking them valid again would pass off pixels an
    // earlier input found invalid).
    for (LONG b = sourcePlanes; first && b < planes; ++b) {
        BYTE* targetMask = nullptr;
        if (SUCCEEDED(writable->QueryPlane(b, nullptr, &targetMask)) && targetMask)
            std::fill_n(targetMask, static_cast<size_t>(maskBytes), BYTE{0xFF});
    }
    return S_OK;
}

// A pixel stays valid only where the merged inputs agree: the first block's mask replaces the
// output's, later ones clear flags in it. Masks of 0xF0 and 0x3C leave 0x30. Blocks inside a list
// count like separate inputs, and the first of them replaces the mask if the list comes first.
HRESULT PythonAdapterFunction::CombineMasks(IArray* data, IPixelBlock* block)
{
    LONG count = 0;
    if (FAILED(data->get_Count(&count)))
        return S_OK;
    auto merge = [&](IUnknown* element, bool first) {
        if (ComPtr<IPixelBlock> source = QueryTo<IPixelBlock>(element))
            IntersectMask(source.Get(), block, m_padding, first);
    };
    for (LONG j = 0; j < count; ++j) {
        ComPtr<IUnknown> element;
        if (FAILED(data->get_Element(j, element.Put())) || !element)
            continue;
        if (QueryTo<IPixelBlock>(element.Get())) {
            merge(element.Get(), j == 0);
        } else if (auto list = QueryTo<IArray>(element.Get())) {
            LONG n = 0;
            if (FAILED(list->get_Count(&n)))
                n = 0;
            for (LONG k = 0; k < n; ++k) {
                ComPtr<IUnknown> item;
                if (list->get_Element(k, item.Put()) == S_OK && item)
                    merge(item.Get(), j == 0 && k == 0);
            }
        }
    }
    return S_OK;
}

HRESULT PythonAdapterFunction::ReadPixelBlock(IUnknown* input, const VARIANT& selected, IRaster* raster,
                                              IPnt* topLeft, LONG width, LONG height, IUnknown** result)
{
    *result = nullptr;
    ComPtr<IRaster> single = QueryTo<IRaster>(input);
    rstPixelType asked = PT_UNKNOWN;  // none: each raster's blocks come in InputPixelType
    // Raster information the script gave for this input reshapes the read until it ends.
    ComPtr<IPnt> corner(topLeft);
    // Filled only when the script reshapes the read. It puts the output raster back at every
    // return below, failures included, so it must be set before UpdateRasterProps changes
    // anything.
    std::optional<SavedRasterProps> saved;
    if (ComPtr<IPropertySet> info = RasterInfoOf(selected)) {
        ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster);
        if (props)
            saved.emplace(props.Get());
        // May change size, pixel type and start of the read. A new start point is held by corner,
        // which keeps it alive until the method ends; the caller's point is not altered.
        HRESULT hr = UpdateRasterProps(props.Get(), info.Get(), &corner, &width, &height, &asked);
        if (FAILED(hr))
            return hr;
        topLeft = corner.Get();
    }
    // A pixel type the script asked for wins over the one the input would be read in, and holds
    // for every member of a list.
    const auto pixelTypeOf = [&](IRaster* member) {
        return asked != PT_UNKNOWN ? asked : InputPixelType(member, raster);
    };
    if (single) {
        ComPtr<IPixelBlock> block;
        HRESULT hr = ReadPixelBlock(single.Get(), raster, topLeft, width, height, pixelTypeOf(single.Get()),
                                    m_samplingFactor, m_padding, block.Put());
        if (FAILED(hr))
            return hr;
        *result = QueryTo<IUnknown>(block.Get()).Detach();
        return S_OK;
    }
    auto list = QueryTo<IArray>(input);
    // An input that is neither raster nor list gives no block but no error either; result stays
    // NULL.
    if (!list)
        return S_OK;
    auto blocks = CreateObject<IArray>(CLSID_ArgumentArray);
    LONG count = 0;
    list->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        ComPtr<IRaster> member;
        // Members that are no rasters are left out, so the blocks may be fewer than the members.
        if (list->get_Element(i, element.Put()) != S_OK || !(member = QueryTo<IRaster>(element.Get())))
            continue;
        ComPtr<IPixelBlock> block;
        HRESULT hr = ReadPixelBlock(member.Get(), raster, topLeft, width, height, pixelTypeOf(member.Get()),
                                    m_samplingFactor, m_padding, block.Put());
        if (FAILED(hr))
            return hr;
        blocks->Add(block.Get());
    }
    *result = QueryTo<IUnknown>(blocks.Get()).Detach();
    return S_OK;
}

// Decides the type of an input's block before the read takes place. The output's type applies when
// the helper imposes it, else the input's own; PT_UNKNOWN leaves the choice to ReadPixelBlock,
// which asks the input.
rstPixelType PythonAdapterFunction::InputPixelType(IRaster* input, IRaster* raster) const
{
    // The helper's read gives the input the output's pixel type when its reference properties
    // say so (bit 1), and the input keeps it: taking the input's type as the first read finds it
    // would hand the script the first block in another type than every later one.
    LONG imposed = 0;
    rstPixelType pixelType = PT_UNKNOWN;
    if (m_helper && SUCCEEDED(m_helper->get_ReferenceProperties(&imposed)) && (imposed & 1) != 0)
        if (auto props = QueryTo<IRasterProps>(raster); props && SUCCEEDED(props->get_PixelType(&pixelType)) &&
                                                        pixelType != PT_UNKNOWN)
            return pixelType;
    if (auto own = QueryTo<IRasterProps>(input); !own || FAILED(own->get_PixelType(&pixelType)))
        pixelType = PT_UNKNOWN;
    return pixelType;
}

// Reads a block of input in the frame of raster, which is changed for the duration of the read
// when sampling or padding asks for it. A width or height below 1 stands for the raster's full
// size, and a missing topLeft for its first cell. Sampling comes before padding, so padding counts
// in rescaled cells.
HRESULT PythonAdapterFunction::ReadPixelBlock(IRaster* input, IRaster* raster, IPnt* topLeft, LONG width,
                                              LONG height, rstPixelType pixelType, double factor, LONG padding,
                                              IPixelBlock** result)
{
    factor = EffectiveSamplingFactor(factor);
    const bool rescale = factor != 1.0;
    // The reference raster's properties serve only to size, rescale or pad the read; a raster
    // without them is read as it stands, and the helper answers for it.
    ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster);
    // Checked up front, because everything below that uses props runs under one of these
    // conditions.
    if (!props && (width < 1 || height < 1 || rescale || padding != 0))
        return E_INVALIDARG;
    if (width < 1)
        props->get_Width(&width);
    if (height < 1)
        props->get_Height(&height);
    ComPtr<IPnt> corner(topLeft);
    if (!corner)
        corner = CreateObject<IPnt>(CLSID_Pnt);
    std::optional<SavedFrame> saved;
    // Taken before the first change and undone at every way out, thrown failures included. Where
    // the script also reshaped the read, this restores the script's frame first and the caller's
    // SavedRasterProps then the output's.
    if (rescale || padding != 0)
        saved.emplace(props.Get());
    if (rescale) {
        ComPtr<IEnvelope> extent;
        RasterGrid grid;
        ThrowIfFailed(ReadRasterGrid(props.Get(), &grid, extent.Put()));
        double column = 0, row = 0;
        corner->QueryCoords(&column, &row);
        const double cx = grid.cellX, cy = grid.cellY;
        // The block's area on the map becomes the raster's whole frame, cut into cells of the
        // original size divided by factor. A factor of 2 therefore gives twice as many cells each
        // way over the same ground.
        const WKSEnvelope block = grid.Block(column, row, width, height).extent;
        const double xmin = block.XMin, ymin = block.YMin, xmax = block.XMax, ymax = block.YMax;
        // The added 0.8 gives a further cell for a remainder of about 0.2 or more. With cells of
        // 10, a block 256 wide and factor 2: 2560 / 5 + 0.8 = 512.8, so 512. At factor 0.25, a
        // width of 257 gives 64.25 + 0.8 = 65.05, so 65.
        const double columns = std::trunc((xmax - xmin) / (cx / factor) + 0.8);
        const double rows = std::trunc((ymax - ymin) / (cy / factor) + 0.8);
        if (!FitsSize(columns) || !FitsSize(rows))
            return E_INVALIDARG;
        width = static_cast<LONG>(columns);
        height = static_cast<LONG>(rows);
        ComPtr<ISpatialReference> spatialReference;
        props->get_SpatialReference(spatialReference.Put());
        props->put_SpatialReference(spatialReference.Get());
        props->put_Width(width);
        props->put_Height(height);
        extent->PutCoords(xmin, ymin, xmax, ymax);
        props->put_Extent(extent.Get());
        // The frame now begins at the block itself, so the read starts at its first cell; the old
        // corner would be counted from the wrong origin.
        corner = CreateObject<IPnt>(CLSID_Pnt);
    }
    if (padding != 0) {
        ComPtr<IEnvelope> extent;
        // Read anew, since rescaling may just have changed the frame's cell size and extent.
        RasterGrid grid;
        ThrowIfFailed(ReadRasterGrid(props.Get(), &grid, extent.Put()));
        // Summed as doubles, so that the check itself cannot overflow the LONG it guards.
        if (!FitsSize(std::max({width, height, grid.width, grid.height}) + 2.0 * padding))
            return E_INVALIDARG;
        const WKSEnvelope& e = grid.extent;
        // The frame grows by padding cells on each side while corner keeps its numbers, and this
        // is what moves the read outwards. With padding 1, cells of 10 and column 5, the read
        // began 50 right of XMin; it now begins 50 right of XMin - 10, one cell further left. The
        // block is 2 * padding larger, so 256 cells become 258 and the output area lies in the
        // middle.
        extent->PutCoords(e.XMin - padding * grid.cellX, e.YMin - padding * grid.cellY, e.XMax + padding * grid.cellX,
                          e.YMax + padding * grid.cellY);
        props->put_Width(grid.width + 2 * padding);
        props->put_Height(grid.height + 2 * padding);
        props->put_Extent(extent.Get());
    }
    if (!input)
        return E_POINTER;
    ComPtr<IRasterImpl> impl;
    HRESULT hr = RequireInterface(input, &impl);
    if (FAILED(hr))
        return hr;
    LONG bands = 0;
    if (FAILED(hr = impl->get_BandCount(&bands)))
        return hr;
    // Nobody decided on a type, as for preloaded blocks, so the input's own is used.
    if (pixelType == PT_UNKNOWN)
        impl->get_PixelType(&pixelType);
    auto block = CreateObject<IPixelBlockImpl>(CLSID_PixelBlock);
    // The block takes all bands of the input, whatever the number of the output's.
    hr = block->Init(bands, width + 2 * padding, height + 2 * padding, pixelType);
    if (FAILED(hr))
        return hr;
    // The block is only read by the script: it may stand on the input's own values.
    if (auto shared = QueryTo<ISharedPixelBlock>(block.Get()))
        shared->put_AcceptsSharedPlanes(VARIANT_TRUE);
    auto pixels = QueryTo<IPixelBlock>(block.Get());
    // raster supplies the frame as adjusted above, input the pixels; the read has to happen before
    // saved puts the frame back.
    hr = m_helper->Read(corner.Get(), input, raster, pixels.Get());
    if (FAILED(hr))
        return hr;
    *result = pixels.Detach();
    return S_OK;
}

// Applies the script's raster information to the output raster and to the read's own size, type
// and start. It restores nothing itself: the caller must hold a SavedRasterProps. Keys the set
// lacks leave their setting alone, and S_FALSE means that there was no set.
HRESULT PythonAdapterFunction::UpdateRasterProps(IRasterProps* props, IPropertySet* info, ComPtr<IPnt>* topLeft,
                                                 LONG* width, LONG* height, rstPixelType* pixelType)
{
    if (!props)
        return E_INVALIDARG;
    if (!info)
        return S_FALSE;
    return GuardedCall([&] {
        Variant value;
        // Also loads value for the step that follows, so each use of value must come right after
        // its own test. It is cleared first so that a missing key cannot leave the previous key's
        // value behind.
        auto present = [&](const wchar_t* key) {
            value.Clear();
            return info->GetProperty(key, &value) == S_OK && value.vt != VT_EMPTY;
        };
        LONG number = 0;
        // Set in both places: on the raster for the helper's read, and in pixelType for the block
        // that is made.
        if (present(RasterDB::c_name_PAF_RasterInfo_PixelType) && ToLong(value, &number)) {
            *pixelType = static_cast<rstPixelType>(number);
            props->put_PixelType(*pixelType);
        }
        if (present(RasterDB::c_name_PAF_RasterInfo_NoData))
            props->put_NoDataValue(value);
        // Stays true only if the set gives both width and height as usable numbers other than 0.
        // One of them alone still changes that side, but does not make a window of its own.
        bool sized = true;
        if (present(RasterDB::c_name_PAF_RasterInfo_Width) && ToLong(value, width))
            props->put_Width(*width);
        else
            sized = false;
        if (present(RasterDB::c_name_PAF_RasterInfo_Height) && ToLong(value, height))
            props->put_Height(*height);
        else
            sized = false;
        sized = sized && *width != 0 && *height != 0;
        ComPtr<ISpatialReference> spatialReference;
        if (present(RasterDB::c_name_PAF_RasterInfo_SpatialReference) && value.vt == VT_UNKNOWN &&
            (spatialReference = QueryTo<ISpatialReference>(value.punkVal)))
            props->put_SpatialReference(spatialReference.Get());
        ComPtr<IEnvelope> extent;
        if (present(RasterDB::c_name_PAF_RasterInfo_Extent) && value.vt == VT_UNKNOWN &&
            (extent = QueryTo<IEnvelope>(value.punkVal))) {
            // The envelope is the script's object and is given the spatial reference that came
            // with it in the same set.
            if (spatialReference)
                extent->putref_SpatialReference(spatialReference.Get());
            props->put_Extent(extent.Get());
            // A window of its own size: the read starts at its first cell. The caller's point
            // is left as it is.
            if (sized)
                *topLeft = CreateObject<IPnt>(CLSID_Pnt);
        }
        return S_OK;
    });
}

// ---- Persistence and state ----------------------------------------------------------------------

HRESULT PythonAdapterFunction::get_RasterInfo(IRasterInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (!m_outputRasterInfo)
        return E_PENDING;
    *info = ComPtr<IRasterInfo>(m_outputRasterInfo).Detach();
    return S_OK;
}

// Without the host, reads and key properties go to the base until the next bind loads the script
// again.
HRESULT PythonAdapterFunction::Update()
{
    m_host = nullptr;
    return BasicFunction::Update();
}

// The output description is the one thing saved here. After loading, it is what lets a bind put up
// the placeholder when the module cannot be used.
HRESULT PythonAdapterFunction::SaveOwn(IStream* stream, BOOL clearDirty)
{
    const HRESULT hr = SaveObject(m_outputRasterInfo.Get(), stream, clearDirty);
    return FAILED(hr) ? hr : S_OK;
}

// The version is not looked at: the record is read the same way for any. The description held so
// far is replaced only when the new one has been read.
HRESULT PythonAdapterFunction::LoadOwn(IStream* stream, short)
{
    ComPtr<IRasterInfo> info;
    const HRESULT hr = LoadObject(info.PutVoid(), IID_IRasterInfo, stream);
    if (FAILED(hr))
        return hr;
    m_outputRasterInfo = info;
    return S_OK;
}

// ---- Key properties -----------------------------------------------------------------------------

HRESULT PythonAdapterFunction::EditKeyProperties(IStringArray* names, LONG band, IPropertySet* set)
{
    if (FAILED(m_host->UpdateKeyMetadata(names, band, set)))
        return ScriptFailed(RASTER_E_SCRIPT_KEY_METADATA);
    return S_OK;
}

HRESULT PythonAdapterFunction::GetProperty(LPCWSTR name, VARIANT* value)
{
    return EditedKeyProperty(
        name, -1, [&](VARIANT* base) { return BasicFunction::GetProperty(name, base); }, value);
}

HRESULT PythonAdapterFunction::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    return EditedKeyProperty(
        name, band, [&](VARIANT* base) { return BasicFunction::GetBandProperty(name, band, base); }, value);
}

// Shows the script the base's value in a set of one property and answers with what the set holds
// afterwards.
HRESULT PythonAdapterFunction::EditedKeyProperty(LPCWSTR name, LONG band, const BaseKeyProperty& baseProperty,
                                                 VARIANT* value)
{
    if (!value)
        return E_POINTER;
    return GuardedCall([&]() -> HRESULT {
        Variant base;
        // The result is ignored on purpose of the edit: a property the base does not know goes in
        // empty, and the script can still supply a value.
        baseProperty(&base);
        if (!m_host) {
            // value counts as uninitialised, as an out parameter may be, so it is initialised and
            // not cleared; clearing would free whatever stray bits it holds.
            VariantInit(value);
            return VariantCopy(value, &base);
        }
        auto names = CreateObject<IStringArray>(CLSID_StrArray);
        names->Add(name);
        auto set = CreateObject<IPropertySet>(CLSID_PropertySet);
        set->SetProperty(name, base);
        HRESULT hr = EditKeyProperties(names.Get(), band, set.Get());
        return FAILED(hr) ? hr : set->GetProperty(name, value);
    });
}

HRESULT PythonAdapterFunction::GetAllProperties(IStringArray** names, IVariantArray** values)
{
    return EditedKeyProperties(
        -1, [this](IStringArray** baseNames, IVariantArray** baseValues) {
            return BasicFunction::GetAllProperties(baseNames, baseValues);
        },
        names, values);
}

HRESULT PythonAdapterFunction::GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values)
{
    if (!names || !values)
        return E_POINTER;
    // Without a script the base's answer passes through with its own code. EditedKeyProperties
    // would give a list made from an empty set even where the base failed.
    if (!m_host)
        return BasicFunction::GetAllBandProperties(band, names, values);
    return EditedKeyProperties(
        band, [&](IStringArray** baseNames, IVariantArray** baseValues) {
            return BasicFunction::GetAllBandProperties(band, baseNames, baseValues);
        },
        names, values);
}

// The base's names and values become a set, the script edits it, and both arrays are built again
// from the result, so properties the script adds or removes show up in both.
HRESULT PythonAdapterFunction::EditedKeyProperties(LONG band, const BaseKeyProperties& baseProperties,
                                                   IStringArray** names, IVariantArray** values)
{
    if (!names || !values)
        return E_POINTER;
    return GuardedCall([&]() -> HRESULT {
        auto set = CreateObject<IPropertySet>(CLSID_PropertySet);
        ComPtr<IStringArray> baseNames;
        ComPtr<IVariantArray> baseValues;
        const HRESULT base = baseProperties(baseNames.Put(), baseValues.Put());
        LONG count = 0;
        // If the base fails or gives no lists, the set starts out empty and the script may still
        // fill it.
        if (base == S_OK && baseNames && baseValues && baseNames->get_Count(&count) == S_OK)
            for (LONG i = 0; i < count; ++i) {
                BSTR name = nullptr;
                Variant value;
                if (SUCCEEDED(baseNames->get_Element(i, &name)) && SUCCEEDED(baseValues->get_Element(i, &value)))
                    set->SetProperty(name, value);
                SysFreeString(name);
            }
        // GetAllProperties comes here without a host too, and then the set goes back unedited.
        if (m_host) {
            HRESULT hr = EditKeyProperties(nullptr, band, set.Get());
            if (FAILED(hr))
                return hr;
        }
        return RasterKeyPropertiesHelper::GetAllProperties(set.Get(), names, values);
    });
}

// Collects the named properties of a raster for the script. Without names the set is empty, and a
// property that is missing or has an empty value is left out instead of standing there empty.
HRESULT PythonAdapterFunction::GetKeyProperties(IUnknown* raster, IStringArray* names, IPropertySet** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return GuardedCall([&] {
        auto set = CreateObject<IPropertySet>(CLSID_PropertySet);
        // The platform's rasters carry their key properties through their dataset, not on
        // themselves: asking the raster alone would give every script an empty set. A raster
        // with none on itself or its dataset still gives an empty set.
        ComPtr<IRaster> asRaster = QueryTo<IRaster>(raster);
        ComPtr<IRasterKeyProperties> keys = asRaster ? KeyPropertiesOf(asRaster.Get()) : QueryTo<IRasterKeyProperties>(raster);
        LONG count = 0;
        if (keys && names && SUCCEEDED(names->get_Count(&count)))
            for (LONG i = 0; i < count; ++i) {
                BSTR name = nullptr;
                Variant value;
                if (SUCCEEDED(names->get_Element(i, &name)) && keys->GetProperty(name, &value) == S_OK &&
                    value.vt != VT_EMPTY) {
                    // The script finds the properties under lower-case keys, whatever case its own
                    // list used: "SensorName" is asked for as written and stored as "sensorname".
                    String lower(name);
                    lower.MakeLower();
                    set->SetProperty(lower, value);
                }
                SysFreeString(name);
            }
        *result = set.Detach();
        return S_OK;
    });
}
