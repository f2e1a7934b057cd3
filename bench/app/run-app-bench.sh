#!/usr/bin/env bash
# The Printer Application against Ghostscript alone: a 10-page mixed A4 PDF (text, the CUPS
# test page's graphics, a photograph) printed through mosaic-printer-app on a file device,
# timed from submit to the job's completion (its last byte in the file), against Ghostscript
# rendering the same PDF with the app's settings (Ghostscript's own page loop and fit to page)
# to 600 dpi CMYK raster into /dev/null. Prints medians. The job's end is polled every 50 ms
# (print-job-and-wait-closely.test): the stock print-job-and-wait.test lets seconds pass
# between its polls.
#
#   bench/app/run-app-bench.sh          RUNS=3 by default; BUILD=build-perf
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-perf}
RUNS=${RUNS:-3}
PHOTO=${PHOTO:-/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg}
TESTPAGE=${TESTPAGE:-/usr/share/cups/data/default-testpage.pdf}
TEXT=${TEXT:-/usr/share/common-licenses/GPL-3}

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j2 --target mosaic-printer-app >/dev/null
APP=$BUILD/app/mosaic-printer-app
WORK=$(mktemp -d)
SERVER=""
trap 'kill "$SERVER" 2>/dev/null || true; rm -rf "$WORK"' EXIT

# Four kinds of page, mixed: text, test page, photograph, text, ...
cat >"$WORK/text.ps" <<PS
%!PS
/Courier findfont 7 scalefont setfont
/y 800 def
($TEXT) (r) file
{ dup 200 string readline not { pop exit } if
  40 y moveto show /y y 8.2 sub def y 30 lt { showpage /y 800 def } if } loop
showpage
PS
gs -q -dNOPAUSE -dBATCH -dSAFER --permit-file-read="$TEXT" -sDEVICE=pdfwrite -sOutputFile="$WORK/text-all.pdf" "$WORK/text.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dLastPage=3 -sOutputFile="$WORK/text.pdf" "$WORK/text-all.pdf"
gs -q -dNOPAUSE -dBATCH -dNOSAFER -sDEVICE=pdfwrite -sOutputFile="$WORK/photo.pdf" \
  /usr/share/ghostscript/*/lib/viewjpeg.ps -c "($PHOTO) viewJPEG"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$WORK/mixed.pdf" \
  "$WORK/text.pdf" "$TESTPAGE" "$WORK/photo.pdf" "$WORK/text.pdf" "$TESTPAGE" "$WORK/photo.pdf"
pages=$(pdfinfo "$WORK/mixed.pdf" | awk '/^Pages:/ {print $2}')

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.3f\n", b - a}'; }

# Ghostscript alone, as the app runs it.
for i in $(seq "$RUNS"); do
  t0=$(now)
  gs -q -dNOPAUSE -dBATCH -dSAFER -dNOINTERPOLATE -sDEVICE=cups -r600x600 -dcupsColorSpace=6 \
    -dcupsBitsPerColor=8 -dcupsColorOrder=0 -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 -dFIXEDMEDIA \
    -sMediaClass=A4 -dNumCopies=1 -dCollate=false -dPDFFitPage -sOutputFile=/dev/null "$WORK/mixed.pdf" 2>/dev/null
  since "$t0"
done | median >"$WORK/gs.txt"

# The app: its own server on a free port, a printer on a folder.
port=$((20000 + RANDOM % 20000))
SNAP_COMMON=$WORK "$APP" server -o server-port="$port" -o spool-directory="$WORK/spool" \
  -o state-file="$WORK/app.state" -o log-file="$WORK/log" -o log-level=warn &
SERVER=$!
for _ in $(seq 100); do (: </dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.1; done
mkdir -p "$WORK/out"
SNAP_COMMON=$WORK "$APP" add -u "ipp://127.0.0.1:$port/ipp/system" -d bench -v "file://$WORK/out/" -m mosaic
for i in $(seq "$RUNS"); do
  t0=$(now)
  ipptool -T 600 -f "$WORK/mixed.pdf" "ipp://127.0.0.1:$port/ipp/print/bench" \
    "$ROOT/bench/app/print-job-and-wait-closely.test" >/dev/null
  since "$t0"
done | median >"$WORK/app.txt"

gs_s=$(cat "$WORK/gs.txt")
app_s=$(cat "$WORK/app.txt")
echo "| document | Ghostscript alone (s) | through the app (s) | ratio |"
echo "|---|---|---|---|"
awk -v p="$pages" -v g="$gs_s" -v a="$app_s" 'BEGIN {printf "| %s pages, A4, colour, Standard | %.2f | %.2f | %.2f |\n", p, g, a, a / g}'
