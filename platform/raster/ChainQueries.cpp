/*
 * Finds the datasets, names, functions and arguments that can be reached from a root object
 * through a chain of raster functions. Each query that searches sets a callback of a Visitor and
 * passes it to Walk, which runs a ChainWalk. That operator is driven by ForeachDataset or
 * ForeachDatasetName and calls them again for the function and arguments of each function raster
 * dataset it enters. The Find queries collect matches in a vector, which AnswerArray turns into a
 * new array once the walk has succeeded.
 */
#include "platform/raster/ChainQueries.h"

#include "interfaces/dataset.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/raster/ForeachDataset.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/win/combase.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// COM requires an object to return the same IUnknown pointer however it is asked, so these
// pointers can be compared where other interface pointers cannot.
ComPtr<IUnknown> IdentityOf(IUnknown* object)
{
    return QueryTo<IUnknown>(object);
}

// An object that does not offer IPersist, or cannot tell its class, matches no class.
bool ClassIs(IUnknown* object, REFCLSID clsid)
{
    CLSID own = GUID_NULL;
    auto persist = QueryTo<IPersist>(object);
    return persist && SUCCEEDED(persist->GetClassID(&own)) && own == clsid;
}

HRESULT ClassOf(IUID* uid, CLSID* clsid)
{
    if (!uid)
        return E_INVALIDARG;
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = uid->get_Value(&value);
    // Only an identifier held as a string is accepted; the variant is cleared on failure as well
    // as on success.
    if (SUCCEEDED(hr))
        hr = value.vt == VT_BSTR ? CLSIDFromString(value.bstrVal, clsid) : E_INVALIDARG;
    VariantClear(&value);
    return hr;
}

// What the walk meets: the objects it lists, and the function with its arguments wherever a
// chain link pairs them.
struct Visitor {
    // The callbacks do nothing by default, so a query sets only the one it needs and the walk can
    // call both without a test.
    std::function<void(IUnknown* object)> object = [](IUnknown*) {};
    std::function<void(IRasterFunction* function, IUnknown* arguments)> link = [](IRasterFunction*, IUnknown*) {};
};

// Runs the platform walk over a chain and enters what it does not: function raster datasets and
// their names. Each such link is entered once.
class ChainWalk final : public ForeachOperator {
public:
    ChainWalk(IUnknown* root, bool openNames, Visitor visitor)
        : m_root(IdentityOf(root)), m_openNames(openNames), m_visitor(std::move(visitor))
    {
    }

    // Nested walks come through here too, so the choice between datasets and names holds for the
    // whole chain.
    HRESULT Run(IUnknown* object) { return m_openNames ? ForeachDataset(object, this) : ForeachDatasetName(object, this); }

    HRESULT BeforeOperate(IUnknown* object) override
    {
        ComPtr<IUnknown> identity = IdentityOf(object);
        // The order of the tests matters: Listed records what it is given, so the root is ruled
        // out first and an object is reported only at its first meeting.
        if (identity && identity != m_root && Listed(identity.Get()))
            m_visitor.object(object);
        // A template pairs a function with its arguments just as a function raster dataset does,
        // so it is reported as a link. Either pointer may be null when the template does not
        // supply it.
        if (auto functionTemplate = QueryTo<IRasterFunctionTemplate>(object)) {
            ComPtr<IRasterFunction> function;
            ComPtr<IUnknown> arguments;
            functionTemplate->get_Function(function.Put());
            functionTemplate->get_Arguments(arguments.Put());
            m_visitor.link(function.Get(), arguments.Get());
        }
        return S_OK;
    }

    HRESULT Operate(IUnknown* object) override
    {
        ComPtr<IUnknown> identity = IdentityOf(object);
        if (!identity || Entered(identity.Get()))
            return S_OK;
        // The object is recorded before its contents are walked, so a chain that leads back to it
        // stops at the test above instead of recursing without end.
        m_entered.push_back(identity);
        ComPtr<IRasterFunction> function;
        ComPtr<IUnknown> arguments;
        if (auto dataset = QueryTo<IFunctionRasterDataset>(object)) {
            dataset->get_Function(function.Put());
            dataset->get_Arguments(arguments.Put());
        } else if (auto name = QueryTo<IFunctionRasterDatasetName>(object)) {
            name->get_Function(function.Put());
            name->get_Arguments(arguments.Put());
        } else if (auto raster = QueryTo<IRaster2>(object); raster && !QueryTo<IRasterDataset>(object)) {
            // A raster that is not itself a dataset is no link; the walk moves on to the dataset
            // behind it.
            ComPtr<IRasterDataset> dataset;
            raster->get_RasterDataset(dataset.Put());
            return dataset ? Run(dataset.Get()) : S_OK;
        } else {
            return S_OK;
        }
        if (!function && !arguments)
            return S_OK;
        // The link is reported before the nested walks, so an outer link comes ahead of those
        // inside its function or arguments.
        m_visitor.link(function.Get(), arguments.Get());
        // The function is walked first, and a failure there ends the step before the arguments are
        // reached.
        HRESULT hr = function ? Run(function.Get()) : S_OK;
        return FAILED(hr) || !arguments ? hr : Run(arguments.Get());
    }

private:
    // The root is entered but not listed; a listed object is listed once.
    bool Listed(IUnknown* identity)
    {
        // Despite its name this also adds: true means the object was new and is now recorded,
        // false that it was met before.
        for (const ComPtr<IUnknown>& seen : m_listed)
            if (seen.Get() == identity)
                return false;
        m_listed.emplace_back(identity);
        return true;
    }

    bool Entered(IUnknown* identity) const
    {
        for (const ComPtr<IUnknown>& seen : m_entered)
            if (seen.Get() == identity)
                return true;
        return false;
    }

    ComPtr<IUnknown> m_root;
    const bool m_openNames;
    Visitor m_visitor;
    // Both lists hold references and not bare pointers, so an address cannot be reused by another
    // object during the walk and be taken for one already seen.
    std::vector<ComPtr<IUnknown>> m_listed;
    std::vector<ComPtr<IUnknown>> m_entered;
};

HRESULT Walk(IUnknown* root, bool openNames, Visitor visitor)
{
    // A null root is an empty chain, not an error, so the Find queries answer it with an empty
    // array.
    if (!root)
        return S_OK;
    return GuardedCall([&] { return ChainWalk(root, openNames, std::move(visitor)).Run(root); });
}

bool IsFunctionDataset(IUnknown* object)
{
    return QueryTo<IFunctionRasterDataset>(object) || QueryTo<IFunctionRasterDatasetName>(object);
}

// A new array in *out of what a walk of root with visitor put in found.
HRESULT AnswerArray(IUnknown* root, Visitor visitor, const std::vector<ComPtr<IUnknown>>& found, IArray** out)
{
    return GuardedCall([&] {
        // The visitor fills found through a reference during this call, so the vector is read only
        // afterwards. The output is set as the last step, and a failure before that leaves it at
        // the null the caller put there.
        ThrowIfFailed(Walk(root, true, std::move(visitor)));
        auto array = CreateObject<IArray>(CLSID_Array);
        for (const ComPtr<IUnknown>& object : found)
            ThrowIfFailed(array->Add(object.Get()));
        *out = array.Detach();
        return S_OK;
    });
}

}  // namespace

HRESULT QueryMemberDatasets(IUnknown* root, short leavesOnly, ISet* datasets)
{
    if (!datasets)
        return E_INVALIDARG;
    Visitor visitor;
    visitor.object = [&](IUnknown* object) {
        // A non-zero leavesOnly drops the datasets that are themselves made by a function, which
        // leaves the ones at the ends of the chain.
        if (QueryTo<IRasterDataset>(object) && !(leavesOnly && IsFunctionDataset(object)))
            datasets->Add(object);
    };
    return Walk(root, true, std::move(visitor));
}

HRESULT QueryMemberDatasetNames(IUnknown* root, short leavesOnly, ISet* names)
{
    if (!names)
        return E_INVALIDARG;
    Visitor visitor;
    visitor.object = [&](IUnknown* object) {
        if (QueryTo<IDatasetName>(object) && !(leavesOnly && IsFunctionDataset(object)))
            names->Add(object);
    };
    // Passing false runs the walk over dataset names instead of datasets.
    return Walk(root, false, std::move(visitor));
}

HRESULT FindMemberFunctionsByCLSID(IUnknown* root, IUID* clsid, IArray** functions)
{
    if (!functions)
        return E_POINTER;
    *functions = nullptr;
    CLSID wanted = GUID_NULL;
    if (HRESULT hr = ClassOf(clsid, &wanted); FAILED(hr))
        return hr;
    std::vector<ComPtr<IUnknown>> found;
    Visitor visitor;
    visitor.object = [&](IUnknown* object) {
        // The root is never passed to this callback, so a root function of the wanted class is not
        // in the result.
        if (QueryTo<IRasterFunction>(object) && ClassIs(object, wanted))
            found.emplace_back(object);
    };
    return AnswerArray(root, std::move(visitor), found, functions);
}

HRESULT FindMemberFunctionsByName(IUnknown* root, LPCWSTR name, IArray** functions)
{
    if (!functions)
        return E_POINTER;
    *functions = nullptr;
    if (!name)
        return E_INVALIDARG;
    std::vector<ComPtr<IUnknown>> found;
    Visitor visitor;
    visitor.object = [&](IUnknown* object) {
        auto function = QueryTo<IRasterFunction>(object);
        BString own;
        // Names are compared without regard to case, and a function whose name cannot be read is
        // passed over.
        if (function && SUCCEEDED(function->get_Name(&own)) && own && _wcsicmp(own, name) == 0)
            found.emplace_back(object);
    };
    return AnswerArray(root, std::move(visitor), found, functions);
}

HRESULT FindMemberFunctionsArgumentsByCLSID(IUnknown* root, IUID* clsid, IArray** arguments)
{
    if (!arguments)
        return E_POINTER;
    *arguments = nullptr;
    CLSID wanted = GUID_NULL;
    if (HRESULT hr = ClassOf(clsid, &wanted); FAILED(hr))
        return hr;
    // The first vector keeps the pointers to be returned, the second their identities, which serve
    // only to recognise duplicates.
    std::vector<ComPtr<IUnknown>> found, identities;
    Visitor visitor;
    // Links are met outermost first; an arguments object shared by two links is listed once.
    visitor.link = [&](IRasterFunction* function, IUnknown* held) {
        ComPtr<IUnknown> identity = IdentityOf(held);
        // A link matches when either its arguments object or its function has the wanted class; in
        // both cases it is the arguments object that is listed.
        if (!identity || !(ClassIs(held, wanted) || ClassIs(function, wanted)) ||
            std::find(identities.begin(), identities.end(), identity) != identities.end())
            return;
        identities.push_back(identity);
        found.emplace_back(held);
    };
    return AnswerArray(root, std::move(visitor), found, arguments);
}

HRESULT QueryMemberFunctions(IUnknown* root, short, short, IArray* functions, IArray* arguments)
{
    if (!functions || !arguments)
        return E_INVALIDARG;
    HRESULT failure = S_OK;
    Visitor visitor;
    visitor.link = [&](IRasterFunction* function, IUnknown* held) {
        // Function and arguments are added in pairs, so equal positions in the two arrays belong
        // to one link. A link without a function is skipped, and after the first failed Add
        // nothing more is added.
        if (function && SUCCEEDED(failure) && SUCCEEDED(failure = functions->Add(function)))
            failure = arguments->Add(held);
    };
    HRESULT hr = Walk(root, true, std::move(visitor));
    // The callback cannot stop the walk, so its failure is kept aside and returned here unless the
    // walk itself failed.
    return FAILED(hr) ? hr : failure;
}

HRESULT Simplify(IUnknown* root)
{
    // The chain is left as it is, and S_FALSE tells the caller that nothing was changed.
    return root ? S_FALSE : E_INVALIDARG;
}
