/*
 * Takes a path apart and changes it purely as text, and asks the file system only for the type of
 * the entry. The parts rest on two positions, FileStart and ExtensionStart, worked out anew in
 * each call. In "C:\docs\a.tar.gz" they are 8 and 13, which gives the base name "a.tar" and the
 * extension ".gz".
 */
#include "platform/framework/FileSystemPath.h"

#include <algorithm>
#include <cwctype>
#include <sys/stat.h>

namespace {
bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The kind of the file-system entry at path: S_IFREG, S_IFDIR, another type, or 0 when none.
unsigned EntryType(const FileSystemPath& path)
{
    if (path.GetFullPath().IsEmpty())
        return 0;
    struct stat info;
    // stat follows symbolic links, so a link counts as what it points to, and one without a target
    // as nothing.
    return ::stat(path.GetNativePath().c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}
}  // namespace

std::string FileSystemPath::GetNativePath() const
{
    std::wstring text = m_path.str();
    std::replace(text.begin(), text.end(), L'\\', L'/');
    return WideToUtf8(text);
}

size_t FileSystemPath::FileStart() const
{
    const std::wstring& text = m_path.str();
    auto last = std::find_if(text.rbegin(), text.rend(), IsSeparator);
    // With no separator the search ends at rend, and the difference is 0.
    return static_cast<size_t>(text.rend() - last);
}

size_t FileSystemPath::ExtensionStart() const
{
    const std::wstring& text = m_path.str();
    size_t dot = text.rfind(L'.');
    // A dot before the file part belongs to a folder: "/a.b/c" has no extension. ".profile" is all
    // extension, with an empty base name.
    return dot == std::wstring::npos || dot < FileStart() ? text.size() : dot;
}

String FileSystemPath::GetPath(bool trailingSeparator) const
{
    size_t fileStart = FileStart();
    if (fileStart == 0)
        return String();
    // A file start of 1 means the only separator is the root's, and cutting it would turn "/" into
    // an empty path.
    size_t length = trailingSeparator || fileStart == 1 ? fileStart : fileStart - 1;
    return String(m_path.c_str(), length);
}

String FileSystemPath::GetFile() const { return String(m_path.str().substr(FileStart())); }

String FileSystemPath::GetBaseName() const
{
    size_t fileStart = FileStart();
    return String(m_path.str().substr(fileStart, ExtensionStart() - fileStart));
}

String FileSystemPath::GetDirectory() const
{
    String folder = GetPath(true);
    const std::wstring& text = folder.str();
    bool drive = text.size() >= 2 && text[1] == L':' && std::iswalpha(static_cast<wint_t>(text[0]));
    return drive ? String(text.substr(2)) : folder;
}

String FileSystemPath::GetExtension() const { return String(m_path.str().substr(ExtensionStart())); }

void FileSystemPath::SetExtension(const wchar_t* extension)
{
    std::wstring text = m_path.str().substr(0, ExtensionStart());
    if (extension && *extension) {
        if (*extension != L'.')
            text += L'.';
        text += extension;
    }
    m_path = String(text);
}

void FileSystemPath::AppendFile(const wchar_t* name)
{
    if (!name)
        return;
    // Leading separators are dropped so that "docs/" and "/a" join as "docs/a"; below an empty
    // path the result is the relative "a".
    while (IsSeparator(*name))
        ++name;
    std::wstring text = m_path.str();
    if (!text.empty() && !IsSeparator(text.back()))
        text += L'/';
    text += name;
    m_path = String(text);
}

bool FileSystemPath::IsFile() const { return EntryType(*this) == S_IFREG; }

bool FileSystemPath::IsDirectory() const { return EntryType(*this) == S_IFDIR; }

bool FileSystemPath::Exists() const { return EntryType(*this) != 0; }
