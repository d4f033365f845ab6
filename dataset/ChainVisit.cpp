#include "dataset/ChainVisit.h"

#include "platform/framework/BString.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/raster/RasterErrors.h"

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace {

using Kind = ChainVisit::Kind;

constexpr size_t c_kindCount = static_cast<size_t>(Kind::LockCellSize) + 1;

struct Walk {
    IUnknown* owner;
    std::wstring key;
    Kind kind;
    bool fromFile;
    std::wstring request;
    // The answer the walk keeps, when it keeps one (Keep).
    std::optional<ChainVisit::Answer> kept;
};

// An answer kept for the rest of the outermost walk of its kind, with the dataset that gave it
// (held, so that no other dataset takes its address while the answer is kept).
struct Kept {
    ComPtr<IUnknown> owner;
    ChainVisit::Answer answer;
};

using KeptAnswers = std::map<std::pair<IUnknown*, std::wstring>, Kept>;

struct Walks {
    std::vector<Walk> underWay;
    // Set once a step was refused: every walk under way leads back.
    bool ledBack = false;
    std::array<size_t, c_kindCount> depth{};
    std::array<KeptAnswers, c_kindCount> kept;
    // The datasets entered to read since the outermost read under way began.
    size_t reads = 0;
};

thread_local Walks t_walks;

size_t IndexOf(Kind kind) { return static_cast<size_t>(kind); }

// The walks whose answers hold for every later meeting of the same dataset in the same outermost
// walk of their kind: none of them changes what a second meeting would answer. Reading pixels and
// binding are never answered again: each read asks for other pixels, and a binding is the
// change itself.
bool KeepsAnswers(Kind kind)
{
    switch (kind) {
    case Kind::Reinitialize:
    case Kind::ReadKeyProperties:
    case Kind::RemoveKeyProperties:
    case Kind::ListFiles:
    case Kind::AskCacheState:
    case Kind::ClearCache:
    case Kind::RefreshCache:
        return true;
    default:
        return false;
    }
}

bool SameDataset(const Walk& walk, IUnknown* owner, const std::wstring& key)
{
    return walk.owner == owner || (!key.empty() && walk.key == key);
}

bool Reads(Kind kind) { return kind == Kind::ReadPixels || kind == Kind::RawBlocks; }

// Whether entering kind of the dataset goes round a loop. The dataset's own steps nest in each
// other (opening its file binds it, reinitialising it binds it), one of each kind; met again below
// another dataset's walk, another object opened from its file included, or in a walk of the same
// kind, it leads back.
bool GoesRound(IUnknown* owner, const std::wstring& key, Kind kind)
{
    const std::vector<Walk>& walks = t_walks.underWay;
    bool ownSteps = true;
    for (auto walk = walks.rbegin(); walk != walks.rend(); ++walk) {
        ownSteps = ownSteps && walk->owner == owner;
        if (SameDataset(*walk, owner, key) && (walk->kind == kind || !ownSteps))
            return true;
    }
    return false;
}

// The datasets standing for files that the walks under way pass, with the one about to enter.
size_t NestedFiles(IUnknown* owner, bool fromFile)
{
    size_t files = 0;
    const Walk* previous = nullptr;
    for (const Walk& walk : t_walks.underWay) {
        if (walk.fromFile && (!previous || previous->owner != walk.owner))
            ++files;
        previous = &walk;
    }
    if (fromFile && (!previous || previous->owner != owner))
        ++files;
    return files;
}

}  // namespace

ChainVisit::ChainVisit(IUnknown* owner, const std::wstring& key, Kind kind, bool fromFile, const std::wstring& request)
{
    Walks& walks = t_walks;
    if (Reads(kind) && walks.depth[IndexOf(Kind::ReadPixels)] + walks.depth[IndexOf(Kind::RawBlocks)] == 0)
        walks.reads = 0;
    const bool tooManyReads = Reads(kind) && ++walks.reads > c_maxReadsPerRead;
    if (walks.ledBack || tooManyReads || GoesRound(owner, key, kind) || NestedFiles(owner, fromFile) > c_maxNestedFiles) {
        walks.ledBack = true;
        m_entered = false;
        return;
    }
    if (KeepsAnswers(kind)) {
        const KeptAnswers& kept = walks.kept[IndexOf(kind)];
        if (auto found = kept.find({owner, request}); found != kept.end()) {
            m_repeated = &found->second.answer;
            return;
        }
    }
    walks.underWay.push_back(Walk{owner, key, kind, fromFile, request, {}});
    ++walks.depth[IndexOf(kind)];
    m_pushed = true;
}

ChainVisit::~ChainVisit()
{
    if (!m_pushed)
        return;
    Walks& walks = t_walks;
    Walk walk = std::move(walks.underWay.back());
    walks.underWay.pop_back();
    const size_t kind = IndexOf(walk.kind);
    if (--walks.depth[kind] == 0)
        walks.kept[kind].clear();
    else if (walk.kept && !walks.ledBack)
        walks.kept[kind][{walk.owner, walk.request}] = Kept{ComPtr<IUnknown>(walk.owner), std::move(*walk.kept)};
    if (walks.underWay.empty())
        walks.ledBack = false;
}

bool ChainVisit::LedBack()
{
    return t_walks.ledBack;
}

HRESULT ChainVisit::Outcome(HRESULT hr) const
{
    return !m_entered || LedBack() ? TOVI_E_CHAIN_LEADS_BACK : hr;
}

void ChainVisit::Keep(Answer answer)
{
    if (m_pushed && KeepsAnswers(t_walks.underWay.back().kind))
        t_walks.underWay.back().kept = std::move(answer);
}

size_t ChainVisit::UnderWay(Kind kind)
{
    return t_walks.depth[IndexOf(kind)];
}

bool ChainVisit::IsUnderWay(const std::wstring& key)
{
    if (key.empty())
        return false;
    for (const Walk& walk : t_walks.underWay) {
        if (walk.key == key) {
            t_walks.ledBack = true;
            return true;
        }
    }
    return false;
}

std::wstring ChainVisit::KeyOf(const wchar_t* path)
{
    if (!path || !*path)
        return {};
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path given(WideToUtf8(path));
    fs::path absolute = fs::absolute(given, error);
    if (error)
        absolute = given;
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error)
        resolved = absolute.lexically_normal();
    return Utf8ToWide(resolved.string());
}

std::wstring ChainVisit::KeyIn(IWorkspace* workspace, const wchar_t* fullName)
{
    if (!fullName || !*fullName)
        return {};
    toviWorkspaceType type = toviLocalDatabaseWorkspace;
    BString folder;
    if (!workspace || FAILED(workspace->get_Type(&type)) || type != toviFileSystemWorkspace ||
        FAILED(workspace->get_PathName(&folder)) || folder.Length() == 0)
        return fullName;
    FileSystemPath path(folder);
    path.AppendFile(FileSystemPath(fullName).GetFile());
    return path.GetFullPath().str();
}
