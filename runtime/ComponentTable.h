// The component table: every class the server serves, its factory and its registration data.
// Class-object lookup, the unload test and registration all walk this one table.
#pragma once

#include "runtime/ClassIds.h"

enum ThreadingModel : LONG { ThreadingModelApartment = 0, ThreadingModelFree = 1, ThreadingModelBoth = 2 };

struct ComponentEntry {
    const CLSID* clsid;           // NULL ends the table
    const wchar_t* className;     // the ProgID is the prefix, a dot and this name
    IClassFactory* factory;       // one reference, from load to unload
    const CATID* categories[5];   // NULL where unused
    LONG singleton;               // 1: the factory is a SingletonClassFactory
    const CLSID* errorLookup;     // registered as the class's error lookup service, or NULL
    ThreadingModel threadingModel;
    LONG definesCategory;         // 1: defines categories[0], described by className; no class
    const wchar_t* progIDName;    // a second ProgID name, spelt unlike className, that resolves
                                  // to the class too, else NULL; the class key names className
};

// The entries in table order, one for each row of interfaces/ServedClasses.def and each second
// entry there, then a terminating entry of zeros.
extern ComponentEntry g_components[];

// Asks every singleton factory to drop the calling thread's instance when nothing but the
// factory holds it.
void ReleaseUnusedSingletons();

// The lifetime of the factories: made in table order when constructed, released last entry
// first when destroyed, each entry cleared so that a later walk finds the table empty. One
// static object of the server, made before the server is announced to the platform.
class ComponentFactories {
public:
    ComponentFactories();
    ~ComponentFactories();
    ComponentFactories(const ComponentFactories&) = delete;
    ComponentFactories& operator=(const ComponentFactories&) = delete;
};
