/*
 * Orders doubles, settling NaN first because < and > are both false for it.
 */
#include "runtime/NumericConstants.h"

#include <cmath>

int NumericConstants::NaN::s_CompareNaNAware(double a, double b, bool nanLast)
{
    bool aIsNaN = std::isnan(a);
    bool bIsNaN = std::isnan(b);
    if (aIsNaN || bIsNaN) {
        if (aIsNaN && bIsNaN)
            return 0;
        // NaN against 5 with nanLast set: true == true gives 1.
        return aIsNaN == nanLast ? 1 : -1;
    }
    return a < b ? -1 : a > b ? 1 : 0;
}
