// Test support: CUPS raster written with libcupsimage, temporary folders, and running the
// real filter binary.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mosaictest {

// A version-2 page header as Ghostscript's cups device writes it: 600 dpi, 8 bits per
// colour, chunky; 4 channels give CMYK (colour space 6), 1 gives black (colour space 3).
cups_page_header2_t pageHeader(unsigned width, unsigned height, unsigned channels, const char* mediaClass = "A4",
                               const char* mediaType = "");

struct Page {
    cups_page_header2_t header;
    // Pixel bytes of line y (cupsBytesPerLine of them); all zero when empty.
    std::function<void(unsigned y, unsigned char* line)> fill;
};

// Writes the pages as a CUPS raster stream (a PWG raster stream with CUPS_RASTER_WRITE_PWG).
// With truncateTo set, the file is cut to that many bytes afterwards.
void writeRaster(const std::string& path, const std::vector<Page>& pages, long truncateTo = -1,
                 cups_mode_t mode = CUPS_RASTER_WRITE);

// The pixel bytes of every line of a page, as fill would produce them.
std::vector<unsigned char> pagePixels(const Page& page);

// A fresh folder under `base` (default: TMPDIR, else /tmp), removed by the destructor.
struct TempDir {
    explicit TempDir(const char* base = nullptr);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
    // Names of the entries in the folder.
    std::vector<std::string> entries() const;
    std::string path;
};

std::string readFile(const std::string& path);

struct FilterRun {
    int status = -1; // exit status, or -1 when killed by a signal
    int signal = 0;  // the signal that ended it, if any
    std::string out; // standard output: the printer stream
    std::string err; // standard error
};

// Runs the filter binary with the CUPS filter arguments after the queue name (job, user,
// title, copies, options, [file]) and environment entries: "NAME=value" sets or replaces,
// a bare "NAME" removes. Standard input is the given file, or /dev/null when empty.
FilterRun runFilter(const std::string& binary, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& stdinPath = "");

// Runs program (searched in PATH when it has no slash) with the whole argument vector argv
// (argv[0] included) and environment entries as runFilter takes them.
FilterRun runProcess(const std::string& program, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, const std::string& stdinPath = "");

} // namespace mosaictest
