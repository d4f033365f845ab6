// Statistics, histograms, NoData and spatial references of a function raster dataset over a
// GeoTIFF: computed on request against a reference computed here from the formula the file was
// written with, kept in the dataset file and found again when the file is opened anew.
#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "platform/raster/NumericArrayVariant.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/dataset/MosaicDatasetTestSupport.h"
#include "tests/functions/mosaic/MosaicCatalogSupport.h"
#include "tests/support/PlatformClassReplaced.h"

#include <algorithm>
#include <cmath>

namespace {

// The extents are small enough to check by hand yet not multiples of each other. With a skip of 4
// the 30 rows do not divide evenly, so sampling has to cope with 7 rows of about 4.3 cells each.
constexpr LONG c_columns = 40;
constexpr LONG c_rows = 30;
constexpr LONG c_bands = 3;
constexpr double c_noData = 255.0;

// The formula stays within 0 to 199, so a valid cell can never be mistaken for the NoData value
// 255. Cell (0, 0) of band 0 is NoData because 0 % 11 is 0, while in band 1 the same cell gives 1
// % 11 and holds 50. The band term shifts both the values and the NoData pattern, so mixing up
// bands shows in the results.
double ImageValue(LONG band, LONG x, LONG y)
{
    return (x + 2 * y + band) % 11 == 0 ? c_noData : (x * 7 + y * 3 + band * 50) % 200;
}

// The field order matters, because one test fills this type by position as minimum, maximum, mean,
// deviation and bins.
struct Summary {
    double minimum = 0, maximum = 0, mean = 0, deviation = 0;
    std::vector<double> bins;
};

// Statistics and 256 equal bins over [minimum, maximum] of band's valid cells on the same extent
// divided into (columns / skip) x (rows / skip) cells, each taking the cell under its centre.
Summary Reference(LONG band, LONG skip = 1, double ignored = NAN)
{
    // Integer division drops the remainder. A skip of 4 gives 10 columns and 7 rows, so column 0
    // samples x = 0.5 * 40 / 10 = 2, and row 1 samples y = 1.5 * 30 / 7 = 6.43, which is cut to 6.
    const LONG width = c_columns / skip, height = c_rows / skip;
    // With the default NAN the comparison v != ignored is true for each value, so nothing is left
    // out beyond NoData. At least two different values must remain, or the minimum lookup and the
    // bin width below have nothing to work on.
    std::vector<double> values;
    for (LONG j = 0; j < height; ++j)
        for (LONG i = 0; i < width; ++i)
            if (const double v = ImageValue(band, static_cast<LONG>((i + 0.5) * c_columns / width),
                                            static_cast<LONG>((j + 0.5) * c_rows / height));
                v != c_noData && v != ignored)
                values.push_back(v);
    Summary s;
    s.minimum = *std::min_element(values.begin(), values.end());
    s.maximum = *std::max_element(values.begin(), values.end());
    for (double v : values)
        s.mean += v / values.size();
    for (double v : values)
        s.deviation += (v - s.mean) * (v - s.mean) / values.size();
    // The sum was divided by the full number of values, not by one less, so this is the deviation
    // of the whole population.
    s.deviation = std::sqrt(s.deviation);
    s.bins.assign(256, 0.0);
    // The maximum itself maps to 256, one past the last bin, so it is clamped into bin 255. A
    // value halfway between minimum and maximum lands in bin 128.
    for (double v : values)
        s.bins[std::min<LONG>(255, static_cast<LONG>((v - s.minimum) / (s.maximum - s.minimum) * 256))] += 1;
    return s;
}

// The band's statistics and histogram (NULL statistics: none).
struct Kept {
    ComPtr<IRasterStatistics> statistics;
    std::vector<double> bins;
};

Kept KeptBy(IUnknown* dataset, LONG index)
{
    Kept kept;
    auto band = BandOf(dataset, index);
    band->get_Statistics(kept.statistics.Put());
    ComPtr<IRasterHistogram> histogram;
    // A band without a histogram leaves the bins empty, which callers can tell apart from a
    // histogram of 256 counts.
    if (band->get_Histogram(histogram.Put()) == S_OK) {
        Variant counts;
        histogram->get_Counts(&counts);
        kept.bins = VectorFromVariant<double>(counts, {VT_R8});
    }
    return kept;
}

// The fatal assertion on a null pointer leaves only this helper, not the calling test, so a caller
// that goes on to use the pointer itself gets no protection from it.
void ExpectStatistics(IRasterStatistics* statistics, const Summary& expected)
{
    ASSERT_TRUE(statistics);
    double minimum, maximum, mean, deviation;
    statistics->get_Minimum(&minimum);
    statistics->get_Maximum(&maximum);
    statistics->get_Mean(&mean);
    statistics->get_StandardDeviation(&deviation);
    // Minimum and maximum are cell values taken over unchanged and must match to within rounding
    // of a double. Mean and deviation are sums whose rounding depends on the order of addition, so
    // they get a tolerance.
    EXPECT_DOUBLE_EQ(expected.minimum, minimum);
    EXPECT_DOUBLE_EQ(expected.maximum, maximum);
    EXPECT_NEAR(expected.mean, mean, 1e-9);
    EXPECT_NEAR(expected.deviation, deviation, 1e-9);
}

class FunctionRasterDatasetStatisticsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Cells of size 10 starting at (0, 0) make the extent 400 by 300, the numbers the
        // transformation test relies on.
        WriteGeoTiff(m_folder, TiffSpec{L"image.tif", c_columns, c_rows, c_bands, PT_UCHAR, 0.0, 0.0, 10.0, c_noData,
                                        ImageValue});
    }

    // The dataset is bound in memory and belongs to no dataset file, so edits made to it are not
    // looked for on disk. Each call opens the image anew.
    ComPtr<IFunctionRasterDataset2> MakeDataset()
    {
        return BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(),
                           OpenGeoTiff(m_folder, L"image.tif").Get());
    }

    // The identity over the image saved as view.afr, opened from that file.
    ComPtr<IFunctionRasterDataset2> SavedDataset()
    {
        // The dataset that is saved is a temporary and is gone after this statement, so the caller
        // works on one that was itself read from view.afr. EXPECT is used because a fatal
        // assertion cannot stand in a function that returns a value.
        EXPECT_EQ(S_OK, MakeDataset().As<IFunctionRasterDatasetImpl>()->SaveTo(L"view.afr", m_folder.Workspace().Get()));
        return Reopened();
    }

    // Creates a separate dataset object each time, so a test can compare what was written with
    // what an earlier object held.
    ComPtr<IFunctionRasterDataset2> Reopened()
    {
        auto dataset = Create<IFunctionRasterDataset2>(CLSID_FunctionRasterDataset);
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset>()->OpenFromFile(m_folder.File(L"view.afr").c_str()));
        return dataset;
    }

    TestFolder m_folder;
};

}  // namespace

TEST_F(FunctionRasterDatasetStatisticsTest, ComputedStatisticsAndHistogramsMatchAReferenceOfTheFile)
{
    auto dataset = MakeDataset();
    // Skips of 1 count each cell, and the empty variant names no values to ignore. This matches
    // the default arguments of Reference.
    ASSERT_EQ(S_OK, dataset.As<IRasterDatasetEdit3>()->ComputeStatisticsHistogram(1, 1, Variant(), VARIANT_TRUE));
    for (LONG band = 0; band < c_bands; ++band) {
        SCOPED_TRACE(band);
        const Summary expected = Reference(band);
        const Kept kept = KeptBy(dataset.Get(), band);
        ExpectStatistics(kept.statistics.Get(), expected);
        // The bins can be compared exactly although they are doubles, since they hold whole
        // counts.
        EXPECT_EQ(expected.bins, kept.bins);
        LONG skipX = 0, skipY = 0;
        kept.statistics->get_SkipFactorX(&skipX);
        kept.statistics->get_SkipFactorY(&skipY);
        EXPECT_EQ(1, skipX);
        EXPECT_EQ(1, skipY);
    }
}

TEST_F(FunctionRasterDatasetStatisticsTest, SkipFactorsAndIgnoredValuesChooseTheCellsCounted)
{
    struct Case {
        const char* sentence;
        std::function<HRESULT(IFunctionRasterDataset2*)> compute;
        LONG skip;
        double ignored;
    };
    // A level is a power of two: level 2 skips by 4 and level 1 by 2, whereas the third case
    // passes its skip directly. The value 0 does occur in band 0, for instance at (20, 20), where
    // 140 + 60 = 200 and 200 % 200 = 0, so ignoring it raises the minimum.
    const Case cases[] = {
        {"level 2 samples every fourth cell", [](auto* d) { return QueryTo<IRasterDatasetEdit>(d)->ComputeStats(2); }, 4, NAN},
        {"a band at level 1 samples every second cell",
         [](auto* d) { return QueryTo<IRasterBandEdit>(BandOf(d, 0).Get())->ComputeStatsHistogram(1); }, 2, NAN},
        {"an ignored value is left out",
         [](auto* d) {
             return QueryTo<IRasterDatasetEdit3>(d)->ComputeStatisticsHistogram(1, 1, Variant(0.0), VARIANT_TRUE);
         },
         1, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto dataset = MakeDataset();
        ASSERT_EQ(S_OK, c.compute(dataset.Get()));
        // Only band 0 is compared, because the second case computes that band alone.
        const Summary expected = Reference(0, c.skip, c.ignored);
        const Kept kept = KeptBy(dataset.Get(), 0);
        ExpectStatistics(kept.statistics.Get(), expected);
        EXPECT_EQ(expected.bins, kept.bins);
        LONG skipX = 0;
        kept.statistics->get_SkipFactorX(&skipX);
        EXPECT_EQ(c.skip, skipX);
        Variant ignored;
        kept.statistics->get_IgnoredValues(&ignored);
        // The single number passed in comes back as an array of doubles. When nothing was ignored
        // the variant stays empty.
        EXPECT_EQ(std::isnan(c.ignored) ? VT_EMPTY : VT_ARRAY | VT_R8, ignored.vt) << "the values left out are named";
    }
}

TEST_F(FunctionRasterDatasetStatisticsTest, PrecalculatedBandsAreTheValidIndexesListed)
{
    struct Case {
        std::vector<LONG> indexes;
        std::vector<bool> computed;
    };
    // Indexes outside 0 to 2 are skipped as long as the list holds at least one valid band. Thus 5
    // and -1 are dropped here without failing the call.
    const Case cases[] = {
        {{2, 5}, {false, false, true}},  // band 2 alone: the bands before it get no entry
        {{-1, 0}, {true, false, false}},
    };
    for (const Case& c : cases) {
        auto dataset = MakeDataset();
        Variant indexes;
        VariantFromVector(c.indexes, VT_I4, &indexes);
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset>()->PrecalculateStats(indexes));
        for (LONG band = 0; band < c_bands; ++band) {
            const Kept kept = KeptBy(dataset.Get(), band);
            // Bands that were not listed must have no statistics at all, so the absence is checked
            // as strictly as the presence.
            EXPECT_EQ(c.computed[band], kept.statistics != nullptr) << "band " << band;
            if (c.computed[band])
                ExpectStatistics(kept.statistics.Get(), Reference(band));
        }
    }
}

TEST_F(FunctionRasterDatasetStatisticsTest, RequestsThatCannotBeComputedAreRefused)
{
    auto dataset = MakeDataset();
    auto edit = dataset.As<IRasterDatasetEdit3>();
    // A skip has to be at least 1 in both directions. Zero is tried for the columns and a negative
    // number for the rows, so each argument is checked separately.
    EXPECT_EQ(E_INVALIDARG, edit->ComputeStatisticsHistogram(0, 1, Variant(), VARIANT_TRUE));
    EXPECT_EQ(E_INVALIDARG, edit->ComputeStatisticsHistogram(1, -2, Variant(), VARIANT_TRUE));
    // Since a level stands for a power of two, level 31 would mean a skip of 2147483648, one more
    // than a LONG can hold.
    EXPECT_EQ(E_INVALIDARG, edit->ComputeStats(31));
    EXPECT_EQ(E_INVALIDARG, dataset.As<IRasterDataset>()->PrecalculateStats(Variant()));
    EXPECT_EQ(E_INVALIDARG, dataset.As<IRasterDataset>()->PrecalculateStats(Variant(L"two")));
    // Unlike the list {2, 5}, which still names one band, this list has no valid index left and is
    // refused as a whole.
    Variant outside;
    VariantFromVector(std::vector<LONG>{5, -1}, VT_I4, &outside);
    EXPECT_EQ(E_INVALIDARG, dataset.As<IRasterDataset>()->PrecalculateStats(outside)) << "no band of the dataset";

    auto unbound = Create<IRasterDatasetEdit3>(CLSID_FunctionRasterDataset);
    EXPECT_EQ(E_PENDING, unbound->ComputeStatisticsHistogram(1, 1, Variant(), VARIANT_TRUE));
    // The band is fetched before the dataset is closed, so that the calls below reach a band that
    // has outlived its dataset's binding. The two calls report different codes for that state.
    auto band = BandOf(dataset.Get(), 0).As<IRasterBandEdit>();
    dataset.As<IRasterDataset4>()->Close();
    EXPECT_EQ(E_PENDING, band->AlterStatistics(nullptr));
    EXPECT_EQ(E_POINTER, band->ComputeStatsHistogram(0)) << "the band has no dataset any more";
}

TEST_F(FunctionRasterDatasetStatisticsTest, EditsAreWrittenToTheDatasetFileAndFoundOnReopening)
{
    auto dataset = SavedDataset();
    // Level 0 is a skip of 1, so band 0 can be compared with the default Reference after
    // reopening.
    ASSERT_EQ(S_OK, dataset.As<IRasterDatasetEdit>()->ComputeStats(0));
    // These numbers cannot come from the image, whose values are never negative. Finding them in
    // band 1 later proves that the edit was kept and not replaced by a computation.
    auto statistics = Create<IRasterStatistics>(CLSID_RasterStatistics);
    statistics->put_Minimum(-1.0);
    statistics->put_Maximum(1.0);
    statistics->put_Mean(0.0);
    statistics->put_StandardDeviation(0.5);
    ASSERT_EQ(S_OK, BandOf(dataset.Get(), 1).As<IRasterBandEdit>()->AlterStatistics(statistics.Get()));
    ASSERT_EQ(S_OK, BandOf(dataset.Get(), 2).As<IRasterProps>()->put_NoDataValue(Variant(7.0)));
    // Releasing the dataset first means the checks below go through an object that was opened
    // after the edits.
    dataset = nullptr;

    auto reopened = Reopened();
    ExpectStatistics(KeptBy(reopened.Get(), 0).statistics.Get(), Reference(0));
    EXPECT_EQ(Reference(0).bins, KeptBy(reopened.Get(), 0).bins);
    ExpectStatistics(KeptBy(reopened.Get(), 1).statistics.Get(), Summary{-1.0, 1.0, 0.0, 0.5, {}});
    for (LONG band = 0; band < c_bands; ++band) {
        Variant noData;
        BandOf(reopened.Get(), band).As<IRasterProps>()->get_NoDataValue(&noData);
        // The NoData value may come back in another numeric type, so it is converted before dblVal
        // is read.
        ASSERT_EQ(S_OK, VariantChangeType(&noData, &noData, 0, VT_R8)) << band;
        EXPECT_EQ(band == 2 ? 7.0 : c_noData, noData.dblVal) << band;
    }
    // The NoData edit reaches the pixels: 7 is NoData in band 2 from now on.
    ComPtr<IRaster> raster;
    reopened.As<IRasterDataset>()->CreateDefaultRaster(raster.Put());
    const auto planes = ReadRaster(raster.Get());
    ExpectPlane(planes[2], [](LONG x, LONG y) {
        // Cell (37, 16) of band 2 is 259 + 48 + 100 = 407, and 407 % 200 = 7, so it must now read
        // as NAN. Cells written as 255 must stay NoData as well.
        const double v = ImageValue(2, x, y);
        return v == 7.0 || v == c_noData ? NAN : v;
    });

    // The map space is said to lie in another coordinate system; the data keep their own.
    ASSERT_EQ(S_OK, reopened.As<IGeoDatasetSchemaEdit>()->AlterSpatialReference(SpatialReferenceOf(4326).Get()));
    // The deletion has to reach the file too, since the loop at the end looks for statistics in a
    // newly opened dataset.
    ASSERT_EQ(S_OK, reopened.As<IRasterDatasetEdit>()->DeleteStats());
    reopened = nullptr;
    auto relabelled = Reopened();
    ComPtr<ISpatialReference> reference, native;
    LONG code = 0, nativeCode = 0;
    relabelled.As<IGeoDataset>()->get_SpatialReference(reference.Put());
    // The altered reference and the native one are read side by side: 4326 is the label just
    // given, 32633 the system of the image itself.
    relabelled.As<IGeoDataset2>()->get_NativeSpatialReference(native.Put());
    ASSERT_TRUE(reference && native);
    reference->get_FactoryCode(&code);
    native->get_FactoryCode(&nativeCode);
    EXPECT_EQ(4326, code);
    EXPECT_EQ(32633, nativeCode);
    for (LONG band = 0; band < c_bands; ++band)
        EXPECT_FALSE(KeptBy(relabelled.Get(), band).statistics) << band;
}

TEST_F(FunctionRasterDatasetStatisticsTest, AFailedWriteBackIsReportedNotSwallowed)
{
    auto dataset = SavedDataset();
    // A folder where the file was: no file can be renamed into its place.
    const std::filesystem::path file(m_folder.File(L"view.afr"));
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    const auto band = BandOf(dataset.Get(), 0).As<IRasterProps>();
    EXPECT_TRUE(FAILED(band->put_NoDataValue(Variant(3.0))));
    // The band holds the value it was given; putting it again tries the write it still owes.
    EXPECT_TRUE(FAILED(band->put_NoDataValue(Variant(3.0))));
    // Saving the definition goes to the same blocked path, so this route must report the failure
    // as well.
    EXPECT_TRUE(FAILED(dataset.As<IFunctionRasterDataset2>()->AlterDefinition()));
    // Removing the folder works only while it is empty, so a failed write must not have left
    // anything inside it.
    std::filesystem::remove(file);
    // The value is the one the band already holds, so S_OK alone would not show that anything was
    // written. The dataset opened next has to find 3 in the file.
    EXPECT_EQ(S_OK, BandOf(dataset.Get(), 0).As<IRasterProps>()->put_NoDataValue(Variant(3.0)));
    Variant noData;
    BandOf(Reopened().Get(), 0).As<IRasterProps>()->get_NoDataValue(&noData);
    ASSERT_EQ(S_OK, VariantChangeType(&noData, &noData, 0, VT_R8));
    EXPECT_EQ(3.0, noData.dblVal);
}

TEST_F(FunctionRasterDatasetStatisticsTest, AStoredTransformationMovesTheExtentUntilItIsTakenAway)
{
    auto dataset = MakeDataset();
    auto affine = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
    auto from = Create<IEnvelope>(CLSID_Envelope);
    auto to = Create<IEnvelope>(CLSID_Envelope);
    // The source envelope is the image's extent and the target is twice as large, so x becomes
    // 1000 + 2x and y becomes 2000 + 2y. The corner (400, 300) moves to (1800, 2600).
    from->PutCoords(0, 0, 400, 300);
    to->PutCoords(1000, 2000, 1800, 2600);
    ASSERT_EQ(S_OK, affine->DefineFromEnvelopes(from.Get(), to.Get()));
    auto edit = dataset.As<IGeoDatasetSchemaEdit2>();
    ASSERT_EQ(S_OK, edit->AlterGeodataXform(affine.As<IGeodataXform>().Get()));
    // The extent is asked for again on each call, so the two checks see the state before and after
    // the transformation is removed.
    auto extentOf = [&] {
        ComPtr<IEnvelope> extent;
        dataset.As<IGeoDataset>()->get_Extent(extent.Put());
        std::vector<double> bounds(4);
        extent->QueryCoords(&bounds[0], &bounds[1], &bounds[2], &bounds[3]);
        return bounds;
    };
    EXPECT_EQ((std::vector<double>{1000, 2000, 1800, 2600}), extentOf());
    ASSERT_EQ(S_OK, edit->AlterGeodataXform(nullptr));
    EXPECT_EQ((std::vector<double>{0, 0, 400, 300}), extentOf());
}

TEST_F(FunctionRasterDatasetStatisticsTest, StatisticsTheFunctionCallsInvalidAreForgottenOnBinding)
{
    auto arguments = Create<IArithmeticFunctionArguments>(CLSID_ArithmeticFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(m_folder, L"image.tif").Get());
    arguments->putref_Raster2(OpenGeoTiff(m_folder, L"image.tif").Get());
    auto function = Create<IRasterFunction2>(CLSID_ArithmeticFunction);
    auto dataset = BindDataset(function.Get(), arguments.Get());
    // The statistics have to exist before they are declared invalid, otherwise their absence at
    // the end would prove nothing. The new setting takes effect when AlterDefinition binds the
    // function again.
    ASSERT_EQ(S_OK, dataset.As<IRasterDatasetEdit>()->ComputeStats(0));
    ASSERT_EQ(S_OK, function->put_InvalidDatasetProperties(2));
    ASSERT_EQ(S_OK, dataset->AlterDefinition());
    ComPtr<IPropertySet> properties;
    // The raster information stored among the properties is examined directly, since a band
    // without statistics would not show whether the stored copy was cleared too.
    dataset->get_Properties(properties.Put());
    Variant held;
    properties->GetProperty(L"RasterInfo", &held);
    auto stored = QueryTo<IRasterInfo2>(held.punkVal);
    ASSERT_TRUE(stored);
    for (LONG band = 0; band < c_bands; ++band) {
        ComPtr<IRasterStatistics> statistics;
        stored->get_Statistics(band, statistics.Put());
        EXPECT_FALSE(statistics) << band;
        EXPECT_FALSE(KeptBy(dataset.Get(), band).statistics) << band;
        EXPECT_FALSE(KeptBy(dataset.Get(), band).bins.empty()) << "histograms stay valid, band " << band;
    }
}

TEST_F(FunctionRasterDatasetStatisticsTest, AStoredIdentityWithoutCoordinateSystemTakesTheDatasOwn)
{
    auto dataset = MakeDataset();
    // The transformation is created without being given a coordinate system, and the dataset must
    // answer with the image's 32633 instead of a null reference.
    ASSERT_EQ(S_OK, dataset.As<IGeoDatasetSchemaEdit2>()->AlterGeodataXform(
                        Create<IGeodataXform>(CLSID_IdentityXform).Get()));
    ComPtr<ISpatialReference> reference;
    dataset.As<IGeoDataset>()->get_SpatialReference(reference.Put());
    ASSERT_TRUE(reference);
    LONG code = 0;
    reference->get_FactoryCode(&code);
    EXPECT_EQ(32633, code);
}

namespace {

// A calculator whose first pass leaves every band incomplete and whose second pass fails.
class IncompleteCalculator final : public PlatformObject<IncompleteCalculator, IRasterCalcStatsHistogram2> {
public:
    HRESULT Compute(IRaster*, IArray* results) override
    {
        // The counter is read before it is raised, so the first call sees 0 and goes on, and the
        // second sees 1 and fails.
        if (m_passes++ > 0)
            return E_FAIL;
        LONG count = 0;
        results->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> element;
            results->get_Element(i, element.Put());
            auto statistics = Create<IRasterStatistics>(CLSID_RasterStatistics);
            statistics->put_Minimum(0.0);
            statistics->put_Maximum(1.0);
            statistics->put_Mean(0.5);
            statistics->put_StandardDeviation(0.5);
            element.As<IStatsHistogram3>()->putref_Statistics(statistics.Get());
            // The band carries usable numbers but is marked unfinished, which is what makes the
            // caller ask for another pass.
            element.As<IStatsHistogram3>()->put_IsComplete(VARIANT_FALSE);
        }
        return S_OK;
    }

private:
    // The count belongs to one object, so the failure depends on the same calculator being used
    // for both passes.
    int m_passes = 0;
};

}  // namespace

TEST_F(FunctionRasterDatasetStatisticsTest, StatisticsThatCannotBeCompletedAreReportedWithTheirMessage)
{
    auto dataset = MakeDataset();
    PlatformClassReplaced<CLSID_RasterCalcStatsHistogram> incomplete(
        &PlatformClassFactory<IncompleteCalculator>::GetClassObject);
    // Clears the thread's error object, so that a message found afterwards must come from this
    // computation.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(RASTER_E_STATISTICS_INCOMPLETE,
              dataset.As<IRasterDatasetEdit3>()->ComputeStatisticsHistogram(1, 1, Variant(), VARIANT_TRUE));
    ExpectDatasetError(RASTER_E_STATISTICS_INCOMPLETE);
}

TEST_F(FunctionRasterDatasetStatisticsTest, AMosaicDatasetWithoutItemsAtTheSampledCellSizeIsLockedAtTheNearerEnd)
{
    // One catalog item, served at cell sizes from 20 up to 320. The image's own cell size is 10;
    // sampled every fourth cell it is 40 by 42.9.
    const auto reference = SpatialReferenceOf(32633);
    const auto catalog = MakeCatalog({CatalogItem{{0, 0, 400, 300}, 40.0}}, reference.Get());
    struct Case {
        const char* sentence;
        LONG skip;
        double smallest, largest;
        const wchar_t* clauseAt1000;
    };
    // An unskipped request samples at cell size 10, below the item's 20, so it needs a lock unless
    // 10 lies within the dataset's range. Below the range the lower end is taken (10 < 15 gives
    // 15), above it the upper end (10 > 5 gives 5). With a skip of 4 the size is at least 40,
    // which the item serves, so the range 1 to 5 is not consulted.
    const Case cases[] = {
        {"finer than every item: locked at the smallest", 1, 15, 400, L"MinPS <= 1000 AND MaxPS > 15"},
        {"finer than the range: locked at the smallest", 1, 12, 18, L"MinPS <= 1000 AND MaxPS > 12"},
        {"coarser than the range: locked at the largest", 1, 1, 5, L"MinPS <= 1000 AND MaxPS > 5"},
        {"inside the range: nothing locked", 1, 5, 400, L"MinPS <= 1000 AND MaxPS > 1000"},
        {"an item serves the size: nothing locked", 4, 1, 5, L"MinPS <= 1000 AND MaxPS > 1000"},
        {"no range: nothing locked", 1, 0, 0, L"MinPS <= 1000 AND MaxPS > 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto mosaic = Create<IMosaicFunction3>(CLSID_MosaicFunction);
        mosaic->put_MinCellsizeFieldName(BString(L"MinPS"));
        mosaic->put_MaxCellsizeFieldName(BString(L"MaxPS"));
        ASSERT_EQ(S_OK, mosaic.As<IRasterFunction>()->Bind(MosaicArguments(catalog.Get(), PT_UCHAR).Get()));
        // Adopt takes over the raw pointer on the next line, so the object must not be released
        // through outer as well.
        auto* outer = new MosaicDatasetDouble(mosaic.Get(), c.smallest, c.largest);
        ComPtr<IMosaicDataset2> mosaicDataset = ComPtr<IMosaicDataset2>::Adopt(outer);
        auto dataset = QueryTo<IFunctionRasterDataset>(mosaicDataset.Get());
        ASSERT_EQ(S_OK, dataset->Init(Create<IRasterFunction>(CLSID_IdentityFunction).Get(),
                                      OpenGeoTiff(m_folder, L"image.tif").Get()));
        EXPECT_EQ(S_OK, QueryTo<IRasterDatasetEdit3>(dataset.Get())
                            ->ComputeStatisticsHistogram(c.skip, c.skip, Variant(), VARIANT_TRUE));
        auto point = Create<IPoint>(CLSID_Point);
        // The point carries a cell size, not a place. Without a lock 1000 appears in both halves
        // of the clause, while a lock replaces the number compared with MaxPS.
        point->PutCoords(1000, 1000);
        BString clause;
        ASSERT_EQ(S_OK, mosaic->ConstructQueryExpression(point.Get(), &clause));
        EXPECT_EQ(std::wstring(c.clauseAt1000), std::wstring(clause));
        // The item limit lifted for the computation is back.
        LONG limit = 0;
        mosaic->get_MaxMosaicImageCount(&limit);
        EXPECT_EQ(20, limit);
    }
}
