// A file-system path as text. Both '/' and '\\' separate its parts; the parts this class adds
// are joined with '/'. The file part is the text after the last separator, its extension the
// text from the file part's last '.' on, dot included.
#pragma once

#include "platform/framework/String.h"

class FileSystemPath {
public:
    FileSystemPath() = default;
    FileSystemPath(const wchar_t* path) : m_path(path) {}  // NULL gives an empty path
    FileSystemPath(const String& path) : m_path(path) {}

    const String& GetFullPath() const { return m_path; }
    // The path as the operating system takes it: UTF-8 with '/' separators.
    std::string GetNativePath() const;
    operator const wchar_t*() const { return m_path.c_str(); }

    // The folder: the text before the file part, with its trailing separator or without it
    // (the root keeps its separator); empty when the path has no separator.
    String GetPath(bool trailingSeparator) const;
    String GetFile() const;
    // The file part without its extension.
    String GetBaseName() const;
    // The folder with its trailing separator and without a drive ("C:") in front.
    String GetDirectory() const;
    String GetExtension() const;
    // Replaces the extension by extension (with or without its leading '.'); an empty or NULL
    // extension removes it.
    void SetExtension(const wchar_t* extension);
    // Appends name below the path, with one separator between them.
    void AppendFile(const wchar_t* name);

    bool IsFile() const;
    bool IsDirectory() const;
    // A file or a folder.
    bool Exists() const;

private:
    // Position just after the last separator (0 when there is none).
    size_t FileStart() const;
    // Position of the extension's '.', or the length when the file part has none.
    size_t ExtensionStart() const;

    String m_path;
};
