#include "dataset/ChainVisit.h"

#include "platform/framework/BString.h"
#include "platform/framework/FileSystemPath.h"
#include "platform/raster/RasterErrors.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

struct Walk {
    const void* owner;
    std::wstring key;
    bool file;
    bool ledBack;
};

thread_local std::vector<Walk> t_walks;

constexpr size_t c_none = static_cast<size_t>(-1);

size_t FirstWalkOf(const std::wstring& key)
{
    for (size_t i = 0; i < t_walks.size(); ++i)
        if (t_walks[i].key == key)
            return i;
    return c_none;
}

size_t NestedFiles()
{
    const auto files = std::count_if(t_walks.begin(), t_walks.end(), [](const Walk& walk) { return walk.file; });
    return static_cast<size_t>(files);
}

}  // namespace

ChainVisit::ChainVisit(const void* owner, const std::wstring& key, Kind kind) : m_index(c_none)
{
    if (key.empty())
        return;
    if (kind == Kind::Binding && !t_walks.empty() && t_walks.back().owner == owner) {
        m_index = t_walks.size() - 1;
        return;
    }
    const bool file = kind == Kind::File;
    if (IsUnderWay(key)) {
        m_entered = false;
        return;
    }
    if (file && NestedFiles() >= c_maxNestedFiles) {
        MarkLeadingBack({});
        m_entered = false;
        return;
    }
    t_walks.push_back(Walk{owner, key, file, false});
    m_index = t_walks.size() - 1;
    m_pushed = true;
}

ChainVisit::~ChainVisit()
{
    if (m_pushed)
        t_walks.pop_back();
}

bool ChainVisit::LedBack() const
{
    return m_index != c_none && t_walks[m_index].ledBack;
}

HRESULT ChainVisit::Outcome(HRESULT hr) const
{
    return !m_entered || LedBack() ? TOVI_E_CHAIN_LEADS_BACK : hr;
}

bool ChainVisit::IsUnderWay(const std::wstring& key)
{
    if (key.empty() || FirstWalkOf(key) == c_none)
        return false;
    MarkLeadingBack(key);
    return true;
}

void ChainVisit::MarkLeadingBack(const std::wstring& key)
{
    const size_t first = key.empty() ? 0 : FirstWalkOf(key);
    for (size_t i = first; i < t_walks.size(); ++i)
        t_walks[i].ledBack = true;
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
