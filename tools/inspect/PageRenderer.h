// Turns the bands of one page back into images: a composite of the toners as they would
// print and, on request, one image per toner.
#pragma once

#include "tools/inspect/StreamReader.h"

#include <string>
#include <vector>

namespace inspect {

struct RenderOptions {
    bool planes = false; // also one gray image per toner
    bool asSent = false; // keep back sides as sent instead of turning them
    unsigned shrink = 1; // each output pixel averages shrink × shrink pixels
    // Only this window of the page (in page pixels, after turning), when width is not 0.
    unsigned regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
};

// Writes PREFIX-pageN.png (N = stream position + 1) and, with planes, PREFIX-pageN-<toner>.png.
// depth is the job's bits per halftoned pixel. Back sides are turned by 180 degrees, as the
// reader sees them after turning the sheet over its long edge: about the paper width of the
// page header, the image keeping the plane's width with the columns past the paper white.
// Bands a page did not send are left white. Answers false with fault set when a payload
// does not decode or a file cannot be written; written receives the paths of the finished
// files.
bool renderPage(const unsigned char* data, const StreamLayout& layout, size_t pageIndex, const std::string& prefix,
                const RenderOptions& options, std::vector<std::string>* written, Fault* fault);

} // namespace inspect
