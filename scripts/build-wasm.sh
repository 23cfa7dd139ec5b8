#!/bin/sh
# Builds the WebAssembly library for the page: web/limn.js + web/limn.wasm, with the
# emscripten compiler (Debian's package `emscripten`). Offline: the system libraries come with
# the compiler and no port is used, so no step downloads anything.
#
#   ./scripts/build-wasm.sh            # then: cd web && python3 -m http.server
#
# BUILD_DIR (default build-wasm) holds the objects and the compiler's cache; JOBS (default 4)
# parallel compiles. Extra arguments go to cmake.
set -eu
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD_DIR="${BUILD_DIR:-build-wasm}"
JOBS="${JOBS:-4}"

if ! command -v emcc >/dev/null 2>&1 || ! command -v emcmake >/dev/null 2>&1; then
  echo "build-wasm: emcc not found; install emscripten (Debian: apt-get install emscripten)" >&2
  exit 1
fi
mkdir -p "$BUILD_DIR"
BUILD_ABS="$(cd "$BUILD_DIR" && pwd)"

# Debian's emscripten finds its JavaScript helpers (acorn) among Debian's node modules.
if [ -d /usr/share/nodejs ]; then
  NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
  export NODE_PATH
fi

# The compiler writes a lock and sanity files into its cache, and Debian's cache is read-only
# for users: give it a cache of its own in the build folder, made of links to the prebuilt
# system libraries (a few MB of links, nothing copied or built).
if [ -z "${EM_CACHE:-}" ]; then
  SYSTEM_CACHE="$(em-config CACHE 2>/dev/null || true)"
  EM_CACHE="$BUILD_ABS/em-cache"
  if [ ! -e "$EM_CACHE/sysroot_install.stamp" ] && [ -n "$SYSTEM_CACHE" ] &&
     [ -d "$SYSTEM_CACHE" ] && [ "$SYSTEM_CACHE" != "$EM_CACHE" ]; then
    rm -rf "$EM_CACHE"
    mkdir -p "$EM_CACHE"
    cp -rs "$SYSTEM_CACHE/." "$EM_CACHE/"
    rm -f "$EM_CACHE/cache.lock"
  fi
  export EM_CACHE
fi

emcmake cmake -S web -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$BUILD_DIR" -j "$JOBS"
cp "$BUILD_DIR/limn.js" "$BUILD_DIR/limn.wasm" web/
# The page's "try the sample" image.
cp examples/sample.png web/sample.png
echo "build-wasm: wrote web/limn.js and web/limn.wasm ($(wc -c <web/limn.wasm) bytes)"
echo "build-wasm: serve the page with: cd $ROOT/web && python3 -m http.server"
