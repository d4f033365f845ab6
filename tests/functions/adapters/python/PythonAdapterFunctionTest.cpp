// The Python adapter function end to end: scripts bound by CLSID through the function raster
// dataset over GeoTIFFs, their key properties, persistence and reopening, the failures of broken
// or missing scripts, the fallback checkerboard, untrusted modules, and many threads at once.
#include "functions/adapters/python/PythonAdapterFunction.h"
#include "functions/adapters/python/PythonModulePaths.h"
#include "interfaces/json.h"
#include "interfaces/python.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/functions/adapters/AdapterTestSupport.h"
#include "tests/platform/python/PythonHostTestSupport.h"
#include "tests/support/PlatformClassReplaced.h"

#include <filesystem>
#include <optional>
#include <thread>

namespace {

// Doubles its input into float pixels and sets its own mask: valid where the input was valid
// and below 40; names itself and a sensor.
const char* const c_doubler = R"PY(
import numpy as np

class Doubler:
    def attributes(self):
        return {"name": "Doubler", "description": "Doubles its input"}

    def parameters(self):
        return [{"name": "raster", "dataType": "raster", "required": True}]

    def options(self, arguments):
        return {"maskUpdated": True}

    def update_raster_info(self, arguments, inputs, output):
        output["pixelType"] = "float32"
        return output

    def update_pixels(self, top_left, inputs, output):
        block = inputs["raster"]
        return {"pixels": block.pixels * 2.0, "mask": block.mask & (block.pixels < 40)}

    def update_key_metadata(self, names, band, properties):
        if band == -1:
            properties["SensorName"] = "Doubled"
        return properties
)PY";

// (a + b) * factor, factor a scalar argument.
const char* const c_weightedSum = R"PY(
class WeightedSum:
    def parameters(self):
        return [{"name": "a", "dataType": "raster", "required": True},
                {"name": "b", "dataType": "raster", "required": True},
                {"name": "factor", "dataType": "numeric", "value": 1.0, "required": True}]

    def options(self, arguments):
        self.factor = arguments["factor"]
        return {}

    def update_raster_info(self, arguments, inputs, output):
        output["pixelType"] = "float64"
        return output

    def update_pixels(self, top_left, inputs, output):
        return {"pixels": (inputs["a"].pixels + inputs["b"].pixels.astype("float64")) * self.factor}
)PY";

// The sum of a list of two rasters.
const char* const c_total = R"PY(
class Total:
    def parameters(self):
        return [{"name": "stack", "dataType": "rasters", "required": True}]

    def update_raster_info(self, arguments, inputs, output):
        assert len(inputs["stack"]) == 2, inputs["stack"]
        output["pixelType"] = "float64"
        return output

    def update_pixels(self, top_left, inputs, output):
        return {"pixels": sum(block.pixels.astype("float64") for block in inputs["stack"])}
)PY";

// Each test gets a fresh fixture with its own data and script folders, two GeoTIFFs and helpers
// that lead from a script to pixels: write the module, fill the arguments, bind a dataset, read it
// in blocks. Expected planes are formulas of column and row, with NAN for a pixel that must be
// invalid.
class PythonAdapterTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Values run from 1 at (0, 0) to 39 + 29 + 1 = 69 at the last cell, so they fit a byte and
        // 0 does not occur.
        WriteGeoTiff(m_data, {L"input.tif", 40, 30, 1, PT_UCHAR, 0, 0, 10, std::nullopt,
                              [](LONG, LONG x, LONG y) { return double(x + y + 1); }});
        // Values run from 0 - 29 + 50 = 21 to 39 - 0 + 50 = 89. They fall with y where those of
        // input.tif rise, so swapped inputs or axes change the result.
        WriteGeoTiff(m_data, {L"other.tif", 40, 30, 1, PT_SHORT, 0, 0, 10, std::nullopt,
                              [](LONG, LONG x, LONG y) { return double(x - y + 50); }});
    }

    // Without a class name the module's base name names the class.
    ComPtr<IRasterFunctionArguments> Arguments(const std::wstring& module, const wchar_t* className = nullptr) const
    {
        // The arguments are one object seen through two interfaces: named values go through
        // IRasterFunctionArguments, module and class name through IPythonAdapterFunctionArguments.
        auto arguments = Create<IRasterFunctionArguments>(CLSID_PythonAdapterFunctionArguments);
        auto python = arguments.As<IPythonAdapterFunctionArguments>();
        EXPECT_EQ(S_OK, python->put_PythonModule(module.c_str()));
        // A null class name is left unset rather than stored as empty text, which lets a script in
        // missing.py be found by its class "missing".
        if (className)
            python->put_ClassName(className);
        return arguments;
    }

    // Opens the file anew on each call, so two arguments naming the same file hold separate
    // datasets. The dataset is stored as its IUnknown inside the variant.
    void PutRaster(IRasterFunctionArguments* arguments, const wchar_t* name, const wchar_t* file) const
    {
        EXPECT_EQ(S_OK, arguments->PutValue(name, Variant(QueryTo<IUnknown>(OpenGeoTiff(m_data, file).Get()).Get())));
    }

    // Writes the script again on each call, so a test that removed or replaced doubler.py gets the
    // doubling script back by calling this.
    ComPtr<IRasterFunctionArguments> DoublerArguments() const
    {
        auto arguments = Arguments(m_scripts.Write("doubler.py", c_doubler), L"Doubler");
        PutRaster(arguments.Get(), L"raster", L"input.tif");
        return arguments;
    }

    // Gives a new, unbound function on each call, so no binding carries over from one use to the
    // next.
    static ComPtr<IRasterFunction> Function() { return Create<IRasterFunction>(CLSID_PythonAdapterFunction); }

    // The pixels of the script's class bound through a dataset, each raster parameter given its
    // file of the data folder.
    std::vector<Plane> ReadThrough(const std::wstring& script, const wchar_t* className,
                                   std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> rasters) const
    {
        auto arguments = Arguments(script, className);
        for (const auto& [name, file] : rasters)
            PutRaster(arguments.Get(), name, file);
        // The function is a temporary that lives until the end of this statement, which includes
        // the whole read.
        return ReadAll(BindDataset(Function().Get(), arguments.Get()).Get());
    }

    // The default block size of 16 divides neither 40 nor 30, so reading the test rasters also
    // involves blocks that reach past the right and bottom edges.
    static std::vector<Plane> ReadAll(IFunctionRasterDataset2* dataset, LONG blockSize = 16)
    {
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
        // An empty list makes the caller's check of the plane count fail, where reading through a
        // null raster would crash the test.
        return raster ? ReadRaster(raster.Get(), blockSize) : std::vector<Plane>{};
    }

    // The limit applies to the input value, before doubling, as in the script's mask. Cell (20,
    // 18) holds 39 and gives 78; cell (20, 19) holds 40 and is expected invalid.
    static double Doubled(LONG x, LONG y) { return x + y + 1 < 40 ? 2.0 * (x + y + 1) : NAN; }

    TestFolder m_data;
    ScriptFolder m_scripts;
};

TEST_F(PythonAdapterTest, AScriptThatDoublesItsInputAndSetsItsMaskGivesThosePixels)
{
    auto function = Function();
    auto dataset = BindDataset(function.Get(), DoublerArguments().Get());
    const auto planes = ReadAll(dataset.Get());
    // Stops the test before planes[0] is touched, since a failed read gives an empty list.
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], Doubled);

    BString name;
    // The name comes from the script's attributes method, so it is asked for after the binding
    // that loaded the script.
    function->get_Name(&name);
    EXPECT_STREQ(L"Doubler", name);
    // Starts as PT_UNKNOWN so that a getter that writes nothing is noticed. The input holds bytes,
    // so PT_FLOAT can only come from the script's update_raster_info.
    rstPixelType pixelType = PT_UNKNOWN;
    function->get_PixelType(&pixelType);
    EXPECT_EQ(PT_FLOAT, pixelType);
}

TEST_F(PythonAdapterTest, TwoRasterInputsAndAScalarArgumentReachTheScript)
{
    auto arguments = Arguments(m_scripts.Write("weighted.py", c_weightedSum), L"WeightedSum");
    PutRaster(arguments.Get(), L"a", L"input.tif");
    PutRaster(arguments.Get(), L"b", L"other.tif");
    // The script declares 1.0 as the default factor, so 0.5 shows that the given argument wins:
    // cell (0, 0) gives (1 + 50) * 0.5 = 25.5, where the default would give 51.
    arguments->PutValue(L"factor", Variant(0.5));
    auto dataset = BindDataset(Function().Get(), arguments.Get());
    const auto planes = ReadAll(dataset.Get());
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [](LONG x, LONG y) { return ((x + y + 1) + (x - y + 50)) * 0.5; });
}

TEST_F(PythonAdapterTest, TheScriptsKeyMetadataReachesTheDataset)
{
    auto dataset = BindDataset(Function().Get(), DoublerArguments().Get());
    Variant sensor;
    // The script sets SensorName only when it is called with band -1, which stands for the dataset
    // itself, so the dataset form of the getter is used.
    ASSERT_EQ(S_OK, dataset.As<IRasterKeyProperties>()->GetProperty(L"SensorName", &sensor));
    EXPECT_STREQ(L"Doubled", sensor.bstrVal);
}

// The key properties a script asks for reach it from each input's dataset, under lower-case
// names, leaving out those the input lacks or holds empty; the script echoes what it received.
TEST_F(PythonAdapterTest, AnInputsKeyMetadataHoldsTheAskedNamesItHasInLowerCase)
{
    // The script stores what it received while the raster information is updated, which happens
    // during Bind, and writes it out later as the "Received" property. The test can so inspect the
    // script's input from outside.
    const char* echo = R"PY(
class Echo:
    def parameters(self):
        return [{"name": "raster", "dataType": "raster"}, {"name": "names", "dataType": "string"}]

    def options(self, arguments):
        return {"keyMetadata": arguments["names"].split(",")}

    def update_raster_info(self, arguments, inputs, output):
        self.received = inputs["raster"]["keyMetadata"]
        return output

    def update_pixels(self, top_left, inputs, output):
        return {"pixels": inputs["raster"].pixels}

    def update_key_metadata(self, names, band, properties):
        if band == -1:
            properties["Received"] = repr(sorted(self.received.items()))
        return properties
)PY";
    // One module serves all cases, because the names to ask for arrive as an ordinary string
    // argument that the script splits at the commas.
    const std::wstring script = m_scripts.Write("echo.py", echo);
    const struct {
        const char* sentence;
        // Holds the properties set before binding. A Variant without value stands for a property
        // that exists but is empty, which the script must not receive at all.
        std::vector<std::pair<const wchar_t*, Variant>> held;  // on the input's dataset
        const wchar_t* names;
        const wchar_t* received;
    } cases[] = {
        {"two names, the first held", {{L"sensorname", Variant(L"S1")}}, L"sensorname,cloudcover", L"[('sensorname', 'S1')]"},
        {"a name in mixed case", {{L"SensorName", Variant(L"S1")}}, L"SensorName", L"[('sensorname', 'S1')]"},
        {"a value held empty", {{L"sensorname", Variant()}, {L"cloudcover", Variant(0.5)}}, L"sensorname,cloudcover",
         L"[('cloudcover', 0.5)]"},
        {"no key properties anywhere", {}, L"sensorname", L"[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        // Each case opens its own dataset object, since the properties are set on that object and
        // would otherwise still be there in the next case.
        auto input = OpenGeoTiff(m_data, L"input.tif");
        for (const auto& [name, value] : c.held)
            ASSERT_EQ(S_OK, input.As<IRasterKeyProperties>()->SetProperty(name, value));
        auto arguments = Arguments(script, L"Echo");
        arguments->PutValue(L"raster", Variant(QueryTo<IUnknown>(input.Get()).Get()));
        arguments->PutValue(L"names", Variant(c.names));
        auto function = Function();
        // No dataset is needed here: Bind already runs the method that records the received
        // properties, and the property getter below runs update_key_metadata.
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        Variant received;
        ASSERT_EQ(S_OK, function.As<IRasterKeyProperties>()->GetProperty(L"Received", &received));
        // Checks the type first, because bstrVal is meaningful only when the variant holds a
        // string.
        ASSERT_EQ(VT_BSTR, received.vt);
        EXPECT_STREQ(c.received, received.bstrVal);
    }
    // A raster that neither holds key properties nor has a dataset that does.
    auto names = Create<IStringArray>(CLSID_StrArray);
    names->Add(L"sensorname");
    ComPtr<IPropertySet> set;
    // Calls the static helper directly with a raster that has no dataset behind it. The result is
    // S_OK with an empty set, not a failure and not a null set.
    ASSERT_EQ(S_OK, PythonAdapterFunction::GetKeyProperties(QueryTo<IUnknown>(Create<IRaster>(CLSID_GenericRaster).Get()).Get(),
                                                            names.Get(), set.Put()));
    // The count starts at -1, so the expected 0 must have been written by the set.
    LONG count = -1;
    set->get_Count(&count);
    EXPECT_EQ(0, count);
}

// The arrays of every key property, from the property set the script edits: S_FALSE with empty
// arrays when there is none, as IRasterKeyProperties answers.
TEST_F(PythonAdapterTest, AllKeyPropertiesAreTheEditedSetsAndNoneIsSFalse)
{
    // A negative band selects the dataset form and any other band the band form. The count stays
    // -1 when no array came back, which separates a null array from the empty one that is
    // expected.
    const auto all = [](IRasterFunction* function, LONG band, LONG* count) {
        ComPtr<IStringArray> names;
        ComPtr<IVariantArray> values;
        const HRESULT hr = band < 0 ? QueryTo<IRasterKeyProperties>(function)->GetAllProperties(names.Put(), values.Put())
                                    : QueryTo<IRasterKeyProperties>(function)->GetAllBandProperties(band, names.Put(),
                                                                                                     values.Put());
        *count = -1;
        if (names)
            names->get_Count(count);
        return hr;
    };
    // Without a binding no script takes part, so this shows the base's own answers: S_FALSE with
    // empty arrays for the lists, but S_OK with an empty value for a single name.
    auto unbound = Function();
    LONG count = 0;
    EXPECT_EQ(S_FALSE, all(unbound.Get(), -1, &count));
    EXPECT_EQ(0, count);
    Variant absent;
    EXPECT_EQ(S_OK, unbound.As<IRasterKeyProperties>()->GetProperty(L"SensorName", &absent));
    EXPECT_EQ(VT_EMPTY, absent.vt);

    auto bound = Function();
    ASSERT_EQ(S_OK, bound->Bind(DoublerArguments().Get()));
    EXPECT_EQ(S_OK, all(bound.Get(), -1, &count));
    EXPECT_EQ(1, count);
    // For band 0 the script returns the properties unchanged, so the edited set is still empty and
    // the answer is S_FALSE, although the dataset form of the same function has one property.
    EXPECT_EQ(S_FALSE, all(bound.Get(), 0, &count)) << "the script edits only the dataset's";
    EXPECT_EQ(0, count);
}

// Each getter starts from the base's answer of its own form: the dataset forms from the dataset's
// properties, the band forms from the band's for every index, -1 included (which holds none of
// the dataset's). The script adds SensorName to the dataset's properties only.
TEST_F(PythonAdapterTest, KeyPropertyGettersStartFromTheBasesAnswerOfTheirOwnForm)
{
    // The four getters of IRasterKeyProperties as cases: one name or all of them, each for the
    // dataset or for a band.
    enum class Form { One, OneOfBand, All, AllOfBand };
    struct Case {
        bool bound;
        Form form;
        LONG band;
        HRESULT hr;
        const wchar_t* value;  // one property: nullptr for an empty value
        LONG count;            // all properties
    };
    // Sensor is set on the dataset in each case. A bound All gives 2, Sensor and the script's
    // SensorName. A bound AllOfBand with -1 gives 1: it starts from an empty band set, and the
    // script adds SensorName because it sees -1. Band 0 gets nothing from either side.
    const Case cases[] = {
        {false, Form::One, -1, S_OK, L"X", 0},
        {false, Form::OneOfBand, -1, S_OK, nullptr, 0},
        {false, Form::OneOfBand, 0, S_OK, nullptr, 0},
        {false, Form::All, -1, S_OK, nullptr, 1},
        {false, Form::AllOfBand, -1, S_FALSE, nullptr, 0},
        {false, Form::AllOfBand, 0, S_FALSE, nullptr, 0},
        {true, Form::One, -1, S_OK, L"X", 0},
        {true, Form::All, -1, S_OK, nullptr, 2},
        {true, Form::AllOfBand, -1, S_OK, nullptr, 1},
        {true, Form::AllOfBand, 0, S_FALSE, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bound " << c.bound << " form " << int(c.form) << " band " << c.band);
        auto function = Function();
        if (c.bound) {
            ASSERT_EQ(S_OK, function->Bind(DoublerArguments().Get()));
        }
        auto keys = function.As<IRasterKeyProperties>();
        // Sets the property through the dataset form, so a band form that returned it would be
        // starting from the wrong set.
        ASSERT_EQ(S_OK, keys->SetProperty(L"Sensor", Variant(L"X")));
        if (c.form == Form::One || c.form == Form::OneOfBand) {
            Variant value;
            EXPECT_EQ(c.hr, c.form == Form::One ? keys->GetProperty(L"Sensor", &value)
                                                : keys->GetBandProperty(L"Sensor", c.band, &value));
            // A null expected value means that the getter succeeds with VT_EMPTY, which is how an
            // absent single property is reported.
            if (c.value) {
                ASSERT_EQ(VT_BSTR, value.vt);
                EXPECT_STREQ(c.value, value.bstrVal);
            } else {
                EXPECT_EQ(VT_EMPTY, value.vt);
            }
            continue;
        }
        ComPtr<IStringArray> names;
        ComPtr<IVariantArray> values;
        EXPECT_EQ(c.hr, c.form == Form::All ? keys->GetAllProperties(names.Put(), values.Put())
                                            : keys->GetAllBandProperties(c.band, names.Put(), values.Put()));
        LONG count = -1;
        // The arrays must exist even when the answer is S_FALSE, and the count below is read
        // through this pointer.
        ASSERT_TRUE(names);
        names->get_Count(&count);
        EXPECT_EQ(c.count, count);
    }
}

TEST_F(PythonAdapterTest, ASavedChainReopensFromItsFileAndReadsTheSamePixels)
{
    auto dataset = BindDataset(Function().Get(), DoublerArguments().Get());
    // Saves into the folder that holds the rasters. The script stays in its own folder, where the
    // reopened chain has to find it again.
    ASSERT_EQ(S_OK, dataset.As<IFunctionRasterDatasetImpl>()->SaveTo(L"doubled.afr", m_data.Workspace().Get()));
    // A new dataset object is opened from the file, so what it knows of function and arguments
    // comes from the saved form.
    auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, reopened->OpenFromFile(m_data.File(L"doubled.afr").c_str()));
    const auto planes = ReadAll(reopened.As<IFunctionRasterDataset2>().Get());
    ASSERT_EQ(1u, planes.size());
    // Comparing with Doubled, its invalid cells included, shows that the script ran again after
    // reopening; the fallback checkerboard would not match.
    ExpectPlane(planes[0], Doubled);
}

TEST_F(PythonAdapterTest, ScriptsThatFailGiveFailureCodesWithTheirMessages)
{
    // Each case says where the failure must surface. The read code is looked at only when binding
    // succeeds, so the cases that fail in Bind carry S_OK there without effect. The message is a
    // part of the error text, and the empty one in the last case is found in any text.
    const struct {
        const char* sentence;
        const char* script;  // nullptr: no file at all
        HRESULT bind;
        HRESULT read;
        const wchar_t* message;
        // "k" given as a variable whose value is a variable without value.
        bool variableOfEmptyVariable = false;
    } cases[] = {
        {"a missing script", nullptr, RASTER_E_MODULE_NOT_USABLE, S_OK, L"missing.py"},
        {"a syntax error", "class missing:\n    def parameters(self)\n", PYTHON_E_SCRIPT_FAILED, S_OK, L"SyntaxError"},
        {"a pixel method that raises",
         "class missing:\n    def parameters(self):\n        return [{'name': 'raster', 'dataType': 'raster'}]\n"
         "    def update_pixels(self, t, i, o):\n        raise RuntimeError('the pixels are out')\n",
         S_OK, RASTER_E_SCRIPT_UPDATE_PIXELS, L"the pixels are out"},
        {"a wrong shape",
         "import numpy as np\nclass missing:\n    def parameters(self):\n        return [{'name': 'raster', 'dataType': 'raster'}]\n"
         "    def update_pixels(self, t, i, o):\n        return {'pixels': np.zeros((2, 3))}\n",
         S_OK, RASTER_E_SCRIPT_UPDATE_PIXELS, L"returned pixels of shape (2, 3)"},
        {"a selection whose raster information is no raster's",
         "class missing:\n    def parameters(self):\n        return [{'name': 'raster', 'dataType': 'raster'}]\n"
         "    def select_inputs(self, t, s):\n        return {'raster': {'pixelType': 'U4'}}\n"
         "    def update_pixels(self, t, i, o):\n        return None\n",
         S_OK, RASTER_E_SCRIPT_SELECT_INPUTS, L"select_inputs of script"},
        {"a required scalar without value",
         "class missing:\n    def parameters(self):\n        return [{'name': 'k', 'dataType': 'numeric', 'required': True}]\n",
         RASTER_E_SCRIPT_SCALAR_ARGUMENTS, S_OK, L"k"},
        {"a required scalar whose variable holds a variable: that is its value",
         "class missing:\n    def parameters(self):\n        return [{'name': 'raster', 'dataType': 'raster'},"
         " {'name': 'k', 'dataType': 'numeric', 'required': True}]\n"
         "    def update_pixels(self, t, i, o):\n        return {'pixels': i['raster'].pixels}\n",
         S_OK, S_OK, L"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        // All cases use the file name missing.py and give no class name, so the adapter looks for
        // a class called "missing" in each. Without a script only the path is formed and no file
        // is written.
        const std::wstring path = c.script ? m_scripts.Write("missing.py", c.script) : (m_scripts.Path() / "missing.py").wstring();
        auto arguments = Arguments(path);
        // The raster is given in all cases, even where the script declares no such parameter, so a
        // case fails only for the reason it names.
        PutRaster(arguments.Get(), L"raster", L"input.tif");
        // Only the outer variable is unwrapped. Its value is the inner variable object, which
        // counts as a value although it holds none, so the required scalar "k" is satisfied and
        // binding succeeds.
        if (c.variableOfEmptyVariable) {
            auto outer = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
            auto inner = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
            outer->put_Value(Variant(QueryTo<IUnknown>(inner.Get()).Get()));
            arguments->PutValue(L"k", Variant(QueryTo<IUnknown>(outer.Get()).Get()));
        }
        auto function = Function();
        EXPECT_EQ(c.bind, function->Bind(arguments.Get()));
        if (c.bind == S_OK) {
            auto dataset = BindDataset(function.Get(), arguments.Get());
            ComPtr<IRaster> raster;
            dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put());
            auto size = Create<IPnt>(CLSID_Pnt);
            // An 8 x 8 block keeps the read small and also differs from the (2, 3) shape that the
            // wrong-shape script returns.
            size->SetCoords(8, 8);
            ComPtr<IPixelBlock> block;
            raster->CreatePixelBlock(size.Get(), block.Put());
            // Reads from a new point that has not been moved. A failure inside update_pixels or
            // select_inputs appears here as the HRESULT of the raster's Read, not of the
            // function's Bind.
            EXPECT_EQ(c.read, raster->Read(Create<IPnt>(CLSID_Pnt).Get(), block.Get()));
        }
        EXPECT_NE(std::wstring::npos, ErrorText().find(c.message)) << ErrorText().c_str();
        // Removing the file keeps the next case from finding this case's script. In the case that
        // wrote none, remove just returns false.
        std::filesystem::remove(m_scripts.Path() / "missing.py");
    }
}

// A list of rasters given as an object array or a variant array reaches the script as a list of
// blocks; binding opens its own list and leaves the argument's as it was.
TEST_F(PythonAdapterTest, AListOfRastersReachesTheScriptAndTheArgumentKeepsItsDatasets)
{
    const std::wstring script = m_scripts.Write("total.py", c_total);
    // The same two datasets go in once through IArray and once as variants in an IVariantArray.
    // The script itself asserts that it sees two entries either way.
    for (const CLSID& kind : {CLSID_Array, CLSID_VarArray}) {
        SCOPED_TRACE(kind == CLSID_Array ? "an object array" : "a variant array");
        // Kept as IUnknown so that the element read back at the end can be compared by address.
        const ComPtr<IUnknown> first = QueryTo<IUnknown>(OpenGeoTiff(m_data, L"input.tif").Get());
        const ComPtr<IUnknown> second = QueryTo<IUnknown>(OpenGeoTiff(m_data, L"other.tif").Get());
        ComPtr<IUnknown> list;
        if (kind == CLSID_Array) {
            auto objects = Create<IArray>(CLSID_Array);
            objects->Add(first.Get());
            objects->Add(second.Get());
            list = QueryTo<IUnknown>(objects.Get());
        } else {
            auto values = Create<IVariantArray>(CLSID_VarArray);
            values->Add(Variant(first.Get()));
            values->Add(Variant(second.Get()));
            list = QueryTo<IUnknown>(values.Get());
        }
        auto arguments = Arguments(script, L"Total");
        arguments->PutValue(L"stack", Variant(list.Get()));
        auto dataset = BindDataset(Function().Get(), arguments.Get());
        const auto planes = ReadAll(dataset.Get());
        ASSERT_EQ(1u, planes.size());
        // The y terms cancel, leaving 2x + 51: cell (0, 0) gives 1 + 50 = 51.
        ExpectPlane(planes[0], [](LONG x, LONG y) { return double(x + y + 1) + double(x - y + 50); });
        // Only the object array answers IArray, so the variant array skips this check. Finding the
        // first dataset itself in place shows that binding did not swap it for something it had
        // opened.
        if (auto objects = QueryTo<IArray>(list.Get())) {
            ComPtr<IUnknown> element;
            objects->get_Element(0, element.Put());
            EXPECT_EQ(first.Get(), element.Get());
        }
    }
}

// The JSON form names raster and raster-list parameters by the paths of their files.
TEST_F(PythonAdapterTest, PathsInTheJsonFormOpenAsRasters)
{
    const std::wstring input = m_data.File(L"input.tif"), other = m_data.File(L"other.tif");
    const struct {
        const char* says;
        std::wstring script;
        const wchar_t* className;
        std::wstring json;
        // The expected factor mirrors the "factor" in the JSON text. The list script has no such
        // parameter, so its case uses 1.0.
        double factor;
    } cases[] = {
        {"two raster parameters", m_scripts.Write("weighted.py", c_weightedSum), L"WeightedSum",
         L"{\"a\": \"" + input + L"\", \"b\": \"" + other + L"\", \"factor\": 2}", 2.0},
        {"a list of rasters", m_scripts.Write("total.py", c_total), L"Total",
         L"{\"stack\": [\"" + input + L"\", \"" + other + L"\"]}", 1.0},
    };
    // The paths are pasted into the JSON text as they are, which works as long as they hold no
    // quote or backslash.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
        ASSERT_EQ(S_OK, json->Parse(c.json.c_str()));
        auto arguments = Arguments(c.script, c.className);
        // Module and class name are set beforehand on the same object, so the JSON text only has
        // to supply the rasters and the scalar.
        ASSERT_EQ(S_OK, arguments.As<IRasterFunctionArguments2>()->FromJSON(json.As<IJSONObject>().Get(), nullptr));
        const auto planes = ReadAll(BindDataset(Function().Get(), arguments.Get()).Get());
        ASSERT_EQ(1u, planes.size());
        ExpectPlane(planes[0], [&](LONG x, LONG y) { return (double(x + y + 1) + double(x - y + 50)) * c.factor; });
    }
}

// Output bands that a later input lacks keep the validity the first input gave them.
TEST_F(PythonAdapterTest, BandsALaterInputLacksKeepTheMaskOfTheFirst)
{
    // The script returns pixels without a mask, so validity is decided by the adapter from the
    // inputs. It adds 1 because 0 is the NoData value: a valid pixel that came out as 0 would read
    // as invalid.
    const char* firstBands = R"PY(
class FirstBands:
    def parameters(self):
        return [{"name": "a", "dataType": "raster"}, {"name": "b", "dataType": "raster"}]

    def update_pixels(self, top_left, inputs, output):
        # One more than the input, so that no output pixel holds the NoData value.
        return {"pixels": inputs["a"].pixels + 1}
)PY";
    // The first band starts at 1 and so holds no NoData. The second is 0 in each fifth column,
    // which makes those cells invalid. Input "b" has one band only, so nothing in it corresponds
    // to the second output band.
    WriteGeoTiff(m_data, {L"two.tif", 40, 30, 2, PT_UCHAR, 0, 0, 10, 0.0,
                          [](LONG band, LONG x, LONG) { return band == 0 ? double(x + 1) : double(x % 5); }});
    const auto planes =
        ReadThrough(m_scripts.Write("first.py", firstBands), L"FirstBands", {{L"a", L"two.tif"}, {L"b", L"input.tif"}});
    ASSERT_EQ(2u, planes.size());
    ExpectPlane(planes[0], [](LONG x, LONG) { return double(x + 2); });
    // Column 5 holds 0 and must stay invalid; column 7 holds 2 and gives 3. A mask overwritten
    // from the one-band input would make column 5 valid.
    ExpectPlane(planes[1], [](LONG x, LONG) { return x % 5 == 0 ? NAN : double(x % 5 + 1); });
}

// With the composite option the script sees one input, "composite": the bands of every raster
// input in parameter order, a list's in element order.
TEST_F(PythonAdapterTest, CompositeRastersStackTheBandsOfEveryInputIntoOne)
{
    // The script asserts that "composite" is its only input and has 4 bands: two from "a" and one
    // from each of the two rasters in "b".
    const char* stacking = R"PY(
class Stack:
    def parameters(self):
        return [{"name": "a", "dataType": "raster"}, {"name": "b", "dataType": "rasters"}]

    def options(self, arguments):
        return {"compositeRasters": True}

    def update_raster_info(self, arguments, inputs, output):
        assert list(inputs) == ["composite"], list(inputs)
        assert inputs["composite"]["bandCount"] == 4, inputs["composite"]
        output["bandCount"] = 4
        output["pixelType"] = "float64"
        return output

    def update_pixels(self, top_left, inputs, output):
        return {"pixels": inputs["composite"].pixels.astype("float64")}
)PY";
    // The bands hold 0 to 39 and 100 to 139, so they cannot be mistaken for each other when their
    // order is checked.
    WriteGeoTiff(m_data, {L"two.tif", 40, 30, 2, PT_UCHAR, 0, 0, 10, std::nullopt,
                          [](LONG band, LONG x, LONG) { return double(band * 100 + x); }});
    auto arguments = Arguments(m_scripts.Write("stack.py", stacking), L"Stack");
    PutRaster(arguments.Get(), L"a", L"two.tif");
    auto list = Create<IArray>(CLSID_Array);
    list->Add(QueryTo<IUnknown>(OpenGeoTiff(m_data, L"input.tif").Get()).Get());
    list->Add(QueryTo<IUnknown>(OpenGeoTiff(m_data, L"other.tif").Get()).Get());
    arguments->PutValue(L"b", Variant(QueryTo<IUnknown>(list.Get()).Get()));
    const auto planes = ReadAll(BindDataset(Function().Get(), arguments.Get()).Get());
    ASSERT_EQ(4u, planes.size());
    // The four planes fix the order: both bands of "a" come first because it is declared first,
    // then input.tif and other.tif as they were added to the list.
    ExpectPlane(planes[0], [](LONG x, LONG) { return double(x); });
    ExpectPlane(planes[1], [](LONG x, LONG) { return double(100 + x); });
    ExpectPlane(planes[2], [](LONG x, LONG y) { return double(x + y + 1); });
    ExpectPlane(planes[3], [](LONG x, LONG y) { return double(x - y + 50); });
}

// A binding that fails part way leaves no script running on half-prepared inputs: reads answer
// the failure until a binding succeeds again.
TEST_F(PythonAdapterTest, AFailedBindingIsAnsweredByReadsUntilOneSucceeds)
{
    // Function, arguments and raster are kept through the whole test, so the later failures are
    // seen by a raster that was made under a good binding.
    auto function = Function();
    auto arguments = DoublerArguments();
    auto dataset = BindDataset(function.Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto size = Create<IPnt>(CLSID_Pnt);
    size->SetCoords(8, 8);
    ComPtr<IPixelBlock> block;
    raster->CreatePixelBlock(size.Get(), block.Put());
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    // This read succeeds first, which shows that the later failure comes from the rebinding and
    // not from the raster or the block.
    ASSERT_EQ(S_OK, raster->Read(topLeft.Get(), block.Get()));

    // Without its required raster the script's inputs cannot be prepared, so the binding stops
    // after the earlier one has already been given up.
    arguments->Remove(L"raster");
    EXPECT_EQ(RASTER_E_SCRIPT_PREPARE_RASTERS, function->Bind(arguments.Get()));
    // The same raster that could be read a moment ago now answers the code of the failed binding,
    // rather than pixels from the old one.
    EXPECT_EQ(RASTER_E_SCRIPT_PREPARE_RASTERS, raster->Read(topLeft.Get(), block.Get()));

    // An object the preparation makes that cannot be made fails it the same way.
    PutRaster(arguments.Get(), L"raster", L"input.tif");
    {
        // The replacement lasts for this block only. The raster argument is back in place, so the
        // failure comes from the class that cannot be created, and it has the same code.
        PlatformClassReplaced<CLSID_GenericRaster> none(&PlatformClassReplaced<CLSID_GenericRaster>::Missing);
        EXPECT_EQ(RASTER_E_SCRIPT_PREPARE_RASTERS, function->Bind(arguments.Get()));
    }

    // A good binding is enough to recover: the raster made at the start can be read again without
    // being created anew.
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    EXPECT_EQ(S_OK, raster->Read(topLeft.Get(), block.Get()));
}

// A script that moves the working folder in every method (and when its module loads) leaves the
// process where it was after each call.
TEST_F(PythonAdapterTest, AScriptThatChangesTheWorkingFolderLeavesTheProcessWhereItWas)
{
    // The folder changes at load time, in parameters, in update_raster_info and in update_pixels,
    // so binding as well as reading has to restore it.
    const auto script = m_scripts.Write("wanderer.py", R"PY(
import os

os.chdir("/")

class Wanderer:
    def parameters(self):
        os.chdir("/")
        return [{"name": "raster", "dataType": "raster", "required": True}]

    def update_raster_info(self, arguments, inputs, output):
        os.chdir("/")
        return output

    def update_pixels(self, top_left, inputs, output):
        os.chdir("/")
        return {"pixels": inputs["raster"].pixels}
)PY");
    // Taken before the script first runs, as loading the module already changes the folder.
    const auto before = std::filesystem::current_path();
    const auto planes = ReadThrough(script, L"Wanderer", {{L"raster", L"input.tif"}});
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [](LONG x, LONG y) { return double(x + y + 1); });
    // The working folder belongs to the whole process, so a change left behind would also affect
    // other code that uses relative paths.
    EXPECT_EQ(before, std::filesystem::current_path());
}

// With padding 2 the script gets blocks 4 cells larger each way, and the output raster's frame is
// the same after every read: the centre of each padded block is the input itself.
TEST_F(PythonAdapterTest, PaddedInputBlocksSurroundTheOutputBlock)
{
    // With padding 2 a block of 16 x 16 arrives as 20 x 20, two cells more on each side. The
    // script asserts that shape and cuts the margin off again, so it returns exactly the output
    // shape.
    const char* padded = R"PY(
class Padded:
    def parameters(self):
        return [{"name": "raster", "dataType": "raster"}]

    def options(self, arguments):
        return {"padding": 2}

    def update_pixels(self, top_left, inputs, output):
        block = inputs["raster"]
        bands, rows, columns = output["shape"]
        assert block.shape == (bands, rows + 4, columns + 4), (block.shape, output["shape"])
        return {"pixels": block.pixels[:, 2:-2, 2:-2]}
)PY";
    auto arguments = Arguments(m_scripts.Write("padded.py", padded), L"Padded");
    PutRaster(arguments.Get(), L"raster", L"input.tif");
    auto dataset = BindDataset(Function().Get(), arguments.Get());
    const auto planes = ReadAll(dataset.Get());
    ASSERT_EQ(1u, planes.size());
    // Cutting two cells from each side gives back the input unshifted. Padding added on one side
    // only would pass the shape check but move these values.
    ExpectPlane(planes[0], [](LONG x, LONG y) { return double(x + y + 1); });
}

// With sampling factor 0.5 the script gets each block at half the resolution, covering the same
// map rectangle: over a raster of 2 x 2 patches, repeating each coarse cell gives the raster back,
// and the output mask follows the coarse cell under each output cell (patches of NoData stay
// invalid patch by patch).
TEST_F(PythonAdapterTest, ASamplingFactorReadsInputBlocksOnACoarserGrid)
{
    // The asserted size is int(n * 0.5 + 0.8): 16 rows give int(8.8) = 8 and 15 give int(8.3) = 8,
    // so an odd size is rounded up. Repeating each cell twice may therefore give one row or column
    // too many, which the final slice removes.
    const char* coarse = R"PY(
class Coarse:
    def parameters(self):
        return [{"name": "raster", "dataType": "raster"}]

    def options(self, arguments):
        return {"samplingFactor": 0.5}

    def update_pixels(self, top_left, inputs, output):
        block = inputs["raster"]
        bands, rows, columns = output["shape"]
        assert block.shape == (bands, int(rows * 0.5 + 0.8), int(columns * 0.5 + 0.8)), (block.shape, output["shape"])
        # One more than the input, so that no output pixel holds the NoData value.
        return {"pixels": 1 + block.pixels.repeat(2, axis=1).repeat(2, axis=2)[:, :rows, :columns]}
)PY";
    const std::wstring script = m_scripts.Write("coarse.py", coarse);
    // Integer division gives the four cells of a 2 x 2 patch one value. The largest is 19 + 7 * 14
    // + 1 = 118, which fits a byte, and the smallest is 1, so no patch holds 0 by accident.
    auto patch = [](LONG x, LONG y) { return double(x / 2 + 7 * (y / 2) + 1); };
    // Marks each third patch along both axes, beginning with the one at the origin, so
    // neighbouring patches differ in validity and a mask shifted by a patch is noticed.
    auto hole = [](LONG x, LONG y) { return (x / 2 + y / 2) % 3 == 0; };
    const struct {
        const char* sentence;
        const wchar_t* file;
        bool holed;  // NoData 0 in every third patch
    } cases[] = {{"patches all valid", L"patches.tif", false}, {"patches with NoData", L"holed.tif", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto value = [&](LONG x, LONG y) { return c.holed && hole(x, y) ? 0.0 : patch(x, y); };
        // NoData is declared only for the file with holes; the other file has none, and all its
        // cells count as valid.
        WriteGeoTiff(m_data, {c.file, 40, 30, 1, PT_UCHAR, 0, 0, 10, c.holed ? std::optional(0.0) : std::nullopt,
                              [&](LONG, LONG x, LONG y) { return value(x, y); }});
        const auto planes = ReadThrough(script, L"Coarse", {{L"raster", c.file}});
        ASSERT_EQ(1u, planes.size());
        // The script adds 1: cell (2, 0) lies in a patch of value 2 and gives 3. Cell (0, 0) lies
        // in a hole and must be invalid in the second case only.
        ExpectPlane(planes[0], [&](LONG x, LONG y) { return c.holed && hole(x, y) ? NAN : value(x, y) + 1; });
    }
}

// A sampling factor that is no positive finite number, and a padding below 0, count as none; a
// factor or padding that gives blocks too large to count their cells fails the read.
TEST_F(PythonAdapterTest, OptionsBeyondTheirRangeReadAsNoneOrFailTheRead)
{
    // The word OPTIONS is a placeholder that each case replaces with its dictionary. The search is
    // case-sensitive, so neither the class Options nor the method options is hit.
    const std::string script = R"PY(
class Options:
    def parameters(self):
        return [{"name": "raster", "dataType": "raster"}]

    def options(self, arguments):
        return OPTIONS

    def update_pixels(self, top_left, inputs, output):
        return {"pixels": inputs["raster"].pixels}
)PY";
    // The last two cases are well-formed numbers whose blocks are far too large: padding of 2**31
    // - 1 on both sides of 16 columns no longer fits a 32-bit count. They bind without complaint
    // and fail on reading.
    const struct {
        const char* options;
        HRESULT expected;
    } cases[] = {
        {"{'samplingFactor': float('nan')}", S_OK}, {"{'samplingFactor': float('inf')}", S_OK},
        {"{'padding': -3}", S_OK},                  {"{'samplingFactor': 1e300}", E_INVALIDARG},
        {"{'padding': 2**31 - 1}", E_INVALIDARG},
    };
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        std::string text = script;
        text.replace(text.find("OPTIONS"), 7, c.options);
        // The counter gives each case a module file of its own, so no case can meet the code of an
        // earlier one.
        auto arguments = Arguments(m_scripts.Write("options" + std::to_string(++count) + ".py", text), L"Options");
        PutRaster(arguments.Get(), L"raster", L"input.tif");
        auto function = Function();
        auto dataset = BindDataset(function.Get(), arguments.Get());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset.Get())->CreateFullRaster(raster.Put()));
        auto block = MakeBlock(1, 16, 16, PT_UCHAR);
        auto topLeft = Create<IPnt>(CLSID_Pnt);
        topLeft->SetCoords(0, 0);
        // Calls the function's Read directly instead of going through the raster, so the HRESULT
        // under test is the function's own answer.
        ASSERT_EQ(c.expected, function->Read(topLeft.Get(), raster.Get(), block.As<IPixelBlock>().Get()));
        if (c.expected != S_OK)
            continue;
        const std::vector<double> pixels = Read(block.Get(), 0, 256);
        // The 256 values of the 16 x 16 block lie row by row: index 17 is column 1, row 1 and must
        // hold 1 + 1 + 1 = 3. An ignored option leaves the input unchanged.
        for (LONG n = 0; n < 256; ++n)
            ASSERT_EQ(n % 16 + n / 16 + 1, pixels[static_cast<size_t>(n)]) << "pixel " << n;
    }
}

// The example shipped with the library: NDVI in numpy over a two-band raster.
TEST_F(PythonAdapterTest, TheShippedNdviExampleComputesNdvi)
{
    const char* data = std::getenv("TOVI_TEST_DATA");
    // The example is found relative to the test data folder, so without the variable the test is
    // skipped rather than failed.
    if (!data)
        GTEST_SKIP() << "TOVI_TEST_DATA names the test data (ctest sets it)";
    const auto example = std::filesystem::path(data) / ".." / ".." / "examples" / "python" / "ndvi.py";
    // The first band serves as red, from 1 to 20, and the second as near infrared, from 2 to 29.
    // Their sum is at least 3, so the index has no division by zero.
    WriteGeoTiff(m_data, {L"bands.tif", 20, 10, 2, PT_USHORT, 0, 0, 10, std::nullopt,
                          [](LONG band, LONG x, LONG y) { return band == 0 ? double(x + 1) : double(3 * y + 2); }});
    auto arguments = Arguments(example.wstring(), L"NDVI");
    PutRaster(arguments.Get(), L"raster", L"bands.tif");
    auto dataset = BindDataset(Function().Get(), arguments.Get());
    const auto planes = ReadAll(dataset.Get());
    ASSERT_EQ(1u, planes.size());
    // Cell (0, 0) has red 1 and near infrared 2 and gives 1 / 3. Such quotients have no exact
    // binary form, hence the tolerance.
    ExpectPlane(planes[0], [](LONG x, LONG y) {
        const double red = x + 1, nir = 3 * y + 2;
        return (nir - red) / (nir + red);
    }, 1e-6);
}

// "AllowQuickOpen" stays out of the stream and XML forms but in the JSON form, and the object
// keeps it either way; the XML form names the module relative to the base path.
TEST_F(PythonAdapterTest, PersistedFormsKeepQuickOpenOnlyInJson)
{
    auto arguments = Arguments(m_scripts.Write("doubler.py", c_doubler), L"Doubler");
    arguments->PutValue(L"AllowQuickOpen", Variant(LONG(1), VT_I4));
    // The base path is the script's folder, which is what reduces the module to the bare
    // "doubler.py" expected in the XML text below.
    arguments.As<IRelativePathSupport>()->put_BasePath(m_scripts.Path().wstring().c_str());

    auto stream = Create<IStream>(CLSID_MemoryStream);
    ASSERT_EQ(S_OK, arguments.As<IPersistStream>()->Save(stream.Get(), FALSE));
    // Saving leaves the stream's position behind the written data, so it has to go back to the
    // start before loading.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    auto fromStream = Create<IRasterFunctionArguments>(CLSID_PythonAdapterFunctionArguments);
    ASSERT_EQ(S_OK, fromStream.As<IPersistStream>()->Load(stream.Get()));
    Variant quick;
    // S_FALSE is the answer for a name that is not there. The next line asks the saved object
    // itself, which must still hold the value after Save.
    EXPECT_EQ(S_FALSE, fromStream->GetValue(L"AllowQuickOpen", &quick));
    EXPECT_EQ(S_OK, arguments->GetValue(L"AllowQuickOpen", &quick));

    BString xml;
    ASSERT_EQ(S_OK, SaveAsXmlString(arguments.Get(), L"Value", &xml));
    const std::wstring text(xml);
    EXPECT_EQ(std::wstring::npos, text.find(L"AllowQuickOpen"));
    // The angle brackets are part of the searched text, so an absolute path that merely ends in
    // doubler.py would not match.
    EXPECT_NE(std::wstring::npos, text.find(L">doubler.py<")) << text;

    auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
    ASSERT_EQ(S_OK, arguments.As<IJSONRasterSerialize>()->SerializeJSONObject(json.Get()));
    VARIANT_BOOL found = VARIANT_FALSE;
    json->Exists(L"AllowQuickOpen", &found);
    EXPECT_EQ(VARIANT_TRUE, found);
}

// The module moves with its file or with a folder above it (whole components, in any letter
// case); a move that names neither leaves it where it was, and lists of different lengths are
// refused.
TEST_F(PythonAdapterTest, TheModuleIsAnItemPathThatMovesWithItsFolder)
{
    const std::wstring folder = m_scripts.Path().wstring();
    // No file is written at this place. Listing and replacing work on the path as text and do not
    // need the module to exist.
    const std::wstring module = folder + L"/sub/doubler.py";
    ComPtr<IStringArray> paths;
    ASSERT_EQ(S_OK, Arguments(module, L"Doubler").As<IItemPaths>()->GetPaths(paths.Put()));
    BString first;
    paths->get_Element(0, &first);
    EXPECT_EQ(module, std::wstring(first));

    // Each case gives parallel lists of old and new paths. "/su" is a prefix of the text "/sub"
    // but not a whole folder name, so it must not apply, and the next pair gets its turn. "/SUB/"
    // also shows that a trailing slash does no harm.
    const struct {
        const char* says;
        std::vector<std::wstring> from;
        std::vector<std::wstring> to;
        HRESULT hr;
        std::wstring expected;
    } cases[] = {
        {"no pair applies (not a whole component)", {folder + L"/su"}, {L"/elsewhere"}, S_OK, module},
        {"the file itself", {module}, {L"/moved/renamed.py"}, S_OK, L"/moved/renamed.py"},
        {"a folder above, after a pair that does not apply", {folder + L"/su", folder + L"/sub"},
         {L"/elsewhere", L"/moved"}, S_OK, L"/moved/doubler.py"},
        {"a folder above in other letter case", {folder + L"/SUB/"}, {L"/moved"}, S_OK, L"/moved/doubler.py"},
        {"lists of different lengths", {folder + L"/sub", folder}, {L"/moved"}, E_INVALIDARG, module},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        auto arguments = Arguments(module, L"Doubler");
        auto from = Create<IStringArray>(CLSID_StrArray);
        auto to = Create<IStringArray>(CLSID_StrArray);
        for (const auto& path : c.from)
            from->Add(path.c_str());
        for (const auto& path : c.to)
            to->Add(path.c_str());
        // The refused case has two old paths and one new one. Its first pair would apply, yet the
        // module must stay unchanged, so the lengths have to be compared before anything is
        // replaced.
        EXPECT_EQ(c.hr, arguments.As<IItemPaths>()->ReplacePaths(from.Get(), to.Get()));
        BString moved;
        arguments.As<IPythonAdapterFunctionArguments>()->get_PythonModule(&moved);
        EXPECT_EQ(c.expected, std::wstring(moved));
    }
}

// The module as an item path, as the options ask: the file or its folder, only while missing, and
// nothing for arguments without a module or with a module refused as untrusted.
TEST_F(PythonAdapterTest, ItemPathsReportTheModuleAsTheOptionsAsk)
{
    const std::wstring folder = m_scripts.Path().wstring();
    const std::wstring present = m_scripts.Write("doubler.py", c_doubler);
    // The folder "gone" does not exist either, so the missing-only listing still reports an entry
    // when folders are asked for.
    const std::wstring missing = folder + L"/gone/missing.py";
    // Each row combines one module with the two options. An empty expected list goes with S_OK in
    // each case: having nothing to report is not an error.
    const struct {
        const char* sentence;
        std::wstring module;  // empty: none
        bool untrusted;
        bool missingOnly;
        bool folders;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"the defaults", present, false, false, false, {present}},
        {"missing only, the file exists", present, false, true, false, {}},
        {"missing only, the file is gone", missing, false, true, false, {missing}},
        {"folders", present, false, false, true, {folder}},
        {"folders of a missing file", missing, false, true, true, {folder + L"/gone"}},
        {"no module", L"", false, false, false, {}},
        {"an untrusted module", present, true, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto arguments = Create<IRasterFunctionArguments>(CLSID_PythonAdapterFunctionArguments);
        // With an empty path the setter is not called, so the arguments are tested as they are
        // when no module was ever set.
        if (!c.module.empty())
            arguments.As<IPythonAdapterFunctionArguments>()->put_PythonModule(c.module.c_str());
        // Set in each case, with false where the module is not to be refused. The module is an
        // absolute path, which is what blocking turns down.
        arguments->PutValue(RasterDB::c_name_BlockUntrustedModules, Variant(c.untrusted));
        auto options = Create<IItemPathsOptions>(CLSID_ItemPathsOptions);
        options->put_MissingOnly(c.missingOnly ? VARIANT_TRUE : VARIANT_FALSE);
        options->put_Folders(c.folders ? VARIANT_TRUE : VARIANT_FALSE);
        ComPtr<IStringArray> paths;
        ASSERT_EQ(S_OK, arguments.As<IItemPaths2>()->GetPathsEx(options.Get(), paths.Put()));
        std::vector<std::wstring> listed;
        LONG count = 0;
        paths->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            BString path;
            paths->get_Element(i, &path);
            listed.emplace_back(path);
        }
        EXPECT_EQ(c.expected, listed);
        // GetPaths is the listing with the options' defaults.
        if (!c.missingOnly && !c.folders) {
            // Runs only where both options are off, as only then must the two listings agree.
            ComPtr<IStringArray> plain;
            ASSERT_EQ(S_OK, arguments.As<IItemPaths2>()->GetPaths(plain.Put()));
            LONG plainCount = -1;
            plain->get_Count(&plainCount);
            EXPECT_EQ(count, plainCount);
        }
    }
    auto arguments = Arguments(present);
    ComPtr<IStringArray> paths;
    // A null options object is an invalid argument, while a null place for the result is
    // E_POINTER, so callers can tell the two mistakes apart.
    EXPECT_EQ(E_INVALIDARG, arguments.As<IItemPaths2>()->GetPathsEx(nullptr, paths.Put()));
    EXPECT_EQ(E_POINTER, arguments.As<IItemPaths2>()->GetPathsEx(Create<IItemPathsOptions>(CLSID_ItemPathsOptions).Get(), nullptr));
}

// A preloaded input reaches the script's description of the output as the whole raster's pixels,
// under its own name even when an input before it is not preloaded.
TEST_F(PythonAdapterTest, PreloadedPixelsReachTheScriptUnderTheirInputsName)
{
    // The script asserts that "a" has no block and that "b" brings all of its 1 x 30 x 40 cells.
    // It keeps the last cell as an offset, so the value seen during binding shows up later in the
    // pixels.
    const char* preloading = R"PY(
class Offset:
    def parameters(self):
        return [{"name": "a", "dataType": "raster"},
                {"name": "b", "dataType": "raster", "preloadPixels": True}]

    def update_raster_info(self, arguments, inputs, output):
        assert inputs["a"]["block"] is None, inputs["a"]["block"]
        whole = inputs["b"]["block"]
        assert whole.shape == (1, 30, 40), whole.shape
        self.offset = float(whole.pixels[0, -1, -1])
        output["pixelType"] = "float64"
        return output

    def update_pixels(self, top_left, inputs, output):
        return {"pixels": inputs["a"].pixels + self.offset}
)PY";
    // The inputs have different last cells, 69 in "a" and 60 in "b", so pixels handed over under
    // the wrong name would also give a different offset.
    const auto planes =
        ReadThrough(m_scripts.Write("offset.py", preloading), L"Offset", {{L"a", L"input.tif"}, {L"b", L"other.tif"}});
    ASSERT_EQ(1u, planes.size());
    // The last cell of "b" holds 39 - 29 + 50.
    ExpectPlane(planes[0], [](LONG x, LONG y) { return double(x + y + 1) + 60.0; });
}

// Raster information that the script gives with an input's selection reshapes that input's read:
// here every block reads the raster's top-left 4 x 3 cells as float64, and the output raster is
// the same after each read.
TEST_F(PythonAdapterTest, RasterInformationInASelectionReshapesTheInputsRead)
{
    // The window covers 4 x 3 cells of size 10: x from 0 to 40, and y from 270 to 300 at the top
    // of a raster 300 units high. It is the same for each block, whatever place the block is read
    // from.
    const char* windowed = R"PY(
import numpy as np

class Window:
    def parameters(self):
        return [{"name": "raster", "dataType": "raster"}]

    def update_raster_info(self, arguments, inputs, output):
        output["pixelType"] = "float64"
        return output

    def select_inputs(self, top_left, shape):
        return {"raster": {"extent": (0, 270, 40, 300), "width": 4, "height": 3, "pixelType": "float64",
                           "spatialReference": 32633}}

    def update_pixels(self, top_left, inputs, output):
        block = inputs["raster"]
        assert block.shape == (1, 3, 4) and block.bands[0].dtype == np.float64, (block.shape, block.bands[0].dtype)
        return {"pixels": np.full(output["shape"], block.pixels.sum())}
)PY";
    auto arguments = Arguments(m_scripts.Write("window.py", windowed), L"Window");
    PutRaster(arguments.Get(), L"raster", L"input.tif");
    auto dataset = BindDataset(Function().Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    // Reads with several blocks, since a frame or corner changed by one read would show in the
    // blocks after it.
    const auto planes = ReadRaster(raster.Get(), 16);
    ASSERT_EQ(1u, planes.size());
    // The sum of x + y + 1 over x < 4, y < 3.
    ExpectPlane(planes[0], [](LONG, LONG) { return 42.0; });
    // The window of 4 x 3 belongs to the input's read only. The output raster must still be 40 x
    // 30, with the float64 type that the script's update_raster_info gave it.
    auto props = raster.As<IRasterProps>();
    LONG width = 0, height = 0;
    rstPixelType pixelType = PT_UNKNOWN;
    props->get_Width(&width);
    props->get_Height(&height);
    props->get_PixelType(&pixelType);
    EXPECT_EQ(40, width);
    EXPECT_EQ(30, height);
    EXPECT_EQ(PT_DOUBLE, pixelType);
}

// What one raster-information update changes: the read's size and type and the raster's frame,
// and a new corner at (0, 0) only for an extent with a size; the caller's corner is never moved.
TEST_F(PythonAdapterTest, RasterInformationUpdatesTheReadAsItsEntriesSay)
{
    // The extent measures 100 x 50 units, so together with a size of 10 x 5 it describes square
    // cells of 10.
    auto extent = Create<IEnvelope>(CLSID_Envelope);
    extent->PutCoords(100, 100, 200, 150);
    // The corner moves only if extent, width and height are all given. The other two cases each
    // lack one of these and must keep the caller's corner.
    const struct {
        const char* sentence;
        bool withExtent;
        LONG width;  // 0: no entry
        LONG height;
        bool movesCorner;
    } cases[] = {
        {"an extent with a size", true, 10, 5, true},
        {"an extent without a height", true, 10, 0, false},
        {"a size without an extent", false, 10, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        ComPtr<IRaster> raster;
        OpenGeoTiff(m_data, L"input.tif").As<IRasterDataset2>()->CreateFullRaster(raster.Put());
        auto props = raster.As<IRasterProps>();
        auto info = Create<IPropertySet>(CLSID_PropertySet);
        // The pixel type is given in each case, so it has to take effect whether or not extent and
        // size are complete.
        info->SetProperty(RasterDB::c_name_PAF_RasterInfo_PixelType, Variant(LONG(PT_FLOAT), VT_I4));
        if (c.withExtent)
            info->SetProperty(RasterDB::c_name_PAF_RasterInfo_Extent, Variant(QueryTo<IUnknown>(extent.Get()).Get()));
        if (c.width)
            info->SetProperty(RasterDB::c_name_PAF_RasterInfo_Width, Variant(c.width, VT_I4));
        if (c.height)
            info->SetProperty(RasterDB::c_name_PAF_RasterInfo_Height, Variant(c.height, VT_I4));
        auto caller = Create<IPnt>(CLSID_Pnt);
        caller->SetCoords(16, 8);
        // Starts as a second reference to the caller's point. The update may put a new point into
        // this variable, and comparing the two pointers afterwards tells whether it did.
        ComPtr<IPnt> corner = caller;
        LONG width = 16, height = 16;
        rstPixelType pixelType = PT_UCHAR;
        ASSERT_EQ(S_OK, PythonAdapterFunction::UpdateRasterProps(props.Get(), info.Get(), &corner, &width, &height, &pixelType));
        EXPECT_EQ(PT_FLOAT, pixelType);
        // An entry that is absent leaves the incoming value alone: without a height the 16 passed
        // in must come back.
        EXPECT_EQ(c.width ? c.width : 16, width);
        EXPECT_EQ(c.height ? c.height : 16, height);
        double x = -1, y = -1;
        corner->QueryCoords(&x, &y);
        EXPECT_EQ(c.movesCorner, corner.Get() != caller.Get());
        EXPECT_EQ(c.movesCorner ? 0.0 : 16.0, x);
        // Checks the caller's own point after the update. Moving it in place would also change the
        // position that the caller goes on using.
        caller->QueryCoords(&x, &y);
        EXPECT_EQ(16.0, x);
        LONG rasterWidth = 0;
        props->get_Width(&rasterWidth);
        EXPECT_EQ(c.width ? c.width : 40, rasterWidth);
    }
    ComPtr<IPnt> corner;
    LONG width = 0, height = 0;
    rstPixelType pixelType = PT_UCHAR;
    // Null raster properties are an error, whereas null information, tried below on a real raster,
    // means nothing to change and answers S_FALSE.
    EXPECT_EQ(E_INVALIDARG, PythonAdapterFunction::UpdateRasterProps(nullptr, nullptr, &corner, &width, &height, &pixelType));
    ComPtr<IRaster> raster;
    OpenGeoTiff(m_data, L"input.tif").As<IRasterDataset2>()->CreateFullRaster(raster.Put());
    EXPECT_EQ(S_FALSE, PythonAdapterFunction::UpdateRasterProps(raster.As<IRasterProps>().Get(), nullptr, &corner, &width,
                                                                &height, &pixelType));
}

// A function loaded from a stream keeps the description of its last binding: when its script is
// gone, it shows a checkerboard of that description and leaves a warning.
TEST_F(PythonAdapterTest, AFunctionWhoseScriptIsGoneShowsACheckerboardOfItsStoredDescription)
{
    auto arguments = DoublerArguments();
    auto function = Function();
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    auto stream = Create<IStream>(CLSID_MemoryStream);
    // The function is saved after a successful binding, because it is the description from that
    // binding that the reloaded function falls back on.
    ASSERT_EQ(S_OK, function.As<IPersistStream>()->Save(stream.Get(), FALSE));
    // The script is removed before the reloaded function binds for the first time, so only the
    // stored description can make that binding succeed.
    std::filesystem::remove(m_scripts.Path() / "doubler.py");

    auto reloaded = Function();
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(S_OK, reloaded.As<IPersistStream>()->Load(stream.Get()));
    {
        // The recorder covers just this one binding, so the check for exactly one entry is not
        // disturbed by messages from other steps.
        ServerLogRecorder log;
        ASSERT_EQ(S_OK, reloaded->Bind(arguments.Get()));
        EXPECT_EQ(1, log.Count(2, L"PythonAdapterFunction", 80020));
        ASSERT_EQ(1u, log.entries.size());
        EXPECT_NE(std::wstring::npos, log.entries[0].text.find(L"doubler.py"));
    }
    // The binding returned S_OK and still left error text for the thread: success together with
    // this message is how the fallback is reported.
    EXPECT_NE(std::wstring::npos, ErrorText().find(L"stored description")) << ErrorText().c_str();
    // Quick opening takes the stored description even while the script is there.
    m_scripts.Write("doubler.py", "raise RuntimeError('quick opening ran the script')\n");
    // The script now raises as soon as it is loaded, so a binding that ran it could not succeed.
    // Quick opening has to avoid loading it altogether.
    arguments->PutValue(L"AllowQuickOpen", Variant(LONG(1), VT_I4));
    ASSERT_EQ(S_OK, reloaded->Bind(arguments.Get())) << ErrorText().c_str();
    auto dataset = BindDataset(reloaded.Get(), arguments.Get());
    // A block size of 64 covers the whole 40 x 30 raster in one block. With blocks of 16 the
    // pattern would start anew in each, and no square would reach its edge at 32.
    const auto planes = ReadAll(dataset.Get(), 64);
    ASSERT_EQ(1u, planes.size());
    // Squares of 32 pixels in two colours, counted from the block's corner.
    EXPECT_EQ(planes[0].At(0, 0), planes[0].At(31, 0));
    // Columns 0 to 31 belong to one square, and column 32 is the first of the next.
    EXPECT_NE(planes[0].At(0, 0), planes[0].At(32, 0));

    // Refusing untrusted modules guards the code that would run: a binding that runs none shows
    // the stored description as before, and only one that would load the script is refused.
    const std::string marker = (m_scripts.Path() / "ran").string();
    arguments->PutValue(RasterDB::c_name_BlockUntrustedModules, Variant(true));
    const struct {
        const char* sentence;
        bool quickOpen;
        bool scriptThere;
        HRESULT expected;
    } cases[] = {
        {"quick opening with the script there", true, true, S_OK},
        {"the script there and no quick opening", false, true, RASTER_E_MODULE_UNTRUSTED},
        {"the script removed", false, false, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        if (c.scriptThere)
            m_scripts.Write("doubler.py", "open(r'" + marker + "', 'w').close()\n" + c_doubler);
        else
            std::filesystem::remove(m_scripts.Path() / "doubler.py");
        arguments->PutValue(L"AllowQuickOpen", Variant(LONG(c.quickOpen), VT_I4));
        EXPECT_EQ(c.expected, reloaded->Bind(arguments.Get()));
        std::wstring source;
        // A binding that falls back returns S_OK but leaves the stored-description code as the
        // thread's error. A refused binding leaves the same code it returned.
        EXPECT_EQ(c.expected == S_OK ? RASTER_E_USING_STORED_DESCRIPTION : c.expected, ThreadError(&source));
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

// With "BlockUntrustedModules", a module named by an absolute path is refused before any of its
// code runs, by binding and by the queries of the arguments alike.
TEST_F(PythonAdapterTest, AnUntrustedModuleIsRefusedBeforeItRuns)
{
    const std::string marker = (m_scripts.Path() / "ran").string();
    // Creating the marker is the script's first statement, so a refusal that came only after
    // loading would be noticed.
    auto arguments = Arguments(m_scripts.Write("untrusted.py", "open(r'" + marker + "', 'w').close()\n" + c_doubler), L"Doubler");
    PutRaster(arguments.Get(), L"raster", L"input.tif");
    arguments->PutValue(RasterDB::c_name_BlockUntrustedModules, Variant(true));
    EXPECT_EQ(RASTER_E_MODULE_UNTRUSTED, Function()->Bind(arguments.Get()));
    ComPtr<IUnknown> descriptions;
    // The parameter descriptions come from the script's own parameters method, so this query would
    // also have to load the module and must refuse just as Bind does.
    EXPECT_EQ(RASTER_E_MODULE_UNTRUSTED, arguments.As<IPythonAdapterFunctionArguments>()->get_ParameterInfo(descriptions.Put()));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// A host that opens chains from others names the folders whose modules may run: a module outside
// them is refused before any of its code runs; unset, every module runs as before.
TEST_F(PythonAdapterTest, AHostRunsOnlyModulesOfTheFoldersItTrusts)
{
    const std::string marker = (m_scripts.Path() / "ran").string();
    // A second, separate folder that can be trusted without covering the scripts of this test.
    ScriptFolder elsewhere;
    const struct {
        const char* sentence;
        // An empty string and no value are different settings: with an empty string the variable
        // is set and trusts no folder, while nullopt removes it and lifts the restriction. The
        // third case has two colons in a row, so an empty element must not hide the folder after
        // it.
        std::optional<std::string> trusted;
        HRESULT expected;
    } cases[] = {
        {"no folder trusted", std::string(), RASTER_E_MODULE_UNTRUSTED},
        {"another folder trusted", elsewhere.Path().string(), RASTER_E_MODULE_UNTRUSTED},
        {"its folder among others", elsewhere.Path().string() + "::" + m_scripts.Path().string(), S_OK},
        {"no setting", std::nullopt, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        if (c.trusted)
            setenv("TOVI_PYTHON_TRUSTED_FOLDERS", c.trusted->c_str(), 1);
        else
            unsetenv("TOVI_PYTHON_TRUSTED_FOLDERS");
        // A module runs once a process: each case names a module of its own.
        const std::wstring script = m_scripts.Write(std::string("named") + std::to_string(&c - cases) + ".py",
                                                    "open(r'" + marker + "', 'w').close()\n" + c_doubler);
        auto arguments = Arguments(script, L"Doubler");
        PutRaster(arguments.Get(), L"raster", L"input.tif");
        EXPECT_EQ(c.expected, Function()->Bind(arguments.Get()));
        // Binding must run the module exactly when it succeeds, so the marker is checked in both
        // directions.
        EXPECT_EQ(c.expected == S_OK, std::filesystem::exists(marker));
        // Removes the marker so that the next case starts without it. Where the script was refused
        // there is no file, and remove just returns false.
        std::filesystem::remove(marker);
    }
    // The environment belongs to the process, so a setting left here would also govern the tests
    // that run later in it.
    unsetenv("TOVI_PYTHON_TRUSTED_FOLDERS");
}

TEST_F(PythonAdapterTest, EightThreadsReadingTheirOwnChainsGiveThePixelsOfOne)
{
    // Sized before the threads start, so the vector does not move its elements, and each thread
    // writes only the element of its own index. No lock is needed for that.
    std::vector<std::vector<Plane>> results(8);
    std::vector<std::thread> threads;
    // Written once before any thread runs, so the threads share a finished file and none of them
    // writes it.
    const std::wstring script = m_scripts.Write("doubler.py", c_doubler);
    // The index is captured by value because the loop changes its variable while the threads
    // already run. The rest is captured by reference and outlives them, as they are joined below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            auto arguments = Arguments(script, L"Doubler");
            PutRaster(arguments.Get(), L"raster", L"input.tif");
            auto dataset = BindDataset(Function().Get(), arguments.Get());
            results[t] = ReadAll(dataset.Get());
        });
    // All threads must have ended before the results are read, as nothing else orders their writes
    // with the checks below.
    for (auto& thread : threads)
        thread.join();
    for (const auto& planes : results) {
        ASSERT_EQ(1u, planes.size());
        ExpectPlane(planes[0], Doubled);
    }
}

// Module paths: the home marker in any case, untrusted paths, and paths that climb out of home.
TEST(PythonAdapterFunctionConstruction, AnArrayThatCannotBeMadeFailsTheFunctionWithThatCode)
{
    // The pointer is local and released on return, so only the HRESULT leaves the lambda and no
    // function stays alive between the steps.
    const auto created = [] {
        ComPtr<IUnknown> function;
        return CoCreateInstance(CLSID_PythonAdapterFunction, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                function.PutVoid());
    };
    {
        PlatformClassReplaced<CLSID_StrArray> none(&PlatformClassReplaced<CLSID_StrArray>::Missing);
        // The code of the class that could not be made must come through creation unchanged, not
        // as some general failure.
        EXPECT_EQ(REGDB_E_CLASSNOTREG, created());
    }
    {
        PlatformClassReplaced<CLSID_Array> none(&PlatformClassReplaced<CLSID_Array>::Missing);
        EXPECT_EQ(REGDB_E_CLASSNOTREG, created());
    }
    EXPECT_EQ(S_OK, created());
}

TEST(PythonModulePathsTest, PathsResolveAgainstTheHomeFolderOrAreRefused)
{
    ScriptFolder home;
    ScriptFolder outside;
    std::filesystem::create_directory(home.Path() / "rf");
    // By its text a path through this link stays under home, but its target lies in the other
    // folder. Only a check that follows links can tell.
    std::filesystem::create_symlink(outside.Path(), home.Path() / "rf" / "escape");
    // Home is the subfolder "rf" rather than the script folder itself, so that there is a place
    // next to it for the paths that climb out.
    setenv("TOVI_RASTER_FUNCTIONS_HOME", (home.Path() / "rf").c_str(), 1);
    const std::wstring root = (home.Path() / "rf").wstring();
    // While blocking, only paths behind the marker are accepted, and an absolute path is refused
    // even if it lies in home. The sibling case resolves to a folder "rf-evil", whose path begins
    // with the text of home, so comparing plain prefixes would wrongly accept it. A refused case
    // yields no path.
    const struct {
        const char* sentence;
        std::wstring module;
        bool blocking;
        HRESULT expected;
        std::wstring resolved;
    } cases[] = {
        {"the marker in another case", L"$HOME/a.py", true, S_OK, root + L"/a.py"},
        {"an absolute path while blocking", root + L"/a.py", true, RASTER_E_MODULE_UNTRUSTED, L""},
        {"an absolute path without blocking", root + L"/a.py", false, S_OK, root + L"/a.py"},
        {"climbing out of home", L"$home/../b.py", true, RASTER_E_MODULE_UNTRUSTED, L""},
        {"a link out of home", L"$home/escape/c.py", true, RASTER_E_MODULE_UNTRUSTED, L""},
        {"a sibling folder sharing the prefix", L"$home/../rf-evil/d.py", true, RASTER_E_MODULE_UNTRUSTED, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto arguments = Create<IPythonAdapterFunctionArguments>(CLSID_PythonAdapterFunctionArguments);
        arguments->put_PythonModule(c.module.c_str());
        // The switch is an ordinary named value, so it is set through the other interface of the
        // same arguments object.
        QueryTo<IRasterFunctionArguments>(arguments.Get())
            ->PutValue(RasterDB::c_name_BlockUntrustedModules, Variant(c.blocking));
        BString path;
        EXPECT_EQ(c.expected, GetAbsoluteModulePath(arguments.Get(), true, &path));
        // A refused module may leave the string null, and a std::wstring must not be built from a
        // null pointer, so null is turned into empty text first.
        EXPECT_EQ(c.resolved, std::wstring(path ? static_cast<const wchar_t*>(path) : L""));
    }
    // A module under home is written behind the marker.
    auto arguments = Create<IPythonAdapterFunctionArguments>(CLSID_PythonAdapterFunctionArguments);
    // The opposite direction: an absolute path under home becomes "$home" followed by the rest, so
    // a stored path no longer depends on where home lies.
    arguments->put_PythonModule((root + L"/sub/e.py").c_str());
    BString relative;
    EXPECT_EQ(S_OK, GetRelativeModulePath(arguments.Get(), &relative));
    EXPECT_STREQ(L"$home/sub/e.py", relative);
    // Later tests in this process must not resolve their paths against a folder that is deleted
    // with this test.
    unsetenv("TOVI_RASTER_FUNCTIONS_HOME");
}

}  // namespace
