// RowFeed: the rows of an image that another thread is still decoding; JoiningThread, the
// threads beside it.
//
// A large flat picture decodes (one thread: inflate and unfilter) for about as long as its tiles
// take to trace on all the others. The decoder announces the pixel buffer as soon as it is
// allocated and then how many rows are in place; a tile waits only for the rows it covers, so
// the first tiles trace while the rest of the file is still being read.
//
// Every member is thread-safe. What the decoder wrote into the rows before announcing them is
// visible to a reader that waited for them (the announcements go through one mutex).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "limn/platform.h"

namespace limn {

class RowFeed {
public:
    struct Layout {
        const RGBQUAD* pixels = nullptr;  // width x height, rows top-down, packed
        int width = 0, height = 0;
    };

    // Decoder: the buffer the rows go into (its size known, no row in place yet).
    void start(const RGBQUAD* pixels, int width, int height) {
        std::lock_guard<std::mutex> g(m_lock);
        m_layout = Layout{pixels, width, height};
        m_started = true;
        m_cv.notify_all();
    }
    // Decoder: the first |rows| rows are in place.
    void rowsDone(int rows) {
        std::lock_guard<std::mutex> g(m_lock);
        if (rows > m_rows) m_rows = rows;
        m_cv.notify_all();
    }
    // Decoder: no more rows come, whether all of them are in place or the decoding stopped (a
    // damaged file, or the image was decoded whole without start). Call it on every path, after
    // which the decoder must not touch the buffer's rows again.
    void close() {
        std::lock_guard<std::mutex> g(m_lock);
        m_closed = true;
        m_cv.notify_all();
    }

    // Reader: waits for start or close; the layout, or null when the feed closed without
    // starting (the caller then takes the decoded image as a whole).
    const Layout* waitStart() {
        std::unique_lock<std::mutex> g(m_lock);
        m_cv.wait(g, [this] { return m_started || m_closed; });
        return m_started ? &m_layout : nullptr;
    }
    // Reader: waits until the first |rows| rows are in place; false when the decoding stopped
    // before they were.
    bool waitRows(int rows) {
        std::unique_lock<std::mutex> g(m_lock);
        m_cv.wait(g, [&] { return m_rows >= rows || m_closed; });
        return m_rows >= rows;
    }
    // Reader: the same, but it also gives up (false) as soon as |stop| (may be null) is set.
    // Whoever sets it calls wake() afterwards.
    bool waitRows(int rows, const std::atomic<bool>* stop) {
        if (!stop) return waitRows(rows);
        std::unique_lock<std::mutex> g(m_lock);
        m_cv.wait(g, [&] {
            return m_rows >= rows || m_closed || stop->load(std::memory_order_relaxed);
        });
        return m_rows >= rows;
    }
    // Wakes the readers waiting for rows, to look at their stop flags.
    void wake() {
        std::lock_guard<std::mutex> g(m_lock);
        m_cv.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    Layout m_layout;
    int m_rows = 0;
    bool m_started = false, m_closed = false;
};

// A thread that is joined when it goes out of scope, also when an exception leaves the scope
// (std::jthread, which does this, is not in every C++ library limn is built with). Its function
// must not throw.
class JoiningThread {
public:
    template <class Fn>
    explicit JoiningThread(Fn&& fn) : m_thread(std::forward<Fn>(fn)) {}
    ~JoiningThread() { join(); }
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::thread m_thread;
};

}  // namespace limn
