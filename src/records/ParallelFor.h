// Runs independent pieces of work of one trace on several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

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

namespace detail {

// One call of parallelFor as the pool's workers see it: batches of |grain| indices of [0, n)
// taken in turn by the caller and by up to |helpersWanted| workers.
struct PoolJob {
    void (*runBatch)(void* fn, std::size_t begin, std::size_t end) = nullptr;
    void* fn = nullptr;
    std::size_t n = 0, grain = 1;
    unsigned helpersWanted = 0;
    unsigned helpers = 0;  // workers that joined (under the pool's lock)
    unsigned active = 0;   // workers still on it (under the pool's lock)
    std::atomic<std::size_t> next{0};
    std::exception_ptr error;
    std::mutex errorLock;

    // Takes batches until none is left; the first exception stops the remaining batches.
    void work() {
        try {
            for (;;) {
                const std::size_t begin = next.fetch_add(grain);
                if (begin >= n) return;
                runBatch(fn, begin, std::min(n, begin + grain));
            }
        } catch (...) {
            std::lock_guard<std::mutex> g(errorLock);
            if (!error) error = std::current_exception();
            next = n;
        }
    }
};

// Worker threads kept for the whole process, so that a call does not pay for starting and
// joining its threads (tens of microseconds each, many times per trace). A call queues its
// job, works on it itself, takes it off the queue when no batch is left and waits only for
// the workers that joined it: so calls from several threads at once, and calls from inside a
// job, always finish, whatever the workers are doing.
class WorkerPool {
public:
    // The pool; null in a process forked from one whose pool had started, where its workers
    // are missing and its lock may have been held at the fork: the caller then works alone.
    static WorkerPool* get() {
        // The pool lives in static storage and is ended at exit by |reaper|, in the process
        // that made it only: a forked copy must not destroy a lock and condition variables
        // that threads of the parent were waiting on (destroying them would wait forever).
        alignas(WorkerPool) static unsigned char storage[sizeof(WorkerPool)];
        static WorkerPool* const pool = new (storage) WorkerPool;
        struct Reaper {
            WorkerPool* pool;
            ~Reaper() {
                if (pool->m_owner != getpid()) return;
                pool->stop();
                pool->~WorkerPool();
            }
        };
        static Reaper reaper{pool};
        return pool->m_owner == getpid() ? pool : nullptr;
    }

    ~WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void run(PoolJob& job) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Enough idle workers for this job, beside those busy with others' (calls from
            // several threads at once each get their helpers).
            if (m_idle < job.helpersWanted) grow(m_running + (job.helpersWanted - m_idle));
            m_queue.push_back(&job);
        }
        m_wake.notify_all();
        job.work();
        std::unique_lock<std::mutex> g(m_lock);
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (*it == &job) {
                m_queue.erase(it);
                break;
            }
        }
        m_done.wait(g, [&job] { return job.active == 0; });
    }

private:
    WorkerPool() : m_owner(getpid()) {}

    // Ends the workers (at the process's exit, when no job runs).
    void stop() {
        std::unique_lock<std::mutex> g(m_lock);
        m_quit = true;
        m_wake.notify_all();
        m_done.wait(g, [this] { return m_running == 0; });
    }

    // Starts workers until there are |count|, at most kMaxWorkers (under the lock); fewer when
    // the system refuses.
    void grow(unsigned count) {
        count = std::min(count, kMaxWorkers);
        while (m_running < count) {
            try {
                std::thread([this] { loop(); }).detach();
            } catch (...) {
                return;
            }
            ++m_running;
            ++m_idle;  // (idle from the start, so that the next call does not start more)
        }
    }

    void loop() {
        std::unique_lock<std::mutex> g(m_lock);
        for (;;) {
            m_wake.wait(g, [this] { return m_quit || !m_queue.empty(); });
            --m_idle;
            if (m_quit) {
                --m_running;
                m_done.notify_all();  // (under the lock: the pool may go right after)
                return;
            }
            PoolJob* job = m_queue.front();
            ++job->active;
            if (++job->helpers >= job->helpersWanted) m_queue.pop_front();
            g.unlock();
            job->work();
            g.lock();
            if (--job->active == 0) m_done.notify_all();
            ++m_idle;
        }
    }

    const pid_t m_owner;
    std::mutex m_lock;
    std::condition_variable m_wake, m_done;
    std::deque<PoolJob*> m_queue;
    static constexpr unsigned kMaxWorkers = 1024;
    unsigned m_running = 0;  // workers started and not yet ended
    unsigned m_idle = 0;     // workers waiting for a job
    bool m_quit = false;
};

}  // namespace detail

// Calls fn(i) once for every i in [0, n), on up to |threads| threads (0: every core), in
// batches of |grain| indices. Each call writes only its own slot, so the outcome does not
// depend on the thread count. The first exception (out of memory) stops the remaining batches
// and is rethrown on the calling thread once every thread has finished. The threads are the
// caller and workers kept for the process.
template <class Fn>
void parallelFor(std::size_t n, int threads, Fn&& fn, std::size_t grain = 16) {
    grain = std::max<std::size_t>(grain, 1);
    unsigned t = threadCount(threads);
    t = unsigned(std::min<std::size_t>(t, (n + grain - 1) / grain));
    if (t <= 1) {
        for (std::size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    using F = std::remove_reference_t<Fn>;
    detail::PoolJob job;
    job.fn = const_cast<void*>(static_cast<const void*>(std::addressof(fn)));
    job.runBatch = [](void* f, std::size_t begin, std::size_t end) {
        F& call = *static_cast<F*>(f);
        for (std::size_t i = begin; i < end; ++i) call(i);
    };
    job.n = n;
    job.grain = grain;
    job.helpersWanted = t - 1;
    if (detail::WorkerPool* pool = detail::WorkerPool::get())
        pool->run(job);
    else
        job.work();
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace limn
