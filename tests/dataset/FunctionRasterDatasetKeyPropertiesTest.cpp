// Key properties of a function raster dataset over another: the outer dataset's own values win,
// the chain (here the inner dataset's values, reached through the identity function) answers the
// rest; band values live in one property set per band and a band name renames the band.
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

namespace {

// Number of bands in image.tif, so valid band indices run from 0 to 2. The tests also use the
// constant itself as the first index out of range.
constexpr LONG c_keyPropertyBands = 3;

// Checks the variant's type before touching bstrVal, and treats a null BSTR, which COM allows for
// an empty string, as no text. A wrong type then shows up as a failed comparison with "<not text>"
// instead of a read through a bad pointer.
std::wstring TextOf(const VARIANT& value)
{
    return value.vt == VT_BSTR && value.bstrVal ? std::wstring(value.bstrVal) : L"<not text>";
}

std::vector<std::wstring> NamesOf(IStringArray* names)
{
    std::vector<std::wstring> result;
    LONG count = 0;
    names->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        BString name;
        names->get_Element(i, &name);
        result.emplace_back(static_cast<BSTR>(name));
    }
    return result;
}

// Two identity functions stacked over one TIFF: m_outer takes m_inner as its input. Writes through
// m_keys land on m_outer, so a value set only in SetUp can be read there only by way of the chain.
class FunctionRasterDatasetKeyPropertiesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The file has to exist before OpenGeoTiff below can bind it. Its pixel values play no
        // part in these tests; the largest, 2 + 7 + 5 = 14, fits the 8-bit type.
        WriteGeoTiff(
            m_folder,
            TiffSpec{L"image.tif", 8, 6, c_keyPropertyBands, PT_UCHAR, 0, 0, 1, {}, [](LONG b, LONG x, LONG y) {
                         return b + x + y;
                     }});
        m_inner = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(),
                              OpenGeoTiff(m_folder, L"image.tif").Get());
        m_inner.As<IRasterKeyProperties>()->SetProperty(L"SensorName", Variant(L"inner sensor"));
        m_inner.As<IRasterKeyProperties>()->SetProperty(L"CloudCover", Variant(12.5));
        m_inner.As<IRasterKeyProperties>()->SetBandProperty(L"WavelengthMin", 1, Variant(450.0));
        m_outer = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), m_inner.Get());
        m_keys = m_outer.As<IRasterKeyProperties>();
    }

    std::wstring BandName(IUnknown* dataset, LONG index)
    {
        ComPtr<IRasterBand> band;
        QueryTo<IRasterBandCollection>(dataset)->Item(index, band.Put());
        BString name;
        band.As<IDataset>()->get_Name(&name);
        return std::wstring(static_cast<BSTR>(name));
    }

    // Members are destroyed in reverse order, so the dataset references declared below are
    // released before the folder object goes.
    TestFolder m_folder;
    ComPtr<IFunctionRasterDataset2> m_inner;
    ComPtr<IFunctionRasterDataset2> m_outer;
    ComPtr<IRasterKeyProperties> m_keys;
};

}  // namespace

TEST_F(FunctionRasterDatasetKeyPropertiesTest, TheDatasetsOwnValueWinsAndTheChainAnswersTheRest)
{
    Variant value;
    ASSERT_EQ(S_OK, m_keys->GetProperty(L"SensorName", &value));
    EXPECT_EQ(L"inner sensor", TextOf(value));

    ASSERT_EQ(S_OK, m_keys->SetProperty(L"SensorName", Variant(L"outer sensor")));
    // Cleared before each reuse, so that a call that leaves the variant untouched cannot pass on
    // the previous answer.
    value.Clear();
    ASSERT_EQ(S_OK, m_keys->GetProperty(L"SensorName", &value));
    EXPECT_EQ(L"outer sensor", TextOf(value));

    // An empty own value counts as none.
    ASSERT_EQ(S_OK, m_keys->SetProperty(L"CloudCover", Variant()));
    value.Clear();
    ASSERT_EQ(S_OK, m_keys->GetProperty(L"CloudCover", &value));
    // The double is the 12.5 set on m_inner; had the empty value just stored on m_outer counted,
    // the type would be VT_EMPTY.
    EXPECT_EQ(VT_R8, value.vt);

    ComPtr<IStringArray> names;
    ComPtr<IVariantArray> values;
    ASSERT_EQ(S_OK, m_keys->GetAllProperties(names.Put(), values.Put()));
    const auto listed = NamesOf(names.Get());
    ASSERT_FALSE(listed.empty());
    // The dataset's own names come ahead of the chain's, and a name held by both is listed once,
    // with the outer value at the same index in the second array.
    EXPECT_EQ(L"SensorName", listed.front());
    EXPECT_EQ(1, std::count(listed.begin(), listed.end(), L"SensorName"));
    Variant first;
    values->get_Element(0, &first);
    EXPECT_EQ(L"outer sensor", TextOf(first));

    // Removing takes the value away from the dataset and from the chain.
    EXPECT_TRUE(SUCCEEDED(m_keys->RemoveProperty(L"SensorName")));
    value.Clear();
    // The return code is left open; what counts is that the value stays empty although m_inner was
    // given "inner sensor".
    m_keys->GetProperty(L"SensorName", &value);
    EXPECT_EQ(VT_EMPTY, value.vt);
}

TEST_F(FunctionRasterDatasetKeyPropertiesTest, BandValuesLiveInOnePropertySetPerBand)
{
    Variant value;
    ASSERT_EQ(S_OK, m_keys->GetBandProperty(L"WavelengthMin", 1, &value));
    EXPECT_EQ(450.0, value.dblVal);

    ASSERT_EQ(S_OK, m_keys->SetBandProperty(L"WavelengthMin", 1, Variant(500.0)));
    value.Clear();
    ASSERT_EQ(S_OK, m_keys->GetBandProperty(L"WavelengthMin", 1, &value));
    EXPECT_EQ(500.0, value.dblVal);

    ComPtr<IPropertySet> properties;
    m_outer->get_Properties(properties.Put());
    Variant held;
    // Only band 1 has been written on m_outer so far, yet the array held under this name already
    // has an entry for each of the three bands.
    ASSERT_EQ(S_OK, properties->GetProperty(RasterDB::c_name_BandProperties, &held));
    LONG count = 0;
    QueryTo<IArray>(held.punkVal)->get_Count(&count);
    EXPECT_EQ(c_keyPropertyBands, count);

    // A band name renames the band when it is text; a number is only stored.
    ASSERT_EQ(S_OK, m_keys->SetBandProperty(RasterDB::c_name_BandName, 0, Variant(L"Blue")));
    ASSERT_EQ(S_OK, m_keys->SetBandProperty(RasterDB::c_name_BandName, 2, Variant(7.0)));
    EXPECT_EQ(L"Blue", BandName(m_outer.Get(), 0));
    // The default name counts from one, so index 2 is Band_3, and storing 7.0 has not changed it.
    EXPECT_EQ(L"Band_3", BandName(m_outer.Get(), 2));

    ComPtr<IStringArray> names;
    ComPtr<IVariantArray> values;
    EXPECT_EQ(S_OK, m_keys->GetAllBandProperties(0, names.Put(), values.Put()));
    // WavelengthMin was set on band 1 only, so it must not turn up among the names of band 0.
    EXPECT_EQ(std::vector<std::wstring>{RasterDB::c_name_BandName}, NamesOf(names.Get()));
    // A negative index is answered with S_FALSE here, whereas the calls for a single band value
    // fail with E_INVALIDARG.
    EXPECT_EQ(S_FALSE, m_keys->GetAllBandProperties(-1, names.Put(), values.Put()));
}

TEST_F(FunctionRasterDatasetKeyPropertiesTest, ArgumentsAreCheckedBeforeAnythingChanges)
{
    Variant value;
    EXPECT_EQ(E_INVALIDARG, m_keys->GetProperty(L"", &value));
    EXPECT_EQ(E_INVALIDARG, m_keys->SetProperty(nullptr, Variant(1.0)));
    EXPECT_EQ(E_POINTER, m_keys->GetProperty(L"SensorName", nullptr));
    EXPECT_EQ(E_INVALIDARG, m_keys->GetBandProperty(L"X", c_keyPropertyBands, &value));
    EXPECT_EQ(E_INVALIDARG, m_keys->SetBandProperty(L"X", -1, Variant(1.0)));
    EXPECT_EQ(E_POINTER, m_keys->GetAllProperties(nullptr, nullptr));

    // Without a function bound there are no bands to check an index against, so band calls answer
    // E_PENDING. Listing all properties still hands out two arrays, both non-null, with S_FALSE to
    // say there was nothing to list.
    auto unbound = Create<IRasterKeyProperties>(CLSID_FunctionRasterDataset);
    EXPECT_EQ(E_PENDING, unbound->GetBandProperty(L"X", 0, &value));
    EXPECT_EQ(E_PENDING, unbound->SetBandProperty(L"X", 0, Variant(1.0)));
    ComPtr<IStringArray> names;
    ComPtr<IVariantArray> values;
    EXPECT_EQ(S_FALSE, unbound->GetAllProperties(names.Put(), values.Put()));
    ASSERT_TRUE(names && values);
    // Starts at -1 so that the expected 0 has to come from get_Count.
    LONG count = -1;
    names->get_Count(&count);
    EXPECT_EQ(0, count);
}

// A closed dataset has let its band objects go but keeps its band count: band values are still
// stored and read, and a band name renames no band.
TEST_F(FunctionRasterDatasetKeyPropertiesTest, AClosedDatasetKeepsItsBandValues)
{
    ASSERT_EQ(S_OK, m_outer.As<IRasterDataset4>()->Close());
    EXPECT_EQ(S_OK, m_keys->SetBandProperty(L"X", 1, Variant(2.5)));
    EXPECT_EQ(S_OK, m_keys->SetBandProperty(RasterDB::c_name_BandName, 0, Variant(L"Blue")));
    Variant value;
    ASSERT_EQ(S_OK, m_keys->GetBandProperty(L"X", 1, &value));
    EXPECT_EQ(2.5, value.dblVal);
}

TEST_F(FunctionRasterDatasetKeyPropertiesTest, OwnValuesAndBandNamesArePersistedWithTheDataset)
{
    m_keys->SetProperty(L"SensorName", Variant(L"outer sensor"));
    m_keys->SetBandProperty(RasterDB::c_name_BandName, 1, Variant(L"Green"));
    ASSERT_EQ(S_OK, m_inner.As<IFunctionRasterDatasetImpl>()->SaveTo(L"inner.afr", m_folder.Workspace().Get()));
    ASSERT_EQ(S_OK, m_outer.As<IFunctionRasterDatasetImpl>()->SaveTo(L"outer.afr", m_folder.Workspace().Get()));

    // A new object reads outer.afr, so the values checked below come from the file and not from
    // m_outer's memory. Since m_inner holds "inner sensor", reading "outer sensor" shows that the
    // outer dataset's own value was saved.
    auto reopened = Create<IRasterDataset>(CLSID_FunctionRasterDataset);
    ASSERT_EQ(S_OK, reopened->OpenFromFile(m_folder.File(L"outer.afr").c_str()));
    Variant value;
    ASSERT_EQ(S_OK, reopened.As<IRasterKeyProperties>()->GetProperty(L"SensorName", &value));
    EXPECT_EQ(L"outer sensor", TextOf(value));
    EXPECT_EQ(L"Green", BandName(reopened.Get(), 1));
}
