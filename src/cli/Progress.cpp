#include "cli/Progress.h"

#include <cstdio>

namespace limn::cli {

using Clock = std::chrono::steady_clock;

Progress::Progress(bool enabled, std::string label)
    : m_enabled(enabled), m_label(std::move(label)), m_start(Clock::now()), m_last(m_start) {}

Progress::~Progress() { finish(); }

void Progress::callback(void* user, int attempt, int outlines, long long visited,
                        long long total) {
    static_cast<Progress*>(user)->update(attempt, outlines, visited, total);
}

void Progress::update(int attempt, int outlines, long long visited, long long total) {
    if (!m_enabled) return;
    const auto now = Clock::now();
    if (now - m_start < std::chrono::seconds(1)) return;
    if (m_shown && now - m_last < std::chrono::milliseconds(100)) return;
    m_last = now;
    const double share = total > 0 ? 100.0 * double(visited) / double(total) : 0.0;
    std::fprintf(stderr, "\r%s: %d outlines, %5.1f%% of pixels%s\033[K", m_label.c_str(),
                 outlines, share, attempt > 0 ? " (next seed)" : "");
    std::fflush(stderr);
    m_shown = true;
}

void Progress::finish() {
    if (m_shown) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_shown = false;
    }
}

}  // namespace limn::cli
