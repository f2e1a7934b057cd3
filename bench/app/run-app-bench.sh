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
#   BEFORE=/path/to/older/mosaic-printer-app ...
#                                       also times an older build of the app, in the same rounds
#   DOCUMENT=photo QUALITY=5 ...        the photograph's page alone, at high quality (IPP
#                                       print-quality 3 draft, 4 normal, 5 high: Fast, Standard,
#                                       Fine); the default is the mixed document at 4
# At the end it prints each server's peak RSS.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-perf}
RUNS=${RUNS:-3}
DOCUMENT=${DOCUMENT:-mixed}
QUALITY=${QUALITY:-4}
PHOTO=${PHOTO:-/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg}
TESTPAGE=${TESTPAGE:-/usr/share/cups/data/default-testpage.pdf}
TEXT=${TEXT:-/usr/share/common-licenses/GPL-3}

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j2 --target mosaic-printer-app >/dev/null
APP=$BUILD/app/mosaic-printer-app
WORK=$(mktemp -d)
SERVERS=""
trap 'kill $SERVERS 2>/dev/null || true; rm -rf "$WORK"' EXIT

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
pages=$(pdfinfo "$WORK/$DOCUMENT.pdf" | awk '/^Pages:/ {print $2}')
quality=$(case $QUALITY in 3) echo Fast ;; 5) echo Fine ;; *) echo Standard ;; esac)

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.3f\n", b - a}'; }

# An app server on a free port with a printer on a folder; its port in PORT.
start_server() { # APP NAME
  PORT=$((20000 + RANDOM % 20000))
  mkdir -p "$WORK/$2/out"
  SNAP_COMMON=$WORK/$2 "$1" server -o server-port="$PORT" -o spool-directory="$WORK/$2/spool" \
    -o state-file="$WORK/$2/app.state" -o log-file="$WORK/$2/log" -o log-level=warn >"$WORK/$2/server.out" 2>&1 &
  SERVERS="$SERVERS $!"
  SERVER_PID=$!
  for _ in $(seq 100); do (: </dev/tcp/127.0.0.1/"$PORT") 2>/dev/null && break; sleep 0.1; done
  SNAP_COMMON=$WORK/$2 "$1" add -u "ipp://127.0.0.1:$PORT/ipp/system" -d bench -v "file://$WORK/$2/out/" -m mosaic
}
start_server "$APP" app
port=$PORT
app_pid=$SERVER_PID
if [ -n "${BEFORE:-}" ]; then
  start_server "$BEFORE" before
  before_port=$PORT
  before_pid=$SERVER_PID
fi

# Ghostscript alone, as the app runs it, and the app (and the older app) in turn, so that each
# round's figures share the machine's state.
print_job() { # PORT
  ipptool -T 600 -f "$WORK/$DOCUMENT.pdf" -d quality="$QUALITY" "ipp://127.0.0.1:$1/ipp/print/bench" \
    "$ROOT/bench/app/print-job-and-wait-closely.test" >/dev/null
}
for i in $(seq "$RUNS"); do
  t0=$(now)
  gs -q -dNOPAUSE -dBATCH -dSAFER -dNOINTERPOLATE -sDEVICE=cups -r600x600 -dcupsColorSpace=6 \
    -dcupsBitsPerColor=8 -dcupsColorOrder=0 -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 -dFIXEDMEDIA \
    -sMediaClass=A4 -dNumCopies=1 -dCollate=false -dPDFFitPage -sOutputFile=/dev/null "$WORK/$DOCUMENT.pdf" 2>/dev/null
  gs_t=$(since "$t0")
  t0=$(now)
  print_job "$port"
  app_t=$(since "$t0")
  line="$gs_t $app_t"
  if [ -n "${BEFORE:-}" ]; then
    t0=$(now)
    print_job "$before_port"
    line="$line $(since "$t0")"
  fi
  echo "$line"
done >"$WORK/times.txt"

column_median() { awk -v c="$1" '{print $c}' "$WORK/times.txt" | median; }
ratio_median() { awk -v c="$1" '{print $c / $1}' "$WORK/times.txt" | median; }
echo "| document | app | Ghostscript alone (s) | through the app (s) | ratio (median of rounds) |"
echo "|---|---|---|---|---|"
row() { # LABEL COLUMN
  awk -v p="$pages" -v l="$1" -v g="$(column_median 1)" -v a="$(column_median "$2")" -v r="$(ratio_median "$2")" \
    -v q="$quality" 'BEGIN {printf "| %s pages, A4, colour, %s | %s | %.2f | %.2f | %.2f |\n", p, q, l, g, a, r}'
}
row this 2
[ -n "${BEFORE:-}" ] && row before 3
peak() { awk '/^VmHWM/ {printf "%.1f MiB", $2 / 1024}' "/proc/$1/status"; }
echo
echo "Peak RSS of the server: this $(peak "$app_pid")${BEFORE:+, before $(peak "$before_pid")}."
echo "Rounds of Ghostscript alone, then the app${BEFORE:+, then the older app}: $RUNS; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
