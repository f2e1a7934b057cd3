// The Printer Application under load, for a given time: two clients submit jobs without pause
// (PDF, JPEG, streamed PWG raster, some cancelled while they print, and pairs sent at the same
// instant: a PDF or JPEG with a streamed PWG raster), two clients ask for the printer's
// attributes ("all") and the job list every 100 ms. Afterwards every job is checked against
// what was asked of it, and every printed stream is verified. Shared by the short soak test and
// the long soak of bench/app.
#pragma once

#include "tests/app/AppServer.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace apptest {

struct SoakSample {
    double seconds;    // since the load began
    long rssKiB;       // the server's resident memory
    size_t attributes; // bytes of the Get-Printer-Attributes response
};

struct SoakFigures {
    double seconds = 0;
    std::map<std::string, int> outcomes; // jobs per kind and outcome, e.g. "pdf completed"
    int pairs = 0;                       // submissions sent at the same instant
    double longestGap = 0;               // longest time the pollers went without an answer, s
    long rssAfterWarmUpKiB = 0, rssAtEndKiB = 0;
    size_t attributesAtStart = 0, attributesAtEnd = 0;
    std::vector<SoakSample> samples;   // every few seconds
    std::vector<std::string> problems; // each job or stream that was not as asked

    // The figures as a Markdown report.
    std::string report() const;
};

// Runs the load on the server's printer (a file device, see AppServer::addPrinter) for
// `seconds` after a warm-up, then waits for every job to end and checks them. Progress lines
// go to `progress` when it is not null.
SoakFigures runSoak(AppServer& server, const std::string& printer, const std::string& workDir, double seconds,
                    FILE* progress);

} // namespace apptest
