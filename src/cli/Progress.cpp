/*
 * Shares standard error between messages and a progress line redrawn in place. One lock and one
 * flag, common to the whole file, let say wipe a drawn line before its message; the next redraw
 * brings it back. Progress follows a single trace, while BatchProgress counts files for several
 * workers, each calling started, then tick during the trace, then done.
 */
#include "cli/Progress.h"

#include <algorithm>
#include <cstdio>

namespace limn::cli {

using Clock = std::chrono::steady_clock;

namespace {

std::mutex g_lock;
bool g_lineUp = false;  // a progress line is on the terminal

// The caller must hold g_lock, which guards the flag.
void clearLine() {
    if (g_lineUp) {
        std::fprintf(stderr, "\r\033[K");
        g_lineUp = false;
    }
}

std::string clock(double seconds) {
    // Rounds to the nearest second: 59.6 gives "1:00" and 3725 gives "1:02:05".
    const long s = long(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

void say(const std::string& line) {
    std::lock_guard<std::mutex> hold(g_lock);
    clearLine();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

Progress::Progress(bool enabled, std::string label)
    : m_enabled(enabled), m_label(std::move(label)), m_start(Clock::now()), m_last(m_start) {}

Progress::~Progress() { finish(); }

bool Progress::report(const ProgressInfo& info) {
    if (!m_enabled) return true;
    const auto now = Clock::now();
    // A trace that ends within a second shows no progress line at all.
    if (now - m_start < std::chrono::seconds(1)) return true;
    if (m_shown && now - m_last < std::chrono::milliseconds(100)) return true;
    m_last = now;
    std::lock_guard<std::mutex> hold(g_lock);
    std::fprintf(stderr, "\r%s: %s: %d outlines, %5.1f%%%s\033[K", m_label.c_str(), info.stage,
                 info.outlines, 100.0 * info.fraction, info.attempt > 0 ? " (next seed)" : "");
    std::fflush(stderr);
    m_shown = g_lineUp = true;
    return true;
}

// May be called again, as the destructor does: once m_shown is reset it does nothing.
void Progress::finish() {
    if (!m_shown) return;
    std::lock_guard<std::mutex> hold(g_lock);
    clearLine();
    std::fflush(stderr);
    m_shown = false;
}

BatchProgress::BatchProgress(bool enabled, size_t total)
    : m_enabled(enabled), m_total(total), m_start(Clock::now()), m_last(m_start) {}

BatchProgress::~BatchProgress() {
    if (!m_enabled) return;
    std::lock_guard<std::mutex> hold(g_lock);
    clearLine();
    std::fflush(stderr);
}

void BatchProgress::started(const std::string& file) {
    if (!m_enabled) return;
    std::lock_guard<std::mutex> hold(g_lock);
    m_current.push_back(file);
    draw(true);
}

void BatchProgress::done(const std::string& file) {
    if (!m_enabled) return;
    std::lock_guard<std::mutex> hold(g_lock);
    ++m_done;
    auto it = std::find(m_current.begin(), m_current.end(), file);
    // Removes a single entry, so a file being traced twice stays listed for its other trace.
    if (it != m_current.end()) m_current.erase(it);
    draw(true);
}

void BatchProgress::tick() {
    if (!m_enabled) return;
    std::lock_guard<std::mutex> hold(g_lock);
    draw(false);
}

// Runs with g_lock held by the caller and must not take it again, as the mutex is not recursive.
// Ticks from all workers share one 100 ms limit; |force| passes it when a file starts or ends.
void BatchProgress::draw(bool force) {
    const auto now = Clock::now();
    if (!force && now - m_last < std::chrono::milliseconds(100)) return;
    m_last = now;
    const int width = 24;
    const int filled = m_total ? int(width * m_done / m_total) : width;
    std::string bar(size_t(filled), '#');
    bar.resize(size_t(width), '.');
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    std::string left = "--:--";
    // Uses the wall time per finished file, which already reflects the parallel work: 2 of 10
    // files after 30 s leave 15 * 8 = 120 s, "2:00".
    if (m_done > 0) left = clock(elapsed / double(m_done) * double(m_total - m_done));
    std::string current = m_current.empty() ? std::string() : m_current.front();
    // Keeps the end of a long path, where the file name is: 3 dots and 37 characters make 40.
    if (current.size() > 40) current = "..." + current.substr(current.size() - 37);
    std::fprintf(stderr, "\r[%s] %zu/%zu  %s  %s elapsed, %s left\033[K", bar.c_str(), m_done,
                 m_total, current.c_str(), clock(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
    g_lineUp = true;
}

}  // namespace limn::cli
