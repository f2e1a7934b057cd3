#include "app/PrinterDriver.h"

#include "app/DeviceStatus.h"
#include "app/Labels.h"
#include "app/PrintJob.h"
#include "app/PrinterIcons.h"
#include "app/TestPage.h"
#include "app/TonerEstimates.h"
#include "app/VendorOptions.h"
#include "records/MediaTable.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr char kDriverName[] = "mosaic";
constexpr char kMakeAndModel[] = "Mosaic Color Laser";
// What the printer advertises of the raster formats it takes (raster/RasterFormats): sRGB and
// sGray, what PAPPL makes of JPEG and PNG and what phones send, and device CMYK and black.
// Device RGB is taken too but not invited: clients have sRGB for it.
constexpr pappl_raster_type_t kRasterTypes = PAPPL_PWG_RASTER_TYPE_SRGB_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8 |
                                             PAPPL_PWG_RASTER_TYPE_CMYK_8 | PAPPL_PWG_RASTER_TYPE_BLACK_8;

pappl_pr_driver_t kDrivers[] = {
    {kDriverName, kMakeAndModel, "MFG:Mosaic;MDL:Color Laser;CMD:GDI;", nullptr},
};

// Custom sizes the engine feeds: from a 3x5 inch card to the widest and longest standard
// sheets it takes (A3 wide, 11x17 long).
constexpr char kCustomMin[] = "custom_min_76.2x127mm";
constexpr char kCustomMax[] = "custom_max_297x431.8mm";

constexpr int kResolution = 600;

// The defaults of IPP's own attributes that Set-Printer-Attributes sets (sides-default through
// SetPrinterDefaults.cpp); the vendor options' defaults come on top.
constexpr const char* kSettableDefaults[] = {"media-col-default",        "media-default",
                                             "print-color-mode-default", "print-content-optimize-default",
                                             "print-quality-default",    "sides-default"};

void identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message)
{
    // The printer has no panel the host can reach: the request is logged for whoever
    // watches the printer application.
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message ? message : "(no message)");
}

void setMedia(pappl_pr_driver_data_t* data)
{
    data->num_media = 0;
    for (const PaperSize& size : paperSizes())
        if (size.pwg && data->num_media < PAPPL_MAX_MEDIA - 2)
            data->media[data->num_media++] = size.pwg;
    data->media[data->num_media++] = kCustomMin;
    data->media[data->num_media++] = kCustomMax;

    // PAPPL lists "auto" itself, after the printer's real sources.
    const char* automatic = findInputSlot("Automatic")->ipp;
    data->num_source = 0;
    for (const InputSlot& slot : inputSlots())
        if (slot.ipp != automatic && data->num_source < PAPPL_MAX_SOURCE)
            data->source[data->num_source++] = slot.ipp;
    data->num_type = 0;
    for (const MediaType& type : mediaTypes())
        if (data->num_type < PAPPL_MAX_TYPE)
            data->type[data->num_type++] = type.ipp;

    pappl_media_col_t& media = data->media_default;
    memset(&media, 0, sizeof media);
    snprintf(media.size_name, sizeof media.size_name, "%s", findPaperSize("A4")->pwg);
    media.size_width = 21000;
    media.size_length = 29700;
    snprintf(media.source, sizeof media.source, "%s", automatic);
    snprintf(media.type, sizeof media.type, "%s", findMediaType("Plain")->ipp);
    for (int i = 0; i < data->num_source; ++i) {
        data->media_ready[i] = media;
        snprintf(data->media_ready[i].source, sizeof media.source, "%s", data->source[i]);
    }
}

// The vendor options, and the IPP Everywhere attributes PAPPL does not answer by itself.
ipp_t* driverAttributes(pappl_pr_driver_data_t* data)
{
    ipp_t* attrs = ippNew();
    data->num_vendor = 0;
    for (const VendorOption& option : vendorOptions()) {
        const char* keywords[8];
        size_t n = 0;
        for (; n < option.choiceCount && n < sizeof keywords / sizeof keywords[0]; ++n)
            keywords[n] = option.choices[n].keyword;
        const std::string supported = std::string(option.name) + "-supported";
        const std::string byDefault = std::string(option.name) + "-default";
        ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(), (int)n, nullptr, keywords);
        ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, byDefault.c_str(), nullptr, option.defaultKeyword);
        if (data->num_vendor < PAPPL_MAX_VENDOR)
            data->vendor[data->num_vendor++] = option.name;
    }
    // The colour stage converts with the perceptual intent, whatever the job asks.
    static const char* const kIntents[] = {"auto", "perceptual"};
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", 2, nullptr, kIntents);
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
    // The labels of the vendor options and media types (StringsLanguagesOnce.cpp: PAPPL's own
    // answer for this attribute grows with every request).
    const std::vector<const char*> languages = labelsLanguages();
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_LANGUAGE, "printer-strings-languages-supported",
                  (int)languages.size(), nullptr, languages.data());
    // PAPPL 1.3 lists what Set-Printer-Attributes changes as "printer-settable-attributes", among
    // them defaults it does not set (copies, document-format, multiple-document-handling,
    // orientation-requested); IPP clients look for printer-settable-attributes-supported.
    std::vector<std::string> settable(std::begin(kSettableDefaults), std::end(kSettableDefaults));
    for (const VendorOption& option : vendorOptions())
        settable.push_back(std::string(option.name) + "-default");
    std::vector<const char*> names;
    for (const std::string& name : settable)
        names.push_back(name.c_str());
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-settable-attributes-supported", (int)names.size(),
                  nullptr, names.data());
    // Get-Printer-Attributes answers no preferred values for a job's attributes.
    ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    return attrs;
}

} // namespace

pappl_pr_driver_t* printerDrivers(int* count)
{
    *count = (int)(sizeof kDrivers / sizeof kDrivers[0]);
    return kDrivers;
}

bool printerDriverCallback(pappl_system_t* system, const char* driverName, const char*, const char*,
                           pappl_pr_driver_data_t* data, ipp_t** attrs, void*)
{
    if (!driverName || strcmp(driverName, kDriverName) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "No driver named '%s'", driverName ? driverName : "");
        return false;
    }
    data->rstartjob_cb = PrintJob::rasterStartJob;
    data->rstartpage_cb = PrintJob::rasterStartPage;
    data->rwriteline_cb = PrintJob::rasterWriteLine;
    data->rendpage_cb = PrintJob::rasterEndPage;
    data->rendjob_cb = PrintJob::rasterEndJob;
    data->identify_cb = identify;
    data->status_cb = deviceStatus;
    data->testpage_cb = testPageFile;

    snprintf(data->make_and_model, sizeof data->make_and_model, "%s", kMakeAndModel);
    data->ppm = 20;
    data->ppm_color = 20;
    data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_ENVELOPE | PAPPL_KIND_POSTCARD;
    data->has_supplies = true;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
    data->color_default = PAPPL_COLOR_MODE_AUTO;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->raster_types = kRasterTypes;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    // Back sides are turned by the pipeline itself: they arrive as they are read.
    data->duplex = PAPPL_DUPLEX_NORMAL;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE | PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->num_resolution = 1;
    data->x_resolution[0] = data->y_resolution[0] = kResolution;
    data->x_default = data->y_default = kResolution;
    // The raster covers the whole sheet, as the PPD's imageable area does.
    data->borderless = false;
    data->left_right = 0;
    data->bottom_top = 0;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    setMedia(data);
    setPrinterIcons(data);
    *attrs = driverAttributes(data);
    return true;
}

void printerCreated(pappl_printer_t* printer, void*)
{
    startTonerEstimates(printer);
}
