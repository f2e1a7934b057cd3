#include "app/JobOptions.h"

#include "app/VendorOptions.h"
#include "raster/RasterFormats.h"
#include "records/MediaTable.h"

#include <cstring>

namespace {

// Sizes the media table does not list print as custom paper, which the duplex unit refuses.
constexpr uint8_t kCustomPaperCode = 255;

Quality qualityOf(ipp_quality_t quality)
{
    switch (quality) {
    case IPP_QUALITY_DRAFT:
        return Quality::Fast;
    case IPP_QUALITY_HIGH:
        return Quality::Fine;
    default:
        return Quality::Standard;
    }
}

bool collated(pappl_job_t* job)
{
    ipp_attribute_t* attr = papplJobGetAttribute(job, "multiple-document-handling");
    const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return value && strcmp(value, "separate-documents-collated-copies") == 0;
}

} // namespace

unsigned mediaPoints(int hundredthsOfMillimetre)
{
    return (unsigned)(((long)hundredthsOfMillimetre * 72 + 1270) / 2540);
}

JobSettings jobSettings(pappl_job_t* job, const pappl_pr_options_t& options)
{
    JobSettings s;
    s.quality = qualityOf(options.print_quality);
    const MediaType* type = findIppMediaType(options.media.type);
    if (!type)
        type = findMediaType("Plain");
    s.mediaType = type->code;
    if (const InputSlot* slot = findIppInputSlot(options.media.source))
        s.inputSlot = slot->code;
    const PaperSize* paper = findPaperSize(options.media.size_name);
    const bool turnable = sheetTurns(paper, type);
    if (turnable && options.sides == PAPPL_SIDES_TWO_SIDED_LONG_EDGE)
        s.duplex = Duplex::LongEdge;
    else if (turnable && options.sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE)
        s.duplex = Duplex::ShortEdge;
    applyVendorOptions(options.num_vendor, options.vendor, s);
    s.copies = options.copies > 0 ? (unsigned)options.copies : 1;
    s.collate = job && collated(job);
    const char* name = job ? papplJobGetName(job) : nullptr;
    s.title = name ? name : "";
    return s;
}

PageSetup pageSetup(const pappl_pr_options_t& options, const JobSettings& settings)
{
    PageSetup page = rasterPageSetup(options.header);
    if (options.media.size_width > 0 && options.media.size_length > 0) {
        page.widthPoints = mediaPoints(options.media.size_width);
        page.heightPoints = mediaPoints(options.media.size_length);
    }
    const PaperSize* paper = findPaperSize(options.media.size_name);
    page.paperSize = paper ? paper->code : kCustomPaperCode;
    page.mediaType = settings.mediaType;
    return page;
}
