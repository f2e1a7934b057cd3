// PDF jobs: Ghostscript, as a child process of the job, renders the document to CUPS raster
// in the printer's page format, and the raster intake pushes it through the pipeline.
// Page ranges, orientation, fit-to-page, copies, collation, sides and the colour mode are the
// job's.
#pragma once

#include "settings/JobSettings.h"

#include <pappl/pappl.h>

#include <string>
#include <vector>

// pappl_mime_filter_cb_t for application/pdf; context is the server's ServerConfig.
bool printPdf(pappl_job_t* job, pappl_device_t* device, void* context);

// The Ghostscript command line for a job's PDF file, given its options; the file itself is
// open on kPdfDescriptor.
std::vector<std::string> ghostscriptArguments(const pappl_pr_options_t& options, const JobSettings& settings,
                                              ipp_orient_t orientation);
