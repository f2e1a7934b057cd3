// The built-in sample page as a printer's test page: one page through the pipeline, on the
// paper and with the settings a front end takes from its printer's defaults, so that the page
// shows what that printer's jobs look like.
#pragma once

#include "settings/JobSettings.h"

class Pipeline;

// Starts the job and prints the sample page as its one page: CMYK, or black only where the
// page's format is black or gray. The job's end (Pipeline::endJob) is left to the caller. True
// when the page went through.
bool printSamplePage(Pipeline& job, const JobSettings& settings, PageSetup page);
