#include "functions/classify/ModelTextShape.h"

#include <cctype>
#include <vector>

namespace {

// The characters of the plain words a model holds: names, numbers (".Inf", "-1.5e-03"), type
// names ("opencv-matrix"). None of them is a bracket, a quote, a colon, a comment or an escape.
bool IsWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '+' || c == '-';
}

bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r'; }

bool IsOpening(char c) { return c == '[' || c == '{'; }

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Flow collections as JSON and YAML write them: [value, ...] and {key: value, ...}, a value a
// word or a collection. Words are plain in YAML; JSON quotes its keys and texts.
class FlowCollections {
public:
    enum class Step { More, Done, Refused };

    explicit FlowCollections(bool quoted) : m_quoted(quoted) {}

    // Takes the next character, the first an opening bracket; Done after the bracket that closes
    // the first.
    Step Feed(char c)
    {
        if (m_inQuotes) {
            if (c == '"')
                return EndWord(), Step::More;
            return IsWordChar(c) ? Step::More : Step::Refused;
        }
        if (m_inWord) {
            if (IsWordChar(c))
                return Step::More;
            EndWord();
        }
        return Structure(c);
    }

private:
    enum class Expect { Key, KeyOrClose, Colon, Value, ValueOrClose, CommaOrClose };

    Step Structure(char c)
    {
        if (IsBlank(c))
            return Step::More;
        switch (m_expect) {
        case Expect::KeyOrClose:
        case Expect::ValueOrClose:
            if (c == '}' || c == ']')
                return Close(c);
            [[fallthrough]];
        case Expect::Key:
        case Expect::Value:
            return Start(c);
        case Expect::Colon:
            m_expect = Expect::Value;
            return c == ':' ? Step::More : Step::Refused;
        case Expect::CommaOrClose:
            if (c == ',') {
                m_expect = m_open.back() == '{' ? Expect::Key : Expect::Value;
                return Step::More;
            }
            return c == '}' || c == ']' ? Close(c) : Step::Refused;
        }
        return Step::Refused;
    }

    // A key, a value or a collection begins with c.
    Step Start(char c)
    {
        const bool key = m_expect == Expect::Key || m_expect == Expect::KeyOrClose;
        if (IsOpening(c) && !key) {
            if (m_open.size() == c_modelTextMaxNesting)
                return Step::Refused;
            m_open.push_back(c);
            m_expect = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
            return Step::More;
        }
        if (c == '"' && m_quoted)
            m_inQuotes = true;
        else if (IsWordChar(c))
            m_inWord = true;
        else
            return Step::Refused;
        return Step::More;
    }

    void EndWord()
    {
        const bool key = m_expect == Expect::Key || m_expect == Expect::KeyOrClose;
        m_inWord = m_inQuotes = false;
        m_expect = key ? Expect::Colon : Expect::CommaOrClose;
    }

    Step Close(char c)
    {
        if (m_open.back() != (c == '}' ? '{' : '['))
            return Step::Refused;
        m_open.pop_back();
        m_expect = Expect::CommaOrClose;
        return m_open.empty() ? Step::Done : Step::More;
    }

    bool m_quoted;
    bool m_inWord = false;
    bool m_inQuotes = false;
    Expect m_expect = Expect::Value;
    std::vector<char> m_open;
};

// The flow collection that starts at *at; *at moves past its closing bracket.
bool ScanFlow(std::string_view text, size_t* at, bool quoted)
{
    FlowCollections flow(quoted);
    while (*at < text.size()) {
        switch (flow.Feed(text[(*at)++])) {
        case FlowCollections::Step::Done:
            return true;
        case FlowCollections::Step::Refused:
            return false;
        case FlowCollections::Step::More:
            break;
        }
    }
    return false;
}

size_t SkipWhile(std::string_view text, size_t at, bool (*test)(char))
{
    while (at < text.size() && test(text[at]))
        ++at;
    return at;
}

bool IsJsonText(std::string_view text)
{
    size_t at = 0;
    return ScanFlow(text, &at, true) && SkipWhile(text, at, IsBlank) == text.size();
}

// Block-style YAML a line at a time: an indent, "- " markers, then a key with an optional tag
// and value, or a value; a value is a word or a flow collection, which may run over lines.
class YamlLines {
public:
    explicit YamlLines(std::string_view text) : m_text(text) {}

    bool Scan()
    {
        // The directive line, "%YAML:1.0".
        m_at = SkipWhile(m_text, 0, [](char c) { return IsWordChar(c) || c == '%' || c == ':' || c == ' '; });
        while (m_at < m_text.size())
            if (!Line())
                return false;
        return true;
    }

private:
    char At(size_t at) const { return at < m_text.size() ? m_text[at] : '\n'; }
    bool AtLineEnd() const { return At(m_at) == '\n' || At(m_at) == '\r'; }

    bool Line()
    {
        const size_t start = m_at;
        while (At(m_at) == ' ' || (At(m_at) == '-' && IsBlank(At(m_at + 1))))
            ++m_at;
        if (m_at - start > c_modelTextMaxColumn)
            return false;
        if (!AtLineEnd() && !KeyOrValue())
            return false;
        Spaces();
        m_at = SkipWhile(m_text, m_at, [](char c) { return c == '\r'; });
        if (!AtLineEnd())
            return false;
        ++m_at;
        return true;
    }

    // "key:" with an optional tag and value, or a value alone.
    bool KeyOrValue()
    {
        if (IsOpening(At(m_at)))
            return ScanFlow(m_text, &m_at, false);
        const size_t word = m_at;
        m_at = SkipWhile(m_text, m_at, IsWordChar);
        if (m_at == word)
            return false;
        if (At(m_at) != ':')
            return true;
        ++m_at;
        if (!AtLineEnd() && At(m_at) != ' ')
            return false;
        Spaces();
        if (At(m_at) == '!' && !Tag())
            return false;
        return AtLineEnd() || Value();
    }

    // A word, not a key, or a flow collection.
    bool Value()
    {
        if (IsOpening(At(m_at)))
            return ScanFlow(m_text, &m_at, false);
        const size_t end = SkipWhile(m_text, m_at, IsWordChar);
        if (end == m_at || At(end) == ':')
            return false;
        m_at = end;
        return true;
    }

    // "!!" and a type name, such as "!!opencv-matrix".
    bool Tag()
    {
        if (At(m_at + 1) != '!')
            return false;
        const size_t name = m_at + 2;
        m_at = SkipWhile(m_text, name, IsWordChar);
        Spaces();
        return m_at > name;
    }

    void Spaces() { m_at = SkipWhile(m_text, m_at, [](char c) { return c == ' '; }); }

    std::string_view m_text;
    size_t m_at = 0;
};

// XML elements: the declaration, then tags with quoted plain attribute values, and words between
// them. Comments, entities and other markup are refused.
bool IsXmlText(std::string_view text)
{
    size_t at = text.find("?>");
    if (at == std::string_view::npos || text.substr(0, at).find('<', 1) != std::string_view::npos)
        return false;
    size_t depth = 0;
    for (at += 2; at < text.size();) {
        if (IsWordChar(text[at]) || IsBlank(text[at])) {
            ++at;
            continue;
        }
        if (text[at] != '<')
            return false;
        const bool closing = at + 1 < text.size() && text[at + 1] == '/';
        const size_t name = at + (closing ? 2 : 1);
        at = SkipWhile(text, name, IsWordChar);
        if (at == name)
            return false;
        // Attributes: name="value".
        for (;;) {
            at = SkipWhile(text, at, IsBlank);
            const size_t attribute = at;
            at = SkipWhile(text, at, IsWordChar);
            if (at == attribute)
                break;
            if (closing || !StartsWith(text.substr(at), "=\""))
                return false;
            at = SkipWhile(text, at + 2, IsWordChar);
            if (at >= text.size() || text[at++] != '"')
                return false;
        }
        const bool empty = !closing && StartsWith(text.substr(at), "/>");
        at += empty ? 2 : 1;
        if (at > text.size() || text[at - 1] != '>')
            return false;
        if (closing) {
            if (depth == 0)
                return false;
            --depth;
        } else if (!empty && ++depth > c_modelTextMaxNesting) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsPlainModelText(std::string_view text)
{
    if (StartsWith(text, "{"))
        return IsJsonText(text);
    if (StartsWith(text, "%YAML"))
        return YamlLines(text).Scan();
    if (StartsWith(text, "<?xml"))
        return IsXmlText(text);
    return false;
}
