/*
 * Keeps one cancel query per thread in a thread_local slot, which RasterCancelScope swaps and
 * IsCancelled calls.
 */
#include "platform/raster/RasterStatusHelper.h"

#include <utility>

namespace {

std::function<bool()>& CancelQuery()
{
    thread_local std::function<bool()> query;
    return query;
}

}  // namespace

bool RasterStatusHelper::IsCancelled() const
{
    const std::function<bool()>& query = CancelQuery();
    return query && query();
}

RasterCancelScope::RasterCancelScope(std::function<bool()> query) : m_replaced(std::exchange(CancelQuery(), std::move(query)))
{
}

// This writes to the slot of the thread that runs it, so a scope must end on the thread that made
// it, and nested scopes in reverse order.
RasterCancelScope::~RasterCancelScope() { CancelQuery() = std::move(m_replaced); }
