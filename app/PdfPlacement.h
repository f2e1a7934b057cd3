// How a PDF page lies on the paper: Ghostscript runs the document through a PostScript
// program of ours that turns each page by the job's orientation (or, for "none", so that it
// matches the paper's) and scales it to fit the paper, centred, unless print-scaling is
// "none". Pages turn as IPP says: landscape a quarter turn counter-clockwise, reverse-landscape
// clockwise, reverse-portrait half a turn.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

// The file descriptor the PDF is open on in Ghostscript's process: the program reads the
// document from there, so that no file name ever reaches Ghostscript's command line.
constexpr int kPdfDescriptor = 3;

// The orientation a PDF job is printed in: the job's own orientation-requested, else the
// printer's default, where the factory default, portrait, leaves pages to turn to fit.
ipp_orient_t pdfOrientation(pappl_job_t* job, const pappl_pr_options_t& options);

// Ghostscript's arguments that run the document at kPdfDescriptor with the page placement:
// its parameters from fixed tables, then "-c" and the program, so they come last.
std::vector<std::string> placementArguments(ipp_orient_t orientation, pappl_scaling_t scaling);
