#!/usr/bin/env bash
# The whole-pipeline benchmark in one command: builds the filter (RelWithDebInfo), renders four
# A4 600 dpi pages with Ghostscript in CMYK and gray (timing Ghostscript on each), and runs the
# filter on each at Fast, Standard and Fine. Prints a Markdown table of medians.
#
#   bench/pipeline/run-bench.sh            RUNS=5 by default; PAGES="blank text testpage photo"
#   RUNS=9 QUALITIES="Fine" PAGES=photo MODES=cmyk bench/pipeline/run-bench.sh
#   FILTER=/path/to/other/mosaicPrint ...   times another build of the filter on the same pages
#
# Pages: "blank" (one title line), "text" (the GPL-3 text from common-licenses, 7 pt, the page
# full), "testpage" (the CUPS test page, default-testpage.pdf), "photo" (a photograph from the
# lomiri-wallpapers-20.04 package, filling the page).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-perf}
RUNS=${RUNS:-5}
PAGES=${PAGES:-"blank text testpage photo"}
MODES=${MODES:-"cmyk gray"}
QUALITIES=${QUALITIES:-"Fast Standard Fine"}
PPD=${PPD:-$ROOT/tests/data/minimal.ppd}
PHOTO=${PHOTO:-/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg}
TESTPAGE=${TESTPAGE:-/usr/share/cups/data/default-testpage.pdf}
TEXT=${TEXT:-/usr/share/common-licenses/GPL-3}

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOSAIC_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target mosaicPrint pipeline_bench >/dev/null
FILTER=${FILTER:-$BUILD/filter/mosaicPrint}
BENCH=$BUILD/bench/pipeline/pipeline_bench
OUT=$BUILD/bench-pages
mkdir -p "$OUT"

# PostScript sources of the generated pages.
cat >"$OUT/blank.ps" <<'EOF'
%!PS
/Helvetica findfont 12 scalefont setfont
56 790 moveto (mosaicPrint pipeline benchmark: a mostly blank page) show
showpage
EOF

{
  echo '%!PS'
  echo '/Courier findfont 7 scalefont setfont'
  echo '/y 812 def'
  echo '/l { 28 y moveto show /y y 7.4 sub def y 24 lt { showpage /y 812 def } if } def'
  # Non-empty lines, cut to the column; parentheses and backslashes escaped for PostScript.
  sed -e 's/\\/\\\\/g' -e 's/(/\\(/g' -e 's/)/\\)/g' "$TEXT" | cut -c1-128 | awk 'NF && n < 106 { print; n++ }' |
    while IFS= read -r line; do printf '(%s) l\n' "$line"; done
  echo 'showpage'
} >"$OUT/text.ps"

if [ -r "$PHOTO" ]; then
  size=$(file -b "$PHOTO" | grep -o ', [0-9]*x[0-9]*,' | tr -dc '0-9x')
  w=${size%x*}
  h=${size#*x}
  # Landscape photograph turned onto the portrait page, scaled to cover it, centred and clipped.
  cat >"$OUT/photo.ps" <<EOF
%!PS
0 0 595 842 rectclip
595 0 translate 90 rotate
/s 595 $h div def
842 $w s mul sub 2 div 0 translate
$w s mul 595 scale
/DeviceRGB setcolorspace
<< /ImageType 1 /Width $w /Height $h /BitsPerComponent 8 /Decode [0 1 0 1 0 1]
   /ImageMatrix [$w 0 0 -$h 0 $h] /DataSource ($PHOTO) (r) file /DCTDecode filter >> image
showpage
EOF
else
  echo "no photograph at $PHOTO (install lomiri-wallpapers-20.04); skipping the photo page" >&2
  PAGES=${PAGES//photo/}
fi

source_of() {
  case $1 in
    testpage) echo "$TESTPAGE" ;;
    *) echo "$OUT/$1.ps" ;;
  esac
}

"$BENCH" header
for page in $PAGES; do
  src=$(source_of "$page")
  for mode in $MODES; do
    space=6
    [ "$mode" = gray ] && space=3
    ras=$OUT/$page-$mode.ras
    gs=(gs -q -dNOPAUSE -dBATCH -dSAFER "--permit-file-read=$(dirname "$PHOTO")/" -sDEVICE=cups
        -dcupsColorSpace=$space -dcupsBitsPerColor=8 -r600 -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage
        -sMediaClass=A4 -sOutputFile="$ras" "$src")
    "${gs[@]}" 2>/dev/null
    read -r gs_seconds _ gs_cpu < <("$BENCH" time "$RUNS" -- "${gs[@]}")
    # shellcheck disable=SC2086
    "$BENCH" page "$page-$mode" "$ras" "$gs_seconds/$gs_cpu" "$RUNS" "$FILTER" "$PPD" $QUALITIES
  done
done
echo
echo "Filter and Ghostscript: median wall and CPU (user+system) seconds of $RUNS runs on $(nproc) cores; peak RSS of the filter."
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (wall times on a busy machine are mostly waiting for a core)."
echo "Stages: the same work on one thread in the bench process; ratios above 1 mean ours is faster/smaller."
