// Questions about what a function chain is made of: the raster datasets it reads (its members,
// and the leaves among them: the datasets that are no function raster datasets), the dataset
// names its arguments hold, and its functions and arguments objects by class or name.
//
// A chain is walked from its root depth first, outermost first: a function raster dataset is
// entered through its function and arguments, a function raster dataset name through its
// arguments, a template through its function and arguments, arguments objects, arrays, property
// sets and variables through what they hold. Names of datasets are opened when datasets are
// asked for (the dataset opened stands in the name's place) and kept as names otherwise. A
// raster stands for the dataset of its first band. The root itself is never listed; every object
// is listed once, however often the chain refers to it.
#pragma once

#include "interfaces/values.h"
#include "platform/win/oleauto.h"

// Adds the member raster datasets of root's chain to datasets; leavesOnly (non-zero) keeps the
// datasets that are no function raster datasets. E_INVALIDARG for NULL datasets; S_OK for a NULL
// root (nothing added); the failure of the walk.
TOVI_PLATFORM_API HRESULT QueryMemberDatasets(IUnknown* root, short leavesOnly, ISet* datasets);
// Adds the dataset names (IDatasetName) held in root's chain to names. leavesOnly non-zero
// keeps names of datasets other than function raster datasets.
TOVI_PLATFORM_API HRESULT QueryMemberDatasetNames(IUnknown* root, short leavesOnly, ISet* names);
// A new array of the chain's functions whose class is clsid, or whose name is name (ignoring
// case); E_POINTER for a NULL out; E_INVALIDARG for a NULL clsid or name.
TOVI_PLATFORM_API HRESULT FindMemberFunctionsByCLSID(IUnknown* root, IUID* clsid, IArray** functions);
TOVI_PLATFORM_API HRESULT FindMemberFunctionsByName(IUnknown* root, LPCWSTR name, IArray** functions);
// A new array of the arguments objects of the chain whose own class is clsid, or whose
// function's class is clsid.
TOVI_PLATFORM_API HRESULT FindMemberFunctionsArgumentsByCLSID(IUnknown* root, IUID* clsid, IArray** arguments);

// Adds every function of root's chain to functions and, index for index, its arguments object
// to arguments (NULL where a link has none), outermost first, root's own link included. The walk
// always covers the whole chain; allLevels and flags are accepted as callers pass them.
// E_INVALIDARG for a NULL array; S_OK for a NULL root.
TOVI_PLATFORM_API HRESULT QueryMemberFunctions(IUnknown* root, short allLevels, short flags, IArray* functions,
                                               IArray* arguments);

// The platform's own simplification of a chain: S_OK when it changed the chain, S_FALSE when
// not. It knows no rewriting rules, so it answers S_FALSE (E_INVALIDARG for NULL).
TOVI_PLATFORM_API HRESULT Simplify(IUnknown* root);
