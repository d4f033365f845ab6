// The platform's property set, class identifier and object set.
#include "interfaces/values.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "tests/platform/framework/PersistenceChecks.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using Pairs = std::vector<std::pair<std::wstring, Variant>>;

// Sets the pairs one by one in the given order, which becomes the order of the set. A name
// repeated in any case would replace the earlier value instead of adding a property.
ComPtr<IPropertySet2> SetOf(const Pairs& pairs)
{
    auto set = Create<IPropertySet2>(CLSID_PropertySet);
    for (const auto& [name, value] : pairs)
        EXPECT_EQ(set->SetProperty(name.c_str(), value), S_OK);
    return set;
}

// Names and values as GetAllProperties lists them.
Pairs Listed(IPropertySet* set)
{
    // The set answers with two parallel arrays, in which position i of one belongs to position i
    // of the other.
    Variant names, values;
    EXPECT_EQ(set->GetAllProperties(&names, &values), S_OK);
    EXPECT_EQ(names.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(values.vt, VT_ARRAY | VT_VARIANT);
    Pairs pairs;
    // The element count serves as the upper limit for the index, which relies on the arrays
    // starting at 0.
    for (LONG i = 0; i < static_cast<LONG>(names.parray->rgsabound[0].cElements); ++i) {
        BString name;
        Variant value;
        // SafeArrayGetElement copies the element out, so name and value are declared inside the
        // loop to start empty each round.
        SafeArrayGetElement(names.parray, &i, &name);
        SafeArrayGetElement(values.parray, &i, &value);
        pairs.emplace_back(static_cast<BSTR>(name), value);
    }
    return pairs;
}

std::vector<std::wstring> NamesOf(const Pairs& pairs)
{
    std::vector<std::wstring> names;
    for (const auto& pair : pairs)
        names.push_back(pair.first);
    return names;
}

TEST(PropertySet, KeepsFirstSetOrderAndSpellingAndFindsNamesInAnyCase)
{
    auto set = SetOf({{L"b", Variant(1.0)}, {L"Alpha", Variant(L"x")}, {L"c", Variant(3.0)}});
    // Changes the value only: the first spelling, "Alpha", and its place between "b" and "c" stay.
    ASSERT_EQ(set->SetProperty(L"ALPHA", Variant(L"y")), S_OK);

    const Pairs listed = Listed(set.Get());
    EXPECT_EQ(NamesOf(listed), (std::vector<std::wstring>{L"b", L"Alpha", L"c"}));
    EXPECT_STREQ(listed[1].second.bstrVal, L"y");

    Variant value;
    EXPECT_EQ(set->GetProperty(L"alpha", &value), S_OK);
    EXPECT_STREQ(value.bstrVal, L"y");
    value.Clear();
    // A missing property is S_FALSE with an empty variant. Since a stored value may be empty as
    // well, only the HRESULT tells the two apart.
    EXPECT_EQ(set->GetProperty(L"missing", &value), S_FALSE);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(set->SetProperty(L"empty", Variant()), S_OK);
    EXPECT_EQ(set->GetProperty(L"EMPTY", &value), S_OK);  // present, though its value is empty

    EXPECT_EQ(set->RemoveProperty(L"B"), S_OK);
    EXPECT_EQ(set->RemoveProperty(L"b"), S_FALSE);
    LONG count = 0;
    set->get_Count(&count);
    // Four names were set, "b", "Alpha", "c" and "empty", and one was removed.
    EXPECT_EQ(count, 3);

    EXPECT_EQ(set->GetProperty(L"", &value), E_INVALIDARG);
    EXPECT_EQ(set->SetProperty(nullptr, Variant(1.0)), E_INVALIDARG);
    EXPECT_EQ(set->RemoveProperty(L""), E_INVALIDARG);
    EXPECT_EQ(set->GetProperty(L"c", nullptr), E_POINTER);
    EXPECT_EQ(set->GetAllProperties(&value, nullptr), E_POINTER);
}

TEST(PropertySet, ReadsAndWritesSeveralPropertiesAtOnce)
{
    auto set = SetOf({{L"a", Variant(1.0)}});
    SAFEARRAY* names = SafeArrayCreateVector(VT_BSTR, 0, 2);
    SAFEARRAY* values = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    Variant five(5.0), text(L"n");
    BString upperA(L"A"), fresh(L"new");
    LONG i = 0;
    // A BSTR element is passed as the string pointer itself, a VARIANT element by its address.
    // Both are copied into the array.
    SafeArrayPutElement(names, &i, static_cast<BSTR>(upperA));
    SafeArrayPutElement(values, &i, &five);
    i = 1;
    SafeArrayPutElement(names, &i, static_cast<BSTR>(fresh));
    SafeArrayPutElement(values, &i, &text);
    // Once wrapped in these variants the arrays are reached through them, so the test doesn't
    // destroy names and values itself.
    Variant nameList, valueList;
    nameList.vt = VT_ARRAY | VT_BSTR;
    nameList.parray = names;
    valueList.vt = VT_ARRAY | VT_VARIANT;
    valueList.parray = values;

    ASSERT_EQ(set->SetProperties(nameList, valueList), S_OK);
    // "A" updated the existing "a" without changing its spelling, and "new" was appended.
    EXPECT_EQ(NamesOf(Listed(set.Get())), (std::vector<std::wstring>{L"a", L"new"}));

    Variant read;
    // Values come back in the order of the names asked for, so the first one belongs to "A" and
    // finds the 5.0 stored under "a".
    ASSERT_EQ(set->GetProperties(nameList, &read), S_OK);
    ASSERT_EQ(read.vt, VT_ARRAY | VT_VARIANT);
    Variant first;
    i = 0;
    SafeArrayGetElement(read.parray, &i, &first);
    EXPECT_EQ(first.dblVal, 5.0);

    EXPECT_EQ(set->SetProperties(nameList, Variant(1.0)), E_INVALIDARG);  // values must be an array
    read.Clear();
    // A single text is not accepted in place of an array of names.
    EXPECT_EQ(set->GetProperties(Variant(L"a"), &read), E_INVALIDARG);
}

TEST(PropertySet, ComparesNamesInAnyCaseAndValuesExactlyOrTextsInAnyCase)
{
    // Two new arrays with the same content but separate identities, for the rows that compare
    // objects.
    auto object = Create<IUnknown>(CLSID_LongArray);
    auto other = Create<IUnknown>(CLSID_LongArray);
    struct Row {
        const char* sentence;
        Pairs a, b;
        bool equal, equalNoCase;
    };
    // Neither comparison looks at the order of properties or the case of names; IsEqualNoCase also
    // ignores case in text values. Types must match, so 1.0 and the integer 1 differ. Objects are
    // equal only if they are the same instance, and an extra property counts even when its value
    // is empty.
    const Row rows[] = {
        {"the same pairs in another order and case", {{L"x", Variant(1.0)}, {L"y", Variant(L"t")}},
         {{L"Y", Variant(L"t")}, {L"X", Variant(1.0)}}, true, true},
        {"texts differing in case", {{L"x", Variant(L"Text")}}, {{L"x", Variant(L"tEXT")}}, false, true},
        {"numbers of different types", {{L"x", Variant(1.0)}}, {{L"x", Variant(1, VT_I4)}}, false, false},
        {"one more property", {{L"x", Variant(1.0)}}, {{L"x", Variant(1.0)}, {L"z", Variant()}}, false, false},
        {"the same object", {{L"o", Variant(object.Get())}}, {{L"o", Variant(object.Get())}}, true, true},
        {"equal but distinct objects", {{L"o", Variant(object.Get())}}, {{L"o", Variant(other.Get())}}, false, false},
    };
    for (const Row& row : rows) {
        auto a = SetOf(row.a);
        auto b = SetOf(row.b);
        VARIANT_BOOL equal = VARIANT_FALSE;
        ASSERT_EQ(a->IsEqual(b.Get(), &equal), S_OK) << row.sentence;
        EXPECT_EQ(equal != VARIANT_FALSE, row.equal) << row.sentence;
        ASSERT_EQ(a->IsEqualNoCase(b.Get(), &equal), S_OK) << row.sentence;
        EXPECT_EQ(equal != VARIANT_FALSE, row.equalNoCase) << row.sentence;
    }
    auto set = SetOf({});
    VARIANT_BOOL equal;
    EXPECT_EQ(set->IsEqual(nullptr, &equal), E_INVALIDARG);
    EXPECT_EQ(set->IsEqual(set.Get(), nullptr), E_POINTER);
}

TEST(PropertySet, PersistsNamesValuesAndObjectsInOrder)
{
    auto nested = SetOf({{L"inner", Variant(7, VT_I4)}});
    auto set = SetOf({{L"z", Variant(L"last")}, {L"Object", Variant(static_cast<IUnknown*>(nested.Get()))},
                      {L"a", Variant(true)}});
    // Besides giving the copy, the round trip checks that the whole record is consumed and that
    // the copy saves the same bytes.
    auto copy = RoundTripAs<IPropertySet>(set.Get());
    const Pairs listed = Listed(copy.Get());
    EXPECT_EQ(NamesOf(listed), (std::vector<std::wstring>{L"z", L"Object", L"a"}));
    auto copiedNested = QueryTo<IPropertySet>(listed[1].second.punkVal);
    ASSERT_TRUE(copiedNested);
    // The nested set must have been rebuilt from the stream, not shared with the original by
    // pointer.
    EXPECT_NE(static_cast<IUnknown*>(copiedNested.Get()), static_cast<IUnknown*>(nested.Get()));
    Variant inner;
    EXPECT_EQ(copiedNested->GetProperty(L"inner", &inner), S_OK);
    EXPECT_EQ(inner.lVal, 7);
    // Cuts the data at every length short of the full one, including inside the nested object;
    // each load must fail and leave its target unchanged.
    ExpectTruncatedDataFails(set.Get());
    XmlRoundTrip(set.Get());
}

TEST(PropertySet, RefusesStreamsThatNameAPropertyTwiceOrWithoutAName)
{
    // Writes a name and the type VT_EMPTY, which has no data after it, so the names are the only
    // thing that varies between the streams.
    const auto property = [](Bytes& bytes, const wchar_t* name) {
        bytes.AddText(name).Add(static_cast<VARTYPE>(VT_EMPTY));
    };
    Bytes twice;
    twice.Add(SHORT{1}).Add(LONG{2});
    property(twice, L"name");
    // Differs from the first name only in case, which the set treats as the same property.
    property(twice, L"NAME");
    Bytes unnamed;
    unnamed.Add(SHORT{1}).Add(LONG{1});
    property(unnamed, L"");
    // The same layout with two different names loads, which shows that the other streams fail
    // because of their names and not their form.
    Bytes distinct;
    distinct.Add(SHORT{1}).Add(LONG{2});
    property(distinct, L"one");
    property(distinct, L"two");

    EXPECT_EQ(LoadData(CLSID_PropertySet, twice.Get()), E_FAIL);
    EXPECT_EQ(LoadData(CLSID_PropertySet, unnamed.Get()), E_FAIL);
    EXPECT_EQ(LoadData(CLSID_PropertySet, distinct.Get()), S_OK);
    // Promises a million properties with no data behind them; the load must fail when the stream
    // ends.
    EXPECT_EQ(LoadData(CLSID_PropertySet, Bytes().Add(SHORT{1}).Add(LONG{1000000}).Get()), E_FAIL);
}

// ---- UID, Set -----------------------------------------------------------------------------------

TEST(UID, HoldsAClassIdentifierGivenAsGuidTextOrGuid)
{
    auto uid = Create<IUID>(CLSID_UID);
    Variant value;
    ASSERT_EQ(uid->get_Value(&value), S_OK);
    EXPECT_STREQ(value.bstrVal, L"{00000000-0000-0000-0000-000000000000}");

    // The admin interface takes the GUID as a pointer, while put_Value takes it as text.
    ASSERT_EQ(uid.As<IUIDAdmin>()->put_GUID(&CLSID_PropertySet), S_OK);
    auto copy = RoundTripAs<IUID>(uid.Get());
    value.Clear();
    ASSERT_EQ(copy->get_Value(&value), S_OK);
    EXPECT_EQ(std::wstring(value.bstrVal), GuidToText(CLSID_PropertySet));

    // Lower-case digits are accepted, but the value always reads back in upper case, so comparing
    // with the original text would fail.
    EXPECT_EQ(uid->put_Value(Variant(L"{0b6e3c1a-7f0d-4e55-9c2b-31d8a4f6e1ff}")), S_OK);
    value.Clear();
    uid->get_Value(&value);
    EXPECT_STREQ(value.bstrVal, L"{0B6E3C1A-7F0D-4E55-9C2B-31D8A4F6E1FF}");
    // Refused as text that is no GUID; the number on the next line is refused for its type.
    EXPECT_EQ(uid->put_Value(Variant(L"no such class")), E_INVALIDARG);
    EXPECT_EQ(uid->put_Value(Variant(1.0)), E_INVALIDARG);
    EXPECT_EQ(uid.As<IUIDAdmin>()->put_GUID(nullptr), E_POINTER);
    ExpectTruncatedDataFails(uid.Get());
}

TEST(Set, HoldsEachObjectOnceAndListsThemInTheOrderAdded)
{
    auto set = Create<ISet>(CLSID_Set);
    auto a = Create<IPropertySet>(CLSID_PropertySet);
    auto b = Create<IPropertySet>(CLSID_PropertySet);
    EXPECT_EQ(set->Add(a.Get()), S_OK);
    EXPECT_EQ(set->Add(b.Get()), S_OK);
    // Identity is decided by the COM object, not by the interface pointer passed in, so the same
    // object given as IUnknown is recognized and reported with S_FALSE.
    EXPECT_EQ(set->Add(a.As<IUnknown>().Get()), S_FALSE);
    EXPECT_EQ(set->Add(nullptr), E_INVALIDARG);

    auto copy = RoundTripAs<ISet>(set.Get());
    // The loaded copy must hold and list its objects just as the original does.
    for (ISet* listed : {set.Get(), copy.Get()}) {
        LONG count = 0;
        listed->get_Count(&count);
        EXPECT_EQ(count, 2);
        ComPtr<IUnknown> object;
        int seen = 0;
        // The set keeps its own place in the enumeration, so each pass has to begin with Reset.
        listed->Reset();
        while (listed->Next(object.Put()) == S_OK)
            ++seen;
        EXPECT_EQ(seen, 2);
        // The Next call that finds nothing more must also clear the output, not leave the last
        // object in it.
        EXPECT_FALSE(object);
    }
    ComPtr<IUnknown> first;
    // The loop above ran this set to its end, so without another Reset there would be no first
    // object to read.
    set->Reset();
    set->Next(first.Put());
    EXPECT_EQ(first, a.As<IUnknown>());
    ExpectTruncatedDataFails(set.Get());
}

}  // namespace
