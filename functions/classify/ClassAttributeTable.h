// The class attribute table of a classified raster: "ClassTable" in a new in-memory workspace
// "MyInMemWs", one row per class of the definition, in its order, with the fields
//   "OID" (object ID), "Value" (the pixel value of the class), "Classvalue", "Class_name", "Red",
//   "Green", "Blue" (32-bit integers but the name, a text).
// "Value" is what the classifier writes into the pixels, so that each pixel joins the row of its
// class: the class position for maximum likelihood and ISO cluster, the class value for support
// vector and random trees, whose models predict the labels they were trained with.
#pragma once

#include "functions/classify/ClassifierDefinition.h"
#include "interfaces/gdb.h"


// E_POINTER for a NULL out pointer; E_FAIL without classes (the empty table is handed out all the
// same); the store's failures as they come (the table, once made, is handed out).
HRESULT CreateAndFillTable(const ClassifierDefinition& definition, ITable** table);
