#include "runtime/ComponentTable.h"

#include "runtime/ClassFactory.h"
#include "runtime/ComponentClasses.h"

#include <iterator>
#include <string_view>

namespace {

// The words of the rows of Components.def.
constexpr bool Singleton = true;
constexpr bool Plain = false;
constexpr const CATID* NoCategory = nullptr;
constexpr const CATID* RasterFunctions = &CATID_RasterFunctions;

template <class Tag, bool singleton>
IClassFactory* MakeFactory()
{
    using T = typename ClassOf<Tag>::type;
    if constexpr (singleton)
        return new SingletonClassFactory<T>;
    else
        return new ClassFactory<T>;
}

using FactoryMaker = IClassFactory* (*)();
constexpr FactoryMaker c_factoryMakers[] = {
#define TOVI_COMPONENT(entry, Name, kind, category) &MakeFactory<class_tag::Name, kind>,
#include "runtime/Components.def"
#undef TOVI_COMPONENT
};

constexpr int c_entryNumbers[] = {
#define TOVI_COMPONENT(entry, Name, kind, category) entry,
#include "runtime/Components.def"
#undef TOVI_COMPONENT
};

constexpr bool NumberedInTableOrder()
{
    for (int i = 0; i < c_componentCount; ++i)
        if (c_entryNumbers[i] != i + 1)
            return false;
    return true;
}
static_assert(std::size(c_entryNumbers) == c_componentCount && NumberedInTableOrder(),
              "Components.def holds entries 1 to 147 in order");

// The classes whose published ProgID is spelt unlike their class name.
constexpr const wchar_t* ProgIDNameOf(std::wstring_view className)
{
    return className == L"PythonAdapterFunctionArguments" ? L"PythonAdaptorFunctionArguments" : nullptr;
}

}  // namespace

ComponentEntry g_components[c_componentCount + 1] = {
#define TOVI_COMPONENT(entry, Name, kind, category)                                                      \
    {&CLSID_##Name, L## #Name, nullptr, {category}, kind, nullptr, ThreadingModelApartment, 0, \
     ProgIDNameOf(L## #Name)},
#include "runtime/Components.def"
#undef TOVI_COMPONENT
    {},
};

ComponentFactories::ComponentFactories()
{
    for (int i = 0; i < c_componentCount; ++i)
        g_components[i].factory = c_factoryMakers[i]();
}

void ReleaseUnusedSingletons()
{
    for (const ComponentEntry* entry = g_components; entry->clsid; ++entry) {
        if (!entry->singleton)
            continue;
        if (ComPtr<ISingleton> singleton = QueryTo<ISingleton>(entry->factory))
            singleton->ReleaseInstanceIfUnused();
    }
}

ComponentFactories::~ComponentFactories()
{
    // One singleton may hold another (the JSON converter holds the type mapper), and the holder
    // can stand later in the table: drop the unloading thread's unused instances until every
    // chain of holders is undone, so that none is left behind when its factory goes.
    for (int pass = 0; pass < c_componentCount; ++pass)
        ReleaseUnusedSingletons();
    for (int i = c_componentCount - 1; i >= 0; --i) {
        IClassFactory* factory = g_components[i].factory;
        g_components[i] = ComponentEntry{};
        factory->Release();
    }
}
