#include "raster/RasterFormats.h"

#include "pipeline/Pipeline.h"
#include "records/PrinterRecords.h"

#include <cstdint>

namespace {

// 8 bits per colour, chunky. Device CMYK and device black go to the printer as they come;
// sRGB and sGray, what Ghostscript, PAPPL and phones make of documents, are converted by the
// colour stage. Device RGB and device gray (W) have no device of their own on a toner
// printer: they print as sRGB and sGray, as CUPS's own filters take them. PAPPL advertises
// device black to Apple raster clients as device gray ("DEVW8"), which comes as luminance.
constexpr RasterFormat kFormats[] = {
    {CUPS_CSPACE_CMYK, 32, PixelFormat::Cmyk}, {CUPS_CSPACE_K, 8, PixelFormat::Black},
    {CUPS_CSPACE_SRGB, 24, PixelFormat::Rgb},  {CUPS_CSPACE_RGB, 24, PixelFormat::Rgb},
    {CUPS_CSPACE_SW, 8, PixelFormat::Gray},    {CUPS_CSPACE_W, 8, PixelFormat::Gray},
};

// CUPS's name of a colour space (cups/raster.h), with its number.
std::string colourSpaceName(unsigned space)
{
    static const char* const kNames[] = {
        "W",    "RGB",   "RGBA", "K",      "CMY",    "YMC",    "CMYK", "YMCK",  "KCMY", "KCMYcm",   "GMCK",
        "GMCS", "WHITE", "GOLD", "SILVER", "CIEXYZ", "CIELab", "RGBW", "sGray", "sRGB", "AdobeRGB",
    };
    std::string name = space < sizeof kNames / sizeof kNames[0] ? kNames[space]
                       : space >= 32 && space <= 62             ? "ICC"
                                                                : "unknown";
    return name + " (" + std::to_string(space) + ")";
}

// A header's text field, which a damaged stream may leave unterminated.
template <size_t N> void headerText(char (&out)[N + 1], const char (&field)[N])
{
    memcpy(out, field, N);
    out[N] = '\0';
}

} // namespace

const RasterFormat* rasterFormatOf(const cups_page_header2_t& h)
{
    if (h.cupsBitsPerColor != 8 || headerWord(h.cupsColorOrder) != CUPS_ORDER_CHUNKED)
        return nullptr;
    const unsigned space = headerWord(h.cupsColorSpace);
    for (const RasterFormat& f : kFormats)
        if (f.colourSpace == space && f.bitsPerPixel == h.cupsBitsPerPixel)
            return &f;
    return nullptr;
}

std::string unsupportedPageReason(const cups_page_header2_t& h)
{
    if (h.cupsBitsPerColor != 8)
        return "only 8 bits per colour are supported";
    if (headerWord(h.cupsColorOrder) != CUPS_ORDER_CHUNKED)
        return "only chunky colour order is supported";
    // Any other space would print as something it is not.
    if (!rasterFormatOf(h))
        return "the colour space " + colourSpaceName(headerWord(h.cupsColorSpace)) + " is not supported with " +
               std::to_string(h.cupsBitsPerPixel) +
               " bits per pixel (only CMYK with 32, sRGB or RGB with 24, black (K), sGray or W with 8)";
    if (const char* problem = Pipeline::pageProblem(rasterPageSetup(h)))
        return problem;
    if ((uint64_t)h.cupsBytesPerLine != (uint64_t)h.cupsWidth * h.cupsBitsPerPixel / 8)
        return "the bytes per line do not match the page width";
    return "";
}

PageSetup rasterPageSetup(const cups_page_header2_t& h)
{
    PageSetup page;
    page.width = h.cupsWidth;
    page.height = h.cupsHeight;
    if (const RasterFormat* format = rasterFormatOf(h))
        page.format = format->format;
    page.widthPoints = h.PageSize[0];
    page.heightPoints = h.PageSize[1];
    char text[sizeof h.MediaClass + 1];
    headerText(text, h.MediaClass);
    page.paperSize = paperSizeCode(text);
    char type[sizeof h.MediaType + 1];
    headerText(type, h.MediaType);
    page.mediaType = mediaTypeCode(type);
    return page;
}
