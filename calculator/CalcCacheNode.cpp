/*
 * Finds the parts of a calculator template that are reached more than once and arranges for them
 * to be computed once. The insertor's callbacks share one stack of open templates and one map of
 * first parents, so a second arrival under another parent shows up as a mismatch. The findings go
 * two ways: nodes are handed to the caller through a list, and input names travel in the root's
 * description to Execute, which wraps the bound rasters. The joiner merges templates with equal
 * stream forms, working from the root down. The tracker gathers buffered functions under one key,
 * which Init must create before functions are added.
 */
#include "calculator/CalcCacheNode.h"

#include "calculator/RasterCalculator.h"
#include "interfaces/adapters.h"
#include "interfaces/classes.h"
#include "interfaces/dataset.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "runtime/CreateObject.h"

#include <algorithm>

namespace {

// COM gives one IUnknown pointer per object whatever interface is asked, so these pointers can be
// compared. The temporary reference is released on return: the result is good only while the
// caller keeps the object alive.
IUnknown* Identity(IUnknown* object) { return QueryTo<IUnknown>(object).Get(); }

std::wstring TextOf(const BString& text) { return text ? std::wstring(static_cast<BSTR>(text)) : std::wstring(); }

// The getter's result is not looked at: a description that cannot be read comes back as empty text
// and so counts as untagged.
std::wstring DescriptionOf(IRasterFunctionVariable* variable)
{
    BString text;
    variable->get_Description(&text);
    return TextOf(text);
}

}  // namespace

// ---- CalcCacheNodeInsertor ------------------------------------------------------------------------

void CalcCacheNodeInsertor::Clear()
{
    // The keys and values here are bare pointers without references. Left over from an earlier
    // walk, they could match a new object that happens to get the same address.
    m_firstParent.clear();
    m_nodeStack.clear();
    m_recurringNames.clear();
    m_nodesToCache.clear();
}

// Keeps the list free of duplicates and in order of discovery: a node with three parents is
// reported on its second and third arrival but stored once.
void CalcCacheNodeInsertor::AddNodeToCache(IUnknown* identity)
{
    auto same = [identity](const ComPtr<IUnknown>& node) { return node.Get() == identity; };
    if (std::none_of(m_nodesToCache.begin(), m_nodesToCache.end(), same))
        m_nodesToCache.emplace_back(identity);
}

HRESULT CalcCacheNodeInsertor::Walk(IUnknown* root)
{
    Clear();
    return ForeachDatasetName(root, this);
}

HRESULT CalcCacheNodeInsertor::BeforeOperate(IUnknown* object)
{
    // Only templates open a level of the stack. Plain variables have nothing below them and are
    // dealt with in Operate.
    if (!QueryTo<IRasterFunctionTemplate>(object))
        return S_OK;
    IUnknown* identity = Identity(object);
    if (!m_nodeStack.empty()) {
        IUnknown* parent = m_nodeStack.back().Get();
        // emplace leaves an existing entry alone, so found->second stays the first parent. For N
        // under A and then B, the first arrival stores A and the second compares A with B and
        // lists N. The root arrives with an empty stack and gets no entry.
        auto [found, inserted] = m_firstParent.emplace(identity, parent);
        if (!inserted && found->second != parent)
            AddNodeToCache(identity);
    }
    // Pushed after the lookup above, otherwise the node would be taken for its own parent.
    m_nodeStack.emplace_back(identity);
    return S_OK;
}

HRESULT CalcCacheNodeInsertor::Operate(IUnknown* object)
{
    if (!object)
        return S_OK;
    IUnknown* identity = Identity(object);
    if (QueryTo<IRasterFunctionTemplate>(object)) {
        ComPtr<IRasterFunctionVariable> variable = QueryTo<IRasterFunctionVariable>(object);
        // Catches what BeforeOperate cannot see: a node used twice by the same parent has one
        // parent in the map, and just the tag put on it by OperatorToken::Do tells of the
        // repetition.
        if (variable && DescriptionOf(variable.Get()) == c_TagForCaching)
            AddNodeToCache(identity);
        // Closes the level opened by BeforeOperate. The test for identity keeps a call without a
        // matching push from removing some other template's level.
        if (!m_nodeStack.empty() && m_nodeStack.back().Get() == identity)
            m_nodeStack.pop_back();
        return S_OK;
    }
    ComPtr<IRasterFunctionVariable> variable = QueryTo<IRasterFunctionVariable>(object);
    if (!variable || m_nodeStack.empty())
        return S_OK;
    IUnknown* parent = m_nodeStack.back().Get();
    // The first arrival is recorded and nothing more, so even a tagged variable has to be reached
    // a second time to count as recurring.
    auto [found, inserted] = m_firstParent.emplace(identity, parent);
    if (inserted)
        return S_OK;
    // In a product of a with itself both arrivals have the same parent, so the parent test alone
    // would miss it; the tag set on a during evaluation decides.
    if (found->second != parent || DescriptionOf(variable.Get()) == c_TagForCaching) {
        BString name;
        variable->get_Name(&name);
        m_recurringNames.insert(TextOf(name));
    }
    return S_OK;
}

HRESULT CalcCacheNodeInsertor::AppendRecurringVarNames(IRasterFunction* root) const
{
    if (!root)
        return E_INVALIDARG;
    BString description;
    root->get_Description(&description);
    std::wstring text = TextOf(description);
    if (!text.empty())
        text += L" ";
    // The marker is written even when no name follows. Execute then finds it and takes the empty
    // list as the answer instead of walking the template again.
    text += c_RecurringNamesMarker;
    bool first = true;
    for (const std::wstring& name : m_recurringNames) {
        text += (first ? L"" : L",") + name;
        first = false;
    }
    return root->put_Description(text.c_str());
}

HRESULT CalcCacheNodeInsertor::Execute(IRasterFunctionTemplate* functionTemplate, IPropertySet* bindings,
                                       ICacheNodeTracker* tracker)
{
    Clear();
    if (!functionTemplate || !bindings)
        return E_FAIL;
    return GuardedCall([&] {
        ComPtr<IRasterFunction> root = QueryTo<IRasterFunction>(functionTemplate);
        BString description;
        if (root)
            root->get_Description(&description);
        const std::wstring text = TextOf(description);
        // With a marker the names come from the text and no walk is made; without one the walk
        // fills the same set, and the description is extended so that the next Execute can read
        // it.
        const size_t marker = text.find(c_RecurringNamesMarker);
        if (marker == std::wstring::npos) {
            // A walk cut short (an object of the template failing to give what it holds, no
            // memory) leaves the inputs it did not reach unbuffered: they are computed once per
            // path, with the same pixels. The recurring names it found are buffered all the same.
            Walk(functionTemplate);
            if (root)
                AppendRecurringVarNames(root.Get());
        } else {
            // The list is trimmed as a whole; the names in it are taken as they stand.
            std::wstring list = text.substr(marker + std::wcslen(c_RecurringNamesMarker));
            RasterCalculator::TrimWhiteSpace(list);
            // Splits at commas and skips empty pieces. For "a,,b" the ranges are 0 to 1, 2 to 2
            // and 3 to 4, which gives a and b. The min turns "no further comma" into the end of
            // the list, and begin then steps past it and ends the loop.
            for (size_t begin = 0; begin < list.size();) {
                const size_t end = std::min(list.find(L',', begin), list.size());
                if (end > begin)
                    m_recurringNames.insert(list.substr(begin, end - begin));
                begin = end + 1;
            }
        }
        for (const std::wstring& name : m_recurringNames) {
            Variant value;
            // A name without a binding, or bound to something other than an object, is passed over
            // and its binding stays as it was.
            if (FAILED(bindings->GetProperty(name.c_str(), &value)) || value.vt != VT_UNKNOWN)
                continue;
            ComPtr<IRaster> raster = QueryTo<IRaster>(value.punkVal);
            if (!raster)
                continue;
            ComPtr<IUnknown> wrapper;
            if (FAILED(CreateObject(CLSID_FunctionRasterDatasetName, &wrapper)))
                continue;
            // Compared with S_OK and not with SUCCEEDED: S_FALSE means that the raster is buffered
            // already, and the wrapper, still empty, must not replace it.
            if (RasterCalculator::GetBufferedRaster(raster.Get(), wrapper.Get(), tracker) == S_OK)
                bindings->SetProperty(name.c_str(), Variant(wrapper.Get()));
        }
        return S_OK;
    });
}

// ---- CalcCacheNodeJoiner --------------------------------------------------------------------------

namespace {

// Templates nested deeper than this are left as they are: a shared node below it stays one copy
// per parent, which computes the same pixels once per copy.
constexpr size_t c_maximumJoinDepth = 256;

}  // namespace

HRESULT CalcCacheNodeJoiner::Join(IRasterFunctionTemplate* root)
{
    // Stream forms of an earlier template must not take part, or nodes of two templates would be
    // merged. The root itself is not entered in the map.
    m_nodes.clear();
    if (!root)
        return E_INVALIDARG;
    return GuardedCall([&] {
        JoinOperands(root, 0);
        return S_OK;
    });
}

ComPtr<IUnknown> CalcCacheNodeJoiner::Shared(IUnknown* operand, size_t depth)
{
    ComPtr<IUnknown> identity = QueryTo<IUnknown>(operand);
    ComPtr<IRasterFunctionTemplate> node = QueryTo<IRasterFunctionTemplate>(operand);
    std::vector<BYTE> form;
    if (!node || FAILED(AfVariantStreamForm(Variant(identity.Get()), &form)))
        return identity;
    // Operands are followed only for the first node with a given form. A later copy is dropped
    // whole, so there is no need to look below it.
    auto [found, inserted] = m_nodes.emplace(std::move(form), identity);
    if (inserted)
        JoinOperands(node.Get(), depth + 1);
    return found->second;
}

void CalcCacheNodeJoiner::JoinOperands(IRasterFunctionTemplate* node, size_t depth)
{
    ComPtr<IRasterFunction> function;
    ComPtr<IUnknown> arguments;
    ComPtr<IPropertySet> properties;
    if (depth >= c_maximumJoinDepth || !RasterCalculator::GetKeyRFxObjects(node, &function, &arguments, &properties))
        return;
    // A function whose arguments object is its input (aspect).
    if (QueryTo<IRasterFunctionTemplate>(arguments.Get())) {
        ComPtr<IUnknown> shared = Shared(arguments.Get(), depth);
        // The setter replaces all three objects at once, so the function and properties just read
        // are handed back along with the new arguments.
        if (shared != QueryTo<IUnknown>(arguments.Get()))
            RasterCalculator::SetKeyRFxObjects(node, function.Get(), shared.Get(), properties.Get());
        return;
    }
    ComPtr<IRasterFunctionArguments> values = QueryTo<IRasterFunctionArguments>(arguments.Get());
    ComPtr<IStringArray> names;
    LONG count = 0;
    if (!values || FAILED(values->get_Names(names.Put())) || !names || FAILED(names->get_Count(&count)))
        return;
    for (LONG i = 0; i < count; ++i) {
        BString name;
        Variant value;
        if (FAILED(names->get_Element(i, &name)) || values->GetValue(name, &value) != S_OK || value.vt != VT_UNKNOWN)
            continue;
        // An array of operands is changed in place, element by element, so the value itself need
        // not be put back.
        if (ComPtr<IArray2> operands = QueryTo<IArray2>(value.punkVal)) {
            JoinElements(operands.Get(), depth);
            continue;
        }
        ComPtr<IUnknown> shared = Shared(value.punkVal, depth);
        if (shared != QueryTo<IUnknown>(value.punkVal))
            values->PutValue(name, Variant(shared.Get()));
    }
}

// Replacing by index keeps the count and the order of the operands, on which the operation's
// meaning depends. If the count cannot be read it stays 0 and nothing is touched.
void CalcCacheNodeJoiner::JoinElements(IArray2* operands, size_t depth)
{
    LONG count = 0;
    operands->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        if (FAILED(operands->get_Element(i, element.Put())) || !element)
            continue;
        ComPtr<IUnknown> shared = Shared(element.Get(), depth);
        if (shared != QueryTo<IUnknown>(element.Get()))
            operands->Replace(i, shared.Get());
    }
}

// ---- CalcCacheNodeTracker -------------------------------------------------------------------------

HRESULT CalcCacheNodeTracker::Init(IRasterFunctionTemplate* functionTemplate)
{
    // Done before the checks, so a failed Init leaves no key or functions of the previous template
    // behind.
    m_cacheKey.clear();
    m_functions.clear();
    ComPtr<IUnknown> arguments;
    if (!functionTemplate || FAILED(functionTemplate->get_Arguments(arguments.Put())) || !arguments)
        return E_INVALIDARG;
    GUID guid{};
    wchar_t text[40] = {};
    // StringFromGUID2 counts the terminating null: 38 characters with braces and hyphens make 39.
    if (FAILED(CoCreateGuid(&guid)) || StringFromGUID2(guid, text, 40) != 39)
        return E_FAIL;
    // Must be set before the walk, since Operate calls Add, which names each function after it.
    m_cacheKey = std::wstring(L"_cache_") + text;
    // The template itself, not only its arguments: the root's own buffer is tracked too, so its
    // block is dropped after each read like the others (untracked, it would serve that block
    // again after the inputs changed).
    return ForeachDatasetName(functionTemplate, this);
}

HRESULT CalcCacheNodeTracker::Operate(IUnknown* object)
{
    ComPtr<IRasterFunction> function;
    ComPtr<IUnknown> arguments;
    ComPtr<IPropertySet> properties;
    // A buffered node is known by the type of its arguments, not by its name, which Add changes.
    if (RasterCalculator::GetKeyRFxObjects(object, &function, &arguments, &properties) &&
        QueryTo<IBufferedRasterFunctionArguments>(arguments.Get()))
        Add(function.Get());
    return S_OK;
}

HRESULT CalcCacheNodeTracker::Add(IRasterFunction* function)
{
    if (!function)
        return E_INVALIDARG;
    IUnknown* identity = Identity(function);
    auto same = [identity](const ComPtr<IRasterFunction>& f) { return Identity(f.Get()) == identity; };
    // One function can be reached over several paths; it is listed once by identity, while the
    // name is put again on each call.
    if (std::none_of(m_functions.begin(), m_functions.end(), same))
        m_functions.emplace_back(function);
    return function->put_Name(m_cacheKey.c_str());
}
