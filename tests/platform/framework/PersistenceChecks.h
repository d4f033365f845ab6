// Checks every persistable value object of the platform passes: its record reads back into an
// object that saves the same bytes, its XML document reads back into an object that saves the
// same bytes, and its data cut short anywhere fails to load without changing the object it was
// loaded into.
#pragma once

#include "interfaces/system.h"
#include "platform/win/combase.h"
#include "platform/framework/BString.h"
#include "platform/framework/xml/XMLSerializer.h"
#include "tests/platform/TestSupport.h"
#include "tests/platform/framework/StreamTestObjects.h"
#include "tests/platform/framework/XmlDocument.h"

#include <gtest/gtest.h>

#include <cstring>

// The object's record (SaveObject at the newest document version).
inline std::vector<BYTE> RecordOf(IUnknown* object)
{
    auto stream = StreamOf({});
    EXPECT_EQ(SaveObject(object, stream.Get(), FALSE), S_OK);
    return ContentOf(stream.Get());
}

// Loads the object's record into a new object, which must consume the whole record and save the
// same bytes again. Answers the new object.
inline ComPtr<IUnknown> RoundTrip(IUnknown* object)
{
    const std::vector<BYTE> record = RecordOf(object);
    auto stream = StreamOf(record);
    ComPtr<IUnknown> copy;
    EXPECT_EQ(LoadObject(copy.PutVoid(), IID_IUnknown, stream.Get()), S_OK);
    EXPECT_EQ(PositionOf(stream.Get()), record.size());
    EXPECT_TRUE(copy);
    if (copy) {
        EXPECT_EQ(RecordOf(copy.Get()), record);
    }
    return copy;
}

template <class I>
ComPtr<I> RoundTripAs(IUnknown* object)
{
    return RoundTrip(object).template As<I>();
}

// Writes the object as an XML document and reads it back through the platform's reader: the
// object read must save the same stream bytes as the original. Answers it.
inline ComPtr<IUnknown> XmlRoundTrip(IUnknown* object)
{
    BString xml;
    EXPECT_EQ(SaveAsXmlString(object, L"Value", &xml), S_OK);
    ComPtr<IUnknown> copy;
    EXPECT_EQ(ReadXmlDocument(xml, &copy), S_OK) << static_cast<BSTR>(xml);
    EXPECT_TRUE(copy);
    if (copy) {
        EXPECT_EQ(RecordOf(copy.Get()), RecordOf(object)) << static_cast<BSTR>(xml);
    }
    return copy;
}

// Feeds every proper prefix of the object's own data (its record without CLSID and length) to
// the Load of a new object of its class: each must fail and leave the new object as it was.
inline void ExpectTruncatedDataFails(IUnknown* object)
{
    const std::vector<BYTE> record = RecordOf(object);
    ASSERT_GE(record.size(), 20u);
    CLSID clsid{};
    std::memcpy(&clsid, record.data(), sizeof(clsid));
    for (size_t length = 0; length + 20 < record.size(); ++length) {
        ComPtr<IPersistStream> target;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream, target.PutVoid()), S_OK);
        const std::vector<BYTE> before = RecordOf(target.Get());
        auto stream = StreamOf(std::vector<BYTE>(record.begin() + 20, record.begin() + 20 + length));
        EXPECT_TRUE(FAILED(target->Load(stream.Get()))) << "data cut at " << length;
        EXPECT_EQ(RecordOf(target.Get()), before) << "data cut at " << length;
    }
}

// Loads data (an object's own data, without CLSID and length) into a new object of clsid.
inline HRESULT LoadData(REFCLSID clsid, const std::vector<BYTE>& data)
{
    ComPtr<IPersistStream> target;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream, target.PutVoid());
    if (FAILED(hr))
        return hr;
    auto stream = StreamOf(data);
    return target->Load(stream.Get());
}
