// Allocation-failure injector for the tests. The test binaries are linked with
// --wrap=malloc,calloc,realloc,free, so every allocation made by the library (and by
// the test itself) passes through here.
#ifndef KVAL_ALLOC_FAIL_H
#define KVAL_ALLOC_FAIL_H

#include <cstddef>
#include <functional>

namespace alloc_fail {

// From now on, the nth allocation (1-based) returns null; 0 turns injection off.
void fail_at(long nth);
// Turn injection off; returns whether an allocation was refused since fail_at.
bool disarm();
// Allocations made minus allocations released since the program started.
long live();
// Bytes asked for by the latest successful allocation (malloc, calloc or realloc).
std::size_t last_request_size();

// Walks N = 1, 2, 3, ...: runs `attempt` with the Nth allocation failing until a run
// makes no refused allocation. `attempt` receives N and whether its allocation was
// refused is told by the return of disarm(), which walk calls after it. Each run must
// release whatever it got; walk checks that nothing stays allocated and returns the
// number of runs in which an allocation was refused.
long walk(const std::function<void(long nth)> &attempt);

}  // namespace alloc_fail

#endif
