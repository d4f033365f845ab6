// The selection function: in every band, a pixel whose value is one of the chosen values becomes 1
// and is selected; a pixel stays valid only where it was valid and some band selected it there (a
// pixel kept for another band's sake keeps its value). Complex bands select every pixel unchanged.
// The output has the input's description.
//
// The arguments' set of chosen values (IUniqueDoubleValues) is held and asked for the position of
// every pixel's value, so that it selects by its own comparison, and a value added to it after
// Bind selects from the next block on. The input is read in the pixel type and with the NoData of
// the raster being read.
//
// Stream form: the base data, then int16 version 1 (documents from version 4 on).
#pragma once

#include "interfaces/remap.h"
#include "model/ArgumentTable.h"
#include "model/FunctionKit.h"
#include "runtime/ClassIds.h"

class SelectionFunction final
    : public FunctionClass<SelectionFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                      IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};

    explicit SelectionFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(SelectionFunction)

    // E_INVALIDARG for arguments without ISelectionFunctionArguments, a raster that does not open,
    // and no unique values (or values without IUniqueDoubleValues); the helper's failure.
    HRESULT BindOwn(IUnknown* arguments);
    // E_INVALIDARG for NULL arguments; E_PENDING before Bind and after one that left no set; the
    // input read's failure.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

private:
    ComPtr<IUniqueDoubleValues> m_source;
    bool m_bound = false;
};

class SelectionFunctionArguments;
using SelectionFunctionArgumentsBase =
    TableArgumentsClass<SelectionFunctionArguments, ArgumentsAnswersWithoutJSON<ISelectionFunctionArguments>,
                        ISelectionFunctionArguments>;

#define TOVI_SELECTION_ARGUMENT_ROWS(X)                                                                            \
    X(c_raster, Object, Raster, IUnknown, .name = L"Raster", .kind = ArgumentKind::Raster)                         \
    X(c_uniqueValues, ObjectSetter, UniqueValues, IUniqueValues, .name = L"UniqueValues",                         \
      .kind = ArgumentKind::Numbers)

class SelectionFunctionArguments final : public SelectionFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_SelectionFunction;
    TOVI_ARGUMENT_TABLE(TOVI_SELECTION_ARGUMENT_ROWS)

    explicit SelectionFunctionArguments(IUnknown* outer) : SelectionFunctionArgumentsBase(outer, toviGravonVersion5) {}

    // The stored set's query for IUniqueValues; S_FALSE and NULL while no object is stored (nothing,
    // a NULL object, or a value that is no object).
    HRESULT get_UniqueValues(IUniqueValues** values) override
    {
        if (!values)
            return E_POINTER;
        const HRESULT hr = GetObject(c_uniqueValues, values);
        return hr == DISP_E_TYPEMISMATCH || (hr == S_OK && !*values) ? S_FALSE : hr;
    }
    TOVI_CLASS_IDENTITY(SelectionFunctionArguments)
    TOVI_CLASS_PROGID(SelectionFunctionArguments)
};
