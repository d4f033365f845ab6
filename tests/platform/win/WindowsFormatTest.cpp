/*
 * Checks three formatters that follow Windows rules: FormatWindows for printf directives,
 * wsprintfW with its fixed limit, and FormatMessageW with numbered inserts. The directive rows
 * each hold a closure that formats and the text it must give. The message tests go through the
 * variadic helper Message, which lets the function allocate the result, except where a caller's
 * buffer, an argument array or a failure is the point.
 */
#include "platform/win/winbase.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {
struct FormatCase {
    const char* name;
    // A closure, because each row passes a different number and kind of variadic arguments, which
    // a plain field could not hold.
    std::function<std::wstring()> format;
    const wchar_t* expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }


class WindowsFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(WindowsFormat, FollowsWindowsWidePrintfRules)
{
    EXPECT_EQ(GetParam().format(), GetParam().expected);
}

// Neither buffer has a terminator, so the precision must stop the reading after three characters;
// looking for the end first would run past the array.
const char unterminated[3] = {'a', 'b', 'c'};
const wchar_t unterminatedWide[3] = {L'x', L'y', L'z'};

// Argument sizes follow Windows, where long has 32 bits: %ld takes a LONG and only the I64 and ll
// forms take 64 bits. A wrong size would show in the next argument too, which is why the %lX row
// ends with a plain 9. With %hd, 70000 keeps its low 16 bits: 70000 - 65536 = 4464.
INSTANTIATE_TEST_SUITE_P(
    Directives, WindowsFormat,
    testing::Values(
        FormatCase{"s is wide", [] { return FormatWindows(L"[%s]", L"wide"); }, L"[wide]"},
        FormatCase{"ls, lS and ws are wide",
                   [] { return FormatWindows(L"%ls %lS %ws", L"a", L"b", L"c"); }, L"a b c"},
        FormatCase{"S and hs are narrow", [] { return FormatWindows(L"%S %hs", "x", "y"); }, L"x y"},
        FormatCase{"narrow text is UTF-8", [] { return FormatWindows(L"%S", "caf\xC3\xA9"); }, L"caf\u00E9"},
        FormatCase{"c is wide and C narrow", [] { return FormatWindows(L"%c%C", L'\u00E9', 'z'); }, L"\u00E9z"},
        FormatCase{"NULL text", [] { return FormatWindows(L"%s|%.2S", nullptr, nullptr); }, L"(null)|(n"},
        FormatCase{"precision stops inside an unterminated buffer",
                   [] { return FormatWindows(L"%.3S %.3s", unterminated, unterminatedWide); }, L"abc xyz"},
        FormatCase{"d takes 32 bits", [] { return FormatWindows(L"%d %i", -5, 2147483647); }, L"-5 2147483647"},
        FormatCase{"ld and lX take 32 bits",
                   [] { return FormatWindows(L"%ld %lX %d", LONG(-2147483647 - 1), E_INVALIDARG, 9); },
                   L"-2147483648 80070057 9"},
        FormatCase{"u and x of a negative 32-bit value", [] { return FormatWindows(L"%u %x", -1, -1); },
                   L"4294967295 ffffffff"},
        FormatCase{"I64d, lld and I64X take 64 bits",
                   [] { return FormatWindows(L"%I64d %lld %I64X", LONGLONG(-1) << 40, 1LL << 62, ~0ULL); },
                   L"-1099511627776 4611686018427387904 FFFFFFFFFFFFFFFF"},
        FormatCase{"hd narrows to 16 bits", [] { return FormatWindows(L"%hd %hu", 70000, -1); }, L"4464 65535"},
        FormatCase{"width, left and zero padding", [] { return FormatWindows(L"%5d|%-5d|%05d|%+d", 42, 42, 42, 42); },
                   L"   42|42   |00042|+42"},
        FormatCase{"width and precision of text", [] { return FormatWindows(L"[%6.3s][%-4s]", L"abcdef", L"ab"); },
                   L"[   abc][ab  ]"},
        FormatCase{"star width and precision", [] { return FormatWindows(L"[%*d][%.*f]", 4, 7, 2, 3.14159); },
                   L"[   7][3.14]"},
        FormatCase{"negative star width justifies left", [] { return FormatWindows(L"[%*d]", -4, 7); }, L"[7   ]"},
        FormatCase{"floating point", [] { return FormatWindows(L"%f %.2e %g %G", 2.5, 12345.678, 0.0001, 1e20); },
                   L"2.500000 1.23e+04 0.0001 1E+20"},
        FormatCase{"percent", [] { return FormatWindows(L"100%% %d%%", 5); }, L"100% 5%"},
        FormatCase{"pointer as all its hex digits",
                   [] { return FormatWindows(L"%p", reinterpret_cast<void*>(uintptr_t{0x12ab})); },
                   L"00000000000012AB"},
        FormatCase{"unknown directive is kept and takes no argument",
                   [] { return FormatWindows(L"%k %n %d", 5); }, L"%k %n 5"},
        FormatCase{"NULL format", [] { return FormatWindows(nullptr); }, L""}),
    [](const testing::TestParamInfo<FormatCase>& info) { return ParamName(info.param.name); });

TEST(WsprintfW, TruncatesTo1023CharactersAndTerminates)
{
    std::wstring longText(2000, L'x');
    wchar_t buffer[1100];
    // The filler makes any write past the limit visible: 1023 characters go to indexes 0 to 1022,
    // the terminator to 1023, and index 1024 must still be '#'.
    wmemset(buffer, L'#', 1100);
    EXPECT_EQ(wsprintfW(buffer, L"%s", longText.c_str()), 1023);
    EXPECT_EQ(buffer[1023], L'\0');
    EXPECT_EQ(buffer[1024], L'#');
    EXPECT_EQ(wsprintfW(buffer, L"%s-%d", L"id", 7), 4);
    EXPECT_STREQ(buffer, L"id-7");
}

// A message formatted the way the library's SFormatM calls FormatMessageW.
std::wstring Message(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    LPWSTR text = nullptr;
    // With ALLOCATE_BUFFER the function stores a new buffer's address in the variable, so the
    // address of the pointer is passed under the type of a buffer. The caller frees it with
    // LocalFree.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING, format, 0, 0,
                                  reinterpret_cast<LPWSTR>(&text), 0, &args);
    va_end(args);
    std::wstring result = text ? text : L"<none>";
    // The returned length must agree with the text, and be 0 when nothing was allocated.
    EXPECT_EQ(length, text ? result.size() : 0u);
    LocalFree(text);
    return result;
}

// A va_list can only be read front to back with the right type at each step, so the type of every
// insert has to be known before the first argument is fetched. In the star row the width takes
// argument 1 and the value argument 2, so the next insert is %3. %10 is one number, not %1
// followed by a zero.
TEST(FormatMessageW, InsertsTakeArgumentsByNumberWhateverTheirOrder)
{
    EXPECT_EQ(Message(L"%2 then %1", L"first", L"second"), L"second then first");
    EXPECT_EQ(Message(L"%1!d! items in %2!x!", 42, 255), L"42 items in ff");
    // Arguments of different kinds read back in order although the message uses them out of order.
    EXPECT_EQ(Message(L"%3 %2!.2f! %1!d!", 7, 0.5, L"t"), L"t 0.50 7");
    EXPECT_EQ(Message(L"%1!I64d! %2", LONGLONG(1) << 40, L"z"), L"1099511627776 z");
    EXPECT_EQ(Message(L"[%1!*d!] %3", 4, 7, L"next"), L"[   7] next");
    EXPECT_EQ(Message(L"%10", L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h", L"i", L"tenth"), L"tenth");
}

TEST(FormatMessageW, Escapes)
{
    EXPECT_EQ(Message(L"100%% sure%n"), L"100% sure\r\n");
    EXPECT_EQ(Message(L"%.%!%t%r% x"), L".!\t\r x");
    EXPECT_EQ(Message(L"kept%0dropped"), L"kept");
    EXPECT_EQ(Message(L""), L"<none>");  // nothing is allocated for an empty message
}

TEST(FormatMessageW, IgnoreInsertsCopiesThemAndNeedsNoArguments)
{
    wchar_t buffer[64];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, L"%1 and %2!d! %%", 0,
                                  0, buffer, 64, nullptr);
    EXPECT_STREQ(buffer, L"%1 and %2!d! %");
    // Inserts stay as written, but %% still shrinks to one sign: 2 + 1 + 3 + 1 + 5 + 1 + 1 = 14.
    EXPECT_EQ(length, 14u);
}

TEST(FormatMessageW, ArgumentArrayHoldsOnePointerSizedSlotPerArgument)
{
    // The -3 is widened to a full slot, and !d! reads its low 32 bits back as -3.
    uintptr_t arguments[] = {reinterpret_cast<uintptr_t>(L"x"), 5, static_cast<uintptr_t>(-3)};
    wchar_t buffer[64];
    FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, L"%1 %2!d! %3!d!", 0, 0, buffer, 64,
                   reinterpret_cast<va_list*>(arguments));
    EXPECT_STREQ(buffer, L"x 5 -3");
}

TEST(FormatMessageW, FailuresAnswerZero)
{
    wchar_t small[4];
    // Clears the error left by earlier calls, so the 122 below must come from this call.
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, L"too long", 0, 0, small, 4,
                             nullptr),
              0u);
    EXPECT_EQ(GetLastError(), 122u);  // ERROR_INSUFFICIENT_BUFFER
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, L"needs %1", 0, 0, small, 4, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Starts as a non-null value to show that a failing call resets the pointer, and a caller who
    // frees it does no harm.
    LPWSTR text = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0,
                             reinterpret_cast<LPWSTR>(&text), 0, nullptr),
              0u);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, L"%1!k!", 0, 0, small, 4, nullptr), 0u);
}
}  // namespace
