// The printer's own job options as IPP vendor attributes ("toner-save", "gray-reproduction"):
// their keywords, the settings each one chooses, and the labels people read on the web page.
#pragma once

#include "settings/JobSettings.h"

#include <cups/cups.h>

#include <string>

struct VendorChoice {
    const char* keyword;
    const char* label;
    void (*apply)(JobSettings& settings);
};

struct VendorOption {
    const char* name; // the attribute; IPP has NAME-supported and NAME-default, jobs send NAME
    const char* label;
    const VendorChoice* choices;
    size_t choiceCount;
    const char* defaultKeyword;
};

struct VendorOptionList {
    const VendorOption* first;
    size_t count;
    const VendorOption* begin() const { return first; }
    const VendorOption* end() const { return first + count; }
};
VendorOptionList vendorOptions();

// Applies the job's vendor options (unknown names and values are left out: PAPPL has checked
// them against the supported values already).
void applyVendorOptions(int count, const cups_option_t* options, JobSettings& settings);
