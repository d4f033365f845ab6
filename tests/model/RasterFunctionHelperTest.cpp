// The function helper: binding every kind of input (GeoTIFF files, in-memory rasters, names,
// arrays, function raster datasets, transformed rasters), the raster info it builds, reads with
// the reference properties and pixel-type conversion, and band subsets.
#include "model/RasterFunctionHelper.h"
#include "model/SimpleRasterLODInfos.h"
#include "platform/framework/Variant.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/platform/raster/DatasetFakes.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace helper_test;

namespace {

// A fresh helper by class id, so the settings and bound raster of one case cannot leak into the
// next.
ComPtr<IRasterFunctionHelper2> NewHelper() { return Made<IRasterFunctionHelper2>(CLSID_RasterFunctionHelper); }

// The getter has to succeed on an unbound helper too, where it answers a default info. The answer
// is queried on to IRasterInfo2, which the tests use from here on.
ComPtr<IRasterInfo2> InfoOf(IRasterFunctionHelper* helper)
{
    ComPtr<IRasterInfo> info;
    EXPECT_EQ(S_OK, helper->get_RasterInfo(info.Put()));
    return info.As<IRasterInfo2>();
}

// An unbound helper also answers S_OK here, with an empty pointer. Tests therefore read the bound
// state from the pointer and not from the result code.
ComPtr<IRaster> BoundRaster(IRasterFunctionHelper* helper)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, helper->get_Raster(raster.Put()));
    return raster;
}

// A plain value an object answers.
template <class Object, class T, class Owner>
T PlainValue(Object* object, HRESULT (Owner::*getter)(T*))
{
    // The result code is dropped, so a getter that fails without writing yields this zero value.
    // Owner is deduced apart from Object so that a getter declared on a base interface can be
    // called through a pointer to a derived one.
    T value{};
    (object->*getter)(&value);
    return value;
}

std::array<double, 4> Coords(IEnvelope* envelope)
{
    // NaN compares unequal to everything, itself included, so a missing envelope fails an equality
    // check against expected coordinates instead of passing as zeros.
    std::array<double, 4> coords{NAN, NAN, NAN, NAN};
    if (envelope)
        envelope->QueryCoords(&coords[0], &coords[1], &coords[2], &coords[3]);
    return coords;
}

std::array<double, 4> ExtentOf(IRasterInfo* info)
{
    ComPtr<IEnvelope> extent;
    info->get_Extent(extent.Put());
    return Coords(extent.Get());
}

// The raster states its extent through IRasterProps, so this shows the frame the raster currently
// reads on. That can differ from the extent in the raster info, as the transformation tests show.
std::array<double, 4> ExtentOf(IRaster* raster)
{
    ComPtr<IEnvelope> extent;
    QueryTo<IRasterProps>(raster)->get_Extent(extent.Put());
    return Coords(extent.Get());
}

std::wstring HelperFormatOf(IRasterInfo* info)
{
    BString format;
    info->get_Format(&format);
    // A null BSTR stands for an empty string, but constructing a std::wstring from a null pointer
    // is undefined, so null is mapped to L"" first.
    return static_cast<BSTR>(format) ? static_cast<BSTR>(format) : L"";
}

// The NoData of the first band, however the info holds it.
double FirstNoData(IRasterInfo* info)
{
    Variant noData;
    info->get_NoData(&noData);
    Variant first;
    // Three shapes are handled: an array of VARIANTs, an array whose elements are read as doubles,
    // and a single value. The VT_ARRAY flag separates the first two from the third.
    if (noData.vt & VT_ARRAY) {
        LONG index = 0;
        VARIANT element;
        VariantInit(&element);
        // VT_TYPEMASK strips the array flag and leaves the element type. A VARIANT element is
        // copied whole, its own type included. A plain double fills just the value, so its type is
        // set by hand, and only once the copy has succeeded.
        if ((noData.vt & VT_TYPEMASK) == VT_VARIANT)
            SafeArrayGetElement(noData.parray, &index, &element);
        else if (SUCCEEDED(SafeArrayGetElement(noData.parray, &index, &element.dblVal)))
            element.vt = VT_R8;
        VariantCopy(&first, &element);
        // SafeArrayGetElement hands out a copy that the caller owns, so the raw VARIANT has to be
        // cleared once its value is in the wrapper.
        VariantClear(&element);
    } else {
        VariantCopy(&first, &noData);
    }
    // NaN marks a value that cannot be converted to a double. An empty variant does convert, to 0.
    return SUCCEEDED(VariantChangeType(&first, &first, 0, VT_R8)) ? first.dblVal : NAN;
}

ComPtr<IGeodataXform> XformOf(IRaster* raster)
{
    ComPtr<IGeodataXform> xform;
    QueryTo<IRaster2>(raster)->get_GeodataXform(xform.Put());
    return xform;
}

// Takes a null transformation and answers an empty reference for it, so callers can chain it to
// XformOf or to an info without a check in between.
ComPtr<ISpatialReference> ReferenceOf(IGeodataXform* xform)
{
    ComPtr<ISpatialReference> reference;
    if (xform)
        xform->get_SpatialReference(reference.Put());
    return reference;
}

ComPtr<IRaster> RasterOf(IRasterDataset* dataset)
{
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, dataset->CreateDefaultRaster(raster.Put()));
    return raster;
}

// The values of a block's planes read through the helper at (0, 0).
struct ReadResult {
    // Starts as a failure, so a result that was never filled in cannot pass for a successful read.
    HRESULT hr = E_FAIL;
    std::vector<std::vector<double>> planes;
};

// Passing null for raster reads the helper's bound raster, and null for requesting imposes no
// reference properties. The block is held by value, which keeps a block made in the call
// expression alive until its planes are copied out.
ReadResult ReadThrough(IRasterFunctionHelper* helper, IRaster* raster, IRaster* requesting,
                       ComPtr<IPixelBlock3> block)
{
    ReadResult result;
    result.hr = helper->Read(Pair(0, 0).Get(), raster, requesting, block.Get());
    LONG planes = 0;
    LONG width = 0;
    LONG height = 0;
    block->get_Planes(&planes);
    block->get_Width(&width);
    block->get_Height(&height);
    // The planes are collected even when the read failed, because some tests check that a failed
    // read left the block's old values in place. The width is widened before multiplying so that
    // the cell count is computed as size_t.
    for (LONG p = 0; p < planes; ++p)
        result.planes.push_back(Read(block.Get(), p, static_cast<size_t>(width) * height));
    return result;
}

// The expected values of one band, row by row with x running fastest, which is the order
// ReadThrough's planes are compared in. For 2 x 2 that is (0,0), (1,0), (0,1), (1,1).
std::vector<double> BandValues(int band, int width, int height)
{
    std::vector<double> values;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            values.push_back(PixelValue(band, x, y));
    return values;
}

// A raster of the given bands of dataset, in that order.
ComPtr<IRaster> RasterOfBands(IRasterDataset* dataset, std::initializer_list<LONG> bands)
{
    // A generic raster starts without bands, so the order of appending is the order of its planes:
    // {2, 0} gives a raster whose plane 0 is band 2 and whose plane 1 is band 0.
    auto selection = Made<IRasterBandCollection>(CLSID_GenericRaster);
    auto source = QueryTo<IRasterBandCollection>(dataset);
    for (LONG index : bands) {
        ComPtr<IRasterBand> band;
        EXPECT_EQ(S_OK, source->Item(index, band.Put()));
        selection->AppendBand(band.Get());
    }
    return selection.As<IRaster>();
}

// The list must not be null. The caller asserts that before it asks for the elements.
std::vector<LONG> Elements(ILongArray* list)
{
    std::vector<LONG> values;
    LONG count = 0;
    list->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        LONG value = 0;
        list->get_Element(i, &value);
        values.push_back(value);
    }
    return values;
}

}  // namespace

// ---- Identity and settings ------------------------------------------------------------------

TEST(RasterFunctionHelperTest, AHelperMadeByClassIdStartsUnboundWithItsDefaultSettings)
{
    // Taken before the inner scope and compared after it, when the helper and the infos have been
    // released. A reference left over inside the helper would show as a higher count.
    const LONG before = g_lockCount;
    {
        auto helper = NewHelper();
        // The cast reaches the implementation class, on which the class name, the ProgID and
        // GetFunctionDataset are called.
        auto* object = static_cast<RasterFunctionHelper*>(helper.Get());
        EXPECT_STREQ(object->GetClassNameW(), L"RasterFunctionHelper");
        // The double quotes are part of the expected value.
        EXPECT_STREQ(object->GetProgID(), L"\"toviVelloset.RasterFunctionHelper\"");
        for (const IID* iid : {&IID_IRasterFunctionHelper, &IID_IRasterFunctionHelper2, &IID_ISupportErrorInfo}) {
            ComPtr<IUnknown> answered;
            EXPECT_EQ(S_OK, helper->QueryInterface(*iid, answered.PutVoid()));
        }
        EXPECT_EQ(PlainValue(helper.Get(), &IRasterFunctionHelper::get_Resampling), VARIANT_FALSE);
        EXPECT_EQ(PlainValue(helper.Get(), &IRasterFunctionHelper::get_SupportBandSelection), VARIANT_FALSE);
        // -1 has every bit set, so by default it covers the bits 1, 2, 4 and 8 that a later test
        // selects one at a time.
        EXPECT_EQ(PlainValue(helper.Get(), &IRasterFunctionHelper::get_ReferenceProperties), -1);
        EXPECT_FALSE(BoundRaster(helper.Get()));
        EXPECT_EQ(helper->get_RasterInfo(nullptr), E_POINTER);
        ComPtr<IFunctionRasterDataset> none;
        EXPECT_EQ(object->GetFunctionDataset(none.Put()), E_INVALIDARG);

        // Unbound, the raster info is a default one, kept until Clear.
        auto info = InfoOf(helper.Get());
        EXPECT_EQ(PlainValue(info.Get(), &IRasterInfo::get_BandCount), 0);
        // Comparing pointers shows that the info is kept between calls and not built anew.
        EXPECT_EQ(InfoOf(helper.Get()), info);
        // All three settings are moved off their defaults first, otherwise the checks after Clear
        // would pass even if Clear reset nothing. 12 is 4 + 8, which differs from the default -1.
        helper->put_Resampling(VARIANT_TRUE);
        helper->put_SupportBandSelection(VARIANT_TRUE);
        helper->put_ReferenceProperties(12);
        EXPECT_EQ(helper->Clear(), S_OK);
        // The old info is still held by the local variable, so a new object cannot land on the
        // same address and the inequality is reliable.
        EXPECT_NE(InfoOf(helper.Get()), info);
        EXPECT_EQ(PlainValue(helper.Get(), &IRasterFunctionHelper::get_Resampling), VARIANT_FALSE);
        EXPECT_EQ(PlainValue(helper.Get(), &IRasterFunctionHelper::get_SupportBandSelection), VARIANT_FALSE);
        EXPECT_EQ(PlainValue(helper.Get(), &IRasterFunctionHelper::get_ReferenceProperties), -1);
    }
    EXPECT_EQ(g_lockCount, before);
}

// ---- Binding --------------------------------------------------------------------------------

class RasterFunctionHelperFileTest : public testing::Test {
protected:
    // A 40 x 30 three-band 16-bit GeoTIFF of 10 m cells from (1000, 2000) down, NoData -1 in its
    // first cell.
    ComPtr<IRasterDataset> OpenTiff()
    {
        // The file is written on the first call and merely reopened on later ones, so a test can
        // open two independent datasets on the same file. GoogleTest builds a new fixture for each
        // test, so the flag starts false every time.
        if (!m_written) {
            DatasetSpec layout;
            layout.name = L"input.tif";
            layout.format = L"GTiff";
            layout.bands = 3;
            layout.width = 40;
            layout.height = 30;
            layout.type = PT_SHORT;
            // The origin is the lower left corner: 1000 + 40 x 10 gives the right edge 1400, and
            // 1700 + 30 x 10 gives the top edge 2000.
            layout.originX = 1000;
            layout.originY = 1700;
            layout.cell = 10;
            layout.code = 32633;
            layout.noData = -1.0;
            // The result is deliberately not kept. Its release at the end of this statement
            // finishes the file before it is opened below.
            WriteDataset(m_folder.Workspace().Get(), layout);  // written to the file when released
            m_written = true;
        }
        ComPtr<IRasterDataset> dataset;
        EXPECT_EQ(S_OK, m_folder.Workspace()->OpenRasterDataset(BString(L"input.tif"), dataset.Put()));
        return dataset;
    }

    Folder m_folder;
    bool m_written = false;
};

TEST_F(RasterFunctionHelperFileTest, BindDescribesAGeoTiffWhateverFormTheInputTakes)
{
    auto dataset = OpenTiff();
    ASSERT_TRUE(dataset);
    ComPtr<IName> name;
    ASSERT_EQ(S_OK, dataset.As<IDataset>()->get_FullName(name.Put()));
    // The array holds the name and not the dataset, so binding it takes two steps: taking the
    // element out and opening it.
    auto array = Made<IArray>(CLSID_Array);
    array->Add(name.Get());
    auto raster = FullRaster(dataset.Get());

    struct Input {
        const char* sentence;
        IUnknown* object;
    };
    // Four forms of the same file have to lead to the same description. A new helper per form
    // keeps an earlier binding from supplying the answers.
    for (const Input& input :
         {Input{"the dataset", dataset.Get()}, Input{"its name", name.Get()},
          Input{"an array holding its name", array.Get()}, Input{"a raster of it", raster.Get()}}) {
        SCOPED_TRACE(input.sentence);
        auto helper = NewHelper();
        ASSERT_EQ(S_OK, helper->Bind(input.object));
        auto info = InfoOf(helper.Get());
        EXPECT_EQ(PlainValue(info.Get(), &IRasterInfo::get_Width), 40);
        EXPECT_EQ(PlainValue(info.Get(), &IRasterInfo::get_Height), 30);
        EXPECT_EQ(PlainValue(info.Get(), &IRasterInfo::get_BandCount), 3);
        EXPECT_EQ(PlainValue(info.Get(), &IRasterInfo::get_PixelType), PT_SHORT);
        EXPECT_EQ(ExtentOf(info.Get()), (std::array<double, 4>{1000, 1700, 1400, 2000}));
        ComPtr<IPnt> cellSize;
        info->get_CellSize(cellSize.Put());
        EXPECT_EQ(PlainValue(cellSize.Get(), &IPnt::get_X), 10.0);
        EXPECT_EQ(PlainValue(cellSize.Get(), &IPnt::get_Y), 10.0);
        EXPECT_EQ(FirstNoData(info.Get()), -1.0);
        EXPECT_EQ(HelperFormatOf(info.Get()), L"GTiff");
        // Platform datasets may be resampled: the helper resamples, on dynamic levels of detail.
        EXPECT_EQ(PlainValue(helper.Get(), &IRasterFunctionHelper::get_Resampling), VARIANT_TRUE);
        ComPtr<IRasterLODInfos> levels;
        info->get_LODInfos(levels.Put());
        ASSERT_TRUE(levels);
        EXPECT_EQ(PlainValue(levels.Get(), &IRasterLODInfos::get_NumLevels), SimpleRasterLODInfos::c_firstDynamicLevel);
        // Even when the raster itself is the input, the helper holds another object. This is what
        // lets reads change the bound raster without touching the caller's.
        EXPECT_NE(BoundRaster(helper.Get()), raster);
    }
}

TEST_F(RasterFunctionHelperFileTest, ReadsChangeOnlyTheHelpersCopyOfABoundRaster)
{
    auto raster = FullRaster(OpenTiff().Get());
    auto helper = NewHelper();
    ASSERT_EQ(S_OK, helper->Bind(raster.Get()));
    auto requesting = FullRaster(OpenTiff().Get());
    // With 10 m cells from (1000, 2000) down, x 1010 is column 1 and y 2000 is row 0. Starting at
    // column 1 also keeps the NoData cell (0, 0) out of the expected values.
    PutFrame(requesting.Get(), 1010, 1980, 1030, 2000, 2, 2);  // cells (1, 0) to (2, 1)
    // The reference properties still include the grid bit, so this read puts the requesting
    // raster's 2 x 2 frame on the input.
    auto result = ReadThrough(helper.Get(), nullptr, requesting.Get(), MakeBlock(3, 2, 2, PT_SHORT));
    ASSERT_EQ(result.hr, S_OK);
    EXPECT_EQ(result.planes[1], (std::vector<double>{PixelValue(1, 1, 0), PixelValue(1, 2, 0), PixelValue(1, 1, 1),
                                                     PixelValue(1, 2, 1)}));
    // The bound raster has taken over the width 2 from the read, while the caller's raster keeps
    // its 40 columns.
    EXPECT_EQ(PlainValue(QueryTo<IRasterProps>(BoundRaster(helper.Get()).Get()).Get(), &IRasterProps::get_Width), 2);
    EXPECT_EQ(PlainValue(QueryTo<IRasterProps>(raster.Get()).Get(), &IRasterProps::get_Width), 40);
}

TEST(RasterFunctionHelperTest, InputsThatGiveNoRasterAreRefused)
{
    auto bound = RasterOf(MemoryDataset(1, 4, 4, PT_UCHAR).Get());
    auto emptyArray = Made<IArray>(CLSID_Array);
    // A fake name whose opening yields no dataset, to reach the failure after the input has been
    // recognised as a name.
    auto unopenable = MakeFake<FakeName>();
    auto envelope = Made<IUnknown>(CLSID_Envelope);
    auto numbers = Made<IUnknown>(CLSID_DoubleArray);
    struct Case {
        const char* sentence;
        IUnknown* input;
        bool staysBound;
    };
    for (const Case& c : {Case{"NULL changes nothing", nullptr, true}, Case{"an empty array", emptyArray.Get(), false},
                          Case{"a name that cannot be opened", unopenable.Get(), false},
                          Case{"a clonable object that is no raster", envelope.Get(), false},
                          Case{"an object that is neither raster nor dataset", numbers.Get(), false}}) {
        auto helper = NewHelper();
        // A good raster is bound first to show what a refused input does to it. NULL is turned
        // down before anything changes, while the other inputs leave the helper unbound, so a
        // failed Bind does not fall back to the earlier raster.
        ASSERT_EQ(S_OK, helper->Bind(bound.Get()));
        EXPECT_EQ(helper->Bind(c.input), E_INVALIDARG) << c.sentence;
        EXPECT_EQ(static_cast<bool>(BoundRaster(helper.Get())), c.staysBound) << c.sentence;
    }
}

TEST(RasterFunctionHelperTest, ARasterWithoutAnExtentIsDescribedWithoutOneButOneWithoutACellSizeIsRefused)
{
    auto inner = RasterOf(MemoryDataset(1, 4, 4, PT_UCHAR).Get());
    // An 8 x 8 extent over 4 x 4 cells gives a cell size of 8 / 4 = 2, which tells the frame's
    // size apart from the dataset's own 1 unit cells.
    PutFrame(inner.Get(), 0, 0, 8, 8, 4, 4);
    for (const VARIANT_BOOL resampling : {VARIANT_TRUE, VARIANT_FALSE}) {
        auto raster = Wrap(inner.Get());
        raster->noExtent = true;
        auto helper = NewHelper();
        helper->put_Resampling(resampling);
        ASSERT_EQ(S_OK, helper->Bind(static_cast<IRaster2*>(raster.Get()))) << resampling;
        // For this raster Bind leaves the chosen setting as it was, unlike for the GeoTIFF, where
        // it turns resampling on.
        EXPECT_EQ(PlainValue(helper.Get(), &IRasterFunctionHelper::get_Resampling), resampling);
        auto info = InfoOf(helper.Get());
        ComPtr<IEnvelope> extent;
        info->get_Extent(extent.Put());
        // A missing extent is no error: Bind succeeds and the info simply answers none, with the
        // cell size still filled in.
        EXPECT_FALSE(extent) << resampling;
        ComPtr<IPnt> cellSize;
        info->get_CellSize(cellSize.Put());
        ASSERT_TRUE(cellSize);
        EXPECT_EQ(PlainValue(cellSize.Get(), &IPnt::get_X), 2.0);
    }

    auto raster = Wrap(inner.Get());
    raster->noCellSize = true;
    auto helper = NewHelper();
    // This failure comes while the raster is being described, after it has been stored. The helper
    // therefore stays bound, in contrast to inputs that give no raster at all.
    EXPECT_EQ(helper->Bind(static_cast<IRaster2*>(raster.Get())), E_FAIL);
    EXPECT_TRUE(BoundRaster(helper.Get()));
}

TEST(RasterFunctionHelperTest, AFunctionRasterDatasetGivesFormatAFRAndItsOwnResampling)
{
    auto source = RasterOf(MemoryDataset(1, 4, 4, PT_UCHAR).Get());
    struct Case {
        const char* sentence;
        VARIANT_BOOL datasetResampling;
        bool cache;
        LONG referenceProperties;  // after Bind, from 0
    };
    // The expected 4 is the grid bit. A dataset that resamples makes Bind add it, so that reads
    // follow the requesting raster's grid. The two others leave the value at 0.
    for (const Case& c : {Case{"a dataset that resamples makes the helper resample", VARIANT_TRUE, false, 4},
                          Case{"a dataset that does not keeps the native space", VARIANT_FALSE, false, 0},
                          Case{"a cache dataset gives its origin", VARIANT_FALSE, true, 0}}) {
        SCOPED_TRACE(c.sentence);
        auto dataset = MakeFake<FakeFunctionDataset>();
        dataset->source = source;
        dataset->info = Made<IRasterInfo>(CLSID_RasterInfo);
        dataset->info->put_Resampling(c.datasetResampling);
        // The origin is given just in this case, with two different coordinates of opposite sign
        // so that swapped axes or a default of 0 would be noticed.
        if (c.cache) {
            dataset->cacheOrigin = Made<IPoint>(CLSID_Point);
            dataset->cacheOrigin->PutCoords(-5.0, 7.0);
        }
        auto helper = NewHelper();
        // Starting from 0 makes an added bit visible. The default -1 already contains the grid bit
        // and would hide it.
        helper->put_ReferenceProperties(0);
        ASSERT_EQ(S_OK, helper->Bind(static_cast<IRasterDataset2*>(dataset.Get())));
        auto info = InfoOf(helper.Get());
        EXPECT_EQ(HelperFormatOf(info.Get()), L"AFR");
        EXPECT_EQ(PlainValue(info.Get(), &IRasterInfo::get_Resampling), c.datasetResampling);
        EXPECT_EQ(PlainValue(helper.Get(), &IRasterFunctionHelper::get_ReferenceProperties), c.referenceProperties);
        if (c.cache) {
            ComPtr<IPoint> origin;
            info->get_Origin(origin.Put());
            ASSERT_TRUE(origin);
            EXPECT_EQ(PlainValue(origin.Get(), &IPoint::get_X), -5.0);
            EXPECT_EQ(PlainValue(origin.Get(), &IPoint::get_Y), 7.0);
        }
    }

    // A function raster dataset without a raster info has no resampling to give: the bind fails
    // as for any missing object, with its debug line, keeping the raster it made.
    auto dataset = MakeFake<FakeFunctionDataset>();
    dataset->source = source;
    auto helper = NewHelper();
    HRESULT hr = S_OK;
    // The result code is carried out of the lambda by reference, since the call's own return value
    // is the list of debug lines.
    const auto lines = CaptureDebugLines([&] { hr = helper->Bind(static_cast<IRasterDataset2*>(dataset.Get())); });
    EXPECT_EQ(E_POINTER, hr);
    // Comparing the whole list demands exactly this one line. 80004003 is E_POINTER in
    // hexadecimal, the same code that Bind returns.
    EXPECT_EQ(lines, std::vector<std::wstring>{L"QueryInterface on " + GuidToText(IID_IRasterInfo) +
                                               L" failed: 80004003\n"});
    EXPECT_TRUE(BoundRaster(helper.Get()));
}

// A raster under a transformation that the platform raster cannot hold: its 4 x 4 cells of 1 unit
// (spatial reference 32633) seen on an 8 x 8 extent in spatial reference 32632.
class TransformedRasterTest : public testing::Test {
protected:
    // The raster's data lie in 32633 and the transformation leads to 32632. Because the two codes
    // differ, the code of a reference tells which of the two spaces an answer describes.
    void SetUp() override
    {
        auto inner = RasterOf(MemoryDataset(1, 4, 4, PT_UCHAR, 32633).Get());
        PutFrame(inner.Get(), 0, 0, 8, 8, 4, 4);
        m_xform = Made<IGeodataXform>(CLSID_AffineTransformation2D);
        m_xform->putref_SpatialReference(SpatialReferenceOf(32632).Get());
        // The wrapper answers the transformation in place of the inner raster, whose frame of 8 x
        // 8 stands for the transformed extent.
        m_raster = Wrap(inner.Get());
        m_raster->xform = m_xform;
    }

    // Resampling must be set before Bind, which chooses between map space and native space by it.
    // The reference properties start at 0 so that a bit added by Bind can be seen.
    ComPtr<IRasterFunctionHelper2> Bound(VARIANT_BOOL resampling)
    {
        auto helper = NewHelper();
        helper->put_Resampling(resampling);
        helper->put_ReferenceProperties(0);
        EXPECT_EQ(S_OK, helper->Bind(static_cast<IRaster2*>(m_raster.Get())));
        return helper;
    }

    static constexpr std::array<double, 4> c_transformedExtent{0, 0, 8, 8};
    // The native extent is 4 cells of 1 unit on each side, half the transformed one, so the two
    // cannot be confused.
    static constexpr std::array<double, 4> c_nativeExtent{0, 0, 4, 4};
    ComPtr<IGeodataXform> m_xform;
    ComPtr<WrappedRaster> m_raster;
};

TEST_F(TransformedRasterTest, WithResamplingTheInputIsDescribedInMapSpaceUnderAnIdentity)
{
    auto helper = Bound(VARIANT_TRUE);
    auto info = InfoOf(helper.Get());
    ComPtr<IGeodataXform> infoXform;
    info->get_GeodataXform(infoXform.Put());
    ASSERT_TRUE(infoXform);
    // Since the info already describes the transformed space, nothing is left for its
    // transformation to do but name the reference. Its native reference and native extent are
    // those of map space too.
    EXPECT_TRUE(QueryTo<IIdentityXform>(infoXform.Get()));
    EXPECT_EQ(CodeOf(ReferenceOf(infoXform.Get()).Get()), 32632);
    ComPtr<ISpatialReference> nativeReference;
    ComPtr<IEnvelope> nativeExtent;
    info->get_NativeSpatialReference(nativeReference.Put());
    info->get_NativeExtent(nativeExtent.Put());
    EXPECT_EQ(CodeOf(nativeReference.Get()), 32632);
    EXPECT_EQ(Coords(nativeExtent.Get()), c_transformedExtent);
    // From 0, Bind has added just the grid bit, so reads follow the requesting raster's grid.
    EXPECT_EQ(PlainValue(helper.Get(), &IRasterFunctionHelper::get_ReferenceProperties),
              RasterFunctionHelper::c_referenceGrid);
    // The raster itself keeps the transformation and is resampled on read.
    auto raster = BoundRaster(helper.Get());
    EXPECT_EQ(XformOf(raster.Get()), m_xform);
    EXPECT_EQ(ExtentOf(raster.Get()), c_transformedExtent);
}

TEST_F(TransformedRasterTest, WithoutResamplingTheInfoKeepsTheTransformationAndTheRasterReadsNatively)
{
    auto helper = Bound(VARIANT_FALSE);
    auto info = InfoOf(helper.Get());
    ComPtr<IGeodataXform> infoXform;
    info->get_GeodataXform(infoXform.Put());
    // Here the two sides differ the other way round: the info keeps the very same transformation
    // object and the transformed extent, while the bound raster below has lost the transformation
    // and is framed on its native 4 x 4 units.
    EXPECT_EQ(infoXform, m_xform);
    EXPECT_EQ(ExtentOf(info.Get()), c_transformedExtent);
    EXPECT_EQ(PlainValue(helper.Get(), &IRasterFunctionHelper::get_Resampling), VARIANT_FALSE);
    EXPECT_EQ(PlainValue(helper.Get(), &IRasterFunctionHelper::get_ReferenceProperties), 0);
    auto raster = BoundRaster(helper.Get());
    EXPECT_FALSE(XformOf(raster.Get()));
    EXPECT_EQ(ExtentOf(raster.Get()), c_nativeExtent);
}

TEST_F(TransformedRasterTest, ARasterWithoutItsPrivateInterfaceIsTakenToItsNativeSpaceByHand)
{
    // Without the private interface the transformation cannot simply be dropped. An identity
    // carrying the native reference 32633 is put in its place, so XformOf is not empty here as it
    // is in the test above.
    m_raster->hidePrivate = true;
    auto raster = BoundRaster(Bound(VARIANT_FALSE).Get());
    auto xform = XformOf(raster.Get());
    ASSERT_TRUE(xform);
    EXPECT_TRUE(QueryTo<IIdentityXform>(xform.Get()));
    EXPECT_EQ(CodeOf(ReferenceOf(xform.Get()).Get()), 32633);
    EXPECT_EQ(ExtentOf(raster.Get()), c_nativeExtent);

    // Its dataset must say where that native space is.
    auto dataset = MakeFake<FakeFunctionDataset>();
    m_raster->dataset = ComPtr<IRasterDataset>(static_cast<IRasterDataset2*>(dataset.Get()));
    // A new helper does not resample by default, so this Bind takes the way to native space and
    // needs the dataset's answer. As with a missing cell size, it fails after the raster has been
    // stored.
    auto helper = NewHelper();
    EXPECT_EQ(helper->Bind(static_cast<IRaster2*>(m_raster.Get())), E_FAIL);
    EXPECT_TRUE(BoundRaster(helper.Get()));
}

// ---- Reading --------------------------------------------------------------------------------

TEST(RasterFunctionHelperTest, ReadConvertsToTheBlocksPixelTypeWhateverTheReferencePropertiesSelect)
{
    auto requesting = RasterOf(MemoryDataset(1, 4, 4, PT_FLOAT).Get());
    struct Case {
        const char* sentence;
        LONG referenceProperties;
        bool requested;
        rstPixelType inputTypeAfter;
    };
    // The three cases reach the same values by different ways, and the input's type afterwards
    // tells them apart. With 0 the input stays 8-bit and the conversion happens outside it. With 1
    // the input itself becomes float. With -1 all bits are set, but without a requesting raster
    // there is nothing to take over.
    for (const Case& c : {Case{"through a temporary block of the input's type", 0, true, PT_UCHAR},
                          Case{"the input takes the requesting raster's type", 1, true, PT_FLOAT},
                          Case{"without a requesting raster, the raster's own read", -1, false, PT_UCHAR}}) {
        SCOPED_TRACE(c.sentence);
        auto helper = NewHelper();
        // Each case gets its own dataset and raster, because a read may change the bound raster's
        // pixel type.
        ASSERT_EQ(S_OK, helper->Bind(RasterOf(MemoryDataset(1, 4, 4, PT_UCHAR).Get()).Get()));
        helper->put_ReferenceProperties(c.referenceProperties);
        auto result =
            ReadThrough(helper.Get(), nullptr, c.requested ? requesting.Get() : nullptr, MakeBlock(1, 4, 4, PT_FLOAT));
        EXPECT_EQ(result.hr, S_OK);
        EXPECT_EQ(result.planes[0], BandValues(0, 4, 4));
        EXPECT_EQ(
            PlainValue(QueryTo<IRasterProps>(BoundRaster(helper.Get()).Get()).Get(), &IRasterProps::get_PixelType),
            c.inputTypeAfter);
    }
}

TEST(RasterFunctionHelperTest, EachReferencePropertyImposesItsPartOfTheRequestingRasterOnTheInput)
{
    auto requesting = RasterOf(MemoryDataset(1, 4, 4, PT_FLOAT).Get());
    // 2 units over 2 cells keeps the input's cell size of 1, so the grid case changes the width
    // from 4 to 2 and the extent to the lower left quarter.
    PutFrame(requesting.Get(), 0, 0, 2, 2, 2, 2);
    auto requestingProps = QueryTo<IRasterProps>(requesting.Get());
    // The requesting raster has to differ from the input in each property tested: float against
    // 8-bit, 2 columns against 4, NoData 7 against none, bilinear against nearest neighbour. A
    // property that matched could not show whether it was imposed.
    requestingProps->put_NoDataValue(Variant(7.0));
    requesting->put_ResampleMethod(RSP_BilinearInterpolation);

    using Check = std::function<void(IRaster*)>;
    auto pixelType = [](IRaster* input) {
        return PlainValue(QueryTo<IRasterProps>(input).Get(), &IRasterProps::get_PixelType);
    };
    auto width = [](IRaster* input) {
        return PlainValue(QueryTo<IRasterProps>(input).Get(), &IRasterProps::get_Width);
    };
    auto noData = [](IRaster* input) {
        Variant value;
        QueryTo<IRasterProps>(input)->get_NoDataValue(&value);
        // An empty variant would convert to 0 and look like a real NoData value, so it is sorted
        // out first and reported as NaN.
        return value.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&value, &value, 0, VT_R8)) ? value.dblVal : NAN;
    };
    auto method = [](IRaster* input) { return PlainValue(input, &IRaster::get_ResampleMethod); };
    struct Case {
        const char* sentence;
        LONG referenceProperties;
        Check check;
    };
    // The first case is the counterpart of the others: with no bit set, the input keeps all four
    // of its own properties.
    const std::vector<Case> cases{
        {"nothing", 0,
         [&](IRaster* input) {
             EXPECT_EQ(pixelType(input), PT_UCHAR);
             EXPECT_EQ(width(input), 4);
             EXPECT_TRUE(std::isnan(noData(input)));
             EXPECT_EQ(method(input), RSP_NearestNeighbor);
         }},
        {"1: the pixel type", 1, [&](IRaster* input) { EXPECT_EQ(pixelType(input), PT_FLOAT); }},
        {"2: the NoData value", 2, [&](IRaster* input) { EXPECT_EQ(noData(input), 7.0); }},
        {"4: the grid", 4,
         [&](IRaster* input) {
             EXPECT_EQ(width(input), 2);
             EXPECT_EQ(ExtentOf(input), (std::array<double, 4>{0, 0, 2, 2}));
         }},
        {"8: the resampling method", 8, [&](IRaster* input) { EXPECT_EQ(method(input), RSP_BilinearInterpolation); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto helper = NewHelper();
        ASSERT_EQ(S_OK, helper->Bind(RasterOf(MemoryDataset(1, 4, 4, PT_UCHAR).Get()).Get()));
        // Set after Bind, because Bind can add the grid bit by itself for some inputs. The
        // properties are taken over during Read, which is where the requesting raster comes in.
        helper->put_ReferenceProperties(c.referenceProperties);
        EXPECT_EQ(ReadThrough(helper.Get(), nullptr, requesting.Get(), MakeBlock(1, 2, 2, PT_FLOAT)).hr, S_OK);
        c.check(BoundRaster(helper.Get()).Get());  // the settings stay for later reads
    }
}

TEST(RasterFunctionHelperTest, ReadsThatCannotBeDoneLeaveTheBlockUntouched)
{
    auto input = RasterOf(MemoryDataset(1, 4, 4, PT_UCHAR).Get());
    // A generic raster without bands, used as a requesting raster that has nothing to ask for.
    auto empty = Made<IRaster>(CLSID_GenericRaster);
    // Filling the block with a known value is what makes "untouched" testable: a partial write
    // would replace some of the fives.
    auto untouched = [](rstPixelType type, LONG planes) {
        auto block = MakeBlock(planes, 2, 2, type);
        for (LONG p = 0; p < planes; ++p)
            Fill(block.Get(), p, {5, 5, 5, 5});
        return block;
    };
    auto helper = NewHelper();
    EXPECT_EQ(ReadThrough(helper.Get(), nullptr, input.Get(), untouched(PT_UCHAR, 1)).hr, E_INVALIDARG);  // unbound

    ASSERT_EQ(S_OK, helper->Bind(input.Get()));
    auto emptyRequest = ReadThrough(helper.Get(), nullptr, empty.Get(), untouched(PT_UCHAR, 1));
    // S_FALSE is a success code, so a caller testing with SUCCEEDED does not learn that nothing
    // was read. The unchanged fives show it.
    EXPECT_EQ(emptyRequest.hr, S_FALSE);
    EXPECT_EQ(emptyRequest.planes[0], (std::vector<double>{5, 5, 5, 5}));

    // With no properties imposed, the 8-bit input does not match the float block and the read goes
    // through a temporary block. A failure there does not reach the caller's block.
    helper->put_ReferenceProperties(0);
    auto failedRead = ReadThrough(helper.Get(), nullptr, input.Get(), untouched(PT_FLOAT, 2));  // 2 planes, 1 band
    EXPECT_TRUE(FAILED(failedRead.hr));
    EXPECT_EQ(failedRead.planes[0], (std::vector<double>{5, 5, 5, 5}));
}

// ---- Band subsets ---------------------------------------------------------------------------

TEST(RasterFunctionHelperTest, CreateRasterSelectsTheReferenceBandsInTheirOrder)
{
    auto dataset = MemoryDataset(3, 2, 2, PT_SHORT);
    auto base = RasterOf(dataset.Get());
    auto wide = MemoryDataset(10, 2, 2, PT_SHORT);
    auto helper = NewHelper();
    ASSERT_EQ(S_OK, helper->Bind(base.Get()));
    // The raster to compare with is the helper's own, since Bind does not keep the caller's
    // object.
    auto bound = BoundRaster(helper.Get());

    struct Case {
        const char* sentence;
        ComPtr<IRaster> reference;
        HRESULT expected;
        // The index list and the new raster can differ in length: the list names each band of the
        // reference, the raster holds just those the base has.
        std::vector<LONG> indexes;  // for a new raster
        std::vector<int> bands;     // of base, read through the new raster
    };
    const std::vector<Case> cases{
        {"no reference: the raster itself", nullptr, S_FALSE, {}, {}},
        {"the same bands in order: the raster itself", RasterOfBands(dataset.Get(), {0, 1, 2}), S_FALSE, {}, {}},
        {"bands 2 and 0", RasterOfBands(dataset.Get(), {2, 0}), S_OK, {2, 0}, {2, 0}},
        {"more than eight bands, some beyond the base's", RasterOfBands(wide.Get(), {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}),
         S_OK, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        ComPtr<ILongArray> indexes;
        ComPtr<IRaster> made;
        // The first null means the bound raster serves as the base. The result code tells whether
        // a new raster was made (S_OK) or the base was good as it is (S_FALSE).
        ASSERT_EQ(helper->CreateRaster(nullptr, c.reference.Get(), indexes.Put(), made.Put()), c.expected);
        if (c.expected == S_FALSE) {
            // On S_FALSE the caller gets the bound raster itself and no index list, so a missing
            // list means that no band selection is needed.
            EXPECT_EQ(made, bound);
            EXPECT_FALSE(indexes);
            continue;
        }
        ASSERT_TRUE(indexes);
        EXPECT_EQ(Elements(indexes.Get()), c.indexes);
        const LONG planes = static_cast<LONG>(c.bands.size());
        EXPECT_EQ(PlainValue(QueryTo<IRasterBandCollection>(made.Get()).Get(), &IRasterBandCollection::get_Count),
                  planes);
        // The new raster is passed explicitly, since a null would read the bound raster with its
        // three bands in their original order.
        auto result = ReadThrough(helper.Get(), made.Get(), nullptr, MakeBlock(planes, 2, 2, PT_SHORT));
        ASSERT_EQ(result.hr, S_OK);
        for (LONG p = 0; p < planes; ++p)
            EXPECT_EQ(result.planes[p], BandValues(c.bands[p], 2, 2)) << "plane " << p;
    }

    ComPtr<IRaster> made;
    // The index list is left out here. With no raster to select from, the call fails and leaves
    // the output empty.
    EXPECT_EQ(NewHelper()->CreateRaster(nullptr, base.Get(), nullptr, made.Put()), E_FAIL);  // nothing bound
    EXPECT_FALSE(made);
}
