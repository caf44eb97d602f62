#pragma once

/** Counts heap allocations made by the calling thread while armed. The test binary replaces the
    global operator new (and, with glibc and no sanitizer, malloc and its relatives) so that every
    allocation is seen, including JUCE's HeapBlock, which calls malloc directly. */
namespace AllocationCounter
{
void arm();
/** Disarms and returns the number of allocations since arm(). */
long long disarm();
/** Whether malloc-level allocations are counted too in this build. */
bool countsMalloc();
/** Whether anything is counted in this build: not under ThreadSanitizer, whose runtime keeps
    operator new to itself (disarm() then always gives 0). */
bool counts();
} // namespace AllocationCounter
