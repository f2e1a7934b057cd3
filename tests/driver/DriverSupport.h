// Support for the driver tests: running programs, folders that CUPS's filters (user lp) can
// enter, and reading back the PNG previews of mosaic-inspect.
#pragma once

#include "tests/support/RasterFixture.h"
#include "tools/inspect/StreamReader.h"

#include <string>
#include <vector>

namespace drivertest {

using Result = mosaictest::FilterRun;

// Runs argv[0] (searched in PATH) with extra "NAME=value" environment entries; standard
// input is /dev/null.
Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// A temporary folder with mode 0755: mkdtemp makes 0700, which user lp, as whom CUPS runs
// its filters, cannot enter.
struct OpenTempDir : mosaictest::TempDir {
    OpenTempDir();
};

using mosaictest::readFile;
void writeFile(const std::string& path, const std::string& bytes);

// A read stream and its bytes; ok is readStream's answer.
struct ReadStream {
    std::string bytes;
    inspect::StreamLayout layout;
    inspect::Fault fault;
    bool ok = false;
};
ReadStream readStreamFile(const std::string& path);

// An 8-bit PNG (gray or RGB) as rows of bytes.
struct Png {
    unsigned width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;
    // Mean darkness (0 white, 1 black) of the window, over all channels.
    double darkness(unsigned x, unsigned y, unsigned w, unsigned h) const;
};
bool readPng(const std::string& path, Png* png);

} // namespace drivertest
