#!/usr/bin/env bash
# Writes the two ten-page A4 documents of the print-chain benchmark into OUTDIR, made with
# Ghostscript from PostScript written here (no sample files):
#   text.pdf   10 pt Times, 70 lines a page with a running head: the licence texts of
#              /usr/share/common-licenses, as a manual's pages would be
#   mixed.pdf  every page a heading, 28 lines of text, a photograph-like picture (a 400 x 280
#              sample RGB field of waves and grain, computed in PostScript and stored by
#              Ghostscript as a JPEG), a bar chart and a CMYK colour ramp
#
#   bench/pipeline/make-documents.sh OUTDIR
set -euo pipefail

OUT=${1:?usage: make-documents.sh OUTDIR}
LICENCES=${LICENCES:-"/usr/share/common-licenses/GPL-3 /usr/share/common-licenses/GPL-2 /usr/share/common-licenses/LGPL-2.1"}
mkdir -p "$OUT"
# Lines of the licence texts, parentheses and backslashes escaped for PostScript strings.
lines() { cat $LICENCES | expand | fold -s -w 100 | sed -e 's/\\/\\\\/g' -e 's/(/\\(/g' -e 's/)/\\)/g'; }

{
  echo '%!PS'
  echo '/T /Times-Roman findfont 10 scalefont def /H /Helvetica-Bold findfont 9 scalefont def'
  echo '/pg 0 def /y 0 def'
  echo '/np { /pg pg 1 add def /y 770 def H setfont 56 800 moveto (mosaicPrint benchmark document, page ) show pg 3 string cvs show T setfont } def'
  echo '/l { y 60 lt { showpage np } if 56 y moveto show /y y 10 sub def } def'
  echo 'np'
  lines | sed -n 1,700p | while IFS= read -r line; do printf '(%s) l\n' "$line"; done
  echo 'showpage'
} >"$OUT/text.ps"

{
  echo '%!PS'
  cat <<'PS'
/T /Times-Roman findfont 10 scalefont def
/H /Helvetica-Bold findfont 18 scalefont def
/W 400 def /Hh 280 def
/row W 3 mul string def
/clamp { dup 0 lt { pop 0 } if dup 255 gt { pop 255 } if cvi } def
% phase -> the picture in a 300 x 210 pt box at the origin
/photo {
  /ph exch def /yy 0 def
  gsave 300 210 scale
  W Hh 8 [W 0 0 Hh neg 0 Hh]
  { 0 1 W 1 sub { /xx exch def
      /u xx 1.7 mul ph 40 mul add sin yy 2.3 mul cos mul def
      /v xx yy add 0.9 mul ph 17 mul add sin def
      /n rand 40 mod 20 sub def
      row xx 3 mul u 90 mul 120 add v 30 mul add n add clamp put
      row xx 3 mul 1 add v 100 mul 130 add n add clamp put
      row xx 3 mul 2 add u v add 60 mul 110 add n add clamp put
    } for /yy yy 1 add def row }
  false 3 colorimage
  grestore } def
% phase -> eight bars and two axes
/bars {
  /ph exch def
  0 1 7 { /i exch def
    i 8 div 1 i 8 div sub 0.5 ph 10 div add dup floor sub setrgbcolor
    i 22 mul 0 18 i ph add 7 mod 1 add 20 mul rectfill } for
  0 setgray 0.5 setlinewidth 0 0 moveto 176 0 lineto stroke 0 0 moveto 0 170 lineto stroke } def
/ramp {
  << /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 240 0]
     /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0 0] /C1 [0 0.8 0.9 0.1] /N 1 >> >> shfill } def
PS
  text=$(lines)
  for p in 1 2 3 4 5 6 7 8 9 10; do
    echo "H setfont 0 setgray 56 790 moveto (Section $p: colour, graphics and pictures) show T setfont"
    y=760
    echo "$text" | sed -n "$(( (p - 1) * 28 + 1 )),$(( p * 28 ))p" | while IFS= read -r line; do
      printf '56 %d moveto (%s) show\n' "$y" "$line"
      y=$((y - 11))
    done
    echo "gsave 56 200 translate $p photo grestore"
    echo "gsave 380 240 translate $p bars grestore"
    echo "gsave 56 90 translate 0 0 480 80 rectclip 2 1 scale ramp grestore"
    echo "0 setgray 56 60 moveto (Figure $p: a photograph, a chart and a colour ramp.) show"
    echo showpage
  done
} >"$OUT/mixed.ps"

ps2pdf -dAutoRotatePages=/None "$OUT/text.ps" "$OUT/text.pdf"
ps2pdf -dAutoRotatePages=/None "$OUT/mixed.ps" "$OUT/mixed.pdf"
