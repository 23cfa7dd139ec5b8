#!/bin/sh
# Installs limn into a temporary prefix and builds the library examples against it, once with
# pkg-config and once with find_package(limn), then runs them and the ctypes example on the
# bundled sample. Extra arguments go to cmake. With FROM_BUILD=DIR, a Release build already in
# DIR is installed instead of a new one.
set -eu
cd "$(dirname "$0")/.."
JOBS="$(nproc 2>/dev/null || echo 2)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
PREFIX="$WORK/prefix"
if [ -n "${FROM_BUILD:-}" ]; then
  cmake --build "$FROM_BUILD" -j "$JOBS" >/dev/null
  cmake --install "$FROM_BUILD" --prefix "$PREFIX" >/dev/null
else
  cmake -S . -B "$WORK/build" -DCMAKE_BUILD_TYPE=Release -DLIMN_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$WORK/build" -j "$JOBS" >/dev/null
  cmake --install "$WORK/build" --prefix "$PREFIX" >/dev/null
fi
LIB="$PREFIX/lib"
[ -d "$LIB" ] || LIB="$(dirname "$(find "$PREFIX" -name liblimn.so | head -n 1)")"
export LD_LIBRARY_PATH="$LIB${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
SAMPLE=examples/sample.png

echo "== installed limn"
"$PREFIX/bin/limn" --version
"$PREFIX/bin/limn" -q "$SAMPLE" -o "$WORK/sample.svg"

echo "== C example with pkg-config"
PKG_CONFIG_PATH="$LIB/pkgconfig" cc -std=c99 -Wall -Wextra -o "$WORK/trace_c" \
    examples/c/trace.c $(PKG_CONFIG_PATH="$LIB/pkgconfig" pkg-config --cflags --libs limn)
"$WORK/trace_c" "$SAMPLE" | tail -n 1
echo "== C++ example with pkg-config"
PKG_CONFIG_PATH="$LIB/pkgconfig" c++ -std=c++20 -Wall -Wextra -o "$WORK/trace_cpp" \
    examples/cpp/trace.cpp $(PKG_CONFIG_PATH="$LIB/pkgconfig" pkg-config --cflags --libs limn)
"$WORK/trace_cpp" "$SAMPLE" > "$WORK/cpp.svg"
grep -q "</svg>" "$WORK/cpp.svg"

echo "== both examples with find_package(limn)"
cmake -S examples -B "$WORK/examples" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/examples" -j "$JOBS" >/dev/null
"$WORK/examples/trace_c" "$SAMPLE" | tail -n 1
"$WORK/examples/trace_cpp" "$SAMPLE" > "$WORK/cpp2.svg"
cmp "$WORK/cpp.svg" "$WORK/cpp2.svg"

echo "== ctypes example"
python3 examples/ctypes_trace.py "$SAMPLE" "$LIB/liblimn.so"
echo "install test passed"
