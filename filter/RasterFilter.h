// The raster job loop: reads a CUPS raster stream page by page and line by line and pushes it
// through the pipeline. The CUPS filter runs it on its input; the Printer Application on what
// Ghostscript makes of a PDF.
#pragma once

#include "settings/JobSettings.h"

#include <cups/raster.h>

#include <cstring>
#include <string>

class Pipeline;

// The page header's enumerated fields hold whatever the stream carried; they are read as
// plain 32-bit words, since loading an enum with a value outside its list is undefined.
template <typename Field>
unsigned headerWord(const Field& field)
{
    static_assert(sizeof(Field) == sizeof(unsigned), "a 32-bit header field");
    unsigned v;
    memcpy(&v, &field, sizeof v);
    return v;
}

class RasterFilter {
public:
    // fd: the raster input (a file or a pipe), read until its end.
    explicit RasterFilter(int fd) : inputFD(fd) {}

    // Prints the job: copies and collation from the first page header, the rest from the
    // settings. True when every page went through.
    bool run(Pipeline& job, JobSettings settings);
    // The same up to the job's end, which is left to the caller (Pipeline::endJob): a front
    // end whose input comes from a helper process learns whether that process failed first.
    bool printPages(Pipeline& job, JobSettings settings);

    // Why the page was refused, for the CUPS "ERROR:" line; empty when the header is usable.
    static std::string unsupportedPageReason(const cups_page_header2_t& header);
    // The page as the pipeline takes it.
    static PageSetup pageSetup(const cups_page_header2_t& header);

private:
    int inputFD;
};
