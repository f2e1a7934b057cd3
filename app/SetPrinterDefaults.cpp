// PAPPL 1.3.1's Set-Printer-Attributes (printer-ipp.c, _papplPrinterSetAttributes, also run by
// Create-Printer) gets three kinds of default wrong:
// - sides-default is refused as unsupported, although the printer reports it, the web page sets
//   it and the state file keeps it: an IPP client cannot make two-sided printing the default;
// - a vendor option's default (toner-save-default, ...) is stored whatever its value, so the
//   printer then reports a default that is none of its supported values;
// - a media-col-default or media-col-ready whose size PWG cannot name (an unknown media-size-name,
//   a zero media-size) is looked up without a check, and the null size ends the whole server.
//
// Both operations reach _papplPrinterSetAttributes through the dynamic symbol table, so the
// definition below comes first. It refuses those values as PAPPL refuses others (the attribute in
// the unsupported group, client-error-attributes-or-values-not-supported), takes a supported
// sides-default out of the request, lets PAPPL check and set the rest, and sets sides-default once
// PAPPL has accepted the rest, through the public call the web page uses (it keeps it in the state
// file). Safe: the request is the calling client's own and only loses what is refused or set
// here, a request without these values passes unchanged, and a PAPPL without the faults gives the
// same outcome.
#include <pappl/pappl.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using SetAttributes = bool (*)(pappl_client_t*, pappl_printer_t*);

constexpr struct {
    const char* keyword;
    pappl_sides_t value;
} kSides[] = {
    {"one-sided", PAPPL_SIDES_ONE_SIDED},
    {"two-sided-long-edge", PAPPL_SIDES_TWO_SIDED_LONG_EDGE},
    {"two-sided-short-edge", PAPPL_SIDES_TWO_SIDED_SHORT_EDGE},
};

bool isOneKeyword(ipp_attribute_t* attr)
{
    return ippGetValueTag(attr) == IPP_TAG_KEYWORD && ippGetCount(attr) == 1;
}

// The requested sides when the printer supports them, else 0.
pappl_sides_t supportedSides(ipp_attribute_t* attr, pappl_sides_t supported)
{
    const char* keyword = isOneKeyword(attr) ? ippGetString(attr, 0, nullptr) : nullptr;
    for (const auto& s : kSides)
        if (keyword && strcmp(keyword, s.keyword) == 0)
            return pappl_sides_t(s.value & supported);
    return pappl_sides_t(0);
}

// Whether every media-col value names a size PWG knows (or names none).
bool sizesKnown(ipp_attribute_t* attr)
{
    for (int i = 0; i < ippGetCount(attr); ++i) {
        ipp_t* col = ippGetCollection(attr, i);
        ipp_attribute_t* name = ippFindAttribute(col, "media-size-name", IPP_TAG_ZERO);
        ipp_attribute_t* x = ippFindAttribute(col, "media-size/x-dimension", IPP_TAG_INTEGER);
        ipp_attribute_t* y = ippFindAttribute(col, "media-size/y-dimension", IPP_TAG_INTEGER);
        if (name ? !pwgMediaForPWG(ippGetString(name, 0, nullptr))
                 : x && y && !pwgMediaForSize(ippGetInteger(x, 0), ippGetInteger(y, 0)))
            return false;
    }
    return true;
}

// Whether the attribute is a vendor option's default (NAME-default) holding a value other than
// NAME-supported's.
bool unsupportedVendorDefault(ipp_attribute_t* attr, const pappl_pr_driver_data_t& data, ipp_t* driverAttrs)
{
    const char* name = ippGetName(attr);
    for (int i = 0; name && i < data.num_vendor; ++i) {
        if (std::string(data.vendor[i]) + "-default" != name)
            continue;
        ipp_attribute_t* supported =
            ippFindAttribute(driverAttrs, (std::string(data.vendor[i]) + "-supported").c_str(), IPP_TAG_KEYWORD);
        return supported && (!isOneKeyword(attr) || !ippContainsString(supported, ippGetString(attr, 0, nullptr)));
    }
    return false;
}

} // namespace

extern "C" bool _papplPrinterSetAttributes(pappl_client_t* client, pappl_printer_t* printer)
{
    static const SetAttributes set = reinterpret_cast<SetAttributes>(dlsym(RTLD_NEXT, "_papplPrinterSetAttributes"));
    ipp_t* request = papplClientGetRequest(client);
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    ipp_t* driverAttrs = papplPrinterGetDriverAttributes(printer);

    std::vector<ipp_attribute_t*> attrs;
    for (ipp_attribute_t* attr = ippFirstAttribute(request); attr; attr = ippNextAttribute(request))
        if (ippGetGroupTag(attr) == IPP_TAG_PRINTER && ippGetName(attr))
            attrs.push_back(attr);
    pappl_sides_t sides = 0;
    bool refused = false;
    for (ipp_attribute_t* attr : attrs) {
        const std::string name = ippGetName(attr);
        bool refuse = false;
        if (name == "sides-default") {
            sides = supportedSides(attr, data.sides_supported);
            refuse = !sides;
        } else if (name == "media-col-default" || name == "media-col-ready") {
            refuse = !sizesKnown(attr);
        } else {
            refuse = unsupportedVendorDefault(attr, data, driverAttrs);
        }
        if (refuse)
            papplClientRespondIPPUnsupported(client, attr);
        refused = refused || refuse;
        if (refuse || name == "sides-default")
            ippDeleteAttribute(request, attr);
    }
    ippDelete(driverAttrs);

    // After a refused value PAPPL still checks the rest, then answers false.
    if (!set(client, printer) || refused)
        return false;
    if (!sides)
        return true;
    papplPrinterGetDriverData(printer, &data);
    data.sides_default = sides;
    if (!papplPrinterSetDriverDefaults(printer, &data, 0, nullptr)) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "Unsupported sides-default value.");
        return false;
    }
    return true;
}
