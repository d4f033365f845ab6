// The function raster datasets whose chains the calling thread is walking: opening their files,
// binding them, bringing their inputs up to date, reading their raw blocks. A chain that names
// itself, directly or through its inputs, comes back to a dataset whose walk is under way; that
// step is refused, and every walk from the dataset named back to the step learns that its chain
// leads back, so that each answers a failure whatever the functions in between make of the
// refused step (a function that stands a placeholder in for an input that does not open would
// otherwise hide the loop, and the next walk would run into it again).
//
// Datasets are told apart by their keys: their full names made absolute, with the links of their
// folders resolved, so that a file and the names of it meet.
#pragma once

#include "interfaces/dataset.h"
#include "platform/win/winbase.h"

#include <string>

class ChainVisit {
public:
    enum class Kind {
        // Opening a dataset file: at most c_maxNestedFiles of these nest.
        File,
        // Binding: inside a walk of the same dataset (opening its file, reinitialising it) it is
        // part of that walk.
        Binding,
        // Any other walk down the chain.
        Walk,
    };

    // Files that open files nest no deeper than this.
    static constexpr size_t c_maxNestedFiles = 64;

    // Enters the walk of owner's chain under key (KeyOf or KeyIn). An empty key enters nothing:
    // a dataset without a full name cannot be named by its inputs.
    ChainVisit(const void* owner, const std::wstring& key, Kind kind);
    ~ChainVisit();
    ChainVisit(const ChainVisit&) = delete;
    ChainVisit& operator=(const ChainVisit&) = delete;

    // False when the walk was refused: one of the same dataset is under way (or files nest too
    // deep).
    bool Entered() const { return m_entered; }
    // Whether a step inside this walk was refused because the chain led back.
    bool LedBack() const;
    // hr, or TOVI_E_CHAIN_LEADS_BACK when the walk was refused or led back.
    HRESULT Outcome(HRESULT hr) const;

    // Whether a walk of the dataset under key is under way: a name about to open it leads back,
    // and the walks from that dataset on learn so.
    static bool IsUnderWay(const std::wstring& key);
    // The key of the file at path, links resolved.
    static std::wstring KeyOf(const wchar_t* path);
    // The key of a full name in its workspace, without asking the file system: the workspace's
    // folder (links resolved when it was opened) and the full name's file name; the full name as
    // it stands in a workspace of another kind or none.
    static std::wstring KeyIn(IWorkspace* workspace, const wchar_t* fullName);

private:
    // Marks every walk from the first one of key (all of them for an empty key) as leading back.
    static void MarkLeadingBack(const std::wstring& key);

    bool m_entered = true;
    // The walk this visit is part of (its own, or the one it continues); none for an empty key.
    size_t m_index;
    bool m_pushed = false;
};
