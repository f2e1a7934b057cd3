#include "app/PdfPlacement.h"

namespace {

// Quarter turns counter-clockwise for each orientation; -1 turns the page to the paper's
// orientation (a quarter turn when one is landscape and the other portrait, as
// Ghostscript's own PDFFitPage does).
struct Turn {
    ipp_orient_t orientation;
    const char* argument;
};
constexpr Turn kTurns[] = {
    {IPP_ORIENT_PORTRAIT, "-dMosaicTurn=0"},
    {IPP_ORIENT_LANDSCAPE, "-dMosaicTurn=1"},
    {IPP_ORIENT_REVERSE_PORTRAIT, "-dMosaicTurn=2"},
    {IPP_ORIENT_REVERSE_LANDSCAPE, "-dMosaicTurn=3"},
};
constexpr char kAutomatic[] = "-dMosaicTurn=-1";

// Runs the document as Ghostscript's own PDF loop does (a PDF portfolio prints its own
// pages, not the documents it carries), with the page placed by an Install procedure set
// before the PDF interpreter sets up each page: the interpreter's own page rotation (/Rotate)
// and crop box then apply inside it. w, h: the page as the interpreter lays it out (a page
// without a media box takes the paper's, as the interpreter does); mw, mh: the paper; q:
// quarter turns; s: scale; tx, ty: where the turned page's origin goes so that it lies
// centred.
constexpr char kProgram[] = R"PS(
/MosaicPlace {
  10 dict begin
    dup /MediaBox known { dup /MediaBox get } { [ 0 0 currentpagedevice /PageSize get aload pop ] } ifelse
    aload pop
    3 -1 roll sub abs /h exch def
    exch sub abs /w exch def
    dup /Rotate known { dup /Rotate get 90 idiv 2 mod 0 ne { w h /w exch def /h exch def } if } if
    dup /UserUnit known { dup /UserUnit get dup w mul /w exch def h mul /h exch def } if
    currentpagedevice /PageSize get aload pop /mh exch def /mw exch def
    /q MosaicTurn def
    q 0 lt { /q w h eq mw mh eq or { 0 } { w h gt mw mh gt ne { 1 } { 0 } ifelse } ifelse def } if
    q 2 mod 1 eq { /cw h def /ch w def } { /cw w def /ch h def } ifelse
    /s /MosaicFit where { pop mw cw div mh ch div 2 copy gt { exch } if pop } { 1 } ifelse def
    /tx mw cw s mul sub 2 div q 1 eq q 2 eq or { cw s mul add } if def
    /ty mh ch s mul sub 2 div q 2 ge { ch s mul add } if def
    << /Install [ tx ty /translate cvx q 90 mul /rotate cvx s s /scale cvx ] cvx >>
  end
  setpagedevice
} bind def
MosaicPdf (r) file runpdfbegin
/pdfshowpage_setpage [ /MosaicPlace load /exec cvx /pdfshowpage_setpage load /exec cvx ] cvx def
process_trailer_attrs runpdfpagerange dopdfpages runpdfend
)PS";

} // namespace

ipp_orient_t pdfOrientation(pappl_job_t* job, const pappl_pr_options_t& options)
{
    // IPP conformance wants a default among the four orientations; CUPS's filters, given no
    // orientation-requested, turn pages to fit.
    if (options.orientation_requested == IPP_ORIENT_PORTRAIT && !papplJobGetAttribute(job, "orientation-requested"))
        return IPP_ORIENT_NONE;
    return options.orientation_requested;
}

std::vector<std::string> placementArguments(ipp_orient_t orientation, pappl_scaling_t scaling)
{
    const std::string document = "/dev/fd/" + std::to_string(kPdfDescriptor);
    std::vector<std::string> args = {"-sMosaicPdf=" + document, "--permit-file-read=" + document, kAutomatic};
    for (const Turn& t : kTurns)
        if (t.orientation == orientation)
            args.back() = t.argument;
    if (scaling != PAPPL_SCALING_NONE)
        args.push_back("-dMosaicFit");
    args.push_back("-c");
    args.push_back(kProgram);
    return args;
}
