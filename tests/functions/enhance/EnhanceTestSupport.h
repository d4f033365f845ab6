// What the stretch and statistics tests share: statistics objects and double arrays made by class
// identifier.
#pragma once

#include "interfaces/raster.h"
#include "interfaces/values.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <initializer_list>

inline ComPtr<IRasterStatistics> Statistics(double minimum, double maximum, double mean, double deviation)
{
    auto statistics = Create<IRasterStatistics>(CLSID_RasterStatistics);
    statistics->put_Minimum(minimum);
    statistics->put_Maximum(maximum);
    statistics->put_Mean(mean);
    statistics->put_StandardDeviation(deviation);
    return statistics;
}

inline ComPtr<IDoubleArray> Doubles(std::initializer_list<double> values)
{
    auto array = Create<IDoubleArray>(CLSID_DoubleArray);
    for (double v : values)
        array->Add(v);
    return array;
}
