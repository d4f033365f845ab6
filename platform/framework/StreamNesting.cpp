/*
 * Stores each thread's nesting limit and clamps new ones to 64..2048: asking for 10 sets 64, 5000
 * sets 2048.
 */
#include "platform/framework/StreamNesting.h"

#include <algorithm>
#include <utility>

namespace {

thread_local int t_limit = StreamNesting::kMaxDepth;

}  // namespace

int StreamNesting::Limit() { return t_limit; }

int StreamNesting::Depth() { return t_depth; }

int StreamNesting::ExchangeLimit(int limit) { return std::exchange(t_limit, std::clamp(limit, kMaxDepth, kHardCap)); }
