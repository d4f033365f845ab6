/*
 * Exercises a collection of raster functions as a list, as a stored object and as a function in
 * its own right. The list tests follow order and reference counts through each edit. The
 * persistence tests save to memory streams at several document versions and load both good and
 * damaged bytes. The binding tests write a small raster to a folder, bind the collection on it so
 * that each function feeds the next, and compare the pixels read with a formula. Names given to
 * identity functions serve as labels for checking order.
 */
#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "runtime/ClassIds.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/PersistenceTestSupport.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

ULONG ReferenceCount(IUnknown* object)
{
    // Release returns the count that remains after the extra AddRef is undone, so the object ends
    // as it began. The tests compare such counts with each other and never with a fixed number.
    object->AddRef();
    return object->Release();
}

ComPtr<IRasterFunction> NamedIdentity(const wchar_t* name)
{
    auto function = Create<IRasterFunction>(CLSID_IdentityFunction);
    function->put_Name(name);
    return function;
}

std::wstring FunctionName(IRasterFunction* function)
{
    BString name;
    function->get_Name(&name);
    // A function without a name may hand back a null BSTR, which std::wstring cannot be built
    // from.
    return name ? std::wstring(name) : std::wstring();
}

// The names of the functions held, in order.
std::vector<std::wstring> Names(IRasterFunctionCollection* collection)
{
    LONG count = 0;
    collection->get_Count(&count);
    std::vector<std::wstring> names;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IRasterFunction> function;
        EXPECT_EQ(S_OK, collection->Get(i, function.Put()));
        names.push_back(FunctionName(function.Get()));
    }
    return names;
}

using Names_t = std::vector<std::wstring>;

class RasterFunctionCollectionTest : public testing::Test {
protected:
    // gtest builds a new fixture for each test, so every test starts with an empty collection of
    // its own.
    ComPtr<IRasterFunctionCollection> m_collection = Create<IRasterFunctionCollection>(CLSID_RasterFunctionCollection);
};

TEST_F(RasterFunctionCollectionTest, ListOperationsKeepOrderAndReferences)
{
    auto a = NamedIdentity(L"a"), b = NamedIdentity(L"b"), c = NamedIdentity(L"c"), d = NamedIdentity(L"d");
    // This baseline is taken before the collection sees the function; later counts are expected to
    // be this or one more.
    const ULONG alone = ReferenceCount(a.Get());
    ASSERT_EQ(S_OK, m_collection->Append(a.Get()));
    ASSERT_EQ(S_OK, m_collection->Append(b.Get()));
    ASSERT_EQ(S_OK, m_collection->Insert(0, c.Get()));
    EXPECT_EQ(Names(m_collection.Get()), (Names_t{L"c", L"a", L"b"}));
    EXPECT_EQ(alone + 1, ReferenceCount(a.Get()));

    // The start value is neither a valid position nor the -1 of a miss, so an output that was
    // never written would be noticed.
    LONG index = 7;
    EXPECT_EQ(S_OK, m_collection->Find(b.Get(), &index));
    EXPECT_EQ(2, index);
    EXPECT_EQ(S_FALSE, m_collection->Find(d.Get(), &index));
    EXPECT_EQ(-1, index);

    // Indexes outside the list, NULL functions and NULL out-pointers.
    ComPtr<IRasterFunction> got = a;
    // The list has three entries, so 3 is the first index past the end. Reading there is a miss,
    // S_FALSE with a null function, while changing the list at such an index is an error.
    EXPECT_EQ(S_FALSE, m_collection->Get(3, got.Put()));
    EXPECT_FALSE(got);
    EXPECT_EQ(S_FALSE, m_collection->Get(-1, got.Put()));
    EXPECT_EQ(E_POINTER, m_collection->Get(0, nullptr));
    EXPECT_EQ(E_INVALIDARG, m_collection->Set(3, d.Get()));
    EXPECT_EQ(E_INVALIDARG, m_collection->Set(0, nullptr));
    EXPECT_EQ(E_INVALIDARG, m_collection->Remove(3));
    EXPECT_EQ(E_INVALIDARG, m_collection->Remove(-1));
    EXPECT_EQ(E_INVALIDARG, m_collection->Insert(0, nullptr));
    EXPECT_EQ(E_POINTER, m_collection->Find(a.Get(), nullptr));
    EXPECT_EQ(E_POINTER, m_collection->get_Count(nullptr));
    // None of the rejected calls above may have altered the list.
    EXPECT_EQ(Names(m_collection.Get()), (Names_t{L"c", L"a", L"b"}));

    // Setting the function already in place keeps it alive; setting another releases the old.
    EXPECT_EQ(S_OK, m_collection->Set(1, a.Get()));
    // The count stays at one extra reference. If Set released the old function without first
    // securing the new one, setting the same function could destroy it.
    EXPECT_EQ(alone + 1, ReferenceCount(a.Get()));
    EXPECT_EQ(S_OK, m_collection->Set(1, d.Get()));
    EXPECT_EQ(alone, ReferenceCount(a.Get()));
    EXPECT_EQ(S_OK, m_collection->Insert(99, a.Get()));  // beyond the end appends
    EXPECT_EQ(Names(m_collection.Get()), (Names_t{L"c", L"d", L"b", L"a"}));
    EXPECT_EQ(S_OK, m_collection->Remove(1));
    EXPECT_EQ(Names(m_collection.Get()), (Names_t{L"c", L"b", L"a"}));

    EXPECT_EQ(S_OK, m_collection->Empty());
    EXPECT_EQ(Names(m_collection.Get()), Names_t{});
    EXPECT_EQ(alone, ReferenceCount(a.Get()));
    EXPECT_EQ(S_OK, m_collection->Insert(5, b.Get()));  // an empty list takes it first
    EXPECT_EQ(Names(m_collection.Get()), Names_t{L"b"});

    // The collection's release lets go of what it holds.
    const ULONG held = ReferenceCount(b.Get());
    // The fixture holds the only reference to the collection, so clearing it destroys the
    // collection and each held function loses one reference.
    m_collection = nullptr;
    EXPECT_EQ(held - 1, ReferenceCount(b.Get()));
}

TEST_F(RasterFunctionCollectionTest, StreamHoldsTheFunctionsInOrderAndLoadAppends)
{
    m_collection->Append(NamedIdentity(L"first").Get());
    m_collection->Append(NamedIdentity(L"second").Get());
    // The collection is itself a function with a name; this one is set so that the loaded copies
    // can show it was not saved.
    m_collection.As<IRasterFunction>()->put_Name(L"not stored");

    // Documents before version 4 cannot hold a collection and get nothing written.
    for (toviGravonVersion document : {toviGravonVersion0, toviGravonVersion3}) {
        auto stream = StreamAt(document);
        EXPECT_EQ(E_FAIL, m_collection.As<IPersistStream>()->Save(stream.Get(), FALSE));
        EXPECT_TRUE(BytesOf(stream.Get()).empty());
    }
    for (toviGravonVersion document : {toviGravonVersion4, toviGravonVersion6, toviGravonVersionNewest}) {
        auto stream = StreamAt(document);
        ASSERT_EQ(S_OK, m_collection.As<IPersistStream>()->Save(stream.Get(), FALSE));
        const std::vector<BYTE> bytes = BytesOf(stream.Get());
        // The record starts with a two-byte version and a four-byte count, and the functions
        // follow.
        ASSERT_GE(bytes.size(), 6u);
        EXPECT_EQ(1, bytes[0] | bytes[1] << 8) << document;  // the version; no base data before it
        // The shifts bind tighter than the ORs, so the four bytes are put together with the lowest
        // first and give the count of 2.
        EXPECT_EQ(2, bytes[2] | bytes[3] << 8 | bytes[4] << 16 | bytes[5] << 24);

        auto loaded = Create<IRasterFunctionCollection>(CLSID_RasterFunctionCollection);
        // The target already holds a function, so the result shows that Load adds after existing
        // entries and does not clear the list. A caller who wants an exact copy must load into an
        // empty collection.
        loaded->Append(NamedIdentity(L"held").Get());
        ASSERT_EQ(S_OK, loaded.As<IPersistStream>()->Load(Rewound(stream.Get())));
        EXPECT_EQ(Names(loaded.Get()), (Names_t{L"held", L"first", L"second"}));
        BString name;
        loaded.As<IRasterFunction>()->get_Name(&name);
        EXPECT_NE(std::wstring(L"not stored"), std::wstring(name));
    }
    EXPECT_EQ(E_POINTER, m_collection.As<IPersistStream>()->Save(nullptr, FALSE));
    EXPECT_EQ(E_POINTER, m_collection.As<IPersistStream>()->Load(nullptr));
}

TEST_F(RasterFunctionCollectionTest, HostileStreamsGiveFailureCodes)
{
    auto source = Create<IRasterFunctionCollection>(CLSID_RasterFunctionCollection);
    source->Append(NamedIdentity(L"first").Get());
    source->Append(NamedIdentity(L"second").Get());
    auto stream = StreamAt(toviGravonVersionNewest);
    ASSERT_EQ(S_OK, source.As<IPersistStream>()->Save(stream.Get(), FALSE));
    const std::vector<BYTE> good = BytesOf(stream.Get());

    // Builds only the six leading bytes, so a count above zero promises records that the caller
    // has to append.
    auto header = [](short version, int32_t count) {
        std::vector<BYTE> bytes(6);
        std::memcpy(bytes.data(), &version, 2);
        std::memcpy(bytes.data() + 2, &count, 4);
        return bytes;
    };
    // Changes the count in a copy of a good stream and leaves its two records as they are. With
    // 0x7fffffff the load reads both, then fails for want of a third, so the count cannot be used
    // to reserve memory up front.
    auto withCount = [&](int32_t count) {
        std::vector<BYTE> bytes = good;
        std::memcpy(bytes.data() + 2, &count, 4);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        bool fails;
        Names_t kept;
    } const cases[] = {
        {"a newer version", header(2, 0), true, {}},
        {"version 0, read as version 1", header(0, 0), false, {}},
        {"no count", std::vector<BYTE>(good.begin(), good.begin() + 3), true, {}},
        {"a negative count", header(1, -5), false, {}},
        {"a huge count", withCount(0x7fffffff), true, {L"first", L"second"}},
        {"a cut second record", std::vector<BYTE>(good.begin(), good.end() - 3), true, {L"first"}},
        {"a record of no function", [&] {
             // The header promises one record, and a well-formed one follows, but its object is a
             // property set and not a raster function. The load has to fail on the type and keep
             // nothing.
             auto bytes = header(1, 1);
             auto record = StreamAt(toviGravonVersionNewest);
             SaveObject(Create<IUnknown>(CLSID_PropertySet).Get(), record.Get(), FALSE);
             const auto tail = BytesOf(record.Get());
             bytes.insert(bytes.end(), tail.begin(), tail.end());
             return bytes;
         }(), true, {}},
    };
    for (const Case& c : cases) {
        auto loaded = Create<IRasterFunctionCollection>(CLSID_RasterFunctionCollection);
        const HRESULT hr = loaded.As<IPersistStream>()->Load(StreamOfBytes(c.bytes).Get());
        EXPECT_EQ(c.fails, FAILED(hr)) << c.what;
        // Functions read before the failure stay in the list: cutting three bytes off the end
        // spoils the second record and leaves the first. A negative count reads no records and
        // succeeds.
        EXPECT_EQ(Names(loaded.Get()), c.kept) << c.what;
    }
}

TEST_F(RasterFunctionCollectionTest, XmlFormIsTheTypeAlone)
{
    // The collection is given a function so that its absence from the XML below means something;
    // an empty collection would pass those checks anyway.
    m_collection->Append(NamedIdentity(L"first").Get());
    BString xml;
    ASSERT_EQ(S_OK, SaveAsXmlString(m_collection.Get(), L"Collection", &xml));
    const std::wstring text(xml);
    EXPECT_NE(std::wstring::npos, text.find(L"RasterFunctionCollection")) << text;
    EXPECT_EQ(std::wstring::npos, text.find(L"IdentityFunction")) << text;
    EXPECT_EQ(std::wstring::npos, text.find(L"first")) << text;
    EXPECT_EQ(E_POINTER, m_collection.As<IXMLSerialize>()->Serialize(nullptr));
    EXPECT_EQ(E_POINTER, m_collection.As<IXMLSerialize>()->Deserialize(nullptr));
}

// ---- Binding ------------------------------------------------------------------------------------

double Elevation(LONG, LONG x, LONG y) { return (x * 3 + y * 7) % 40 == 0 ? 255.0 : 1 + (x * 3 + y * 7) % 40; }

class RasterFunctionCollectionBindTest : public RasterFunctionCollectionTest {
protected:
    void SetUp() override
    {
        // The raster is 23 by 17 with one byte band. Elevation yields 255 at every cell where the
        // formula is a multiple of 40, such as (0, 0), and 2 to 40 elsewhere; the 255 cells are
        // expected back as NAN.
        WriteGeoTiff(m_folder, {L"elevation.tif", 23, 17, 1, PT_UCHAR, 500.0, 800.0, 10.0, 255.0, Elevation});
        m_input = OpenGeoTiff(m_folder, L"elevation.tif");
    }

    // A template of the arithmetic function: its "Raster" variable (resolved by the input the
    // template is bound on) combined with number.
    static ComPtr<IRasterFunction> ArithmeticTemplate(toviRasterArithmeticOperation operation, double number)
    {
        auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
        variable->put_Name(L"Raster");
        auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
        // The variable stands where a dataset would, and takes the input's place only when the
        // template is bound. That lets the same template work on whatever the preceding function
        // delivers.
        arguments->putref_Raster(variable.Get());
        arguments.As<IRasterFunctionArguments>()->PutValue(L"Raster2", Variant(number));
        arguments->put_Operation(operation);
        auto functionTemplate = Create<IRasterFunctionTemplate>(CLSID_RasterFunctionTemplate);
        functionTemplate->putref_Function(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get());
        functionTemplate->putref_Arguments(arguments.Get());
        return functionTemplate.As<IRasterFunction>();
    }

    std::vector<Plane> ReadThrough(IRasterFunction* function)
    {
        auto dataset = BindDataset(function, m_input.Get());
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        // A raster that could not be made gives no planes, and the callers assert one plane before
        // they index the result.
        return raster ? ReadRaster(raster.Get(), 8) : std::vector<Plane>{};
    }

    // Members are destroyed in reverse order, so the dataset is let go before the folder that
    // holds its file.
    TestFolder m_folder;
    ComPtr<IRasterDataset> m_input;
};

TEST_F(RasterFunctionCollectionBindTest, TwoFunctionsBindAsOneChain)
{
    auto plus = ArithmeticTemplate(toviRasterArithmeticPlus, 10);
    auto times = ArithmeticTemplate(toviRasterArithmeticTimes, 3);
    m_collection->Append(plus.Get());
    m_collection->Append(times.Get());
    const auto planes = ReadThrough(m_collection.As<IRasterFunction>().Get());
    ASSERT_EQ(1u, planes.size());
    ASSERT_EQ(23, planes[0].width);
    ASSERT_EQ(17, planes[0].height);
    ExpectPlane(planes[0], [](LONG x, LONG y) {
        // Cell (1, 0) holds 4, so the chain gives (4 + 10) * 3 = 42; in the opposite order it
        // would give 22. The largest result is (40 + 10) * 3 = 150, which still fits a byte.
        const double value = Elevation(0, x, y);
        return value == 255.0 ? NAN : (value + 10) * 3;
    });

    // The collection is the last function: its validity and its output description.
    VARIANT_BOOL valid = VARIANT_FALSE;
    EXPECT_EQ(S_OK, m_collection.As<IRasterFunction>()->get_Valid(&valid));
    EXPECT_EQ(VARIANT_TRUE, valid);
    ComPtr<IRasterInfo> info, lastInfo;
    ASSERT_EQ(S_OK, m_collection.As<IRasterFunction>()->get_RasterInfo(info.Put()));
    ASSERT_EQ(S_OK, times->get_RasterInfo(lastInfo.Put()));
    // The pointers are compared, not the contents: the collection passes on the description object
    // of its last function.
    EXPECT_EQ(lastInfo.Get(), info.Get());
}

TEST_F(RasterFunctionCollectionBindTest, OneFunctionBindsOnTheInputAndEmptyBindsNothing)
{
    auto function = m_collection.As<IRasterFunction>();
    // Binding an empty collection succeeds but leaves it not valid, so a caller must not take S_OK
    // from Bind as a sign that it can be read.
    EXPECT_EQ(S_OK, function->Bind(m_input.Get()));
    VARIANT_BOOL valid = VARIANT_TRUE;
    EXPECT_EQ(S_OK, function->get_Valid(&valid));
    EXPECT_EQ(VARIANT_FALSE, valid);
    ComPtr<IRasterInfo> info;
    EXPECT_EQ(E_PENDING, function->get_RasterInfo(info.Put()));
    EXPECT_EQ(E_PENDING, function->Read(nullptr, nullptr, nullptr));

    // The same collection was bound while empty; binding it again after this change has to pick up
    // the new function.
    m_collection->Append(NamedIdentity(L"only").Get());
    const auto planes = ReadThrough(function.Get());
    ASSERT_EQ(1u, planes.size());
    ExpectPlane(planes[0], [](LONG x, LONG y) {
        const double value = Elevation(0, x, y);
        return value == 255.0 ? NAN : value;
    });
}

TEST_F(RasterFunctionCollectionBindTest, AFunctionThatCannotBindEndsTheChainWithItsCode)
{
    auto identity = NamedIdentity(L"first");
    m_collection->Append(identity.Get());
    // The arithmetic function wants its own arguments, not the dataset before it.
    m_collection->Append(Create<IRasterFunction>(CLSID_ArithmeticFunction).Get());
    // The code comes from the second function, and the collection passes it on unchanged.
    EXPECT_EQ(E_INVALIDARG, m_collection.As<IRasterFunction>()->Bind(m_input.Get()));
    VARIANT_BOOL valid = VARIANT_FALSE;
    identity->get_Valid(&valid);
    EXPECT_EQ(VARIANT_TRUE, valid);  // the functions before the failure stay bound
}

TEST_F(RasterFunctionCollectionBindTest, ACollectionHoldingItselfFailsInsteadOfRecursing)
{
    auto inner = Create<IRasterFunctionCollection>(CLSID_RasterFunctionCollection);
    inner->Append(NamedIdentity(L"identity").Get());
    // The outer collection becomes the second entry of the inner one, and the inner is then added
    // to the outer, so each keeps the other alive.
    inner->Append(m_collection.As<IRasterFunction>().Get());
    m_collection->Append(inner.As<IRasterFunction>().Get());
    auto function = m_collection.As<IRasterFunction>();
    EXPECT_TRUE(FAILED(function->Bind(m_input.Get())));
    ComPtr<IRasterInfo> info;
    // These queries also have to stop at the cycle. They answer E_FAIL, unlike the E_PENDING of an
    // empty collection.
    EXPECT_EQ(E_FAIL, function->get_RasterInfo(info.Put()));
    VARIANT_BOOL valid = VARIANT_TRUE;
    EXPECT_EQ(E_FAIL, function->get_Valid(&valid));
    EXPECT_EQ(E_FAIL, function->Read(nullptr, nullptr, nullptr));
    // A stream cannot hold the cycle either.
    EXPECT_TRUE(FAILED(m_collection.As<IPersistStream>()->Save(StreamAt(toviGravonVersionNewest).Get(), FALSE)));
    // Index 1 is the outer collection, after the identity at 0. The checks above use EXPECT, which
    // lets the test go on after a failure, so this line is still reached; otherwise both
    // collections would stay allocated.
    inner->Remove(1);  // breaks the reference cycle
}

}  // namespace
