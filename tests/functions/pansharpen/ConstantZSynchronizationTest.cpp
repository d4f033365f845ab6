// The constant elevation brought in line along the chains of the images, and the sensor model of
// one raster given to another in image space.
#include "functions/pansharpen/ConstantZSynchronization.h"
#include "interfaces/pansharpen.h"
#include "interfaces/resampling.h"
#include "runtime/NumericConstants.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

ComPtr<IEnvelope> Envelope(double xMin, double yMin, double xMax, double yMax)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    envelope->PutCoords(xMin, yMin, xMax, yMax);
    return envelope;
}

// The affine map is fixed by a pair of envelopes: the unit square and the same square moved by
// (dx, dy). The size does not change, so the result is a pure translation; Shift(5, 0) takes (0,
// 0) to (5, 0).
ComPtr<IGeodataXform> Shift(double dx, double dy)
{
    auto affine = Create<IAffineTransformation2D>(CLSID_AffineTransformation2D);
    affine->DefineFromEnvelopes(Envelope(0, 0, 1, 1).Get(), Envelope(dx, dy, 1 + dx, 1 + dy).Get());
    auto xform = affine.As<IGeodataXform>();
    xform->putref_SpatialReference(SpatialReferenceOf(32633).Get());
    return xform;
}

// The base transformation is the identity, so whatever displacement the model yields comes from
// its height alone. A raster that starts at x = 0 starts at x = 100 when the constant Z is 100,
// which is how the chain test sees that a new height has taken effect.
ComPtr<ISensorXform> Sensor(double z)
{
    auto sensor = Create<ISensorXform>(CLSID_SensorXform);
    sensor->DefineModel(Shift(0, 0).Get(), 1.0, 0.0);
    sensor->put_ConstantZ(z);
    return sensor;
}

// The result code is not looked at. A getter that fails leaves NaN, which equals no expected
// height, so the comparison in the test fails instead of passing on a stale number.
double ConstantZOf(ISensorXform* sensor)
{
    double z = NumericConstants::TheNaN;
    sensor->get_ConstantZ(&z);
    return z;
}

// The function arguments keep a height of their own beside the one in their sensor model; this
// overload reads the former.
double ConstantZOf(IGeometricFunctionArguments* arguments)
{
    double z = NumericConstants::TheNaN;
    arguments->get_ConstantZ(&z);
    return z;
}

// The pointer is empty when the raster has no transformation, and the tests use that to show that
// nothing was copied.
ComPtr<IGeodataXform> XformOf(IRaster* raster)
{
    ComPtr<IGeodataXform> xform;
    QueryTo<IRaster2>(raster)->get_GeodataXform(xform.Put());
    return xform;
}

// The chain has to be a composite, as the result of the query is used directly. Tests that cannot
// be sure of it assert that first. The element comes back as the object itself, so pointers can be
// compared to tell a shared element from a copy.
ComPtr<IGeodataXform> ElementOf(IGeodataXform* chain, LONG index)
{
    ComPtr<IGeodataXform> element;
    QueryTo<ICompositeXform>(chain)->get_Element(index, element.Put());
    return element;
}

// The count starts at -1 so that a failed call cannot be mistaken for an empty chain. As with
// ElementOf, the chain has to be a composite.
LONG CountOf(IGeodataXform* chain)
{
    LONG count = -1;
    QueryTo<ICompositeXform>(chain)->get_Count(&count);
    return count;
}

// Tests of the walk and of the copied transformation work on small in-memory datasets; those that
// bind a pansharpening function need real pixels and write GeoTIFFs first. GoogleTest builds a new
// fixture for each test, so dataset names may recur between tests.
class ConstantZTest : public testing::Test {
protected:
    // An in-memory dataset of columns x rows cells of 10 from (x0, 0), in pixel space (unknown
    // coordinate system) or with a projected one.
    ComPtr<IRasterDataset> Dataset(const wchar_t* name, LONG columns, LONG rows, double x0 = 0.0,
                                   bool georeferenced = false) const
    {
        auto origin = Create<IPoint>(CLSID_Point);
        origin->PutCoords(x0, 0.0);
        ComPtr<ISpatialReference> reference = georeferenced
                                                  ? SpatialReferenceOf(32633)
                                                  : Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
        ComPtr<IRasterDataset> dataset;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // method that has a result. With cells of 10, a dataset of 2 x 2 from x0 = 100 covers
        // (100, 0) to (120, 20).
        EXPECT_EQ(S_OK, m_folder.Workspace().As<IRasterWorkspace2>()->CreateRasterDataset(
                            BString(name), BString(L"MEM"), origin.Get(), columns, rows, 10.0, 10.0, 1, PT_UCHAR,
                            reference.Get(), VARIANT_TRUE, dataset.Put()));
        return dataset;
    }

    // The transformation is set on the raster and not on the dataset, so one dataset can supply a
    // raster with a sensor model and later another without one.
    static ComPtr<IRaster> RasterOf(IRasterDataset* dataset, IGeodataXform* xform = nullptr)
    {
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, QueryTo<IRasterDataset2>(dataset)->CreateFullRaster(raster.Put()));
        if (xform) {
            EXPECT_EQ(S_OK, QueryTo<IRaster2>(raster.Get())->putref_GeodataXform(xform));
        }
        return raster;
    }

    // A geometric function with a sensor model at constant Z over input, as a bound dataset.
    static ComPtr<IFunctionRasterDataset2> Geometric(IUnknown* input, double z,
                                                     ComPtr<IGeometricFunctionArguments2>* arguments)
    {
        *arguments = Create<IGeometricFunctionArguments2>(CLSID_GeometricFunctionArguments);
        (*arguments)->putref_Raster(input);
        (*arguments)->putref_GeodataXform(Sensor(z).As<IGeodataXform>().Get());
        (*arguments)->put_ConstantZ(z);
        // Everything is set before the bind. The caller keeps the very arguments that were bound,
        // so it can read the height back after a synchronization has changed it.
        return BindDataset(Create<IRasterFunction>(CLSID_GeometricFunction).Get(), arguments->Get());
    }

    // Only the left edge matters, since the sensor model used here moves the extent in x by its
    // height.
    static double LeftOf(IFunctionRasterDataset2* dataset)
    {
        ComPtr<IEnvelope> extent;
        QueryTo<IGeoDataset>(dataset)->get_Extent(extent.Put());
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
        return xMin;
    }

    void WriteScene() const
    {
        // Both images cover the same ground: 8 cells of 40 and 32 cells of 10 are each 320 wide,
        // so one MS cell spans 4 x 4 pan cells. The largest value is 20 + 60 + 7 + 7 = 94, well
        // inside an unsigned byte.
        WriteGeoTiff(m_folder, {L"ms.tif", 8, 8, 3, PT_UCHAR, 0, 0, 40, std::nullopt,
                                [](LONG b, LONG x, LONG y) { return 20.0 + 30 * b + x + y; }});
        // The largest value here is 40 + 31 + 31 = 102, which fits an unsigned byte too.
        WriteGeoTiff(m_folder, {L"pan.tif", 32, 32, 1, PT_UCHAR, 0, 0, 10, std::nullopt,
                                [](LONG, LONG x, LONG y) { return 40.0 + x + y; }});
    }

    using ArgumentsMaker = std::function<ComPtr<IRasterFunctionArguments>(IUnknown* pan, IUnknown* ms)>;
    // The class id is held by reference, so it has to name a constant that outlives the table.
    struct Binding {
        const char* says;
        const CLSID& function;
        ArgumentsMaker arguments;
    };
    // The filter and Gram-Schmidt types of the general function, and the Gram-Schmidt function.
    static std::vector<Binding> Bindings()
    {
        // The type is captured by value: the maker is called long after this lambda has returned.
        const auto general = [](toviPansharpeningType type) -> ArgumentsMaker {
            return [type](IUnknown* pan, IUnknown* ms) {
                auto arguments = Create<IPansharpeningFunctionArguments2>(CLSID_PansharpeningFunctionArguments);
                arguments->putref_PanImage(pan);
                arguments->putref_MSImage(ms);
                arguments->put_PansharpeningType(type);
                return arguments.As<IRasterFunctionArguments>();
            };
        };
        const ArgumentsMaker gramSchmidt = [](IUnknown* pan, IUnknown* ms) {
            auto arguments =
                Create<IPanSharpenGramSchmidtFunctionArguments>(CLSID_PanSharpenGramSchmidtFunctionArguments);
            arguments->putref_PanImage(pan);
            arguments->putref_MSImage(ms);
            return arguments.As<IRasterFunctionArguments>();
        };
        // The order counts: the test of the georeferenced sensor models looks up its expected
        // heights by position in this list.
        return {{"filter type", CLSID_PansharpeningFunction, general(toviPansharpeningWeightedBrovey)},
                {"Gram-Schmidt type", CLSID_PansharpeningFunction, general(toviPansharpeningGramSchmidt)},
                {"Gram-Schmidt function", CLSID_PanSharpenGramSchmidtFunction, gramSchmidt}};
    }

    TestFolder m_folder;
};

TEST_F(ConstantZTest, TheFirstGeometricFunctionOfAChainSuppliesTheValueAndTheOthersReceiveIt)
{
    ComPtr<IGeometricFunctionArguments2> innerArguments, outerArguments;
    // The inner dataset is bound first because the outer one takes it as its input. Their heights
    // differ, so the value that comes back tells which of them was visited first.
    auto inner = Geometric(Dataset(L"leaf", 8, 6).Get(), 80.0, &innerArguments);
    auto outer = Geometric(inner.Get(), 120.0, &outerArguments);

    double z = NumericConstants::TheNaN;
    // NaN going in means that no height is known yet. The walk takes the first one it meets, the
    // inner 80, hands it back in z and writes it over the outer 120.
    EXPECT_EQ(S_OK, SynchronizeConstantZ(outer.Get(), z));
    EXPECT_EQ(80.0, z) << "the chain is walked from its leaves";
    EXPECT_EQ(80.0, ConstantZOf(innerArguments.Get()));
    EXPECT_EQ(80.0, ConstantZOf(outerArguments.Get()));

    // A number going in is imposed instead: both functions take it, the first one included, and
    // the variable comes back unchanged.
    double imposed = 100.0;
    SynchronizeConstantZ(outer.Get(), imposed);
    EXPECT_EQ(100.0, imposed);
    EXPECT_EQ(100.0, ConstantZOf(innerArguments.Get()));
    EXPECT_EQ(100.0, ConstantZOf(outerArguments.Get()));
    EXPECT_EQ(100.0, LeftOf(inner.Get())) << "the dataset was refreshed: its sensor model looks from the new height";
}

TEST_F(ConstantZTest, ARasterInfoDescriptionWithASensorModelSuppliesItsValueWithoutARefresh)
{
    auto info = Create<IRasterInfo>(CLSID_RasterInfo);
    auto sensor = Sensor(50.0);
    // Here the sensor model hangs on the raster description and not on the function arguments. The
    // test keeps its own pointer to it, to read the height after the walk.
    info->putref_GeodataXform(sensor.As<IGeodataXform>().Get());
    auto arguments = Create<IRasterInfoFunctionArguments>(CLSID_RasterInfoFunctionArguments);
    arguments->putref_Raster(Dataset(L"described", 4, 4).Get());
    arguments->putref_RasterInfo(info.Get());
    // The function and its arguments are put into a dataset name by hand; nothing is bound or
    // opened.
    auto name = Create<IFunctionRasterDatasetName>(CLSID_FunctionRasterDatasetName);
    name->putref_Function(Create<IRasterFunction>(CLSID_RasterInfoFunction).Get());
    name->putref_Arguments(arguments.Get());

    double z = NumericConstants::TheNaN;
    SynchronizeConstantZ(name.Get(), z);
    EXPECT_EQ(50.0, z);

    // A name is changed in place: it has nothing to refresh.
    double imposed = 75.0;
    SynchronizeConstantZ(name.Get(), imposed);
    EXPECT_EQ(75.0, ConstantZOf(sensor.Get()));
}

TEST_F(ConstantZTest, ImagesWithoutSensorModelsAreLeftAlone)
{
    auto leaf = Dataset(L"plain", 4, 4);
    auto plain = RasterOf(leaf.Get());
    // The list holds bare pointers, so leaf and plain must stay alive while the loop runs. The
    // three cases are a dataset, a raster without a transformation and null; each succeeds and
    // leaves z at NaN, as none has a height to give.
    for (IUnknown* image : {QueryTo<IUnknown>(leaf.Get()).Get(), QueryTo<IUnknown>(plain.Get()).Get(),
                            static_cast<IUnknown*>(nullptr)}) {
        double z = NumericConstants::TheNaN;
        EXPECT_EQ(S_OK, SynchronizeConstantZ(image, z));
        EXPECT_TRUE(std::isnan(z));
    }
    auto target = RasterOf(Dataset(L"target", 2, 2).Get());
    EXPECT_EQ(S_OK, CopyXform(plain.Get(), target.Get()));
    EXPECT_FALSE(XformOf(target.Get()));
}

// Each function raster dataset name of a chain is walked inside the walk of the one that holds
// it: a chain built in memory deeper than names are followed ends the walk with a failure
// instead of taking the stack with it.
TEST_F(ConstantZTest, ChainsNestedTooDeepEndTheWalkWithAFailure)
{
    struct Case {
        int links;
        HRESULT walked;
    };
    // A chain of exactly the permitted depth still passes, which pins the limit from below; 300
    // links lie beyond it.
    const Case cases[] = {{c_maximumNameDepth, S_OK}, {300, E_FAIL}};
    const auto leaf = Dataset(L"deep", 2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.links);
        ComPtr<IUnknown> chain = leaf.As<IUnknown>();
        for (int i = 0; i < c.links; ++i) {
            // Each pass wraps the chain so far in a new name, so the leaf ends up under as many
            // names as there are links. No sensor model is set: only the depth is under test.
            auto arguments = Create<IGeometricFunctionArguments2>(CLSID_GeometricFunctionArguments);
            arguments->putref_Raster(chain.Get());
            auto name = Create<IFunctionRasterDatasetName>(CLSID_FunctionRasterDatasetName);
            name->putref_Function(Create<IRasterFunction>(CLSID_GeometricFunction).Get());
            name->putref_Arguments(arguments.Get());
            chain = name.As<IUnknown>();
        }
        SynchronizeConstantZOperator op(100.0, false);
        EXPECT_EQ(c.walked, ForeachDatasetName(chain.Get(), &op));
        double z = NumericConstants::TheNaN;
        // The failure shows only in the walk itself. SynchronizeConstantZ reports success for the
        // chain that is too deep as well, so its result does not tell whether the whole chain was
        // reached.
        EXPECT_EQ(S_OK, SynchronizeConstantZ(chain.Get(), z));
    }
}

TEST_F(ConstantZTest, QuickOpenIsANonZeroNumber)
{
    struct Case {
        Variant value;
        bool quick;
    };
    // The type matters as well as the value: the text "1" is not converted and an empty value is
    // no. 1e300 and NaN, which no LONG can hold, also count as no.
    const Case cases[] = {{Variant(1, VT_I4), true}, {Variant(1.0), true},         {Variant(0, VT_I4), false},
                          {Variant(), false},          {Variant(L"1"), false},     {Variant(1e300), false},
                          {Variant(std::nan("")), false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.quick, IsQuickOpen(c.value)) << c.value.vt;
}

TEST_F(ConstantZTest, APixelSpaceTargetGetsTheSourcesSensorModelBehindTheMapBetweenTheirExtents)
{
    // The source covers 80 x 80 from (0, 0) and the target 20 x 20 from (100, 0). The map between
    // them is therefore x' = (x - 100) * 4 and y' = y * 4, which takes (120, 20) to (80, 80).
    auto source = RasterOf(Dataset(L"pan", 8, 8).Get(), Sensor(30.0).As<IGeodataXform>().Get());
    auto target = RasterOf(Dataset(L"ms", 2, 2, 100.0).Get());

    ASSERT_EQ(S_OK, CopyXform(source.Get(), target.Get()));
    auto chain = XformOf(target.Get());
    ASSERT_TRUE(chain && QueryTo<ICompositeXform>(chain.Get()));
    ASSERT_EQ(2, CountOf(chain.Get()));
    // The sensor model is the same object in both rasters, so a height set through one is seen by
    // the other.
    EXPECT_EQ(XformOf(source.Get()).Get(), ElementOf(chain.Get(), 1).Get());
    // The target's native corner (100, 0) lands on the source's (0, 0); its far corner on the
    // source's far corner.
    WKSPoint corners[] = {{100.0, 0.0}, {120.0, 20.0}};
    // The points are transformed in place, so the array holds source coordinates from here on.
    ElementOf(chain.Get(), 0)->Transform(toviTransformForward, 2, corners);
    EXPECT_DOUBLE_EQ(0.0, corners[0].X);
    EXPECT_DOUBLE_EQ(0.0, corners[0].Y);
    EXPECT_DOUBLE_EQ(80.0, corners[1].X);
    EXPECT_DOUBLE_EQ(80.0, corners[1].Y);

    // Once it has a sensor model, a second copy leaves it as it is.
    CopyXform(source.Get(), target.Get());
    // The same pointer proves that no new chain was built; a second map put in front of the first
    // would scale the coordinates twice.
    EXPECT_EQ(chain.Get(), XformOf(target.Get()).Get());
}

TEST_F(ConstantZTest, GeoreferencedRastersKeepWhatTheyHave)
{
    auto sensor = Sensor(30.0).As<IGeodataXform>();
    // Both directions are tried: first a pixel-space source with a mapped target, then the
    // reverse. One georeferenced side is enough for the target to be left without a
    // transformation.
    auto pixelSpace = Dataset(L"pixels", 2, 2), mapped = Dataset(L"mapped", 2, 2, 0.0, true);
    auto target = RasterOf(mapped.Get());
    CopyXform(RasterOf(pixelSpace.Get(), sensor.Get()).Get(), target.Get());
    EXPECT_FALSE(XformOf(target.Get()));
    target = RasterOf(pixelSpace.Get());
    CopyXform(RasterOf(mapped.Get(), sensor.Get()).Get(), target.Get());
    EXPECT_FALSE(XformOf(target.Get()));
}

TEST_F(ConstantZTest, ACompositeSourceIsCopiedWithTheMapInFrontAndAnApproximationStaysOne)
{
    // The source chain has two elements, a shift and a sensor model. With the map between the
    // extents in front the target should have three, the sensor model moving from index 1 to index
    // 2.
    auto composite = Create<ICompositeXform>(CLSID_CompositeXform);
    composite->Add(Shift(5, 0).Get());
    composite->Add(Sensor(30.0).As<IGeodataXform>().Get());
    auto approximation = Create<IApproximationXform>(CLSID_ApproximationXform);
    approximation->putref_GeodataXform(composite.As<IGeodataXform>().Get());

    auto pan = Dataset(L"pan", 8, 8), ms = Dataset(L"ms", 2, 2);
    auto target = RasterOf(ms.Get());
    CopyXform(RasterOf(pan.Get(), composite.As<IGeodataXform>().Get()).Get(), target.Get());
    auto chain = XformOf(target.Get());
    ASSERT_EQ(3, CountOf(chain.Get()));
    EXPECT_TRUE(QueryTo<IAffineTransformation2D>(ElementOf(chain.Get(), 0).Get()));
    EXPECT_TRUE(QueryTo<ISensorXform>(ElementOf(chain.Get(), 2).Get()));
    EXPECT_EQ(2, CountOf(composite.As<IGeodataXform>().Get())) << "the source keeps its own chain";
    EXPECT_NE(ElementOf(composite.As<IGeodataXform>().Get(), 1).Get(), ElementOf(chain.Get(), 2).Get())
        << "the target holds a copy";

    // A new raster is needed, because the previous one now has a sensor model and a further copy
    // would leave it alone.
    target = RasterOf(ms.Get());
    CopyXform(RasterOf(pan.Get(), approximation.As<IGeodataXform>().Get()).Get(), target.Get());
    auto wrapped = QueryTo<IApproximationXform>(XformOf(target.Get()).Get());
    ASSERT_TRUE(wrapped);
    ComPtr<IGeodataXform> inner;
    wrapped->get_GeodataXform(inner.Put());
    // The map goes inside the approximation, in front of the wrapped chain: 1 + 2 elements, with
    // the wrapper still outermost.
    EXPECT_EQ(3, CountOf(inner.Get()));
}

// Images whose chains hold sensor models at different heights: the MS chain takes the pan
// chain's height unless quick open is asked for.
TEST_F(ConstantZTest, BindingMakesTheMSChainAgreeWithThePanChain)
{
    WriteScene();
    for (const Binding& c : Bindings()) {
        for (const bool quick : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.says << (quick ? ", quick open" : ""));
            // Both chains are built anew for each pass, since a bind may change their heights and
            // the next pass has to start from 120 and 80 again.
            ComPtr<IGeometricFunctionArguments2> panChain, msChain;
            auto pan = Geometric(OpenGeoTiff(m_folder, L"pan.tif").Get(), 120.0, &panChain);
            auto ms = Geometric(OpenGeoTiff(m_folder, L"ms.tif").Get(), 80.0, &msChain);
            auto arguments = c.arguments(pan.Get(), ms.Get());
            if (quick)
                arguments->PutValue(BString(L"AllowQuickOpen"), Variant(1.0));
            EXPECT_EQ(S_OK, Create<IRasterFunction>(c.function)->Bind(arguments.Get()));
            EXPECT_EQ(120.0, ConstantZOf(panChain.Get()));
            // The pan chain keeps 120 either way. The MS chain goes from 80 to 120 in a normal
            // bind and stays at 80 with quick open.
            EXPECT_EQ(quick ? 80.0 : 120.0, ConstantZOf(msChain.Get()));
        }
    }
}

// Georeferenced images that carry sensor models themselves meet at one height even with quick
// open: the general function gives the MS raster the pan raster's, the Gram-Schmidt function the
// pan raster the MS raster's (and the general one hands the Gram-Schmidt type to it first).
TEST_F(ConstantZTest, GeoreferencedSensorModelsShareTheirHeightWhenBound)
{
    WriteScene();
    // One row for each entry of Bindings(), in its order, with the pan height first and the MS
    // height second. Both start apart, at 120 and 80, so the shared value shows which raster
    // supplied it.
    const double expected[][2] = {{120.0, 120.0}, {80.0, 80.0}, {80.0, 80.0}};
    const auto bindings = Bindings();
    for (size_t i = 0; i < bindings.size(); ++i) {
        SCOPED_TRACE(bindings[i].says);
        // The sensor models are held here so that their heights can be read after the bind,
        // without going through the rasters.
        auto panSensor = Sensor(120.0), msSensor = Sensor(80.0);
        auto pan = RasterOf(OpenGeoTiff(m_folder, L"pan.tif").Get(), panSensor.As<IGeodataXform>().Get());
        auto ms = RasterOf(OpenGeoTiff(m_folder, L"ms.tif").Get(), msSensor.As<IGeodataXform>().Get());
        auto arguments = bindings[i].arguments(pan.Get(), ms.Get());
        arguments->PutValue(BString(L"AllowQuickOpen"), Variant(1, VT_I4));
        EXPECT_EQ(S_OK, Create<IRasterFunction>(bindings[i].function)->Bind(arguments.Get()));
        EXPECT_EQ(expected[i][0], ConstantZOf(panSensor.Get()));
        EXPECT_EQ(expected[i][1], ConstantZOf(msSensor.Get()));
    }
}

}  // namespace
