// The calculator's output caches. A compiled expression is a tree of templates whose nodes are
// shared: a subexpression written twice is one node with two parents, an input used twice one
// variable reached twice. Such nodes compute through a buffered function, which keeps the last
// block it read, so that one outer block request computes each of them once.
//
// CalcCacheNodeInsertor finds them with a walk over the template (ForeachDatasetName, which
// calls BeforeOperate on a template before entering it and Operate after, once per reference):
// a node reached under two parents, or tagged "[CacheMe]" by the engine, is a node to cache; a
// variable reached under two parents (or twice under one, tagged) is a recurring input. At compile
// time the engine buffers the nodes and records the recurring names in the root's description
// after "RCRVN:= "; at bind time Execute wraps each recurring input raster in a buffered function
// inside the bindings.
//
// CalcCacheNodeTracker lists the buffered functions of a bound template (root included) so that
// the calculator function can drop their blocks after every read: a tracked buffer holds no block
// between requests.
#pragma once

#include "interfaces/function.h"
#include "platform/raster/ForeachDataset.h"
#include "platform/win/ComPtr.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct ICacheNodeTracker {
    virtual HRESULT Add(IRasterFunction* function) = 0;

protected:
    ~ICacheNodeTracker() = default;
};

class CalcCacheNodeInsertor final : public ForeachOperator {
public:
    HRESULT BeforeOperate(IUnknown* object) override;
    HRESULT Operate(IUnknown* object) override;

    // Empties every field, walks root and collects the nodes to cache and the recurring names.
    HRESULT Walk(IUnknown* root);
    // Appends "RCRVN:= " (after a space when the description is not empty) and the recurring
    // names, in ascending order joined by ",", to the root's description.
    HRESULT AppendRecurringVarNames(IRasterFunction* root) const;
    // Reads the recurring names from the template's description (walks the template when it has
    // no marker) and wraps each recurring input raster of the bindings in a buffered function
    // told to the tracker. E_FAIL for a NULL template or bindings, S_OK otherwise, also when the
    // walk or a wrapper fails (the inputs concerned are then read without a buffer).
    HRESULT Execute(IRasterFunctionTemplate* functionTemplate, IPropertySet* bindings, ICacheNodeTracker* tracker);

    const std::vector<ComPtr<IUnknown>>& NodesToCache() const { return m_nodesToCache; }
    const std::set<std::wstring>& RecurringNames() const { return m_recurringNames; }

private:
    void Clear();
    void AddNodeToCache(IUnknown* identity);

    // Object identity to the node on top of the stack when the object was first reached. A hash
    // map that grows with the nodes: in a fixed table of a few buckets the walk's lookups would
    // grow with the square of the nodes.
    std::unordered_map<IUnknown*, IUnknown*> m_firstParent;
    std::deque<ComPtr<IUnknown>> m_nodeStack;
    std::set<std::wstring> m_recurringNames;
    std::vector<ComPtr<IUnknown>> m_nodesToCache;
};

// A compiled template that went through its stream form (the template cache, a saved chain)
// holds a copy of a shared node under each of its parents, and each copy would read its inputs
// again. Join makes the copies one node again: every node reached as an operand whose stream form
// equals that of a node met before is replaced by that node. Equal stream forms are equal
// computations over the same bindings, so no pixel changes.
class CalcCacheNodeJoiner {
public:
    // S_OK; an operand that cannot be saved or put back stays a node of its own.
    HRESULT Join(IRasterFunctionTemplate* root);

private:
    void JoinOperands(IRasterFunctionTemplate* node, size_t depth);
    void JoinElements(IArray2* operands, size_t depth);
    // The node met first with operand's stream form (operand itself when it is the first, or when
    // it is no node or cannot be saved); operands met for the first time are joined in turn.
    ComPtr<IUnknown> Shared(IUnknown* operand, size_t depth);

    std::map<std::vector<BYTE>, ComPtr<IUnknown>> m_nodes;
};

class CalcCacheNodeTracker final : public ForeachOperator, public ICacheNodeTracker {
public:
    // Empties the key and the tracked functions; with a template, takes a new key ("_cache_" and
    // a new GUID) and tracks the buffered nodes of the template, the template itself included.
    // E_INVALIDARG without a template or without its arguments.
    HRESULT Init(IRasterFunctionTemplate* functionTemplate);
    HRESULT Operate(IUnknown* object) override;
    // Tracks function (once) and names it after the key. E_INVALIDARG for NULL.
    HRESULT Add(IRasterFunction* function) override;

    const std::wstring& CacheKey() const { return m_cacheKey; }
    const std::vector<ComPtr<IRasterFunction>>& Functions() const { return m_functions; }

private:
    std::wstring m_cacheKey;
    std::vector<ComPtr<IRasterFunction>> m_functions;
};
