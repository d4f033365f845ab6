/*
 * Keeps a nesting depth and a band budget per thread, which scopes open and close and each
 * successful draw inside a scope reduces.
 */
#include "model/StandInBands.h"

#include "platform/raster/RasterLimits.h"

namespace {

struct Scope {
    int depth = 0;
    LONG bandsLeft = 0;
};

thread_local Scope t_scope;

}  // namespace

StandInScope::StandInScope()
{
    // Only the outermost scope fills the budget; a nested one doing so would undo the draws
    // already made.
    if (t_scope.depth++ == 0)
        t_scope.bandsLeft = c_maxBandCount;
}

StandInScope::~StandInScope() { --t_scope.depth; }

bool DrawStandInBands(LONG count)
{
    if (t_scope.depth == 0)
        return IsPossibleBandCount(count);
    if (count < 0 || count > t_scope.bandsLeft)
        return false;
    t_scope.bandsLeft -= count;
    return true;
}
