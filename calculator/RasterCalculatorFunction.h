// The raster calculator function: a map-algebra expression over named inputs, evaluated through
// the template the engine compiles it into (calculator/RasterCalculator.h).
//
// Bind opens the inputs ("Rasters", named by "InputNames"; a Scalar stays a number), puts the
// rasters on one grid (AdjustRasters: extent by "ExtentType", cell size by "CellsizeType", the
// extent snapped to whole cells from its upper-left corner, a pixel type that holds every input),
// takes the compiled template from the arguments' cache or compiles it, binds its variables to
// the inputs and reads it through a function raster dataset. Read delegates to that dataset and
// then drops the blocks of the buffered nodes, so a shared subexpression or a recurring input is
// computed once per block.
//
// The compiled template is cached in the arguments as the value "__prevcomputeprops__": the
// hashes of the expression and of the name set, then a record of the template, the hashes again
// and the exact expression and sorted names (two texts with one hash never share a template),
// compressed. The value may come from others' files: it is inflated only within the bound of what
// such data compresses to, and its template is loaded only after the hashes at its head match.
// Update drops it.
//
// Stream form: the base data, then int16 version 1 (documents from version 6 on; E_FAIL below);
// Load takes any version up to 1.
// The arguments persist through their base alone, the cached template with them.
#pragma once

#include "calculator/CalcCacheNode.h"
#include "interfaces/calculator.h"
#include "model/ArgumentTable.h"
#include "platform/framework/Variant.h"
#include "platform/raster/PixelBlockNoData.h"
#include "runtime/ClassIds.h"

#include <vector>

// Beyond the function's interfaces it answers INoDataAwareRead, the library's private read
// shortcut (see dataset/FunctionRasterDataset.h): no caller's object implements it and no caller
// needs it.
class RasterCalculatorFunction final
    : public FunctionClass<RasterCalculatorFunction, FunctionAnswers<INoDataAwareRead>, INoDataAwareRead> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};

    explicit RasterCalculatorFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(RasterCalculatorFunction)

    // E_INVALIDARG for arguments that are no calculator arguments, no inputs, or input and name
    // counts that differ; the failure of an input that does not open; E_FAIL without any raster
    // input; E_POINTER, after the query's debug line, for arguments without
    // IRasterFunctionArguments, a template that is no IRasterFunction and a dataset without
    // IRasterDataset2; the failures of the compile, of the grid and of the dataset. A failed Bind
    // leaves the function unbound.
    HRESULT BindOwn(IUnknown* arguments);
    // Bind starts over: nothing of a binding half replaced is read, and the buffers of the last
    // one are no longer tracked, also when the arguments are refused.
    void BindStarts() { m_tracker.Init(nullptr); }
    FailedBind FailedBindPolicy() const { return FailedBind::Unbinds; }
    // E_PENDING while unbound.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;
    // What the template's dataset vouched for in the last Read.
    HRESULT LastReadLacks(const VARIANT& noData) override;
    // Drops the cached template of the bound arguments.
    HRESULT Update() override;

    // The common grid of rasters as a RasterInfo (one band); every raster is set to it. E_FAIL for
    // no raster.
    static HRESULT AdjustRasters(const std::vector<IRaster*>& rasters, toviExtentType extentType,
                                 toviCellsizeType cellsizeType, IRasterInfo** info);
    // The pixel type that holds every one of types: the largest code when their signedness
    // agrees, a signed type wide enough for the unsigned ones when it does not, 64-bit float for
    // anything beyond 16 bits (unsigned 16-bit beside a signed type included). The largest code
    // alone would read one input in a type that cannot hold its values (200 of an unsigned byte
    // as a signed byte, -1 as an unsigned short).
    static rstPixelType CommonPixelType(const std::vector<rstPixelType>& types);

    // The cached template of arguments for expression and names (S_OK), or a failure and NULL.
    static HRESULT TryGetCachedXpressionTemplate(IRasterFunctionArguments* arguments, const std::wstring& expression,
                                                 IStringArray* names, IRasterFunctionTemplate** functionTemplate);
    // Stores the record of a template (XpressionCacheValue) in the bound arguments; E_UNEXPECTED
    // while unbound, else the failure of putting it.
    HRESULT HashAndCacheTheXpressionTemplate(const VARIANT& record);
    // The value under which arguments cache functionTemplate for expression and names; *saved,
    // when asked for, receives the answer of saving the template into it (S_OK when the record
    // failed before).
    static HRESULT XpressionCacheValue(const std::wstring& expression, IStringArray* names,
                                       IRasterFunctionTemplate* functionTemplate, VARIANT* value,
                                       HRESULT* saved = nullptr);

    const CalcCacheNodeTracker& Tracker() const { return m_tracker; }

private:
    HRESULT CreateRaster(IRasterFunctionTemplate* functionTemplate, IPropertySet* bindings, IRaster** raster);
    // The compiled template, and in *record its cache record (empty when none can be made); the
    // failure of the compilation, or of saving the template into its record.
    HRESULT Compile(const std::wstring& expression, IStringArray* names, IArray* variables, IRasterInfo* info,
                    ComPtr<IRasterFunctionTemplate>* built, VARIANT* record);
    static HRESULT AddVariable(ComPtr<IArray>& variables, const wchar_t* name, bool isDataset);

    CalcCacheNodeTracker m_tracker;
    // The NoData no valid pixel of the block the last Read filled holds (VT_EMPTY: none vouched
    // for).
    Variant m_readNoData;
};

// "Rasters" reads from JSON as every rasters row does, a JSON array as an array of rasters: read
// as one raster value, the array would be refused and the form never read, and Bind wants the list.
#define TOVI_RASTER_CALCULATOR_ARGUMENT_ROWS(X)                                                                       \
    X(c_rasters, ObjectSetter, Rasters, IArray, .name = L"Rasters", .kind = ArgumentKind::Rasters)                    \
    X(c_inputNames, Object, InputNames, IStringArray, .name = L"InputNames", .kind = ArgumentKind::Texts)             \
    X(c_expression, TextSetter, Expression, LPCWSTR, .name = L"Expression", .kind = ArgumentKind::Text)               \
    X(c_extentType, Number, ExtentType, toviExtentType, .name = L"ExtentType", .kind = ArgumentKind::Integer,         \
      .defaultValue = 0)                                                                                              \
    X(c_cellsizeType, Number, CellsizeType, toviCellsizeType, .name = L"CellsizeType", .kind = ArgumentKind::Integer, \
      .defaultValue = 1)

class RasterCalculatorFunctionArguments final
    : public TableArgumentsClass<RasterCalculatorFunctionArguments,
                                 ArgumentsAnswers<IRasterCalculatorFunctionArguments>,
                                 IRasterCalculatorFunctionArguments> {
public:
    static constexpr const CLSID& c_function = CLSID_RasterCalculatorFunction;
    TOVI_ARGUMENT_TABLE(TOVI_RASTER_CALCULATOR_ARGUMENT_ROWS)

    // Held from document version 6, where their save table first writes them (see the function).
    explicit RasterCalculatorFunctionArguments(IUnknown* outer)
        : TableArgumentsClass(outer, toviGravonVersion6)
    {
    }
    TOVI_CLASS_IDENTITY(RasterCalculatorFunctionArguments)
    TOVI_CLASS_PROGID(RasterCalculatorFunctionArguments)

    HRESULT get_Rasters(IArray** rasters) override;
    HRESULT get_Expression(BSTR* expression) override;
};
