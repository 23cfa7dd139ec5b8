// Runs independent pieces of work of one trace on several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace limn {

// The cores this process may run on: those of its CPU affinity mask where the system tells
// (a process limited to some cores, by taskset or a container, gets that many threads), else
// every core of the machine.
inline unsigned availableCores() {
    static const unsigned cores = [] {
#if defined(__linux__)
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            return unsigned(CPU_COUNT(&set));
#endif
        return std::max(1u, std::thread::hardware_concurrency());
    }();
    return cores;
}

// The thread count for a requested |threads| (0: every core the process may use).
inline unsigned threadCount(int threads) {
    return threads > 0 ? unsigned(threads) : availableCores();
}

// Calls fn(i) once for every i in [0, n), on up to |threads| threads (0: every core), in
// batches of |grain| indices. Each call writes only its own slot, so the outcome does not
// depend on the thread count. The first exception (out of memory) stops the remaining batches
// and is rethrown on the calling thread once every thread has finished.
template <class Fn>
void parallelFor(std::size_t n, int threads, Fn&& fn, std::size_t grain = 16) {
    grain = std::max<std::size_t>(grain, 1);
    unsigned t = threadCount(threads);
    t = unsigned(std::min<std::size_t>(t, (n + grain - 1) / grain));
    if (t <= 1) {
        for (std::size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr error;
    std::mutex errorLock;
    auto work = [&] {
        try {
            for (;;) {
                const std::size_t begin = next.fetch_add(grain);
                if (begin >= n) return;
                const std::size_t end = std::min(n, begin + grain);
                for (std::size_t i = begin; i < end; ++i) fn(i);
            }
        } catch (...) {
            std::lock_guard<std::mutex> g(errorLock);
            if (!error) error = std::current_exception();
            next = n;
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(t - 1);
        for (unsigned k = 1; k < t; ++k) pool.emplace_back(work);
    } catch (...) {
        // Fewer threads than asked: the ones there are (and this one) do the work.
    }
    work();
    for (std::thread& th : pool) th.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace limn
