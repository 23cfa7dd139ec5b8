// Exit codes of the limn command line. Each failure prints one line on standard error naming
// the file and the cause.
#pragma once

namespace limn::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 2,         // unknown option, bad value, missing argument
    kExitInputFile = 3,     // input missing, unreadable, or a directory
    kExitBadImage = 4,      // not an image, damaged, unsupported variant, too large, too small
    kExitNoOutline = 5,     // nothing could be traced (result 1 of the library)
    kExitOutlineLimit = 6,  // more outlines than --max-outlines (result 2 of the library)
    kExitOutput = 7,        // the output (or a preview file) could not be written
    kExitInternal = 8,      // out of memory or an unexpected internal failure
};

}  // namespace limn::cli
