// Walks over the object graph of a function chain and the ready-made operators of the raster
// core.
//
// A walk visits an object by calling BeforeOperate on it, entering what it holds, then calling
// Operate on it. It enters templates (their function, then their arguments), arguments objects
// (the objects GetObjects gives), arrays and variant arrays (their elements), property sets
// (their values) and variables (their values). Every reference is visited, shared objects once
// per parent; an object met again inside itself is not entered again. ForeachDataset opens the
// names it meets (IName) and visits the dataset opened in place of the name; ForeachDatasetName
// visits names as they are. The first failure of an operation ends the walk and is answered.
#pragma once

#include "interfaces/function.h"
#include "platform/framework/BString.h"
#include "platform/win/ComPtr.h"

#include <vector>

// Operators that enter function raster dataset names (or datasets) met on a walk start a walk of
// their own for each, one inside the other on the stack: links nested deeper than this inside one
// another are cut off with E_FAIL.
inline constexpr int c_maximumNameDepth = 256;

// The visitor base. Operators are plain objects, usually on the caller's stack for one walk.
class TOVI_PLATFORM_API ForeachOperator {
public:
    // Called before the walk enters object: S_OK.
    virtual HRESULT BeforeOperate(IUnknown* object);
    // The objects of an arguments object that the walk enters: the platform's GetObjects.
    virtual HRESULT GetObjects(IRasterFunctionArguments* arguments, IArray** objects);
    // Called after the walk has entered object.
    virtual HRESULT Operate(IUnknown* object) = 0;

protected:
    ~ForeachOperator() = default;
};

TOVI_PLATFORM_API HRESULT ForeachDataset(IUnknown* root, ForeachOperator* op);
TOVI_PLATFORM_API HRESULT ForeachDatasetName(IUnknown* root, ForeachOperator* op);

// The cache operators. Each calls the operation on every raster function (IRasterFunction2) and
// function raster dataset (IFunctionRasterDataset2) a walk meets; a dataset reaches the caches of
// its own chain in turn. A failed clear or refresh ends the walk with its code.
class TOVI_PLATFORM_API ClearCacheOperator final : public ForeachOperator {
public:
    HRESULT Operate(IUnknown* object) override;
};

class TOVI_PLATFORM_API RefreshCacheOperator final : public ForeachOperator {
public:
    HRESULT Operate(IUnknown* object) override;
};

// Stale() tells whether a cache met was stale; once one is, the rest are not asked. A cache
// whose state cannot be told counts as stale: refreshing it is the safe answer.
class TOVI_PLATFORM_API IsCacheStaleOperator final : public ForeachOperator {
public:
    HRESULT Operate(IUnknown* object) override;
    bool Stale() const { return m_stale; }

private:
    bool m_stale = false;
};

// Switches quick opening (IQuickOpenSupport) on or off for every name a walk reaches, the names
// inside function raster dataset names (their function and arguments) included.
class TOVI_PLATFORM_API QuickOpenEnabler final : public ForeachOperator {
public:
    explicit QuickOpenEnabler(bool enable) : m_enable(enable) {}
    HRESULT Operate(IUnknown* object) override;

private:
    // Walks what a function raster dataset name holds, each such name once.
    HRESULT EnterFunctionName(IUnknown* object);

    bool m_enable;
    std::vector<ComPtr<IUnknown>> m_entered;
    int m_depth = 0;
};

// Quick opening on for every name reachable from one name while the enabler lives, off again
// after: a name held by a caller outlives the open it was made quick for. NULL does nothing.
class TOVI_PLATFORM_API AutoQuickOpenEnabler final {
public:
    explicit AutoQuickOpenEnabler(IUnknown* name);
    ~AutoQuickOpenEnabler();
    AutoQuickOpenEnabler(const AutoQuickOpenEnabler&) = delete;
    AutoQuickOpenEnabler& operator=(const AutoQuickOpenEnabler&) = delete;

private:
    ComPtr<IUnknown> m_name;
};

namespace RasterUtil {

// Gives every object that keeps relative paths (IRelativePathSupport) the base path.
class TOVI_PLATFORM_API SetBasePathOperator final : public ForeachOperator {
public:
    explicit SetBasePathOperator(const BString& basePath) : m_basePath(basePath) {}
    HRESULT Operate(IUnknown* object) override;

private:
    BString m_basePath;
};

// Puts the Boolean argument RasterDB::c_name_BlockUntrustedModules into every arguments object,
// so that a script function refuses modules outside the trusted folder (block true) or not.
class TOVI_PLATFORM_API BlockUntrustedModulesOperator final : public ForeachOperator {
public:
    explicit BlockUntrustedModulesOperator(bool block) : m_block(block) {}
    HRESULT Operate(IUnknown* object) override;

private:
    bool m_block;
};

}  // namespace RasterUtil
