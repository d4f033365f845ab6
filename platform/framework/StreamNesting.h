// The depth of nested reads (object records inside object records, VARIANTs inside arrays of
// VARIANTs) on the calling thread, bounded so that a hostile stream cannot exhaust the stack.
#pragma once

#include "platform/win/winbase.h"

class StreamNesting {
public:
    // What a stream of unknown origin may nest.
    static constexpr int kMaxDepth = 64;
    // What any stream may nest: the reads of this many levels, and the release of what they
    // made, take a few hundred kilobytes, so they fit a worker thread's stack of 1 MB.
    static constexpr int kHardCap = 2048;

    StreamNesting() { ++t_depth; }
    ~StreamNesting() { --t_depth; }
    StreamNesting(const StreamNesting&) = delete;
    StreamNesting& operator=(const StreamNesting&) = delete;

    // False once the reads in progress, this one included, nest deeper than the thread's limit:
    // kMaxDepth, or what an Allowance in force grants.
    bool Allowed() const { return t_depth <= Limit(); }

    // The reads in progress on the calling thread, as the platform's streams count them.
    TOVI_PLATFORM_API static int Depth();

    // While it lives, reads on this thread may nest depth levels (kMaxDepth at least, kHardCap
    // at most). For a record whose nesting the caller has bounded itself, such as the record of
    // an object it built, or of an object whose shape it knows from a text it has checked.
    class Allowance {
    public:
        explicit Allowance(int depth) : m_previous(ExchangeLimit(depth)) {}
        ~Allowance() { ExchangeLimit(m_previous); }
        Allowance(const Allowance&) = delete;
        Allowance& operator=(const Allowance&) = delete;

    private:
        int m_previous;
    };

private:
    // The thread's limit lives in the platform library, so that an Allowance made in any module
    // bounds the reads of the platform's streams.
    TOVI_PLATFORM_API static int Limit();
    // Sets the limit (clamped to kMaxDepth..kHardCap) and returns the one it replaces.
    TOVI_PLATFORM_API static int ExchangeLimit(int limit);

    static inline thread_local int t_depth = 0;
};
