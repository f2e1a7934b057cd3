// The soak of Soak.h as a program, for runs longer than a test's: app_soak SECONDS REPORT
// starts its own server, runs the load and writes the figures to REPORT (Markdown); exit 0 when
// every job was as asked and the server still runs.
#include "tests/app/Soak.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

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
    return figures.problems.empty() && ended.empty() ? 0 : 1;
}
