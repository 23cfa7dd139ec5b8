// One run of the command line: read, trace, write.
#pragma once

#include <string>

namespace limn::cli {

struct Settings {
    std::string input;
    std::string output;
    std::string format;
    int tolerance = 5;
    int minLength = 4;
    int maxOutlines = 1000000;
    int curveTolerance = 1;
    std::string geometry = "exact";
    std::string background = "white";
    std::string filter;
    std::string preview;
    std::string outlines;
    std::string curves;
    bool quiet = false;
    bool showProgress = false;
};

// Returns the exit code; prints one line on standard error for every failure.
int run(const Settings& settings);

}  // namespace limn::cli
