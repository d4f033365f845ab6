// The depth of nested reads (object records inside object records, VARIANTs inside arrays of
// VARIANTs) on the calling thread, bounded so that a hostile stream cannot exhaust the stack.
#pragma once

class StreamNesting {
public:
    static constexpr int kMaxDepth = 64;

    StreamNesting() { ++t_depth; }
    ~StreamNesting() { --t_depth; }
    StreamNesting(const StreamNesting&) = delete;
    StreamNesting& operator=(const StreamNesting&) = delete;

    // False once the reads in progress, this one included, nest deeper than kMaxDepth.
    bool Allowed() const { return t_depth <= kMaxDepth; }

private:
    static inline thread_local int t_depth = 0;
};
