#include "calculator/RasterCalculatorFunction.h"

#include "calculator/RasterCalculator.h"
#include "interfaces/classes.h"
#include "interfaces/dataset.h"
#include "interfaces/geometry.h"
#include "platform/framework/AfStream.h"
#include "platform/framework/BString.h"
#include "platform/framework/CompressBuffer.h"
#include "platform/framework/StreamNesting.h"
#include "platform/raster/PixelTypes.h"
#include "runtime/CreateObject.h"
#include "runtime/QueryOptional.h"
#include "runtime/RequireInterface.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const wchar_t* c_PrevProperties = L"__prevcomputeprops__";
constexpr const wchar_t* c_PrevXprsnTemplate = L"__xpressiontemplate__";
constexpr const wchar_t* c_PrevVarNamesHC = L"__varnameshashcode__";
constexpr const wchar_t* c_PrevXpressionHC = L"__xpressionhashcode__";
// The exact texts beside the hashes: a hash alone would let a colliding text take the template.
constexpr const wchar_t* c_PrevExpressionText = L"__xpressiontext__";
constexpr const wchar_t* c_PrevVarNames = L"__varnames__";

// What the template's output raster imposes on the helper's reads (the helper's bits).
constexpr LONG c_referenceProperties = 30;

ComPtr<IStringArray> ToStringArray(const std::vector<std::wstring>& texts)
{
    auto array = MakeObject<IStringArray>(CLSID_StrArray);
    for (const std::wstring& text : texts)
        ThrowIfFailed(array->Add(text.c_str()));
    return array;
}

// Levels of stream nesting that one level of operations takes in the record of a template: the
// node, its arguments, the operand array and the operand, twice over where a node computes
// through a buffer.
constexpr int c_recordLevelsPerOperation = 8;

// The stream nesting that the record of a template may take: that of the deepest template the
// engine compiles, which the streams' cap, and so a small stack, holds.
constexpr int c_recordNesting =
    StreamNesting::kMaxDepth + c_recordLevelsPerOperation * static_cast<int>(RasterCalculator::c_maximumDepth);
static_assert(c_recordNesting <= StreamNesting::kHardCap);

// What an input stands for: itself, or the value of the variable (or template) holding it, taken
// one step. A variable whose value is another variable stands for that variable, which opens as
// the raster its chain ends in or not at all; NULL for a variable without an object value.
ComPtr<IUnknown> InputValue(IUnknown* element)
{
    const ComPtr<IRasterFunctionVariable> variable = QueryOptional<IRasterFunctionVariable>(element);
    if (!variable)
        return ComPtr<IUnknown>(element);
    ComPtr<IUnknown> value;
    BasicFunction::GetValue(variable.Get(), value.Put());
    return value;
}

// Restores the arguments' "InputNames" on every path after the default raster info's name was
// appended for the compile.
class AppendedName {
public:
    AppendedName(IStringArray* names, LONG index, const wchar_t* name) : m_names(names), m_index(index)
    {
        ThrowIfFailed(m_names->Add(name));
    }
    ~AppendedName() { m_names->Remove(m_index); }

private:
    IStringArray* m_names;
    LONG m_index;
};

}  // namespace

// ---- RasterCalculatorFunction -----------------------------------------------------------------------

// Held from document version 6, where the save table first writes the function, not from 7: a
// document of version 6 told it cannot hold the function would have callers refuse or drop a
// function that Save writes into it and Load reads back whole. The arguments class does the same.
RasterCalculatorFunction::RasterCalculatorFunction(IUnknown* outer)
    : FunctionClass(outer, toviGravonVersion6, TextsOfRow{})
{
}

HRESULT RasterCalculatorFunction::BindOwn(IUnknown* arguments)
{
    // The record of a template compiled here, cached in the arguments once they are bound.
    std::wstring expression;
    ComPtr<IStringArray> names;
    Variant record;
    const auto steps = [&](IRasterCalculatorFunctionArguments* typed) {
        if (!m_helper)
            return E_PENDING;
        ComPtr<IArray> rasters;
        typed->get_Rasters(rasters.Put());
        typed->get_InputNames(names.Put());
        LONG count = 0, nameCount = 0;
        if (rasters)
            ThrowIfFailed(rasters->get_Count(&count));
        if (names)
            ThrowIfFailed(names->get_Count(&nameCount));
        if (count <= 0 || count != nameCount)
            return E_INVALIDARG;
        BString expressionText;
        typed->get_Expression(&expressionText);
        expression = expressionText ? static_cast<BSTR>(expressionText) : L"";
        // Arguments that cannot hold the cache are reported and refused: passed over, every Bind
        // would compile again without a word.
        ComPtr<IRasterFunctionArguments> values;
        if (const HRESULT query = RequireInterface(arguments, &values); FAILED(query))
            return query;
        ComPtr<IRasterFunctionTemplate> functionTemplate;
        TryGetCachedXpressionTemplate(values.Get(), expression, names.Get(), functionTemplate.Put());
        const bool build = !functionTemplate;

        std::vector<ComPtr<IRaster>> opened;
        auto bindings = MakeObject<IPropertySet>(CLSID_PropertySet);
        ComPtr<IArray> variables;
        for (LONG i = 0; i < count; ++i) {
            BString name;
            ComPtr<IUnknown> element;
            ThrowIfFailed(names->get_Element(i, &name));
            ThrowIfFailed(rasters->get_Element(i, element.Put()));
            element = InputValue(element.Get());
            if (!element || !QueryTo<IScalar>(element.Get())) {
                // The base opens a caller's raster as a copy, so the grid set below leaves the
                // caller's raster as it was.
                ComPtr<IRaster> raster;
                const HRESULT opening = BasicFunction::Open(element.Get(), raster.Put());
                if (FAILED(opening))
                    return opening;
                opened.push_back(raster);
                element = raster.As<IUnknown>();
            }
            if (build)
                ThrowIfFailed(AddVariable(variables, name, false));
            ThrowIfFailed(bindings->SetProperty(name ? static_cast<BSTR>(name) : L"", Variant(element.Get())));
        }
        std::vector<IRaster*> list;
        for (const ComPtr<IRaster>& raster : opened)
            list.push_back(raster.Get());
        LONG extentType = 0, cellsizeType = 1;
        ComPtr<IRasterInfo> info;
        typed->get_ExtentType(reinterpret_cast<toviExtentType*>(&extentType));
        typed->get_CellsizeType(reinterpret_cast<toviCellsizeType*>(&cellsizeType));
        HRESULT hr = AdjustRasters(list, static_cast<toviExtentType>(extentType),
                                   static_cast<toviCellsizeType>(cellsizeType), info.Put());
        if (FAILED(hr))
            return hr;
        if (build) {
            hr = Compile(expression, names.Get(), variables.Get(), info.Get(), &functionTemplate, &record);
            if (FAILED(hr))
                return hr;
        }
        ThrowIfFailed(bindings->SetProperty(c_DefaultRasterInfo, Variant(info.As<IUnknown>().Get())));
        ComPtr<IRaster> output;
        hr = CreateRaster(functionTemplate.Get(), bindings.Get(), output.Put());
        if (FAILED(hr))
            return hr;
        m_helper->put_ReferenceProperties(c_referenceProperties);
        return m_helper->Bind(output.Get());
    };
    const HRESULT hr = BindWith<IRasterCalculatorFunctionArguments>(arguments, steps);
    // The cache only spares the next Bind a compilation: a template it cannot keep is bound all
    // the same, and the next Bind compiles again.
    if (SUCCEEDED(hr) && record.vt != VT_EMPTY)
        HashAndCacheTheXpressionTemplate(record);
    return hr;
}

HRESULT RasterCalculatorFunction::Compile(const std::wstring& expression, IStringArray* names, IArray* variables,
                                          IRasterInfo* info, ComPtr<IRasterFunctionTemplate>* built, VARIANT* record)
{
    LONG count = 0;
    ThrowIfFailed(names->get_Count(&count));
    ComPtr<IArray> withDefault(variables);
    ThrowIfFailed(AddVariable(withDefault, c_DefaultRasterInfo, false));
    HRESULT hr = S_OK;
    {
        AppendedName appended(names, count, c_DefaultRasterInfo);
        RasterCalculator engine;
        hr = engine.BuildExpressionTemplate(BString(expression.c_str()), names, withDefault.Get(), built->Put());
    }
    if (FAILED(hr))
        return hr;
    // The template as compiled, before binding changes it, is what the cache keeps: its record is
    // made now from the template itself, in place of a deep copy that would be saved and loaded
    // once more only to be saved again. A template that cannot be saved fails the Bind, as a
    // failed copy would; a record that cannot be made otherwise leaves nothing to cache.
    HRESULT saved = S_OK;
    if (FAILED(XpressionCacheValue(expression, names, built->Get(), record, &saved)))
        VariantClear(record);
    return saved;
}

HRESULT RasterCalculatorFunction::AddVariable(ComPtr<IArray>& variables, const wchar_t* name, bool isDataset)
{
    if (!variables)
        variables = MakeObject<IArray>(CLSID_Array);
    auto variable = MakeObject<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
    ThrowIfFailed(variable->put_Name(name ? name : L""));
    ThrowIfFailed(variable->put_IsDataset(isDataset ? VARIANT_TRUE : VARIANT_FALSE));
    return variables->Add(variable.Get());
}

HRESULT RasterCalculatorFunction::CreateRaster(IRasterFunctionTemplate* functionTemplate, IPropertySet* bindings,
                                               IRaster** raster)
{
    // A template that is no function, or a dataset without its full raster, is reported: handed
    // on as NULL, or answered with a bare E_FAIL, it would leave no trace of what was missing.
    ComPtr<IRasterFunction> function;
    HRESULT hr = RequireInterface(functionTemplate, &function);
    if (FAILED(hr))
        return hr;
    m_tracker.Init(functionTemplate);
    CalcCacheNodeInsertor insertor;
    insertor.Execute(functionTemplate, bindings, &m_tracker);
    auto dataset = MakeObject<IFunctionRasterDataset>(CLSID_FunctionRasterDataset);
    if (FAILED(hr = dataset->Init(function.Get(), bindings)))
        return hr;
    ComPtr<IRasterDataset2> full;
    if (FAILED(hr = RequireInterface(dataset.Get(), &full)))
        return hr;
    return full->CreateFullRaster(raster);
}

rstPixelType RasterCalculatorFunction::CommonPixelType(const std::vector<rstPixelType>& types)
{
    rstPixelType largestUnsigned = PT_UNKNOWN, largestSigned = PT_UNKNOWN;
    for (rstPixelType type : types) {
        if (type > PT_SHORT)
            return PT_DOUBLE;
        rstPixelType& largest = type == PT_CHAR || type == PT_SHORT ? largestSigned : largestUnsigned;
        largest = std::max(largest, type);
    }
    if (largestSigned == PT_UNKNOWN || largestUnsigned == PT_UNKNOWN)
        return std::max(largestSigned, largestUnsigned);
    // The signed type that holds the unsigned values: 4-bit and smaller in 8 bits, 8-bit in 16,
    // 16-bit in 32; and, as for any input, a type beyond 16 bits is 64-bit float.
    const rstPixelType holding = largestUnsigned <= PT_U4 ? PT_CHAR : (largestUnsigned == PT_UCHAR ? PT_SHORT : PT_LONG);
    const rstPixelType common = std::max(holding, largestSigned);
    return common > PT_SHORT ? PT_DOUBLE : common;
}

HRESULT RasterCalculatorFunction::AdjustRasters(const std::vector<IRaster*>& rasters, toviExtentType extentType,
                                                toviCellsizeType cellsizeType, IRasterInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (rasters.empty())
        return E_FAIL;
    return GuardedCall([&] {
        ComPtr<ISpatialReference> spatialReference;
        ComPtr<IEnvelope> extent;
        double cellX = 0, cellY = 0;
        HRESULT hr = BasicFunction::ComputeSpatialReference(rasters, spatialReference.Put());
        if (SUCCEEDED(hr))
            hr = BasicFunction::ComputeExtent(rasters, spatialReference.Get(), extentType, extent.Put());
        if (SUCCEEDED(hr))
            hr = BasicFunction::ComputeCellsize(rasters, spatialReference.Get(), cellsizeType, &cellX, &cellY);
        if (FAILED(hr))
            return hr;
        if (!extent || !(cellX > 0 && cellY > 0))
            return E_FAIL;
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        ThrowIfFailed(extent->QueryCoords(&xMin, &yMin, &xMax, &yMax));
        const double columns = std::trunc((xMax - xMin) / cellX + 0.5);
        const double rows = std::trunc((yMax - yMin) / cellY + 0.5);
        // A count no raster can hold (or no count at all) leaves no grid.
        if (!(columns >= 1 && rows >= 1 && columns <= 2147483647.0 && rows <= 2147483647.0))
            return E_FAIL;
        ThrowIfFailed(extent->PutCoords(xMin, yMax - rows * cellY, xMin + columns * cellX, yMax));

        std::vector<rstPixelType> types;
        for (IRaster* raster : rasters) {
            // A caller's raster that tells no frame is reported and refused, not read.
            ComPtr<IRasterProps> props;
            ThrowIfFailed(RequireInterface(raster, &props));
            rstPixelType type = PT_UNKNOWN;
            ThrowIfFailed(props->get_PixelType(&type));
            types.push_back(type);
        }
        const rstPixelType pixelType = CommonPixelType(types);
        for (IRaster* raster : rasters) {
            ComPtr<IRasterProps> props = QueryTo<IRasterProps>(raster);
            ThrowIfFailed(props->put_PixelType(pixelType));
            ThrowIfFailed(props->put_SpatialReference(spatialReference.Get()));
            ThrowIfFailed(props->put_Width(static_cast<LONG>(columns)));
            ThrowIfFailed(props->put_Height(static_cast<LONG>(rows)));
            ThrowIfFailed(props->put_Extent(extent.Get()));
        }
        // Whatever keeps the description from being made, the grid is answered as not made.
        ComPtr<IRasterInfo> made;
        if (FAILED(CreateObject(CLSID_RasterInfo, &made)))
            return E_FAIL;
        auto cell = MakeObject<IPnt>(CLSID_Pnt);
        ThrowIfFailed(cell->SetCoords(cellX, cellY));
        ThrowIfFailed(made->putref_NativeSpatialReference(spatialReference.Get()));
        ThrowIfFailed(made->put_NativeExtent(extent.Get()));
        ThrowIfFailed(made->put_Extent(extent.Get()));
        ThrowIfFailed(made->put_CellSize(cell.Get()));
        ThrowIfFailed(made->put_PixelType(pixelType));
        ThrowIfFailed(made->put_BandCount(1));
        *info = made.Detach();
        return S_OK;
    });
}

HRESULT RasterCalculatorFunction::Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block)
{
    // Not being bound is answered before the call itself is looked at.
    if (!m_arguments)
        return E_PENDING;
    if (const HRESULT hr = StartRead(topLeft, raster, block, true); hr != S_OK)
        return hr;
    m_readNoData.Clear();
    const HRESULT hr = BasicFunction::Read(topLeft, raster, block);
    if (hr == S_OK) {
        ComPtr<IRaster> source;
        if (m_helper && SUCCEEDED(m_helper->get_Raster(source.Put())))
            VouchedNoData(source.Get(), block, &m_readNoData);
    }
    for (const ComPtr<IRasterFunction>& function : m_tracker.Functions())
        function->Update();
    return hr;
}

HRESULT RasterCalculatorFunction::LastReadLacks(const VARIANT& noData)
{
    return IsVouchedNoData(m_readNoData, noData) ? S_OK : S_FALSE;
}

HRESULT RasterCalculatorFunction::Update()
{
    if (ComPtr<IRasterFunctionArguments> arguments = QueryTo<IRasterFunctionArguments>(m_arguments.Get()))
        arguments->Remove(c_PrevProperties);
    return BasicFunction::Update();
}

// ---- The template cache ---------------------------------------------------------------------------

HRESULT RasterCalculatorFunction::TryGetCachedXpressionTemplate(IRasterFunctionArguments* arguments,
                                                                const std::wstring& expression, IStringArray* names,
                                                                IRasterFunctionTemplate** functionTemplate)
{
    if (!functionTemplate)
        return E_POINTER;
    *functionTemplate = nullptr;
    if (!arguments)
        return E_INVALIDARG;
    return GuardedCall([&] {
        Variant held, value;
        arguments->GetValue(c_PrevProperties, &held);
        ThrowIfFailed(BasicFunction::FollowVariables(held, &value));
        // The value is others' bytes: inflated within the bound of what they could compress to,
        // and the hashes at its head checked before any object of it is loaded.
        ComPtr<IMemoryBlobStream> blob;
        ThrowIfFailed(UncompressForeignBuffer(value, blob.Put()));
        auto stream = MakeObject<IObjectStream>(CLSID_ObjectStream);
        ThrowIfFailed(stream->putref_Stream(blob.Get()));
        ThrowIfFailed(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
        double headHashes[2] = {};
        for (double& hash : headHashes)
            ThrowIfFailed(AfStreamReadValue(stream.Get(), &hash));
        if (headHashes[0] != RasterCalculator::GetHashCode(expression.c_str()) ||
            headHashes[1] != RasterCalculator::GetHashCode(names))
            return E_FAIL;
        ComPtr<IUnknown> loaded;
        {
            // The record may nest as deep as the deepest template the engine compiles.
            StreamNesting::Allowance allowance(c_recordNesting);
            ThrowIfFailed(LoadObject(loaded.PutVoid(), IID_IUnknown, stream.Get()));
        }
        ComPtr<IPropertySet> record = QueryTo<IPropertySet>(loaded.Get());
        if (!record)
            return E_FAIL;
        Variant expressionHash, namesHash, text, sortedNames, stored;
        record->GetProperty(c_PrevXpressionHC, &expressionHash);
        record->GetProperty(c_PrevVarNamesHC, &namesHash);
        record->GetProperty(c_PrevExpressionText, &text);
        record->GetProperty(c_PrevVarNames, &sortedNames);
        record->GetProperty(c_PrevXprsnTemplate, &stored);
        if (expressionHash.vt != VT_R8 || expressionHash.dblVal != RasterCalculator::GetHashCode(expression.c_str()) ||
            namesHash.vt != VT_R8 || namesHash.dblVal != RasterCalculator::GetHashCode(names))
            return E_FAIL;
        ComPtr<IStringArray> storedNames =
            QueryTo<IStringArray>(sortedNames.vt == VT_UNKNOWN ? sortedNames.punkVal : nullptr);
        if (text.vt != VT_BSTR || !text.bstrVal || expression != text.bstrVal || !storedNames ||
            RasterCalculator::SortedNames(storedNames.Get()) != RasterCalculator::SortedNames(names))
            return E_FAIL;
        ComPtr<IRasterFunctionTemplate> found =
            QueryTo<IRasterFunctionTemplate>(stored.vt == VT_UNKNOWN ? stored.punkVal : nullptr);
        if (!found)
            return E_FAIL;
        CalcCacheNodeJoiner().Join(found.Get());
        *functionTemplate = found.Detach();
        return S_OK;
    });
}

HRESULT RasterCalculatorFunction::HashAndCacheTheXpressionTemplate(const VARIANT& record)
{
    const ComPtr<IRasterFunctionArguments> arguments = QueryTo<IRasterFunctionArguments>(m_arguments.Get());
    return arguments ? arguments->PutValue(c_PrevProperties, record) : E_UNEXPECTED;
}

HRESULT RasterCalculatorFunction::XpressionCacheValue(const std::wstring& expression, IStringArray* names,
                                                      IRasterFunctionTemplate* functionTemplate, VARIANT* value,
                                                      HRESULT* saved)
{
    if (!value)
        return E_POINTER;
    VariantInit(value);
    return GuardedCall([&] {
        auto record = MakeObject<IPropertySet>(CLSID_PropertySet);
        record->SetProperty(c_PrevXprsnTemplate, Variant(static_cast<IUnknown*>(functionTemplate)));
        record->SetProperty(c_PrevVarNamesHC, Variant(RasterCalculator::GetHashCode(names)));
        record->SetProperty(c_PrevXpressionHC, Variant(RasterCalculator::GetHashCode(expression.c_str())));
        record->SetProperty(c_PrevExpressionText, Variant(expression.c_str()));
        record->SetProperty(c_PrevVarNames, Variant(ToStringArray(RasterCalculator::SortedNames(names)).As<IUnknown>().Get()));
        auto stream = MakeObject<IObjectStream>(CLSID_ObjectStream);
        auto blob = MakeObject<IMemoryBlobStream>(CLSID_MemoryBlobStream);
        ThrowIfFailed(stream->putref_Stream(blob.Get()));
        ThrowIfFailed(AfStreamWriteValue(stream.Get(), RasterCalculator::GetHashCode(expression.c_str())));
        ThrowIfFailed(AfStreamWriteValue(stream.Get(), RasterCalculator::GetHashCode(names)));
        StreamNesting::Allowance allowance(c_recordNesting);
        const HRESULT save = SaveObject(record.Get(), stream.Get(), FALSE);
        if (saved)
            *saved = save;
        ThrowIfFailed(save);
        return CompressBuffer(blob.Get(), nullptr, value);
    });
}

// ---- RasterCalculatorFunctionArguments --------------------------------------------------------------

// NULL and S_OK while no list is stored, or what is stored is no list: only the names tell an
// unset argument apart (S_FALSE).
HRESULT RasterCalculatorFunctionArguments::get_Rasters(IArray** rasters)
{
    if (!rasters)
        return E_POINTER;
    const HRESULT hr = GetObject(c_rasters, rasters);
    return hr == E_NOINTERFACE || hr == S_FALSE ? S_OK : hr;
}

HRESULT RasterCalculatorFunctionArguments::get_Expression(BSTR* expression)
{
    const HRESULT hr = GetText(c_expression, expression);
    return hr == S_FALSE ? S_OK : hr;
}

