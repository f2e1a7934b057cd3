// A PAPPL job's options as the pipeline's settings: the job's, else the printer's defaults,
// as PAPPL has gathered them into pappl_pr_options_t.
#pragma once

#include "settings/JobSettings.h"

#include <pappl/pappl.h>

#include <memory>

// The job settings. Copies go to the printer's job header: PAPPL does not repeat pages.
JobSettings jobSettings(pappl_job_t* job, const pappl_pr_options_t& options);

// A media dimension in points, rounded as the PPD's paper sizes are (A4: 595 x 842).
unsigned mediaPoints(int hundredthsOfMillimetre);

// The page the pipeline takes for the page header PAPPL hands over: the pixels from the header,
// the paper's size and code from the job's media (a PWG raster header names no paper).
PageSetup pageSetup(const pappl_pr_options_t& options, const JobSettings& settings);

// The options PAPPL gathers for a job (papplJobCreatePrintOptions), freed with their owner.
struct PrintOptionsDeleter {
    void operator()(pappl_pr_options_t* options) const { papplJobDeletePrintOptions(options); }
};
using PrintOptions = std::unique_ptr<pappl_pr_options_t, PrintOptionsDeleter>;
