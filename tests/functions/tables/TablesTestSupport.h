// What the remap, selection and table function tests share: value arrays, tables in the in-memory
// workspace, and the numpy oracle run on the GeoTIFFs the tests write.
#pragma once

#include "interfaces/gdb.h"
#include "interfaces/remap.h"
#include "platform/framework/BString.h"
#include "platform/framework/Variant.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tables_test {

inline ComPtr<IDoubleArray> Doubles(const std::vector<double>& values)
{
    auto array = Create<IDoubleArray>(CLSID_DoubleArray);
    for (double value : values)
        array->Add(value);
    return array;
}

struct FieldDefinition {
    const wchar_t* name;
    toviFieldType type;
};

// A new table of the fields in a new in-memory workspace, filled with rows of values for fields
// 1, 2, ... (field 0 is the object ID).
inline ComPtr<ITable> InMemoryTable(const std::vector<FieldDefinition>& definitions,
                                    const std::vector<std::vector<Variant>>& rows)
{
    auto factory = Create<IWorkspaceFactory>(CLSID_InMemoryWorkspaceFactory);
    ComPtr<IWorkspaceName> name;
    EXPECT_EQ(S_OK, factory->Create(nullptr, BString(L"MyInMemWs"), nullptr, 0, name.Put()));
    ComPtr<IUnknown> workspace;
    EXPECT_EQ(S_OK, name.As<IName>()->Open(workspace.Put()));
    auto fields = Create<IFieldsEdit>(CLSID_Fields);
    auto oid = Create<IFieldEdit>(CLSID_Field);
    oid->put_Name(BString(L"OID"));
    oid->put_Type(toviFieldTypeOID);
    fields->AddField(oid.As<IField>().Get());
    for (const FieldDefinition& definition : definitions) {
        auto field = Create<IFieldEdit>(CLSID_Field);
        field->put_Name(BString(definition.name));
        field->put_Type(definition.type);
        fields->AddField(field.As<IField>().Get());
    }
    ComPtr<ITable> table;
    EXPECT_EQ(S_OK, workspace.As<IFeatureWorkspace>()->CreateTable(BString(L"Remap"), fields.As<IFields>().Get(),
                                                                   nullptr, nullptr, nullptr, table.Put()));
    ComPtr<ICursor> cursor;
    EXPECT_EQ(S_OK, table->Insert(VARIANT_TRUE, cursor.Put()));
    for (const auto& values : rows) {
        ComPtr<IRowBuffer> buffer;
        EXPECT_EQ(S_OK, table->CreateRowBuffer(buffer.Put()));
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(S_OK, buffer->put_Value(static_cast<LONG>(i + 1), values[i]));
        Variant id;
        EXPECT_EQ(S_OK, cursor->InsertRow(buffer.Get(), &id));
    }
    EXPECT_EQ(S_OK, cursor->Flush());
    return table;
}

// Runs a Python script with numpy and GDAL (Debian's interpreter) on arguments; the script writes
// little-endian doubles to the file named by its last argument, which comes back (NaN: invalid).
inline std::vector<double> RunNumpy(const TestFolder& folder, const std::string& script, const std::string& arguments)
{
    const std::string scriptPath = Narrow(folder.File(L"oracle.py")), outPath = Narrow(folder.File(L"oracle.f64"));
    std::ofstream(scriptPath) << script;
    const std::string command = "/usr/bin/python3.11 '" + scriptPath + "' " + arguments + " '" + outPath + "'";
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    std::ifstream in(outPath, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> values(bytes.size() / sizeof(double));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    return values;
}

}  // namespace tables_test
