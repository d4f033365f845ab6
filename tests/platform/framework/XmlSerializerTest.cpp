/*
 * Writes small objects to XML text through the platform's serializer, reads them back and compares
 * the two, and checks the exact result codes of documents and writes that have to fail. XmlProbe
 * is the object carried through: WriteDocument turns it into text, ReadXmlDocument turns text into
 * an object, and AsProbe gets from there to the probe's fields. The reader makes probes from the
 * type name in the text, so the class and its XML type are registered by a namespace-scope
 * initializer before the tests run. Texts the writer would not give are spelled by hand through
 * Document and Deep.
 */
#include "interfaces/geometry.h"
#include "interfaces/xml.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "platform/framework/xml/PixelTypeXml.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "platform/framework/xml/XMLTypeMapper.h"
#include "platform/framework/xml/XmlNamespaceUtil.h"
#include "platform/win/ComPtr.h"
#include "platform/win/PlatformClass.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/XmlDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Namespace-scope objects of one file are initialized in the order of their definition, so this
// has to stay above g_xmlProbeRegistered, which hands it to both registrations.
const CLSID CLSID_XmlProbe = GuidFromText("5D0C4E7A-2B19-4F6A-9C3E-1F2A3B4C5D01");

// A small persisted object: one element of each kind, and a nested object.
class XmlProbe final : public PlatformObject<XmlProbe, IXMLSerialize> {
public:
    // Names its type first and then adds its six elements. The answer is the code of the first Add
    // that failed, unless ignoreFailures is set.
    HRESULT Serialize(IXMLSerializeData* data) override
    {
        // Kept so that a test can check which document namespace a nested object was shown.
        documentNamespace = XmlNamespaceUtil::GetDocumentNamespace(data);
        data->put_TypeName(L"XmlProbe");
        // Without a namespace of its own the type is put into that of the document, so it shares
        // the document's prefix instead of needing a new one.
        data->put_TypeNamespace(typeNamespace.empty() ? documentNamespace.c_str() : typeNamespace.c_str());
        // A braced list is evaluated from left to right, so the elements go out in this order. All
        // six calls have run before the loop looks at a code: a refused Label does not keep Flag,
        // Value and Child from being added.
        HRESULT steps[] = {
            data->AddInteger(L"Count", count),   data->AddDouble(L"Ratio", ratio),
            data->AddString(L"Label", label.c_str()), data->AddBoolean(L"Flag", flag),
            data->AddVariant(L"Value", value),   data->AddObject(L"Child", child.Get()),
        };
        // With ignoreFailures set the object passes over a refused element and still answers S_OK,
        // which lets a test look at the document that is left.
        for (HRESULT hr : steps)
            if (FAILED(hr) && !ignoreFailures)
                return hr;
        return S_OK;
    }

    // Looks each element up by name and reads it just when Find answers S_OK, so a missing element
    // leaves its field at the default and is no failure. Once a read fails, the SUCCEEDED tests
    // skip the remaining elements and that first code is answered.
    HRESULT Deserialize(IXMLSerializeData* data) override
    {
        documentNamespace = XmlNamespaceUtil::GetDocumentNamespace(data);
        BString space;
        data->get_TypeNamespace(&space);
        // No namespace may come as a null BSTR, and a std::wstring cannot be assigned from a null
        // pointer.
        typeNamespace = space ? space : L"";
        LONG index = -1;
        HRESULT hr = S_OK;
        if (data->Find(L"Count", &index) == S_OK)
            hr = data->GetInteger(index, &count);
        if (SUCCEEDED(hr) && data->Find(L"Ratio", &index) == S_OK)
            hr = data->GetDouble(index, &ratio);
        if (SUCCEEDED(hr) && data->Find(L"Label", &index) == S_OK) {
            BString text;
            hr = data->GetString(index, &text);
            label = text ? text : L"";
        }
        if (SUCCEEDED(hr) && data->Find(L"Flag", &index) == S_OK)
            hr = data->GetBoolean(index, &flag);
        if (SUCCEEDED(hr) && data->Find(L"Value", &index) == S_OK) {
            // Emptied before it is filled, so that nothing the variant held before is lost without
            // being released.
            value.Clear();
            hr = data->GetVariant(index, &value);
        }
        // A null child is written as an element marked xsi:nil. It is therefore found here, and
        // reading it succeeds with no object.
        if (SUCCEEDED(hr) && data->Find(L"Child", &index) == S_OK)
            hr = data->GetObject(index, c_xml_ns_tovi, L"XmlProbe", child.Put());
        return hr;
    }

    LONG count = 0;
    double ratio = 0;
    std::wstring label;
    VARIANT_BOOL flag = VARIANT_FALSE;
    Variant value;
    // Held as IUnknown rather than as a probe, so that a test can also put in an object that has
    // no XML form.
    ComPtr<IUnknown> child;
    std::wstring typeNamespace;      // written as the type namespace when set
    std::wstring documentNamespace;  // as seen by the last Serialize or Deserialize
    bool ignoreFailures = false;
};

// The comma operator runs both registrations while the bool is initialized and leaves true as its
// value. The first makes the class creatable from its CLSID, the second ties the type name in a
// document to that CLSID; without them a document naming XmlProbe would answer
// REGDB_E_CLASSNOTREG.
[[maybe_unused]] const bool g_xmlProbeRegistered =
    (TOVIRegisterPlatformClass(CLSID_XmlProbe, &PlatformClassFactory<XmlProbe>::GetClassObject),
     TOVIRegisterXmlType(L"XmlProbe", CLSID_XmlProbe), true);

ComPtr<XmlProbe> NewProbe() { return ComPtr<XmlProbe>::Adopt(new XmlProbe); }

// Asks for IXMLSerialize before the downcast, since static_cast has to start from the base
// XmlProbe really derives from. The cast checks nothing, so object has to be a probe. The pointer
// carries no reference, because the ComPtr releases its own on return: the caller keeps object
// alive.
XmlProbe* AsProbe(IUnknown* object)
{
    ComPtr<IXMLSerialize> serialize = QueryTo<IXMLSerialize>(object);
    return static_cast<XmlProbe*>(serialize.Get());
}

// A save that fails is noted as a test failure and gives an empty text; EXPECT does not end the
// calling test.
std::wstring WriteDocument(IUnknown* object, const wchar_t* space = c_xml_ns_tovi)
{
    BString xml;
    EXPECT_EQ(SaveAsXmlString(object, L"Probe", &xml, space), S_OK);
    return xml ? std::wstring(xml) : std::wstring();
}

// Answers null when reading made no object. The probe is kept alive by *back alone, so the caller
// has to hold on to back for as long as it uses the pointer.
XmlProbe* ProbeRoundTrip(IUnknown* object, ComPtr<IUnknown>* back, const wchar_t* space = c_xml_ns_tovi)
{
    const std::wstring xml = WriteDocument(object, space);
    // For the message each wide character is cut down to a char, so text beyond ASCII looks
    // garbled there. The comparison is not touched by this.
    EXPECT_EQ(ReadXmlDocument(xml.c_str(), back), S_OK) << std::string(xml.begin(), xml.end());
    return *back ? AsProbe(back->Get()) : nullptr;
}

// ---- Round trips ------------------------------------------------------------------------------

TEST(XmlSerializer, ObjectsComeBackWithEveryElement)
{
    ComPtr<XmlProbe> probe = NewProbe();
    probe->count = -42;
    // 0.1 has no exact binary form, so the plain equality below holds just when the text carries
    // enough digits to give the same double again.
    probe->ratio = 0.1;
    // Holds what a trip through XML may change: markup characters, both kinds of quotes, a
    // character beyond the basic plane, and blanks at the end. The CR LF is the hardest, because a
    // parser turns a literal one into a single LF, so it has to be written in escaped form to
    // survive.
    probe->label = L"a<b> & \"c\" 'd' \u00e9\U0001F600 \r\n  spaced  ";
    probe->flag = VARIANT_TRUE;
    probe->value = Variant(L"text");
    ComPtr<XmlProbe> nested = NewProbe();
    nested->count = 7;
    probe->child = ComPtr<IUnknown>(static_cast<IXMLSerialize*>(nested.Get()));

    ComPtr<IUnknown> back;
    XmlProbe* read = ProbeRoundTrip(static_cast<IXMLSerialize*>(probe.Get()), &back);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->count, -42);
    EXPECT_EQ(read->ratio, 0.1);
    EXPECT_EQ(read->label, probe->label);
    EXPECT_EQ(read->flag, VARIANT_TRUE);
    EXPECT_EQ(read->value.vt, VT_BSTR);
    EXPECT_STREQ(read->value.bstrVal, L"text");
    XmlProbe* readChild = AsProbe(read->child.Get());
    ASSERT_NE(readChild, nullptr);
    EXPECT_EQ(readChild->count, 7);
    EXPECT_FALSE(readChild->child);  // written as an element without object
}

// Sets the type and lets set fill in the matching member. A string or object that set puts in
// belongs to the VARIANT answered, and the caller has to clear it.
VARIANT Make(VARTYPE vt, void (*set)(VARIANT&))
{
    VARIANT value;
    VariantInit(&value);
    value.vt = vt;
    set(value);
    return value;
}

// The array starts at index 0, and SafeArrayPutElement copies the byte it is pointed to, so
// nothing refers to the vector afterwards. An empty list gives an array of no elements.
VARIANT ByteArray(std::vector<BYTE> bytes)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    for (LONG i = 0; i < static_cast<LONG>(bytes.size()); ++i)
        SafeArrayPutElement(value.parray, &i, &bytes[i]);
    return value;
}

// Turns a value into text so that two variants can be compared by content: ByteArray({0, 255})
// becomes "bytes 0 255". Objects are told apart by their presence alone, as the one read back is
// another object than the one written.
std::wstring Describe(const VARIANT& value)
{
    if (value.vt == (VT_ARRAY | VT_UI1)) {
        std::wstring text = L"bytes";
        for (ULONG i = 0; i < value.parray->rgsabound[0].cElements; ++i)
            text += L" " + std::to_wstring(static_cast<const BYTE*>(value.parray->pvData)[i]);
        return text;
    }
    if (value.vt == VT_UNKNOWN)
        return value.punkVal ? L"object" : L"no object";
    // NaN is unequal to itself, so it gets a text of its own, and this does not hang on how the
    // conversion below would spell it.
    if (value.vt == VT_R8 && std::isnan(value.dblVal))
        return L"NaN";
    Variant text;
    // Empty, null and values without a text share the dash; the caller compares vt as well to tell
    // them apart.
    if (value.vt == VT_EMPTY || value.vt == VT_NULL || FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
        return L"-";
    return text.bstrVal ? text.bstrVal : L"";
}

TEST(XmlSerializer, VariantValuesComeBackWithTheirType)
{
    // Largely the ends of each type's range. The lowest VT_I8 is computed because its digits
    // without the sign do not fit a long long. Arrays of 0 to 4 bytes meet each padding of base64,
    // and 251, 252, 253 have the bits 111110 111111 110011 111101, which gives "+/z9" with both
    // characters that are neither letter nor digit.
    const VARIANT cases[] = {
        Make(VT_EMPTY, [](VARIANT&) {}),
        Make(VT_NULL, [](VARIANT&) {}),
        Make(VT_I1, [](VARIANT& v) { v.cVal = -5; }),
        Make(VT_UI1, [](VARIANT& v) { v.bVal = 200; }),
        Make(VT_I2, [](VARIANT& v) { v.iVal = -32768; }),
        Make(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; }),
        Make(VT_I4, [](VARIANT& v) { v.lVal = 2147483647; }),
        Make(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }),
        Make(VT_I8, [](VARIANT& v) { v.llVal = -9223372036854775807LL - 1; }),
        Make(VT_UI8, [](VARIANT& v) { v.ullVal = 18446744073709551615ULL; }),
        Make(VT_R4, [](VARIANT& v) { v.fltVal = 1.25e-7f; }),
        Make(VT_R8, [](VARIANT& v) { v.dblVal = -0.0; }),
        Make(VT_R8, [](VARIANT& v) { v.dblVal = 1.7976931348623157e308; }),
        Make(VT_R8, [](VARIANT& v) { v.dblVal = std::nan(""); }),
        Make(VT_R8, [](VARIANT& v) { v.dblVal = -HUGE_VAL; }),
        Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }),
        Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }),
        Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(L""); }),
        Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(L"  <&> \t "); }),
        ByteArray({}),
        ByteArray({0}),
        ByteArray({0, 255}),
        ByteArray({1, 2, 3}),
        ByteArray({251, 252, 253, 254}),
        Make(VT_UNKNOWN, [](VARIANT& v) { v.punkVal = nullptr; }),
        Make(VT_UNKNOWN, [](VARIANT& v) { v.punkVal = static_cast<IXMLSerialize*>(new XmlProbe); }),
    };
    for (const VARIANT& value : cases) {
        ComPtr<XmlProbe> probe = NewProbe();
        probe->value.Clear();
        // A deep copy, so the probe and the table each own their string, array or reference and
        // can release it on their own.
        ASSERT_EQ(VariantCopy(&probe->value, &value), S_OK);
        ComPtr<IUnknown> back;
        XmlProbe* read = ProbeRoundTrip(static_cast<IXMLSerialize*>(probe.Get()), &back);
        ASSERT_NE(read, nullptr);
        // The type needs its own check, since Describe gives the same "200" for a byte and for a
        // long.
        EXPECT_EQ(read->value.vt, value.vt) << Describe(value);
        EXPECT_EQ(Describe(read->value), Describe(value));
    }
    // VARIANT has no destructor, so the strings, arrays and the object in the table are released
    // here.
    for (const VARIANT& value : cases)
        VariantClear(const_cast<VARIANT*>(&value));
}

TEST(XmlSerializer, TheDocumentCarriesItsNamespaceAndTheTypes)
{
    ComPtr<XmlProbe> probe = NewProbe();
    probe->count = 3;
    ComPtr<XmlProbe> foreign = NewProbe();
    foreign->typeNamespace = L"urn:other";
    probe->child = ComPtr<IUnknown>(static_cast<IXMLSerialize*>(foreign.Get()));

    const std::wstring xml = WriteDocument(static_cast<IXMLSerialize*>(probe.Get()), L"urn:doc");
    EXPECT_EQ(probe->documentNamespace, L"urn:doc");
    EXPECT_EQ(foreign->documentNamespace, L"urn:doc");
    // The outer probe takes the prefix typens, bound to the document's namespace, while the
    // foreign type gets the new prefix ns1. The nil Child is that of foreign, which has no child
    // itself.
    for (const wchar_t* fragment : {LR"(xmlns:typens="urn:doc")", LR"(xsi:type="typens:XmlProbe")",
                                 LR"(<Count xsi:type="xs:int">3</Count>)", LR"(xmlns:ns1="urn:other")",
                                 LR"(xsi:type="ns1:XmlProbe")", LR"(<Child xsi:nil="true"/>)"})
        EXPECT_NE(xml.find(fragment), std::wstring::npos) << std::string(xml.begin(), xml.end());

    ComPtr<IUnknown> back;
    ASSERT_EQ(ReadXmlDocument(xml.c_str(), &back), S_OK);
    XmlProbe* read = AsProbe(back.Get());
    EXPECT_EQ(read->documentNamespace, L"urn:doc");
    // The probe left its type namespace empty, so Serialize wrote the document's, and that is what
    // comes back.
    EXPECT_EQ(read->typeNamespace, L"urn:doc");
    EXPECT_EQ(AsProbe(read->child.Get())->typeNamespace, L"urn:other");
    EXPECT_EQ(AsProbe(read->child.Get())->documentNamespace, L"urn:doc");
}

TEST(XmlSerializer, NamespacesFollowTheDocumentVersion)
{
    // Versions outside the known range go to the nearest end: -1 gives the namespace of 0, and 99
    // that of 8.
    const struct {
        LONG version;
        const wchar_t* space;
    } cases[] = {{-1, c_xml_ns_tovi_10},
                 {0, c_xml_ns_tovi_10},
                 {4, L"http://schemas.tovi.dev/gravon/1.4"},
                 {8, c_xml_ns_tovi},
                 {99, c_xml_ns_tovi}};
    for (const auto& c : cases)
        EXPECT_STREQ(XmlNamespaceUtil::MapVersionToNamespace(c.version), c.space) << c.version;
    // The cast compares the pointer itself: without data the answer is a null BSTR, not an empty
    // text.
    EXPECT_EQ(static_cast<BSTR>(XmlNamespaceUtil::GetDocumentNamespace(nullptr)), nullptr);
}

TEST(XmlSerializer, FilesHoldTheSameDocument)
{
    ComPtr<XmlProbe> probe = NewProbe();
    probe->label = L"on disk";
    // mkstemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. It also creates the file, so the save below goes over an
    // existing empty one.
    char path[] = "/tmp/xml-serializer-XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    // The range leaves out the terminating zero, which would otherwise become part of the wide
    // path.
    const std::wstring widePath(path, path + sizeof(path) - 1);
    ASSERT_EQ(SaveAsXmlFile(static_cast<IXMLSerialize*>(probe.Get()), L"Probe", widePath.c_str()), S_OK);

    auto stream = Create<IXMLStream>(CLSID_XMLStream);
    ASSERT_EQ(stream->LoadFromFile(widePath.c_str()), S_OK);
    auto reader = Create<IXMLReader>(CLSID_XMLReader);
    ASSERT_EQ(reader->ReadFrom(stream.As<IStream>().Get()), S_OK);
    ComPtr<IUnknown> back;
    ASSERT_EQ(Create<IXMLSerializer>(CLSID_TOVI_XMLSerializer)->ReadObject(reader.Get(), nullptr, 0, back.Put()),
              S_OK);
    EXPECT_EQ(AsProbe(back.Get())->label, L"on disk");
    std::remove(path);
    EXPECT_EQ(stream->LoadFromFile(widePath.c_str()), STG_E_FILENOTFOUND);
}

// ---- Type mapper ----------------------------------------------------------------------------------

TEST(XmlTypeMapper, MakesObjectsOfRegisteredTypes)
{
    auto mapper = Create<IXMLTypeMapper2>(CLSID_XMLTypeMapper);
    CLSID clsid = CLSID_NULL;
    EXPECT_EQ(mapper->FindClass(c_xml_ns_tovi, L"XmlProbe", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_XmlProbe);
    ComPtr<IUnknown> made;
    // The name alone finds the type here: a namespace nobody registered still gives a probe. The
    // name has to match in case, as "xmlprobe" shows, and a failed call leaves the pointer empty.
    EXPECT_EQ(mapper->CreateObject(L"any namespace", L"XmlProbe", made.Put()), S_OK);
    EXPECT_NE(AsProbe(made.Get()), nullptr);
    EXPECT_EQ(mapper->CreateObject(c_xml_ns_tovi, L"xmlprobe", made.Put()), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(made);
    EXPECT_EQ(mapper->FindClass(c_xml_ns_tovi, nullptr, &clsid), REGDB_E_CLASSNOTREG);

    TOVIRegisterXmlType(L"RenamedProbe", CLSID_NULL);
    TOVIRegisterXmlType(L"RenamedProbe", CLSID_XmlProbe);  // the later registration wins
    auto impl = mapper.As<IXMLTypeMapperImpl>();
    ASSERT_TRUE(impl);
    EXPECT_EQ(impl->CreateFunction(c_xml_ns_tovi, L"RenamedProbe", made.Put()), S_OK);
    EXPECT_TRUE(made);
    // Unknown arguments are no error: the answer is S_FALSE without an object, where an unknown
    // class gives a failure code.
    EXPECT_EQ(impl->CreateArguments(c_xml_ns_tovi, L"NoSuchArguments", made.Put()), S_FALSE);
    EXPECT_FALSE(made);
}

// ---- Hostile documents and refused writes ---------------------------------------------------------------

std::wstring Document(const std::wstring& body, const wchar_t* rootType = L"typens:XmlProbe")
{
    return LR"(<?xml version="1.0"?><Probe xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
           LR"(xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:typens="urn:t" xsi:type=")" +
           std::wstring(rootType) + L"\">" + body + L"</Probe>";
}

// Nests levels Child elements in one another below the root, collecting start and end tags side by
// side so that they balance. Deep(2) holds a Child within a Child.
std::wstring Deep(int levels)
{
    std::wstring open, close;
    for (int i = 0; i < levels; ++i) {
        open += L"<Child xsi:type=\"typens:XmlProbe\">";
        close += L"</Child>";
    }
    return Document(open + close);
}

TEST(XmlSerializer, HostileDocumentsGiveFailureCodes)
{
    // Ten levels of ten references each: a billion copies of the innermost text if expanded.
    std::wstring laughs = LR"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY e0 "lol">)";
    // Each level refers ten times to the one before it: e1 stands for ten copies of e0, e2 for a
    // hundred, and so on tenfold, while the document itself stays short.
    for (int level = 1; level <= 10; ++level) {
        laughs += L"<!ENTITY e" + std::to_wstring(level) + L" \"";
        for (int i = 0; i < 10; ++i)
            laughs += L"&e" + std::to_wstring(level - 1) + L";";
        laughs += L"\">";
    }
    laughs += L"]><r>&e10;</r>";
    const std::wstring external =
        LR"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]><r>&x;</r>)";
    // The codes tell the stages apart: text that is not accepted as XML gives E_INVALIDARG, a
    // value of the wrong form DISP_E_TYPEMISMATCH, one out of range DISP_E_OVERFLOW, as
    // 99999999999 is above the 2147483647 of a LONG. The cut at 60 characters falls inside the
    // root's start tag. 200 and 300 levels lie on either side of the depth limit without fixing
    // it.
    const struct {
        const char* sentence;
        std::wstring xml;
        HRESULT hr;
    } cases[] = {
        {"empty text", L"", E_INVALIDARG},
        {"no XML", L"not xml", E_INVALIDARG},
        {"truncated", Document(L"<Count>1</Count>").substr(0, 60), E_INVALIDARG},
        {"entity expansion", laughs, E_INVALIDARG},
        {"external entity", external, E_INVALIDARG},
        {"unknown top type", Document(L"", L"typens:Nobody"), REGDB_E_CLASSNOTREG},
        {"type with an unbound prefix", Document(L"", L"zz:XmlProbe"), S_OK},
        {"integer with trailing text", Document(LR"(<Count xsi:type="xs:int">12x</Count>)"), DISP_E_TYPEMISMATCH},
        {"integer too large", Document(L"<Count>99999999999</Count>"), DISP_E_OVERFLOW},
        {"integer holding elements", Document(L"<Count><a/></Count>"), DISP_E_TYPEMISMATCH},
        {"double spelled wrongly", Document(L"<Ratio>infinity</Ratio>"), DISP_E_TYPEMISMATCH},
        {"boolean spelled wrongly", Document(L"<Flag>yes</Flag>"), DISP_E_TYPEMISMATCH},
        {"byte out of range", Document(LR"(<Value xsi:type="xs:unsignedByte">300</Value>)"), DISP_E_OVERFLOW},
        {"bad base64", Document(LR"(<Value xsi:type="xs:base64Binary">@@==</Value>)"), DISP_E_TYPEMISMATCH},
        {"unknown schema type", Document(LR"(<Value xsi:type="xs:dateTime">2020-01-01</Value>)"),
         DISP_E_TYPEMISMATCH},
        {"plain value read as object", Document(LR"(<Child xsi:type="xs:int">1</Child>)"), DISP_E_TYPEMISMATCH},
        {"nested unknown type", Document(LR"(<Child xsi:type="typens:Nobody"/>)"), REGDB_E_CLASSNOTREG},
        {"200 levels", Deep(200), S_OK},
        {"300 levels", Deep(300), E_INVALIDARG},
    };
    for (const auto& c : cases) {
        ComPtr<IUnknown> object;
        EXPECT_EQ(ReadXmlDocument(c.xml.c_str(), &object), c.hr) << c.sentence;
        // Whatever stage fails, no half-read object may be handed out; with S_OK there has to be
        // one.
        EXPECT_EQ(static_cast<bool>(object), SUCCEEDED(c.hr)) << c.sentence;
    }
    // A root marked xsi:nil is the case where S_OK comes without an object, so success alone does
    // not tell a caller that it has one.
    ComPtr<IUnknown> none;
    EXPECT_EQ(ReadXmlDocument(LR"(<Probe xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:nil="true"/>)", &none),
              S_OK);
    EXPECT_FALSE(none);
}

TEST(XmlSerializer, RefusedWritesAnswerTheirCode)
{
    CountedObject notXml;
    const struct {
        const char* sentence;
        void (*prepare)(XmlProbe&, IUnknown* notXml);
        HRESULT hr;
    } cases[] = {
        {"a character XML cannot carry", [](XmlProbe& p, IUnknown*) { p.label = L"bell \x07"; }, E_INVALIDARG},
        {"a VARIANT type without XML form",
         [](XmlProbe& p, IUnknown*) {
             // Cleared before vt is overwritten, because Clear goes by vt to know what to release.
             p.value.Clear();
             p.value.vt = VT_DATE;
         },
         DISP_E_BADVARTYPE},
        {"a child without XML form", [](XmlProbe& p, IUnknown* o) { p.child = ComPtr<IUnknown>(o); }, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        ComPtr<XmlProbe> probe = NewProbe();
        c.prepare(*probe, &notXml);
        BString xml;
        EXPECT_EQ(SaveAsXmlString(static_cast<IXMLSerialize*>(probe.Get()), L"Probe", &xml), c.hr) << c.sentence;
        EXPECT_EQ(static_cast<BSTR>(xml), nullptr);
        // An object that goes on after the failure leaves no trace of the refused element.
        probe->ignoreFailures = true;
        ASSERT_EQ(SaveAsXmlString(static_cast<IXMLSerialize*>(probe.Get()), L"Probe", &xml), S_OK) << c.sentence;
        ComPtr<IUnknown> back;
        EXPECT_EQ(ReadXmlDocument(xml, &back), S_OK) << c.sentence;
    }
    // One object serves all cases, so a count back at 1 shows that the probes and the refused
    // saves have given up their references.
    EXPECT_EQ(notXml.references, 1);

    ComPtr<XmlProbe> probe = NewProbe();
    BString xml;
    // An XML name may neither start with a digit nor hold a blank.
    EXPECT_EQ(SaveAsXmlString(static_cast<IXMLSerialize*>(probe.Get()), L"1 bad name", &xml), E_INVALIDARG);
    EXPECT_EQ(SaveAsXmlString(nullptr, L"Probe", &xml), E_POINTER);
    EXPECT_EQ(SaveAsXmlString(static_cast<IXMLSerialize*>(probe.Get()), L"Probe", nullptr), E_POINTER);

    // A cycle of objects stops at the depth limit instead of overflowing the stack.
    probe->child = ComPtr<IUnknown>(static_cast<IXMLSerialize*>(probe.Get()));
    EXPECT_EQ(SaveAsXmlString(static_cast<IXMLSerialize*>(probe.Get()), L"Probe", &xml), E_FAIL);
    // Breaks the cycle again: a probe that holds a reference to itself would never be released.
    probe->child = nullptr;
}

TEST(XmlSerializer, ReaderAndSerializerCheckTheirArguments)
{
    auto reader = Create<IXMLReader>(CLSID_XMLReader);
    auto serializer = Create<IXMLSerializer>(CLSID_TOVI_XMLSerializer);
    ComPtr<IUnknown> object;
    // The reader has not been given a stream yet, which is a wrong state and not a wrong argument,
    // hence a code of its own.
    EXPECT_EQ(serializer->ReadObject(reader.Get(), nullptr, 0, object.Put()), E_UNEXPECTED);
    EXPECT_EQ(serializer->ReadObject(nullptr, nullptr, 0, object.Put()), E_POINTER);
    EXPECT_EQ(serializer->ReadObject(reader.Get(), reader.Get(), 0, object.Put()), E_INVALIDARG);
    EXPECT_EQ(serializer->ReadObject(reader.Get(), nullptr, 1, object.Put()), E_INVALIDARG);
    EXPECT_EQ(reader->ReadFrom(nullptr), E_POINTER);
    EXPECT_EQ(Create<IXMLStream>(CLSID_XMLStream)->LoadFromString(nullptr), E_POINTER);
}

// ---- The persisted-object wrapper ----------------------------------------------------------------

TEST(XmlPersistedObject, CarriesAnObjectWithoutXmlFormThroughTheDocument)
{
    auto envelope = Create<IEnvelope>(CLSID_Envelope);
    ASSERT_EQ(envelope->PutCoords(1, 2, 3, 4.5), S_OK);
    // Runs once with an object and once with none, as the wrapper has to keep the two apart
    // through the document.
    for (IUnknown* carried : {static_cast<IUnknown*>(envelope.Get()), static_cast<IUnknown*>(nullptr)}) {
        auto wrapper = Create<IXMLPersistedObject>(CLSID_XMLPersistedObject);
        ASSERT_EQ(wrapper->putref_Object(carried), S_OK);
        BString xml;
        ASSERT_EQ(SaveAsXmlString(wrapper.Get(), L"Wrapped", &xml), S_OK);
        ComPtr<IUnknown> back;
        ASSERT_EQ(ReadXmlDocument(xml, &back), S_OK);
        ComPtr<IXMLPersistedObject> read = back.As<IXMLPersistedObject>();
        ASSERT_TRUE(read);
        ComPtr<IUnknown> object;
        ASSERT_EQ(read->get_Object(object.Put()), S_OK);
        ASSERT_EQ(static_cast<bool>(object), carried != nullptr);
        if (!object)
            continue;
        double bounds[4] = {};
        ASSERT_EQ(object.As<IEnvelope>()->QueryCoords(&bounds[0], &bounds[1], &bounds[2], &bounds[3]), S_OK);
        EXPECT_EQ(bounds[3], 4.5);
    }

    const struct {
        const char* sentence;
        const wchar_t* element;
    } refusals[] = {
        {"bytes that are no record", LR"(<Object xsi:type="xs:base64Binary">AAECAwQFBgcICQoLDA0ODxAREhM=</Object>)"},
        {"text instead of bytes", LR"(<Object xsi:type="xs:string">AAEC</Object>)"},
    };
    // The root names the wrapper's type, so the wrapper is the object being read when its Object
    // element is refused. It must not come back without its content.
    for (const auto& r : refusals) {
        ComPtr<IUnknown> back;
        EXPECT_TRUE(FAILED(ReadXmlDocument(Document(r.element, L"typens:XMLPersistedObject").c_str(), &back)))
            << r.sentence;
        EXPECT_FALSE(back) << r.sentence;
    }
}

// ---- Pixel type texts ----------------------------------------------------------------------------------

TEST(PixelTypeXml, TextsReadBackToTheirCodes)
{
    // Codes -1 to 14 survive both conversions. From 15 on this test expects just "Unknown" for 15
    // itself; a text that names no type, or a null one, reads as -1, and case is ignored on
    // reading.
    for (LONG code = -1; code <= 14; ++code)
        EXPECT_EQ(ConvertXMLStringToPixelType(ConvertPixelTypeToXMLString(code)), code) << code;
    EXPECT_STREQ(ConvertPixelTypeToXMLString(9), L"F32");
    EXPECT_STREQ(ConvertPixelTypeToXMLString(15), L"Unknown");
    EXPECT_EQ(ConvertXMLStringToPixelType(L"f32"), 9);
    EXPECT_EQ(ConvertXMLStringToPixelType(L"float"), -1);
    EXPECT_EQ(ConvertXMLStringToPixelType(nullptr), -1);
}

}  // namespace
