// A job whose pages come as a CUPS raster stream: reads it page by page and line by line and
// pushes it through the pipeline. The CUPS filter runs it on its input; the Printer
// Application on what Ghostscript makes of a PDF.
#pragma once

#include "settings/JobSettings.h"

class Pipeline;

class RasterJob {
public:
    // fd: the raster input (a file or a pipe), read until its end.
    explicit RasterJob(int fd) : inputFD(fd) {}

    // Prints the job: copies and collation from the first page header, the rest from the
    // settings. True when every page went through.
    bool run(Pipeline& job, JobSettings settings);
    // The same up to the job's end, which is left to the caller (Pipeline::endJob): a front
    // end whose input comes from a helper process learns whether that process failed first.
    bool printPages(Pipeline& job, JobSettings settings);

private:
    int inputFD;
};
