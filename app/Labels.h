// The readable names of the printer's own keywords (vendor options and their values, media
// types IPP has no name for), as the English strings PAPPL's web pages look them up in.
#pragma once

#include <string>

// The language the labels are in.
constexpr char kLabelsLanguage[] = "en";

// The text of a PAPPL strings file: "key" = "label"; one a line.
std::string englishLabels();
