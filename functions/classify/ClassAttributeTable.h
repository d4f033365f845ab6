// The class attribute table of a classified raster: "ClassTable" in a new in-memory workspace
// "MyInMemWs", one row per class of the definition, in its order, with the fields
//   "OID" (object ID), "Value" (the class position), "Classvalue", "Class_name", "Red", "Green",
//   "Blue" (32-bit integers but the name, a text).
// For maximum likelihood and ISO cluster the pixels hold the positions the "Value" column lists;
// the other columns tell what each stands for, its colour among them.
#pragma once

#include "functions/classify/ClassifierDefinition.h"
#include "interfaces/gdb.h"

#include <vector>

// E_POINTER for a NULL out pointer; E_FAIL without classes (the empty table is handed out all the
// same); the store's failures as they come (the table, once made, is handed out).
HRESULT CreateClassTable(const std::vector<MLClassItem>& classes, ITable** table);
