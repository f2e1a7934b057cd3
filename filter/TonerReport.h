// The toner a job took, told to CUPS when it ends, and the queue's estimated toner levels:
// kept in CUPS's cache folder, where a filter may keep state between jobs, and reported as the
// queue's marker attributes, which lpstat, the CUPS web page and print dialogs show.
#pragma once

#include "supplies/TonerLevels.h"
#include "util/CupsMessageSink.h"

#include <string>

class CUPSFilter;

// The file of a queue's estimates in `cacheDir`; empty without a cache folder, or for a queue
// name that cannot be part of a file name (only letters, digits, '-', '_' and '.', no leading
// '.': CUPS's own queue names fit).
std::string tonerLevelsFile(const char* cacheDir, const char* queue);

// The cartridge yields the queue's options set (CyanTonerYield, ...), onto `levels`.
void applyTonerYields(const CUPSFilter& filter, TonerLevels* levels);

// The "ATTR:" line's text for the levels: marker-colors, -levels, -low-levels, -names, -types.
std::string markerAttributes(const TonerLevels& levels);

// The queue's levels (with its yields) as marker attributes: what ReportLevels answers.
void reportTonerLevels(const CUPSFilter& filter, const std::string& levelsFile, CupsMessageSink& messages);

// The command-file commands that note a new cartridge, "NewCyanCartridge" to
// "NewBlackCartridge": the toner a command names; false for any other command.
bool newCartridgeCommand(const std::string& command, Toner* toner);
// Notes a new cartridge in the levels file and reports the levels; false (said in an "ERROR:"
// line) without a levels file or when it cannot be written.
bool noteNewCartridge(Toner toner, const CUPSFilter& filter, const std::string& levelsFile, CupsMessageSink& messages);

// At the end of a job: its toner as an "INFO:" line and a diagnostic log line; with a levels
// file, the levels updated with it and reported as marker attributes. A levels file that
// cannot be written is said in a "DEBUG:" line and leaves the job as it was.
void reportJobToner(const TonerUse& job, const CUPSFilter& filter, const std::string& levelsFile, JobLog& log,
                    CupsMessageSink& messages);
