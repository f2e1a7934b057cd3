#!/usr/bin/env bash
# The README's first command: installs the packages, builds, prints the built-in sample
# page through mosaicPrint with the PPD's default settings into out/sample.prn, checks the
# stream and renders its preview out/sample-page1.png. Needs nothing but this repository.
#   BUILD_DIR=x bash tools/sample.sh    builds into x instead of build/
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target mosaicPrint mosaic-inspect mosaic-samplepage >/dev/null

mkdir -p out
"$build/tools/mosaic-samplepage" out/sample.ras
# Called as CUPS calls it: argv[0] is the queue, then job id, user, title, copies, job
# options (none: the filter takes the defaults from the PPD itself) and the raster file.
(PPD="$PWD/ppd/mosaicPrint.ppd" exec -a mosaic "$build/filter/mosaicPrint" \
    1 "${USER:-root}" "sample page" 1 "" out/sample.ras) > out/sample.prn 2> out/sample-filter.log ||
    { cat out/sample-filter.log >&2; echo "mosaicPrint failed" >&2; exit 1; }
rm -f out/sample.ras out/sample-filter.log
"$build/tools/mosaic-inspect" verify out/sample.prn
"$build/tools/mosaic-inspect" render out/sample.prn --out out/sample >/dev/null

echo "printer stream: $PWD/out/sample.prn (list it with: $build/tools/mosaic-inspect dump out/sample.prn)"
echo "preview:        $PWD/out/sample-page1.png (600 dpi; --shrink 8 gives a 75 dpi overview)"
