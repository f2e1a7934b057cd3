#!/usr/bin/env bash
# Sets everything up and runs the whole test suite.
#   tools/run-tests.sh            installs the packages, builds into build/, runs every test
#   BUILD_DIR=x SANITIZE=1 ...    the same in an AddressSanitizer + UBSan build
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
build=${BUILD_DIR:-build}
san=OFF
if [ "${SANITIZE:-0}" = 1 ]; then san=ON; fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOSAIC_SANITIZE=$san \
  -DMOSAIC_BUILD_TESTS=ON -DMOSAIC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
