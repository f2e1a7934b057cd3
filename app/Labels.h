// The readable names of the printer's own keywords (vendor options and their values, media
// types IPP has no name for) and of the app's own texts on the web pages, as the strings files
// PAPPL's web pages and IPP clients look them up in, in every language the app speaks.
#pragma once

#include <string>
#include <vector>

// The footer of every web page; the strings files translate it.
constexpr char kWebFooter[] = "mosaicPrint Printer Application";

// The languages of the labels, English first.
std::vector<const char*> labelsLanguages();

// The text of the PAPPL strings file for one of those languages: "key" = "label"; one a line.
// English is made from the option and media tables; the others are app/labels/*.strings, built
// into the program.
std::string labelsText(const char* language);
