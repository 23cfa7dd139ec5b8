#!/bin/sh
# Runs the thread tests under ThreadSanitizer: several traces, previews and filters at once
# through the library, and the parallel stages of one trace (about five minutes on two cores,
# so CI leaves it to this script). Extra arguments go to cmake.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-tsan}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}"
cmake -S . -B "$BUILD_DIR" -DLIMN_SANITIZE_THREAD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc 2>/dev/null || echo 2)" --target test_threads test_api test_tiles test_regions test_image_ops test_exact_e2e
"$BUILD_DIR/tests/test_threads"
"$BUILD_DIR/tests/test_api"
"$BUILD_DIR/tests/test_tiles"
"$BUILD_DIR/tests/test_regions" --gtest_filter='*Bands*:*OwnerVotes*:*StretchSums*:*TheTable*'
"$BUILD_DIR/tests/test_exact_e2e" --gtest_filter='*LargePictures*:*RowsArrive*:*Deferred*'
"$BUILD_DIR/tests/test_image_ops" --gtest_filter='*EveryCount*'
echo "thread tests clean under ThreadSanitizer"
