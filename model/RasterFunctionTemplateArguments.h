// The generic arguments of a template whose function has no arguments class of its own: a plain
// list of named values with no argument of its own. Its only behaviour of its own is reading a
// plain JSON object into named values, turning arrays and geometries by member name into the
// platform's objects; everything else is the arguments base's.
#pragma once

#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

class RasterFunctionTemplateArguments;
using RasterFunctionTemplateArgumentsBase =
    ArgumentsClass<RasterFunctionTemplateArguments, ArgumentsAnswers<IPropertySet2, IJSONRasterSerialize>>;

class RasterFunctionTemplateArguments final : public RasterFunctionTemplateArgumentsBase {
public:
    static constexpr bool c_answersJsonType = true;

    explicit RasterFunctionTemplateArguments(IUnknown* outer)
        : RasterFunctionTemplateArgumentsBase(outer, toviGravonVersion4)
    {
    }
    TOVI_CLASS_IDENTITY(RasterFunctionTemplateArguments)
    TOVI_CLASS_PROGID(RasterFunctionTemplateArguments)

    // Adds (or replaces) a value for each member of json. When the member "$$RasterVariable"
    // names a member, that member is read as the raster value of its name and both members are
    // removed from json. Non-empty arrays become the platform's objects: a colormap, statistics or
    // a geodata transformation by the member's name, else a string, double or long array by the
    // elements; empty arrays are skipped. The objects under "Extent" and "ClippingGeometry"
    // become an envelope and a polygon. Anything else is stored as json gives it.
    // E_INVALIDARG for NULL json; the raster value's failure is answered.
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;

private:
    // The value to store for the member name holding the JSON array.
    static Variant ValueOfArray(LPCWSTR name, IJSONArray* array);
    // The value to store for the member name holding the JSON object (kept as it is when it
    // gives no geometry).
    static Variant ValueOfObject(LPCWSTR name, IJSONObject* object);
};
