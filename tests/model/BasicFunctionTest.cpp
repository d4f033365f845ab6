// The function base as a library function class uses it: a small function on ComClassOnPlatform and
// BasicFunction, its interfaces, defaults, persistence, binding through the helper, key
// properties taken over from its input, and the base's services.
#include "model/FunctionKit.h"
#include "platform/framework/afcore.h"
#include "platform/framework/xml/XMLTypeMapper.h"
#include "runtime/ClassIds.h"
#include "runtime/ServerEntryPoints.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/platform/raster/DatasetFakes.h"
#include "tests/platform/raster/FunctionTestObjects.h"
#include "tests/support/RasterStandIns.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

TOVI_DECLARE_CLSID(TestRampFunction, "7A3D1C90-4E2B-4F8A-9C61-0B5E2D7F4A11")
TOVI_DECLARE_CLSID(TestNarrowFunction, "7A3D1C90-4E2B-4F8A-9C61-0B5E2D7F4A12")

namespace {

// A function whose own data is one step value, saved after the base data with the version table
// of most library functions.
class TestRampFunction final
    : public FunctionClass<TestRampFunction, FunctionAnswers<IRasterFunctionImpl, IJSONRasterSerialize>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, 1};
    static constexpr const wchar_t* c_xmlType = L"TestRampFunction";
    static constexpr const wchar_t* c_jsonType = L"TestRampFunction";
    LONG step = 1;
    FailedBind failedBind = FailedBind::KeepsBinding;

    explicit TestRampFunction(IUnknown* outer = nullptr) : FunctionClass(outer, toviGravonVersion4)
    {
        m_name = L"Ramp";
    }

    TOVI_CLASS_IDENTITY(TestRampFunction)

    HRESULT BindOwn(IUnknown* arguments)
    {
        return BindWith<IRasterFunctionArguments>(arguments, [&](IRasterFunctionArguments* list) {
            Variant value;
            list->GetValue(L"Raster", &value);
            ComPtr<IRaster> raster;
            BasicFunction::Open(value.vt == VT_UNKNOWN ? value.punkVal : nullptr, raster.Put());
            return raster ? m_helper->Bind(raster.Get()) : E_INVALIDARG;
        });
    }
    FailedBind FailedBindPolicy() const { return failedBind; }
    HRESULT SaveOwn(IStream* stream, BOOL) { return AfStreamWriteValue(stream, step); }
    HRESULT LoadOwn(IStream* stream, short)
    {
        LONG read = 0;
        HRESULT hr = AfStreamReadValue(stream, &read);
        if (SUCCEEDED(hr))
            step = read;
        return hr;
    }

    IRasterFunctionHelper2* Helper() { return m_helper.Get(); }
    IUnknown* BoundArguments() { return m_arguments.Get(); }

    static HRESULT CreateInstance(REFIID iid, void** out)
    {
        auto* object = new TestRampFunction();
        HRESULT hr = object->InternalQueryInterface(iid, out);
        object->InternalRelease();
        return hr;
    }
};

// A function that answers only part of what its base implements.
class TestNarrowFunction final
    : public FunctionClass<TestNarrowFunction, Answers<IRasterFunction, IPersistStream>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};

    explicit TestNarrowFunction(IUnknown* outer = nullptr) : FunctionClass(outer, toviGravonVersion6) {}
    TOVI_CLASS_IDENTITY(TestNarrowFunction)
    HRESULT BindOwn(IUnknown*) { return E_NOTIMPL; }
};

// The function helper as the base sees it: binds a raster and remembers the reads asked of it.
class FakeHelper final : public PlatformObject<FakeHelper, IRasterFunctionHelper2> {
public:
    ComPtr<IRaster> raster;
    IRaster* lastReadInput = reinterpret_cast<IRaster*>(1);
    IRaster* lastRequesting = nullptr;
    HRESULT bindResult = S_OK;

    HRESULT Bind(IUnknown* input) override
    {
        if (FAILED(bindResult))
            return bindResult;
        raster = QueryTo<IRaster>(input);
        return raster ? S_OK : E_INVALIDARG;
    }
    HRESULT get_RasterInfo(IRasterInfo** info) override { return E_NOTIMPL; }
    HRESULT Read(IPnt*, IRaster* input, IRaster* requesting, IPixelBlock*) override
    {
        lastReadInput = input;
        lastRequesting = requesting;
        return S_OK;
    }
    HRESULT get_Resampling(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_Resampling(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_ReferenceProperties(LONG*) override { return E_NOTIMPL; }
    HRESULT put_ReferenceProperties(LONG) override { return E_NOTIMPL; }
    HRESULT get_SupportBandSelection(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_SupportBandSelection(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT CreateRaster(IRaster*, IRaster*, ILongArray**, IRaster**) override { return E_NOTIMPL; }
    HRESULT get_Raster(IRaster** out) override
    {
        raster.CopyTo(out);
        return S_OK;
    }
    HRESULT Clear() override { return E_NOTIMPL; }
};

// The fake stands in for the library's helper class only while a test asks for it.
bool g_fakeHelperActive = false;

HRESULT FakeHelperClassObject(REFIID iid, void** out)
{
    if (!g_fakeHelperActive)
        return AfGetClassObject(CLSID_RasterFunctionHelper, iid, out);
    return PlatformClassFactory<FakeHelper>::GetClassObject(iid, out);
}

// A raster of a frame (extent and cell size, in no spatial reference) whose key properties are
// those of another object.
class FakeRaster final : public NothingRaster<FakeRaster> {
public:
    ComPtr<IUnknown> keyProperties;
    std::array<double, 4> extent{0, 0, 10, 10};
    double cellX = 1;
    double cellY = 1;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IRasterKeyProperties && keyProperties)
            return keyProperties->QueryInterface(iid, out);
        return PlatformObject::QueryInterface(iid, out);
    }
    HRESULT MeanCellSize(IPnt** size) override
    {
        auto pnt = Create<IPnt>(CLSID_Pnt);
        pnt->SetCoords(cellX, cellY);
        *size = pnt.Detach();
        return S_OK;
    }
    HRESULT get_SpatialReference(ISpatialReference** spatialReference) override
    {
        *spatialReference = nullptr;
        return S_OK;
    }
    HRESULT get_Extent(IEnvelope** out) override
    {
        auto envelope = Create<IEnvelope>(CLSID_Envelope);
        envelope->PutCoords(extent[0], extent[1], extent[2], extent[3]);
        *out = envelope.Detach();
        return S_OK;
    }
};

const bool g_registered = (TOVIRegisterPlatformClass(CLSID_RasterFunctionHelper, &FakeHelperClassObject),
                           TOVIRegisterPlatformClass(CLSID_TestRampFunction,
                                                     &PlatformClassFactory<TestRampFunction>::GetClassObject),
                           TOVIRegisterXmlType(L"TestRampFunction", CLSID_TestRampFunction), true);

template <class T>
ComPtr<T> MakeFunction()
{
    auto* object = new T();
    ComPtr<IUnknown> owner = ComPtr<IUnknown>::Adopt(object->GetInternalUnknown());
    return ComPtr<T>(object);
}

// Fixture: the fake helper serves CLSID_RasterFunctionHelper.
class BasicFunctionTest : public testing::Test {
protected:
    // Registered again for each test: a test that replaced the helper class for a scope leaves
    // the class object it found in the registry, not this switch.
    void SetUp() override
    {
        TOVIRegisterPlatformClass(CLSID_RasterFunctionHelper, &FakeHelperClassObject);
        g_fakeHelperActive = true;
    }
    void TearDown() override { g_fakeHelperActive = false; }

    static FakeHelper* HelperOf(TestRampFunction* function) { return static_cast<FakeHelper*>(function->Helper()); }
};

ComPtr<IUnknown> ArgumentsWithRaster(IUnknown* raster)
{
    auto arguments = NewArguments();
    arguments->PutValue(L"Raster", Variant(raster));
    return arguments.As<IUnknown>();
}

}  // namespace

TEST_F(BasicFunctionTest, AClassAnswersTheInterfacesItListsAndReleasesItsModuleCount)
{
    const LONG before = g_lockCount;
    {
        auto ramp = MakeFunction<TestRampFunction>();
        for (const IID* iid : {&IID_IRasterFunction, &IID_IRasterFunction2, &IID_IRasterFunctionImpl,
                               &IID_IRasterKeyProperties, &IID_IPersist, &IID_IPersistStream, &IID_IDocumentVersionSupport,
                               &IID_IXMLSerialize, &IID_IXMLVersionSupport, &IID_IJSONObjectSerialize,
                               &IID_IJSONRasterSerialize, &IID_IClassID}) {
            ComPtr<IUnknown> answered;
            EXPECT_EQ(ramp->QueryInterface(*iid, answered.PutVoid()), S_OK) << GuidToText(*iid).c_str();
        }
        auto narrow = MakeFunction<TestNarrowFunction>();
        for (const IID* iid : {&IID_IRasterFunction2, &IID_IRasterKeyProperties, &IID_IXMLSerialize,
                               &IID_IRasterFunctionArguments, &IID_ISupportErrorInfo}) {
            ComPtr<IUnknown> refused;
            EXPECT_EQ(narrow->QueryInterface(*iid, refused.PutVoid()), E_NOINTERFACE) << GuidToText(*iid).c_str();
        }
        EXPECT_GT(g_lockCount, before);
    }
    EXPECT_EQ(g_lockCount, before);
}

TEST_F(BasicFunctionTest, DefaultsOfTheBase)
{
    auto function = MakeFunction<TestNarrowFunction>();
    ULARGE_INTEGER size{};
    size.QuadPart = 77;
    VARIANT_BOOL flag = VARIANT_TRUE;
    BString text;
    ComPtr<IGeometry> footprint;
    ComPtr<IStringArray> files;
    double cost = 0;
    EXPECT_EQ(function->IsDirty(), S_OK);
    EXPECT_EQ(function->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 77u);
    EXPECT_EQ(function->get_TypeName(&text), E_NOTIMPL);
    EXPECT_EQ(function->Serialize(static_cast<IXMLSerializeData*>(nullptr)), E_NOTIMPL);
    EXPECT_EQ(function->IsSupportedAtVersion(toviGravonVersion5, &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(function->IsSupportedAtVersion(toviGravonVersion6, &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(function->get_Valid(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(function->get_IsActive(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(function->ComputeFootprint(0, footprint.Put()), E_NOTIMPL);
    EXPECT_EQ(function->GetFiles(nullptr, files.Put()), S_FALSE);
    EXPECT_EQ(function->get_ProcessingCost(&cost), S_OK);
    EXPECT_EQ(function->Update(), S_OK);
    rstPixelType pixelType = PT_FLOAT;
    EXPECT_EQ(function->get_PixelType(&pixelType), S_OK);
    EXPECT_EQ(pixelType, PT_UNKNOWN);
    EXPECT_EQ(function->put_PixelType(static_cast<rstPixelType>(15)), E_INVALIDARG);
    EXPECT_EQ(function->get_Name(nullptr), E_POINTER);
}

TEST_F(BasicFunctionTest, StreamFormRoundTripsWithEqualBytesAndRefusesWhatItCannotRead)
{
    auto ramp = MakeFunction<TestRampFunction>();
    ramp->put_Description(L"rising");
    ramp->put_PixelType(PT_SHORT);
    ramp->put_Resampling(VARIANT_TRUE);
    ramp->step = 5;
    ComPtr<IUnknown> copy = RoundTrip(ramp->GetInternalUnknown());
    ASSERT_TRUE(copy);
    ComPtr<IRasterFunction> function = copy.As<IRasterFunction>();
    rstPixelType pixelType = PT_UNKNOWN;
    function->get_PixelType(&pixelType);
    EXPECT_EQ(pixelType, PT_SHORT);
    const std::vector<BYTE> record = RecordOf(ramp->GetInternalUnknown());
    const std::vector<BYTE> data(record.begin() + 20, record.end());
    // A function's Load reads the base part before its own, so only the base part is all or
    // nothing; every cut fails.
    for (size_t length = 0; length < data.size(); ++length)
        EXPECT_TRUE(FAILED(LoadData(CLSID_TestRampFunction, std::vector<BYTE>(data.begin(), data.begin() + length))))
            << "data cut at " << length;
    const size_t pixelTypeAt = 2 + 4 + 4 * 4 + 4 + 6 * 4;  // version, "Ramp", "rising"
    const size_t ownVersionAt = pixelTypeAt + 4 + 2;
    for (auto [offset, value, sentence] : {std::tuple{size_t{0}, LONG{2}, "a newer base version"},
                                           std::tuple{pixelTypeAt, LONG{15}, "a pixel type out of range"},
                                           std::tuple{ownVersionAt, LONG{2}, "a newer own version"}}) {
        SCOPED_TRACE(sentence);
        std::vector<BYTE> patched = data;
        patched[offset] = static_cast<BYTE>(value);
        EXPECT_EQ(LoadData(CLSID_TestRampFunction, patched), E_FAIL);
    }

    auto stream = StreamOf({});
    stream->put_DocumentVersion(toviGravonVersion3);
    EXPECT_EQ(ramp->Save(stream.Get(), FALSE), E_FAIL);
    EXPECT_EQ(PositionOf(stream.Get()), pixelTypeAt + 4 + 2);  // the base data was written
}

TEST_F(BasicFunctionTest, ARecordRefusedAfterItsBasePartLeavesTheFunctionAsItWas)
{
    auto ramp = MakeFunction<TestRampFunction>();
    ramp->put_Description(L"rising");
    ramp->step = 5;
    const std::vector<BYTE> before = RecordOf(ramp->GetInternalUnknown());
    auto other = MakeFunction<TestRampFunction>();
    other->put_Description(L"falling");
    other->step = 9;
    const std::vector<BYTE> record = RecordOf(other->GetInternalUnknown());
    const std::vector<BYTE> data(record.begin() + 20, record.end());
    std::vector<BYTE> newerOwnVersion = data;
    newerOwnVersion[data.size() - 6] = 2;  // the own version, before the step
    for (const auto& refused : {newerOwnVersion, std::vector<BYTE>(data.begin(), data.end() - 2)}) {
        EXPECT_TRUE(FAILED(ramp->Load(StreamOf(refused).Get())));
        EXPECT_EQ(before, RecordOf(ramp->GetInternalUnknown()));
    }
}

TEST_F(BasicFunctionTest, XmlAndJsonFormsRoundTripAndTheJsonReaderSkipsMembersItDoesNotKnow)
{
    auto ramp = MakeFunction<TestRampFunction>();
    ramp->put_Name(L"Named");
    ramp->put_PixelType(PT_UCHAR);
    XmlRoundTrip(ramp->GetInternalUnknown());

    auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
    ASSERT_EQ(ramp->SerializeJSONObject(json.Get()), S_OK);
    json->AddString(L"rasterFunctionArguments", L"not the base's");
    auto copy = MakeFunction<TestRampFunction>();
    ASSERT_EQ(copy->DeserializeJSONObject(json.Get()), S_OK);
    EXPECT_EQ(RecordOf(copy->GetInternalUnknown()), RecordOf(ramp->GetInternalUnknown()));
}

TEST_F(BasicFunctionTest, BindReadsThroughTheHelperAndAFailedBindKeepsThePreviousBinding)
{
    auto ramp = MakeFunction<TestRampFunction>();
    ASSERT_NE(ramp->Helper(), nullptr);
    auto raster = MakeFake<FakeRaster>();
    ComPtr<IUnknown> arguments = ArgumentsWithRaster(static_cast<IRaster*>(raster.Get()));
    ASSERT_EQ(ramp->Bind(arguments.Get()), S_OK);
    VARIANT_BOOL valid = VARIANT_FALSE;
    ramp->get_Valid(&valid);
    EXPECT_EQ(valid, VARIANT_TRUE);

    auto topLeft = Create<IPnt>(CLSID_Pnt);
    auto requesting = MakeFake<FakeRaster>();
    ComPtr<IPixelBlock> block;
    CoCreateInstance(CLSID_PixelBlock, nullptr, CLSCTX_INPROC_SERVER, IID_IPixelBlock, block.PutVoid());
    EXPECT_EQ(ramp->Read(topLeft.Get(), static_cast<IRaster*>(requesting.Get()), block.Get()), S_OK);
    EXPECT_EQ(HelperOf(ramp.Get())->lastReadInput, nullptr);  // the helper's own bound raster
    EXPECT_EQ(HelperOf(ramp.Get())->lastRequesting, static_cast<IRaster*>(requesting.Get()));

    HelperOf(ramp.Get())->bindResult = E_ABORT;
    EXPECT_EQ(ramp->Bind(ArgumentsWithRaster(static_cast<IRaster*>(requesting.Get())).Get()), E_ABORT);
    EXPECT_EQ(ramp->Bind(ArgumentsWithRaster(nullptr).Get()), E_INVALIDARG);
    EXPECT_EQ(ramp->Bind(nullptr), E_INVALIDARG);
    EXPECT_EQ(ramp->Bind(Create<IUnknown>(CLSID_DoubleArray).Get()), E_INVALIDARG);  // no arguments object
    EXPECT_EQ(ramp->BoundArguments(), arguments.Get());
}

TEST_F(BasicFunctionTest, AFunctionWhoseBindStartsOverIsLeftUnboundByEveryFailedBind)
{
    auto ramp = MakeFunction<TestRampFunction>();
    ramp->failedBind = FailedBind::Unbinds;
    auto raster = MakeFake<FakeRaster>();
    const auto failures = std::to_array<std::function<HRESULT()>>({
        [&] {
            HelperOf(ramp.Get())->bindResult = E_ABORT;
            return ramp->Bind(ArgumentsWithRaster(static_cast<IRaster*>(raster.Get())).Get());
        },
        [&] { return ramp->Bind(nullptr); },
        [&] { return ramp->Bind(Create<IUnknown>(CLSID_DoubleArray).Get()); },
    });
    for (const auto& failure : failures) {
        HelperOf(ramp.Get())->bindResult = S_OK;
        ASSERT_EQ(S_OK, ramp->Bind(ArgumentsWithRaster(static_cast<IRaster*>(raster.Get())).Get()));
        EXPECT_TRUE(FAILED(failure()));
        VARIANT_BOOL valid = VARIANT_TRUE;
        ramp->get_Valid(&valid);
        EXPECT_EQ(VARIANT_FALSE, valid);
        EXPECT_EQ(nullptr, ramp->BoundArguments());
    }
}

TEST_F(BasicFunctionTest, KeyPropertiesAreTheFunctionsOwnThenTheInputsButThoseItInvalidated)
{
    auto input = MakeFunction<TestRampFunction>();
    input->SetProperty(L"SensorName", Variant(L"S"));
    input->SetProperty(L"CloudCover", Variant(0.5));
    input->SetBandProperty(L"BandName", 0, Variant(L"Red"));
    auto raster = MakeFake<FakeRaster>();
    raster->keyProperties = ComPtr<IUnknown>(input->GetInternalUnknown());

    auto ramp = MakeFunction<TestRampFunction>();
    ramp->InvalidateRasterKeyProperty(L"cloudcover");
    ramp->DefineRasterKeyProperty(L"DataType", Variant(L"Processed"));
    ASSERT_EQ(ramp->Bind(ArgumentsWithRaster(static_cast<IRaster*>(raster.Get())).Get()), S_OK);

    // Out VARIANTs are overwritten, so each read takes a fresh one.
    auto property = [&](LPCWSTR name, HRESULT expected) {
        Variant value;
        EXPECT_EQ(ramp->GetProperty(name, &value), expected) << name;
        return value;
    };
    auto bandProperty = [&](LPCWSTR name) {
        Variant value;
        EXPECT_EQ(ramp->GetBandProperty(name, 0, &value), S_OK) << name;
        return value;
    };
    EXPECT_STREQ(property(L"SensorName", S_OK).bstrVal, L"S");
    property(L"CloudCover", S_FALSE);
    property(L"", E_INVALIDARG);
    EXPECT_STREQ(bandProperty(L"BandName").bstrVal, L"Red");
    ramp->SetBandProperty(L"BandName", 0, Variant(L"Own"));
    EXPECT_STREQ(bandProperty(L"BandName").bstrVal, L"Own");

    ComPtr<IStringArray> names;
    ComPtr<IVariantArray> values;
    ASSERT_EQ(ramp->GetAllProperties(names.Put(), values.Put()), S_OK);
    std::vector<std::wstring> listed;
    LONG count = 0;
    names->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        BString name;
        names->get_Element(i, &name);
        listed.emplace_back(name);
    }
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"DataType", L"SensorName"}));
    EXPECT_EQ(ramp->RemoveProperty(L"DataType"), S_OK);
    property(L"DataType", S_FALSE);
}

TEST_F(BasicFunctionTest, OpenTurnsArgumentValuesIntoRasters)
{
    auto raster = MakeFake<FakeRaster>();
    auto variable = NewVariable(L"v", Variant(static_cast<IUnknown*>(static_cast<IRaster*>(raster.Get()))));
    auto emptyName = MakeFake<FakeName>();
    ComPtr<IRaster> opened;
    EXPECT_EQ(BasicFunction::Open(static_cast<IRaster*>(raster.Get()), opened.Put()), S_OK);
    EXPECT_EQ(opened.Get(), static_cast<IRaster*>(raster.Get()));
    EXPECT_EQ(BasicFunction::Open(static_cast<IRasterFunctionVariable2*>(variable.Get()), opened.Put()), S_OK);
    EXPECT_EQ(opened.Get(), static_cast<IRaster*>(raster.Get()));
    EXPECT_TRUE(FAILED(BasicFunction::Open(static_cast<IName*>(emptyName.Get()), opened.Put())));
    EXPECT_FALSE(opened);
    EXPECT_EQ(BasicFunction::Open(static_cast<IUnknown*>(nullptr), opened.Put()), E_INVALIDARG);
    EXPECT_EQ(BasicFunction::Open(Create<IUnknown>(CLSID_DoubleArray).Get(), opened.Put()), E_INVALIDARG);
}

TEST_F(BasicFunctionTest, OpenTurnsArgumentValuesIntoTables)
{
    auto features = Create<IFeatureClass>(CLSID_MemoryFeatureClass);
    auto variable = NewVariable(L"seeds", Variant(static_cast<IUnknown*>(features.Get())));
    ComPtr<IFeatureClass> opened;
    EXPECT_EQ(BasicFunction::Open(features.Get(), opened.Put()), S_OK);
    EXPECT_EQ(opened.Get(), features.Get());
    EXPECT_EQ(BasicFunction::Open(static_cast<IRasterFunctionVariable2*>(variable.Get()), opened.Put()), S_OK);
    EXPECT_EQ(opened.Get(), features.Get());
    EXPECT_EQ(BasicFunction::Open(Create<IUnknown>(CLSID_DoubleArray).Get(), opened.Put()), E_INVALIDARG);
    EXPECT_FALSE(opened);
    EXPECT_EQ(BasicFunction::Open(static_cast<IUnknown*>(nullptr), opened.Put()), E_INVALIDARG);
    EXPECT_EQ(BasicFunction::Open(features.Get(), static_cast<IFeatureClass**>(nullptr)), E_POINTER);
    // A feature class is a table too; what is neither is refused.
    ComPtr<ITable> table;
    EXPECT_EQ(BasicFunction::Open(features.Get(), table.Put()), S_OK);
    EXPECT_TRUE(table);
    EXPECT_EQ(BasicFunction::Open(Create<IUnknown>(CLSID_DoubleArray).Get(), table.Put()), E_INVALIDARG);
    EXPECT_FALSE(table);
}

// A value held by a chain of length variables (the value itself for 0).
Variant HeldByVariables(int length, const Variant& value)
{
    Variant held = value;
    for (int i = 0; i < length; ++i) {
        auto variable = NewVariable(L"link", held);
        held = Variant(static_cast<IUnknown*>(static_cast<IRasterFunctionVariable2*>(variable.Get())));
    }
    return held;
}

TEST(BasicFunctionServicesTest, FollowingVariablesEndsAtTheFirstValueThatIsNoVariableOrInNothing)
{
    auto raster = MakeFake<FakeRaster>();
    const Variant object(static_cast<IUnknown*>(static_cast<IRaster*>(raster.Get())));
    struct Case {
        const char* says;
        Variant value;
        bool endsAtTheObject;
    };
    const int longest = BasicFunction::c_variableSteps;
    const Case cases[] = {
        {"an object that is no variable is itself", object, true},
        {"a chain of two variables leads to the object", HeldByVariables(2, object), true},
        {"the longest chain followed leads to the object", HeldByVariables(longest, object), true},
        {"a chain one step longer ends in nothing", HeldByVariables(longest + 1, object), false},
        {"a variable holding a number ends in nothing", HeldByVariables(1, Variant(5.0)), false},
        {"a variable without a value ends in nothing", HeldByVariables(1, Variant()), false},
        {"nothing is nothing", Variant(static_cast<IUnknown*>(nullptr)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const ComPtr<IUnknown> followed = BasicFunction::FollowVariables(c.value.punkVal);
        EXPECT_EQ(followed.Get(), c.endsAtTheObject ? object.punkVal : nullptr);
    }

    auto looping = NewVariable(L"loop");
    looping->value = Variant(static_cast<IUnknown*>(static_cast<IRasterFunctionVariable2*>(looping.Get())));
    EXPECT_FALSE(BasicFunction::FollowVariables(looping->value.punkVal));
    looping->value.Clear();  // break the reference cycle

    // A template is a variable too: it stands for the name of the dataset its function makes.
    auto functionTemplate = Create<IRasterFunctionTemplate>(CLSID_RasterFunctionTemplate);
    const Variant heldTemplate = HeldByVariables(1, Variant(static_cast<IUnknown*>(functionTemplate.Get())));
    EXPECT_TRUE(QueryTo<IFunctionRasterDatasetName>(BasicFunction::FollowVariables(heldTemplate.punkVal).Get()));
}

TEST(BasicFunctionServicesTest, FollowingTheVariablesOfAValueEndsAtTheirLastValueOrFails)
{
    const int longest = BasicFunction::c_variableSteps;
    struct Case {
        const char* says;
        Variant value;
        HRESULT expected;
        Variant followed;
    };
    const Case cases[] = {
        {"a number is itself", Variant(5.0), S_OK, Variant(5.0)},
        {"the longest chain leads to its number", HeldByVariables(longest, Variant(5.0)), S_OK, Variant(5.0)},
        {"a chain of a text leads to the text", HeldByVariables(2, Variant(L"x")), S_OK, Variant(L"x")},
        {"a variable without a value is empty", HeldByVariables(1, Variant()), S_OK, Variant()},
        {"a chain one step longer fails", HeldByVariables(longest + 1, Variant(5.0)), E_FAIL, Variant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        Variant followed;
        EXPECT_EQ(c.expected, BasicFunction::FollowVariables(c.value, &followed));
        ASSERT_EQ(c.followed.vt, followed.vt);
        if (followed.vt == VT_R8) {
            EXPECT_EQ(c.followed.dblVal, followed.dblVal);
        }
        if (followed.vt == VT_BSTR) {
            EXPECT_STREQ(c.followed.bstrVal, followed.bstrVal);
        }
    }

    auto first = NewVariable(L"first"), second = NewVariable(L"second");
    first->value = Variant(static_cast<IUnknown*>(static_cast<IRasterFunctionVariable2*>(second.Get())));
    second->value = Variant(static_cast<IUnknown*>(static_cast<IRasterFunctionVariable2*>(first.Get())));
    Variant followed;
    EXPECT_EQ(E_FAIL, BasicFunction::FollowVariables(first->value, &followed));
    first->value.Clear();  // break the reference cycle
}

TEST(BasicFunctionServicesTest, FollowingWhileResolvingResolvesEachVariableAndTakesAHeldTemplateAsTheValue)
{
    // "outer" holds "inner", which the properties give a number.
    auto inner = NewVariable(L"inner");
    const Variant innerHeld(static_cast<IUnknown*>(static_cast<IRasterFunctionVariable2*>(inner.Get())));
    auto outer = NewVariable(L"outer", innerHeld);
    auto properties = PropertiesOf(L"inner", Variant(7.0));
    const Variant held(static_cast<IUnknown*>(static_cast<IRasterFunctionVariable2*>(outer.Get())));
    Variant followed;
    EXPECT_EQ(S_OK, BasicFunction::FollowVariables(held, &followed, properties.Get()));
    EXPECT_EQ(VT_R8, followed.vt);
    EXPECT_EQ(7.0, followed.dblVal);
    EXPECT_EQ(1, outer->resolveCount);
    EXPECT_EQ(1, inner->resolveCount);

    // A template held by a variable is the value; a template given is followed like any variable.
    auto functionTemplate = Create<IRasterFunctionTemplate>(CLSID_RasterFunctionTemplate);
    const Variant templateValue(static_cast<IUnknown*>(functionTemplate.Get()));
    const Variant heldTemplate = HeldByVariables(1, templateValue);
    followed.Clear();
    EXPECT_EQ(S_OK, BasicFunction::FollowVariables(heldTemplate, &followed, properties.Get()));
    EXPECT_EQ(QueryTo<IUnknown>(functionTemplate.Get()).Get(), QueryTo<IUnknown>(followed.punkVal).Get());
    followed.Clear();
    EXPECT_EQ(S_OK, BasicFunction::FollowVariables(templateValue, &followed, nullptr));
    EXPECT_TRUE(QueryTo<IFunctionRasterDatasetName>(followed.punkVal));

    // The longest chain and one step longer: resolving stops sooner than following.
    const int longest = BasicFunction::c_resolvedVariableSteps;
    EXPECT_EQ(S_OK, BasicFunction::FollowVariables(HeldByVariables(longest, Variant(5.0)), &followed, nullptr));
    EXPECT_EQ(E_FAIL, BasicFunction::FollowVariables(HeldByVariables(longest + 1, Variant(5.0)), &followed, nullptr));
}

TEST(BasicFunctionServicesTest, AnOutputDescriptionLosesItsColormapAndStatisticsOrTakesNewLimits)
{
    auto info = Create<IRasterInfo2>(CLSID_RasterInfo);
    ASSERT_EQ(info->put_BandCount(2), S_OK);
    ASSERT_EQ(info->putref_Colormap(Create<IRasterColormap>(CLSID_RasterColormap).Get()), S_OK);
    ASSERT_EQ(BasicFunction::PutMinimumMaximum(info.Get(), -0.1, 1.0), S_OK);
    for (LONG band = 0; band < 2; ++band) {
        ComPtr<IRasterStatistics> statistics;
        ASSERT_EQ(info->get_Statistics(band, statistics.Put()), S_OK);
        double minimum = 0, maximum = 0;
        statistics->get_Minimum(&minimum);
        statistics->get_Maximum(&maximum);
        EXPECT_EQ(minimum, -0.1);
        EXPECT_EQ(maximum, 1.0);
    }
    ASSERT_EQ(BasicFunction::RemoveColormapStatsHistograms(info.Get()), S_OK);
    ComPtr<IRasterColormap> colormap;
    info->get_Colormap(colormap.Put());
    EXPECT_FALSE(colormap);
    ComPtr<IRasterStatistics> statistics;
    info->get_Statistics(0, statistics.Put());
    EXPECT_FALSE(statistics);
    EXPECT_EQ(BasicFunction::PutMinimumMaximum(nullptr, 0, 1), E_INVALIDARG);
}

TEST(BasicFunctionServicesTest, MasksCombineByteByByte)
{
    std::array<BYTE, 3> target{0xF0, 0xFF, 0x0F};
    const std::array<BYTE, 3> source{0x3C, 0x00, 0xFF};
    BasicFunction::IntersectMask(target.data(), source.data(), 3);
    EXPECT_EQ(target, (std::array<BYTE, 3>{0x30, 0x00, 0x0F}));
    BasicFunction::UnionMask(target.data(), source.data(), 2);
    EXPECT_EQ(target, (std::array<BYTE, 3>{0x3C, 0x00, 0x0F}));
}

TEST(BasicFunctionServicesTest, TheCommonGridOfSeveralRasters)
{
    auto first = MakeFake<FakeRaster>();
    auto second = MakeFake<FakeRaster>();
    second->extent = {5, 5, 20, 15};
    second->cellX = 2;
    second->cellY = 4;
    const std::array<IRaster*, 3> rasters{static_cast<IRaster*>(first.Get()), nullptr, static_cast<IRaster*>(second.Get())};

    struct ExtentCase {
        toviExtentType type;
        std::array<double, 4> expected;
    };
    for (const ExtentCase& c : {ExtentCase{toviExtentFirstOf, {0, 0, 10, 10}}, ExtentCase{toviExtentLastOf, {5, 5, 20, 15}},
                                ExtentCase{toviExtentIntersectionOf, {5, 5, 10, 10}},
                                ExtentCase{toviExtentUnionOf, {0, 0, 20, 15}}}) {
        ComPtr<IEnvelope> extent;
        ASSERT_EQ(BasicFunction::ComputeExtent(rasters, nullptr, c.type, extent.Put()), S_OK);
        std::array<double, 4> got{};
        extent->QueryCoords(&got[0], &got[1], &got[2], &got[3]);
        EXPECT_EQ(got, c.expected) << c.type;
    }
    struct CellCase {
        toviCellsizeType type;
        double x;
        double y;
    };
    for (const CellCase& c : {CellCase{toviCellsizeFirstOf, 1, 1}, CellCase{toviCellsizeMinOf, 1, 1},
                              CellCase{toviCellsizeMaxOf, 2, 4}, CellCase{toviCellsizeMeanOf, 1.5, 2.5},
                              CellCase{toviCellsizeLastOf, 2, 4}}) {
        double x = 0;
        double y = 0;
        ASSERT_EQ(BasicFunction::ComputeCellsize(rasters, nullptr, c.type, &x, &y), S_OK);
        EXPECT_EQ(x, c.x) << c.type;
        EXPECT_EQ(y, c.y) << c.type;
    }
    ComPtr<IEnvelope> none;
    EXPECT_EQ(BasicFunction::ComputeExtent(std::array<IRaster*, 1>{nullptr}, nullptr, toviExtentFirstOf, none.Put()),
              E_INVALIDARG);
}
