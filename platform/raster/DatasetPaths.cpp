/*
 * Lists and rewrites the dataset paths held in a raster function chain, and works on single paths
 * as text. ChainWalk recurses through whatever can hold other objects and asks Replacement about
 * each held object; PathCollector answers by noting paths, PathReplacer by supplying new dataset
 * names. A replacement is stored by the holder that had the old object, and the changed flag
 * travels back up so that function raster datasets on the way bind again. ReplacePath shares its
 * matching rule, MapPath, with the chain rewrite. Helpers throw HRESULTs, so the entry points run
 * them inside GuardedCall.
 */
#include "platform/raster/DatasetPaths.h"

#include "interfaces/dataset.h"
#include "interfaces/function.h"
#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/framework/Variant.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/RasterWorkspace.h"

#include <algorithm>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace {

// Chains deeper than this are taken to be hostile.
constexpr size_t c_maximumDepth = 256;

bool IsSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

// text without trailing separators, keeping at least keep characters.
std::wstring TrimmedSeparators(std::wstring text, size_t keep)
{
    // With keep 1, "/data/" becomes "/data" while "/" stays whole. With keep 0, "/" becomes empty,
    // so a separator appended later is not doubled.
    while (text.size() > keep && IsSeparator(text.back()))
        text.pop_back();
    return text;
}

std::wstring TextOf(BSTR text)
{
    // A NULL BSTR stands for an empty string by COM convention, and std::wstring must not be built
    // from NULL.
    return text ? std::wstring(text) : std::wstring();
}

// The path of a dataset or dataset name other than a function raster dataset's (empty for any
// other object).
std::wstring DatasetPathOf(IUnknown* object)
{
    // An empty answer makes the walk go into a function raster dataset and look at its sources
    // instead of treating it as a path of its own.
    if (QueryTo<IFunctionRasterDataset>(object) || QueryTo<IFunctionRasterDatasetName>(object))
        return {};
    BString path;
    if (auto dataset = QueryTo<IRasterDataset>(object))
        dataset->get_CompleteName(&path);
    else if (QueryTo<IDatasetName>(object))
        if (auto name = QueryTo<IName>(object))
            name->get_NameString(&path);
    return TextOf(path);
}

// The result is a copy, so callers can change the object the names came from while they loop over
// them.
std::vector<std::wstring> Texts(IStringArray* array)
{
    LONG count = 0;
    ThrowIfFailed(array->get_Count(&count));
    std::vector<std::wstring> texts;
    for (LONG i = 0; i < count; ++i) {
        BString text;
        ThrowIfFailed(array->get_Element(i, &text));
        texts.push_back(TextOf(text));
    }
    return texts;
}

// The objects of a chain and the places that hold them. Visit is called for every object held;
// Rewrite answers the object that takes the held one's place (NULL: it stays) and enters it.
class ChainWalk {
public:
    virtual ~ChainWalk() = default;

    // Enters what object holds; true when anything held changed.
    bool Enter(IUnknown* object)
    {
        // COM promises one IUnknown pointer per object, so identities can be compared whichever
        // interface was held. Only objects on the current branch are listed: a cycle stops here,
        // but an object shared by two branches is entered from both.
        ComPtr<IUnknown> identity = QueryTo<IUnknown>(object);
        if (!identity || std::find(m_ancestors.begin(), m_ancestors.end(), identity.Get()) != m_ancestors.end())
            return false;
        // Up to 256 nested objects are entered; one nested deeper ends the entire walk with
        // E_FAIL.
        if (m_ancestors.size() >= c_maximumDepth)
            throw E_FAIL;
        // A throw from below skips the matching pop, so a walker is not to be used again after
        // one.
        m_ancestors.push_back(identity.Get());
        const bool changed = EnterHeld(object);
        m_ancestors.pop_back();
        return changed;
    }

protected:
    // The object to hold in object's place (NULL: keep it).
    virtual ComPtr<IUnknown> Replacement(IUnknown* object) = 0;

private:
    // Rewrites one held object: its replacement, or what it holds.
    ComPtr<IUnknown> Rewrite(IUnknown* object, bool* changed)
    {
        if (!object)
            return {};
        // A replacement is not entered itself. The flag is only ever set to true here, so a holder
        // can pass the same one for all its elements and learn whether any of them changed.
        ComPtr<IUnknown> replacement = Replacement(object);
        if (replacement) {
            *changed = true;
            return replacement;
        }
        if (Enter(object))
            *changed = true;
        return {};
    }

    // The first interface that matches decides how an object is entered, so the order of the tests
    // matters for an object with several of them. An object with none holds nothing to walk and
    // reports no change.
    bool EnterHeld(IUnknown* object)
    {
        if (auto dataset = QueryTo<IFunctionRasterDataset2>(object))
            return EnterDataset(dataset.Get());
        if (auto name = QueryTo<IFunctionRasterDatasetName>(object))
            return EnterName(name.Get());
        if (auto functionTemplate = QueryTo<IRasterFunctionTemplate>(object))
            return EnterArguments(functionTemplate.Get(), &IRasterFunctionTemplate::get_Arguments,
                                  &IRasterFunctionTemplate::putref_Arguments);
        if (auto arguments = QueryTo<IRasterFunctionArguments>(object))
            return EnterValues(arguments.Get());
        if (auto array = QueryTo<IArray>(object))
            return EnterElements(array.Get());
        if (auto properties = QueryTo<IPropertySet>(object))
            return EnterProperties(properties.Get());
        if (auto variable = QueryTo<IRasterFunctionVariable>(object))
            return EnterVariable(variable.Get());
        return false;
    }

    // A function raster dataset whose chain changed binds again.
    bool EnterDataset(IFunctionRasterDataset2* dataset)
    {
        const bool changed = EnterArguments(dataset, &IFunctionRasterDataset2::get_Arguments,
                                            &IFunctionRasterDataset2::putref_Arguments);
        if (changed)
            BindAgain(dataset);
        return changed;
    }

    // A name whose definition changed hands it to the dataset open under it, which binds again
    // too: a chain bound before would otherwise go on reading the old paths.
    bool EnterName(IFunctionRasterDatasetName* name)
    {
        const bool changed = EnterArguments(name, &IFunctionRasterDatasetName::get_Arguments,
                                            &IFunctionRasterDatasetName::putref_Arguments);
        ComPtr<IUnknown> opened;
        // Failure to open is not passed on: the name keeps its changed definition and there is no
        // dataset to bind.
        if (changed && SUCCEEDED(QueryTo<IName>(name)->Open(opened.Put())))
            if (auto dataset = opened.As<IFunctionRasterDataset2>())
                BindAgain(dataset.Get());
        return changed;
    }

    static void BindAgain(IFunctionRasterDataset2* dataset)
    {
        // Function and arguments are read back from the dataset, so Init receives the arguments as
        // they stand after the rewrite. Without a function there is nothing to bind.
        ComPtr<IRasterFunction> function;
        ComPtr<IUnknown> arguments;
        ThrowIfFailed(dataset->get_Function(function.Put()));
        ThrowIfFailed(dataset->get_Arguments(arguments.Put()));
        if (function)
            ThrowIfFailed(dataset->Init(function.Get(), arguments.Get()));
    }

    // Serves holders with unrelated interfaces through pointers to their accessors. The setter is
    // called only when the arguments object itself is replaced; changes deeper down happen in
    // place, in the object the holder already has.
    template <class Holder, class Getter, class Setter>
    bool EnterArguments(Holder* holder, Getter get, Setter put)
    {
        ComPtr<IUnknown> arguments;
        ThrowIfFailed((holder->*get)(arguments.Put()));
        bool changed = false;
        if (ComPtr<IUnknown> replacement = Rewrite(arguments.Get(), &changed))
            ThrowIfFailed((holder->*put)(replacement.Get()));
        return changed;
    }

    bool EnterValues(IRasterFunctionArguments* arguments)
    {
        ComPtr<IStringArray> names;
        ThrowIfFailed(arguments->get_Names(names.Put()));
        bool changed = false;
        for (const std::wstring& name : Texts(names.Get())) {
            Variant value;
            ThrowIfFailed(arguments->GetValue(name.c_str(), &value));
            // Only values held as VT_UNKNOWN are followed. A path stored as a plain string is
            // neither listed nor rewritten.
            if (value.vt != VT_UNKNOWN)
                continue;
            if (ComPtr<IUnknown> replacement = Rewrite(value.punkVal, &changed))
                ThrowIfFailed(arguments->PutValue(name.c_str(), Variant(replacement.Get())));
        }
        return changed;
    }

    bool EnterElements(IArray* array)
    {
        LONG count = 0;
        ThrowIfFailed(array->get_Count(&count));
        bool changed = false;
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUnknown> element;
            ThrowIfFailed(array->get_Element(i, element.Put()));
            if (ComPtr<IUnknown> replacement = Rewrite(element.Get(), &changed)) {
                // Removing and inserting at the same index keeps the length and the order, so
                // count and the later indices remain right.
                ThrowIfFailed(array->Remove(i));
                ThrowIfFailed(array->Insert(i, replacement.Get()));
            }
        }
        return changed;
    }

    bool EnterProperties(IPropertySet* properties)
    {
        // Names and values come as parallel lists: element i of one belongs to element i of the
        // other.
        auto [names, values] = PropertyLists(properties);
        const std::vector<std::wstring> keys = Texts(names.Get());
        bool changed = false;
        for (LONG i = 0; i < static_cast<LONG>(keys.size()); ++i) {
            Variant value;
            ThrowIfFailed(values->get_Element(i, &value));
            if (value.vt != VT_UNKNOWN)
                continue;
            if (ComPtr<IUnknown> replacement = Rewrite(value.punkVal, &changed))
                ThrowIfFailed(properties->SetProperty(keys[i].c_str(), Variant(replacement.Get())));
        }
        return changed;
    }

    bool EnterVariable(IRasterFunctionVariable* variable)
    {
        Variant value;
        ThrowIfFailed(variable->get_Value(&value));
        bool changed = false;
        // The changed flag is also set when the value was altered in place, in which case nothing
        // is put back.
        if (value.vt == VT_UNKNOWN)
            if (ComPtr<IUnknown> replacement = Rewrite(value.punkVal, &changed))
                ThrowIfFailed(variable->put_Value(Variant(replacement.Get())));
        return changed;
    }

    // The objects being entered, by identity (each is held by its parent).
    std::vector<IUnknown*> m_ancestors;
};

// Collects the dataset paths of a chain.
class PathCollector final : public ChainWalk {
public:
    // The array is borrowed, not counted, so the caller has to keep it alive for the length of the
    // walk.
    explicit PathCollector(IStringArray* paths) : m_paths(paths) {}

protected:
    ComPtr<IUnknown> Replacement(IUnknown* object) override
    {
        const std::wstring path = DatasetPathOf(object);
        // Duplicates are found by exact comparison, so paths differing only in letter case are
        // both listed. Paths that were in the caller's array beforehand are not considered.
        if (!path.empty() && std::find(m_seen.begin(), m_seen.end(), path) == m_seen.end()) {
            m_seen.push_back(path);
            ThrowIfFailed(m_paths->Add(path.c_str()));
        }
        // Answering NULL for every object keeps the chain as it is: no setter is called and no
        // dataset binds again.
        return {};
    }

private:
    IStringArray* m_paths;
    std::vector<std::wstring> m_seen;
};

// An old path (without trailing separators) and its new path, as given and as a folder.
struct PathPair {
    std::wstring from;
    std::wstring to;
    std::wstring toFolder;
};

// The pairs of old and new paths, E_INVALIDARG thrown for lists of different lengths.
std::vector<PathPair> PathPairs(IStringArray* oldPaths, IStringArray* newPaths)
{
    const std::vector<std::wstring> from = Texts(oldPaths);
    const std::vector<std::wstring> to = Texts(newPaths);
    if (from.size() != to.size())
        throw E_INVALIDARG;
    std::vector<PathPair> pairs;
    // For "/data/" and "/new/" the pair holds from "/data", to "/new/" and toFolder "/new". The
    // first form is for comparing, the second for an exact match and the third for joining a
    // remainder.
    for (size_t i = 0; i < from.size(); ++i)
        pairs.push_back({TrimmedSeparators(from[i], 1), to[i], TrimmedSeparators(to[i], 0)});
    return pairs;
}

// The path under the first pair whose old path it equals or lies below (whole components,
// ignoring letter case); false when no pair applies.
bool MapPath(const std::vector<PathPair>& pairs, const std::wstring& path, std::wstring* replaced)
{
    // The first matching pair wins, so a more specific old path has to come before its parent.
    // With "/data" to "/new/", "/DATA/a.tif" becomes "/new/a.tif" and "/data" becomes "/new/",
    // while "/database/a.tif" does not match because the character after the prefix is no
    // separator. An empty old path is skipped, as it would be a prefix of everything.
    for (const PathPair& pair : pairs) {
        const std::wstring& from = pair.from;
        if (from.empty() || path.size() < from.size() || _wcsnicmp(path.c_str(), from.c_str(), from.size()) != 0)
            continue;
        if (path.size() == from.size()) {
            *replaced = pair.to;
            return true;
        }
        if (IsSeparator(path[from.size()])) {
            *replaced = pair.toFolder + L"/" + path.substr(from.size() + 1);
            return true;
        }
    }
    return false;
}

// Rewrites the dataset paths of a chain by pairs of old and new paths.
class PathReplacer final : public ChainWalk {
public:
    explicit PathReplacer(std::vector<PathPair> pairs) : m_pairs(std::move(pairs)) {}

protected:
    ComPtr<IUnknown> Replacement(IUnknown* object) override
    {
        // Whatever held the old path, an open dataset or a name, gives way to a raster dataset
        // name for the new one. With no path or no matching pair the object stays and the walk
        // goes into it.
        const std::wstring path = DatasetPathOf(object);
        std::wstring replaced;
        if (path.empty() || !MapPath(m_pairs, path, &replaced))
            return {};
        ComPtr<IName> name;
        ThrowIfFailed(RasterDatasetName::Make(replaced, name.Put()));
        return name.As<IUnknown>();
    }

private:
    std::vector<PathPair> m_pairs;
};

}  // namespace

HRESULT QueryDatasetPaths(IUnknown* root, IStringArray* paths, LONG kinds)
{
    if (!paths)
        return E_INVALIDARG;
    // Kinds other than datasets succeed with nothing added.
    if (!root || kinds != c_datasetPathKindDatasets)
        return S_OK;
    return GuardedCall([&] {
        // Replacement is asked only about held objects, so the root's own path is not reported.
        PathCollector(paths).Enter(root);
        return S_OK;
    });
}

namespace RasterUtil {

HRESULT GetNewPath(LPCWSTR target, LPCWSTR path, BSTR* newPath)
{
    if (!newPath)
        return E_POINTER;
    *newPath = nullptr;
    if (!target || !*target || !path || !*path)
        return E_INVALIDARG;
    return GuardedCall([&] {
        // Only the folder of path is carried over, not its file name. Folder "/a/./b" under target
        // "/out/" gives "/out/a/b": empty and "." parts drop out.
        const std::wstring folder = FileSystemPath(path).GetDirectory().str();
        std::wstring result = TrimmedSeparators(target, 1);
        size_t start = 0;
        while (start < folder.size()) {
            size_t end = start;
            while (end < folder.size() && !IsSeparator(folder[end]))
                ++end;
            const std::wstring part = folder.substr(start, end - start);
            // A ".." part would let the result climb out of target, so it is refused and *newPath
            // remains NULL.
            if (part == L"..")
                return E_INVALIDARG;
            if (!part.empty() && part != L".")
                result += L"/" + part;
            start = end + 1;
        }
        *newPath = BString(result.c_str()).Detach();
        return S_OK;
    });
}

String GetCompleteName(IName* name)
{
    if (!name)
        return String();
    BString text, folder;
    ComPtr<IWorkspaceName> workspace;
    // Folder and dataset name are joined only if every step succeeds; otherwise the object's own
    // name string is used.
    auto dataset = QueryTo<IDatasetName>(name);
    if (dataset && SUCCEEDED(dataset->get_WorkspaceName(workspace.Put())) && workspace &&
        SUCCEEDED(workspace->get_PathName(&folder)) && SUCCEEDED(dataset->get_Name(&text))) {
        FileSystemPath path(static_cast<BSTR>(folder));
        path.AppendFile(TextOf(text).c_str());
        return String(static_cast<const wchar_t*>(path));
    }
    name->get_NameString(&text);
    return String(TextOf(text));
}

String ExtractDatasetName(LPCWSTR, LPCWSTR completeName)
{
    const std::wstring name = completeName ? completeName : L"";
    // A driver's prefix; a drive letter ("C:") is none.
    const size_t colon = name.find(L':');
    // A prefix needs at least two characters, all letters, digits or underscores; anything else
    // makes the text a plain path, returned whole.
    if (colon == std::wstring::npos || colon < 2 ||
        !std::all_of(name.begin(), name.begin() + colon, [](wchar_t c) { return std::iswalnum(c) || c == L'_'; }))
        return String(name);
    // A quoted file is taken up to its closing quote, so colons inside it do no harm:
    // NETCDF:"C:/d/x.nc":t gives C:/d/x.nc.
    const size_t quote = name.find(L":\"", colon);
    if (quote != std::wstring::npos) {
        const size_t close = name.find(L'"', quote + 2);
        if (close != std::wstring::npos)
            return String(name.substr(quote + 2, close - quote - 2));
    }
    // Unquoted, the file starts at the first ":/" and runs to the next colon or the end.
    // HDF5:/d/x.h5:/t gives /d/x.h5, and GTIFF_DIR:1:/d/x.tif gives /d/x.tif.
    const size_t file = name.find(L":/", colon);
    if (file == std::wstring::npos)
        return String(name);
    const size_t end = name.find(L':', file + 1);
    return String(name.substr(file + 1, end == std::wstring::npos ? std::wstring::npos : end - file - 1));
}

bool CanCopyRasterDataset(const FileSystemPath&)
{
    return false;
}

HRESULT ReplaceDatasetPaths(IUnknown* root, IUnknown*, IStringArray* oldPaths, IStringArray* newPaths, VARIANT_BOOL,
                            VARIANT_BOOL)
{
    if (!oldPaths || !newPaths)
        return E_INVALIDARG;
    // A catalog item keeps its own paths.
    if (auto item = QueryTo<IItemPaths2>(root))
        return item->ReplacePaths(oldPaths, newPaths);
    return GuardedCall([&] {
        // Pairing comes before the check of root, so lists of different lengths fail even when
        // there is no chain to rewrite.
        std::vector<PathPair> pairs = PathPairs(oldPaths, newPaths);
        if (!root || pairs.empty())
            return S_FALSE;
        // S_OK means something in the chain changed, S_FALSE that nothing matched. Replacements
        // are stored one by one during the walk, so an error midway leaves the earlier ones in
        // place.
        return PathReplacer(std::move(pairs)).Enter(root) ? S_OK : S_FALSE;
    });
}

HRESULT ReplacePath(IStringArray* oldPaths, IStringArray* newPaths, LPCWSTR path, BSTR* newPath, LONG)
{
    if (!newPath)
        return E_POINTER;
    *newPath = nullptr;
    if (!oldPaths || !newPaths)
        return E_INVALIDARG;
    return GuardedCall([&] {
        // A NULL path counts as empty and matches no pair. The caller gets a string either way:
        // the mapped path with S_OK, or the given one with S_FALSE.
        const std::wstring given = path ? path : L"";
        std::wstring replaced;
        const bool moved = MapPath(PathPairs(oldPaths, newPaths), given, &replaced);
        *newPath = BString((moved ? replaced : given).c_str()).Detach();
        return moved ? S_OK : S_FALSE;
    });
}

}  // namespace RasterUtil

String GetSecurePath(LPCWSTR path)
{
    return String(path);
}
