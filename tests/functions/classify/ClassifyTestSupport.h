// Classifier definitions built in the tests (ClassifierDefinitionJson.h) as JSON objects the reader
// takes.
#pragma once

#include "functions/classify/ClassifierDefinition.h"
#include "interfaces/json.h"
#include "platform/win/winbase.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"
#include "tests/functions/classify/ClassifierDefinitionJson.h"

inline ComPtr<IJSONObject> ToJsonObject(const Json& json)
{
    const std::string text = json.dump();
    auto object = Create<IJSONObject>(CLSID_JSONObject);
    EXPECT_EQ(S_OK, object->Parse(Utf8ToWide(text.data(), text.size()).c_str()));
    return object;
}

// A definition as the classify function reads it, the reading expected to succeed.
inline ClassifierDefinition Read(const Json& definition)
{
    ClassifierDefinition read;
    EXPECT_EQ(S_OK, read.ReadDefinition(ToJsonObject(Document(definition)).Get()));
    return read;
}
