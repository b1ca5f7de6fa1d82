// The wrapped allocator of the test binaries: counts allocations and refuses the chosen one.
#include "alloc_fail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

extern "C" {
// Under the linker's --wrap option these names lead to the C library's allocator, while plain
// calls to malloc and the rest land in the __wrap_ functions below.
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *pointer, std::size_t size);
void __real_free(void *pointer);
}

namespace {
// Atomic, as the thread tests allocate from many threads at once; refusals are only
// armed by single-threaded tests.
std::atomic<long> countdown{0};  // allocations left before the refused one; 0 = off
std::atomic<bool> refused{false};
std::atomic<long> outstanding{0};
std::atomic<std::size_t> latest_size{0};

bool refuse_this_one() {
    if (countdown.load(std::memory_order_relaxed) == 0) return false;
    if (--countdown == 0) {
        refused = true;
        return true;
    }
    return false;
}
}  // namespace

extern "C" {
void *__wrap_malloc(std::size_t size) {
    if (refuse_this_one()) return nullptr;
    void *pointer = __real_malloc(size);
    if (pointer) {
        ++outstanding;
        latest_size = size;
    }
    return pointer;
}

void *__wrap_calloc(std::size_t count, std::size_t size) {
    if (refuse_this_one()) return nullptr;
    void *pointer = __real_calloc(count, size);
    if (pointer) {
        ++outstanding;
        latest_size = count * size;
    }
    return pointer;
}

void *__wrap_realloc(void *pointer, std::size_t size) {
    if (refuse_this_one()) return nullptr;
    void *moved = __real_realloc(pointer, size);
    // Resizing a live block keeps the count; a null pointer makes realloc act as malloc, so that
    // case adds one.
    if (moved && !pointer) ++outstanding;
    if (moved) latest_size = size;
    return moved;
}

void __wrap_free(void *pointer) {
    if (pointer) --outstanding;
    __real_free(pointer);
}
}

namespace alloc_fail {

void fail_at(long nth) {
    refused = false;
    countdown = nth;
}

bool disarm() {
    countdown = 0;
    bool was_refused = refused;
    refused = false;
    return was_refused;
}

long live() { return outstanding; }

std::size_t last_request_size() { return latest_size; }

long walk(const std::function<void(long nth)> &attempt) {
    long failures = 0;
    for (long nth = 1;; ++nth) {
        long before = live();
        fail_at(nth);
        attempt(nth);
        // Injection goes off before the check, so that a request made by the test framework is not
        // refused.
        bool was_refused = disarm();
        EXPECT_EQ(live(), before) << "allocations left over when allocation " << nth << " failed";
        if (!was_refused) break;
        ++failures;
        if (nth > 1000000) {
            ADD_FAILURE() << "walk did not end";
            break;
        }
    }
    return failures;
}

}  // namespace alloc_fail
