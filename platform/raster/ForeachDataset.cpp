/*
 * Walks an object graph depth first and hands each object to an operator, once before and once
 * after its contents. Both entry points go through RunWalk and differ only in whether names are
 * opened; inside a Walk, Visit does the bookkeeping for one object and Enter finds what it holds,
 * the two calling each other. Failures travel back as HRESULTs and end the walk. The operators
 * below act on the interfaces they know and answer S_OK for other objects, and QuickOpenEnabler
 * starts further walks from within its own.
 */
#include "platform/raster/ForeachDataset.h"

#include "interfaces/dataset.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"

#include <vector>

namespace {

// Walks deeper than this are cut off (the graph is then taken to be hostile). A compiled
// calculator expression takes three levels (template, arguments, operands) per operation, and
// may nest 1,024 operations.
constexpr size_t c_maximumDepth = 4096;

class Walk {
public:
    Walk(ForeachOperator* op, bool openNames) : m_op(op), m_openNames(openNames) {}

    HRESULT Visit(IUnknown* object)
    {
        // This local reference keeps an opened dataset alive until Visit returns; the raw pointer
        // pushed to m_ancestors below depends on it.
        ComPtr<IUnknown> visited = Opened(object);
        // COM gives one IUnknown pointer per object, so an object reached through different
        // interfaces still compares equal. A null object has no identity and is passed over with
        // S_OK.
        ComPtr<IUnknown> identity = visited.As<IUnknown>();
        if (!identity || IsAncestor(identity.Get()))
            return S_OK;
        // With 4096 objects already being entered, the next one fails the walk before the operator
        // sees it.
        if (m_ancestors.size() >= c_maximumDepth)
            return E_FAIL;
        HRESULT hr = m_op->BeforeOperate(visited.Get());
        if (FAILED(hr))
            return hr;
        m_ancestors.push_back(identity.Get());
        hr = Enter(visited.Get());
        // Taking the object off again lets it be visited under its next parent, since only objects
        // still being entered count as ancestors.
        m_ancestors.pop_back();
        return FAILED(hr) ? hr : m_op->Operate(visited.Get());
    }

private:
    // The dataset a name opens when names are opened; the object itself otherwise (and when the
    // name does not open).
    ComPtr<IUnknown> Opened(IUnknown* object)
    {
        ComPtr<IUnknown> result(object);
        ComPtr<IName> name = QueryTo<IName>(object);
        ComPtr<IUnknown> opened;
        if (m_openNames && name && SUCCEEDED(name->Open(opened.Put())) && opened)
            result = opened;
        return result;
    }

    bool IsAncestor(IUnknown* identity) const
    {
        for (IUnknown* ancestor : m_ancestors)
            if (ancestor == identity)
                return true;
        return false;
    }

    // An object is entered through the first interface it answers, so the order of these tests
    // matters: one that is both template and variable is entered as a template. An object that
    // answers none of them is a leaf.
    HRESULT Enter(IUnknown* object)
    {
        if (ComPtr<IRasterFunctionTemplate> functionTemplate = QueryTo<IRasterFunctionTemplate>(object)) {
            ComPtr<IRasterFunction> function;
            ComPtr<IUnknown> arguments;
            HRESULT hr = functionTemplate->get_Function(function.Put());
            if (SUCCEEDED(hr))
                hr = Visit(function.Get());
            if (SUCCEEDED(hr))
                hr = functionTemplate->get_Arguments(arguments.Put());
            return FAILED(hr) ? hr : Visit(arguments.Get());
        }
        if (ComPtr<IRasterFunctionVariable> variable = QueryTo<IRasterFunctionVariable>(object)) {
            Variant value;
            HRESULT hr = variable->get_Value(&value);
            return FAILED(hr) ? hr : VisitValue(value);
        }
        if (ComPtr<IRasterFunctionArguments> arguments = QueryTo<IRasterFunctionArguments>(object)) {
            ComPtr<IArray> objects;
            HRESULT hr = m_op->GetObjects(arguments.Get(), objects.Put());
            // The operator decides which objects are entered; success without a list means there
            // is nothing to enter.
            return FAILED(hr) || !objects ? hr : VisitElements(objects.Get());
        }
        if (ComPtr<IArray> array = QueryTo<IArray>(object))
            return VisitElements(array.Get());
        if (ComPtr<IVariantArray> values = QueryTo<IVariantArray>(object))
            return VisitValues(values.Get());
        if (ComPtr<IPropertySet> properties = QueryTo<IPropertySet>(object))
            return GuardedCall([&] { return VisitValues(PropertyLists(properties.Get()).second.Get()); });
        return S_OK;
    }

    HRESULT VisitValue(const VARIANT& value)
    {
        // An IDispatch is an IUnknown and shares its place in the VARIANT's union, so punkVal
        // serves both types. Numbers, texts and null objects are passed over.
        const bool object = value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH;
        return object && value.punkVal ? Visit(value.punkVal) : S_OK;
    }

    HRESULT VisitElements(IArray* array)
    {
        LONG count = 0;
        HRESULT hr = array->get_Count(&count);
        for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
            ComPtr<IUnknown> element;
            hr = array->get_Element(i, element.Put());
            if (SUCCEEDED(hr) && element)
                hr = Visit(element.Get());
        }
        // A success code other than S_OK, such as S_FALSE from the last element, is evened out to
        // S_OK.
        return FAILED(hr) ? hr : S_OK;
    }

    HRESULT VisitValues(IVariantArray* values)
    {
        LONG count = 0;
        HRESULT hr = values->get_Count(&count);
        for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
            Variant value;
            hr = values->get_Element(i, &value);
            if (SUCCEEDED(hr))
                hr = VisitValue(value);
        }
        return FAILED(hr) ? hr : S_OK;
    }

    ForeachOperator* m_op;
    const bool m_openNames;
    // The objects being entered, by identity (no references held: each is held by its parent).
    std::vector<IUnknown*> m_ancestors;
};

HRESULT RunWalk(IUnknown* root, ForeachOperator* op, bool openNames)
{
    if (!op)
        return E_INVALIDARG;
    if (!root)
        return S_OK;
    // The Walk lives for one call, while whatever the operator remembers carries over to its next
    // walk.
    return GuardedCall([&] { return Walk(op, openNames).Visit(root); });
}

}  // namespace

HRESULT ForeachOperator::BeforeOperate(IUnknown* object)
{
    return S_OK;
}

HRESULT ForeachOperator::GetObjects(IRasterFunctionArguments* arguments, IArray** objects)
{
    // The leading :: picks the free function; without it the call would find this member and
    // recurse without end.
    return ::GetObjects(arguments, objects);
}

HRESULT ForeachDataset(IUnknown* root, ForeachOperator* op)
{
    return RunWalk(root, op, true);
}

HRESULT ForeachDatasetName(IUnknown* root, ForeachOperator* op)
{
    return RunWalk(root, op, false);
}

HRESULT ClearCacheOperator::Operate(IUnknown* object)
{
    if (auto function = QueryTo<IRasterFunction2>(object))
        return function->ClearCache(nullptr);
    auto dataset = QueryTo<IFunctionRasterDataset2>(object);
    return dataset ? dataset->ClearCache() : S_OK;
}

HRESULT RefreshCacheOperator::Operate(IUnknown* object)
{
    if (auto function = QueryTo<IRasterFunction2>(object))
        return function->RefreshCache();
    auto dataset = QueryTo<IFunctionRasterDataset2>(object);
    return dataset ? dataset->RefreshCache() : S_OK;
}

HRESULT IsCacheStaleOperator::Operate(IUnknown* object)
{
    // S_OK lets the walk run on to its end, so finding a stale cache early saves the queries but
    // not the visits.
    if (m_stale)
        return S_OK;
    VARIANT_BOOL stale = VARIANT_FALSE;
    HRESULT hr = S_OK;
    if (auto function = QueryTo<IRasterFunction2>(object))
        hr = function->get_IsCacheStale(&stale);
    else if (auto dataset = QueryTo<IFunctionRasterDataset2>(object))
        hr = dataset->get_IsCacheStale(&stale);
    // A failed query is recorded here and not returned, so the answer must be read from Stale().
    m_stale = FAILED(hr) || stale != VARIANT_FALSE;
    return S_OK;
}

AutoQuickOpenEnabler::AutoQuickOpenEnabler(IUnknown* name) : m_name(name)
{
    QuickOpenEnabler on(true);
    if (m_name)
        ForeachDatasetName(m_name.Get(), &on);
}

AutoQuickOpenEnabler::~AutoQuickOpenEnabler()
{
    // A second enabler is needed because each one remembers the function names it has entered and
    // would pass them over on another walk.
    QuickOpenEnabler off(false);
    if (m_name)
        ForeachDatasetName(m_name.Get(), &off);
}

HRESULT QuickOpenEnabler::Operate(IUnknown* object)
{
    if (auto quick = QueryTo<IQuickOpenSupport>(object)) {
        const HRESULT hr = quick->put_QuickOpen(m_enable ? VARIANT_TRUE : VARIANT_FALSE);
        if (FAILED(hr))
            return hr;
    }
    return QueryTo<IFunctionRasterDatasetName>(object) ? EnterFunctionName(object) : S_OK;
}

// m_entered holds references, so the address of an entered name cannot be reused by another object
// while it is compared against.
HRESULT QuickOpenEnabler::EnterFunctionName(IUnknown* object)
{
    ComPtr<IUnknown> identity = QueryTo<IUnknown>(object);
    for (const ComPtr<IUnknown>& entered : m_entered)
        if (entered == identity)
            return S_OK;
    // Each nested walk starts with an empty ancestor list, so the walk's own depth limit does not
    // bound a chain of names; m_depth does.
    if (m_depth >= c_maximumNameDepth)
        return E_FAIL;
    // Recorded before its contents are walked, so that a name reached again through its own
    // arguments returns at once.
    m_entered.push_back(identity);
    auto name = QueryTo<IFunctionRasterDatasetName>(object);
    ComPtr<IRasterFunction> function;
    ComPtr<IUnknown> arguments;
    ++m_depth;
    HRESULT hr = name->get_Function(function.Put());
    if (SUCCEEDED(hr))
        hr = ForeachDatasetName(function.Get(), this);
    if (SUCCEEDED(hr))
        hr = name->get_Arguments(arguments.Put());
    if (SUCCEEDED(hr))
        hr = ForeachDatasetName(arguments.Get(), this);
    --m_depth;
    return hr;
}

namespace RasterUtil {

HRESULT SetBasePathOperator::Operate(IUnknown* object)
{
    ComPtr<IRelativePathSupport> paths = QueryTo<IRelativePathSupport>(object);
    return paths ? paths->put_BasePath(m_basePath ? static_cast<BSTR>(m_basePath) : L"") : S_OK;
}

HRESULT BlockUntrustedModulesOperator::Operate(IUnknown* object)
{
    ComPtr<IRasterFunctionArguments> arguments = QueryTo<IRasterFunctionArguments>(object);
    if (!arguments)
        return S_OK;
    // Operate runs after the object's values have been walked, so putting a value here does not
    // disturb a list in use.
    return GuardedCall([&] { return arguments->PutValue(RasterDB::c_name_BlockUntrustedModules, Variant(m_block)); });
}

}  // namespace RasterUtil
