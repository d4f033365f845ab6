// Groups of catalog items for a grouping item template: items of one group value (compared
// without case) whose footprints overlap the group's first footprint by 0.8 or more.
#pragma once

#include "interfaces/function.h"
#include "interfaces/geometry.h"
#include "interfaces/values.h"
#include "platform/framework/String.h"
#include "platform/win/ComPtr.h"

#include <memory>
#include <vector>

struct ItemCollection {
    String group;                    // empty for an item without a group value
    bool hasGroup = false;           // a NULL group value matches no other
    ComPtr<IGeometry> footprint;     // the first item's, never enlarged
    ComPtr<IStringArray> tags;       // the items' tag values, appended by the caller
    ComPtr<IArray> items;            // the items' raster datasets, appended by the caller
    ComPtr<IRasterFunctionArguments> arguments;  // the group's template arguments, set by the caller
};

class ItemCollections {
public:
    // The first group of the value (not NULL, equal ignoring case) with no footprint, no
    // footprint given, a footprint of no area, or one that the given footprint covers to 0.8 or
    // more of its area; else a new group of the value and footprint. The group stays owned here.
    ItemCollection* Get(const wchar_t* group, IGeometry* footprint);

    size_t Count() const { return m_collections.size(); }
    ItemCollection* At(size_t index) const { return m_collections[index].get(); }

private:
    std::vector<std::unique_ptr<ItemCollection>> m_collections;
};
