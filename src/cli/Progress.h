// Progress display on standard error: the single trace's progress for traces that take more
// than about a second, and a batch's bar. Both show nothing unless enabled (a terminal on
// standard error and no --quiet). Every line the command line prints on standard error while
// a display may be up goes through say(), which clears the display first.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "limn/limn.hpp"

namespace limn::cli {

// Prints |line| (and a new line) on standard error, clearing the progress line first.
void say(const std::string& line);

class Progress {
public:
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

// "[#######.......]  12/40  current.png  0:07 elapsed, 0:16 left", redrawn at most ten times a
// second from any thread.
class BatchProgress {
public:
    BatchProgress(bool enabled, size_t total);
    ~BatchProgress();
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    void started(const std::string& file);
    void done(const std::string& file);
    // Redraws when due (called from the trace's progress callbacks).
    void tick();

private:
    void draw(bool force);
    bool m_enabled;
    size_t m_total;
    size_t m_done = 0;
    std::vector<std::string> m_current;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last;
};

}  // namespace limn::cli
