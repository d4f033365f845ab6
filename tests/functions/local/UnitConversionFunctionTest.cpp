// The unit conversion function through function raster datasets: conversions between units of one
// kind into every kind of output, the unit key property read and written, and Bind's refusals.
#include "functions/local/UnitConversionFunction.h"

#include "interfaces/json.h"
#include "interfaces/local.h"
#include "interfaces/units.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/raster/KeyProperties.h"
#include "platform/raster/RasterErrors.h"
#include "tests/dataset/DatasetNameTestSupport.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

class UnitConversionTest : public testing::Test {
protected:
    // A one-band 64-bit float raster of values (one row), behind a dataset whose unit key property
    // is unit (none for NULL).
    ComPtr<IFunctionRasterDataset2> Input(const std::vector<double>& values, const wchar_t* unit = nullptr)
    {
        const std::wstring name = L"values" + std::to_wstring(m_serial++) + L".tif";
        // The lambda copies the vector, so it does not depend on the caller's temporary list.
        // Column x of the single row holds values[x].
        WriteGeoTiff(m_folder, {name, static_cast<LONG>(values.size()), 1, 1, PT_DOUBLE, 0, 0, 1, std::nullopt,
                                [values](LONG, LONG x, LONG) { return values[x]; }});
        // The identity function passes the pixels through and gives a function dataset, on which
        // the unit can be set as a key property without touching the file.
        auto dataset = BindDataset(Create<IRasterFunction>(CLSID_IdentityFunction).Get(),
                                   OpenGeoTiff(m_folder, name).Get());
        if (unit)
            dataset.As<IRasterKeyProperties>()->SetProperty(RasterDB::c_name_Unit, Variant(unit));
        return dataset;
    }

    // Both units are written here even when they are 0. A test that wants the defaults has to
    // create its own arguments object and leave the units alone.
    static ComPtr<IUnitConversionFunctionArguments> Arguments(IUnknown* raster, LONG from, LONG to)
    {
        auto arguments = Create<IUnitConversionFunctionArguments>(CLSID_UnitConversionFunctionArguments);
        arguments->putref_Raster(raster);
        arguments->put_FromUnit(from);
        arguments->put_ToUnit(to);
        return arguments;
    }

    // The converted row through a dataset of the function with pixelType asked (-1: its default).
    static std::vector<double> Converted(IUnknown* arguments, rstPixelType pixelType, std::wstring* unit = nullptr)
    {
        auto function = Create<IRasterFunction>(CLSID_UnitConversionFunction);
        // PT_DOUBLE is not passed on: the function then keeps the type it was created with, so the
        // PT_DOUBLE rows exercise that default as well.
        if (pixelType != PT_DOUBLE)
            function->put_PixelType(pixelType);
        auto dataset = BindDataset(function.Get(), arguments);
        if (unit) {
            Variant name;
            // The property is read from the bound dataset, so it shows the unit the function
            // announces for its output. Anything but a string clears the caller's variable, which
            // keeps a name from an earlier call from passing.
            dataset.As<IRasterKeyProperties>()->GetProperty(RasterDB::c_name_Unit, &name);
            *unit = name.vt == VT_BSTR ? name.bstrVal : L"";
        }
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        return ReadRaster(raster.Get(), 16)[0].values;
    }

    TestFolder m_folder;
    int m_serial = 0;
};

}  // namespace

TEST_F(UnitConversionTest, ConvertsBetweenUnitsOfOneKind)
{
    struct Case {
        LONG from, to;
        rstPixelType output;
        double input, expected;
    };
    // Integer outputs add 0.5 and then truncate toward zero, so negatives do not round to the
    // nearest: -0.023 m is -2.3 cm, plus 0.5 is -1.8, giving -1. What does not fit keeps its low
    // bits: 300 cm in a signed byte is 300 - 256 = 44, and 200 less 273.15 is -73.15, truncated to
    // -72 after the 0.5, which is 184 as a byte. The signed 32-bit row beyond the range gives the
    // lowest value instead.
    const Case cases[] = {
        {toviFeet, toviMeters, PT_DOUBLE, 1000, 304.8},
        {toviMiles, toviKilometers, PT_DOUBLE, 1, 1.609344},
        {toviNauticalMiles, toviFeet, PT_FLOAT, 1, static_cast<float>(1852 / 0.3048)},
        {201, 200, PT_DOUBLE, 212, 99.99999977777779},
        {201, 200, PT_USHORT, 212, 100},
        // 9.5 in exact arithmetic, just below it in extended precision: truncated there, not rounded up.
        {200, 201, PT_LONG, -12.5, 9},
        {200, 202, PT_DOUBLE, -273.15, 0},
        {101, 100, PT_DOUBLE, 36, static_cast<double>(36.0L * 0.277778)},
        {100, 102, PT_UCHAR, 10, 19},
        {202, 200, PT_UCHAR, 300, 27},
        {202, 200, PT_UCHAR, 200, 184},
        {202, 200, PT_UCHAR, 100000, 0},
        {toviMeters, toviMeters, PT_DOUBLE, -2.3, -2.3},
        {toviMeters, toviCentimeters, PT_SHORT, -0.023, -1},
        {toviMeters, toviCentimeters, PT_SHORT, -0.007, 0},
        {toviMeters, toviCentimeters, PT_ULONG, -0.037, 4294967293.0},
        // 2^60 - 273.15 is 2^60 - 273.125 in extended precision, truncated after adding 0.5 to
        // 2^60 - 273: its low 32 bits, not those of the nearest double (2^60 - 256).
        {202, 200, PT_ULONG, 1152921504606846976.0, 4294967023.0},
        {toviMeters, toviKilometers, PT_LONG, 3e12, -2147483648.0},
        {toviMeters, toviCentimeters, PT_CHAR, 3, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " of " << c.input << " into " << c.output);
        const std::vector<double> row = Converted(Arguments(Input({c.input}).Get(), c.from, c.to).Get(), c.output);
        // No tolerance is allowed, so the table also fixes the factors and their precision. 212
        // gives 99.99999977777779, not 100, as a double, and becomes 100 only in the integer row.
        EXPECT_EQ(c.expected, row[0]);
    }
}

TEST_F(UnitConversionTest, FeetToKilometresByDefaultAndTheInputsUnitWhenAsked)
{
    auto defaults = Create<IUnitConversionFunctionArguments>(CLSID_UnitConversionFunctionArguments);
    // Neither unit is set, so the function's own defaults apply: 1000 feet are 304.8 metres, or
    // 0.3048 kilometres.
    defaults->putref_Raster(Input({1000, -1, 0}).Get());
    std::wstring unit;
    const std::vector<double> kilometres = Converted(defaults.Get(), PT_DOUBLE, &unit);
    EXPECT_EQ(L"toviKilometers", unit);
    EXPECT_DOUBLE_EQ(0.3048, kilometres[0]);
    EXPECT_DOUBLE_EQ(-0.0003048, kilometres[1]);

    // A FromUnit of 0 asks for the unit stored with the input. Celsius to unit 201 is v * 1.8 +
    // 32, so 0 becomes 32 and 100 becomes 212.
    const std::vector<double> fahrenheit = Converted(Arguments(Input({0, 100}, L"toviCelsius").Get(), 0, 201).Get(),
                                                     PT_DOUBLE, &unit);
    EXPECT_EQ(L"toviFahrenheit", unit);
    EXPECT_EQ(32, fahrenheit[0]);
    EXPECT_EQ(212, fahrenheit[1]);
    // An input whose own key-property query fails otherwise than plainly is reported, and the unit
    // of its dataset serves.
    auto celsius = Input({100}, L"toviCelsius");
    ComPtr<IRaster> full;
    ASSERT_EQ(S_OK, celsius.As<IRasterDataset2>()->CreateFullRaster(full.Put()));
    auto failing = helper_test::Wrap(full.Get());
    // The wrapper answers E_FAIL when asked for key properties, while its dataset still carries
    // the Celsius unit. A result of 212 therefore proves that the dataset was consulted.
    failing->dataset = celsius.As<IRasterDataset>();
    failing->hidden = &IID_IRasterKeyProperties;
    failing->hiddenAnswer = E_FAIL;
    std::vector<double> converted;
    const auto lines = CaptureDebugLines([&] {
        converted = Converted(Arguments(static_cast<IRaster2*>(failing.Get()), 0, 201).Get(), PT_DOUBLE);
    });
    EXPECT_EQ(212, converted[0]);
    // The whole list is compared, so the failed query has to be reported exactly once and nothing
    // else may be logged.
    EXPECT_EQ(std::vector<std::wstring>{QueryFailedLine(IID_IRasterKeyProperties, E_FAIL)}, lines);
    // A FromUnit given is used whatever the input says.
    EXPECT_DOUBLE_EQ(0.3048, Converted(Arguments(Input({1}, L"toviMeters").Get(), toviFeet, toviMeters).Get(),
                                       PT_DOUBLE)[0]);
}

TEST_F(UnitConversionTest, EqualUnitsKeepTheInputsPixelType)
{
    // Three columns by two rows in two bands, with 0 as NoData. Only column 0 of band 0 holds 0,
    // so those are the only invalid pixels.
    WriteGeoTiff(m_folder, {L"bytes.tif", 3, 2, 2, PT_UCHAR, 0, 0, 1, 0.0, [](LONG b, LONG x, LONG) { return b + x; }});
    auto function = Create<IRasterFunction>(CLSID_UnitConversionFunction);
    auto dataset = BindDataset(function.Get(), Arguments(OpenGeoTiff(m_folder, L"bytes.tif").Get(), 9, 9).Get());
    rstPixelType type = PT_UNKNOWN;
    // No type was asked for and the two units are equal, so the input's byte type is taken over.
    // Where the units differ, the default output stays floating point.
    function->get_PixelType(&type);
    EXPECT_EQ(PT_UCHAR, type);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const std::vector<Plane> planes = ReadRaster(raster.Get());
    ASSERT_EQ(2u, planes.size());
    // NAN marks the pixels expected to be invalid; the others come through unchanged, for example
    // 1 + 2 = 3 in band 1, column 2.
    for (LONG b = 0; b < 2; ++b)
        ExpectPlane(planes[b], [&](LONG x, LONG) { return b + x == 0 ? NAN : b + x; });
}

TEST_F(UnitConversionTest, RefusesUnitsWithoutAConversion)
{
    struct Refusal {
        // Null leaves the input without a unit property, which is not the same as an unrecognised
        // name, though both leave a FromUnit of 0 unresolved.
        const wchar_t* inputUnit;
        LONG from, to;
        HRESULT expected;
    };
    // The code depends on which side is at fault. An undetermined source answers E_PENDING, and
    // names are matched by case, so toviinches is not recognised. Unit 13 as a target counts as a
    // length that is not supported, while 14 is no known target at all. Unit 105 is refused as a
    // target with its own code but as a source with E_FAIL, so the two directions need separate
    // rows.
    const Refusal refusals[] = {
        {L"toviCelsius", 0, toviKilometers, RASTER_E_UNIT_TARGET_UNSUPPORTED},
        {nullptr, -1, toviMeters, E_PENDING},
        {L"toviUnknownUnits", 0, toviMeters, E_PENDING},
        {L"toviinches", 0, toviMeters, E_PENDING},
        {nullptr, toviMeters, 0, RASTER_E_UNIT_LENGTH_UNSUPPORTED},
        {nullptr, toviMeters, toviPoints, RASTER_E_UNIT_LENGTH_UNSUPPORTED},
        {nullptr, toviMeters, toviDecimalDegrees, RASTER_E_UNIT_LENGTH_UNSUPPORTED},
        {nullptr, toviMeters, 13, RASTER_E_UNIT_LENGTH_UNSUPPORTED},
        {nullptr, toviMeters, 14, RASTER_E_UNIT_TARGET_UNSUPPORTED},
        {nullptr, 14, toviMeters, RASTER_E_UNIT_SOURCE_UNSUPPORTED},
        {nullptr, 100, 105, RASTER_E_UNIT_TARGET_UNSUPPORTED},
        {nullptr, 105, 100, E_FAIL},
        {nullptr, 200, 203, RASTER_E_UNIT_TARGET_UNSUPPORTED},
    };
    auto function = Create<IRasterFunction>(CLSID_UnitConversionFunction);
    // A working binding is made first and the refused ones follow on the same object, so the unit
    // read near the end shows whether any of them disturbed it.
    ASSERT_EQ(S_OK, function->Bind(Arguments(Input({5}).Get(), toviMeters, toviCentimeters).Get()));
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to);
        EXPECT_EQ(r.expected, function->Bind(Arguments(Input({1}, r.inputUnit).Get(), r.from, r.to).Get()));
    }
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    // A raster that does not open answers the opening's own failure.
    auto missing = FileDatasetName(m_folder, L"missing.tif");
    ComPtr<IRaster> none;
    const HRESULT opening = BasicFunction::Open(missing.Get(), none.Put());
    ASSERT_TRUE(FAILED(opening));
    // E_FAIL is also the answer for a pair without factors, so the opening's failure must differ
    // for the next check to mean anything.
    ASSERT_NE(E_FAIL, opening);
    EXPECT_EQ(opening, function->Bind(Arguments(missing.Get(), 9, 10).Get()));
    // The metres to centimetres binding stands.
    Variant unit;
    // The unit is asked of the function itself, not of a dataset, and must still be the target of
    // the first bind.
    QueryTo<IRasterKeyProperties>(function.Get())->GetProperty(RasterDB::c_name_Unit, &unit);
    EXPECT_EQ(std::wstring(L"toviCentimeters"), std::wstring(unit.bstrVal));
    // The pixel type is settled before the factors: a pair without them still makes an undecided
    // one the input's.
    ASSERT_EQ(S_OK, function->put_PixelType(PT_UNKNOWN));
    EXPECT_EQ(E_FAIL, function->Bind(Arguments(Input({1}).Get(), 105, 100).Get()));
    rstPixelType type = PT_UNKNOWN;
    function->get_PixelType(&type);
    // The bind failed, yet the undecided type has become that of the 64-bit input.
    EXPECT_EQ(PT_DOUBLE, type);
}

TEST(UnitConversionFunctionArguments, JsonWithoutARasterIsNotRead)
{
    for (const wchar_t* text : {LR"({"FromUnit": 200, "ToUnit": 201})", LR"({"Raster": "in.tif", "FromUnit": 200, "ToUnit": 201})"}) {
        // The expectation is derived from the text itself, so the two rows differ only in the
        // Raster member.
        const bool raster = std::wstring(text).find(L"Raster") != std::wstring::npos;
        SCOPED_TRACE(raster ? "with a raster" : "without a raster");
        auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
        ASSERT_EQ(S_OK, json->Parse(text));
        auto arguments = Create<IUnitConversionFunctionArguments>(CLSID_UnitConversionFunctionArguments);
        // S_FALSE is a success code, so a test with SUCCEEDED would not notice that nothing was
        // read. The exact code and the unchanged default units are both checked for that reason.
        EXPECT_EQ(raster ? S_OK : S_FALSE,
                  arguments.As<IRasterFunctionArguments2>()->FromJSON(json.As<IJSONObject>().Get(), nullptr));
        LONG from = 0, to = 0;
        arguments->get_FromUnit(&from);
        arguments->get_ToUnit(&to);
        EXPECT_EQ(raster ? 200 : toviFeet, from);
        EXPECT_EQ(raster ? 201 : toviKilometers, to);
    }
}

TEST(UnitConverter, ConvertsLengthsByTheirExactDefinitions)
{
    auto converter = Create<IUnitConverter>(CLSID_UnitConverter);
    double converted = 0;
    ASSERT_EQ(S_OK, converter->ConvertUnits(1, toviYards, toviFeet, &converted));
    EXPECT_DOUBLE_EQ(3, converted);
    // The converter accepts points, at 72 to the inch, although the raster function refuses them
    // as a target. The two do not support the same set of units.
    ASSERT_EQ(S_OK, converter->ConvertUnits(72, toviPoints, toviInches, &converted));
    EXPECT_DOUBLE_EQ(1, converted);
    ASSERT_EQ(S_OK, converter->ConvertUnits(5, toviDecimeters, toviMillimeters, &converted));
    EXPECT_DOUBLE_EQ(500, converted);
    // 7 is a marker: both refused conversions must leave the output variable as it was.
    converted = 7;
    EXPECT_EQ(E_INVALIDARG, converter->ConvertUnits(1, toviDecimalDegrees, toviMeters, &converted));
    // The cast makes a value outside the named units, which has to be refused as an argument
    // rather than looked up.
    EXPECT_EQ(E_INVALIDARG, converter->ConvertUnits(1, toviMeters, static_cast<toviUnits>(40), &converted));
    EXPECT_EQ(7, converted);
    EXPECT_EQ(E_POINTER, converter->ConvertUnits(1, toviMeters, toviFeet, nullptr));
}

namespace {

class UnitConversionOfEveryType : public testing::TestWithParam<rstPixelType> {};

}  // namespace

TEST_P(UnitConversionOfEveryType, FeetToMetresEqualsTheReference)
{
    const rstPixelType type = GetParam();
    // The comparison with PT_FLOAT relies on the floating-point types coming after the integer
    // ones in the enumeration.
    const bool isSigned = type == PT_CHAR || type == PT_SHORT || type == PT_LONG || type >= PT_FLOAT;
    // Values stay between -99 and 99, so they fit even a signed byte. For signed types each pixel
    // whose column and row add up to a multiple of 3 is negated: at column 1, row 2, 7 + 26 = 33
    // becomes -33.
    auto value = [&](LONG, LONG x, LONG y) {
        const double v = (x * 7 + y * 13) % 100;
        return isSigned && (x + y) % 3 == 0 ? -v : v;
    };
    TestFolder folder;
    WriteGeoTiff(folder, {L"lengths.tif", 11, 5, 2, type, 0, 0, 1, 99.0, value});
    auto arguments = Create<IUnitConversionFunctionArguments>(CLSID_UnitConversionFunctionArguments);
    arguments->putref_Raster(OpenGeoTiff(folder, L"lengths.tif").Get());
    arguments->put_FromUnit(toviFeet);
    arguments->put_ToUnit(toviMeters);
    // The output type is left at the function's default, so only the input type varies between the
    // runs.
    auto dataset = BindDataset(Create<IRasterFunction>(CLSID_UnitConversionFunction).Get(), arguments.Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const std::vector<Plane> planes = ReadRaster(raster.Get(), 4);
    ASSERT_EQ(2u, planes.size());
    for (LONG b = 0; b < 2; ++b)
        ExpectPlane(planes[b], [&](LONG x, LONG y) {
            const double v = value(b, x, y);
            // The product is formed in long double and rounded once to double, with the factor
            // itself the double 0.3048. Writing 0.3048L would change the last digits. For -33 feet
            // the result is about -10.0584 metres.
            return v == 99 ? NAN : static_cast<double>(static_cast<long double>(v) * 0.3048);
        });
}

// Each type becomes a test of its own. A signed type added here also needs adding to isSigned, or
// its negative values go untested.
INSTANTIATE_TEST_SUITE_P(InputTypes, UnitConversionOfEveryType,
                         testing::Values(PT_UCHAR, PT_CHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG, PT_FLOAT, PT_DOUBLE));
