#include "app/JobOptions.h"

#include "app/VendorOptions.h"
#include "raster/RasterFormats.h"
#include "records/MediaTable.h"

#include <cstring>
#include <string>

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

// PAPPL 1.3.1 fault: papplJobCreatePrintOptions looks a vendor option the job does not name up
// as "NAME-default" among the job's own attributes, never the printer's, so the defaults an
// administrator sets for the printer's own options (web page, Set-Printer-Attributes) never
// reach a job: jobs from clients that know nothing of toner-save print without the printer's
// toner saving. Every front end's job settings come through jobSettings, so the job's options
// are completed here, in this one place, with the printer's current defaults. Safe: an option
// the job names is left as it is, and with a PAPPL that fills in the default itself the job's
// options already name every option.
cups_option_t* withPrinterDefaults(pappl_job_t* job, const pappl_pr_options_t& options, int* count)
{
    cups_option_t* all = nullptr;
    int n = 0;
    for (int i = 0; i < options.num_vendor; ++i)
        n = cupsAddOption(options.vendor[i].name, options.vendor[i].value, n, &all);
    ipp_t* printer = job ? papplPrinterGetDriverAttributes(papplJobGetPrinter(job)) : nullptr;
    for (const VendorOption& option : vendorOptions()) {
        const std::string name = std::string(option.name) + "-default";
        ipp_attribute_t* byDefault = printer ? ippFindAttribute(printer, name.c_str(), IPP_TAG_KEYWORD) : nullptr;
        if (byDefault && !cupsGetOption(option.name, n, all))
            n = cupsAddOption(option.name, ippGetString(byDefault, 0, nullptr), n, &all);
    }
    ippDelete(printer);
    *count = n;
    return all;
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
    int count = 0;
    cups_option_t* vendor = withPrinterDefaults(job, options, &count);
    applyVendorOptions(count, vendor, s);
    cupsFreeOptions(count, vendor);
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
