#include "interface/ExactOutput.h"

namespace limn {

bool exactOutputAvailable() { return false; }

std::unique_ptr<Result::Impl> exactOutput(TracedImage&, const RGBQUAD*, int, int, int,
                                          const ProgressFn&) {
    return nullptr;
}

}  // namespace limn
