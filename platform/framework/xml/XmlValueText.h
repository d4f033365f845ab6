// The text forms of plain values in the platform's XML documents: XML Schema's lexical forms of
// numbers and booleans, and base64 for bytes. Parsers take the whole text (surrounding XML white
// space allowed) and refuse anything else.
#pragma once

#include "platform/win/oleauto.h"

#include <cstdint>
#include <optional>
#include <string>

// Shortest text that reads back to the same double; "INF", "-INF" and "NaN" for the others.
std::string XmlDoubleText(double value);

// Reads of an element's text: S_OK, DISP_E_TYPEMISMATCH for text of another form, DISP_E_OVERFLOW
// for an integer beyond 32 bits, E_OUTOFMEMORY.
HRESULT XmlReadLong(const std::string& text, LONG* value);
HRESULT XmlReadDouble(const std::string& text, double* value);
HRESULT XmlReadBoolean(const std::string& text, VARIANT_BOOL* value);
HRESULT XmlReadString(const std::string& text, BSTR* value);

// Plain VARIANT values as elements typed with XML Schema types: the integer types, VT_R4, VT_R8,
// VT_BOOL, VT_BSTR and byte arrays (base64). The schema type name of a VARIANT type (NULL when it
// has none), and back.
const char* XmlSchemaTypeName(VARTYPE vt);
std::optional<VARTYPE> XmlSchemaType(const std::string& name);
// The text of a plain value; throws E_INVALIDARG for text XML cannot carry and DISP_E_BADVARTYPE
// for an array that is not one-dimensional.
std::string XmlValueText(const VARIANT& value);
// A plain value of type vt read from text; throws as the reads answer.
VARIANT XmlParseValue(VARTYPE vt, const std::string& text);
