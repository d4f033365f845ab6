// The radar calibration function by class identifier through the function raster dataset, on a
// netCDF product written here whose variables are its subdatasets (opened through the raster
// workspace as one dataset of subdatasets): the calibration wanted makes current the subdataset
// whose name holds its keyword as a whole word, switching the grid and bands the product shows.
#include "interfaces/adapters.h"
#include "interfaces/sensor.h"
#include "model/FunctionRasterXmlTypes.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/functions/ClassTable.h"
#include "tests/support/ClientObjects.h"

#include <gdal.h>
#include <gtest/gtest.h>

namespace {

// The product's variables: name, columns and rows of its grid; variable k holds
// 100 k + row * columns + column.
struct Variable {
    // The name becomes the last part of the subdataset's name, which the calibration keyword is
    // looked for in.
    const char* name;
    size_t columns;
    size_t rows;
};
// The order gives the subdataset indices. SIGMA0X stands before SIGMA0, so a search for a mere
// substring would stop at index 1 instead of 2. SIGMA0 alone has the coarse grid, which makes a
// change of grid visible in the raster's size.
const Variable c_variables[] = {{"UNCALIB", 5, 4}, {"SIGMA0X", 5, 4}, {"SIGMA0", 3, 2}, {"GAMMA", 5, 4}};

// Writes a netCDF file through GDAL's multidimensional interface. It owns the dataset, root group,
// number type and dimensions until it is destroyed; arrays returned by Array belong to the caller.
class MultiDimensionalWriter {
public:
    explicit MultiDimensionalWriter(const std::string& path)
    {
        // Drivers must be registered before one can be found by name. Repeated calls do no harm.
        GDALAllRegister();
        m_dataset = GDALCreateMultiDimensional(GDALGetDriverByName("netCDF"), path.c_str(), nullptr, nullptr);
        EXPECT_NE(nullptr, m_dataset);
        m_root = GDALDatasetGetRootGroup(m_dataset);
        m_double = GDALExtendedDataTypeCreate(GDT_Float64);
    }
    ~MultiDimensionalWriter()
    {
        // Handles obtained from the dataset are released before it is closed. Closing finishes the
        // file, so it must not be opened for reading while the writer still lives.
        for (GDALDimensionH dimension : m_dimensions)
            GDALDimensionRelease(dimension);
        GDALExtendedDataTypeRelease(m_double);
        GDALGroupRelease(m_root);
        GDALClose(m_dataset);
    }

    // A coordinate axis of n cells of the given size (values at cell centres, from first).
    GDALDimensionH Axis(const std::string& name, const char* axis, size_t n, double first, double step)
    {
        // A dimension holds just a length. The array of the same name written below makes it a
        // netCDF coordinate variable, and that is where the cell positions come from.
        GDALDimensionH dimension = GDALGroupCreateDimension(m_root, name.c_str(), nullptr, nullptr, n, nullptr);
        // The writer keeps ownership, so the returned handle can be shared by several arrays and
        // must not be released by the caller.
        m_dimensions.push_back(dimension);
        std::vector<double> values(n);
        for (size_t i = 0; i < n; ++i)
            values[i] = first + step * static_cast<double>(i);
        GDALMDArrayH array = Array(name, {dimension}, values);
        GDALExtendedDataTypeH text = GDALExtendedDataTypeCreateString(0);
        // No dimensions makes the attribute a single value. "X" or "Y" in it tells a reader which
        // way the axis runs, whatever its name, which x2 and y2 rely on.
        GDALAttributeH attribute = GDALMDArrayCreateAttribute(array, "axis", 0, nullptr, text, nullptr);
        EXPECT_TRUE(GDALAttributeWriteString(attribute, axis));
        GDALAttributeRelease(attribute);
        GDALExtendedDataTypeRelease(text);
        GDALMDArrayRelease(array);
        return dimension;
    }

    GDALMDArrayH Array(const std::string& name, std::vector<GDALDimensionH> dimensions, const std::vector<double>& values)
    {
        GDALMDArrayH array = GDALGroupCreateMDArray(m_root, name.c_str(), dimensions.size(), dimensions.data(),
                                                    m_double, nullptr);
        // The write covers the whole array, from 0 over the full size of each dimension. Null
        // steps and strides mean densely packed values with the last dimension running fastest, so
        // values must hold the product of the sizes.
        std::vector<GUInt64> start(dimensions.size(), 0);
        std::vector<size_t> count;
        for (GDALDimensionH dimension : dimensions)
            count.push_back(static_cast<size_t>(GDALDimensionGetSize(dimension)));
        EXPECT_TRUE(GDALMDArrayWrite(array, start.data(), count.data(), nullptr, nullptr, m_double, values.data(),
                                     values.data(), values.size() * sizeof(double)));
        return array;
    }

private:
    GDALDatasetH m_dataset = nullptr;
    GDALGroupH m_root = nullptr;
    GDALExtendedDataTypeH m_double = nullptr;
    std::vector<GDALDimensionH> m_dimensions;
};

// A product whose grids have cells of 10 (5 x 4) and 20 (3 x 2) map units, both from (0, 40).
void WriteProduct(const std::string& path)
{
    MultiDimensionalWriter writer(path);
    // Positions are cell centres: 35, 25, 15, 5 with cells of 10 reach from 40 down to 0, and 5 to
    // 45 reach from 0 to 50. On the coarse grid 30 and 10 with cells of 20 also start from 40. The
    // negative step puts north in the first row.
    GDALDimensionH y = writer.Axis("y", "Y", 4, 35, -10), x = writer.Axis("x", "X", 5, 5, 10);
    GDALDimensionH y2 = writer.Axis("y2", "Y", 2, 30, -20), x2 = writer.Axis("x2", "X", 3, 10, 20);
    for (size_t k = 0; k < std::size(c_variables); ++k) {
        const Variable& v = c_variables[k];
        std::vector<double> values(v.columns * v.rows);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = 100.0 * static_cast<double>(k) + static_cast<double>(i);
        const bool coarse = v.columns == 3;
        // The row dimension is named first, so the values lie row by row and match the formula row
        // * columns + column.
        GDALMDArrayRelease(writer.Array(v.name, {coarse ? y2 : y, coarse ? x2 : x}, values));
    }
}

class RadarCalibration : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test writes its own product, so the subdataset one test makes current does not
        // carry over to the next. GDAL takes the path as UTF-8, the workspace as a wide string.
        const std::wstring path = m_folder.File(L"radar.nc");
        WriteProduct(WideToUtf8(path.c_str(), path.size()));
        ASSERT_EQ(S_OK, m_folder.Workspace().As<IRasterWorkspace>()->OpenRasterDataset(BString(L"radar.nc"),
                                                                                         m_product.Put()));
    }

    ComPtr<IRadarCalibrationFunctionArguments> Arguments(IUnknown* raster, std::optional<LONG> type)
    {
        auto arguments = Create<IRadarCalibrationFunctionArguments>(CLSID_RadarCalibrationFunctionArguments);
        arguments->putref_Raster(raster);
        // Without a type the property is left untouched, which tests its default. The cast lets
        // numbers outside the enumeration through, as the refusal test needs.
        if (type)
            arguments->put_CalibrationType(static_cast<toviRadarCalibration>(*type));
        return arguments;
    }

    LONG Current()
    {
        // -1 is no valid index, so a getter that writes nothing cannot look like subdataset 0.
        LONG index = -1;
        m_product.As<IRasterDatasetJukebox>()->get_CurrentSubdataset(&index);
        return index;
    }

    TestFolder m_folder;
    // Declared after the folder and so destroyed before it: the product is let go before its
    // folder is.
    ComPtr<IRasterDataset> m_product;
};

}  // namespace

TEST_F(RadarCalibration, TheCalibrationWantedMakesCurrentTheSubdatasetNamedWithItsKeyword)
{
    auto jukebox = m_product.As<IRasterDatasetJukebox>();
    ASSERT_TRUE(jukebox);
    BString name;
    // Indices follow c_variables, so 2 is SIGMA0. This fixes the form of the name the keyword is
    // matched in.
    ASSERT_EQ(S_OK, jukebox->get_SubdatasetName(2, &name));
    EXPECT_STREQ(L"NETCDF::SIGMA0", name);
    struct Case {
        const char* what;
        std::optional<LONG> type;
        size_t subdataset;
    };
    // In this order: each row switches from where the one before left the product.
    const Case cases[] = {
        {"never set: uncalibrated, current already", std::nullopt, 0},
        {"sigma nought: SIGMA0X holds no whole SIGMA0", toviRadarCalibrationSigma0, 2},
        {"gamma", toviRadarCalibrationGamma, 3},
        {"uncalibrated again: the switch goes back", toviRadarCalibrationUncalib, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto function = Create<IRasterFunction>(CLSID_RadarCalibrationFunction);
        auto dataset = BindDataset(function.Get(), Arguments(m_product.Get(), c.type).Get());
        // Binding is what switches the product, so the index is checked before a raster is made
        // from the dataset.
        EXPECT_EQ(static_cast<LONG>(c.subdataset), Current());
        ComPtr<IRaster> raster;
        ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        const auto planes = ReadRaster(raster.Get());
        const Variable& v = c_variables[c.subdataset];
        ASSERT_EQ(1u, planes.size());
        ASSERT_EQ(static_cast<LONG>(v.columns), planes[0].width);
        ASSERT_EQ(static_cast<LONG>(v.rows), planes[0].height);
        // The value tells which variable was read: for sigma nought the last pixel is 200 + 1 * 3
        // + 2 = 205, while a read from SIGMA0X would give values from 100.
        ExpectPlane(planes[0], [&](LONG x, LONG y) { return 100.0 * c.subdataset + y * v.columns + x; });
    }
}

TEST_F(RadarCalibration, ProductsAndCalibrationsItCannotServeAreRefused)
{
    auto function = Create<IRasterFunction>(CLSID_RadarCalibrationFunction);
    // A successful bind first leaves index 3 current. The refusals below are then checked against
    // a state other than the initial 0, so a reset would be noticed as well as a switch.
    ASSERT_EQ(S_OK, function->Bind(Arguments(m_product.Get(), toviRadarCalibrationGamma).Get()));
    // No subdataset holds BETA0: refused, nothing switched.
    EXPECT_EQ(E_FAIL, function->Bind(Arguments(m_product.Get(), toviRadarCalibrationBeta0).Get()));
    EXPECT_EQ(3, Current());
    // Types beyond the four calibrations are stored, and refused by Bind.
    for (LONG type : {-1, 4}) {
        auto arguments = Arguments(m_product.Get(), type);
        // The starting value equals neither -1 nor 4, so the getter has to deliver the stored
        // number for the check to pass.
        toviRadarCalibration stored = toviRadarCalibrationUncalib;
        arguments->get_CalibrationType(&stored);
        EXPECT_EQ(type, stored);
        EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
    }
    // A missing raster or missing arguments are invalid arguments, whereas a raster that is
    // present but cannot supply the calibration gives E_FAIL.
    EXPECT_EQ(E_INVALIDARG, function->Bind(Arguments(nullptr, std::nullopt).Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    // A raster that is no container of subdatasets.
    WriteGeoTiff(m_folder, {L"plain.tif", 3, 2, 1, PT_UCHAR, 0, 0, 10, std::nullopt,
                            [](LONG, LONG x, LONG) { return x; }});
    EXPECT_EQ(E_FAIL, function->Bind(Arguments(OpenGeoTiff(m_folder, L"plain.tif").Get(), std::nullopt).Get()));
    // Subdatasets asked for beyond the container's.
    auto jukebox = m_product.As<IRasterDatasetJukebox>();
    BString name;
    // There are four subdatasets, so 4 is the first index past the end. The coordinate arrays are
    // not counted among them.
    EXPECT_EQ(E_INVALIDARG, jukebox->get_SubdatasetName(4, &name));
    EXPECT_EQ(E_INVALIDARG, jukebox->put_CurrentSubdataset(-1));
    EXPECT_EQ(3, Current());
}

namespace {

// One row for the function and one for its arguments, for the shared ClassTable tests. The table
// must stay above the instantiation that reads it, as objects in one source file are initialised
// in order.
const ClassRow c_radarClasses[] = {
    {"RadarCalibrationFunction", CLSID_RadarCalibrationFunction, c_functionInterfaces,
     {IID_IRasterFunction2, IID_IRasterFunctionImpl, IID_IJSONRasterSerialize, IID_ISupportErrorInfo},
     c_xml_type_RadarCalibrationFunction, nullptr, toviGravonVersion5,
     Configure<IRasterFunction>([](IRasterFunction* f) { f->put_PixelType(PT_FLOAT); })},
    {"RadarCalibrationFunctionArguments", CLSID_RadarCalibrationFunctionArguments,
     Plus(c_argumentsInterfacesWithoutJSON, {IID_IRadarCalibrationFunctionArguments, IID_ISupportErrorInfo}),
     {IID_IRasterFunction}, c_xml_type_RadarCalibrationFunctionArguments, nullptr, toviGravonVersion5,
     Configure<IRadarCalibrationFunctionArguments>([](IRadarCalibrationFunctionArguments* a) {
         a->put_CalibrationType(toviRadarCalibrationSigma0);
     })},
};

INSTANTIATE_TEST_SUITE_P(Radar, ClassTable, testing::ValuesIn(c_radarClasses), ClassRowName);

}  // namespace

// A raster-info function laid over the product is looked through to its product, and its dataset
// rebuilt over the subdataset made current; the dataset of any other function is no product.
TEST_F(RadarCalibration, ARasterInfoFunctionOverTheProductIsLookedThrough)
{
    auto infoArguments = CreateByProgID<IRasterInfoFunctionArguments>(L"RasterInfoFunctionArguments");
    infoArguments->putref_Raster(m_product.Get());
    // The arguments further down are given this dataset rather than the product, so the function
    // has to find the product underneath it.
    auto over = BindDataset(CreateByProgID<IRasterFunction>(L"RasterInfoFunction").Get(),
                            IdentityOf(infoArguments.Get()).Get());
    auto arguments = Arguments(IdentityOf(over.Get()).Get(), toviRadarCalibrationSigma0);
    auto dataset =
        BindDataset(CreateByProgID<IRasterFunction>(L"RadarCalibrationFunction").Get(), IdentityOf(arguments.Get()).Get());
    // The index is read from the original product, which shows that the switch reached it through
    // the function on top.
    EXPECT_EQ(2, Current());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const auto planes = ReadRaster(raster.Get());
    ASSERT_EQ(1u, planes.size());
    const Variable& v = c_variables[2];
    // The product showed five columns when the raster-info dataset was built. Three here mean that
    // dataset was rebuilt over SIGMA0 and not reused with its old grid.
    ASSERT_EQ(static_cast<LONG>(v.columns), planes[0].width);
    ExpectPlane(planes[0], [&](LONG x, LONG y) { return 200.0 + y * v.columns + x; });

    auto identity =
        BindDataset(CreateByProgID<IRasterFunction>(L"IdentityFunction").Get(), IdentityOf(m_product.Get()).Get());
    EXPECT_EQ(E_FAIL, CreateByProgID<IRasterFunction>(L"RadarCalibrationFunction")
                          ->Bind(Arguments(IdentityOf(identity.Get()).Get(), toviRadarCalibrationGamma).Get()));
    // Gamma would have moved the index to 3. It is still 2, so the refusal came without touching
    // the product beneath the identity function.
    EXPECT_EQ(2, Current());
}
