// Task memory (CoTaskMemAlloc / CoTaskMemFree over malloc/free), failable by the control
// surface: standin_fail_task_alloc(n) makes the next n allocations fail. Any thread.
#include <atomic>
#include <cstdlib>

#include "standin/control.h"

namespace {
std::atomic<int> failing_allocations{0};
}  // namespace

LPVOID CoTaskMemAlloc(std::size_t size) {
    int pending = failing_allocations.load(std::memory_order_relaxed);
    while (pending > 0) {
        if (failing_allocations.compare_exchange_weak(pending, pending - 1,
                                                      std::memory_order_relaxed)) {
            return nullptr;
        }
    }
    return std::malloc(size == 0 ? 1 : size);
}

void CoTaskMemFree(LPVOID memory) { std::free(memory); }

void standin_fail_task_alloc(int count) {
    failing_allocations.store(count > 0 ? count : 0, std::memory_order_relaxed);
}
