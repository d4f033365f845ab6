/*
 * Assigns catalog items to groups by searching the existing ones in order of creation and making a
 * new one when none matches. Each group is held through its own pointer, so the pointers Get hands
 * out stay good while the list grows.
 */
#include "functions/mosaic/ItemCollections.h"

#include "runtime/CreateObject.h"

namespace {

constexpr double c_sameFootprint = 0.8;

double AreaOf(IGeometry* geometry)
{
    double area = 0.0;
    auto measured = QueryTo<IArea>(geometry);
    if (!measured || FAILED(measured->get_Area(&area)))
        return 0.0;
    return area;
}

bool Matches(const ItemCollection& collection, const wchar_t* group, IGeometry* footprint)
{
    if (!group || !collection.hasGroup || _wcsicmp(collection.group.c_str(), group) != 0)
        return false;
    if (!collection.footprint || !footprint)
        return true;
    // The share is measured against the group's footprint alone: with an area of 100, an overlap
    // of 80 matches, however large the given footprint is.
    const double area = AreaOf(collection.footprint.Get());
    if (area <= 0.0)
        return true;
    ComPtr<IGeometry> overlap;
    auto topology = QueryTo<ITopologicalOperator>(collection.footprint.Get());
    // A failed intersection counts as no overlap, so the item does not join this group.
    if (topology && FAILED(topology->Intersect(footprint, toviGeometry2Dimension, overlap.Put())))
        overlap.Reset();
    return (overlap ? AreaOf(overlap.Get()) : 0.0) / area >= c_sameFootprint;
}

}  // namespace

ItemCollection* ItemCollections::Get(const wchar_t* group, IGeometry* footprint)
{
    for (const auto& collection : m_collections)
        if (Matches(*collection, group, footprint))
            return collection.get();
    auto made = std::make_unique<ItemCollection>();
    made->hasGroup = group != nullptr;
    made->group = group ? group : L"";
    made->footprint = ComPtr<IGeometry>(footprint);
    CreateObject(CLSID_StrArray, &made->tags);
    CreateObject(CLSID_Array, &made->items);
    m_collections.push_back(std::move(made));
    return m_collections.back().get();
}
