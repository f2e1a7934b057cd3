#include "app/Labels.h"

#include "app/VendorOptions.h"
#include "records/MediaTable.h"

#include <cstring>

namespace {

// Media types whose keywords are the printer's own; PAPPL names the standard ones itself.
constexpr struct {
    const char* ipp;
    const char* label;
} kMediaTypeLabels[] = {
    {"stationery-plain-recycled", "Plain or Recycled Paper"},
    {"stationery-bond", "Bond Paper"},
    {"stationery-heavyweight-160", "Thick Paper (160 g/m²)"},
    {"stationery-plain-90", "Plain Paper (90 g/m²)"},
    {"stationery-extra-lightweight", "Extra Thin Paper"},
};

void add(std::string& text, const std::string& key, const char* label)
{
    text += "\"" + key + "\" = \"" + label + "\";\n";
}

} // namespace

std::string englishLabels()
{
    std::string text;
    for (const VendorOption& option : vendorOptions()) {
        add(text, option.name, option.label);
        for (size_t i = 0; i < option.choiceCount; ++i)
            add(text, std::string(option.name) + "." + option.choices[i].keyword, option.choices[i].label);
    }
    for (const auto& type : kMediaTypeLabels)
        if (findIppMediaType(type.ipp))
            add(text, std::string("media-type.") + type.ipp, type.label);
    return text;
}
