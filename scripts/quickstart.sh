#!/bin/sh
# Installs what limn needs (Debian packages), builds it, and traces the bundled sample image
# examples/sample.png to examples/sample.svg.
set -eu
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends $(cat .ci/packages)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
./build/limn examples/sample.png -o examples/sample.svg
echo "wrote examples/sample.svg"
