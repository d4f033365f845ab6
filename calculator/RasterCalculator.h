// The raster calculator's engine: map-algebra expressions over named inputs, such as
// Con(A > 0, A, -B) * 2, compiled into raster function templates.
//
// An expression is rewritten so that every token stands between blanks (Sanitize), turned into
// tokens in reverse Polish order over the operator table (Construct), and evaluated into one
// template node per distinct operation (Evaluate): the platform's local-operation function with
// the operation's code, or for the extension entries (aspect, slope, curvature, focal
// statistics) the library's own function. Nodes are named by the canonical text of their
// operation over the names of their operands, "{+(A,2)}", "{*({+(A,2)},B)}", so a subexpression
// written twice is built once; an operand whose name runs past c_longestRepeatedName characters
// is named "{#" and a number instead, so that names grow with the operation, not with the text. The assembly
// (BuildExpressionTemplate) attaches output caches to shared nodes and names and describes the
// root: "<CalculatorRFx>.Output", "XPRSN:= " and the rewritten text, then "RCRVN:= " and the
// inputs that recur.
//
// Language: operators ** (power, right-associative), unary minus (u-, binding tighter than **),
// * / % + - comparisons (== != <> < > <= >=, giving 0 or 1), & and && (and), ^ (xor, not a
// power), | and || (or), ! and ~ (not); functions written name(operands), names in any letter
// case. Numbers in the classic notation (2, 2.5, .5, 1e3, 1.5e-3); input names are matched
// exactly and cannot be operator or function names. Names in braces and names that read as
// numbers are the engine's own (nodes, their short references, literals): an input so named would
// stand in for them, so it is refused. A minus is a subtraction
// after an operand (an input name, a number or a closing parenthesis) and a unary minus anywhere
// else, so A >= -1, A ** -1 and A == -B are what they read as.
//
// Failures: E_INVALIDARG for an empty text, an unknown name, an input named as the engine's
// own, unbalanced parentheses, operations
// nested deeper than c_maximumDepth or more than c_maximumOperations of them, or input lists that
// do not pair up; E_FAIL for an expression that does not evaluate (wrong operand
// counts, a top-level comma, a single input name, the wrong operands of an extension function).
#pragma once

#include "interfaces/calculator.h"
#include "interfaces/function.h"
#include "platform/framework/Variant.h"
#include "platform/win/ComPtr.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ICacheNodeTracker;

class RasterCalculator {
public:
    // Names to values during one compilation: inputs (their variables), literals (Scalars) and
    // nodes (templates), keys in ordinal order; an insert keeps the first value of a key.
    using VariableMap = std::map<std::wstring, Variant>;
    // Makes the function and arguments of an extension entry from its operands.
    using Generator = std::function<HRESULT(IArray* operands, ComPtr<IRasterFunction>& function,
                                            ComPtr<IUnknown>& arguments)>;

    enum OperatorAssoc { AssocNone = -1, AssocLeft = 0, AssocRight = 1 };

    class IToken {
    public:
        virtual ~IToken() = default;
        virtual std::unique_ptr<IToken> Clone() const = 0;
        virtual std::wstring ToString() const = 0;
    };

    class BasicToken : public IToken {
    public:
        explicit BasicToken(std::wstring text) : m_text(std::move(text)) {}
        std::wstring ToString() const override { return m_text; }

    protected:
        std::wstring m_text;
    };

    class IValue {
    public:
        virtual ~IValue() = default;
        virtual HRESULT Get(VariableMap& variables, std::wstring* name) const = 0;
    };

    // An operand: an input name or a number literal, as written.
    class ValueToken final : public BasicToken, public IValue {
    public:
        using BasicToken::BasicToken;
        std::unique_ptr<IToken> Clone() const override { return std::make_unique<ValueToken>(*this); }
        // The operand's name; a literal met for the first time is registered as a Scalar. E_FAIL
        // for a text that is no number and no key of the map.
        HRESULT Get(VariableMap& variables, std::wstring* name) const override;
    };

    class IOperation {
    public:
        virtual ~IOperation() = default;
        virtual int NumberOfOperands() const = 0;
        virtual HRESULT Do(const std::vector<std::wstring>& operands, VariableMap& variables,
                           std::wstring* name) const = 0;
    };

    // An entry of the operator table.
    class OperatorToken final : public BasicToken, public IOperation {
    public:
        OperatorToken(std::wstring text, LONG code, Generator generator, int operands, bool isOperator,
                      int precedence, OperatorAssoc assoc)
            : BasicToken(std::move(text)), m_isOperator(isOperator), m_operands(operands), m_precedence(precedence),
              m_code(code), m_assoc(assoc), m_generator(std::move(generator))
        {
        }
        std::unique_ptr<IToken> Clone() const override { return std::make_unique<OperatorToken>(*this); }
        int NumberOfOperands() const override { return m_operands; }
        // The node of this operation over the named operands, built once per distinct name.
        HRESULT Do(const std::vector<std::wstring>& operands, VariableMap& variables,
                   std::wstring* name) const override;
        // "{" text "(" first, then ")}" or ",".
        std::wstring GetOutputName(const std::wstring& first, bool close) const;

        bool IsOperator() const { return m_isOperator; }
        int Precedence() const { return m_precedence; }
        LONG Code() const { return m_code; }
        OperatorAssoc Assoc() const { return m_assoc; }
        bool HasGenerator() const { return static_cast<bool>(m_generator); }

    private:
        HRESULT MakeFunction(IArray* operands, bool constantsOnly, const VariableMap& variables,
                             ComPtr<IRasterFunction>& function, ComPtr<IUnknown>& arguments) const;

        bool m_isOperator;
        int m_operands;
        int m_precedence;
        LONG m_code;
        OperatorAssoc m_assoc;
        Generator m_generator;
    };

    struct WStringLess {
        bool operator()(const std::wstring& a, const std::wstring& b) const;
    };

    // The operator table: entries by name, found without regard to letter case.
    class Operators {
    public:
        // Keeps the first entry of a name (in any letter case).
        void Add(const OperatorToken& token) { m_entries.emplace(token.ToString(), token); }
        const OperatorToken* Find(const std::wstring& name) const;
        size_t Size() const { return m_entries.size(); }
        template <class Visit>
        void ForEach(Visit&& visit) const
        {
            for (const auto& entry : m_entries)
                visit(entry.second);
        }

    private:
        std::map<std::wstring, OperatorToken, WStringLess> m_entries;
    };

    // An expression as tokens in reverse Polish order.
    class RPNExpression {
    public:
        // Rewrites text so that every token stands between single blanks and every minus reads as
        // a subtraction ("-") or a unary minus ("u-"). Returns 0.
        static int Sanitize(std::wstring& text, const std::vector<std::wstring>& names);
        // Sanitizes expression in place, then converts it. S_OK or E_INVALIDARG.
        HRESULT Construct(std::wstring& expression, const std::vector<std::wstring>& names);
        // The object of the expression's last node (VT_UNKNOWN). E_INVALIDARG for no tokens;
        // E_FAIL when operands are missing or left over, or a literal does not read.
        HRESULT Evaluate(VariableMap& variables, VARIANT* result) const;
        // The tokens' texts in order (for tests and diagnostics).
        std::vector<std::wstring> Texts() const;
        // The longest path of operations from an operand to the last operation (0 without any).
        size_t Depth() const;
        // The number of operations (operator tokens).
        size_t Operations() const;

    private:
        std::vector<std::unique_ptr<IToken>> m_tokens;
    };

    // The generators of the extension entries.
    struct OperatorXtensions {
        static HRESULT AspectFxGenImpl(IArray* operands, ComPtr<IRasterFunction>& function,
                                       ComPtr<IUnknown>& arguments);
        static HRESULT SlopeFxGenImpl(IArray* operands, ComPtr<IRasterFunction>& function,
                                      ComPtr<IUnknown>& arguments);
        static HRESULT CurvatureStdFxGenImpl(IArray* operands, ComPtr<IRasterFunction>& function,
                                             ComPtr<IUnknown>& arguments);
        static HRESULT CurvatureProfileFxGenImpl(IArray* operands, ComPtr<IRasterFunction>& function,
                                                 ComPtr<IUnknown>& arguments);
        static HRESULT CurvaturePlanarFxGenImpl(IArray* operands, ComPtr<IRasterFunction>& function,
                                                ComPtr<IUnknown>& arguments);
        static HRESULT FocalStatsMinFxGenImpl(IArray* operands, ComPtr<IRasterFunction>& function,
                                              ComPtr<IUnknown>& arguments);
        static HRESULT FocalStatsMaxFxGenImpl(IArray* operands, ComPtr<IRasterFunction>& function,
                                              ComPtr<IUnknown>& arguments);
        static HRESULT FocalStatsMeanFxGenImpl(IArray* operands, ComPtr<IRasterFunction>& function,
                                               ComPtr<IUnknown>& arguments);
        static HRESULT FocalStatsStdDevFxGenImpl(IArray* operands, ComPtr<IRasterFunction>& function,
                                                 ComPtr<IUnknown>& arguments);

    private:
        static HRESULT CurvatureFxGenBaseImpl(IArray* operands, LONG type, ComPtr<IRasterFunction>& function,
                                              ComPtr<IUnknown>& arguments);
        static HRESULT FocalStatsFxGenBaseImpl(IArray* operands, LONG type, ComPtr<IRasterFunction>& function,
                                               ComPtr<IUnknown>& arguments);
    };

    static Operators InitOperators();
    static const Operators s_OPERATORS;

    // The deepest nesting of operations an expression may have (a sum of 241 inputs). Binding,
    // reading and persisting a template recurse once per level, above 1 KB of stack each, and the
    // record of a template nests up to eight stream levels per operation within the streams' own
    // cap: at this depth all of it fits a worker thread's stack of 1 MB with room to spare.
    static constexpr size_t c_maximumDepth = 240;
    // The most operations an expression may have: each takes a node of a few kilobytes, and a
    // text of a megabyte could otherwise ask for hundreds of megabytes of them.
    static constexpr size_t c_maximumOperations = 25000;
    // The longest node name that the names of the nodes above it repeat. A longer one is
    // referred to as "{#" and a number, so that names grow with the operation, not with the
    // whole subexpression: every level repeating all below it would take memory quadratic in the
    // length of the text.
    static constexpr size_t c_longestRepeatedName = 200;

    // The expression's template (*out, one reference): names[i] is the name of values[i] in the
    // expression. E_POINTER, E_INVALIDARG (empty text, lists missing, empty or of unequal length, a
    // text that does not parse) or E_FAIL (an expression that does not evaluate into a template).
    HRESULT BuildExpressionTemplate(BSTR expression, IStringArray* names, IArray* values,
                                    IRasterFunctionTemplate** out);
    // The template of BuildExpressionTemplate opened as a raster.
    HRESULT Calculate(BSTR expression, IStringArray* names, IArray* values, IRaster** out);

    // A node's name; not the short reference to a node with a long name.
    static bool IsComputedNode(const std::wstring& key) { return key.size() > 1 && key[0] == L'{' && key[1] != L'#'; }
    // Whether an input of this name could stand in for a key of the engine's own: a name in
    // braces (a node or its short reference) or one that reads as a number (a literal).
    static bool IsEngineName(const std::wstring& name);
    // Drops the white space at both ends of the text.
    static void TrimWhiteSpace(std::wstring& text);
    // The number element index of operands holds (a Scalar's numeric value); NaN for anything else.
    static double GetScalarValue(IArray* operands, LONG index);
    // The object behind a map value: an object itself, a number as a new Scalar; E_INVALIDARG else.
    static HRESULT GetValueAsObject(const VARIANT& value, ComPtr<IUnknown>* object);

    // The output description of constant nodes: the map's "__defaultrasterinfo__" object, else the
    // whole world in WGS 1984 at one degree, pixel type undecided, one band.
    static ComPtr<IUnknown> GetDefaultRasterInfo(const VariableMap& variables);
    static ComPtr<IRasterInfo> GetFallbackRasterInfo(double cellX, double cellY, rstPixelType pixelType);
    static HRESULT ToRaster(IRasterFunctionTemplate* functionTemplate, IRaster** raster);

    // The function, arguments and properties of a node: a template, a function raster dataset or
    // its name (a raster stands for its dataset). False for anything else.
    static bool GetKeyRFxObjects(IUnknown* node, ComPtr<IRasterFunction>* function, ComPtr<IUnknown>* arguments,
                                 ComPtr<IPropertySet>* properties);
    // Gives a template, a function raster dataset or its name the three objects: true for such a
    // node (whatever its setters answer), false for anything else.
    static bool SetKeyRFxObjects(IUnknown* node, IRasterFunction* function, IUnknown* arguments,
                                 IPropertySet* properties);
    static ComPtr<IRasterFunctionTemplate> CreateOutputRFxContainer(IRasterFunction* function, IUnknown* arguments,
                                                                    IPropertySet* properties);
    // Makes target a buffered node over input: E_INVALIDARG for no input or a Scalar; S_FALSE when
    // input is buffered already or target is no node.
    static HRESULT GetBufferedRaster(IUnknown* input, IUnknown* target, ICacheNodeTracker* tracker);
    // Makes a node compute through a buffer over a copy of itself; S_FALSE where that does not apply.
    static HRESULT AttachOutputCache(const VARIANT& node);

    // The hash of a text and the order-free hash of a list of names (the template cache's keys).
    static double GetHashCode(const wchar_t* text);
    static double GetHashCode(IStringArray* names);
    // The names of a list in ascending order of their character codes.
    static std::vector<std::wstring> SortedNames(IStringArray* names);

private:
    static HRESULT ToTemplate(const VARIANT& result, const std::wstring& expression, VariableMap& variables,
                              IRasterFunctionTemplate** out);
};

// The texts the engine and the calculator function share.
inline constexpr const wchar_t* c_TagForCaching = L"[CacheMe]";
inline constexpr const wchar_t* c_DefaultRasterInfo = L"__defaultrasterinfo__";
inline constexpr const wchar_t* c_ExpressionMarker = L"XPRSN:= ";
inline constexpr const wchar_t* c_RecurringNamesMarker = L"RCRVN:= ";
inline constexpr const wchar_t* c_CalculatorOutputName = L"<CalculatorRFx>.Output";
