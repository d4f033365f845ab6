#include "model/RecastFunction.h"

#include "interfaces/dataset.h"
#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "runtime/AFClone.h"
#include "runtime/CreateObject.h"

#include <vector>

namespace {

// The values of a JSON object text as a new property set, member by member; NULL for a text that
// holds no member.
HRESULT PropertiesOfJson(BSTR text, IUnknown** values)
{
    ComPtr<IJSONObject> json;
    ThrowIfFailed(CreateObject(CLSID_JSONObject, &json));
    json->Parse(text);  // a text that does not parse leaves the object without members
    LONG count = 0;
    ThrowIfFailed(json->get_Count(&count));
    if (count == 0)
        return S_FALSE;
    ComPtr<IPropertySet> properties;
    ThrowIfFailed(CreateObject(CLSID_PropertySet, &properties));
    for (LONG i = 0; i < count; ++i) {
        BString name;
        Variant value;
        ThrowIfFailed(json->GetMember(i, &name, &value));
        ThrowIfFailed(properties->SetProperty(name, value));
    }
    *values = properties.As<IUnknown>().Detach();
    return S_OK;
}

// The function and arguments objects of a function raster dataset or of its name (the
// dataset's when the input is both); both NULL for any other input.
void ChainOf(IUnknown* input, ComPtr<IRasterFunction>* function, ComPtr<IUnknown>* arguments)
{
    if (ComPtr<IFunctionRasterDatasetName> name = QueryTo<IFunctionRasterDatasetName>(input)) {
        name->get_Function(function->Put());
        name->get_Arguments(arguments->Put());
    }
    if (ComPtr<IFunctionRasterDataset> dataset = QueryTo<IFunctionRasterDataset>(input)) {
        dataset->get_Function(function->Put());
        dataset->get_Arguments(arguments->Put());
    }
}

}  // namespace

// ---- RecastFunction -----------------------------------------------------------------------------

RecastFunction::RecastFunction(IUnknown* outer) : FunctionClass(outer, toviGravonVersion6, TextsOfRow{}) {}

HRESULT RecastFunction::BindOwn(IUnknown* arguments)
{
    return BindWith<IRecastFunctionArguments>(arguments,
                                              [&](IRecastFunctionArguments* typed) { return BindRecast(typed); });
}

HRESULT RecastFunction::BindRecast(IRecastFunctionArguments* arguments)
{
    if (!m_helper)
        return E_PENDING;
    // New values that cannot be read are a failure, not an absence: the arguments' own values
    // serving in their place would bind the input as if it had been recast.
    ComPtr<IUnknown> values;
    const HRESULT read = arguments->get_Arguments(values.Put());
    if (FAILED(read))
        return read;
    if (!values) {
        // The arguments' own named values serve, all but the input.
        ComPtr<IUnknown> copy;
        DeepClone(arguments, copy.Put());
        ComPtr<IPropertySet> properties = QueryTo<IPropertySet>(copy.Get());
        if (!properties)
            return E_INVALIDARG;
        properties->RemoveProperty(RecastFunctionArguments::c_raster.name);
        values = properties.As<IUnknown>();
    }

    ComPtr<IUnknown> input;
    ComPtr<IRasterFunction> function;
    ComPtr<IUnknown> functionArguments;
    arguments->get_Raster(input.Put());
    ChainOf(input.Get(), &function, &functionArguments);

    ComPtr<IArray> variables;
    ThrowIfFailed(CreateObject(CLSID_Array, &variables));
    if (QueryTo<IRasterFunctionTemplate>(function.Get()))
        ThrowIfFailed(QueryVariables(function.Get(), variables.Get()));
    if (functionArguments)
        ThrowIfFailed(QueryVariables(functionArguments.Get(), variables.Get()));
    LONG count = 0;
    ThrowIfFailed(variables->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> variable;
        ThrowIfFailed(variables->get_Element(i, variable.Put()));
        ThrowIfFailed(Resolve(variable.Get(), values.Get()));
    }

    // The dataset binds its changed chain again; how that went shows in the raster it gives.
    ComPtr<IRasterDataset> dataset;
    BasicFunction::Open(input.Get(), dataset.Put());
    if (ComPtr<IFunctionRasterDataset> functionDataset = QueryTo<IFunctionRasterDataset>(dataset.Get()))
        functionDataset->Init(function.Get(), functionArguments.Get());
    ComPtr<IRaster> raster;
    BasicFunction::Open(input.Get(), raster.Put());
    if (!raster)
        return E_INVALIDARG;
    m_helper->put_SupportBandSelection(VARIANT_TRUE);
    return m_helper->Bind(raster.Get());
}

HRESULT RecastFunction::Resolve(IUnknown* variable, IUnknown* values)
{
    ComPtr<IRasterFunctionVariable2> target = QueryTo<IRasterFunctionVariable2>(variable);
    ComPtr<IPropertySet> properties = QueryTo<IPropertySet>(values);
    if (!target || !properties)
        return S_OK;
    return GuardedCall([&] {
        BString name;
        Variant value;
        ThrowIfFailed(target->get_Name(&name));
        if (properties->GetProperty(name, &value) != S_OK || value.vt == VT_EMPTY)
            return S_OK;
        // A chain of plain variables gives its final value; a template or any other object is
        // the value itself. A chain that comes back to a variable already followed would be
        // followed without end: it is refused. A variable that cannot be read or take its new
        // value is reported too, rather than passed over: the input would be bound again on
        // its old value as if it had been recast.
        std::vector<ComPtr<IUnknown>> followed;
        while (value.vt == VT_UNKNOWN && value.punkVal) {
            ComPtr<IRasterFunctionVariable> link = QueryTo<IRasterFunctionVariable>(value.punkVal);
            if (!link || QueryTo<IRasterFunctionTemplate>(value.punkVal))
                break;
            ComPtr<IUnknown> identity = QueryTo<IUnknown>(value.punkVal);
            for (const ComPtr<IUnknown>& seen : followed)
                if (seen.Get() == identity.Get())
                    return E_INVALIDARG;
            followed.push_back(identity);
            Variant next;
            ThrowIfFailed(link->get_Value(&next));
            value = next;
        }
        ThrowIfFailed(target->put_Value(value));
        return target->put_Resolved(VARIANT_TRUE);
    });
}

// ---- RecastFunctionArguments --------------------------------------------------------------------

HRESULT RecastFunctionArguments::putref_Raster(IUnknown* raster)
{
    return GuardedCall([&] { return PutObject(c_raster, raster); });
}

HRESULT RecastFunctionArguments::get_Arguments(IUnknown** values)
{
    if (!values)
        return E_POINTER;
    *values = nullptr;
    return GuardedCall([&] {
        // A value that cannot be read (a loop of variables) is refused, not taken for an absent
        // one.
        Variant value;
        ThrowIfFailed(GetDereferencedValue(c_arguments.name, &value));
        if (value.vt == VT_UNKNOWN) {
            *values = value.punkVal;
            if (*values)
                (*values)->AddRef();
            return S_OK;
        }
        return value.vt == VT_BSTR ? PropertiesOfJson(value.bstrVal, values) : S_FALSE;
    });
}

HRESULT RecastFunctionArguments::putref_Arguments(IUnknown* values)
{
    return GuardedCall([&] { return PutObject(c_arguments, values); });
}
