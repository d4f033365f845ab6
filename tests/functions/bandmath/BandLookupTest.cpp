// The band lookup and the band-selection raster, on a raster whose dataset names its bands and
// gives their wavelengths.
#include "platform/raster/BandLookup.h"

#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs ComputeBandIndexes and CreateBandSelection on one five-band raster. SetUp writes the file,
// binds it under an identity function and puts names and wavelengths on that dataset before it
// makes the raster both tests share. Lookup turns plain vectors into the arrays the function takes
// and its answer back into a vector, so a test line reads as request and expected indexes. The
// selection test reads pixels back instead, because order and NoData show only there.
class BandLookup : public testing::Test {
protected:
    void SetUp() override
    {
        // Pixel (0, 0) holds the NoData value 9 in every band. Elsewhere the value tells its band:
        // index 3 at x = 2 holds 402.
        WriteGeoTiff(m_folder, {L"five.tif", 5, 4, 5, PT_USHORT, 0, 0, 1, 9.0,
                                [](LONG b, LONG x, LONG y) { return x == 0 && y == 0 ? 9 : 100 * (b + 1) + x; }});
        m_dataset = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(),
                                OpenGeoTiff(m_folder, L"five.tif").Get());
        auto keys = m_dataset.As<IRasterKeyProperties>();
        // Green stands at indexes 1 and 4, so a lookup by name has to choose between equals, while
        // the centres 560 and 570 still tell them apart.
        const wchar_t* names[] = {L"Blue", L"Green", L"Red", L"NearInfrared", L"Green"};
        const double centres[] = {480, 560, 655, 865, 570};
        for (LONG b = 0; b < 5; ++b) {
            keys->SetBandProperty(RasterDB::c_name_BandName, b, Variant(names[b]));
            keys->SetBandProperty(RasterDB::c_name_WavelengthMin, b, Variant(centres[b] - 20));
            keys->SetBandProperty(RasterDB::c_name_WavelengthMax, b, Variant(centres[b] + 20));
        }
        ASSERT_EQ(S_OK, m_dataset.As<IRasterDataset2>()->CreateFullRaster(m_raster.Put()));
    }

    std::vector<LONG> Lookup(const std::vector<const wchar_t*>& names, const std::vector<double>& wavelengths,
                             double tolerance, toviMissingBandAction action, HRESULT expected = S_OK)
    {
        ComPtr<IStringArray> nameArray;
        ComPtr<IDoubleArray> wavelengthArray;
        // An empty vector leaves the pointer null, so the lookup sees no array rather than an
        // empty one.
        if (!names.empty()) {
            nameArray = Create<IStringArray>(CLSID_StrArray);
            for (const wchar_t* name : names)
                nameArray->Add(name);
        }
        if (!wavelengths.empty()) {
            wavelengthArray = Create<IDoubleArray>(CLSID_DoubleArray);
            for (double w : wavelengths)
                wavelengthArray->Add(w);
        }
        ComPtr<ILongArray> indexes;
        // EXPECT, not ASSERT: a fatal assertion cannot be used in a function that returns a value.
        EXPECT_EQ(expected, ComputeBandIndexes(m_raster.As<IRasterBandCollection>().Get(), nameArray.Get(),
                                               wavelengthArray.Get(), nullptr, tolerance, action, L"Caller",
                                               indexes.Put()));
        std::vector<LONG> result;
        LONG count = 0;
        // Without an array the count stays 0 and the result is empty.
        if (indexes)
            indexes->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            LONG index = 0;
            indexes->get_Element(i, &index);
            result.push_back(index);
        }
        return result;
    }

    TestFolder m_folder;
    ComPtr<IFunctionRasterDataset2> m_dataset;
    ComPtr<IRaster> m_raster;
};

}  // namespace

TEST_F(BandLookup, FindsBandsByNameOrNearestWavelength)
{
    using V = std::vector<LONG>;
    EXPECT_EQ((V{2, 3}), Lookup({L"red", L"NEARINFRARED"}, {}, 60, toviMissingBandBestMatch));
    EXPECT_EQ((V{1, -1}), Lookup({L"Green", L"Thermal"}, {}, 60, toviMissingBandBestMatch)) << "the first of equal names";
    // 575 lies 5 from band 4 and 15 from band 1; 1000 lies 135 from the last centre, beyond 60.
    EXPECT_EQ((V{4, 2, -1}), Lookup({}, {575, 650, 1000}, 60, toviMissingBandBestMatch)) << "the nearest centre";
    EXPECT_EQ((V{-1}), Lookup({}, {600}, 10, toviMissingBandBestMatch)) << "beyond the tolerance";
    // The wavelengths alone would give 3 and 2.
    EXPECT_EQ((V{0, 1}), Lookup({L"Blue", L"Green"}, {865, 655}, 60, toviMissingBandBestMatch)) << "names win";
    EXPECT_TRUE(Lookup({}, {}, 60, toviMissingBandFail).empty()) << "neither: no array";

    // Drops any earlier error object, so the one fetched below comes from the failing lookup.
    RasterUtil::ClearErrors();
    Lookup({L"Red", L"Thermal"}, {}, 60, toviMissingBandFail, RASTER_E_BAND_NOT_FOUND);
    ComPtr<IErrorInfo> error;
    EXPECT_EQ(S_OK, GetErrorInfo(0, error.Put()));
    EXPECT_TRUE(error);
    EXPECT_EQ(E_POINTER, ComputeBandIndexes(nullptr, nullptr, nullptr, nullptr, 60, toviMissingBandFail, nullptr,
                                            nullptr));
}

TEST_F(BandLookup, ASelectionReadsTheChosenBandsInOrderWithTheirNoData)
{
    // Band 3 is asked for twice and before band 0, so neither sorting nor removing duplicates
    // would pass.
    const LONG indexes[] = {3, 0, 3};
    ComPtr<IRaster> selection;
    ASSERT_EQ(S_OK, CreateBandSelection(m_raster.Get(), indexes, 3, selection.Put()));
    const std::vector<Plane> planes = ReadRaster(selection.Get(), 3);
    ASSERT_EQ(3u, planes.size());
    for (LONG p = 0; p < 3; ++p)
        ExpectPlane(planes[p], [&](LONG x, LONG y) { return x == 0 && y == 0 ? NAN : 100.0 * (indexes[p] + 1) + x; });

    // Index 5 is one past the last band; the valid 0 beside it does not save the selection.
    const LONG outside[] = {0, 5};
    ComPtr<IRaster> refused;
    EXPECT_EQ(E_INVALIDARG, CreateBandSelection(m_raster.Get(), outside, 2, refused.Put()));
    EXPECT_EQ(E_INVALIDARG, CreateBandSelection(m_raster.Get(), indexes, 0, refused.Put()));
    EXPECT_FALSE(refused);
    EXPECT_EQ(E_POINTER, CreateBandSelection(nullptr, indexes, 1, refused.Put()));
}
