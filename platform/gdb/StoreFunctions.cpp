#include "platform/gdb/StoreFunctions.h"

#include "platform/win/winbase.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace store {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The first position of needle in text (Knuth-Morris-Pratt), npos when there is none.
size_t FindFirst(std::string_view text, std::string_view needle)
{
    if (needle.empty())
        return 0;
    std::vector<size_t> border(needle.size(), 0);
    for (size_t i = 1, k = 0; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k])
            k = border[k - 1];
        if (needle[i] == needle[k])
            ++k;
        border[i] = k;
    }
    for (size_t i = 0, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != needle[k])
            k = border[k - 1];
        if (text[i] == needle[k])
            ++k;
        if (k == needle.size())
            return i + 1 - needle.size();
    }
    return std::string_view::npos;
}

// The bytes of a value that is not NULL, as text or blob; false when SQLite ran out of memory
// converting it.
bool ReadBytes(sqlite3_value* value, bool asBlob, std::string_view* bytes)
{
    const void* data = asBlob ? sqlite3_value_blob(value) : static_cast<const void*>(sqlite3_value_text(value));
    const auto size = static_cast<size_t>(sqlite3_value_bytes(value));
    *bytes = data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
    return data || (asBlob && size == 0);
}

// instr(text, needle): the 1-based position of the first needle in text, in bytes when both are
// blobs and in characters otherwise; 0 when there is none, NULL when either is NULL.
void Instr(sqlite3_context* context, int, sqlite3_value** arguments)
{
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL || sqlite3_value_type(arguments[1]) == SQLITE_NULL)
        return;
    const bool blobs =
        sqlite3_value_type(arguments[0]) == SQLITE_BLOB && sqlite3_value_type(arguments[1]) == SQLITE_BLOB;
    std::string_view text;
    std::string_view needle;
    if (!ReadBytes(arguments[0], blobs, &text) || !ReadBytes(arguments[1], blobs, &needle)) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const size_t found = FindFirst(text, needle);
    if (found == std::string_view::npos) {
        sqlite3_result_int64(context, 0);
        return;
    }
    const auto units = blobs ? found
                             : static_cast<size_t>(std::count_if(text.begin(), text.begin() + static_cast<ptrdiff_t>(found),
                                                                 [](char c) { return !IsContinuation(static_cast<unsigned char>(c)); }));
    sqlite3_result_int64(context, static_cast<sqlite3_int64>(units) + 1);
}

// A character of UTF-8 text as one number (its bytes, at most four), so that a set of them is a
// sorted vector.
uint64_t CharacterKey(std::string_view character)
{
    uint64_t key = character.size();
    for (char c : character)
        key = (key << 8) | static_cast<unsigned char>(c);
    return key;
}

size_t CharacterEnd(std::string_view text, size_t begin)
{
    size_t end = begin + 1;
    while (end < text.size() && IsContinuation(static_cast<unsigned char>(text[end])))
        ++end;
    return end;
}

size_t CharacterBegin(std::string_view text, size_t end)
{
    size_t begin = end - 1;
    while (begin > 0 && IsContinuation(static_cast<unsigned char>(text[begin])))
        --begin;
    return begin;
}

enum TrimSides { c_trimLeft = 1, c_trimRight = 2 };

// ltrim, rtrim, trim(text[, characters]): text without the characters (a space by default) at
// its start, its end or both; NULL when either is NULL.
void Trim(sqlite3_context* context, int count, sqlite3_value** arguments)
{
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL || (count == 2 && sqlite3_value_type(arguments[1]) == SQLITE_NULL))
        return;
    std::string_view text;
    std::string_view characters(" ");
    if (!ReadBytes(arguments[0], false, &text) || (count == 2 && !ReadBytes(arguments[1], false, &characters))) {
        sqlite3_result_error_nomem(context);
        return;
    }
    std::vector<uint64_t> set;
    for (size_t i = 0; i < characters.size();) {
        const size_t end = CharacterEnd(characters, i);
        set.push_back(CharacterKey(characters.substr(i, end - i)));
        i = end;
    }
    std::sort(set.begin(), set.end());
    const auto inSet = [&](std::string_view character) {
        return std::binary_search(set.begin(), set.end(), CharacterKey(character));
    };
    const auto sides = reinterpret_cast<intptr_t>(sqlite3_user_data(context));
    size_t begin = 0;
    size_t end = text.size();
    if (sides & c_trimLeft)
        while (begin < end) {
            const size_t next = CharacterEnd(text, begin);
            if (!inSet(text.substr(begin, next - begin)))
                break;
            begin = next;
        }
    if (sides & c_trimRight)
        while (end > begin) {
            const size_t previous = CharacterBegin(text, end);
            if (!inSet(text.substr(previous, end - previous)))
                break;
            end = previous;
        }
    sqlite3_result_text64(context, text.data() + begin, end - begin, SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

void RegisterLinearTextFunctions(sqlite3* connection)
{
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    struct Registration {
        const char* name;
        int arguments;
        void (*function)(sqlite3_context*, int, sqlite3_value**);
        intptr_t sides;
    };
    const Registration registrations[] = {
        {"instr", 2, Instr, 0},
        {"ltrim", 1, Trim, c_trimLeft},  {"ltrim", 2, Trim, c_trimLeft},
        {"rtrim", 1, Trim, c_trimRight}, {"rtrim", 2, Trim, c_trimRight},
        {"trim", 1, Trim, c_trimLeft | c_trimRight}, {"trim", 2, Trim, c_trimLeft | c_trimRight},
    };
    for (const Registration& r : registrations)
        if (sqlite3_create_function_v2(connection, r.name, r.arguments, flags, reinterpret_cast<void*>(r.sides),
                                       r.function, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw E_FAIL;
}

}  // namespace store
