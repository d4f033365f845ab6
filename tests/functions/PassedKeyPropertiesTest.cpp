// The functions that pass on the key properties of one input (the downsample function's input,
// the pansharpening functions' pan image for the dataset and multispectral image for the bands):
// what each reads through, what the names they invalidate answer, and what the lists hold.
#include "interfaces/pansharpen.h"
#include "interfaces/resampling.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr LONG c_side = 12;

class PassedKeyProperties : public testing::Test {
protected:
    void SetUp() override
    {
        const auto value = [](LONG b, LONG x, LONG y) { return 100.0 + 40 * b + 3 * x + 5 * y; };
        WriteGeoTiff(m_folder, {L"ms.tif", c_side, c_side, 4, PT_USHORT, 0, 0, 10, std::nullopt, value});
        WriteGeoTiff(m_folder, {L"pan.tif", c_side, c_side, 1, PT_USHORT, 0, 0, 10, std::nullopt, value});
        m_ms = Keyed(L"ms.tif", L"MS sensor", L"Red");
        m_pan = Keyed(L"pan.tif", L"Pan sensor", L"Pan");
    }

    // The file behind an identity function, with a sensor name, a data type and a band name.
    ComPtr<IFunctionRasterDataset2> Keyed(const wchar_t* file, const wchar_t* sensor, const wchar_t* band) const
    {
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(), OpenGeoTiff(m_folder, file).Get());
        auto keys = dataset.As<IRasterKeyProperties>();
        EXPECT_EQ(S_OK, keys->SetProperty(RasterDB::c_name_SensorName, Variant(sensor)));
        EXPECT_EQ(S_OK, keys->SetProperty(RasterDB::c_name_DataType, Variant(RasterDB::c_value_Thematic)));
        EXPECT_EQ(S_OK, keys->SetBandProperty(RasterDB::c_name_BandName, 0, Variant(band)));
        EXPECT_EQ(S_OK, keys->SetBandProperty(RasterDB::c_name_DataType, 0, Variant(band)));
        return dataset;
    }

    TestFolder m_folder;
    ComPtr<IFunctionRasterDataset2> m_ms;
    ComPtr<IFunctionRasterDataset2> m_pan;
};

struct Row {
    const char* name;
    CLSID function;
    // The arguments made of the multispectral and pan images (the downsample function takes the
    // pan image alone).
    std::function<ComPtr<IUnknown>(IUnknown* ms, IUnknown* pan)> arguments;
    const wchar_t* sensor;        // the dataset's sensor name passed on
    const wchar_t* band;          // band 0's name passed on
    bool listsDataType;           // whether the dataset's list keeps the invalidated "DataType"
    bool bandDataTypePasses;      // whether band 0's "DataType" passes through
};

const Row c_rows[] = {
    {"Downsample", CLSID_DownsampleFunction,
     [](IUnknown*, IUnknown* pan) {
         auto a = Create<IDownsampleFunctionArguments>(CLSID_DownsampleFunctionArguments);
         a->putref_Raster(pan);
         return a.As<IUnknown>();
     },
     L"Pan sensor", L"Pan", false, true},
    {"Pansharpening", CLSID_PansharpeningFunction,
     [](IUnknown* ms, IUnknown* pan) {
         auto a = Create<IPansharpeningFunctionArguments>(CLSID_PansharpeningFunctionArguments);
         a->putref_MSImage(ms);
         a->putref_PanImage(pan);
         a->put_PansharpeningType(toviPansharpeningBrovey);
         return a.As<IUnknown>();
     },
     L"Pan sensor", L"Red", false, false},
    {"GramSchmidt", CLSID_PanSharpenGramSchmidtFunction,
     [](IUnknown* ms, IUnknown* pan) {
         auto a = Create<IPanSharpenGramSchmidtFunctionArguments>(CLSID_PanSharpenGramSchmidtFunctionArguments);
         a->putref_MSImage(ms);
         a->putref_PanImage(pan);
         return a.As<IUnknown>();
     },
     L"Pan sensor", L"Red", true, true},
};

std::wstring TextOf(const VARIANT& value) { return value.vt == VT_BSTR && value.bstrVal ? value.bstrVal : L""; }

}  // namespace

TEST_F(PassedKeyProperties, EachFunctionReadsItsSourceAndAnswersInvalidatedNamesAsEmpty)
{
    for (const Row& row : c_rows) {
        SCOPED_TRACE(row.name);
        auto function = Create<IRasterFunction>(row.function);
        ASSERT_EQ(S_OK, function->Bind(row.arguments(m_ms.Get(), m_pan.Get()).Get()));
        auto keys = function.As<IRasterKeyProperties>();
        // A value set on the function itself does not hide the source's, nor revive an
        // invalidated name.
        keys->SetProperty(RasterDB::c_name_SensorName, Variant(L"own"));
        keys->SetProperty(RasterDB::c_name_DataType, Variant(L"own"));

        Variant sensor, dataType, band, bandDataType;
        EXPECT_EQ(S_OK, keys->GetProperty(RasterDB::c_name_SensorName, &sensor));
        EXPECT_EQ(row.sensor, TextOf(sensor));
        EXPECT_EQ(S_OK, keys->GetProperty(RasterDB::c_name_DataType, &dataType));
        EXPECT_EQ(VT_EMPTY, dataType.vt);
        EXPECT_EQ(S_OK, keys->GetBandProperty(RasterDB::c_name_BandName, 0, &band));
        EXPECT_EQ(row.band, TextOf(band));
        keys->GetBandProperty(RasterDB::c_name_DataType, 0, &bandDataType);
        EXPECT_EQ(row.bandDataTypePasses ? std::wstring(row.band) : L"", TextOf(bandDataType));

        ComPtr<IStringArray> names;
        ComPtr<IVariantArray> values;
        ASSERT_EQ(S_OK, keys->GetAllProperties(names.Put(), values.Put()));
        LONG count = 0;
        names->get_Count(&count);
        bool listsDataType = false;
        std::wstring listedSensor;
        for (LONG i = 0; i < count; ++i) {
            BString name;
            Variant value;
            names->get_Element(i, &name);
            values->get_Element(i, &value);
            listsDataType = listsDataType || std::wstring(name) == RasterDB::c_name_DataType;
            if (std::wstring(name) == RasterDB::c_name_SensorName)
                listedSensor = TextOf(value);
        }
        EXPECT_EQ(row.listsDataType, listsDataType);
        EXPECT_EQ(row.sensor, listedSensor);
    }
}

TEST_F(PassedKeyProperties, DownsampleListsNothingAsSuccessForAnInputWithoutKeyProperties)
{
    auto arguments = Create<IDownsampleFunctionArguments>(CLSID_DownsampleFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(m_folder, L"pan.tif").Get());
    auto function = Create<IRasterFunction>(CLSID_DownsampleFunction);
    ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
    ComPtr<IStringArray> names;
    ComPtr<IVariantArray> values;
    ASSERT_EQ(S_OK, function.As<IRasterKeyProperties>()->GetAllProperties(names.Put(), values.Put()));
    LONG count = -1;
    ASSERT_TRUE(names);
    names->get_Count(&count);
    EXPECT_EQ(0, count);
    EXPECT_EQ(E_POINTER, function.As<IRasterKeyProperties>()->GetAllProperties(nullptr, values.Put()));
}
