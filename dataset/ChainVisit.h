// The walks down function chains that the calling thread has under way: opening dataset files,
// binding datasets, reinitialising them, reading their pixels and raw blocks, and asking them for
// their key properties, file lists, cache state, metadata and cell sizes. Every such walk of a
// function raster dataset enters a visit here before it goes down to the dataset's inputs.
//
// A chain that leads back to a dataset, whether a file names itself or a host set an input to a
// dataset that reads the one it is set on, comes back to a dataset whose walk is under way: that
// step is refused, and every walk on the thread learns that its chain leads back, so that each
// answers a failure whatever the functions in between make of the refused step (a function that
// stands a placeholder in for an input that does not open would otherwise hide the loop, and the
// next walk would run into it again). A walk that has learnt so refuses every further step.
//
// Datasets are told apart by their identity and by their keys: their full names made absolute,
// with the links of their folders resolved, so that a file and the names of it meet.
//
// A chain may hold one dataset in many places (two inputs naming one file, and so on at every
// level): a walk that meets a dataset again after its walk there ended needs no second walk. The
// visit of a walk that can be answered again says so (Repeated), with the answer it kept, so that
// the work of a walk grows with the number of datasets, not with the number of paths to them.
// Reads are the exception (each asks for other pixels, so none answers another): a read walks
// every path, and one read that no other read is under, its inputs' reads included, enters at
// most c_maxReadsPerRead datasets. A chain of a few files whose inputs each name the next file
// twice would otherwise double the work of every block with each level, and hold the host for
// hours at thirty.
#pragma once

#include "interfaces/dataset.h"
#include "platform/framework/Variant.h"
#include "platform/win/ComPtr.h"
#include "platform/win/winbase.h"

#include <string>

class ChainVisit {
public:
    enum class Kind {
        // Opening a dataset file.
        OpenFile,
        Bind,
        Reinitialize,
        ReadPixels,
        // Reading or writing the blocks of the dataset's own grid.
        RawBlocks,
        ReadKeyProperties,
        RemoveKeyProperties,
        ListFiles,
        AskCacheState,
        ClearCache,
        RefreshCache,
        DescribeMetadata,
        QueryCellSizes,
        LockCellSize,
    };

    // Datasets that stand for dataset files nest no deeper than this in any walk.
    static constexpr size_t c_maxNestedFiles = 64;
    // The datasets one read of pixels or raw blocks enters, its own included: far more than a
    // chain reads through every path of its inputs (a mosaic of thousands of chains of
    // functions, a function that reads hundreds of its input's blocks for one of its own), far
    // less than the time a host can wait for a block (a fraction of a second).
    static constexpr size_t c_maxReadsPerRead = size_t{1} << 18;

    // What a walk answered, kept for the walks that meet the same dataset again.
    struct Answer {
        HRESULT result = S_OK;
        Variant value;
        ComPtr<IUnknown> first;
        ComPtr<IUnknown> second;
    };

    // Enters a walk of kind of the dataset whose identity is owner, with its key (KeyOf or KeyIn;
    // may be empty). fromFile: the dataset stands for a dataset file. request tells apart the
    // walks of one kind that answer differently (the name of a key property, ...).
    ChainVisit(IUnknown* owner, const std::wstring& key, Kind kind, bool fromFile, const std::wstring& request = {});
    ~ChainVisit();
    ChainVisit(const ChainVisit&) = delete;
    ChainVisit& operator=(const ChainVisit&) = delete;

    // False when the walk was refused: it would go round a loop, files would nest too deep, a
    // read would enter too many datasets, or the walk under way has learnt that its chain leads
    // back.
    bool Entered() const { return m_entered; }
    // The answer this walk of the same dataset kept when it ran before in the outermost walk of
    // its kind under way; NULL the first time (the walk then runs, and Keep gives its answer).
    const Answer* Repeated() const { return m_repeated; }
    // Whether a step of the walk under way was refused because its chain leads back.
    static bool LedBack();
    // hr, or TOVI_E_CHAIN_LEADS_BACK when the walk was refused or led back.
    HRESULT Outcome(HRESULT hr) const;
    // Keeps answer for the walks that meet this dataset again (Repeated).
    void Keep(Answer answer);

    // The walks of kind under way on the thread.
    static size_t UnderWay(Kind kind);
    // Whether a walk of the dataset under key is under way: a name about to open it leads back,
    // and the walk learns so.
    static bool IsUnderWay(const std::wstring& key);
    // The key of the file at path, links resolved.
    static std::wstring KeyOf(const wchar_t* path);
    // The key of a full name in its workspace, without asking the file system: the workspace's
    // folder (links resolved when it was opened) and the full name's file name; the full name as
    // it stands in a workspace of another kind or none.
    static std::wstring KeyIn(IWorkspace* workspace, const wchar_t* fullName);

private:
    bool m_entered = true;
    bool m_pushed = false;
    const Answer* m_repeated = nullptr;
};
