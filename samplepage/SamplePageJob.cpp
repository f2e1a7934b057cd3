/*
 * Prints the sample page as one page, drawing each line into a single reused buffer and passing it
 * on.
 */
#include "samplepage/SamplePageJob.h"

#include "pipeline/Pipeline.h"
#include "samplepage/SamplePage.h"

#include <vector>

bool printSamplePage(Pipeline& job, const JobSettings& settings, PageSetup page)
{
    const bool colour = page.channels() == 4;
    // The drawing yields toner amounts, so a gray page, where 255 means white, must become Black.
    page.format = colour ? PixelFormat::Cmyk : PixelFormat::Black;
    samplepage::Geometry geometry;
    geometry.width = page.width;
    geometry.height = page.height;
    samplepage::Drawing drawing(geometry);
    std::vector<unsigned char> line((size_t)page.width * page.bytesPerPixel());
    bool good = job.startJob(settings) && job.startPage(page);
    for (unsigned y = 0; good && y < page.height; ++y) {
        drawing.drawLine(y, colour ? 4 : 1, line.data());
        good = job.writeLine(line.data());
    }
    // endPage stands first so that it runs even after a failure.
    return job.endPage() && good;
}
