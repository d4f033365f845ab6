// The platform's one wide formatter, with the rules of Windows wide printf: %s is a wide string
// in a wide format and "long" is 32 bits. wsprintfW and FormatMessageW are built on it.
#include "platform/win/Locales.h"
#include "platform/win/winbase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Expands percent-directive formats and numbered-insert messages into wide text. Both routes parse
// into a Directive and end in Render, which pulls typed values from an ArgumentSource: a live
// va_list for printf-style calls, values read beforehand for messages, whose inserts may come in
// any order. Numbers go through the C library with a rebuilt narrow format, while strings and
// characters are padded here. KindOf and Render must agree on the type of each argument, since a
// mismatch would throw off the ones read after it. The entry points at the end add the handling of
// the va_list, the caller's buffer and the last error.
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr size_t WSPRINTF_LIMIT = 1024;  // characters, with the terminator
inline constexpr int MAX_FIELD = 1 << 20;       // caps widths and precisions (no absurd padding)
inline constexpr int MAX_INSERT = 99;

// Default and Long both read a 32-bit integer, but Long also marks text as wide.
enum class Size { Default, Char, Short, Long, LongLong, LongDouble };

struct Directive {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    bool widthArgument = false, precisionArgument = false;
    int width = 0;
    int precision = -1;  // -1: none
    Size size = Size::Default;
    wchar_t conversion = 0;
};

// What a directive takes from the argument list.
enum class ArgKind { Unknown, Int, Int64, Double, LongDouble, Pointer };

// wcschr also finds the terminator of the set, so a NUL must be ruled out first. Otherwise a
// format that ends inside a directive would pass as a valid conversion and the parser would step
// past its end.
bool IsOneOf(wchar_t c, const wchar_t* set) { return c != 0 && std::wcschr(set, c) != nullptr; }

// Must mirror what Render reads, because messages step through their va_list by these kinds before
// anything is rendered. Char and Short count as Int since they are passed promoted to int.
ArgKind KindOf(const Directive& d)
{
    bool wide64 = d.size == Size::LongLong;
    if (IsOneOf(d.conversion, L"diuoxXcC"))
        return wide64 ? ArgKind::Int64 : ArgKind::Int;
    if (IsOneOf(d.conversion, L"eEfFgGaA"))
        return d.size == Size::LongDouble ? ArgKind::LongDouble : ArgKind::Double;
    return ArgKind::Pointer;  // s, S, p
}

int ParseCount(const wchar_t*& p)
{
    int value = 0;
    // The cap applies after each digit, so the largest intermediate is 1048576 * 10 + 9 =
    // 10485769, well inside int.
    for (; *p >= L'0' && *p <= L'9'; ++p)
        value = std::min(value * 10 + (*p - L'0'), MAX_FIELD);
    return value;
}

// Size prefixes, including the Microsoft ones (I, I32, I64, w).
Size ParseSize(const wchar_t*& p)
{
    if (p[0] == L'h')
        return p[1] == L'h' ? (p += 2, Size::Char) : (++p, Size::Short);
    if (p[0] == L'l')
        return p[1] == L'l' ? (p += 2, Size::LongLong) : (++p, Size::Long);
    if (p[0] == L'w')
        return ++p, Size::Long;
    if (p[0] == L'L')
        return ++p, Size::LongDouble;
    // I64 and I32 must be tried before the lone I, or "%I64d" would leave 6 as the conversion. The
    // && chain stops at a NUL, so nothing beyond the terminator is read.
    if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4')
        return p += 3, Size::LongLong;
    if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2')
        return p += 3, Size::Default;
    if (p[0] == L'I' || p[0] == L'z' || p[0] == L'j' || p[0] == L't')
        return ++p, Size::LongLong;
    return Size::Default;
}

// Parses the directive after its '%'; false (p unspecified) when it is not one this formatter
// knows, %n included: writing through an argument is never done.
bool ParseDirective(const wchar_t*& p, Directive& d)
{
    // Flags may repeat and come in any order. A leading 0 is taken here, so "%08x" sets zero and
    // leaves 8 as the width.
    for (;; ++p) {
        if (*p == L'-')
            d.left = true;
        else if (*p == L'+')
            d.plus = true;
        else if (*p == L' ')
            d.space = true;
        else if (*p == L'#')
            d.alternate = true;
        else if (*p == L'0')
            d.zero = true;
        else
            break;
    }
    if (*p == L'*') {
        d.widthArgument = true;
        ++p;
    } else {
        d.width = ParseCount(p);
    }
    // A dot without digits gives precision 0, which differs from no dot at all, where -1 remains.
    if (*p == L'.') {
        ++p;
        if (*p == L'*') {
            d.precisionArgument = true;
            ++p;
        } else {
            d.precision = ParseCount(p);
        }
    }
    d.size = ParseSize(p);
    d.conversion = *p;
    if (!IsOneOf(d.conversion, L"diuoxXcCsSpeEfFgGaA"))
        return false;
    ++p;
    return true;
}

// Where directive arguments come from: a va_list, or values collected in advance.
class ArgumentSource {
public:
    // Each call consumes one argument, so the order of calls must be the order in which the
    // arguments were passed.
    virtual int Int() = 0;
    virtual LONGLONG Int64() = 0;
    virtual double Double() = 0;
    virtual long double LongDouble() = 0;
    virtual const void* Pointer() = 0;

protected:
    ~ArgumentSource() = default;
};

// Keeps a pointer to the list so that every va_arg advances the same one across directives; the
// list must outlive the source.
class VaListSource final : public ArgumentSource {
public:
    explicit VaListSource(va_list* args) : m_args(args) {}
    int Int() override { return va_arg(*m_args, int); }
    LONGLONG Int64() override { return va_arg(*m_args, long long); }
    double Double() override { return va_arg(*m_args, double); }
    long double LongDouble() override { return va_arg(*m_args, long double); }
    const void* Pointer() override { return va_arg(*m_args, const void*); }

private:
    va_list* m_args;
};

// After ReadListed only the member that fits the argument's kind is set; ReadArrayed fills all of
// them from one slot.
struct ArgValue {
    LONGLONG integer = 0;
    double real = 0;
    long double longReal = 0;
    const void* pointer = nullptr;
};

// Starts at the insert's own number: "%3!*d!" takes its width from argument 3 and its value from
// argument 4. The vector is held by reference and must outlive the source.
class CollectedSource final : public ArgumentSource {
public:
    CollectedSource(const std::vector<ArgValue>& values, size_t first) : m_values(values), m_next(first) {}
    int Int() override { return static_cast<int>(Next().integer); }
    LONGLONG Int64() override { return Next().integer; }
    double Double() override { return Next().real; }
    long double LongDouble() override { return Next().longReal; }
    const void* Pointer() override { return Next().pointer; }

private:
    const ArgValue& Next() { return m_values[m_next++]; }
    const std::vector<ArgValue>& m_values;
    size_t m_next;
};

void AppendAscii(std::wstring& out, const char* text, size_t length) { out.append(text, text + length); }

// Formats one value through the C library with a narrow directive of the same flags, in the
// neutral locale so that the decimal point is always '.'.
template <class Value>
void AppendThroughC(std::wstring& out, const Directive& d, const char* length, char conversion, Value value)
{
    // For example, "%08d" is rebuilt as "%08lld", because integers arrive here already widened to
    // 64 bits.
    std::string cFormat = "%";
    cFormat += d.left ? "-" : "";
    cFormat += d.plus ? "+" : "";
    cFormat += d.space ? " " : "";
    cFormat += d.alternate ? "#" : "";
    cFormat += d.zero ? "0" : "";
    cFormat += d.width > 0 ? std::to_string(d.width) : "";
    if (d.precision >= 0)
        cFormat.append(".").append(std::to_string(d.precision));
    cFormat += length;
    cFormat += conversion;

    // uselocale affects only the calling thread, and the previous locale is put back at the end.
    locale_t previous = uselocale(tovi_locale::Neutral());
    char small[128];
    int needed = std::snprintf(small, sizeof small, cFormat.c_str(), value);
    // snprintf answers the full length without the terminator, so 127 fits the small buffer and
    // 128 needs the large one. A negative result appends nothing.
    if (needed >= static_cast<int>(sizeof small)) {
        std::vector<char> large(static_cast<size_t>(needed) + 1);
        std::snprintf(large.data(), large.size(), cFormat.c_str(), value);
        AppendAscii(out, large.data(), static_cast<size_t>(needed));
    } else if (needed > 0) {
        AppendAscii(out, small, static_cast<size_t>(needed));
    }
    uselocale(previous);
}

// Width is a minimum, so longer text is not cut. The zero flag pads text with '0' on the left, but
// left justification wins and pads with spaces.
void AppendPadded(std::wstring& out, const Directive& d, const std::wstring& text)
{
    size_t width = static_cast<size_t>(d.width);
    size_t padding = text.size() < width ? width - text.size() : 0;
    if (d.left) {
        out += text;
        out.append(padding, L' ');
    } else {
        out.append(padding, d.zero ? L'0' : L' ');
        out += text;
    }
}

// %s and %c take wide text unless marked narrow: upper case without 'l'/'w', or an 'h' prefix.
bool IsWideText(const Directive& d)
{
    // Tested first so that %hs is narrow despite its lower-case letter. By the next line %lS is
    // wide despite its upper-case one.
    if (d.size == Size::Short)
        return false;
    return d.size == Size::Long || d.conversion == L's' || d.conversion == L'c';
}

std::wstring TextArgument(const Directive& d, ArgumentSource& args)
{
    const void* text = args.Pointer();
    // The precision bounds the reading itself, so text that comes with one need not be terminated.
    // It counts characters for wide text, but bytes before decoding for narrow text.
    size_t limit = d.precision >= 0 ? static_cast<size_t>(d.precision) : SIZE_MAX;
    // The placeholder obeys the precision too: "%.3s" with a null pointer gives "(nu".
    if (!text)
        return std::wstring(L"(null)").substr(0, limit);
    if (IsWideText(d)) {
        auto* wide = static_cast<const wchar_t*>(text);
        return std::wstring(wide, wcsnlen(wide, limit));
    }
    auto* narrow = static_cast<const char*>(text);
    return Utf8ToWide(narrow, strnlen(narrow, limit));
}

std::wstring CharArgument(const Directive& d, ArgumentSource& args)
{
    // Takes all 64 bits when KindOf reports Int64, although only a character is kept, so that
    // later arguments stay in step.
    int value = d.size == Size::LongLong ? static_cast<int>(args.Int64()) : args.Int();
    if (IsWideText(d))
        return std::wstring(1, static_cast<wchar_t>(value));
    char narrow = static_cast<char>(value);
    return Utf8ToWide(&narrow, 1);
}

// Narrows to the declared size and widens again with the sign: 65535 under %hd becomes -1.
LONGLONG SignedArgument(const Directive& d, ArgumentSource& args)
{
    switch (d.size) {
    case Size::LongLong:
        return args.Int64();
    case Size::Short:
        return static_cast<SHORT>(args.Int());
    case Size::Char:
        return static_cast<signed char>(args.Int());
    default:
        return args.Int();
    }
}

// Narrows without the sign, so -1 gives 65535 under %hu. The cast to UINT in the default case
// makes -1 under %X print eight F digits; widening the int directly would give sixteen.
ULONGLONG UnsignedArgument(const Directive& d, ArgumentSource& args)
{
    switch (d.size) {
    case Size::LongLong:
        return static_cast<ULONGLONG>(args.Int64());
    case Size::Short:
        return static_cast<USHORT>(args.Int());
    case Size::Char:
        return static_cast<unsigned char>(args.Int());
    default:
        return static_cast<UINT>(args.Int());
    }
}

// Takes the directive by value because star arguments and %p overwrite its fields. Width is read
// first, then precision, then the value, which is the order C passes them in.
void Render(Directive d, ArgumentSource& args, std::wstring& out)
{
    if (d.widthArgument) {
        // A negative width means left-justified.
        long long width = args.Int();
        d.left = d.left || width < 0;
        // Negating as long long keeps the smallest int valid: -2147483648 becomes 2147483648 and
        // is then capped at 1048576.
        d.width = static_cast<int>(std::min<long long>(width < 0 ? -width : width, MAX_FIELD));
    }
    if (d.precisionArgument) {
        int precision = args.Int();
        // A negative precision argument counts as no precision.
        d.precision = precision < 0 ? -1 : std::min(precision, MAX_FIELD);
    }
    // ParseDirective lets through only ASCII letters, so this narrowing loses nothing.
    char conversion = static_cast<char>(d.conversion);
    switch (d.conversion) {
    case L'd':
    case L'i':
        return AppendThroughC(out, d, "ll", conversion, static_cast<long long>(SignedArgument(d, args)));
    case L'u':
    case L'o':
    case L'x':
    case L'X':
        return AppendThroughC(out, d, "ll", conversion, static_cast<unsigned long long>(UnsignedArgument(d, args)));
    case L'p':
        // Windows prints a pointer as all its hexadecimal digits, upper case, without "0x".
        d.precision = 2 * sizeof(void*);
        d.alternate = false;
        // With 8-byte pointers the precision is 16, so 0x1234 prints as 0000000000001234.
        return AppendThroughC(out, d, "ll", 'X',
                              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(args.Pointer())));
    case L's':
    case L'S':
        return AppendPadded(out, d, TextArgument(d, args));
    case L'c':
    case L'C':
        return AppendPadded(out, d, CharArgument(d, args));
    default:
        if (d.size == Size::LongDouble)
            return AppendThroughC(out, d, "L", conversion, args.LongDouble());
        return AppendThroughC(out, d, "", conversion, args.Double());
    }
}

std::wstring Format(LPCWSTR format, ArgumentSource& args)
{
    std::wstring out;
    if (!format)
        return out;
    for (const wchar_t* p = format; *p;) {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        // The position of the '%' is kept because a failed parse leaves p anywhere. Scanning then
        // resumes right after it, so "%y" comes out unchanged.
        const wchar_t* start = p++;
        if (*p == L'%') {
            out += L'%';
            ++p;
            continue;
        }
        Directive d;
        if (ParseDirective(p, d)) {
            Render(d, args, out);
        } else {
            // Not a directive: kept as written, and no argument is taken.
            p = start + 1;
            out += L'%';
        }
    }
    return out;
}

// ---- FormatMessageW -------------------------------------------------------------------------

struct Insert {
    int number = 0;  // 1 .. 99
    Directive directive;
};

// Parses "%n" or "%nn" with an optional "!format!" after the '%'; false when malformed.
bool ParseInsert(const wchar_t*& p, Insert& insert)
{
    // The caller has checked that p is at a digit from 1 to 9. At most two digits are taken, so
    // "%123" is insert 12 followed by the text 3.
    insert.number = *p++ - L'0';
    if (*p >= L'0' && *p <= L'9')
        insert.number = insert.number * 10 + (*p++ - L'0');
    insert.directive = Directive{};
    if (*p != L'!') {
        insert.directive.conversion = L's';
        return true;
    }
    const wchar_t* cFormat = ++p;
    Directive& d = insert.directive;
    // The inner format has no '%' of its own, as in "%1!08x!", and its conversion must be followed
    // directly by the closing '!'.
    if (!ParseDirective(cFormat, d) || *cFormat != L'!')
        return false;
    p = cFormat + 1;
    return true;
}

int ArgumentsUsed(const Directive& d) { return 1 + (d.widthArgument ? 1 : 0) + (d.precisionArgument ? 1 : 0); }

// Kinds of the numbered arguments, so that they can be read from the list in order whatever
// the order of the inserts. Slot 0 is unused; false for a malformed insert.
bool CollectKinds(LPCWSTR message, std::vector<ArgKind>& kinds)
{
    // Insert 99 with two stars reaches slot 101, and slot 0 makes 102 entries.
    kinds.assign(MAX_INSERT + 3, ArgKind::Unknown);
    size_t highest = 0;
    for (const wchar_t* p = message; *p;) {
        if (*p++ != L'%' || !*p)
            continue;
        // Nothing after %0 is rendered, so inserts there must not demand arguments.
        if (*p == L'0')
            break;
        if (*p < L'1' || *p > L'9') {
            // Steps over the escaped character, so that the 1 in "%%1" is not taken for an insert.
            ++p;
            continue;
        }
        Insert insert;
        if (!ParseInsert(p, insert))
            return false;
        size_t n = static_cast<size_t>(insert.number);
        int stars = ArgumentsUsed(insert.directive) - 1;
        // For "%1!*.*f!" slots 1 and 2 become Int and slot 3 Double.
        for (int i = 0; i < stars; ++i)
            kinds[n + i] = ArgKind::Int;
        kinds[n + stars] = KindOf(insert.directive);
        highest = std::max(highest, n + stars);
    }
    // A size of 1 tells ExpandMessage that no arguments are needed.
    kinds.resize(highest + 1);
    return true;
}

ArgValue ReadListed(ArgKind kind, va_list* args)
{
    ArgValue value;
    switch (kind) {
    case ArgKind::Int:
        value.integer = va_arg(*args, int);
        break;
    case ArgKind::Double:
        value.real = va_arg(*args, double);
        break;
    case ArgKind::LongDouble:
        value.longReal = va_arg(*args, long double);
        break;
    case ArgKind::Pointer:
        value.pointer = va_arg(*args, const void*);
        break;
    default:  // 64-bit integers, and arguments no insert names: one pointer-sized slot
        value.integer = va_arg(*args, long long);
        break;
    }
    return value;
}

// An argument array holds one pointer-sized slot per argument.
ArgValue ReadArrayed(ArgKind kind, uintptr_t slot)
{
    ArgValue value;
    // Int keeps the low 32 bits and their sign: a slot of 0xFFFFFFFF reads as -1, not 4294967295.
    value.integer = kind == ArgKind::Int ? static_cast<LONG>(slot) : static_cast<LONGLONG>(slot);
    // The slot holds the bits of a double, so they are copied rather than converted.
    std::memcpy(&value.real, &slot, sizeof value.real);
    value.longReal = value.real;
    value.pointer = reinterpret_cast<const void*>(slot);
    return value;
}

// Reads every argument up to the highest one used, gaps included, because a va_list reaches a
// later argument only through those before it.
std::vector<ArgValue> CollectArguments(const std::vector<ArgKind>& kinds, DWORD flags, va_list* args)
{
    std::vector<ArgValue> values(kinds.size());
    if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
        // Under this flag args is really the address of an array, whose element 0 is argument 1.
        auto* array = reinterpret_cast<const uintptr_t*>(args);
        for (size_t i = 1; i < kinds.size(); ++i)
            values[i] = ReadArrayed(kinds[i], array[i - 1]);
        return values;
    }
    // The caller's list is left where it was.
    va_list copy;
    va_copy(copy, *args);
    for (size_t i = 1; i < kinds.size(); ++i)
        values[i] = ReadListed(kinds[i], &copy);
    va_end(copy);
    return values;
}

// Escapes other than inserts: %0 ends the message; %n is a hard line break as on Windows.
void AppendEscape(wchar_t c, std::wstring& out)
{
    switch (c) {
    case L'n':
        out += L"\r\n";
        break;
    case L'r':
        out += L'\r';
        break;
    case L't':
        out += L'\t';
        break;
    default:  // %% %. %! %space and any other character stand for themselves
        out += c;
        break;
    }
}

// With inserts on, a first pass finds the argument kinds and a second renders. The first also
// rejects malformed inserts, which is why the second can ignore ParseInsert's result.
bool ExpandMessage(LPCWSTR message, DWORD flags, va_list* args, std::wstring& out)
{
    bool inserts = !(flags & FORMAT_MESSAGE_IGNORE_INSERTS);
    std::vector<ArgValue> values;
    if (inserts) {
        std::vector<ArgKind> kinds;
        if (!CollectKinds(message, kinds) || (kinds.size() > 1 && !args))
            return false;
        if (kinds.size() > 1)
            values = CollectArguments(kinds, flags, args);
    }
    for (const wchar_t* p = message; *p;) {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        const wchar_t* start = p++;
        if (*p == L'0')
            break;
        if (*p >= L'1' && *p <= L'9') {
            Insert insert;
            ParseInsert(p, insert);
            if (inserts) {
                CollectedSource source(values, static_cast<size_t>(insert.number));
                Render(insert.directive, source, out);
            } else {
                // With inserts ignored, the insert is copied as written, up to where parsing
                // stopped.
                out.append(start, p);
            }
            continue;
        }
        // A '%' at the very end adds nothing, and the test keeps p from passing the terminator.
        if (*p)
            AppendEscape(*p++, out);
    }
    return true;
}

DWORD Deliver(const std::wstring& text, DWORD flags, LPWSTR buffer, DWORD size)
{
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        auto* target = reinterpret_cast<LPWSTR*>(buffer);
        // Empty text allocates nothing; the caller's pointer stays at the null that FormatMessageW
        // stored.
        if (text.empty())
            return 0;
        // Here size is a minimum: 5 characters need 6, but a size of 64 allocates 64. The caller
        // frees the block with LocalFree.
        size_t chars = std::max<size_t>(text.size() + 1, size);
        auto* copy = static_cast<LPWSTR>(LocalAlloc(LMEM_ZEROINIT, chars * sizeof(wchar_t)));
        if (!copy) {
            SetLastError(static_cast<DWORD>(ERROR_OUTOFMEMORY));
            return 0;
        }
        std::wmemcpy(copy, text.c_str(), text.size() + 1);
        *target = copy;
        return static_cast<DWORD>(text.size());
    }
    // Text that does not fit is refused, not cut: 10 characters need a size of 11.
    if (text.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}
}  // namespace

std::wstring FormatWindowsV(LPCWSTR format, va_list args)
{
    va_list copy;
    // The copy leaves the caller's list unadvanced. It also gives a real va_list to point to,
    // since a parameter decays to a pointer where va_list is an array type.
    va_copy(copy, args);
    VaListSource source(&copy);
    std::wstring out = Format(format, source);
    va_end(copy);
    return out;
}

std::wstring FormatWindows(LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring out = FormatWindowsV(format, args);
    va_end(args);
    return out;
}

// No size is passed, so the buffer must have room for up to 1024 characters. Longer text is cut to
// 1023 plus the terminator, which the result does not count.
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args)
{
    if (!buffer)
        return 0;
    std::wstring text = FormatWindowsV(format, args);
    size_t length = std::min(text.size(), WSPRINTF_LIMIT - 1);
    std::wmemcpy(buffer, text.c_str(), length);
    buffer[length] = L'\0';
    return static_cast<int>(length);
}

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    int length = wvsprintfW(buffer, format, args);
    va_end(args);
    return length;
}

// Only messages given as text: message tables of modules and of the system are not emulated.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* args)
{
    // Cleared before the checks, so that a failure leaves the caller with a null pointer.
    if (buffer && (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER))
        *reinterpret_cast<LPWSTR*>(buffer) = nullptr;
    if (!(flags & FORMAT_MESSAGE_FROM_STRING)) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    std::wstring text;
    if (!source || !buffer || !ExpandMessage(static_cast<LPCWSTR>(source), flags, args, text)) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        return 0;
    }
    return Deliver(text, flags, buffer, size);
}
