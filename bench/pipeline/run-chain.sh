#!/usr/bin/env bash
# The print chain on multi-page documents: Ghostscript renders a ten-page PDF into CUPS raster
# (600 dpi CMYK, as the cups device does for this printer) and pipes it into the filter, as
# CUPS runs them; the same rendering piped into cat gives Ghostscript's own time. The
# rendered raster is also fed from a file through cat, into the filter, into cat, and into
# the filter's raster reader alone (pipeline_bench intake), which gives the intake's
# throughput against cat's on the same stream. Rows of one table come from one run in which
# the consumers take turns (see pipeline_bench chain).
#
#   bench/pipeline/run-chain.sh                       RUNS=5, DOCS="text mixed", QUALITIES="Standard Fine"
#   BEFORE=/path/to/older/mosaicPrint bench/pipeline/run-chain.sh
#                                                     adds the older filter as a consumer of every chain
#   FILTER=/path/to/mosaicPrint ...                   another build of the filter
#   PINNED=1 ...                                      also each chain with Ghostscript held to the
#                                                     first core and the consumer to the second
#                                                     (taskset): the filter's threads then share
#                                                     one core, the wall the chain would take if
#                                                     the filter never used Ghostscript's core
#                                                     (needs two cores or more)
#   SPACE=19 ...                                      the raster in sRGB instead of CMYK (6)
#   LARGEST=1 ...                                     also the largest page the filter takes:
#                                                     two pages of 16,352 x 65,535 CMYK noise,
#                                                     duplex at Fine (LARGEST_RUNS, default 1)
#
# Documents: bench/pipeline/make-documents.sh. The filter's and Ghostscript's wall seconds,
# CPU seconds (user + system, all threads), how long Ghostscript waited for the filter to
# empty the pipe, the filter's peak RSS and minor page faults; both filters' streams are
# digested (the job's time stamp masked), so equal digests in a row pair mean equal bytes.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-perf}
RUNS=${RUNS:-5}
DOCS=${DOCS:-"text mixed"}
QUALITIES=${QUALITIES:-"Standard Fine"}
export PPD=${PPD:-$ROOT/tests/data/minimal.ppd}

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOSAIC_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target mosaicPrint pipeline_bench >/dev/null
FILTER=${FILTER:-$BUILD/filter/mosaicPrint}
BENCH=$BUILD/bench/pipeline/pipeline_bench
OUT=$BUILD/chain-documents
bash "$ROOT/bench/pipeline/make-documents.sh" "$OUT"

GS="gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=cups -dcupsColorSpace=${SPACE:-6} -dcupsBitsPerColor=8 -r600 -sPAPERSIZE=a4"
GS="$GS -dFIXEDMEDIA -dPDFFitPage -sMediaClass=A4"

"$BENCH" chain-header
for doc in $DOCS; do
  pdf=$OUT/$doc.pdf
  ras=$OUT/$doc.ras
  $GS -sOutputFile="$ras" "$pdf" 2>/dev/null
  for quality in $QUALITIES; do
    filter="$FILTER 1 bench $doc 1 Gradiation=$quality"
    consumers=("gs to cat" "cat >/dev/null" "gs to filter" "$filter")
    [ -n "${BEFORE:-}" ] && consumers+=("gs to filter before" "$BEFORE 1 bench $doc 1 Gradiation=$quality")
    "$BENCH" chain "$RUNS" "$doc $quality" "$GS -sOutputFile=- $pdf" "${consumers[@]}"
    if [ -n "${PINNED:-}" ]; then
      "$BENCH" chain "$RUNS" "$doc $quality" "taskset -c 0 $GS -sOutputFile=- $pdf" \
        "gs to cat, pinned" "taskset -c 1 cat >/dev/null" "gs to filter, pinned" "taskset -c 1 $filter"
    fi
    consumers=("cat to cat" "cat >/dev/null" "cat to filter" "$filter")
    [ -n "${BEFORE:-}" ] && consumers+=("cat to filter before" "$BEFORE 1 bench $doc 1 Gradiation=$quality")
    "$BENCH" chain "$RUNS" "$doc $quality" "cat $ras" "${consumers[@]}"
  done
  "$BENCH" chain "$RUNS" "$doc raster" "cat $ras" "cat to cat" "cat >/dev/null" "cat to intake" "$BENCH intake" \
    "cat to intake before" "$BENCH intake libcups"
  rm -f "$ras"
done
if [ -n "${LARGEST:-}" ]; then
  options="'Gradiation=Fine Duplex=DuplexNoTumble'"
  consumers=("noise to filter" "$FILTER 1 bench largest 1 $options")
  [ -n "${BEFORE:-}" ] && consumers+=("noise to filter before" "$BEFORE 1 bench largest 1 $options")
  "$BENCH" chain "${LARGEST_RUNS:-1}" "largest noise" "$BENCH noise-raster 16352 65535 2" "${consumers[@]}"
fi
echo
echo "Median of $RUNS runs on $(nproc) cores; producer and consumer CPU: user + system seconds of each process."
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
