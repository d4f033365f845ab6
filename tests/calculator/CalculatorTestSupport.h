// What the calculator tests share: three GeoTIFFs on one grid (23 x 17 unless a test asks for
// another; A and B 64-bit float with NoData
// -9999, zeros, negatives and halves; C unsigned 8-bit, 0, 1 or 2, without NoData), the
// calculator bound over them by class identifier and read back through a function raster
// dataset.
#pragma once

#include "interfaces/calculator.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace calculator_test {

constexpr LONG c_columns = 23, c_rows = 17;
constexpr double c_noData = -9999;

inline double AValue(LONG, LONG x, LONG y) { return (x * 7 + y * 3) % 13 == 0 ? c_noData : (x - 11) * 0.25 + (y % 5) * 0.5; }

inline double BValue(LONG, LONG x, LONG y)
{
    if ((x + 2 * y) % 11 == 0)
        return c_noData;
    return (x + y) % 7 == 0 ? 0.0 : (y - 8) * 0.5 + (x % 4) * 0.25;
}

inline double CValue(LONG, LONG x, LONG y) { return (x * y) % 3; }

// The value an input holds at a cell, NaN for NoData.
inline double Valid(double v) { return v == c_noData ? NAN : v; }

class Inputs {
public:
    explicit Inputs(LONG columns = c_columns, LONG rows = c_rows)
    {
        WriteGeoTiff(m_folder, {L"a.tif", columns, rows, 1, PT_DOUBLE, 500000, 4000000, 10, c_noData, AValue});
        WriteGeoTiff(m_folder, {L"b.tif", columns, rows, 1, PT_DOUBLE, 500000, 4000000, 10, c_noData, BValue});
        WriteGeoTiff(m_folder, {L"c.tif", columns, rows, 1, PT_UCHAR, 500000, 4000000, 10, std::nullopt, CValue});
    }
    ComPtr<IRasterDataset> Open(const wchar_t* name) const { return OpenGeoTiff(m_folder, name); }
    const TestFolder& Folder() const { return m_folder; }

private:
    TestFolder m_folder;
};

inline ComPtr<IStringArray> Names(const std::vector<std::wstring>& names)
{
    auto array = Create<IStringArray>(CLSID_StrArray);
    for (const std::wstring& name : names)
        array->Add(name.c_str());
    return array;
}

inline ComPtr<IArray> Objects(const std::vector<IUnknown*>& objects)
{
    auto array = Create<IArray>(CLSID_Array);
    for (IUnknown* object : objects)
        array->Add(object);
    return array;
}

inline ComPtr<IRasterCalculatorFunctionArguments> CalculatorArguments(const std::wstring& expression,
                                                                      const std::vector<std::wstring>& names,
                                                                      const std::vector<IUnknown*>& inputs)
{
    auto arguments = Create<IRasterCalculatorFunctionArguments>(CLSID_RasterCalculatorFunctionArguments);
    arguments->putref_Rasters(Objects(inputs).Get());
    arguments->putref_InputNames(Names(names).Get());
    arguments->put_Expression(expression.c_str());
    return arguments;
}

// The calculator's output over the inputs, read in blocks of blockSize.
inline std::vector<Plane> Calculate(IRasterCalculatorFunctionArguments* arguments, LONG blockSize = 8,
                                    HRESULT expected = S_OK)
{
    auto function = Create<IRasterFunction>(CLSID_RasterCalculatorFunction);
    auto dataset = BindDataset(function.Get(), arguments, expected);
    if (expected != S_OK)
        return {};
    ComPtr<IRaster> raster;
    EXPECT_EQ(S_OK, dataset.As<IRasterDataset2>()->CreateFullRaster(raster.Put()));
    return raster ? ReadRaster(raster.Get(), blockSize) : std::vector<Plane>{};
}

}  // namespace calculator_test
