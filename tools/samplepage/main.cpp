// mosaic-samplepage: writes the built-in sample page as a CUPS raster stream, the input the
// filter gets from CUPS.
//   mosaic-samplepage [--gray] [--letter] [--pages N] [OUTPUT]   (standard output without OUTPUT)
// Default: A4, 600 dpi, 8-bit chunky CMYK, media class A4 and media type Plain, as the
// PPD's defaults make CUPS render it.
#include "samplepage/SamplePage.h"

#include <cups/raster.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Writes sample pages as CUPS raster to a file or standard output. The program reads its options,
// fills one page header, then for each page sends that header followed by cupsHeight lines of
// cupsBytesPerLine bytes, an order the raster format requires. The first failed write ends both
// loops through ok. Exit status is 2 for bad usage or a terminal as output, 1 for a failed open or
// write.
int usage()
{
    fprintf(stderr, "usage: mosaic-samplepage [--gray] [--letter] [--pages N] [OUTPUT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool gray = false, letter = false;
    unsigned pages = 1;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--gray")) {
            gray = true;
        } else if (!strcmp(argv[i], "--letter")) {
            letter = true;
        } else if (!strcmp(argv[i], "--pages") && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, and a negative count becomes a huge
            // unsigned value, so the range check rejects both.
            pages = static_cast<unsigned>(atoi(argv[++i]));
            if (pages < 1 || pages > 100)
                return usage();
        } else if (argv[i][0] == '-' && argv[i][1]) {
            // A trailing --pages without its number ends up here as well; a lone - does not and is
            // taken as a file name.
            return usage();
        } else if (!output) {
            output = argv[i];
        } else {
            return usage();
        }
    }
    if (!output && isatty(1)) {
        fprintf(stderr, "mosaic-samplepage: not writing raster to a terminal; name an output file\n");
        return 2;
    }
    const int fd = output ? open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644) : 1;
    if (fd < 0) {
        perror(output);
        return 1;
    }

    const unsigned dpi = 600;
    const unsigned widthPt = letter ? 612 : 595, heightPt = letter ? 792 : 842;
    cups_page_header2_t h;
    // Fields not set below stay 0, among them the lower left corner of ImagingBoundingBox, so the
    // box covers the full sheet.
    memset(&h, 0, sizeof(h));
    strcpy(h.MediaClass, letter ? "Letter" : "A4");
    strcpy(h.MediaType, "Plain");
    h.HWResolution[0] = h.HWResolution[1] = dpi;
    h.PageSize[0] = widthPt;
    h.PageSize[1] = heightPt;
    h.ImagingBoundingBox[2] = widthPt;
    h.ImagingBoundingBox[3] = heightPt;
    h.NumCopies = 1;
    // Points to pixels, rounded to nearest: A4 gives 4958 x 7017 (from 4958.33 and 7016.67),
    // Letter exactly 5100 x 6600.
    h.cupsWidth = static_cast<unsigned>(std::lround(widthPt * dpi / 72.0));
    h.cupsHeight = static_cast<unsigned>(std::lround(heightPt * dpi / 72.0));
    h.cupsMediaType = 0;
    h.cupsBitsPerColor = 8;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = gray ? CUPS_CSPACE_K : CUPS_CSPACE_CMYK;
    h.cupsBitsPerPixel = gray ? 8 : 32;
    // Lines carry no padding; the buffer size and the check on each write both use this value,
    // 19832 bytes for A4 in CMYK.
    h.cupsBytesPerLine = h.cupsWidth * (gray ? 1 : 4);
    h.cupsNumColors = gray ? 1 : 4;
    h.cupsInteger[0] = 0;

    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_COMPRESSED);
    if (!raster) {
        fprintf(stderr, "mosaic-samplepage: cannot start the raster stream\n");
        return 1;
    }
    samplepage::Geometry geometry;
    geometry.width = h.cupsWidth;
    geometry.height = h.cupsHeight;
    geometry.dpi = dpi;
    samplepage::Drawing drawing(geometry);
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    bool ok = true;
    for (unsigned page = 0; ok && page < pages; ++page) {
        ok = cupsRasterWriteHeader2(raster, &h);
        for (unsigned y = 0; ok && y < h.cupsHeight; ++y) {
            drawing.drawLine(y, gray ? 1 : 4, line.data());
            ok = cupsRasterWritePixels(raster, line.data(), h.cupsBytesPerLine) == h.cupsBytesPerLine;
        }
    }
    cupsRasterClose(raster);
    // cupsRasterClose does not close the descriptor, and an error reported only at close must
    // still fail the run.
    if (output && close(fd) != 0)
        ok = false;
    if (!ok) {
        fprintf(stderr, "mosaic-samplepage: writing the raster failed\n");
        return 1;
    }
    return 0;
}
