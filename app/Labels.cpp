/*
 * Supplies the label texts for options, media types and web pages, one text per language. English
 * is built from the program's own tables each time it is asked for, while the other languages are
 * embedded texts handed out unchanged. labelsLanguages() and labelsText() both go by
 * kTranslations, so a new language needs its embedded symbol and a row there.
 */
#include "app/Labels.h"

#include "app/TonerEstimates.h"
#include "app/VendorOptions.h"
#include "records/MediaTable.h"

#include <cstring>

// The translations, embedded by app/CMakeLists.txt (each ends in a nul byte).
extern "C" {
extern const char _binary_labels_de_start[];
extern const char _binary_labels_es_start[];
extern const char _binary_labels_fr_start[];
extern const char _binary_labels_it_start[];
}

namespace {

// Media types whose keywords PAPPL has no name for (its web pages would show the keyword).
constexpr struct {
    const char* ipp;
    const char* label;
} kMediaTypeLabels[] = {
    {"stationery-plain-recycled", "Plain or Recycled Paper"},
    {"stationery-recycled", "Recycled Paper"},
    {"stationery-colored", "Colored Paper"},
    {"stationery-bond", "Bond Paper"},
    {"stationery-heavyweight-160", "Thick Paper (160 g/m²)"},
    {"stationery-plain-90", "Plain Paper (90 g/m²)"},
    {"stationery-extra-lightweight", "Extra Thin Paper"},
};

constexpr struct {
    const char* language;
    const char* text;
} kTranslations[] = {
    {"de", _binary_labels_de_start},
    {"es", _binary_labels_es_start},
    {"fr", _binary_labels_fr_start},
    {"it", _binary_labels_it_start},
};

// Gives lines such as "media-type.stationery-bond" = "Bond Paper"; and escapes nothing, so keys
// and labels must hold no double quote or backslash.
void add(std::string& text, const std::string& key, const char* label)
{
    text += "\"" + key + "\" = \"" + label + "\";\n";
}

std::string englishLabels()
{
    std::string text;
    for (const VendorOption& option : vendorOptions()) {
        add(text, option.name, option.label);
        for (size_t i = 0; i < option.choiceCount; ++i)
            add(text, std::string(option.name) + "." + option.choices[i].keyword, option.choices[i].label);
    }
    // A row whose keyword the media table does not know is skipped.
    for (const auto& type : kMediaTypeLabels)
        if (findIppMediaType(type.ipp))
            add(text, std::string("media-type.") + type.ipp, type.label);
    // These texts are their own keys, so rewording one also changes the key its translations must
    // use.
    add(text, kWebFooter, kWebFooter);
    for (const char* pageText : tonerPageTexts())
        add(text, pageText, pageText);
    return text;
}

} // namespace

std::vector<const char*> labelsLanguages()
{
    std::vector<const char*> languages = {"en"};
    for (const auto& translation : kTranslations)
        languages.push_back(translation.language);
    return languages;
}

// Compares the whole language code, so "de-AT" does not find "de"; an unknown language gives an
// empty text.
std::string labelsText(const char* language)
{
    if (strcmp(language, "en") == 0)
        return englishLabels();
    for (const auto& translation : kTranslations)
        if (strcmp(translation.language, language) == 0)
            return translation.text;
    return "";
}
