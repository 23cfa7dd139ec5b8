#include "cli/Progress.h"

#include <cstdio>

namespace limn::cli {

using Clock = std::chrono::steady_clock;

Progress::Progress(bool enabled, std::string label)
    : m_enabled(enabled), m_label(std::move(label)), m_start(Clock::now()), m_last(m_start) {}

Progress::~Progress() { finish(); }

bool Progress::report(const ProgressInfo& info) {
    if (!m_enabled) return true;
    const auto now = Clock::now();
    if (now - m_start < std::chrono::seconds(1)) return true;
    if (m_shown && now - m_last < std::chrono::milliseconds(100)) return true;
    m_last = now;
    const double share = 100.0 * info.fraction;
    std::fprintf(stderr, "\r%s: %s: %d outlines, %5.1f%%%s\033[K", m_label.c_str(), info.stage,
                 info.outlines, share, info.attempt > 0 ? " (next seed)" : "");
    std::fflush(stderr);
    m_shown = true;
    return true;
}

void Progress::finish() {
    if (m_shown) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_shown = false;
    }
}

}  // namespace limn::cli
