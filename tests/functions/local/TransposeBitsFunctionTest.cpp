// The transpose-bits function through function raster datasets: one table of inputs, positions and
// fills with the output each gives, then the defaults, the validity and Bind's refusals.
#include "functions/local/TransposeBitsFunction.h"

#include "interfaces/local.h"
#include "platform/framework/Variant.h"
#include "platform/raster/BandLookup.h"
#include "platform/win/PlatformObject.h"
#include "tests/dataset/DatasetNameTestSupport.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/model/HelperTestObjects.h"
#include "tests/support/DebugLines.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// Values are appended in the order given, which matters because input and output positions are
// paired by index. An empty list gives an array with no elements rather than a null pointer, and
// the table below relies on that difference.
ComPtr<ILongArray> Longs(const std::vector<LONG>& values)
{
    auto array = Create<ILongArray>(CLSID_LongArray);
    for (LONG value : values)
        array->Add(value);
    return array;
}

class TransposeBitsTest : public testing::Test {
protected:
    // A one-pixel raster of bands bands in type, band b holding value + step * b (NoData: none).
    ComPtr<IRasterDataset> Pixel(rstPixelType type, double value, LONG bands = 1, double step = 0)
    {
        // The serial number gives each raster its own file, so a second raster made in the same
        // test, such as a fill beside its input, does not overwrite the first.
        const std::wstring name = L"pixel" + std::to_wstring(m_serial++) + L".tif";
        // The file is three columns by one row. The lambda ignores column and row, so all pixels
        // of a band hold the same value and reading the first one is enough. With value 0 and step
        // 16, bands 0, 1 and 2 hold 0, 16 and 32.
        WriteGeoTiff(m_folder, {name, 3, 1, bands, type, 0, 0, 1, std::nullopt,
                                [value, step](LONG b, LONG, LONG) { return value + step * b; }});
        return OpenGeoTiff(m_folder, name);
    }

    // The first pixel of the function's output as a dataset of pixelType (PT_UNKNOWN: the input's),
    // read through a raster showing the bands shown (none: all of them).
    static double Output(IUnknown* arguments, rstPixelType pixelType, const std::vector<LONG>& shown = {})
    {
        auto function = Create<IRasterFunction>(CLSID_TransposeBitsFunction);
        // The type has to be set before the dataset is bound, because binding replaces an
        // undecided type with the input's and settles what the dataset delivers.
        function->put_PixelType(pixelType);
        auto dataset = BindDataset(function.Get(), arguments);
        ComPtr<IRaster> raster;
        EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
        // The selection goes on top of the function's raster, so the function is asked for those
        // bands only and has to match its fill bands to them. The first plane read back is then
        // shown[0], not band 0.
        if (!shown.empty()) {
            ComPtr<IRaster> selection;
            EXPECT_EQ(S_OK, CreateBandSelection(raster.Get(), shown.data(), static_cast<LONG>(shown.size()),
                                                selection.Put()));
            raster = selection;
        }
        const std::vector<Plane> planes = ReadRaster(raster.Get());
        // A read that yields nothing gives -1, which no test here expects, so it shows up as a
        // mismatch instead of an access past the end of an empty vector.
        return planes.empty() || planes[0].values.empty() ? -1.0 : planes[0].values[0];
    }

    TestFolder m_folder;
    int m_serial = 0;
};

// Arguments made outside the library whose fill value cannot be read; all else is inner's.
class UnreadableFillValue final : public PlatformObject<UnreadableFillValue, ITransposeBitsFunctionArguments> {
public:
    // The forwarding methods dereference this without a check, so it has to be assigned right
    // after construction and before the object is handed to Bind.
    ComPtr<ITransposeBitsFunctionArguments> inner;

    HRESULT get_Raster(IUnknown** raster) override { return inner->get_Raster(raster); }
    HRESULT putref_Raster(IUnknown* raster) override { return inner->putref_Raster(raster); }
    HRESULT get_InputBitPositions(ILongArray** positions) override { return inner->get_InputBitPositions(positions); }
    HRESULT putref_InputBitPositions(ILongArray* positions) override
    {
        return inner->putref_InputBitPositions(positions);
    }
    HRESULT get_OutputBitPositions(ILongArray** positions) override
    {
        return inner->get_OutputBitPositions(positions);
    }
    HRESULT putref_OutputBitPositions(ILongArray* positions) override
    {
        return inner->putref_OutputBitPositions(positions);
    }
    HRESULT get_ConstantFillCheck(VARIANT_BOOL* check) override { return inner->get_ConstantFillCheck(check); }
    HRESULT put_ConstantFillCheck(VARIANT_BOOL check) override { return inner->put_ConstantFillCheck(check); }
    // This getter alone does not forward. It leaves the output untouched and fails, so a caller
    // has to look at the result rather than at the value.
    HRESULT get_ConstantFillValue(LONG*) override { return E_FAIL; }
    HRESULT put_ConstantFillValue(LONG value) override { return inner->put_ConstantFillValue(value); }
    HRESULT get_FillRaster(IUnknown** raster) override { return inner->get_FillRaster(raster); }
    HRESULT putref_FillRaster(IUnknown* raster) override { return inner->putref_FillRaster(raster); }
};

}  // namespace

TEST_F(TransposeBitsTest, CopiesTheChosenBitsOverTheFill)
{
    // Rows are aggregate initialisers, so members left off the end become empty: no constant, no
    // fill raster and all bands read. New members therefore belong at the end, or the existing
    // rows shift.
    struct Case {
        std::string sentence;
        rstPixelType input;
        double value;
        // Bit from[i] of the input goes to bit to[i] of the output. An empty list here means that
        // the property is not set, except in the row about no positions. With no output positions
        // the bits go to 0, 1 and so on: 0x28 has bits 3 and 5 set, which gives 1 + 2 = 3.
        std::vector<LONG> from, to;
        rstPixelType output;
        double expected;
        // The constant supplies the bits that no pair writes. For 511, which is 0x1FF, a byte
        // keeps 0xFF; the input's bit 0 is clear, so the result is 0xFE, or 254.
        std::optional<LONG> constant;
        // A fill raster of 3 bands of the input's type, band b holding fill + 16 b, under an input
        // of 3 bands each holding value, read through a raster showing the bands shown.
        std::optional<double> fill;
        // With a fill of 0 and band 2 shown, the fill pixel is 16 * 2 = 32 and the input's bit 0
        // makes it 33. With bands 1 and 0 shown, the first plane is band 1, so 16 + 1 = 17.
        std::vector<LONG> shown;
    };
    // Positions count within 32 bits. An input is widened by its own sign first, so -1 in 16 bits
    // has bit 20 set and 0xFFFF does not. Positions wrap at 32: 33 acts as 1 and -1 as 31. A bit
    // beyond the output type is lost. When two pairs share a target, the last one decides: for
    // 0x02, bit 0 writes 0 to bit 4 and then bit 1 writes 1 there, giving 16. In the nine-pair row
    // all nine source bits are set and land on bits 1 to 9, hence 0x3FE.
    const Case cases[] = {
        {"bits 3 and 5 of 0x28 to 0 and 1", PT_UCHAR, 0x28, {3, 5}, {}, PT_UNKNOWN, 3},
        {"bits 3 and 5 of 0x08 to 0 and 1", PT_UCHAR, 0x08, {3, 5}, {}, PT_UNKNOWN, 1},
        {"the later pair wins", PT_UCHAR, 0x02, {0, 1}, {4, 4}, PT_UNKNOWN, 16},
        {"signed 16-bit -1 at bit 20 is 1", PT_SHORT, -1, {20}, {0}, PT_UNKNOWN, 1},
        {"unsigned 16-bit 0xFFFF at bit 20 is 0", PT_USHORT, 0xFFFF, {20}, {0}, PT_UNKNOWN, 0},
        {"signed 8-bit -128 at bit 8 is 1", PT_CHAR, -128, {8}, {0}, PT_UNKNOWN, 1},
        {"output bit 9 of a byte changes nothing", PT_UCHAR, 1, {0}, {9}, PT_UNKNOWN, 0},
        {"output position 33 is bit 1", PT_UCHAR, 1, {0}, {33}, PT_UNKNOWN, 2},
        {"input position -1 is bit 31", PT_LONG, -2147483648.0, {-1}, {0}, PT_UNKNOWN, 1},
        {"a fill of 511 keeps its low byte", PT_UCHAR, 0, {0}, {0}, PT_UCHAR, 254, 511},
        {"no positions leave the fill", PT_ULONG, 7, {}, {}, PT_UNKNOWN, 9, 9},
        {"a byte into unsigned 16-bit", PT_UCHAR, 0x80, {7}, {15}, PT_USHORT, 32768},
        {"nine pairs, one past those kept without allocating", PT_USHORT, 0x1FF, {0, 1, 2, 3, 4, 5, 6, 7, 8},
         {8, 7, 6, 5, 4, 3, 2, 1, 9}, PT_UNKNOWN, 0x3FE},
        {"band 2 read alone takes band 2 of the fill", PT_UCHAR, 1, {0}, {0}, PT_UNKNOWN, 33, {}, 0, {2}},
        {"bands 1 and 0 read take bands 1 and 0 of the fill", PT_USHORT, 1, {0}, {0}, PT_UNKNOWN, 17, {}, 0, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto arguments = Create<ITransposeBitsFunctionArguments>(CLSID_TransposeBitsFunctionArguments);
        // A row with a fill raster gets a three-band input, so that input and fill have the same
        // number of bands and each shown band exists in both.
        arguments->putref_Raster(Pixel(c.input, c.value, c.fill ? 3 : 1).Get());
        // The sentence doubles as a switch: that row passes an empty array, while other rows
        // without positions would leave the property unset. Rewording the sentence in the table
        // means changing it here too.
        if (!c.from.empty() || c.sentence == "no positions leave the fill")
            arguments->putref_InputBitPositions(Longs(c.from).Get());
        if (!c.to.empty())
            arguments->putref_OutputBitPositions(Longs(c.to).Get());
        if (c.constant)
            arguments->put_ConstantFillValue(*c.constant);
        // The fill raster takes effect only with the constant check off, so both properties are
        // set together.
        if (c.fill) {
            arguments->put_ConstantFillCheck(VARIANT_FALSE);
            arguments->putref_FillRaster(Pixel(c.input, *c.fill, 3, 16).Get());
        }
        // Exact comparison is sound here, since a double holds each 32-bit integer without
        // rounding.
        EXPECT_EQ(c.expected, Output(arguments.Get(), c.output, c.shown));
    }
}

TEST_F(TransposeBitsTest, FillsFromAFillRasterInTheInputsType)
{
    auto arguments = Create<ITransposeBitsFunctionArguments>(CLSID_TransposeBitsFunctionArguments);
    arguments->putref_Raster(Pixel(PT_CHAR, 1).Get());
    arguments->put_ConstantFillCheck(VARIANT_FALSE);
    arguments->putref_FillRaster(Pixel(PT_CHAR, -4).Get());
    // As a signed byte -4 is 0xFC, which widens to 0xFFFC in 16 bits; setting bit 0 gives 0xFFFD,
    // or 65533. Widening without the sign would have given 0x00FD, or 253.
    EXPECT_EQ(65533, Output(arguments.Get(), PT_USHORT)) << "-4 widened, bit 0 set from the input";
    // Without a fill raster the constant fills.
    auto constant = Create<ITransposeBitsFunctionArguments>(CLSID_TransposeBitsFunctionArguments);
    constant->putref_Raster(Pixel(PT_UCHAR, 1).Get());
    constant->put_ConstantFillCheck(VARIANT_FALSE);
    constant->put_ConstantFillValue(6);
    // The constant 6 is binary 110, and bit 0 of the input value 1 turns it into 7.
    EXPECT_EQ(7, Output(constant.Get(), PT_UNKNOWN));
    VARIANT_BOOL check = 0;
    // 2 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0). The property normalises any nonzero
    // value, so it reads back as VARIANT_TRUE instead of 2.
    constant->put_ConstantFillCheck(2);
    constant->get_ConstantFillCheck(&check);
    EXPECT_EQ(VARIANT_TRUE, check);
}

TEST_F(TransposeBitsTest, InvalidInputPixelsStayInvalidAndTheDefaultsTakeBitZero)
{
    // Five columns by two rows in two bands, with 200 as NoData on the pixels where column equals
    // row, that is (0, 0) and (1, 1).
    WriteGeoTiff(m_folder, {L"nodata.tif", 5, 2, 2, PT_UCHAR, 0, 0, 1, 200.0,
                            [](LONG b, LONG x, LONG y) { return x == y ? 200.0 : x + 2 * y + b; }});
    auto function = Create<IRasterFunction>(CLSID_TransposeBitsFunction);
    // The dataset is bound directly, without an arguments object, so positions and fill are the
    // function's defaults: bit 0 to bit 0 over zeros.
    auto dataset = BindDataset(function.Get(), OpenGeoTiff(m_folder, L"nodata.tif").Get());
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    const std::vector<Plane> planes = ReadRaster(raster.Get());
    ASSERT_EQ(2u, planes.size());
    // NAN stands for a pixel that must be invalid. Elsewhere only the lowest bit survives: at
    // column 2, row 0, band 0 holds 2 and gives 0, while band 1 holds 3 and gives 1.
    for (LONG b = 0; b < 2; ++b)
        ExpectPlane(planes[b], [&](LONG x, LONG y) { return x == y ? NAN : static_cast<double>((x + 2 * y + b) & 1); });
    rstPixelType type = PT_UNKNOWN;
    function->get_PixelType(&type);
    EXPECT_EQ(PT_UCHAR, type) << "the input's type, kept for later binds";
}

TEST_F(TransposeBitsTest, RefusesWhatItCannotTranspose)
{
    // This one function object takes most of the binds below, so its state carries over from step
    // to step. The order of the checks matters when adding one.
    auto function = Create<IRasterFunction>(CLSID_TransposeBitsFunction);
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    auto block = MakeBlock(1, 2, 2, PT_UCHAR);
    ComPtr<IRaster> anyRaster;
    Pixel(PT_UCHAR, 1).As<IRasterDataset2>()->CreateFullRaster(anyRaster.Put());
    // Nothing is bound yet, so a complete call answers E_PENDING. The next call shows that the
    // null pointer is noticed even before the missing binding.
    EXPECT_EQ(E_PENDING, function->Read(topLeft.Get(), anyRaster.Get(), block.Get()));
    EXPECT_EQ(E_POINTER, function->Read(nullptr, anyRaster.Get(), block.Get()));

    // Two input positions against one output position cannot be paired.
    auto unequal = Create<ITransposeBitsFunctionArguments>(CLSID_TransposeBitsFunctionArguments);
    unequal->putref_Raster(Pixel(PT_UCHAR, 1).Get());
    unequal->putref_InputBitPositions(Longs({1, 2}).Get());
    unequal->putref_OutputBitPositions(Longs({1}).Get());
    EXPECT_EQ(E_FAIL, function->Bind(unequal.Get()));
    auto floats = Create<ITransposeBitsFunctionArguments>(CLSID_TransposeBitsFunctionArguments);
    floats->putref_Raster(Pixel(PT_FLOAT, 1).Get());
    {
        // A float input binds to a float output, whose reads are refused; to an integer output it
        // does not bind.
        auto floatOutput = Create<IRasterFunction>(CLSID_TransposeBitsFunction);
        // The new function's type is undecided, so it becomes the input's float type. Separate
        // objects are used because a bind settles the type for later ones.
        ASSERT_EQ(S_OK, floatOutput->Bind(floats.Get()));
        EXPECT_EQ(E_NOTIMPL, floatOutput->Read(topLeft.Get(), anyRaster.Get(), MakeBlock(1, 2, 2, PT_FLOAT).Get()));
        auto byteOutput = Create<IRasterFunction>(CLSID_TransposeBitsFunction);
        byteOutput->put_PixelType(PT_UCHAR);
        EXPECT_EQ(E_NOTIMPL, byteOutput->Bind(floats.Get()));
    }
    auto badFill = Create<ITransposeBitsFunctionArguments>(CLSID_TransposeBitsFunctionArguments);
    badFill->putref_Raster(Pixel(PT_UCHAR, 1).Get());
    badFill->put_ConstantFillCheck(VARIANT_FALSE);
    // A long array is a valid COM object but yields no raster, so the refusal comes from what the
    // fill is, not from a null pointer.
    badFill->putref_FillRaster(Create<IUnknown>(CLSID_LongArray).Get());
    EXPECT_EQ(E_INVALIDARG, function->Bind(badFill.Get()));
    // Without a fill raster the constant fills, so a fill value that cannot be read is refused.
    auto unreadable = ComPtr<UnreadableFillValue>::Adopt(new UnreadableFillValue);
    unreadable->inner = Create<ITransposeBitsFunctionArguments>(CLSID_TransposeBitsFunctionArguments);
    unreadable->inner->putref_Raster(Pixel(PT_UCHAR, 1).Get());
    // With the check off and no fill raster set, Bind falls back to the constant and asks for its
    // value. The getter's E_FAIL is not passed on; the answer is E_INVALIDARG.
    unreadable->inner->put_ConstantFillCheck(VARIANT_FALSE);
    EXPECT_EQ(E_INVALIDARG, function->Bind(unreadable.As<IUnknown>().Get()));
    EXPECT_EQ(E_INVALIDARG, function->Bind(nullptr));
    // An input or fill raster that does not open answers the opening's own failure.
    auto missing = FileDatasetName(m_folder, L"missing.tif");
    ComPtr<IRaster> none;
    // Opening the missing file directly supplies the expected code, so the test does not depend on
    // which failure the platform reports.
    const HRESULT opening = BasicFunction::Open(missing.Get(), none.Put());
    ASSERT_TRUE(FAILED(opening));
    // If the two codes were equal, the checks below could not tell a passed-on opening failure
    // from Bind's own E_INVALIDARG.
    ASSERT_NE(E_INVALIDARG, opening);
    auto missingInput = Create<ITransposeBitsFunctionArguments>(CLSID_TransposeBitsFunctionArguments);
    missingInput->putref_Raster(missing.Get());
    EXPECT_EQ(opening, function->Bind(missingInput.Get()));
    // The input is opened before the positions are read; the type is refused after them.
    for (auto* arguments : {missingInput.Get(), floats.Get()}) {
        arguments->putref_InputBitPositions(Longs({1, 2}).Get());
        arguments->putref_OutputBitPositions(Longs({1}).Get());
    }
    EXPECT_EQ(opening, function->Bind(missingInput.Get()));
    // The float input answered E_NOTIMPL to an integer output above. Now that its position arrays
    // differ in length it answers E_FAIL, so the lengths are compared first.
    EXPECT_EQ(E_FAIL, function->Bind(floats.Get()));
    // Only the fill changes here: the same arguments gave E_INVALIDARG with a long array and now
    // have to give the opening's failure.
    badFill->putref_FillRaster(missing.Get());
    EXPECT_EQ(opening, function->Bind(badFill.Get()));

    // A float output type binds, and its reads are refused with the block as it was given.
    function->put_PixelType(PT_FLOAT);
    ASSERT_EQ(S_OK, function->Bind(Pixel(PT_UCHAR, 1).Get()));
    auto floatBlock = MakeBlock(1, 2, 2, PT_FLOAT);
    // Distinct values and alternating validity make any write to the block visible, whether to
    // pixels or to the mask.
    Fill(floatBlock.Get(), 0, {1.5, 2.5, 3.5, 4.5});
    SetValidity(floatBlock.Get(), 0, {0, 1, 0, 1});
    EXPECT_EQ(E_NOTIMPL, function->Read(topLeft.Get(), anyRaster.Get(), floatBlock.Get()));
    EXPECT_EQ((std::vector<double>{1.5, 2.5, 3.5, 4.5}), Read(floatBlock.Get(), 0, 4));
    EXPECT_EQ((std::vector<int>{0, 1, 0, 1}), Validity(floatBlock.Get(), 0, 4));
    // The input is read first: its failure (bands the input lacks) comes back before the type is refused.
    WriteGeoTiff(m_folder, {L"three.tif", 3, 1, 3, PT_UCHAR, 0, 0, 1, std::nullopt, [](LONG, LONG, LONG) { return 1.0; }});
    ComPtr<IRaster> threeBands;
    OpenGeoTiff(m_folder, L"three.tif").As<IRasterDataset2>()->CreateFullRaster(threeBands.Put());
    // The function is still bound to a one-band raster, so three bands cannot be read. The byte
    // block establishes the input's failure code, and the float block must then get that same
    // code.
    const HRESULT inputRead = function->Read(topLeft.Get(), threeBands.Get(), MakeBlock(3, 2, 2, PT_UCHAR).Get());
    ASSERT_TRUE(FAILED(inputRead));
    EXPECT_EQ(inputRead, function->Read(topLeft.Get(), threeBands.Get(), MakeBlock(3, 2, 2, PT_FLOAT).Get()));
    // A fill read that fails (bands the fill lacks) is answered with the block as it was given.
    auto threeWithFill = Create<ITransposeBitsFunctionArguments>(CLSID_TransposeBitsFunctionArguments);
    threeWithFill->putref_Raster(OpenGeoTiff(m_folder, L"three.tif").Get());
    threeWithFill->put_ConstantFillCheck(VARIANT_FALSE);
    threeWithFill->putref_FillRaster(Pixel(PT_UCHAR, 1).Get());
    auto withFill = Create<IRasterFunction>(CLSID_TransposeBitsFunction);
    // Bind accepts a one-band fill under a three-band input; the shortage shows only when the
    // bands are read.
    ASSERT_EQ(S_OK, withFill->Bind(threeWithFill.Get()));
    auto bytes = MakeBlock(3, 2, 2, PT_UCHAR);
    // Band 0 is given contents that neither the input's ones nor the fill's would produce, so a
    // partly finished read that had already written to it would be caught.
    Fill(bytes.Get(), 0, {9, 9, 9, 9});
    SetValidity(bytes.Get(), 0, {0, 1, 0, 1});
    EXPECT_TRUE(FAILED(withFill->Read(topLeft.Get(), threeBands.Get(), bytes.Get())));
    EXPECT_EQ((std::vector<double>{9, 9, 9, 9}), Read(bytes.Get(), 0, 4));
    EXPECT_EQ((std::vector<int>{0, 1, 0, 1}), Validity(bytes.Get(), 0, 4));
}

TEST_F(TransposeBitsTest, BindAnswersItsFirstFailingStep)
{
    auto missing = FileDatasetName(m_folder, L"missing.tif");
    ComPtr<IRaster> none;
    const HRESULT opening = BasicFunction::Open(missing.Get(), none.Put());
    ASSERT_TRUE(FAILED(opening));
    // The rows below all carry mismatched positions, which answer E_FAIL. The opening's failure
    // has to differ from that, or the order of the steps could not be seen.
    ASSERT_NE(E_FAIL, opening);
    // An input the helper cannot bind: a raster without IRaster2.
    ComPtr<IRaster> full;
    ASSERT_EQ(S_OK, Pixel(PT_UCHAR, 1).As<IRasterDataset2>()->CreateFullRaster(full.Put()));
    auto unbindable = helper_test::Wrap(full.Get());
    // The wrapper refuses the query for IRaster2 although its class derives from that interface.
    // Bind therefore gets an object that opens as a raster but that the helper rejects with
    // E_POINTER.
    unbindable->hidden = &IID_IRaster2;

    struct Case {
        std::string sentence;
        // Runs after the shared setup, so it can replace the raster or add a fill while the
        // mismatched positions stay in place.
        std::function<void(ITransposeBitsFunctionArguments*)> arrange;
        HRESULT expected;
    };
    const Case cases[] = {
        {"the helper's Bind comes before the positions",
         [&](ITransposeBitsFunctionArguments* a) { a->putref_Raster(static_cast<IRaster2*>(unbindable.Get())); },
         E_POINTER},
        {"a fill raster that does not open comes before the positions",
         [&](ITransposeBitsFunctionArguments* a) {
             a->put_ConstantFillCheck(VARIANT_FALSE);
             a->putref_FillRaster(missing.Get());
         },
         opening},
        {"a fill that opens to nothing comes before the positions",
         [&](ITransposeBitsFunctionArguments* a) {
             a->put_ConstantFillCheck(VARIANT_FALSE);
             a->putref_FillRaster(Create<IUnknown>(CLSID_LongArray).Get());
         },
         E_INVALIDARG},
        {"with a constant fill, the positions", [](ITransposeBitsFunctionArguments*) {}, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto arguments = Create<ITransposeBitsFunctionArguments>(CLSID_TransposeBitsFunctionArguments);
        arguments->putref_Raster(Pixel(PT_UCHAR, 1).Get());
        arguments->putref_InputBitPositions(Longs({1, 2}).Get());
        arguments->putref_OutputBitPositions(Longs({1}).Get());
        c.arrange(arguments.Get());
        // A new function for each row keeps the pixel type settled by one bind from affecting the
        // next.
        auto function = Create<IRasterFunction>(CLSID_TransposeBitsFunction);
        HRESULT bound = S_OK;
        // The result leaves the lambda through a captured reference. The captured debug lines are
        // dropped, since only the returned code is compared.
        CaptureDebugLines([&] { bound = function->Bind(arguments.Get()); });
        EXPECT_EQ(c.expected, bound);
    }
}

// A Bind that fails before it reaches the helper keeps the binding before it; one that fails once
// the helper holds its input leaves nothing bound, rather than the old positions and type over the
// new input.
TEST_F(TransposeBitsTest, AFailedBindUnbindsOnceItsHelperHoldsTheNewInput)
{
    auto topLeft = Create<IPnt>(CLSID_Pnt);
    ComPtr<IRaster> raster;
    ASSERT_EQ(S_OK, Pixel(PT_UCHAR, 1).As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    auto function = Create<IRasterFunction>(CLSID_TransposeBitsFunction);
    ASSERT_EQ(S_OK, function->Bind(Pixel(PT_UCHAR, 1).Get()));

    auto missingInput = Create<ITransposeBitsFunctionArguments>(CLSID_TransposeBitsFunctionArguments);
    missingInput->putref_Raster(FileDatasetName(m_folder, L"missing.tif").Get());
    EXPECT_TRUE(FAILED(function->Bind(missingInput.Get())));
    // The read still succeeds on the first binding, because the missing input failed to open
    // before the helper was given anything.
    EXPECT_EQ(S_OK, function->Read(topLeft.Get(), raster.Get(), MakeBlock(1, 2, 2, PT_UCHAR).Get()));

    auto unequal = Create<ITransposeBitsFunctionArguments>(CLSID_TransposeBitsFunctionArguments);
    // The new input opens and differs in type from the bound one, so the helper already holds it
    // when the mismatched positions make Bind fail.
    unequal->putref_Raster(Pixel(PT_SHORT, 1).Get());
    unequal->putref_InputBitPositions(Longs({1, 2}).Get());
    unequal->putref_OutputBitPositions(Longs({1}).Get());
    EXPECT_EQ(E_FAIL, function->Bind(unequal.Get()));
    // Starts as true so that the check passes only if the getter writes false.
    VARIANT_BOOL valid = VARIANT_TRUE;
    function->get_Valid(&valid);
    EXPECT_EQ(VARIANT_FALSE, valid);
    // E_PENDING is the answer of a function that was never bound, so the first binding is gone
    // too.
    EXPECT_EQ(E_PENDING, function->Read(topLeft.Get(), raster.Get(), MakeBlock(1, 2, 2, PT_UCHAR).Get()));
}
