/*
 * Lets a function, its arguments and a property set act together as one raster function, and also
 * as a variable whose value is a dataset name built from the three. The function calls go through
 * Forward, which needs a held function and stops a template that is reached again from inside
 * itself. Bind first walks the argument tree and resolves the variables found there, then binds
 * the held function to the same arguments. The setters of the function, arguments and properties
 * call DropValue before they store, because get_Value reuses the name in m_valueName for as long
 * as one is kept.
 */
#include "model/RasterFunctionTemplate.h"

#include "platform/framework/BString.h"
#include "platform/framework/OutParameter.h"
#include "platform/raster/ChainQueries.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/RasterFootprint.h"
#include "platform/raster/RasterKeyPropertiesHelper.h"

namespace {

// Value trees nested deeper than this are taken to be hostile (an array holding itself).
constexpr int c_maximumDepth = 256;

HRESULT GetOutString(const String& text, BSTR* out)
{
    return GetOutText(text.str(), out);
}

// Shared by the text setters, none of which calls DropValue: get_Value builds the dataset name
// from the function, arguments and properties only, so a changed text leaves the kept name valid.
HRESULT PutString(String& field, LPCWSTR text)
{
    return GuardedCall([&] {
        field = text;
        return S_OK;
    });
}

// Replaces a held object; the same pointer changes nothing.
template <class I>
HRESULT PutRef(ComPtr<I>& field, I* object)
{
    if (field.Get() != object)
        field = ComPtr<I>(object);
    return S_OK;
}

// Walks the values of object: its elements as a variant array (or the values of an arguments
// object), else as an array of objects (or the objects of a property set). leaf(object, &hr)
// claims an object first; a claimed object is not entered and answers hr. The first failure
// ends the walk; otherwise S_OK.
template <class Leaf>
HRESULT WalkValues(IUnknown* object, Leaf& leaf, int depth = 0)
{
    // An empty element is legal in an argument tree and simply has nothing to walk.
    if (!object)
        return S_OK;
    // The root has depth 0, so depths 0 to 256 are entered and 257 fails. An array that holds
    // itself is thus visited 257 times, and then E_FAIL passes up through every level and ends the
    // whole walk.
    if (depth > c_maximumDepth)
        return E_FAIL;
    HRESULT hr = S_OK;
    // hr is already S_OK here, so a leaf that claims an object without writing hr reports success.
    if (leaf(object, &hr))
        return hr;

    ComPtr<IVariantArray> values = QueryTo<IVariantArray>(object);
    // The arguments interface is asked for only when the object is not a variant array itself;
    // otherwise the pointer stays null and values keeps the array already found.
    if (ComPtr<IRasterFunctionArguments> arguments = values ? nullptr : QueryTo<IRasterFunctionArguments>(object)) {
        hr = arguments->get_Values(values.Put());
        // A successful call that yields no array also ends the walk here, so the object is not
        // tried as an array of objects afterwards.
        if (FAILED(hr) || !values)
            return hr;
    }
    if (values) {
        LONG count = 0;
        hr = values->get_Count(&count);
        for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
            Variant value;
            hr = values->get_Element(i, &value);
            // Only elements of type VT_UNKNOWN are entered. Numbers, strings and other variant
            // types hold nothing to walk, and a null punkVal is answered by the null test at the
            // top of the next level.
            if (SUCCEEDED(hr) && value.vt == VT_UNKNOWN)
                hr = WalkValues(value.punkVal, leaf, depth + 1);
        }
        // Other success codes, such as S_FALSE from an element, are folded into S_OK, so callers
        // see either a failure or plain S_OK.
        return FAILED(hr) ? hr : S_OK;
    }

    // Reached only by objects that are neither a variant array nor an arguments object. An object
    // offering both array interfaces is therefore walked once, as a variant array.
    ComPtr<IArray> objects = QueryTo<IArray>(object);
    if (ComPtr<IPropertySet> properties = objects ? nullptr : QueryTo<IPropertySet>(object)) {
        hr = GetObjects(properties.Get(), objects.Put());
        if (FAILED(hr) || !objects)
            return hr;
    }
    if (objects) {
        LONG count = 0;
        hr = objects->get_Count(&count);
        for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
            ComPtr<IUnknown> element;
            hr = objects->get_Element(i, element.Put());
            if (SUCCEEDED(hr))
                hr = WalkValues(element.Get(), leaf, depth + 1);
        }
        return FAILED(hr) ? hr : S_OK;
    }
    // An object that no leaf claimed and that is no container is an ordinary value, such as a
    // dataset, and is passed over without error.
    return S_OK;
}

}  // namespace

RasterFunctionTemplate::RasterFunctionTemplate(IUnknown* outer)
    : RasterFunctionTemplateBase(outer, toviGravonVersion4, TextsOfRow{})
{
}

// ---- Name and Description -------------------------------------------------------------------------

HRESULT RasterFunctionTemplate::get_Name(BSTR* name)
{
    return name ? GetOutString(m_name, name) : E_PENDING;
}

HRESULT RasterFunctionTemplate::put_Name(LPCWSTR name)
{
    return PutString(m_name, name);
}

HRESULT RasterFunctionTemplate::get_Description(BSTR* description)
{
    return GetOutString(m_description, description);
}

HRESULT RasterFunctionTemplate::put_Description(LPCWSTR description)
{
    return PutString(m_description, description);
}

// ---- The function face ------------------------------------------------------------------------------

template <class Call>
HRESULT RasterFunctionTemplate::Forward(Call&& call)
{
    // A template met again inside its own function or arguments is a cycle, not a chain.
    return m_function ? UnlessReentered(m_entered, call) : E_PENDING;
}

// The template's own pixel type wins when it is set; the held function is asked only while it is
// PT_UNKNOWN. The result of that call is not passed on: with a valid pointer the answer is S_OK,
// and without a function the type stays PT_UNKNOWN.
HRESULT RasterFunctionTemplate::get_PixelType(rstPixelType* pixelType)
{
    if (!pixelType)
        return E_POINTER;
    *pixelType = m_pixelType;
    if (m_pixelType == PT_UNKNOWN && m_function)
        Forward([&] { return m_function->get_PixelType(pixelType); });
    return S_OK;
}

// context serves only to resolve the variables; the function itself is bound to the template's
// arguments. A failed resolve returns before the function is touched, and without a function the
// answer is E_PENDING.
HRESULT RasterFunctionTemplate::Bind(IUnknown* context)
{
    return Forward([&] {
        // This must be the two-argument Resolve. Forward has already entered m_entered, so the
        // public Resolve(context) would enter it a second time and be taken for a cycle.
        HRESULT hr = Resolve(m_templateArguments.Get(), context);
        return FAILED(hr) ? hr : m_function->Bind(m_templateArguments.Get());
    });
}

HRESULT RasterFunctionTemplate::get_Valid(VARIANT_BOOL* valid)
{
    return Forward([&] { return m_function->get_Valid(valid); });
}

HRESULT RasterFunctionTemplate::Update()
{
    return Forward([&] { return m_function->Update(); });
}

HRESULT RasterFunctionTemplate::get_RasterInfo(IRasterInfo** info)
{
    return Forward([&] { return m_function->get_RasterInfo(info); });
}

HRESULT RasterFunctionTemplate::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    return Forward([&] { return m_function->Read(topLeft, raster, block); });
}

// A function that computes no footprint of its own leaves it to the arguments' input.
HRESULT RasterFunctionTemplate::ComputeFootprint(LONG option, IGeometry** footprint)
{
    if (ComPtr<IRasterFunction2> function = m_function.As<IRasterFunction2>())
        return Forward([&] { return function->ComputeFootprint(option, footprint); });
    // The leading :: is needed, since the plain name would find this member instead of the free
    // function. This path does not go through Forward, so it also serves a template that holds no
    // function.
    return ::ComputeFootprint(m_templateArguments.Get(), option, footprint);
}

// ---- Key properties ---------------------------------------------------------------------------------

HRESULT RasterFunctionTemplate::GetProperty(LPCWSTR name, VARIANT* value)
{
    // The key property calls hand the function and arguments straight to the helper instead of
    // using Forward, so a template without a function does not answer E_PENDING here; the helper
    // receives a null function.
    return RasterKeyPropertiesHelper::GetProperty(m_function.Get(), m_templateArguments.Get(), name, value);
}

HRESULT RasterFunctionTemplate::RemoveProperty(LPCWSTR name)
{
    return RasterKeyPropertiesHelper::RemoveProperty(m_function.Get(), m_templateArguments.Get(), name);
}

HRESULT RasterFunctionTemplate::GetAllProperties(IStringArray** names, IVariantArray** values)
{
    return RasterKeyPropertiesHelper::GetAllProperties(m_function.Get(), m_templateArguments.Get(), names, values);
}

HRESULT RasterFunctionTemplate::GetBandProperty(LPCWSTR name, LONG band, VARIANT* value)
{
    return RasterKeyPropertiesHelper::GetBandProperty(m_function.Get(), m_templateArguments.Get(), name, band, value);
}

HRESULT RasterFunctionTemplate::RemoveBandProperty(LPCWSTR name, LONG band)
{
    return RasterKeyPropertiesHelper::RemoveBandProperty(m_function.Get(), m_templateArguments.Get(), name, band);
}

HRESULT RasterFunctionTemplate::GetAllBandProperties(LONG band, IStringArray** names, IVariantArray** values)
{
    return RasterKeyPropertiesHelper::GetAllBandProperties(m_function.Get(), m_templateArguments.Get(), band, names,
                                                           values);
}

// ---- IRasterFunctionTemplate5 ------------------------------------------------------------------------

HRESULT RasterFunctionTemplate::get_Function(IRasterFunction** function)
{
    if (!function)
        return E_POINTER;
    m_function.CopyTo(function);
    return S_OK;
}

HRESULT RasterFunctionTemplate::putref_Function(IRasterFunction* function)
{
    // Dropped before PutRef compares the pointers, so setting the same function again still
    // discards the kept value. The caller can use this after changing the object in place.
    DropValue();
    return PutRef(m_function, function);
}

HRESULT RasterFunctionTemplate::putref_Arguments(IUnknown* arguments)
{
    DropValue();
    return PutRef(m_templateArguments, arguments);
}

HRESULT RasterFunctionTemplate::get_Arguments(IUnknown** arguments)
{
    if (!arguments)
        return E_POINTER;
    m_templateArguments.CopyTo(arguments);
    return S_OK;
}

HRESULT RasterFunctionTemplate::get_Variables(IArray** variables)
{
    if (!variables)
        return E_POINTER;
    *variables = nullptr;
    ComPtr<IArray> found;
    HRESULT hr = CreateRunningObject(CLSID_Array, IID_IArray, found.PutVoid());
    // Only the arguments are searched for variables, not the held function. The array stays in a
    // local until the search succeeds, so a failure leaves the caller with null and not a partly
    // filled array.
    if (SUCCEEDED(hr))
        hr = QueryVariables(m_templateArguments.Get(), found.Get());
    if (FAILED(hr))
        return hr;
    *variables = found.Detach();
    return S_OK;
}

HRESULT RasterFunctionTemplate::get_Help(BSTR* help)
{
    return GetOutString(m_help, help);
}

HRESULT RasterFunctionTemplate::put_Help(LPCWSTR help)
{
    return PutString(m_help, help);
}

HRESULT RasterFunctionTemplate::get_Properties(IPropertySet** properties)
{
    if (!properties)
        return E_POINTER;
    m_properties.CopyTo(properties);
    return S_OK;
}

HRESULT RasterFunctionTemplate::putref_Properties(IPropertySet* properties)
{
    DropValue();
    return PutRef(m_properties, properties);
}

HRESULT RasterFunctionTemplate::FindMemberFunctionsByCLSID(IUID* clsid, IArray** functions)
{
    // The search starts at the controlling unknown, so when the template is aggregated it begins
    // with the outer object and not with this inner one.
    return ::FindMemberFunctionsByCLSID(GetControllingUnknown(), clsid, functions);
}

HRESULT RasterFunctionTemplate::FindMemberFunctionsByName(LPCWSTR name, IArray** functions)
{
    return ::FindMemberFunctionsByName(GetControllingUnknown(), name, functions);
}

HRESULT RasterFunctionTemplate::FindMemberFunctionsArgumentsByCLSID(IUID* clsid, IArray** arguments)
{
    return ::FindMemberFunctionsArgumentsByCLSID(GetControllingUnknown(), clsid, arguments);
}

HRESULT RasterFunctionTemplate::get_Type(toviRasterFunctionTemplateType* type)
{
    return GetOut(m_type, type);
}

HRESULT RasterFunctionTemplate::put_Type(toviRasterFunctionTemplateType type)
{
    m_type = type;
    return S_OK;
}

HRESULT RasterFunctionTemplate::get_Thumbnail(VARIANT* thumbnail)
{
    if (!thumbnail)
        return E_POINTER;
    // VariantCopy clears its destination first. The caller's VARIANT may be uninitialised, and
    // clearing it in that state could free a garbage pointer.
    VariantInit(thumbnail);
    return VariantCopy(thumbnail, &m_thumbnail);
}

HRESULT RasterFunctionTemplate::put_Thumbnail(VARIANT thumbnail)
{
    // The old thumbnail goes first, so a failing copy leaves the field empty rather than with its
    // former value. VariantCopy duplicates strings and adds a reference to objects, so the caller
    // still owns and clears its argument.
    m_thumbnail.Clear();
    return VariantCopy(&m_thumbnail, &thumbnail);
}

HRESULT RasterFunctionTemplate::get_DefinitionExpression(BSTR* expression)
{
    return GetOutString(m_definitionExpression, expression);
}

HRESULT RasterFunctionTemplate::put_DefinitionExpression(LPCWSTR expression)
{
    return PutString(m_definitionExpression, expression);
}

HRESULT RasterFunctionTemplate::get_GroupFieldName(BSTR* name)
{
    return GetOutString(m_groupFieldName, name);
}

HRESULT RasterFunctionTemplate::put_GroupFieldName(LPCWSTR name)
{
    return PutString(m_groupFieldName, name);
}

HRESULT RasterFunctionTemplate::get_TagFieldName(BSTR* name)
{
    return GetOutString(m_tagFieldName, name);
}

HRESULT RasterFunctionTemplate::put_TagFieldName(LPCWSTR name)
{
    return PutString(m_tagFieldName, name);
}

HRESULT RasterFunctionTemplate::get_ThumbnailEx(BSTR* thumbnail)
{
    return GetOutString(m_thumbnailEx, thumbnail);
}

HRESULT RasterFunctionTemplate::put_ThumbnailEx(LPCWSTR thumbnail)
{
    return PutString(m_thumbnailEx, thumbnail);
}

// ---- IRasterFunctionVariable --------------------------------------------------------------------------

HRESULT RasterFunctionTemplate::get_Value(VARIANT* value)
{
    if (!value)
        return E_POINTER;
    // From here on a failure leaves the caller with VT_EMPTY, which is harmless to clear.
    VariantInit(value);
    HRESULT hr = S_OK;
    // A missing property set is created in the member, not in a local, so get_Properties later
    // returns the same object that was given to the dataset name.
    if (!m_properties)
        hr = CreateRunningObject(CLSID_PropertySet, IID_IPropertySet, m_properties.PutVoid());
    if (FAILED(hr))
        return hr;

    // A raster input stored in the arguments stands for them.
    if (ComPtr<IRasterFunctionArguments> arguments = m_templateArguments.As<IRasterFunctionArguments>()) {
        Variant rasterValue;
        // The replacement is lasting: after it, get_Arguments and the walks see the raster input
        // itself and no longer the arguments object. Any answer but S_OK, or a value that is not a
        // non-null object, leaves the arguments as they are. The local arguments pointer keeps the
        // old object alive while the member is overwritten.
        if (arguments->GetValue(c_RasterValue, &rasterValue) == S_OK && rasterValue.vt == VT_UNKNOWN &&
            rasterValue.punkVal)
            m_templateArguments = ComPtr<IUnknown>(rasterValue.punkVal);
    }

    if (!m_valueName) {
        ComPtr<IFunctionRasterDatasetName> name;
        hr = CreateRunningObject(CLSID_FunctionRasterDatasetName, IID_IFunctionRasterDatasetName, name.PutVoid());
        if (SUCCEEDED(hr))
            hr = name->putref_Function(m_function.Get());
        if (SUCCEEDED(hr))
            hr = name->putref_Arguments(m_templateArguments.Get());
        if (SUCCEEDED(hr))
            hr = name->putref_Properties(m_properties.Get());
        if (FAILED(hr))
            return hr;
        // Kept only after all three parts were accepted, so a name that failed halfway is released
        // and the next call starts afresh.
        m_valueName = name;
    }
    value->vt = VT_UNKNOWN;
    // The caller gets a reference of its own, which clearing the VARIANT releases. Calls made
    // while the name is kept return the same object.
    value->punkVal = m_valueName.As<IUnknown>().Detach();
    return S_OK;
}

HRESULT RasterFunctionTemplate::put_Value(VARIANT)
{
    // The value is derived from the function, arguments and properties, so it cannot be set
    // directly.
    return E_FAIL;
}

HRESULT RasterFunctionTemplate::Resolve(IUnknown* context)
{
    DropValue();
    // A template is a variable too, so a template nested in another's arguments is resolved
    // through this method. If its own arguments lead back to it, the guard ends the recursion.
    // Unlike Forward, this needs no held function.
    return UnlessReentered(m_entered, [&] { return Resolve(m_templateArguments.Get(), context); });
}

HRESULT RasterFunctionTemplate::putref_Aliases(IStringArray* aliases)
{
    // Null is refused here, while the setters of the function, arguments and properties accept it
    // and so clear what they hold. Aliases are no part of the dataset name, so the kept value is
    // not dropped.
    if (!aliases)
        return E_INVALIDARG;
    return PutRef(m_aliases, aliases);
}

HRESULT RasterFunctionTemplate::get_Aliases(IStringArray** aliases)
{
    if (!aliases)
        return E_POINTER;
    m_aliases.CopyTo(aliases);
    return S_OK;
}

// The flag is fixed: get_IsDataset answers false, and setting it fails whatever the value.
HRESULT RasterFunctionTemplate::put_IsDataset(VARIANT_BOOL)
{
    return E_FAIL;
}

HRESULT RasterFunctionTemplate::get_IsDataset(VARIANT_BOOL* isDataset)
{
    return GetOut(VARIANT_BOOL{0}, isDataset);
}

// ---- IRelativePathSupport ---------------------------------------------------------------------------

HRESULT RasterFunctionTemplate::get_BasePath(BSTR* path)
{
    return GetOutString(m_basePath, path);
}

HRESULT RasterFunctionTemplate::put_BasePath(LPCWSTR path)
{
    return PutString(m_basePath, path);
}

// ---- IClone -------------------------------------------------------------------------------------------

HRESULT RasterFunctionTemplate::Clone(IClone** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = nullptr;
    ComPtr<IClone> made;
    HRESULT hr = CreateRunningObject(CLSID_RasterFunctionTemplate, IID_IClone, made.PutVoid());
    if (FAILED(hr))
        return hr;
    made->Assign(static_cast<IClone*>(this));
    *copy = made.Detach();
    return S_OK;
}

HRESULT RasterFunctionTemplate::Assign(IClone* source)
{
    ComPtr<IRasterFunctionTemplate> functionTemplate = QueryTo<IRasterFunctionTemplate>(source);
    return functionTemplate ? Assign(functionTemplate.Get()) : E_INVALIDARG;
}

// The function, arguments, properties and aliases are taken by reference, not cloned. After an
// assignment both templates share these objects, and a change made inside one of them shows
// through the other.
HRESULT RasterFunctionTemplate::Assign(IRasterFunctionTemplate* source)
{
    ComPtr<IRasterFunctionTemplate5> from = QueryTo<IRasterFunctionTemplate5>(source);
    if (!from)
        return E_INVALIDARG;
    return GuardedCall([&] {
        // Everything is read before anything changes, so that a failing source leaves this
        // template as it was (and assigning a template to itself keeps it whole).
        ComPtr<IRasterFunction> function;
        ComPtr<IUnknown> arguments;
        ComPtr<IPropertySet> properties;
        ComPtr<IStringArray> aliases;
        toviRasterFunctionTemplateType type = toviRasterFunctionTemplateTypeDefault;
        Variant thumbnail;
        // By index: 0 name, 1 description, 2 definition expression, 3 group field name, 4 tag
        // field name, 5 help, 6 the ThumbnailEx text. The reads and the assignments below must
        // keep to the same order.
        BString texts[7];
        // These two interfaces are optional in a source. Without the first, this template keeps
        // its own name and description; without the second, it keeps its own aliases.
        ComPtr<IRasterFunction> functionFace = QueryTo<IRasterFunction>(from.Get());
        ComPtr<IRasterFunctionVariable> variableFace = QueryTo<IRasterFunctionVariable>(from.Get());
        HRESULT hr = from->get_Function(function.Put());
        if (SUCCEEDED(hr))
            hr = from->get_Arguments(arguments.Put());
        if (SUCCEEDED(hr))
            hr = from->get_Properties(properties.Put());
        if (SUCCEEDED(hr))
            hr = from->get_Type(&type);
        if (SUCCEEDED(hr))
            hr = from->get_Thumbnail(&thumbnail);
        if (SUCCEEDED(hr) && functionFace)
            hr = functionFace->get_Name(&texts[0]);
        if (SUCCEEDED(hr) && functionFace)
            hr = functionFace->get_Description(&texts[1]);
        if (SUCCEEDED(hr))
            hr = from->get_DefinitionExpression(&texts[2]);
        if (SUCCEEDED(hr))
            hr = from->get_GroupFieldName(&texts[3]);
        if (SUCCEEDED(hr))
            hr = from->get_TagFieldName(&texts[4]);
        if (SUCCEEDED(hr))
            hr = from->get_Help(&texts[5]);
        if (SUCCEEDED(hr))
            hr = from->get_ThumbnailEx(&texts[6]);
        if (SUCCEEDED(hr) && variableFace)
            hr = variableFace->get_Aliases(aliases.Put());
        if (SUCCEEDED(hr)) {
            // The kept value is dropped only once every read has succeeded, so a failed assignment
            // does not cost the template its dataset name.
            DropValue();
            m_function = function;
            m_templateArguments = arguments;
            m_properties = properties;
            m_type = type;
            m_thumbnail = thumbnail;
            if (functionFace) {
                m_name = texts[0];
                m_description = texts[1];
            }
            m_definitionExpression = texts[2];
            m_groupFieldName = texts[3];
            m_tagFieldName = texts[4];
            m_help = texts[5];
            m_thumbnailEx = texts[6];
            if (variableFace)
                m_aliases = aliases;
        }
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT RasterFunctionTemplate::IsEqual(IClone* other, VARIANT_BOOL* equal)
{
    // Equality means identity here: two templates with the same contents are not equal, and a
    // fresh clone is not equal to its source.
    return IsIdentical(other, equal);
}

HRESULT RasterFunctionTemplate::IsIdentical(IClone* other, VARIANT_BOOL* identical)
{
    if (!identical)
        return E_POINTER;
    const bool same = IsSameObject(other, static_cast<IClone*>(this));
    *identical = same ? VARIANT_TRUE : VARIANT_FALSE;
    // S_FALSE is a success code, so a caller that tests only with SUCCEEDED cannot tell the two
    // answers apart and must read the flag.
    return same ? S_OK : S_FALSE;
}

// ---- Walks over the arguments ---------------------------------------------------------------------------

HRESULT RasterFunctionTemplate::Resolve(IUnknown* object, IUnknown* context)
{
    // Claiming a variable keeps the walk out of it, so it resolves whatever it contains by itself.
    // The first one that fails ends the walk: with three variables and a failure in the second,
    // the first stays resolved and the third is not reached.
    auto resolveVariable = [context](IUnknown* value, HRESULT* hr) {
        ComPtr<IRasterFunctionVariable> variable = QueryTo<IRasterFunctionVariable>(value);
        if (variable)
            *hr = variable->Resolve(context);
        return static_cast<bool>(variable);
    };
    return GuardedCall([&] { return WalkValues(object, resolveVariable); });
}

// Raises type to the highest type among the templates in the tree and never lowers it, so the
// caller's starting value is a floor. Starting at 1, nested types 0 and 2 give 2, while a lone
// nested 0 leaves 1.
HRESULT RasterFunctionTemplate::ComputeFunctionType(IUnknown* object, toviRasterFunctionTemplateType& type)
{
    auto raiseType = [&type](IUnknown* value, HRESULT* hr) {
        ComPtr<IRasterFunctionTemplate4> nested = QueryTo<IRasterFunctionTemplate4>(value);
        toviRasterFunctionTemplateType nestedType = toviRasterFunctionTemplateTypeDefault;
        if (nested && SUCCEEDED(nested->get_Type(&nestedType)) && nestedType > type)
            type = nestedType;
        // A nested template is claimed even when its type cannot be read, and hr is left at S_OK,
        // so that failure does not end the walk. Its own arguments are not searched; the type it
        // reports stands for them.
        return static_cast<bool>(nested);
    };
    return GuardedCall([&] { return WalkValues(object, raiseType); });
}
