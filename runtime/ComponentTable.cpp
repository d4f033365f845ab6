#include "runtime/ComponentTable.h"

#include "runtime/ClassFactory.h"
// Generated from the rows of interfaces/ServedClasses.def: the header of every class they name.
#include "runtime/ServedClassHeaders.h"

#include <iterator>

namespace {

// The words of the rows.
constexpr bool Singleton = true;
constexpr bool Plain = false;
constexpr const CATID* NoCategory = nullptr;
constexpr const CATID* RasterFunctions = &CATID_RasterFunctions;
#define TOVI_PROGID_ByName nullptr
#define TOVI_PROGID_Also(other) L## #other

// What a class's entries share, whichever of them: its factory kind and its ProgID.
namespace rows {
#define TOVI_CLASS(Name, text, factory, category, xml, progID, ...)        \
    struct Name {                                                          \
        static constexpr bool singleton = factory;                         \
        static constexpr const wchar_t* progIDName = TOVI_PROGID_##progID; \
    };
#include "interfaces/ServedClasses.def"
#undef TOVI_CLASS
}  // namespace rows

#undef TOVI_PROGID_Also
#undef TOVI_PROGID_ByName

template <class T, bool singleton>
IClassFactory* MakeFactory()
{
    if constexpr (singleton)
        return new SingletonClassFactory<T>;
    else
        return new ClassFactory<T>;
}

#define TOVI_CLASS(Name, text, factory, category, ...) TOVI_COMPONENT(Name, category)
#define TOVI_CLASS_AGAIN(Name, category) TOVI_COMPONENT(Name, category)

using FactoryMaker = IClassFactory* (*)();
constexpr FactoryMaker c_factoryMakers[] = {
#define TOVI_COMPONENT(Name, category) &MakeFactory<::Name, rows::Name::singleton>,
#include "interfaces/ServedClasses.def"
#undef TOVI_COMPONENT
};
constexpr int c_entryCount = static_cast<int>(std::size(c_factoryMakers));

}  // namespace

ComponentEntry g_components[c_entryCount + 1] = {
#define TOVI_COMPONENT(Name, category)                                                                       \
    {&CLSID_##Name, L## #Name, nullptr, {category}, rows::Name::singleton, nullptr, ThreadingModelApartment, \
     0, rows::Name::progIDName},
#include "interfaces/ServedClasses.def"
#undef TOVI_COMPONENT
    {},
};
#undef TOVI_CLASS_AGAIN
#undef TOVI_CLASS

ComponentFactories::ComponentFactories()
{
    for (int i = 0; i < c_entryCount; ++i)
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
    for (int pass = 0; pass < c_entryCount; ++pass)
        ReleaseUnusedSingletons();
    for (int i = c_entryCount - 1; i >= 0; --i) {
        IClassFactory* factory = g_components[i].factory;
        g_components[i] = ComponentEntry{};
        factory->Release();
    }
}
