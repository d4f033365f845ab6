// The recast function: evaluates a function raster dataset again with new values for the
// variables of its function chain. Its arguments name the dataset (or the dataset's name) and the
// new values; Bind finds every variable of the dataset's template and arguments, sets each one
// whose name has a new value (marking it resolved, so that the template keeps it when the dataset
// binds again), re-initialises the dataset with its changed chain and binds the function's helper
// on the resulting raster, which the function then delivers. The variables are changed in place:
// the caller's dataset sees the new values too.
//
// Stream forms: the function writes the base data, then int16 version 1 (documents from version 6
// on); the arguments persist through their base alone.
#pragma once

#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

class RecastFunction final : public FunctionClass<RecastFunction, FunctionAnswers<>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};

    explicit RecastFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(RecastFunction)

    // E_INVALIDARG for arguments without IRecastFunctionArguments, when no values can be had, for
    // an input that opens as no raster and for a new value that is a cycle of variables; the
    // failure of reading "Arguments" (get_Arguments); the helper's failure else. A failure keeps
    // the previous binding.
    HRESULT BindOwn(IUnknown* arguments);

    // Gives variable the value that values holds under its name, variables in it followed to
    // their final value (a template is taken as it is), and marks it resolved. A variable
    // without a value there, or with an empty one, is left alone. S_OK; E_INVALIDARG when the
    // value leads round a cycle of variables (nothing is set then): following such a value to
    // its end would never return; the failure of the variable's get_Name, of a followed
    // variable's get_Value, or of the variable's put_Value or put_Resolved.
    static HRESULT Resolve(IUnknown* variable, IUnknown* values);

private:
    HRESULT BindRecast(IRecastFunctionArguments* arguments);
};

class RecastFunctionArguments;
using RecastFunctionArgumentsBase =
    TableArgumentsClass<RecastFunctionArguments, ArgumentsAnswers<IPropertySet2, IRecastFunctionArguments>,
                        IRecastFunctionArguments>;

// IRecastFunctionArguments; the getters answer E_POINTER for a NULL out-pointer.
#define TOVI_RECAST_ARGUMENT_ROWS(X)                                                                                \
    /* Neither is resolved against rows: the values are the variables' new values as given. */                      \
    X(c_raster, ObjectGetter, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster, .resolves = false) \
    X(c_arguments, Own, , , .name = L"Arguments", .kind = ArgumentKind::Object, .resolves = false)

class RecastFunctionArguments final : public RecastFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_RecastFunction;
    // The JSON form is read member by member as it stands.
    static constexpr bool c_readsJSONByRows = false;
    TOVI_ARGUMENT_TABLE(TOVI_RECAST_ARGUMENT_ROWS)

    explicit RecastFunctionArguments(IUnknown* outer) : RecastFunctionArgumentsBase(outer, toviGravonVersion6) {}
    TOVI_CLASS_IDENTITY(RecastFunctionArguments)
    TOVI_CLASS_PROGID(RecastFunctionArguments)

    HRESULT putref_Raster(IUnknown* raster) override;
    // "Arguments" (variables followed): an object as it is (S_OK, also NULL); a JSON text of an
    // object with members as a new property set of them (S_OK); anything else, nothing stored
    // included, NULL and S_FALSE. A value that cannot be read (a loop of variables: E_FAIL) and
    // a failed creation of the JSON object or of the property set answer their failure.
    HRESULT get_Arguments(IUnknown** values) override;
    HRESULT putref_Arguments(IUnknown* values) override;
};
