// The complex function over GeoTIFFs of the four complex types: magnitudes of every pixel against
// a long double reference, the masks passed through, and the refusal of other types.
#include "functions/local/ComplexFunction.h"

#include "platform/framework/BString.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Neither 9 nor 7 is a multiple of the 4 passed to ReadRaster below. Pixels are numbered row by
// row, n = y * 9 + x, so n runs from 0 to 62 in each band.
constexpr LONG c_complexColumns = 9, c_complexRows = 7, c_complexBands = 2;

// The components (a, b) of pixel n of band: the Part's cases first, then a spread of values with
// the type's extremes.
std::pair<double, double> Components(rstPixelType type, LONG band, LONG n)
{
    // The value is chosen so that its square, not the magnitude, is the hard part. 1e38 squared
    // overflows a float and 1e300 squared overflows a double, yet the magnitudes, about 1.41e38
    // and 1.41e300, still fit. For PT_CSHORT it is the negative end of the range, whose magnitude
    // of about 46341 no longer fits a short.
    const double big = type == PT_CSHORT ? -32768 : type == PT_CLONG ? 2147483647.0 : type == PT_DCOMPLEX ? 1e300 : 1e38;
    switch (n) {
    case 0: return {3, 4};
    case 1: return {-3, -4};
    case 2: return {0, 0};
    case 3: return {big, big};
    // These are small whole numbers that the four types hold exactly: a lies in -11..11 and b in
    // 0..16, less the band. Pixel 4 gives (-6, 3) in band 0 and (-3, 2) in band 1, so swapped
    // bands show up here; the four cases above are the same in both bands.
    default: return {static_cast<double>((n * 7 + band * 3) % 23) - 11, static_cast<double>((n * 5) % 17) - band};
    }
}

// Failures are recorded with EXPECT because ASSERT would need a function returning void.
ComPtr<IRasterDataset> ComplexGeoTiff(const TestFolder& folder, rstPixelType type)
{
    auto workspace = folder.Workspace().As<IRasterWorkspace2>();
    auto origin = Create<IPoint>(CLSID_Point);
    origin->PutCoords(0, 0);
    // The type is part of the name so that one folder can hold rasters of several types, as the
    // last test needs.
    const std::wstring name = L"complex" + std::to_wstring(type) + L".tif";
    ComPtr<IRasterDataset> dataset;
    EXPECT_EQ(S_OK, workspace->CreateRasterDataset(BString(name.c_str()), BString(L"GTiff"), origin.Get(),
                                                   c_complexColumns, c_complexRows, 1, 1, c_complexBands, type,
                                                   SpatialReferenceOf(32633).Get(), VARIANT_TRUE, dataset.Put()));
    auto block = MakeBlock(c_complexBands, c_complexColumns, c_complexRows, type);
    for (LONG b = 0; b < c_complexBands; ++b) {
        std::vector<double> components;
        for (LONG n = 0; n < c_complexColumns * c_complexRows; ++n) {
            // The two components of a pixel go in next to each other, so a band is a list of 126
            // numbers for 63 pixels.
            const auto [a, c] = Components(type, b, n);
            components.push_back(a);
            components.push_back(c);
        }
        Fill(block.Get(), b, components);
    }
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    EXPECT_EQ(S_OK, dataset.As<IRasterDataset3>()->Write(topLeft.Get(), block.Get()));
    return dataset;
}

class ComplexOnGeoTiffs : public testing::TestWithParam<rstPixelType> {};

}  // namespace

TEST_P(ComplexOnGeoTiffs, EveryPixelIsItsMagnitudeInTheWiderFloat)
{
    const rstPixelType type = GetParam();
    TestFolder folder;
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_ComplexFunction).Get(), ComplexGeoTiff(folder, type).Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    rstPixelType outputType = PT_UNKNOWN;
    raster.As<IRasterProps>()->get_PixelType(&outputType);
    // The reported type also decides how the reference is rounded below, so it is checked first.
    EXPECT_EQ(ComplexFunction::OutputType(type), outputType);
    const std::vector<Plane> planes = ReadRaster(raster.Get(), 4);
    // The loop indexes planes by band, so a wrong count has to end the test here.
    ASSERT_EQ(static_cast<size_t>(c_complexBands), planes.size());
    for (LONG b = 0; b < c_complexBands; ++b)
        ExpectPlane(planes[b], [&](LONG x, LONG y) {
            // The components as the type holds them.
            auto [a, c] = Components(type, b, y * c_complexColumns + x);
            // 1e38 has no exact float, so the reference must start from the rounded component that
            // the file holds. The other types keep their components unchanged.
            if (type == PT_COMPLEX) {
                a = static_cast<float>(a);
                c = static_cast<float>(c);
            }
            // The squares need the wider exponent of long double: 1e300 squared is 1e600, beyond a
            // double. Casting one factor is enough to widen each product.
            const long double m = std::sqrt(static_cast<long double>(a) * a + static_cast<long double>(c) * c);
            // The reference is rounded to the output type just once, at the end; the cast back to
            // double then changes nothing.
            return outputType == PT_FLOAT ? static_cast<double>(static_cast<float>(m)) : static_cast<double>(m);
        });
}

INSTANTIATE_TEST_SUITE_P(ComplexTypes, ComplexOnGeoTiffs, testing::Values(PT_COMPLEX, PT_DCOMPLEX, PT_CSHORT, PT_CLONG));

TEST(ComplexFunction, RefusesOtherTypesAndPassesMasksThrough)
{
    TestFolder folder;
    WriteGeoTiff(folder, {L"real.tif", 4, 4, 1, PT_DOUBLE, 0, 0, 1, std::nullopt, [](LONG, LONG, LONG) { return 1.0; }});
    auto function = Create<IRasterFunction>(CLSID_ComplexFunction);
    EXPECT_EQ(E_INVALIDARG, function->Bind(OpenGeoTiff(folder, L"real.tif").Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    // Starts as true so that the false expected below has to come from the getter.
    VARIANT_BOOL valid = VARIANT_TRUE;
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);

    ASSERT_EQ(S_OK, function->Bind(ComplexGeoTiff(folder, PT_CSHORT).Get()));
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_TRUE, valid) << "a successful Bind marks the function valid";
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    auto block = MakeBlock(c_complexBands, 3, 2, PT_FLOAT);
    // The masks of band 0 are cleared first, so the ones found after Read prove that it wrote
    // them.
    SetValidity(block.Get(), 0, std::vector<int>(6, 0));
    ASSERT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.Get()));
    EXPECT_EQ(std::vector<int>(6, 1), Validity(block.Get(), 0, 6)) << "the input's masks";
    // Pixel 0 holds (3, 4), hence 5.
    EXPECT_EQ(5, Read(block.Get(), 0, 1)[0]);
    // Bound to PT_CSHORT, the function reads into a float block but not into a double one.
    EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), nullptr, MakeBlock(1, 3, 2, PT_DOUBLE).Get()));
    ExpectBlockWithoutPlanesRefused(function.Get(), topLeft.Get(), nullptr, c_complexBands);

    // A refused input no longer reaches the output through the kernel of the input before it.
    EXPECT_EQ(E_INVALIDARG, function->Bind(OpenGeoTiff(folder, L"real.tif").Get()));
    // Both block types now get E_PENDING, although the double one got E_NOTIMPL while an input was
    // bound: the missing input is reported before the block's type is judged.
    EXPECT_EQ(E_PENDING, function->Read(topLeft.Get(), nullptr, MakeBlock(1, 3, 2, PT_FLOAT).Get()));
    EXPECT_EQ(E_PENDING, function->Read(topLeft.Get(), nullptr, MakeBlock(1, 3, 2, PT_DOUBLE).Get()));
    // A refused Bind is not final: the same function object accepts the next complex raster and
    // reads again.
    ASSERT_EQ(S_OK, function->Bind(ComplexGeoTiff(folder, PT_COMPLEX).Get()));
    EXPECT_EQ(S_OK, function->Read(topLeft.Get(), nullptr, block.Get()));
}
