// The typed readers of named values: what each reader makes of what a property set holds, and
// that only an exact S_OK of the source counts.
#include "model/RasterKeyProperties.h"
#include "platform/win/PlatformObject.h"
#include "platform/win/combase.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// A property set holding name = value, or nothing.
ComPtr<IPropertySet> SetHolding(const std::optional<Variant>& value)
{
    auto set = Create<IPropertySet>(CLSID_PropertySet);
    // Without a value the property stays absent, whereas an empty Variant is still passed to
    // SetProperty; the tests treat these as separate cases.
    if (value)
        set->SetProperty(L"p", *value);
    return set;
}

// Key properties that answer every name with one value and one result.
class FixedKeyProperties final : public PlatformObject<FixedKeyProperties, IRasterKeyProperties> {
public:
    FixedKeyProperties(HRESULT answer, const wchar_t* text) : m_answer(answer), m_value(text) {}

    // Hands out the value whatever the result is, so with S_FALSE the caller receives a usable
    // text that it must nevertheless ignore.
    HRESULT GetProperty(LPCWSTR, VARIANT* value) override
    {
        // VariantCopy frees what the destination held, so the destination must first be a valid,
        // empty variant.
        VariantInit(value);
        VariantCopy(value, &m_value);
        return m_answer;
    }
    // The string reader is tested through GetProperty alone, so the rest of the interface simply
    // refuses.
    HRESULT SetProperty(LPCWSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveProperty(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT GetAllProperties(IStringArray**, IVariantArray**) override { return E_NOTIMPL; }
    HRESULT GetBandProperty(LPCWSTR, LONG, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetBandProperty(LPCWSTR, LONG, VARIANT) override { return E_NOTIMPL; }
    HRESULT RemoveBandProperty(LPCWSTR, LONG) override { return E_NOTIMPL; }
    HRESULT GetAllBandProperties(LONG, IStringArray**, IVariantArray**) override { return E_NOTIMPL; }

private:
    HRESULT m_answer;
    Variant m_value;
};

// What a value reader gives, as a double; 99 is the out value before the read.
enum class Reader { Double, Long, Bool, Short };

// Runs the reader for one C++ type and widens the result to double, so that one table can cover
// four types. The out value is written on failure too, which lets the caller see whether the
// reader touched it.
HRESULT ReadAs(Reader reader, IPropertySet* set, double* out)
{
    // No row expects this result, so a Reader value without a branch below would fail its row.
    HRESULT hr = E_UNEXPECTED;
    // The type of the argument decides which reader is called, and its value is what must survive
    // a failed read.
    auto read = [&](auto initial) {
        auto value = initial;
        hr = RasterDB::GetPropertyValue(set, L"p", &value);
        *out = static_cast<double>(value);
    };
    switch (reader) {
    case Reader::Double:
        read(99.0);
        break;
    case Reader::Long:
        read(LONG{99});
        break;
    case Reader::Bool:
        // false stands for "unchanged" here: every row that fails starts from it.
        read(false);
        if (FAILED(hr))
            *out = 99;
        break;
    case Reader::Short:
        // VARIANT_BOOL is a 16-bit short whose true is -1, which is why the stored long 1 is
        // expected back as -1 and not as 1.
        read(short{99});
        break;
    }
    return hr;
}

}  // namespace

TEST(RasterKeyPropertiesTest, ValueReadersConvertWhatTheSetHolds)
{
    struct Case {
        const char* sentence;
        std::optional<Variant> stored;
        Reader reader;
        HRESULT expected;
        double out;
    };
    const std::vector<Case> cases{
        {"a long read as a double", Variant(3, VT_I4), Reader::Double, S_OK, 3.0},
        {"a numeric text read as a double", Variant(L"2.5"), Reader::Double, S_OK, 2.5},
        {"a double read as a long", Variant(-7.0), Reader::Long, S_OK, -7},
        {"a long 5 read as a bool", Variant(5, VT_I4), Reader::Bool, S_OK, 1},
        {"the long 1 read as a 16-bit flag", Variant(1, VT_I4), Reader::Short, S_OK, -1},
        {"the long 0 read as a 16-bit flag", Variant(0, VT_I4), Reader::Short, S_OK, 0},
        {"VT_NULL fails", Variant(0, VT_NULL), Reader::Double, E_FAIL, 99},
        {"a text that is no number fails", Variant(L"abc"), Reader::Long, E_FAIL, 99},
        {"an object fails", Variant(static_cast<IUnknown*>(SetHolding({}).Get())), Reader::Long, E_FAIL, 99},
        {"an empty value fails", Variant(), Reader::Double, E_FAIL, 99},
        {"a missing property fails", std::nullopt, Reader::Short, E_FAIL, 99},
    };
    for (const Case& c : cases) {
        // Starts at 0 and not at 99, so an expected 99 can only have come through ReadAs.
        double out = 0;
        // The temporary set lives until the end of this statement, so the raw pointer stays valid
        // for the whole read.
        EXPECT_EQ(ReadAs(c.reader, SetHolding(c.stored).Get(), &out), c.expected) << c.sentence;
        EXPECT_EQ(out, c.out) << c.sentence;
    }
    double out = 0;
    // A null set is reported as an ordinary failure, like a missing property.
    EXPECT_EQ(ReadAs(Reader::Double, nullptr, &out), E_FAIL);
}

TEST(RasterKeyPropertiesTest, StringReadersTakeTextFromSetsAndKeyPropertiesOnAnExactSOK)
{
    struct Case {
        const char* sentence;
        std::optional<Variant> stored;
        HRESULT expected;
        std::wstring out;
    };
    const std::vector<Case> cases{
        {"a text", Variant(L"Landsat"), S_OK, L"Landsat"},
        {"a long as text", Variant(5, VT_I4), S_OK, L"5"},
        {"VT_NULL keeps the text", Variant(0, VT_NULL), E_FAIL, L"kept"},
        {"a missing property keeps it", std::nullopt, E_FAIL, L"kept"},
    };
    for (const Case& c : cases) {
        // Preset in each pass so that a reader which cleared or overwrote the text before failing
        // would be noticed.
        BString text(L"kept");
        EXPECT_EQ(RasterDB::GetPropertyString(SetHolding(c.stored).Get(), L"p", text), c.expected) << c.sentence;
        EXPECT_STREQ(static_cast<BSTR>(text), c.out.c_str()) << c.sentence;
    }

    // S_FALSE passes the SUCCEEDED macro, so this pair tells a reader that insists on S_OK from
    // one that takes any success code: the first answer gives "Red", the second E_FAIL with the
    // text unchanged.
    for (auto [answer, expected] : {std::pair{S_OK, S_OK}, std::pair{S_FALSE, E_FAIL}}) {
        auto source = ComPtr<IRasterKeyProperties>::Adopt(new FixedKeyProperties(answer, L"Red"));
        BString text(L"kept");
        EXPECT_EQ(RasterDB::GetPropertyString(source.Get(), L"BandName", text), expected) << answer;
        EXPECT_STREQ(static_cast<BSTR>(text), expected == S_OK ? L"Red" : L"kept") << answer;
    }
    BString text(L"kept");
    // The cast names the kind of source, which a bare nullptr would leave open.
    EXPECT_EQ(RasterDB::GetPropertyString(static_cast<IRasterKeyProperties*>(nullptr), L"p", text), E_FAIL);
}

TEST(RasterKeyPropertiesTest, TheObjectReaderHandsOutTheWantedInterfaceOrEmptiesItsPointer)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    // A second envelope, distinct from the stored one, so that the pointer shows whether it was
    // replaced, emptied or left alone.
    auto previous = Create<IEnvelope>(CLSID_Envelope);
    struct Case {
        const char* sentence;
        std::optional<Variant> stored;
        HRESULT expected;
        IEnvelope* out;  // what the pointer holds afterwards
    };
    // Failures come in two kinds. A value of object type that cannot supply the interface empties
    // the pointer; a value of another type, or none, leaves the earlier object in it.
    const std::vector<Case> cases{
        {"an envelope", Variant(static_cast<IUnknown*>(envelope.Get())), S_OK, envelope.Get()},
        {"an object without the interface", Variant(static_cast<IUnknown*>(SetHolding({}).Get())), E_FAIL, nullptr},
        {"VT_UNKNOWN without an object", Variant(static_cast<IUnknown*>(nullptr)), E_FAIL, nullptr},
        {"another type keeps the pointer", Variant(3, VT_I4), E_FAIL, previous.Get()},
        {"a missing property keeps it", std::nullopt, E_FAIL, previous.Get()},
    };
    for (const Case& c : cases) {
        // Set anew for each row, so the outcome of one row cannot carry over into the next.
        ComPtr<IEnvelope> out = previous;
        EXPECT_EQ(RasterDB::GetPropertyObject(SetHolding(c.stored).Get(), L"p", &out), c.expected) << c.sentence;
        // Compares addresses: a successful read must hand out the stored envelope itself, not an
        // equal copy.
        EXPECT_EQ(out.Get(), c.out) << c.sentence;
    }
}
