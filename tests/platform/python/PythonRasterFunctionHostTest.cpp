// The Python host: loading script classes by path, the protocol's operations as property sets,
// arrays and pixel blocks, and scripts that fail or break the protocol.
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/python/PythonHostTestSupport.h"
#include "tests/platform/raster/PixelBlockTestSupport.h"

#include <cstdlib>
#include <thread>

namespace {

// Drives Python script classes through the host's COM interface: a test writes a script to its own
// temporary folder, loads a class from it by path, then calls operations and checks what comes
// back as property sets, arrays or pixel blocks. LoadClass has to succeed before the operations
// can run. Loaded modules are shared by the hosts of a process, so a load's result depends on
// earlier loads of the same file. This script serves most tests; its methods return values that
// show how arguments were converted on the way in and results on the way out.
const char* const c_doubler = R"PY(
import numpy as np

class Doubler:
    def attributes(self):
        return {"name": "Doubler", "description": "Doubles its input"}

    def parameters(self):
        return [{"name": "raster", "dataType": "raster", "required": True},
                {"name": "factor", "dataType": "numeric", "value": 2.0}]

    def options(self, arguments):
        return {"maskUpdated": True, "extractBands": [2, 0], "factorSeen": arguments.get("factor"),
                "countSeen": arguments.get("count") + 1}

    def update_raster_info(self, arguments, inputs, output):
        output["pixelType"] = np.float64
        output["bandCount"] = inputs["raster"]["bandCount"]
        return output

    def select_inputs(self, top_left, shape):
        return ["raster"] if top_left[0] == 0 else []

    def update_pixels(self, top_left, inputs, output):
        block = inputs["raster"]
        assert not block.bands[0].flags.owndata and not block.bands[0].flags.writeable
        pixels = block.pixels * 2
        return {"pixels": pixels, "mask": block.mask & (pixels > 2)}

    def update_key_metadata(self, names, band, properties):
        properties["SensorName"] = "doubled"
        properties.pop("CloudCover", None)
        properties["band"] = band
        return properties
)PY";

// The framework builds a new fixture for each test, so a script that one test rewrites, or a file
// it adds, does not reach another test's folder.
class PythonHostTest : public testing::Test {
protected:
    // Must stay declared before the path below, whose initialiser writes into this folder; members
    // are initialised in order of declaration.
    ScriptFolder folder;
    std::wstring doubler = folder.Write("doubler.py", c_doubler);
};

TEST_F(PythonHostTest, ModulesLoadOncePerProcessUntilTheirFileChanges)
{
    auto first = MakeHost();
    EXPECT_EQ(S_OK, LoadScript(first.Get(), doubler, L"Doubler"));
    auto second = MakeHost();
    // A second host loading the unchanged file gets S_FALSE: the load succeeded, but the module
    // was already there.
    EXPECT_EQ(S_FALSE, LoadScript(second.Get(), doubler, L"Doubler"));
    // The added Python comment alters the file but not the class, so the S_OK that follows can
    // only come from loading the module again.
    folder.Write("doubler.py", std::string(c_doubler) + "\n# changed\n");
    EXPECT_EQ(S_OK, LoadScript(MakeHost().Get(), doubler, L"Doubler"));
}

// Run first in its process (as ctest runs each test), this starts the interpreter under a hostile
// environment: a numpy.py that would shadow the real one, both on PYTHONPATH and beside the script.
TEST_F(PythonHostTest, TheUsersPythonEnvironmentDoesNotReachTheInterpreter)
{
    // Doubler imports numpy, so if this file were found first the import would raise and the load
    // would fail.
    folder.Write("numpy.py", "raise ImportError('the shadowing numpy was imported')\n");
    setenv("PYTHONPATH", folder.Path().c_str(), 1);
    setenv("PYTHONHOME", "/nonexistent", 1);
    auto host = MakeHost();
    // EXPECT rather than ASSERT, so that a failure still reaches the lines that clear the
    // variables. They belong to the whole process and would otherwise stay set for later tests.
    EXPECT_TRUE(SUCCEEDED(LoadScript(host.Get(), doubler, L"Doubler"))) << ErrorText().c_str();
    unsetenv("PYTHONPATH");
    unsetenv("PYTHONHOME");
}

TEST_F(PythonHostTest, OperationsBeforeLoadClassArePending)
{
    auto host = MakeHost();
    ComPtr<IArray> descriptions;
    EXPECT_EQ(E_PENDING, host->GetParameterInfo(descriptions.Put()));
    // No class is loaded here either, yet the answer is E_POINTER: a null output is reported ahead
    // of the pending state.
    EXPECT_EQ(E_POINTER, host->GetParameterInfo(nullptr));
}

TEST_F(PythonHostTest, DescriptionsAndOptionsComeBackAsPropertySets)
{
    auto host = MakeHost();
    ASSERT_TRUE(SUCCEEDED(LoadScript(host.Get(), doubler, L"Doubler")));

    ComPtr<IPropertySet> attributes;
    ASSERT_EQ(S_OK, host->GetAttributes(attributes.Put()));
    Variant name;
    attributes->GetProperty(L"name", &name);
    EXPECT_STREQ(L"Doubler", name.bstrVal);

    ComPtr<IArray> descriptions;
    ASSERT_EQ(S_OK, host->GetParameterInfo(descriptions.Put()));
    LONG count = 0;
    descriptions->get_Count(&count);
    // Fatal, because the code below reads element 1 and uses it without a check.
    ASSERT_EQ(2, count);
    ComPtr<IUnknown> second;
    descriptions->get_Element(1, second.Put());
    Variant value;
    QueryTo<IPropertySet>(second.Get())->GetProperty(L"value", &value);
    EXPECT_EQ(VT_R8, value.vt);
    EXPECT_EQ(2.0, value.dblVal);

    auto arguments = CreateObject<IPropertySet>(CLSID_PropertySet);
    arguments->SetProperty(L"factor", Variant(3.5));
    // An integer must stay an integer both ways: the script adds 1 to 7 and the result has to come
    // back as VT_I4 holding 8. Had it reached Python as a float, the sum would be 8.0.
    arguments->SetProperty(L"count", Variant(LONG(7), VT_I4));
    ComPtr<IPropertySet> options;
    ASSERT_EQ(S_OK, host->GetOptions(arguments.Get(), options.Put()));
    Variant masked, bands, seen, counted;
    options->GetProperty(L"maskUpdated", &masked);
    options->GetProperty(L"countSeen", &counted);
    EXPECT_EQ(VT_I4, counted.vt);
    EXPECT_EQ(8, counted.lVal);
    options->GetProperty(L"extractBands", &bands);
    options->GetProperty(L"factorSeen", &seen);
    EXPECT_EQ(VARIANT_TRUE, masked.boolVal);
    // The script's list [2, 0] arrives as an object, not a plain value. Reading 2 at index 0 shows
    // that the list's order is kept and not sorted.
    auto bandList = QueryTo<ILongArray>(bands.punkVal);
    ASSERT_TRUE(bandList);
    LONG band = -1;
    bandList->get_Element(0, &band);
    EXPECT_EQ(2, band);
    EXPECT_EQ(3.5, seen.dblVal);
}

TEST_F(PythonHostTest, UpdatePixelsWritesThePixelsAndTheMaskTheScriptGives)
{
    auto host = MakeHost();
    ASSERT_TRUE(SUCCEEDED(LoadScript(host.Get(), doubler, L"Doubler")));
    // A 3 x 2 input whose pixel (1, 0) is invalid.
    auto input = MakeBlock(1, 3, 2, PT_SHORT);
    auto* values = static_cast<short*>(PixelsOf(input.Get(), 0));
    for (int i = 0; i < 6; ++i)
        values[i] = static_cast<short>(i);
    // Mask bits run from the highest down, so 0xBF, binary 10111111, clears the second pixel only.
    MaskOf(input.Get(), 0)[0] = 0xBF;
    auto output = MakeBlock(1, 3, 2, PT_FLOAT);
    auto names = CreateObject<IStringArray>(CLSID_StrArray);
    names->Add(L"raster");
    auto blocks = CreateObject<IArray>(CLSID_Array);
    blocks->Add(input.Get());

    // Names and blocks are matched by position, which is how the script finds its block under
    // "raster". The script asserts that the band is a read-only view that does not own its data,
    // so S_OK confirms that too.
    ASSERT_EQ(S_OK, host->UpdatePixels(names.Get(), blocks.Get(), nullptr, nullptr, nullptr, output.Get()));
    const auto* doubled = static_cast<float*>(PixelsOf(output.Get(), 0));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(2.0f * i, doubled[i]);
    // Valid where the input was valid and the double exceeds 2: pixels 2 .. 5.
    EXPECT_EQ(0x3C, MaskOf(output.Get(), 0)[0] & 0xFC);
}

TEST_F(PythonHostTest, SelectionAndKeyMetadataFollowTheScript)
{
    auto host = MakeHost();
    ASSERT_TRUE(SUCCEEDED(LoadScript(host.Get(), doubler, L"Doubler")));
    auto block = MakeBlock(1, 4, 4, PT_UCHAR);
    ComPtr<IPropertySet> selection;
    // The script selects "raster" only when top_left[0] is 0, so finding the name shows that a
    // call without a position is taken as starting at 0.
    ASSERT_EQ(S_OK, host->SelectBlockInputs(nullptr, nullptr, block.Get(), selection.Put()));
    Variant selected;
    EXPECT_EQ(S_OK, selection->GetProperty(L"raster", &selected));

    auto properties = CreateObject<IPropertySet>(CLSID_PropertySet);
    properties->SetProperty(L"CloudCover", Variant(0.25));
    // The set is changed in place. A key the script removes must vanish from it, so merging the
    // returned entries into the old ones would not be enough; CloudCover is the key that shows
    // this.
    ASSERT_EQ(S_OK, host->UpdateKeyMetadata(nullptr, 2, properties.Get()));
    Variant sensor, cloud, band;
    properties->GetProperty(L"SensorName", &sensor);
    EXPECT_STREQ(L"doubled", sensor.bstrVal);
    EXPECT_EQ(S_FALSE, properties->GetProperty(L"CloudCover", &cloud));
    properties->GetProperty(L"band", &band);
    EXPECT_EQ(2, band.lVal);
}

// Values that hold nothing reach the script as None, never as 0 (a NoData of 0 would make every
// pixel of value 0 invalid).
TEST_F(PythonHostTest, EmptyValuesReachTheScriptAsNone)
{
    // Options answers the repr of each value, so the test sees exactly what Python received: None
    // and 0 come back as different strings.
    const std::wstring probe = folder.Write("probe.py", R"PY(
class Probe:
    def parameters(self):
        return []

    def options(self, arguments):
        return {name: repr(value) for name, value in arguments.items()}

    def update_pixels(self, top_left, inputs, output):
        return None
)PY");
    auto host = MakeHost();
    ASSERT_TRUE(SUCCEEDED(LoadScript(host.Get(), probe, L"Probe"))) << ErrorText().c_str();
    Variant empty, null;
    null.vt = VT_NULL;
    auto arguments = CreateObject<IPropertySet>(CLSID_PropertySet);
    arguments->SetProperty(L"empty", empty);
    arguments->SetProperty(L"null", null);
    // A real zero guards the other direction: it must arrive as 0 and not be taken for a missing
    // value.
    arguments->SetProperty(L"zero", Variant(LONG(0), VT_I4));
    ComPtr<IPropertySet> options;
    ASSERT_EQ(S_OK, host->GetOptions(arguments.Get(), options.Put())) << ErrorText().c_str();
    const std::pair<const wchar_t*, const wchar_t*> expected[] = {{L"empty", L"None"}, {L"null", L"None"}, {L"zero", L"0"}};
    for (const auto& [name, shown] : expected) {
        Variant answer;
        ASSERT_EQ(S_OK, options->GetProperty(name, &answer)) << name;
        EXPECT_STREQ(shown, answer.bstrVal) << name;
    }
}

// Each broken script fails with the script exception code and a message that names what broke.
TEST_F(PythonHostTest, BrokenScriptsFailWithTheirMessage)
{
    const struct {
        const char* sentence;
        const char* script;
        const wchar_t* expected;
    } cases[] = {
        {"a syntax error", "class Broken:\n    def parameters(self)\n        return []\n", L"SyntaxError"},
        {"no such class", "class Other:\n    pass\n", L"defines no class Broken"},
        {"update_pixels raises", "class Broken:\n    def update_pixels(self, t, i, o):\n        raise ValueError('no pixels today')\n",
         L"no pixels today"},
        {"a wrong shape", "import numpy as np\nclass Broken:\n    def update_pixels(self, t, i, o):\n        return {'pixels': np.zeros((1, 1, 1))}\n",
         L"update_pixels of script"},
        {"a wrong type", "import numpy as np\nclass Broken:\n    def update_pixels(self, t, i, o):\n        return {'pixels': np.zeros(o['shape'], np.complex64)}\n",
         L"returned pixels of type complex64"},
        {"no dict", "class Broken:\n    def update_pixels(self, t, i, o):\n        return 42\n", L"returned int, not a dict"},
        {"a method missing", "class Broken:\n    pass\n", L"update_pixels of script"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        // Each case gets a file of its own, so that no case meets a module loaded for the one
        // before.
        const std::wstring path = folder.Write(std::string(ParamName(c.sentence)) + ".py", c.script);
        auto host = MakeHost();
        HRESULT hr = LoadScript(host.Get(), path, L"Broken");
        // Some scripts break while loading, others only when called. After a failed load the
        // update is skipped, so that its result does not replace the error being checked.
        if (SUCCEEDED(hr)) {
            auto output = MakeBlock(1, 2, 2, PT_SHORT);
            hr = host->UpdatePixels(nullptr, nullptr, nullptr, nullptr, nullptr, output.Get());
        }
        EXPECT_EQ(PYTHON_E_SCRIPT_FAILED, hr);
        // ErrorText puts the error information back after reading its records, which lets the
        // failure message read it a second time.
        EXPECT_NE(std::wstring::npos, ErrorText().find(c.expected)) << ErrorText().c_str();
    }
}

TEST_F(PythonHostTest, ScriptsRunFromManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    // One counter per thread: each thread writes only its own element, so no lock is needed.
    std::vector<int> correct(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            auto host = MakeHost();
            // Leaves this thread's counter at 0, which the comparison after the joins reports as a
            // failure.
            if (FAILED(LoadScript(host.Get(), doubler, L"Doubler")))
                return;
            auto input = MakeBlock(1, 64, 64, PT_FLOAT);
            // Each thread marks pixel 5 with its own number and expects twice that back, so thread
            // 3 looks for 6. A result that came from another thread's block would not match.
            static_cast<float*>(PixelsOf(input.Get(), 0))[5] = static_cast<float>(t);
            auto output = MakeBlock(1, 64, 64, PT_FLOAT);
            auto names = CreateObject<IStringArray>(CLSID_StrArray);
            names->Add(L"raster");
            auto blocks = CreateObject<IArray>(CLSID_Array);
            blocks->Add(input.Get());
            for (int i = 0; i < 20; ++i)
                if (host->UpdatePixels(names.Get(), blocks.Get(), nullptr, nullptr, nullptr, output.Get()) == S_OK &&
                    static_cast<float*>(PixelsOf(output.Get(), 0))[5] == 2.0f * t)
                    ++correct[t];
        });
    for (auto& thread : threads)
        thread.join();
    // Read only after the joins, when no thread can still be counting. Every one of the 20 calls
    // in each of the 8 threads has to be right.
    EXPECT_EQ(std::vector<int>(8, 20), correct);
}

}  // namespace
