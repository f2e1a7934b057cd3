// The estimated toner levels of each printer, from the toner its jobs laid down: kept in a
// file per printer beside the server's state file, reported as the printer's supplies (with
// toner-low and toner-empty), and shown on the printer's "Toner" web page, where the owner
// sets the cartridge yields, says a cartridge is new and sees the last jobs' toner and first
// pages.
#pragma once

#include "app/JobPreview.h"
#include "supplies/TonerUse.h"

#include <pappl/pappl.h>

#include <string>
#include <vector>

// Where the levels files go; once, before the first printer is created.
void setTonerEstimatesFolder(const std::string& folder);
// The levels file of a printer.
std::string tonerLevelsPath(pappl_printer_t* printer);
// A new or reloaded printer: its supplies from its levels file, and its web page and previews.
void startTonerEstimates(pappl_printer_t* printer);
// A job's end: its toner added to its printer's levels and its first page drawn for the web
// page (`use.pages` 0: nothing printed).
void addJobToner(pappl_job_t* job, const TonerUse& use, JobPreview& preview);
// The texts of the Toner page, for the labels' translations.
std::vector<const char*> tonerPageTexts();
