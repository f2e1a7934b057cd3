#!/usr/bin/env bash
# The Printer Application under ten minutes of load: the soak of the test suite
# (tests/app/Soak.h: two clients submitting PDF, JPEG and streamed PWG raster jobs, some
# cancelled while they print, and pairs sent at the same instant; two clients polling
# Get-Printer-Attributes and Get-Jobs every 100 ms), run longer. Writes its figures (RSS and
# response size over time, jobs per outcome, the longest time without an answer, every job not
# as asked) to the results file.
#
#   bench/app/run-soak.sh                 600 s into bench/app/SOAK-RESULTS.md; BUILD=build
#   SECONDS_OF_LOAD=120 RESULTS=/tmp/soak.md bench/app/run-soak.sh
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
LOAD=${SECONDS_OF_LOAD:-600}
RESULTS=${RESULTS:-$ROOT/bench/app/SOAK-RESULTS.md}

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOSAIC_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD" -j2 --target app_soak mosaic-printer-app mosaic-inspect >/dev/null
figures=$(mktemp)
trap 'rm -f "$figures"' EXIT
status=0
"$BUILD/tests/app/app_soak" "$LOAD" "$figures" || status=$?
{
  echo "# Soak of mosaic-printer-app: ${LOAD} s of load"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, build $(git -C "$ROOT" rev-parse --short HEAD)" \
    "($(grep -m1 CMAKE_BUILD_TYPE: "$BUILD/CMakeCache.txt" | cut -d= -f2)); exit status $status (0: every job as asked)."
  echo
  cat "$figures"
} >"$RESULTS"
echo "figures in $RESULTS"
exit "$status"
