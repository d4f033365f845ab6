// The platform's value arrays the extent and band-selection tests put into arguments, made by
// class identifier from a list.
#pragma once

#include "interfaces/values.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <vector>

namespace extent_test {

inline ComPtr<ILongArray> Longs(const std::vector<LONG>& values)
{
    auto array = Create<ILongArray>(CLSID_LongArray);
    for (LONG v : values)
        array->Add(v);
    return array;
}

inline ComPtr<IDoubleArray> Doubles(const std::vector<double>& values)
{
    auto array = Create<IDoubleArray>(CLSID_DoubleArray);
    for (double v : values)
        array->Add(v);
    return array;
}

inline ComPtr<IStringArray> Texts(const std::vector<const wchar_t*>& values)
{
    auto array = Create<IStringArray>(CLSID_StrArray);
    for (const wchar_t* v : values)
        array->Add(v);
    return array;
}

}  // namespace extent_test
