// The soak of Soak.h as a program, for runs longer than a test's: app_soak SECONDS REPORT
// starts its own server, runs the load and writes the figures to REPORT (Markdown); exit 0 when
// every job was as asked, the server still runs and its memory at rest grew by 5 MiB at most.
#include "tests/app/Soak.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

constexpr long kGrowthLimitKiB = 5 * 1024;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: app_soak SECONDS REPORT\n");
        return 2;
    }
    apptest::SuiteServer suite("soak");
    if (!suite.started) {
        fprintf(stderr, "the server did not start: %s\n", suite.error.c_str());
        return 1;
    }
    const apptest::SoakFigures figures = apptest::runSoak(suite.server, "soak", suite.dir.path, atof(argv[1]), stdout);
    const std::string ended = suite.server.ended();
    // How the server ended, without its log's tail.
    const std::string how = ended.substr(0, ended.find('\n'));
    std::ofstream(argv[2]) << figures.report() << "\n" << (how.empty() ? "" : "\n" + how + "\n");
    // Once PAPPL's history of finished jobs has turned over (a minute, 100 jobs), memory at rest
    // stays put.
    const long growth = figures.rssAtEndKiB - figures.rssAfterWarmUpKiB;
    const bool memoryHeld = !apptest::kMemoryBoundsHold || growth <= kGrowthLimitKiB;
    if (!memoryHeld)
        std::ofstream(argv[2], std::ios::app)
            << "\nRSS at rest grew by " << growth << " KiB, more than " << kGrowthLimitKiB << "\n";
    return figures.problems.empty() && ended.empty() && memoryHeld ? 0 : 1;
}
