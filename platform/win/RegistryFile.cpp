/*
 * Turns the registry tree into its text form and back, and moves that text to and from disk.
 * Reading runs from ReadFile through ParseText, which fills a fresh set of hives line by line and
 * hands it over once the last line has parsed, so malformed text leaves the caller's hives alone.
 * Writing runs from WriteFile through WriteText, which walks each hive depth first. Both
 * directions must agree on escaping and line order, because a value line carries no path and
 * belongs to the key line before it.
 */
#include "platform/win/RegistryTree.h"

#include "platform/win/FileReplacement.h"

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace registry_tree {

namespace {

constexpr std::string_view kHeader = "TOVI registry 1";
constexpr std::string_view kKeyTag = "key";
constexpr std::string_view kValueTag = "value";
// Far beyond any registry this library writes; a larger file is refused before it is read.
constexpr long kMaxFileBytes = 64L << 20;

const HRESULT kCorrupt = HResultFromWin32(ERROR_BADDB);

constexpr char kHexDigits[] = "0123456789abcdef";

bool IsLiteral(wchar_t c) { return c >= 0x20 && c <= 0x7E && c != L'%'; }

// An escape has a fixed length of nine characters and needs no terminator: U+00E9 becomes
// %000000e9 and '%' itself %00000025. Tab and newline fall outside the literal range, which frees
// them to separate fields and lines. A backslash is written as it stands.
void AppendEscaped(std::string& out, std::wstring_view text)
{
    for (wchar_t c : text) {
        if (IsLiteral(c)) {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        const auto bits = static_cast<std::uint32_t>(c);
        for (int shift = 28; shift >= 0; shift -= 4)
            out += kHexDigits[(bits >> shift) & 0xF];
    }
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// More than eight digits would wrap the value, so the caller passes exactly eight. Empty text
// fails.
bool ParseHex(std::string_view text, std::uint32_t* value)
{
    *value = 0;
    for (char c : text) {
        const int digit = HexValue(c);
        if (digit < 0)
            return false;
        *value = *value * 16 + static_cast<std::uint32_t>(digit);
    }
    return !text.empty();
}

bool Unescape(std::string_view text, std::wstring* out)
{
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            // A raw character that AppendEscaped would have escaped makes the text malformed.
            if (!IsLiteral(static_cast<unsigned char>(c)))
                return false;
            *out += static_cast<wchar_t>(c);
            continue;
        }
        std::uint32_t bits;
        // '%' and its eight digits need nine characters from i on. Afterwards i moves over the
        // digits and the loop's own step over the '%'.
        if (text.size() - i < 9 || !ParseHex(text.substr(i + 1, 8), &bits))
            return false;
        *out += static_cast<wchar_t>(bits);
        i += 8;
    }
    return true;
}

// Two digits make a byte, high half first: "0aff" gives 0x0a and 0xff. Empty text is valid and
// yields no bytes.
bool ParseBytes(std::string_view text, std::vector<BYTE>* data)
{
    if (text.size() % 2 != 0)
        return false;
    data->clear();
    data->reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        data->push_back(static_cast<BYTE>(high * 16 + low));
    }
    return true;
}

bool ParseType(std::string_view text, DWORD* type)
{
    // Ten digits are enough for the largest DWORD, 4294967295, and too few to overflow the 64-bit
    // sum. 4294967296 also has ten and is caught by the range check after the loop.
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu)
        return false;
    *type = static_cast<DWORD>(value);
    return true;
}

// The fields are views into line. Even an empty line yields one field, so callers may read
// fields[0] unchecked, and an empty name or empty data still counts as a field.
std::vector<std::string_view> SplitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// path is already escaped and is extended by one escaped name per level. The values must come
// before the children, whose key lines would otherwise claim them on reading.
void WriteKey(std::string& out, const Key& key, const std::string& path)
{
    out.append(kKeyTag).append("\t").append(path).append("\n");
    for (const Value& value : key.values) {
        out.append(kValueTag).append("\t");
        AppendEscaped(out, value.name);
        out.append("\t").append(std::to_string(value.type)).append("\t");
        for (BYTE b : value.data) {
            out += kHexDigits[b >> 4];
            out += kHexDigits[b & 0xF];
        }
        out += '\n';
    }
    for (const auto& child : key.children) {
        std::string childPath = path + '\\';
        AppendEscaped(childPath, child->name);
        WriteKey(out, *child, childPath);
    }
}

// The keys below key named by path ("name\name"), created as needed; NULL when malformed.
std::shared_ptr<Key> ParseKeyNames(std::shared_ptr<Key> key, std::string_view path)
{
    std::wstring name;
    while (key) {
        const size_t separator = path.find('\\');
        // A backslash can still reach a name as the escape %0000005c; it is refused because one
        // backslash in a path has to mean one level. The empty-name test also catches doubled and
        // trailing backslashes.
        if (!Unescape(path.substr(0, separator), &name) || name.empty() || name.find(L'\\') != std::wstring::npos ||
            key->depth >= kMaxDepth)
            return nullptr;
        key = FindOrAddChild(key, name);
        if (separator == std::string_view::npos)
            break;
        path = path.substr(separator + 1);
    }
    return key;
}

// "HIVE\name\name": the key, created with its parents as needed; NULL when malformed.
std::shared_ptr<Key> ParseKeyPath(std::string_view path, Hives& hives)
{
    const size_t firstSeparator = path.find('\\');
    std::wstring name;
    if (!Unescape(path.substr(0, firstSeparator), &name))
        return nullptr;
    std::shared_ptr<Key> key;
    // Hive names must match exactly, case included, while the names below them are compared
    // folded.
    for (const auto& hive : hives)
        if (hive->name == name)
            key = hive;
    if (!key || firstSeparator == std::string_view::npos)
        return key;
    return ParseKeyNames(key, path.substr(firstSeparator + 1));
}

// Key lines come parent first, so most share a long path with the line before them (a class's
// subkeys, the next class under the same parent). Such a key is found from their common ancestor,
// reached by going up from the key before, instead of from its hive: the same key, without
// folding and comparing every name on the way down again.
class KeyPathParser {
public:
    // The parser keeps a view of the last path, so the text behind the paths must outlive it.
    explicit KeyPathParser(Hives& hives) : m_hives(hives) {}

    std::shared_ptr<Key> Parse(std::string_view path)
    {
        const size_t common = CommonAncestor(path);
        std::shared_ptr<Key> key;
        if (common == 0) {
            key = ParseKeyPath(path, m_hives);
        } else {
            // Up one key for each name of the path before that follows the common part.
            key = m_key;
            // After "H\A\B\C", the path "H\A\D" shares "H\A", so common is 3. The earlier path has
            // two backslashes from there on, which leads from C up to A, and "D" is then looked up
            // below A. The parents can be locked because the hives own the whole tree.
            for (size_t i = common; i < m_path.size(); ++i)
                if (m_path[i] == '\\')
                    key = key->parent.lock();
            if (common < path.size())
                key = ParseKeyNames(key, path.substr(common + 1));
        }
        // After a failure both are emptied, so the next path finds no common part and starts from
        // its hive.
        m_path = key ? path : std::string_view();
        m_key = key;
        return key;
    }

private:
    // The length of the longest whole-name prefix path shares with the path before it (0 for none).
    size_t CommonAncestor(std::string_view path) const
    {
        const size_t limit = std::min(path.size(), m_path.size());
        size_t common = 0, i = 0;
        // A mismatch inside a name falls back to the last backslash both paths share, so half a
        // name is not taken for an ancestor.
        for (; i < limit && path[i] == m_path[i]; ++i)
            if (path[i] == '\\')
                common = i;
        // When one path is used up, the match counts in full if it ends at a name boundary in
        // both: "H\A" is an ancestor of "H\A\B", but not of "H\AB".
        if (i == limit && (i == path.size() || path[i] == '\\') && (i == m_path.size() || m_path[i] == '\\'))
            common = i;
        return common;
    }

    Hives& m_hives;
    std::string_view m_path;  // the path of m_key as the file spells it
    std::shared_ptr<Key> m_key;
};

// Fails for a value line that comes before the first key line, where key is null. A repeated name
// replaces the earlier value.
bool ParseValueLine(const std::vector<std::string_view>& fields, Key* key)
{
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
    if (!key || fields.size() != 4 || !Unescape(fields[1], &name) || !ParseType(fields[2], &type) ||
        !ParseBytes(fields[3], &data))
        return false;
    SetValue(*key, name, type, std::move(data));
    return true;
}

}  // namespace

std::string WriteText(const Hives& hives)
{
    std::string out(kHeader);
    out += '\n';
    for (const auto& hive : hives) {
        std::string path;
        AppendEscaped(path, hive->name);
        WriteKey(out, *hive, path);
    }
    return out;
}

HRESULT ParseText(std::string_view text, Hives* hives)
{
    Hives parsed = MakeEmptyHives();
    // Empty text stands for an empty registry and needs no header.
    if (text.empty()) {
        *hives = std::move(parsed);
        return S_OK;
    }
    KeyPathParser keys(parsed);
    std::shared_ptr<Key> current;
    bool first = true;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A newline at the very end leaves nothing to parse, and a last line without one is
        // accepted. A blank line in between fails, as its first field is neither tag.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (first) {
            if (line != kHeader)
                return kCorrupt;
            first = false;
            continue;
        }
        const std::vector<std::string_view> fields = SplitFields(line);
        if (fields[0] == kKeyTag && fields.size() == 2) {
            if (!(current = keys.Parse(fields[1])))
                return kCorrupt;
        } else if (fields[0] != kValueTag || !ParseValueLine(fields, current.get())) {
            return kCorrupt;
        }
    }
    *hives = std::move(parsed);
    return S_OK;
}

HRESULT ReadFile(const char* path, Hives* hives)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return errno == ENOENT ? STG_E_FILENOTFOUND : STG_E_ACCESSDENIED;
    std::string text;
    // Read into room for the whole file: growing the text chunk by chunk copies it over and over.
    struct stat status;
    // The size serves as a hint for the reservation; the limit itself is enforced on the bytes
    // read below.
    if (::fstat(fileno(file), &status) == 0 && status.st_size > 0 && status.st_size <= kMaxFileBytes)
        text.reserve(static_cast<size_t>(status.st_size));
    HRESULT hr = S_OK;
    char buffer[65536];
    size_t read;
    while (hr == S_OK && (read = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (text.size() + read > static_cast<size_t>(kMaxFileBytes))
            hr = kCorrupt;
        else
            text.append(buffer, read);
    }
    // fread returns 0 both at the end and on an error. Without this test a file cut short at a
    // line end could parse as a complete one.
    if (hr == S_OK && std::ferror(file))
        hr = STG_E_READFAULT;
    std::fclose(file);
    return hr == S_OK ? ParseText(text, hives) : hr;
}

HRESULT WriteFile(const char* path, const Hives& hives)
{
    const std::string text = WriteText(hives);
    // The default file lives in a folder of its own that the first registration makes.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    FileReplacement file(path);
    HRESULT hr = file.Create();
    if (SUCCEEDED(hr))
        hr = file.WriteAt(0, text.data(), text.size());
    // Commit is reached once creation and writing have both succeeded; otherwise the first failing
    // result is returned.
    return FAILED(hr) ? hr : file.Commit();
}

}  // namespace registry_tree
