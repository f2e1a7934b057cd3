/*
 * Turns the printer's own job options into JobSettings. One table holds the options, their choices
 * and what each choice sets; callers list it through vendorOptions, and applyVendorOptions runs
 * the matching choices for a job.
 */
#include "app/VendorOptions.h"

#include <cstring>

namespace {

constexpr VendorChoice kTonerSave[] = {
    {"none", "Off (all toner)", [](JobSettings& s) { s.toner = TonerSave::None; }},
    {"light", "Light (75 % toner)", [](JobSettings& s) { s.toner = TonerSave::Light; }},
    {"strong", "Strong (50 % toner)", [](JobSettings& s) { s.toner = TonerSave::Strong; }},
};

constexpr VendorChoice kGrayReproduction[] = {
    {"black-only", "Black toner only", [](JobSettings& s) { s.gray = GrayReproduction::BlackOnly; }},
    {"four-toners", "All four toners (CMY+K)", [](JobSettings& s) { s.gray = GrayReproduction::FourToners; }},
};

// The last field must be a keyword from the option's choices, or a job without the option would
// leave its setting untouched.
constexpr VendorOption kOptions[] = {
    {"toner-save", "Toner saving", kTonerSave, sizeof kTonerSave / sizeof kTonerSave[0], "none"},
    {"gray-reproduction", "Gray reproduction", kGrayReproduction,
     sizeof kGrayReproduction / sizeof kGrayReproduction[0], "black-only"},
};

} // namespace

VendorOptionList vendorOptions()
{
    return {kOptions, sizeof kOptions / sizeof kOptions[0]};
}

void applyVendorOptions(int count, const cups_option_t* options, JobSettings& settings)
{
    for (const VendorOption& option : vendorOptions()) {
        const char* value = cupsGetOption(option.name, count, const_cast<cups_option_t*>(options));
        // Defaults are applied too: with only toner-save=light given, toner becomes Light and gray
        // becomes BlackOnly. A keyword matching no choice changes nothing.
        if (!value)
            value = option.defaultKeyword;
        for (size_t i = 0; i < option.choiceCount; ++i)
            if (strcmp(option.choices[i].keyword, value) == 0)
                option.choices[i].apply(settings);
    }
}
