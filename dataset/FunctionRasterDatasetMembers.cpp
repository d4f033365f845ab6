// What lies behind the dataset: the raster datasets its chain reads (members, and the leaves
// among them), the dataset names its arguments hold, and the chain's functions and arguments by
// class or name. The walks are the raster core's; the dataset hands them its own identity (so
// that an aggregating object is what they see) and packs what they find into arrays.
#include "dataset/FunctionRasterDataset.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/ChainQueries.h"
#include "runtime/CreateObject.h"

namespace {

// A new array of the set's objects, in the set's order.
HRESULT SetToArray(ISet* set, IArray** array)
{
    ComPtr<IArray> made;
    HRESULT hr = CreateObject(CLSID_Array, &made);
    if (FAILED(hr))
        return hr;
    set->Reset();
    for (;;) {
        ComPtr<IUnknown> element;
        if (set->Next(element.Put()) != S_OK || !element)
            break;
        if (FAILED(hr = made->Add(element.Get())))
            return hr;
    }
    *array = made.Detach();
    return S_OK;
}

// Runs query into a new set and answers the set as an array; a failure leaves *array alone.
template <class Query>
HRESULT CollectedArray(IArray** array, Query&& query)
{
    if (!array)
        return E_POINTER;
    return GuardedCall([&] {
        ComPtr<ISet> set;
        HRESULT hr = CreateObject(CLSID_Set, &set);
        if (SUCCEEDED(hr))
            hr = query(set.Get());
        return FAILED(hr) ? hr : SetToArray(set.Get(), array);
    });
}

}  // namespace

HRESULT FunctionRasterDataset::get_MemberRasterDatasets(IArray** datasets)
{
    return CollectedArray(datasets, [&](ISet* set) { return QueryMemberDatasets(Identity(), 0, set); });
}

HRESULT FunctionRasterDataset::get_LeafRasterDatasets(IArray** datasets)
{
    return CollectedArray(datasets, [&](ISet* set) { return QueryMemberDatasets(Identity(), -1, set); });
}

HRESULT FunctionRasterDataset::get_MemberDatasetNames(IArray** names)
{
    return CollectedArray(names, [&](ISet* set) { return QueryMemberDatasetNames(m_arguments.Get(), 0, set); });
}

HRESULT FunctionRasterDataset::FindMemberFunctionsByCLSID(IUID* clsid, IArray** functions)
{
    return ::FindMemberFunctionsByCLSID(Identity(), clsid, functions);
}

HRESULT FunctionRasterDataset::FindMemberFunctionsByName(LPCWSTR name, IArray** functions)
{
    return ::FindMemberFunctionsByName(Identity(), name, functions);
}

HRESULT FunctionRasterDataset::FindMemberFunctionsArgumentsByCLSID(IUID* clsid, IArray** arguments)
{
    return ::FindMemberFunctionsArgumentsByCLSID(Identity(), clsid, arguments);
}
