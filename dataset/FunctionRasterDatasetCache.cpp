// Cache maintenance of the dataset: the function's cache and those of the datasets its arguments
// hold, each reached through the platform's cache operators, one operator per call.
#include "dataset/FunctionRasterDataset.h"

#include "platform/framework/ComCall.h"
#include "platform/raster/ForeachDataset.h"

// A dataset the chain holds in two places has its caches cleared or refreshed once in a walk.
//
// The function's cache first, found through the dataset's arguments as they are now; then the
// caches of the datasets the arguments hold, which a function that keeps no cache itself (most of
// them) would otherwise leave behind. The answer is the function's, unless clearing an input's
// cache failed.
HRESULT FunctionRasterDataset::ClearCache()
{
    return WalkChainOnce(ChainVisit::Kind::ClearCache, {}, [&] {
        auto function = QueryTo<IRasterFunction2>(m_function.Get());
        const HRESULT own = function ? function->ClearCache(m_arguments.Get()) : S_OK;
        ClearCacheOperator clear;
        const HRESULT inputs = ForeachDatasetName(m_arguments.Get(), &clear);
        return FAILED(inputs) ? inputs : own;
    });
}

// The inputs' caches come first, so that the function's cache is built from refreshed inputs. A
// failed refresh of an input's cache is answered (after the function's own refresh), not lost.
HRESULT FunctionRasterDataset::RefreshCache()
{
    return WalkChainOnce(ChainVisit::Kind::RefreshCache, {}, [&] {
        RefreshCacheOperator refresh;
        const HRESULT inputs = ForeachDatasetName(m_arguments.Get(), &refresh);
        auto function = QueryTo<IRasterFunction2>(m_function.Get());
        const HRESULT own = function ? function->RefreshCache() : S_OK;
        return FAILED(inputs) ? inputs : own;
    });
}

HRESULT FunctionRasterDataset::get_IsCacheStale(VARIANT_BOOL* stale)
{
    if (!stale)
        return E_POINTER;
    *stale = VARIANT_FALSE;
    ChainVisit::Answer answer;
    const HRESULT hr = WalkChain(ChainVisit::Kind::AskCacheState, {}, [&](ChainVisit::Answer* state) {
        IsCacheStaleOperator check;
        ForeachDataset(m_function.Get(), &check);
        if (!check.Stale())
            ForeachDataset(m_arguments.Get(), &check);
        state->value = Variant(check.Stale());
    }, &answer);
    if (SUCCEEDED(hr))
        *stale = answer.value.vt == VT_BOOL ? answer.value.boolVal : VARIANT_FALSE;
    return hr;
}
