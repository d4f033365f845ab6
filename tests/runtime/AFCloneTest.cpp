/*
 * Checks how objects are compared, assigned and cloned through their saved stream form, both by
 * the IClone methods and by DeepIsEqual and DeepClone. Item is a small persistable class made in
 * two versions that share a layout but not a class identifier, so a test can tell data from class.
 * Its failSave switch makes saving fail on demand, and PersistHidingOuter takes the stream
 * interface away altogether. The tests are rows of a sentence and a closure, run by one
 * parameterized body.
 */
#include "runtime/AFClone.h"

#include "platform/framework/AfStream.h"
#include "platform/framework/String.h"
#include "platform/win/PlatformClass.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

TOVI_DECLARE_CLSID(CloneTestItem, "5A3F0C2E-91B4-4D6A-8E17-C2D90B7A4E01")
TOVI_DECLARE_CLSID(CloneTestTwin, "5A3F0C2E-91B4-4D6A-8E17-C2D90B7A4E02")

namespace {

// A persistable item: a number, a text and a tail of raw bytes ([int32 count][bytes]), so that
// the record's length can take any remainder modulo 4. Two classes share the layout.
template <const CLSID& Id>
class Item final : public AFCloneClass<Item<Id>> {
public:
    using AFCloneClass<Item>::AFCloneClass;

    // A new item starts with one reference of its own. The query adds the caller's, and the
    // release then gives up the first, so on success the caller holds the only one and on failure
    // the item is destroyed.
    static HRESULT CreateInstance(REFIID iid, void** out)
    {
        auto* item = new Item(nullptr);
        HRESULT hr = item->InternalQueryInterface(iid, out);
        item->InternalRelease();
        return hr;
    }
    static ComPtr<IClone> Make(LONG number, const wchar_t* text, std::vector<BYTE> tail = {})
    {
        ComPtr<IClone> clone;
        CreateInstance(IID_IClone, clone.PutVoid());
        // The raw pointer stays valid because clone holds the object; the fields can then be set
        // without going through the stream.
        Item* item = From(clone.Get());
        item->number = number;
        item->text = text;
        item->tail = std::move(tail);
        return clone;
    }
    // An inner object aggregated by outer; the answer is its own (non-delegating) IUnknown.
    static ComPtr<IUnknown> MakeInner(IUnknown* outer)
    {
        // Adopt takes over the reference the new item starts with and adds none, so the pointer
        // returned here is what keeps the item alive.
        return ComPtr<IUnknown>::Adopt((new Item(outer))->GetInternalUnknown());
    }
    // The queried pointer is released at the end of the expression, so the result is only good
    // while the caller holds another reference. The cast is not checked: the object must really be
    // of this Item type, so use CloneTestTwin::From for a twin.
    static Item* From(IUnknown* object) { return static_cast<Item*>(QueryTo<IClone>(object).Get()); }

    HRESULT GetClassID(CLSID* clsid) override
    {
        *clsid = Id;
        return S_OK;
    }
    // Reads the fields in the order in which Save writes them; a change to one must be made in the
    // other, or the count is taken from the wrong bytes. Each step runs only if the one before it
    // succeeded.
    HRESULT Load(IStream* stream) override
    {
        LONG count;
        HRESULT hr;
        if (FAILED(hr = AfStreamReadValue(stream, &number)) || FAILED(hr = text.Read(stream)) ||
            FAILED(hr = AfStreamReadValue(stream, &count)))
            return hr;
        tail.resize(static_cast<size_t>(count));
        return AfStreamRead(stream, tail.data(), static_cast<ULONG>(count));
    }
    HRESULT Save(IStream* stream, BOOL clearDirty) override
    {
        // Fails before anything is written, so a test sees a clean failure with a code that
        // nothing else in this class returns.
        if (failSave)
            return STG_E_MEDIUMFULL;
        HRESULT hr;
        if (FAILED(hr = AfStreamWriteValue(stream, number)) || FAILED(hr = text.Write(stream)) ||
            FAILED(hr = AfStreamWriteValue(stream, static_cast<LONG>(tail.size()))) ||
            FAILED(hr = AfStreamWrite(stream, tail.data(), static_cast<ULONG>(tail.size()))))
            return hr;
        // The flag is cleared only after every write has succeeded and only on request, so a
        // failed save leaves the object marked as changed. The this-> is needed because the base
        // class depends on the template parameter.
        if (clearDirty)
            this->m_dirty = false;
        return S_OK;
    }
    // The item offers no upper bound for its size, so the operations that succeed here must manage
    // without one.
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    void SetDirty() { this->m_dirty = true; }

    LONG number = 0;
    String text;
    std::vector<BYTE> tail;
    // Makes each later Save answer STG_E_MEDIUMFULL. Tests also use it to prove that a path does
    // not save at all.
    bool failSave = false;
};

using CloneTestItem = Item<CLSID_CloneTestItem>;
using CloneTestTwin = Item<CLSID_CloneTestTwin>;

TOVI_PLATFORM_CLASS(CLSID_CloneTestItem, CloneTestItem)
TOVI_PLATFORM_CLASS(CLSID_CloneTestTwin, CloneTestTwin)

// An object aggregating an item that hides its stream form: IPersistStream and IPersist are
// refused, every other interface is the item's.
class PersistHidingOuter final : public IUnknown {
public:
    // The item receives this object as its outer one, so interfaces handed out by the item answer
    // queries through QueryInterface below.
    PersistHidingOuter() : inner(CloneTestItem::MakeInner(this)) {}

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        // The outer object must answer IUnknown itself, since that pointer is the identity of the
        // whole aggregate.
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            return S_OK;
        }
        if (iid == IID_IPersistStream || iid == IID_IPersist) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // inner is the item's own IUnknown, which does not delegate. Asking any of its other
        // interfaces would come straight back here and never end.
        return inner->QueryInterface(iid, out);
    }
    // The object lives on the stack, so its lifetime is not counted. The fixed answers never reach
    // 0, and releasing a pointer cannot delete it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // Keeps the item alive for as long as the outer object. Pointers to the item's interfaces have
    // to be released before the outer object is destroyed.
    ComPtr<IUnknown> inner;
};

struct CloneCase {
    const char* sentence;
    std::function<void()> check;
};

// Test listings show the row's sentence, not the bytes of the case.
void PrintTo(const CloneCase& c, std::ostream* os) { *os << c.sentence; }

class Cloning : public testing::TestWithParam<CloneCase> {};

// A failing ASSERT inside a closure returns from that closure only. As nothing follows the call,
// this still ends the test.
TEST_P(Cloning, Behaves) { GetParam().check(); }

// 20 bytes of record head + number + text "ab" (12) + tail count + n tail bytes.
ULONGLONG RecordSize(size_t tailBytes) { return 20 + 4 + 12 + 4 + tailBytes; }

INSTANTIATE_TEST_SUITE_P(
    AFClone, Cloning,
    testing::Values(
        CloneCase{"an object equals itself without being saved",
                  [] {
                      auto x = CloneTestItem::Make(1, L"ab");
                      // With saving switched off, an answer of true can only come from comparing
                      // the objects' identity before their records.
                      CloneTestItem::From(x.Get())->failSave = true;
                      EXPECT_TRUE(DeepIsEqual(x.Get(), x.Get()));
                      EXPECT_TRUE(DeepIsEqual(nullptr, nullptr));
                  }},
        CloneCase{"an object never equals NULL",
                  [] {
                      auto x = CloneTestItem::Make(1, L"ab");
                      EXPECT_FALSE(DeepIsEqual(x.Get(), nullptr));
                      EXPECT_FALSE(DeepIsEqual(nullptr, x.Get()));
                      // Starts with the opposite of the expected answer, so the call has to write
                      // it. The other rows with an out value do the same.
                      VARIANT_BOOL equal = VARIANT_TRUE;
                      EXPECT_EQ(x->IsEqual(nullptr, &equal), S_OK);
                      EXPECT_EQ(equal, VARIANT_FALSE);
                  }},
        CloneCase{"objects with the same data are equal and any other data is not",
                  [] {
                      auto x = CloneTestItem::Make(1, L"ab"), y = CloneTestItem::Make(1, L"ab");
                      auto z = CloneTestItem::Make(1, L"ac");
                      EXPECT_TRUE(DeepIsEqual(x.Get(), y.Get()));
                      EXPECT_FALSE(DeepIsEqual(x.Get(), z.Get()));
                      VARIANT_BOOL equal = VARIANT_FALSE;
                      EXPECT_EQ(x->IsEqual(y.Get(), &equal), S_OK);
                      EXPECT_EQ(equal, VARIANT_TRUE);
                      EXPECT_EQ(x->IsEqual(z.Get(), &equal), S_OK);
                      EXPECT_EQ(equal, VARIANT_FALSE);
                  }},
        CloneCase{"the same data in another class is not equal",
                  [] {
                      auto x = CloneTestItem::Make(1, L"ab");
                      auto twin = CloneTestTwin::Make(1, L"ab");
                      // Number, text and tail are the same, so only the class can make the
                      // difference.
                      EXPECT_FALSE(DeepIsEqual(x.Get(), twin.Get()));
                  }},
        CloneCase{"records whose length leaves two bytes over compare those bytes too",
                  [] {
                      // 20 + 4 + 12 + 4 + 2 = 42 bytes, and 42 is 10 groups of four with two bytes
                      // over. A comparison by whole 32-bit words would skip those two, and the
                      // third object differs in just the last one.
                      ASSERT_EQ(RecordSize(2) % 4, 2u);
                      auto x = CloneTestItem::Make(1, L"ab", {1, 2}), y = CloneTestItem::Make(1, L"ab", {1, 2});
                      auto lastDiffers = CloneTestItem::Make(1, L"ab", {1, 3});
                      EXPECT_TRUE(DeepIsEqual(x.Get(), y.Get()));
                      EXPECT_FALSE(DeepIsEqual(x.Get(), lastDiffers.Get()));
                  }},
        CloneCase{"an object that cannot be saved equals nothing else",
                  [] {
                      auto x = CloneTestItem::Make(1, L"ab"), y = CloneTestItem::Make(1, L"ab");
                      CloneTestItem::From(y.Get())->failSave = true;
                      EXPECT_FALSE(DeepIsEqual(x.Get(), y.Get()));
                      VARIANT_BOOL equal = VARIANT_TRUE;
                      // A record that cannot be saved is no error for IsEqual: it succeeds and
                      // answers false.
                      EXPECT_EQ(x->IsEqual(y.Get(), &equal), S_OK);
                      EXPECT_EQ(equal, VARIANT_FALSE);
                  }},
        CloneCase{"assigning from another class fails and leaves the object unchanged",
                  [] {
                      auto x = CloneTestItem::Make(1, L"ab");
                      auto twin = CloneTestTwin::Make(2, L"cd");
                      // The source's class is refused before any of its data arrives, as the two
                      // checks that follow show: number and text are still the old ones.
                      EXPECT_EQ(x->Assign(twin.Get()), E_FAIL);
                      EXPECT_EQ(CloneTestItem::From(x.Get())->number, 1);
                      EXPECT_EQ(CloneTestItem::From(x.Get())->text, L"ab");
                      EXPECT_EQ(x->Assign(nullptr), E_INVALIDARG);
                  }},
        CloneCase{"assigning from the same class takes the source's data",
                  [] {
                      auto x = CloneTestItem::Make(1, L"ab");
                      // The tail makes this record one byte longer than the target's, 41 against
                      // 40, so Assign cannot rely on equal sizes.
                      auto source = CloneTestItem::Make(2, L"cd", {9});
                      ASSERT_EQ(x->Assign(source.Get()), S_OK);
                      EXPECT_TRUE(DeepIsEqual(x.Get(), source.Get()));
                  }},
        CloneCase{"a failing save of the source is the answer of Assign",
                  [] {
                      auto x = CloneTestItem::Make(1, L"ab");
                      auto source = CloneTestItem::Make(2, L"cd");
                      CloneTestItem::From(source.Get())->failSave = true;
                      EXPECT_EQ(x->Assign(source.Get()), STG_E_MEDIUMFULL);
                      // The source is saved before the target is changed, so a failing save costs
                      // the target nothing.
                      EXPECT_EQ(CloneTestItem::From(x.Get())->number, 1);
                  }},
        CloneCase{"a clone is an equal but distinct object",
                  [] {
                      auto x = CloneTestItem::Make(5, L"ab", {7});
                      ComPtr<IClone> copy;
                      ASSERT_EQ(x->Clone(copy.Put()), S_OK);
                      ASSERT_TRUE(copy);
                      EXPECT_NE(copy.Get(), x.Get());
                      EXPECT_TRUE(DeepIsEqual(x.Get(), copy.Get()));
                      VARIANT_BOOL identical = VARIANT_TRUE;
                      // S_FALSE is a success code, so a caller using SUCCEEDED learns nothing from
                      // it and has to read the out value, which is set as well.
                      EXPECT_EQ(x->IsIdentical(copy.Get(), &identical), S_FALSE);
                      EXPECT_EQ(identical, VARIANT_FALSE);
                      EXPECT_EQ(x->Clone(nullptr), E_INVALIDARG);
                  }},
        CloneCase{"a clone whose save fails answers the failure and no copy",
                  [] {
                      auto x = CloneTestItem::Make(5, L"ab");
                      CloneTestItem::From(x.Get())->failSave = true;
                      ComPtr<IClone> copy;
                      EXPECT_EQ(x->Clone(copy.Put()), STG_E_MEDIUMFULL);
                      EXPECT_FALSE(copy);
                  }},
        CloneCase{"a clone of an object whose outer object hides its stream form fails with no copy",
                  [] {
                      // Declared before the pointers taken from it, so they are released first.
                      PersistHidingOuter outer;
                      ComPtr<IClone> clone;
                      // IClone is not hidden, so this reaches the item. When Clone then needs the
                      // stream interface, the query goes to the outer object, which refuses it,
                      // and the answer is E_FAIL.
                      ASSERT_EQ(outer.QueryInterface(IID_IClone, clone.PutVoid()), S_OK);
                      ComPtr<IClone> copy;
                      EXPECT_EQ(clone->Clone(copy.Put()), E_FAIL);
                      EXPECT_FALSE(copy);
                  }},
        CloneCase{"another interface of the same object is identical",
                  [] {
                      auto x = CloneTestItem::Make(1, L"ab");
                      auto persist = x.As<IPersistStream>();
                      ASSERT_TRUE(persist);
                      // Goes to another interface and back, so the comparison has to look at the
                      // object and not at how the pointer was obtained.
                      auto sameObject = persist.As<IClone>();
                      VARIANT_BOOL identical = VARIANT_FALSE;
                      EXPECT_EQ(x->IsIdentical(sameObject.Get(), &identical), S_OK);
                      EXPECT_EQ(identical, VARIANT_TRUE);
                      EXPECT_EQ(x->IsIdentical(nullptr, &identical), S_FALSE);
                      EXPECT_EQ(identical, VARIANT_FALSE);
                  }},
        CloneCase{"a deep clone copies through the record and clears the source's dirty flag",
                  [] {
                      auto x = CloneTestItem::Make(3, L"ab");
                      CloneTestItem::From(x.Get())->SetDirty();
                      auto persist = x.As<IPersistStream>();
                      EXPECT_EQ(persist->IsDirty(), S_OK);
                      ComPtr<IUnknown> copy;
                      ASSERT_EQ(DeepClone(x.Get(), copy.Put()), S_OK);
                      EXPECT_TRUE(DeepIsEqual(x.Get(), copy.Get()));
                      // Compares the items themselves, because an IUnknown and an IClone pointer
                      // to one object may have different addresses.
                      EXPECT_NE(CloneTestItem::From(copy.Get()), CloneTestItem::From(x.Get()));
                      EXPECT_EQ(persist->IsDirty(), S_FALSE);
                  }},
        CloneCase{"a deep clone needs a source that persists",
                  [] {
                      ComPtr<IUnknown> copy;
                      EXPECT_EQ(DeepClone(nullptr, copy.Put()), E_INVALIDARG);
                      // A memory stream is a valid object without a stream form of its own, and it
                      // is refused with the same code as a null source.
                      ComPtr<IObjectStream> notPersistable;
                      CreateMemoryStream(nullptr, notPersistable.Put(), TRUE);
                      EXPECT_EQ(DeepClone(notPersistable.Get(), copy.Put()), E_INVALIDARG);
                      auto failing = CloneTestItem::Make(1, L"ab");
                      CloneTestItem::From(failing.Get())->failSave = true;
                      EXPECT_EQ(DeepClone(failing.Get(), copy.Put()), STG_E_MEDIUMFULL);
                      // Checked once at the end for all three failures: none of them may leave an
                      // object in copy.
                      EXPECT_FALSE(copy);
                  }}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a test name, so everything
        // else becomes '_'. Two sentences that differ only in punctuation would end up with the
        // same name, which it rejects. The cast matters because isalnum is undefined for a
        // negative char.
        std::string name = info.param.sentence;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

}  // namespace
