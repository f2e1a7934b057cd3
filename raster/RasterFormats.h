// The page headers a CUPS raster intake takes: the one table of accepted formats (colour
// space and depth, and the pipeline's pixel format for each), why a header is refused, and
// the page the pipeline is handed for a header. The CUPS filter reads these headers from its
// input, the Printer Application from Ghostscript and from PAPPL's raster callbacks.
#pragma once

#include "settings/JobSettings.h"

#include <cups/raster.h>

#include <cstring>
#include <string>

// The page header's enumerated fields hold whatever the stream carried; they are read as
// plain 32-bit words, since loading an enum with a value outside its list is undefined.
template <typename Field> unsigned headerWord(const Field& field)
{
    static_assert(sizeof(Field) == sizeof(unsigned), "a 32-bit header field");
    unsigned v;
    memcpy(&v, &field, sizeof v);
    return v;
}

struct RasterFormat {
    cups_cspace_t colourSpace; // as the page header carries it
    unsigned bitsPerPixel;
    PixelFormat format;
};

// The format of a page header (8 bits per colour, chunky), or null when no such page is taken.
const RasterFormat* rasterFormatOf(const cups_page_header2_t& header);
// Why the page is refused, for the user's error message; empty when the header is usable.
std::string unsupportedPageReason(const cups_page_header2_t& header);
// The page as the pipeline takes it: size, pixel format, and paper and media type named in
// the header's MediaClass and MediaType.
PageSetup rasterPageSetup(const cups_page_header2_t& header);
