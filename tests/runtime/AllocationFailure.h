// Fault injection for tests: while an instance lives, allocations of one kind fail on the
// calling thread, so that out-of-memory paths can be driven on purpose.
#pragma once

// HeapAlloc on any heap answers NULL.
class ScopedHeapFailure {
public:
    ScopedHeapFailure();
    ~ScopedHeapFailure();
    ScopedHeapFailure(const ScopedHeapFailure&) = delete;
    ScopedHeapFailure& operator=(const ScopedHeapFailure&) = delete;
};

// The non-throwing array new answers NULL.
class ScopedNothrowArrayFailure {
public:
    ScopedNothrowArrayFailure();
    ~ScopedNothrowArrayFailure();
    ScopedNothrowArrayFailure(const ScopedNothrowArrayFailure&) = delete;
    ScopedNothrowArrayFailure& operator=(const ScopedNothrowArrayFailure&) = delete;
};
