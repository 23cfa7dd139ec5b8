// Progress display on standard error for traces that take more than about a second.
#pragma once

#include <chrono>
#include <string>

#include "limn/limn.hpp"

namespace limn::cli {

class Progress {
public:
    // Shows nothing unless |enabled| (a terminal on standard error and no --quiet).
    Progress(bool enabled, std::string label);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The library's progress callback; never cancels.
    bool report(const ProgressInfo& info);
    // Clears the progress line, if one was shown.
    void finish();

private:
    bool m_enabled;
    bool m_shown = false;
    std::string m_label;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last;
};

}  // namespace limn::cli
