// PAPPL 1.3.1's Set-Printer-Attributes (printer-ipp.c, _papplPrinterSetAttributes, also run by
// Create-Printer) gets defaults wrong in three ways:
// - sides-default is refused as unsupported, although the printer reports it, the web page sets
//   it and the state file keeps it: an IPP client cannot make two-sided printing the default;
// - most defaults are taken whatever their value: a vendor option's default, print-quality-default,
//   a media-col-default's media-source and media-type are stored and then reported although the
//   printer supports no such value, print-content-optimize-default and media-default answer
//   success and keep the old value;
// - a media-col-default or media-col-ready whose size PWG cannot name (an unknown media-size-name,
//   a zero media-size) is looked up without a check, and the null size ends the whole server.
//
// Both operations reach _papplPrinterSetAttributes through the dynamic symbol table, so the
// definition below comes first. It refuses a default the printer does not list as supported (and
// a size PWG does not know) as PAPPL refuses others: the attribute in the unsupported group,
// client-error-attributes-or-values-not-supported. It takes a supported sides-default out of the
// request, lets PAPPL check and set the rest, and sets sides-default once PAPPL has accepted the
// rest, through the public call the web page uses (it keeps it in the state file). Safe: the
// request is the calling client's own and only loses what is refused or set here, values the
// printer supports pass unchanged, and a PAPPL without the faults gives the same outcome.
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

pappl_sides_t sidesOf(ipp_attribute_t* attr)
{
    const char* keyword = ippGetString(attr, 0, nullptr);
    for (const auto& s : kSides)
        if (keyword && strcmp(keyword, s.keyword) == 0)
            return s.value;
    return pappl_sides_t(0);
}

// The values PAPPL supports on every printer, outside the driver's attributes (printer.c).
ipp_t* everyPrinterSupports()
{
    static ipp_t* const attrs = [] {
        static const char* const content[] = {"auto", "graphic", "photo", "text", "text-and-graphic"};
        static const int quality[] = {IPP_QUALITY_DRAFT, IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH};
        ipp_t* a = ippNew();
        ippAddStrings(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-content-optimize-supported",
                      (int)(sizeof content / sizeof content[0]), nullptr, content);
        ippAddIntegers(a, IPP_TAG_PRINTER, IPP_TAG_ENUM, "print-quality-supported",
                       (int)(sizeof quality / sizeof quality[0]), quality);
        return a;
    }();
    return attrs;
}

// Whether every value of attr is among the printer's supported values. Only keywords and enums
// are looked at; other syntaxes, and attributes the printer lists no values for, are PAPPL's.
bool listed(ipp_attribute_t* attr, ipp_t* driverAttrs, const std::string& supportedName)
{
    ipp_attribute_t* supported = ippFindAttribute(driverAttrs, supportedName.c_str(), IPP_TAG_ZERO);
    if (!supported)
        supported = ippFindAttribute(everyPrinterSupports(), supportedName.c_str(), IPP_TAG_ZERO);
    const ipp_tag_t tag = ippGetValueTag(attr);
    if (!supported || (tag != IPP_TAG_KEYWORD && tag != IPP_TAG_ENUM))
        return true;
    if (ippGetValueTag(supported) != tag)
        return false;
    for (int i = 0; i < ippGetCount(attr); ++i) {
        const bool found = tag == IPP_TAG_ENUM ? ippContainsInteger(supported, ippGetInteger(attr, i))
                                               : ippContainsString(supported, ippGetString(attr, i, nullptr));
        if (!found)
            return false;
    }
    return true;
}

bool sizeKnown(const char* pwgName)
{
    return pwgName && pwgMediaForPWG(pwgName);
}

// Whether every media-col value names a size PWG knows (or names none), and a source and type the
// printer supports.
bool mediaColSupported(ipp_attribute_t* attr, ipp_t* driverAttrs)
{
    for (int i = 0; i < ippGetCount(attr); ++i) {
        ipp_t* col = ippGetCollection(attr, i);
        ipp_attribute_t* name = ippFindAttribute(col, "media-size-name", IPP_TAG_ZERO);
        ipp_attribute_t* x = ippFindAttribute(col, "media-size/x-dimension", IPP_TAG_INTEGER);
        ipp_attribute_t* y = ippFindAttribute(col, "media-size/y-dimension", IPP_TAG_INTEGER);
        if (name ? !sizeKnown(ippGetString(name, 0, nullptr))
                 : x && y && !pwgMediaForSize(ippGetInteger(x, 0), ippGetInteger(y, 0)))
            return false;
        for (const char* member : {"media-source", "media-type"})
            if (ipp_attribute_t* value = ippFindAttribute(col, member, IPP_TAG_ZERO))
                if (!listed(value, driverAttrs, std::string(member) + "-supported"))
                    return false;
    }
    return true;
}

bool supported(ipp_attribute_t* attr, ipp_t* driverAttrs)
{
    const std::string name = ippGetName(attr);
    const std::string suffix = "-default";
    if (name == "media-col-default" || name == "media-col-ready")
        return mediaColSupported(attr, driverAttrs);
    // Custom sizes are not among media-supported's names: PAPPL checks a known size's range.
    if (name == "media-default")
        return ippGetValueTag(attr) != IPP_TAG_KEYWORD || sizeKnown(ippGetString(attr, 0, nullptr));
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return listed(attr, driverAttrs, name.substr(0, name.size() - suffix.size()) + "-supported");
    return true;
}

} // namespace

extern "C" bool _papplPrinterSetAttributes(pappl_client_t* client, pappl_printer_t* printer)
{
    static const SetAttributes set = reinterpret_cast<SetAttributes>(dlsym(RTLD_NEXT, "_papplPrinterSetAttributes"));
    ipp_t* request = papplClientGetRequest(client);
    ipp_t* driverAttrs = papplPrinterGetDriverAttributes(printer);

    std::vector<ipp_attribute_t*> attrs;
    for (ipp_attribute_t* attr = ippFirstAttribute(request); attr; attr = ippNextAttribute(request))
        if (ippGetGroupTag(attr) == IPP_TAG_PRINTER && ippGetName(attr))
            attrs.push_back(attr);
    pappl_sides_t sides = 0;
    bool refused = false;
    for (ipp_attribute_t* attr : attrs) {
        const bool ok = supported(attr, driverAttrs);
        const bool isSides = strcmp(ippGetName(attr), "sides-default") == 0;
        if (!ok)
            papplClientRespondIPPUnsupported(client, attr);
        else if (isSides)
            sides = sidesOf(attr);
        refused = refused || !ok;
        if (!ok || isSides)
            ippDeleteAttribute(request, attr);
    }
    ippDelete(driverAttrs);

    // After a refused value PAPPL still checks the rest, then answers false.
    if (!set(client, printer) || refused)
        return false;
    if (!sides)
        return true;
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    data.sides_default = sides;
    if (!papplPrinterSetDriverDefaults(printer, &data, 0, nullptr)) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "Unsupported sides-default value.");
        return false;
    }
    return true;
}
