// The one place where PAPPL's raster types meet the pipeline's pages: which types the printer
// advertises, and the pixel format the pipeline takes a page header of each as.
#pragma once

#include "settings/PixelFormat.h"

#include <cups/raster.h>
#include <pappl/pappl.h>

struct RasterFormat {
    pappl_raster_type_t type;
    cups_cspace_t colourSpace; // as the page header carries it
    unsigned bitsPerPixel;
    PixelFormat format;
};

// "pwg-raster-document-type-supported": every format below.
pappl_raster_type_t supportedRasterTypes();
// The format of a page header, or null when the printer takes no such page.
const RasterFormat* rasterFormatOf(const cups_page_header2_t& header);
