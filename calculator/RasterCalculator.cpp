// The calculator's evaluation into template nodes, its extension functions, the assembly of the
// expression's template, the default raster info of constant nodes and the buffered nodes.
#include "calculator/RasterCalculator.h"

#include "calculator/CalcCacheNode.h"
#include "interfaces/adapters.h"
#include "interfaces/classes.h"
#include "interfaces/dataset.h"
#include "interfaces/filters.h"
#include "interfaces/geometry.h"
#include "interfaces/local.h"
#include "interfaces/terrain.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "runtime/CreateObject.h"
#include "runtime/RequireInterface.h"

#include <cmath>
#include <limits>

namespace {

// Pointers to different interfaces of one object may differ, so unequal pointers are compared
// again through IUnknown. Two nulls count as the same; a null and an object do not.
bool SameObject(IUnknown* a, IUnknown* b)
{
    return a == b || (a && b && QueryTo<IUnknown>(a).Get() == QueryTo<IUnknown>(b).Get());
}

// Gives null for a missing array, an index at or past the end, or an element that cannot be read,
// so callers can pass the result straight to QueryTo.
ComPtr<IUnknown> ElementOf(IArray* operands, LONG index)
{
    ComPtr<IUnknown> element;
    LONG count = 0;
    if (operands && SUCCEEDED(operands->get_Count(&count)) && index < count)
        operands->get_Element(index, element.Put());
    return element;
}

}  // namespace

// ---- Evaluation ---------------------------------------------------------------------------------

std::wstring RasterCalculator::OperatorToken::GetOutputName(const std::wstring& first, bool close) const
{
    // Opens the key text of a node. With the text "+" and the operand a it gives "{+(a," while
    // more operands follow, and "{+(a)}" when close is set.
    return L"{" + m_text + L"(" + first + (close ? L")}" : L",");
}

// Builds the template node for one operation and stores it in variables under a name spelled from
// the operator and its operands' names. The caller gets that name, not the object. Because the
// spelling is the key, the same operation on the same operands finds the node made before, which
// is how a repeated subexpression becomes one shared node.
HRESULT RasterCalculator::OperatorToken::Do(const std::vector<std::wstring>& operands, VariableMap& variables,
                                            std::wstring* name) const
{
    if (static_cast<int>(operands.size()) != m_operands)
        return E_INVALIDARG;
    return GuardedCall([&] {
        std::wstring node = GetOutputName(operands[0], operands.size() == 1);
        // Completes the key: "+" over a and b gives "{+(a,b)}". Operand order is part of it, so
        // "{+(b,a)}" is a different node.
        for (size_t i = 1; i < operands.size(); ++i)
            node.append(operands[i]).append(i + 1 == operands.size() ? L")}" : L",");
        // The entry is either the node itself, whose name is the key, or a text that holds the
        // short name under which the node was stored.
        if (auto found = variables.find(node); found != variables.end()) {
            *name = found->second.vt == VT_BSTR ? std::wstring(found->second.bstrVal) : node;
            return S_OK;
        }
        auto array = MakeObject<IArray>(CLSID_Array);
        std::vector<ComPtr<IUnknown>> objects;
        bool constantsOnly = true;
        for (const std::wstring& operand : operands) {
            auto found = variables.find(operand);
            if (found == variables.end())
                return E_FAIL;
            ComPtr<IUnknown> object;
            // Numbers become scalar objects here, so the operand array holds objects throughout.
            ThrowIfFailed(GetValueAsObject(found->second, &object));
            // Stays true just while each operand so far is a scalar. Such an operation has no
            // raster from which to take its extent and cell size.
            constantsOnly = constantsOnly && QueryTo<IScalar>(object.Get());
            ThrowIfFailed(array->Add(object.Get()));
            objects.push_back(object);
        }
        // An operand used twice by one operation is read twice per block unless buffered.
        auto markIfRepeated = [&](size_t i) {
            ComPtr<IRasterFunctionVariable> variable = QueryTo<IRasterFunctionVariable>(objects[i].Get());
            for (size_t j = i + 1; variable && j < objects.size(); ++j)
                if (SameObject(objects[i].Get(), objects[j].Get())) {
                    variable->put_Description(c_TagForCaching);
                    return;
                }
        };
        // The tag is put on the shared object itself. For operands a, b, a the pass with i = 0
        // meets a again at j = 2 and tags it, and the insertor later reads the tag during its
        // walk.
        for (size_t i = 0; i + 1 < objects.size(); ++i)
            markIfRepeated(i);

        ComPtr<IRasterFunction> function;
        ComPtr<IUnknown> arguments;
        ThrowIfFailed(MakeFunction(array.Get(), constantsOnly, variables, function, arguments));
        ThrowIfFailed(function->put_Name(m_text.c_str()));
        // Before any cache is attached, the function carries the full key as its description, even
        // when the node is stored under a short name.
        ThrowIfFailed(function->put_Description(node.c_str()));
        ComPtr<IRasterFunctionTemplate> made = CreateOutputRFxContainer(function.Get(), arguments.Get(), nullptr);
        if (!made)
            return E_FAIL;
        *name = node;
        // Names contain their operands' names, so using a result twice at each level would double
        // the text each time. Past the limit later operations see a short reference instead.
        if (node.size() > c_longestRepeatedName) {
            // The map only grows, so its size numbers the references apart.
            *name = L"{#" + std::to_wstring(variables.size()) + L"}";
            // The full spelling stays in the map as a pointer to the short name, so a repetition
            // is still recognised. With 7 entries the reference is "{#7}"; this entry and the next
            // bring the size to 9, so a later reference cannot get the same number.
            variables.emplace(node, Variant(name->c_str()));
        }
        variables.emplace(*name, Variant(static_cast<IUnknown*>(made.Get())));
        return S_OK;
    });
}

// Chooses between an extension's own generator and the general local function. Failures of the
// local path are thrown, so it has to be called inside a GuardedCall, as Do does.
HRESULT RasterCalculator::OperatorToken::MakeFunction(IArray* operands, bool constantsOnly,
                                                      const VariableMap& variables, ComPtr<IRasterFunction>& function,
                                                      ComPtr<IUnknown>& arguments) const
{
    // A generator receives the operands alone: neither the operation code nor the default raster
    // info is passed on to it.
    if (m_generator)
        return m_generator(operands, function, arguments);
    function = MakeObject<IRasterFunction>(CLSID_LocalRFx);
    auto local = MakeObject<IRasterFunctionArguments>(CLSID_LocalRFxArgs);
    ThrowIfFailed(local->PutValue(L"Rasters", Variant(static_cast<IUnknown*>(operands))));
    ThrowIfFailed(local->PutValue(L"Operation", Variant(m_code, VT_I4)));
    // Without a raster among the operands the function has to be told which extent, cell size and
    // pixel type to produce.
    if (constantsOnly)
        ThrowIfFailed(local->PutValue(L"RasterInfo", Variant(GetDefaultRasterInfo(variables).Get())));
    arguments = local.As<IUnknown>();
    return S_OK;
}

// Runs the tokens in postfix order over a stack of names, while the objects stay in variables. For
// a b + c * the stack goes from a, b to "{+(a,b)}", then takes c, and ends with "{*({+(a,b)},c)}".
// The map keeps the nodes made on the way, also when a later token fails, and ToTemplate counts
// them afterwards.
HRESULT RasterCalculator::RPNExpression::Evaluate(VariableMap& variables, VARIANT* result) const
{
    // Releases what result held, so the caller must pass an initialised VARIANT. After a failure
    // of a token it is left empty.
    VariantClear(result);
    if (m_tokens.empty())
        return E_INVALIDARG;
    std::vector<std::wstring> stack;
    for (const auto& token : m_tokens) {
        std::wstring name;
        HRESULT hr = S_OK;
        if (auto* value = dynamic_cast<const IValue*>(token.get())) {
            hr = value->Get(variables, &name);
        } else {
            auto* operation = dynamic_cast<const IOperation*>(token.get());
            const auto count = static_cast<size_t>(operation->NumberOfOperands());
            // An operator with too few values before it ends the evaluation here, before the
            // iterator arithmetic below could go past the start of the stack.
            if (stack.size() < count)
                return E_FAIL;
            // Takes the topmost names without reversing them, so the left operand of a subtraction
            // stays on the left.
            std::vector<std::wstring> operands(stack.end() - static_cast<ptrdiff_t>(count), stack.end());
            stack.resize(stack.size() - count);
            hr = operation->Do(operands, variables, &name);
        }
        if (FAILED(hr))
            return hr;
        stack.push_back(name);
    }
    // More than one name left means values that no operator joined.
    if (stack.size() != 1)
        return E_FAIL;
    // The stack holds a name, so the object has to be fetched from the map; VariantCopy gives the
    // caller a reference of its own.
    auto found = variables.find(stack.back());
    return found == variables.end() ? E_FAIL : VariantCopy(result, &found->second);
}

// Brings an operand into object form: an object is passed on as it is, so its identity survives
// and repeated use can be recognised, while a number is wrapped in a new scalar on each call.
HRESULT RasterCalculator::GetValueAsObject(const VARIANT& value, ComPtr<IUnknown>* object)
{
    object->Reset();
    if (value.vt == VT_UNKNOWN && value.punkVal) {
        *object = ComPtr<IUnknown>(value.punkVal);
        return S_OK;
    }
    return GuardedCall([&] {
        // The number behind a reference: a scalar keeping the reference would outlive its target.
        Variant number;
        // Follows a by-reference value to the number it points at; a value that is no number
        // afterwards is refused.
        if (FAILED(VariantCopyInd(&number, &value)) || !number.IsNumeric())
            return E_INVALIDARG;
        auto scalar = MakeObject<IScalar>(CLSID_Scalar);
        ThrowIfFailed(scalar->put_Value(number));
        *object = scalar.As<IUnknown>();
        return S_OK;
    });
}

// ---- Extension functions ------------------------------------------------------------------------

double RasterCalculator::GetScalarValue(IArray* operands, LONG index)
{
    // Every failure, be it a missing operand, one that is no scalar or a value that is no number,
    // comes back as NaN. Callers have to test for it, and a comparison with NaN is false.
    ComPtr<IScalar> scalar = QueryTo<IScalar>(ElementOf(operands, index).Get());
    Variant value, number;
    if (!scalar || FAILED(scalar->get_Value(&value)) || !value.IsNumeric() ||
        FAILED(VariantChangeType(&number, &value, 0, VT_R8)))
        return std::numeric_limits<double>::quiet_NaN();
    return number.dblVal;
}

// Aspect needs no settings, so the input raster itself serves as the arguments object. Code that
// goes through a node's arguments has to allow for this, as CalcCacheNodeJoiner::JoinOperands
// does.
HRESULT RasterCalculator::OperatorXtensions::AspectFxGenImpl(IArray* operands, ComPtr<IRasterFunction>& function,
                                                             ComPtr<IUnknown>& arguments)
{
    function.Reset();
    arguments.Reset();
    return GuardedCall([&] {
        function = MakeObject<IRasterFunction>(CLSID_AspectFunction);
        return operands->get_Element(0, arguments.Put());
    });
}

namespace {

// An extension over a raster and a z factor: the function of functionClass, its arguments made by
// makeArguments(raster, z). E_INVALIDARG, with nothing made, when operand 1 is no number. A z factor
// the arguments refuse (a negative one) fails the same way, with nothing made: left at its default
// of 1, the function would compute a surface for a z the caller never gave and report it as success.
template <class MakeArguments>
HRESULT ZFactorExtension(IArray* operands, REFCLSID functionClass, ComPtr<IRasterFunction>& function,
                         ComPtr<IUnknown>& arguments, MakeArguments&& makeArguments)
{
    // Both results are emptied first, so a caller that passes in used pointers does not get the
    // old objects back with an error.
    function.Reset();
    arguments.Reset();
    const double zFactor = RasterCalculator::GetScalarValue(operands, 1);
    if (std::isnan(zFactor))
        return E_INVALIDARG;
    return GuardedCall([&] {
        // Both objects are made in locals and handed over together at the end. If makeArguments
        // throws, function and arguments are still null.
        auto made = MakeObject<IRasterFunction>(functionClass);
        ComPtr<IUnknown> madeArguments = makeArguments(ElementOf(operands, 0).Get(), zFactor);
        function = made;
        arguments = madeArguments;
        return S_OK;
    });
}

}  // namespace

// Operand 0 is the elevation raster and operand 1 the z factor. A refused z factor is thrown out
// of the lambda and becomes the error code of ZFactorExtension.
HRESULT RasterCalculator::OperatorXtensions::SlopeFxGenImpl(IArray* operands, ComPtr<IRasterFunction>& function,
                                                            ComPtr<IUnknown>& arguments)
{
    return ZFactorExtension(operands, CLSID_SlopeFunction, function, arguments, [](IUnknown* dem, double z) {
        auto slope = MakeObject<ISlopeFunctionArguments>(CLSID_SlopeFunctionArguments);
        slope->putref_DEM(dem);
        ThrowIfFailed(slope->put_ZFactor(z));
        return slope.As<IUnknown>();
    });
}

// Shared by the three curvature generators below, which differ in type alone. The operands are
// those of slope: the raster, then the z factor.
HRESULT RasterCalculator::OperatorXtensions::CurvatureFxGenBaseImpl(IArray* operands, LONG type,
                                                                    ComPtr<IRasterFunction>& function,
                                                                    ComPtr<IUnknown>& arguments)
{
    return ZFactorExtension(operands, CLSID_CurvatureFunction, function, arguments, [type](IUnknown* raster, double z) {
        auto curvature = MakeObject<ICurvatureFunctionArguments>(CLSID_CurvatureFunctionArguments);
        curvature->putref_Raster(raster);
        curvature->put_Type(static_cast<toviCurvatureType>(type));
        ThrowIfFailed(curvature->put_ZFactor(z));
        return curvature.As<IUnknown>();
    });
}

// Takes the raster, the number of columns and the number of rows as operands 0, 1 and 2; type
// picks the statistic and comes from the generators below.
HRESULT RasterCalculator::OperatorXtensions::FocalStatsFxGenBaseImpl(IArray* operands, LONG type,
                                                                     ComPtr<IRasterFunction>& function,
                                                                     ComPtr<IUnknown>& arguments)
{
    function.Reset();
    arguments.Reset();
    const double columns = GetScalarValue(operands, 1);
    const double rows = GetScalarValue(operands, 2);
    // A window size no 32-bit integer holds has no conversion (NaN included).
    auto fits = [](double size) { return size > -2147483649.0 && size < 2147483648.0; };
    // The bounds are those of the value after its fraction is cut off: 2147483647.5 passes and
    // becomes 2147483647, while 2147483648 is refused. A missing or non-numeric size is NaN, fails
    // both comparisons and ends here too.
    if (!fits(columns) || !fits(rows))
        return E_INVALIDARG;
    return GuardedCall([&] {
        // The arguments take every value as given; the function is made last, so a failed creation
        // hands out neither.
        auto statistics = MakeObject<IStatisticsFunctionArguments2>(CLSID_StatisticsFunctionArguments);
        statistics->putref_Raster(ElementOf(operands, 0).Get());
        statistics->put_Type(static_cast<toviFocalStatisticType>(type));
        // The cast cuts toward zero, so a size of 3.9 gives 3 columns.
        statistics->put_Columns(static_cast<LONG>(columns));
        statistics->put_Rows(static_cast<LONG>(rows));
        function = MakeObject<IRasterFunction>(CLSID_StatisticsFunction);
        arguments = statistics.As<IUnknown>();
        return S_OK;
    });
}

// Binds a fixed kind to one of the base generators, which gives the three-parameter form in which
// MakeFunction calls a generator.
#define TOVI_KIND_GENERATOR(Name, Base, kind)                                                               \
    HRESULT RasterCalculator::OperatorXtensions::Name(IArray* operands, ComPtr<IRasterFunction>& function, \
                                                      ComPtr<IUnknown>& arguments)                         \
    {                                                                                                      \
        return Base(operands, kind, function, arguments);                                                  \
    }
// The bases cast these numbers straight to toviCurvatureType and toviFocalStatisticType, so they
// have to agree with those enumerations. Curvature counts from 0, the focal statistics from 1.
TOVI_KIND_GENERATOR(CurvatureStdFxGenImpl, CurvatureFxGenBaseImpl, 0)
TOVI_KIND_GENERATOR(CurvatureProfileFxGenImpl, CurvatureFxGenBaseImpl, 1)
TOVI_KIND_GENERATOR(CurvaturePlanarFxGenImpl, CurvatureFxGenBaseImpl, 2)
TOVI_KIND_GENERATOR(FocalStatsMinFxGenImpl, FocalStatsFxGenBaseImpl, 1)
TOVI_KIND_GENERATOR(FocalStatsMaxFxGenImpl, FocalStatsFxGenBaseImpl, 2)
TOVI_KIND_GENERATOR(FocalStatsMeanFxGenImpl, FocalStatsFxGenBaseImpl, 3)
TOVI_KIND_GENERATOR(FocalStatsStdDevFxGenImpl, FocalStatsFxGenBaseImpl, 4)
#undef TOVI_KIND_GENERATOR

// ---- Assembly -------------------------------------------------------------------------------------

HRESULT RasterCalculator::BuildExpressionTemplate(BSTR expression, IStringArray* names, IArray* values,
                                                  IRasterFunctionTemplate** out)
{
    // Checks the input, parses the text to postfix form, evaluates it into nodes and lets
    // ToTemplate finish the root. The result pointer is cleared before the other checks, so the
    // caller finds null after an error.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!expression || !*expression)
        return E_INVALIDARG;
    std::wstring text(expression);
    TrimWhiteSpace(text);
    // Tested again after trimming, since an expression of blanks alone passes the first test and
    // is empty only now.
    if (text.empty() || !names || !values)
        return E_INVALIDARG;
    return GuardedCall([&] {
        LONG nameCount = 0, valueCount = 0;
        ThrowIfFailed(names->get_Count(&nameCount));
        ThrowIfFailed(values->get_Count(&valueCount));
        // Names and values belong together by index, so their counts must agree. At least one pair
        // is required, even for an expression made of constants.
        if (nameCount != valueCount || nameCount <= 0)
            return E_INVALIDARG;
        std::vector<std::wstring> inputNames;
        VariableMap variables;
        for (LONG i = 0; i < nameCount; ++i) {
            BString name;
            ComPtr<IUnknown> value;
            ThrowIfFailed(names->get_Element(i, &name));
            ThrowIfFailed(values->get_Element(i, value.Put()));
            inputNames.emplace_back(name ? static_cast<BSTR>(name) : L"");
            // Such a name would be read in place of the node or literal it spells, and the
            // expression would compute something else with S_OK.
            if (IsEngineName(inputNames.back()))
                return E_INVALIDARG;
            // emplace keeps the first entry, so when a name is given twice the first value is the
            // one used.
            variables.emplace(inputNames.back(), Variant(value.Get()));
        }
        RPNExpression rpn;
        // The two stages report differently: text that cannot be parsed is the caller's error,
        // E_INVALIDARG, while a parsed expression that cannot be evaluated gives E_FAIL.
        if (FAILED(rpn.Construct(text, inputNames)))
            return E_INVALIDARG;
        Variant result;
        if (FAILED(rpn.Evaluate(variables, &result)))
            return E_FAIL;
        return ToTemplate(result, text, variables, out);
    });
}

HRESULT RasterCalculator::Calculate(BSTR expression, IStringArray* names, IArray* values, IRaster** out)
{
    // Calculate is the template building above followed by opening the template as a raster. An
    // error of the first step is returned unchanged, and the second is then not tried.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<IRasterFunctionTemplate> made;
    const HRESULT hr = BuildExpressionTemplate(expression, names, values, made.Put());
    return FAILED(hr) ? hr : ToRaster(made.Get(), out);
}

HRESULT RasterCalculator::ToTemplate(const VARIANT& result, const std::wstring& expression, VariableMap& variables,
                                     IRasterFunctionTemplate** out)
{
    // Turns the evaluated value into the finished template: a constant is wrapped, the shared
    // nodes are buffered, and the root gets its name and description. It throws on some failures
    // and therefore relies on the GuardedCall of its caller.
    if (result.vt != VT_UNKNOWN || !result.punkVal)
        return E_FAIL;
    size_t nodes = 0;
    for (const auto& [key, value] : variables)
        nodes += IsComputedNode(key) ? 1 : 0;
    // The root gets a buffer of its own from three computed nodes on; with one or two it does not.
    bool cacheRoot = nodes > 2;
    ComPtr<IUnknown> root(result.punkVal);
    // A bare scalar is no template and could not be opened as a raster. It becomes a constant
    // function, which has no input either and so needs the default raster info.
    if (ComPtr<IScalar> scalar = QueryTo<IScalar>(root.Get())) {
        Variant constant;
        ThrowIfFailed(scalar->get_Value(&constant));
        auto arguments = MakeObject<IConstantFunctionArguments>(CLSID_ConstantFunctionArguments);
        ThrowIfFailed(arguments->put_Constant(constant));
        ComPtr<IRasterFunctionArguments> values = arguments.As<IRasterFunctionArguments>();
        ThrowIfFailed(values->PutValue(L"RasterInfo", Variant(GetDefaultRasterInfo(variables).Get())));
        auto function = MakeObject<IRasterFunction>(CLSID_ConstantFunction);
        root = CreateOutputRFxContainer(function.Get(), arguments.Get(), nullptr).As<IUnknown>();
        cacheRoot = false;
    }
    ComPtr<IRasterFunctionTemplate4> made = QueryTo<IRasterFunctionTemplate4>(root.Get());
    if (!made)
        return E_FAIL;
    CalcCacheNodeInsertor insertor;
    // The walk has to come before any buffer is attached. Attaching puts a new node below each
    // cached one, and the parents seen by the walk would no longer be those of the expression.
    ThrowIfFailed(insertor.Walk(made.Get()));
    // Each node is changed in place, so its parents need no update and the list can be processed
    // in any order.
    for (const ComPtr<IUnknown>& node : insertor.NodesToCache())
        if (QueryTo<IRasterFunctionTemplate>(node.Get()))
            AttachOutputCache(Variant(node.Get()));
    // S_FALSE passes this test: a root that already has a buffer is as good as one that gets it
    // here.
    if (cacheRoot && FAILED(AttachOutputCache(Variant(root.Get()))))
        return E_FAIL;
    ComPtr<IRasterFunction> function = made.As<IRasterFunction>();
    if (!function)
        return E_FAIL;
    // Name and description go on the template object through its own IRasterFunction interface,
    // not on the function it holds. Execute looks for them in the same place.
    ThrowIfFailed(function->put_Name(c_CalculatorOutputName));
    ThrowIfFailed(function->put_Description((c_ExpressionMarker + expression).c_str()));
    // Must follow the put_Description above, which would otherwise overwrite the names. The text
    // ends up as the expression marker, the expression, a space, the marker for names and the
    // names.
    ThrowIfFailed(insertor.AppendRecurringVarNames(function.Get()));
    *out = made.As<IRasterFunctionTemplate>().Detach();
    return S_OK;
}

// ---- Default raster info --------------------------------------------------------------------------

ComPtr<IUnknown> RasterCalculator::GetDefaultRasterInfo(const VariableMap& variables)
{
    // An entry supplied under this reserved name takes precedence. Otherwise the fallback is used,
    // with cells of 1 by 1 and no particular pixel type; it is null if it could not be made.
    auto found = variables.find(c_DefaultRasterInfo);
    if (found != variables.end() && found->second.vt == VT_UNKNOWN && found->second.punkVal)
        return ComPtr<IUnknown>(found->second.punkVal);
    return GetFallbackRasterInfo(1.0, 1.0, PT_UNKNOWN).As<IUnknown>();
}

ComPtr<IRasterInfo> RasterCalculator::GetFallbackRasterInfo(double cellX, double cellY, rstPixelType pixelType)
{
    ComPtr<IRasterInfo> info;
    // The result code is dropped because info is assigned in the last step: any failure before it
    // leaves null, which is what the caller sees.
    GuardedCall([&] {
        auto factory = MakeObject<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
        ComPtr<IGeographicCoordinateSystem> geographic;
        ThrowIfFailed(factory->CreateGeographicCoordinateSystem(4326, geographic.Put()));
        // A system answered as made but missing, or one that is no spatial reference, fails the
        // fallback rather than handing out a world extent in no coordinate system.
        ThrowIfMissing(geographic);
        ComPtr<ISpatialReference> spatialReference;
        ThrowIfFailed(RequireInterface(geographic.Get(), &spatialReference));
        auto extent = MakeObject<IEnvelope>(CLSID_Envelope);
        // Covers the full range of longitude and latitude; with cells of 1 by 1 that is 360
        // columns by 180 rows.
        ThrowIfFailed(extent->PutCoords(-180.0, -90.0, 180.0, 90.0));
        ThrowIfFailed(extent->putref_SpatialReference(spatialReference.Get()));
        auto cell = MakeObject<IPnt>(CLSID_Pnt);
        ThrowIfFailed(cell->SetCoords(cellX, cellY));
        auto made = MakeObject<IRasterInfo>(CLSID_RasterInfo);
        ThrowIfFailed(made->putref_NativeSpatialReference(spatialReference.Get()));
        ThrowIfFailed(made->put_NativeExtent(extent.Get()));
        ThrowIfFailed(made->put_Extent(extent.Get()));
        ThrowIfFailed(made->put_CellSize(cell.Get()));
        ThrowIfFailed(made->put_PixelType(pixelType));
        ThrowIfFailed(made->put_BandCount(1));
        info = made;
        return S_OK;
    });
    return info;
}

HRESULT RasterCalculator::ToRaster(IRasterFunctionTemplate* functionTemplate, IRaster** raster)
{
    // The template is also a variable whose value is a name object. Opening that name gives the
    // dataset, and the dataset creates the raster.
    if (!raster)
        return E_POINTER;
    *raster = nullptr;
    ComPtr<IRasterFunctionVariable> variable = QueryTo<IRasterFunctionVariable>(functionTemplate);
    if (!variable)
        return E_FAIL;
    return GuardedCall([&] {
        Variant value;
        ThrowIfFailed(variable->get_Value(&value));
        // A value that is not an object is passed on as null, so it fails in the test below like
        // an object that is no name.
        ComPtr<IName> name = QueryTo<IName>(value.vt == VT_UNKNOWN ? value.punkVal : nullptr);
        if (!name)
            return E_FAIL;
        ComPtr<IUnknown> opened;
        ThrowIfFailed(name->Open(opened.Put()));
        ComPtr<IRasterDataset2> dataset = QueryTo<IRasterDataset2>(opened.Get());
        if (!dataset) {
            DebugQueryInterfaceFailed(IID_IRasterDataset2, E_POINTER);
            return E_POINTER;
        }
        return dataset->CreateFullRaster(raster);
    });
}

// ---- Buffered nodes -------------------------------------------------------------------------------

bool RasterCalculator::GetKeyRFxObjects(IUnknown* node, ComPtr<IRasterFunction>* function,
                                        ComPtr<IUnknown>* arguments, ComPtr<IPropertySet>* properties)
{
    // Reads function, arguments and properties from the three kinds of object that can stand for a
    // node. True tells that node is of such a kind, not that all three pointers were filled, so
    // callers still test what they use. On false the pointers are not written.
    if (!node)
        return false;
    ComPtr<IUnknown> object(node);
    // A raster is no node itself; the function belongs to the dataset behind it, so the search
    // goes on there.
    if (ComPtr<IRaster2> raster = QueryTo<IRaster2>(node)) {
        ComPtr<IRasterDataset> dataset;
        if (FAILED(raster->get_RasterDataset(dataset.Put())) || !dataset)
            return false;
        object = dataset.As<IUnknown>();
    }
    if (auto functionTemplate = QueryTo<IRasterFunctionTemplate3>(object.Get())) {
        functionTemplate->get_Function(function->Put());
        functionTemplate->get_Arguments(arguments->Put());
        functionTemplate->get_Properties(properties->Put());
        return true;
    }
    if (auto dataset = QueryTo<IFunctionRasterDataset2>(object.Get())) {
        dataset->get_Function(function->Put());
        dataset->get_Arguments(arguments->Put());
        dataset->get_Properties(properties->Put());
        return true;
    }
    if (auto name = QueryTo<IFunctionRasterDatasetName>(object.Get())) {
        name->get_Function(function->Put());
        name->get_Arguments(arguments->Put());
        name->get_Properties(properties->Put());
        return true;
    }
    return false;
}

bool RasterCalculator::SetKeyRFxObjects(IUnknown* node, IRasterFunction* function, IUnknown* arguments,
                                        IPropertySet* properties)
{
    // The node takes all three whatever each answers: true tells that it is a node.
    auto put = [&](auto* target) {
        // A generic lambda, because the three interfaces have methods of the same names but are
        // handled as separate types.
        target->putref_Function(function);
        target->putref_Arguments(arguments);
        target->putref_Properties(properties);
        return true;
    };
    // Accepts the same kinds as GetKeyRFxObjects with one difference: a raster is not followed to
    // its dataset here, so reading from one can succeed where writing returns false.
    if (!node)
        return false;
    if (auto functionTemplate = QueryTo<IRasterFunctionTemplate3>(node))
        return put(functionTemplate.Get());
    if (auto dataset = QueryTo<IFunctionRasterDataset2>(node))
        return put(dataset.Get());
    if (auto name = QueryTo<IFunctionRasterDatasetName>(node))
        return put(name.Get());
    return false;
}

ComPtr<IRasterFunctionTemplate> RasterCalculator::CreateOutputRFxContainer(IRasterFunction* function,
                                                                           IUnknown* arguments,
                                                                           IPropertySet* properties)
{
    // Gives a new template holding the three objects, or null when it cannot be created. Nothing
    // is thrown, so callers have to check the result or pass it to something that does.
    ComPtr<IRasterFunctionTemplate> made;
    if (FAILED(CreateObject(CLSID_RasterFunctionTemplate, &made)) ||
        !SetKeyRFxObjects(made.Get(), function, arguments, properties))
        made.Reset();
    return made;
}

namespace {

bool IsBufferedNode(IUnknown* node)
{
    ComPtr<IRasterFunction> function;
    ComPtr<IUnknown> arguments;
    ComPtr<IPropertySet> properties;
    return RasterCalculator::GetKeyRFxObjects(node, &function, &arguments, &properties) &&
           QueryTo<IBufferedRasterFunctionArguments>(arguments.Get());
}

}  // namespace

HRESULT RasterCalculator::GetBufferedRaster(IUnknown* input, IUnknown* target, ICacheNodeTracker* tracker)
{
    // Turns target, in place, into a buffered function that reads from input. S_OK means that
    // target was changed; S_FALSE means that no buffer was needed or target is no node.
    if (!input || QueryTo<IScalar>(input))
        return E_INVALIDARG;
    // Keeps a buffer from being laid over another one, which would hold the same block twice.
    if (IsBufferedNode(input))
        return S_FALSE;
    ComPtr<IRasterFunction> function;
    ComPtr<IUnknown> arguments;
    ComPtr<IPropertySet> properties;
    // The three objects read here are not used further; the call serves to learn whether target
    // can take a function at all.
    if (!GetKeyRFxObjects(target, &function, &arguments, &properties) && !QueryTo<IFunctionRasterDatasetName>(target))
        return S_FALSE;
    return GuardedCall([&] {
        auto buffered = MakeObject<IRasterFunction>(CLSID_BufferedRasterFunction);
        ThrowIfFailed(buffered->put_Name(L"_Cache"));
        // Comes after put_Name on purpose: the tracker gives the function its cache key as a name,
        // and the plain name would overwrite it in the other order.
        if (tracker)
            tracker->Add(buffered.Get());
        auto bufferedArguments = MakeObject<IBufferedRasterFunctionArguments>(CLSID_BufferedRasterFunctionArguments);
        ThrowIfFailed(bufferedArguments->putref_Raster(input));
        auto empty = MakeObject<IPropertySet>(CLSID_PropertySet);
        // The old properties of target are replaced by an empty set. A caller that still needs
        // them must have saved them, as AttachOutputCache does in its copy.
        return SetKeyRFxObjects(target, buffered.Get(), bufferedArguments.Get(), empty.Get()) ? S_OK : S_FALSE;
    });
}

// Puts a buffer in front of a node without touching its parents. The node's content moves to a
// copy, and the node itself becomes the buffer that reads the copy: P1 and P2 over N turn into P1
// and P2 over N, now a buffer, over the copy. A later call on the same node finds the buffer and
// returns S_FALSE.
HRESULT RasterCalculator::AttachOutputCache(const VARIANT& node)
{
    if (node.vt != VT_UNKNOWN)
        return S_FALSE;
    ComPtr<IRasterFunction> function;
    ComPtr<IUnknown> arguments;
    ComPtr<IPropertySet> properties;
    if (!GetKeyRFxObjects(node.punkVal, &function, &arguments, &properties))
        return S_FALSE;
    if (QueryTo<IBufferedRasterFunctionArguments>(arguments.Get()))
        return S_FALSE;
    ComPtr<IRasterFunctionTemplate> copy = CreateOutputRFxContainer(function.Get(), arguments.Get(), properties.Get());
    // The copy has to be the input: with the node itself there, it would read from itself without
    // end. If no copy could be made, the null input gives E_INVALIDARG and the node keeps its
    // content. No tracker exists yet at this point; CalcCacheNodeTracker::Init finds such buffers
    // later by its walk.
    return GetBufferedRaster(copy.As<IUnknown>().Get(), node.punkVal, nullptr);
}

// ---- Hashes -------------------------------------------------------------------------------------

namespace {

// Mixes one value into a running hash; the unsigned arithmetic wraps, which is part of the method.
// The added constant makes even a zero value count: from hash 0, value 0 gives 0x9E3779B9 and
// value 1 gives 0x9E3779BA.
uint32_t Combine(uint32_t hash, uint32_t value)
{
    return hash ^ (value + 0x9E3779B9u + (hash << 6) + (hash >> 2));
}

// Null and empty text both give 0. For "a", code 0x61, the result is 0x9E3779B9 + 0x61 =
// 0x9E377A1A.
uint32_t TextHash(const wchar_t* text)
{
    uint32_t hash = 0;
    for (; text && *text; ++text)
        hash = Combine(hash, static_cast<uint32_t>(*text));
    return hash;
}

}  // namespace

// A double represents each 32-bit unsigned integer exactly, so no two hashes fall together in the
// conversion.
double RasterCalculator::GetHashCode(const wchar_t* text) { return static_cast<double>(TextHash(text)); }

// Sorting makes the result independent of the order in which the names were given. A name that is
// null or cannot be read stays in the list as empty text, so the number of entries is kept.
std::vector<std::wstring> RasterCalculator::SortedNames(IStringArray* names)
{
    std::vector<std::wstring> sorted;
    LONG count = 0;
    if (names && SUCCEEDED(names->get_Count(&count)))
        for (LONG i = 0; i < count; ++i) {
            BString name;
            names->get_Element(i, &name);
            sorted.emplace_back(name ? static_cast<BSTR>(name) : L"");
        }
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Lists with the same names in another order give the same hash. Each name is hashed by itself
// before it is mixed in, so the division into names matters as well as the letters. No names give
// 0, but a single empty name gives 2654435769.
double RasterCalculator::GetHashCode(IStringArray* names)
{
    uint32_t hash = 0;
    for (const std::wstring& name : SortedNames(names))
        hash = Combine(hash, TextHash(name.c_str()));
    return static_cast<double>(hash);
}
