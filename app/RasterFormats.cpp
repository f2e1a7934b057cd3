#include "app/RasterFormats.h"

namespace {

// 8 bits per colour, chunky. Device CMYK and device black go to the printer as they come;
// sRGB and sGray, what PAPPL makes of JPEG and PNG and what phones send, are converted by
// the colour stage. PAPPL advertises device black to Apple raster clients as device gray
// ("DEVW8"), which comes as luminance: it prints as gray, as the CUPS filter prints it.
constexpr RasterFormat kFormats[] = {
    {PAPPL_PWG_RASTER_TYPE_SRGB_8, CUPS_CSPACE_SRGB, 24, PixelFormat::Rgb},
    {PAPPL_PWG_RASTER_TYPE_SGRAY_8, CUPS_CSPACE_SW, 8, PixelFormat::Gray},
    {PAPPL_PWG_RASTER_TYPE_CMYK_8, CUPS_CSPACE_CMYK, 32, PixelFormat::Cmyk},
    {PAPPL_PWG_RASTER_TYPE_BLACK_8, CUPS_CSPACE_K, 8, PixelFormat::Black},
    {PAPPL_PWG_RASTER_TYPE_BLACK_8, CUPS_CSPACE_W, 8, PixelFormat::Gray},
};

} // namespace

pappl_raster_type_t supportedRasterTypes()
{
    pappl_raster_type_t types = PAPPL_PWG_RASTER_TYPE_NONE;
    for (const RasterFormat& f : kFormats)
        types |= f.type;
    return types;
}

const RasterFormat* rasterFormatOf(const cups_page_header2_t& h)
{
    if (h.cupsBitsPerColor != 8 || h.cupsColorOrder != CUPS_ORDER_CHUNKED)
        return nullptr;
    for (const RasterFormat& f : kFormats)
        if (f.colourSpace == h.cupsColorSpace && f.bitsPerPixel == h.cupsBitsPerPixel)
            return &f;
    return nullptr;
}
