// Query and spatial filters (sub-fields, ID sets, copies) and ID sets (intersection, stream form).
#include "interfaces/gdb.h"
#include "interfaces/system.h"
#include "platform/framework/BString.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/platform/gdb/FIDSets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks that filters and ID sets keep their contents under edits, copying and storage. Filters
// are reached through several interfaces of one object: text goes in through IQueryFilter, the ID
// set through IQueryFilterFIDSet, and copies come from IClone. The filter tests run the same steps
// on plain and spatial filters, so both classes must answer alike. ID sets are compared as ordered
// lists, because their order is part of what is checked.
std::wstring SubFieldsOf(IQueryFilter* filter)
{
    // A null string is turned into an empty one, since building a wstring from a null pointer is
    // undefined.
    BString fields;
    filter->get_SubFields(&fields);
    return fields ? std::wstring(fields) : std::wstring();
}

bool Equal(IClone* a, IClone* b)
{
    // The answer starts as false, so a failed IsEqual counts as unequal besides being reported.
    // The return compares with VARIANT_FALSE because VARIANT_TRUE is -1, not 1.
    VARIANT_BOOL equal = VARIANT_FALSE;
    EXPECT_EQ(S_OK, a->IsEqual(b, &equal));
    return equal != VARIANT_FALSE;
}

TEST(QueryFilterTest, IdSetsIntersectInTheirOwnOrderAndPersist)
{
    auto set = FIDSetOf({5, 3, 9, 1});
    auto intersect = [&](IFIDSet* other) {
        ComPtr<IFIDSet> both;
        EXPECT_EQ(S_OK, set.As<IFIDSetOperator>()->Intersect(other, both.Put()));
        // The -2 stands for a missing result set, which keeps it apart from a set that came back
        // with no IDs.
        return both ? IdsOf(both.Get()) : std::vector<LONG>{-2};
    };
    // The result follows the order of the receiving set, not of the argument: 5, 3, 9, 1 against
    // 1, 9, 7 leaves 9, 1.
    EXPECT_EQ((std::vector<LONG>{9, 1}), intersect(FIDSetOf({1, 9, 7}).Get()));
    EXPECT_EQ((std::vector<LONG>{}), intersect(FIDSetOf({}).Get()));
    EXPECT_EQ((std::vector<LONG>{5, 3, 9, 1}), intersect(set.Get()));
    ComPtr<IFIDSet> none;
    EXPECT_EQ(E_INVALIDARG, set.As<IFIDSetOperator>()->Intersect(nullptr, none.Put()));
    EXPECT_EQ(E_POINTER, set.As<IFIDSetOperator>()->Intersect(set.Get(), nullptr));

    auto copy = RoundTripAs<IFIDSet>(set.Get());
    ASSERT_TRUE(copy);
    EXPECT_EQ((std::vector<LONG>{5, 3, 9, 1}), IdsOf(copy.Get()));
    // S_FALSE shows that the loaded copy knows its members and refuses a repeat without treating
    // it as an error.
    EXPECT_EQ(S_FALSE, copy->Add(9));
    ExpectTruncatedDataFails(set.Get());
    // version 1, two IDs, both 7: a set holds each ID once.
    std::vector<BYTE> repeated = {1, 0, 2, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0};
    EXPECT_EQ(E_FAIL, LoadData(CLSID_FIDSet, repeated));
}

TEST(QueryFilterTest, AddedSubFieldsAreListedOnce)
{
    struct Case {
        const wchar_t* fields;
        const wchar_t* added;
        const wchar_t* after;
    };
    // Names match whole and without regard to case, and the existing text is left as written,
    // spaces included. "Names" does not count as "Name", so a plain substring search would fail
    // the last case. An empty list gains no leading comma, and "*" already covers any field.
    const Case cases[] = {
        {L"*", L"Shape", L"*"},
        {L"OBJECTID", L"Shape", L"OBJECTID,Shape"},
        {L"OBJECTID,Shape", L"shape", L"OBJECTID,Shape"},
        {L" OBJECTID , Shape ", L"SHAPE", L" OBJECTID , Shape "},
        {L"", L"Name", L"Name"},
        {L"Names", L"Name", L"Names,Name"},
    };
    for (const CLSID* clsid : {&CLSID_QueryFilter, &CLSID_SpatialFilter}) {
        for (const Case& c : cases) {
            auto filter = Create<IQueryFilter>(*clsid);
            filter->put_SubFields(BString(c.fields));
            EXPECT_EQ(S_OK, filter->AddField(BString(c.added)));
            EXPECT_EQ(c.after, SubFieldsOf(filter.Get())) << c.fields << " + " << c.added;
        }
        auto filter = Create<IQueryFilter>(*clsid);
        // A new filter asks for all fields before anything is set.
        EXPECT_EQ(L"*", SubFieldsOf(filter.Get()));
        EXPECT_EQ(E_INVALIDARG, filter->AddField(nullptr));
        EXPECT_EQ(E_INVALIDARG, filter->AddField(BString(L"")));
    }
}

TEST(QueryFilterTest, CopiesOfFiltersChangeApartFromTheOriginal)
{
    for (const CLSID* clsid : {&CLSID_QueryFilter, &CLSID_SpatialFilter}) {
        auto filter = Create<IQueryFilter>(*clsid);
        auto ids = FIDSetOf({4, 2});
        filter->put_WhereClause(BString(L"LOD = 3"));
        filter->put_SubFields(BString(L"OBJECTID"));
        filter.As<IQueryFilterFIDSet>()->putref_FIDSet(ids.Get());
        // Only the spatial filter answers to ISpatialFilter, so a plain query filter skips this
        // block.
        if (auto spatial = filter.As<ISpatialFilter>()) {
            auto envelope = Create<IEnvelope>(CLSID_Envelope);
            envelope->PutCoords(0, 0, 1, 1);
            spatial->putref_Geometry(envelope.As<IGeometry>().Get());
            spatial->put_GeometryField(BString(L"Shape"));
        }
        auto original = filter.As<IClone>();
        ComPtr<IClone> copy;
        ASSERT_EQ(S_OK, original->Clone(copy.Put()));
        ASSERT_TRUE(copy);
        EXPECT_TRUE(Equal(original.Get(), copy.Get()));
        // Starts as true so that a call which leaves it untouched fails the check below. Equal
        // content in two separate objects is equal but not identical.
        VARIANT_BOOL identical = VARIANT_TRUE;
        EXPECT_EQ(S_OK, original->IsIdentical(copy.Get(), &identical));
        EXPECT_EQ(VARIANT_FALSE, identical);

        auto changed = copy.As<IQueryFilter>();
        ASSERT_TRUE(changed);
        changed->put_WhereClause(BString(L"LOD = 4"));
        changed->AddField(BString(L"Shape"));
        // Clearing the set on the copy must only drop the copy's own reference; the original is
        // checked below to hold the very same set object.
        changed.As<IQueryFilterFIDSet>()->putref_FIDSet(nullptr);
        BString clause;
        filter->get_WhereClause(&clause);
        EXPECT_STREQ(L"LOD = 3", clause);
        EXPECT_EQ(L"OBJECTID", SubFieldsOf(filter.Get()));
        ComPtr<IFIDSet> kept;
        filter.As<IQueryFilterFIDSet>()->get_FIDSet(kept.Put());
        EXPECT_TRUE(IsSameObject(ids.Get(), kept.Get()));
        EXPECT_FALSE(Equal(original.Get(), copy.Get()));
        // The geometry field was not changed on the copy, so its value here can only have come
        // through Clone.
        if (auto spatial = changed.As<ISpatialFilter>()) {
            BString field;
            spatial->get_GeometryField(&field);
            EXPECT_STREQ(L"Shape", field);
        }

        // Assign has to bring back the clause, the field list and the ID set changed above for the
        // two to be equal again.
        ASSERT_EQ(S_OK, copy->Assign(original.Get()));
        EXPECT_TRUE(Equal(original.Get(), copy.Get()));
    }
    auto query = Create<IClone>(CLSID_QueryFilter);
    auto spatial = Create<IClone>(CLSID_SpatialFilter);
    // Assigning across filter classes is refused, while comparing them is a valid question whose
    // answer is false.
    EXPECT_EQ(E_INVALIDARG, query->Assign(spatial.Get()));
    EXPECT_FALSE(Equal(query.Get(), spatial.Get()));
}

}  // namespace
