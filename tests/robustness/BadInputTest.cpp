// Damaged and unsupported raster input through the real filter binary: every case ends the
// job with exit status 1, one "ERROR: " line naming the problem, the pages before the bad
// one printed, a well-formed stream that ends as cancelled, and no temporary file left.
#include "tests/robustness/JobChecks.h"
#include "tests/support/RasterFixture.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using mosaictest::Page;
using mosaictest::pageHeader;

namespace {

// The filter is told its PPD through the environment, as CUPS does for its filters, not through an
// argument.
const std::string kPPDEnv = std::string("PPD=") + MOSAIC_TEST_DATA + "/minimal.ppd";
// The sync word and a version-2 page header.
const long kFirstPixel = 4 + (long)sizeof(cups_page_header2_t);

// The bytes follow from position alone, so the same page is the same on every run. The lambda
// captures by value because it is called after this function has returned. With the defaults a
// line is 384 bytes and a page 26,880.
Page page(unsigned width = 96, unsigned height = 70, unsigned channels = 4)
{
    return {pageHeader(width, height, channels), [=](unsigned y, unsigned char* line) {
                for (unsigned i = 0; i < width * channels; ++i)
                    line[i] = (unsigned char)(i * 5 + y * 3);
            }};
}

Page withHeader(std::function<void(cups_page_header2_t&)> change, unsigned width = 64, unsigned height = 8)
{
    Page p = page(width, height);
    change(p.header);
    // The fill made by page() writes lines of the original width and channel count, which may no
    // longer match the changed header, so it is dropped.
    p.fill = nullptr;
    return p;
}

// Pages written field for field, for headers that libcups itself refuses to write (it
// divides by some of them).
std::string rawRaster(const std::vector<Page>& pages, bool withSync = true)
{
    // The sync word goes out in the host's byte order, from which a reader tells the order of the
    // rest. A stream has just one, so pages appended to an existing stream are written with
    // withSync false.
    const uint32_t sync = CUPS_RASTER_SYNC;
    std::string s = withSync ? std::string((const char*)&sync, 4) : std::string();
    for (const Page& p : pages) {
        s.append((const char*)&p.header, sizeof p.header);
        std::vector<unsigned char> pixels = mosaictest::pagePixels(p);
        s.append(pixels.begin(), pixels.end());
    }
    return s;
}

// Goes through a file because the raster writer works on one. A negative truncateTo keeps the
// whole stream; otherwise it is the length to cut to, counted from the sync word. Each call in the
// same folder reuses the file name, so the bytes are returned, not the path.
std::string rasterBytes(const mosaictest::TempDir& dir, const std::vector<Page>& pages, long truncateTo = -1)
{
    std::string path = dir.file("build.ras");
    mosaictest::writeRaster(path, pages, truncateTo);
    return mosaictest::readFile(path);
}

// The same pages in the compressed raster format (libcups reads it ahead in a buffer).
std::string compressedBytes(const mosaictest::TempDir& dir, const std::vector<Page>& pages)
{
    std::string path = dir.file("compressed.ras");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE_COMPRESSED);
    for (const Page& p : pages) {
        // libcups takes a pointer to a header it may change, so it gets a copy and the page stays
        // const.
        cups_page_header2_t h = p.header;
        cupsRasterWriteHeader2(r, &h);
        std::vector<unsigned char> pixels = mosaictest::pagePixels(p);
        cupsRasterWritePixels(r, pixels.data(), (unsigned)pixels.size());
    }
    // Closing the raster stream does not close the descriptor, so that follows separately, and the
    // file is read back only after both.
    cupsRasterClose(r);
    close(fd);
    return mosaictest::readFile(path);
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes everywhere
// and a failure can be repeated.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = (char)(gen() & 0xff);
    return s;
}

// One row of the table. The input is a function, so nothing is built while the tests are being
// registered, and a builder can use the running test's own folder.
struct Case {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::function<std::string(const mosaictest::TempDir&)> input;
    const char* error; // part of the one ERROR line; null for a job that must succeed
    unsigned printed;  // pages in the stream before the job ended
    const char* options = "";
};

const std::vector<Case>& cases()
{
    using D = const mosaictest::TempDir&;
    static const std::vector<Case> all = {
        {"empty", [](D) { return std::string(); }, "not a CUPS raster stream", 0},
        {"random_bytes", [](D) { return randomBytes(5000, 1); }, "not a CUPS raster stream", 0},
        {"sync_then_random", [](D) { return std::string("3SaR") + randomBytes(5000, 2); }, "page 1", 0},
        {"truncated_header", [](D d) { return rasterBytes(d, {page()}, 4 + 300); }, "page 1 has no valid page header",
         0},
        {"truncated_pixels", [](D d) { return rasterBytes(d, {page()}, kFirstPixel + 96 * 4 * 10 + 7); },
         "ends in the middle of page 1 (line 11)", 0},
        {"zero_width",
         [](D) {
             // With the line size zeroed as well, the row asks only that the error names page 1.
             // The next row keeps the line size and expects the message about the width.
             return rawRaster({withHeader([](cups_page_header2_t& h) {
                 h.cupsWidth = 0;
                 h.cupsBytesPerLine = 0;
             })});
         },
         "page 1", 0},
        {"zero_width_with_bytes",
         [](D) { return rawRaster({withHeader([](cups_page_header2_t& h) { h.cupsWidth = 0; })}); },
         "the page has no width", 0},
        {"zero_height", [](D) { return rawRaster({withHeader([](cups_page_header2_t& h) { h.cupsHeight = 0; })}); },
         "page 1 has no valid page header", 0},
        {"too_wide", [](D) { return rawRaster({withHeader([](cups_page_header2_t&) {}, 16400, 2)}); }, "too wide", 0},
        {"too_long",
         [](D) { return rawRaster({withHeader([](cups_page_header2_t&) {}, 8, 70000)}).substr(0, kFirstPixel + 64); },
         "too long", 0},
        {"1_bit",
         [](D) {
             // Four colours of 1 bit make 4 bits a pixel, so a line is half as many bytes as
             // pixels, 32 for 64. The header agrees with itself and only the depth is unsupported.
             return rawRaster({withHeader([](cups_page_header2_t& h) {
                 h.cupsBitsPerColor = 1;
                 h.cupsBitsPerPixel = 4;
                 h.cupsBytesPerLine = h.cupsWidth / 2;
             })});
         },
         "8 bits per colour", 0},
        {"2_bits",
         [](D) {
             return rawRaster({withHeader([](cups_page_header2_t& h) {
                 h.cupsBitsPerColor = 2;
                 h.cupsBitsPerPixel = 8;
                 h.cupsBytesPerLine = h.cupsWidth;
             })});
         },
         "8 bits per colour", 0},
        {"16_bits",
         [](D) {
             // Four colours of 16 bits make 64 bits, or 8 bytes a pixel. All sizes are changed
             // together so that the depth is what the error names, not the bytes per line.
             return rawRaster({withHeader([](cups_page_header2_t& h) {
                 h.cupsBitsPerColor = 16;
                 h.cupsBitsPerPixel = 64;
                 h.cupsBytesPerLine = h.cupsWidth * 8;
             })});
         },
         "8 bits per colour", 0},
        {"cmy_24_bits",
         [](D) {
             // Still 8 bits per colour, with a line of 3 bytes a pixel, so the colour space is the
             // only thing left to object to.
             return rawRaster({withHeader([](cups_page_header2_t& h) {
                 h.cupsBitsPerPixel = 24;
                 h.cupsBytesPerLine = h.cupsWidth * 3;
                 h.cupsColorSpace = CUPS_CSPACE_CMY;
                 h.cupsNumColors = 3;
             })});
         },
         "colour space CMY (4)", 0},
        {"banded",
         [](D) {
             // In banded order a pixel's bits count one colour only, hence 8 in place of 32. The
             // line size is unchanged, because a line still holds all four colours one after the
             // other.
             return rawRaster({withHeader([](cups_page_header2_t& h) {
                 h.cupsColorOrder = CUPS_ORDER_BANDED;
                 h.cupsBitsPerPixel = 8;
             })});
         },
         "chunky colour order", 0},
        {"planar",
         [](D) {
             return rawRaster({withHeader([](cups_page_header2_t& h) {
                 h.cupsColorOrder = CUPS_ORDER_PLANAR;
                 h.cupsBitsPerPixel = 8;
             })});
         },
         "chunky colour order", 0},
        {"bytes_per_line_mismatch",
         [](D) { return rawRaster({withHeader([](cups_page_header2_t& h) { h.cupsBytesPerLine += 4; })}); },
         "bytes per line", 0},
        {"good_page_then_garbage", [](D d) { return rasterBytes(d, {page()}) + "garbage after the page"; },
         "page 2 has no valid page header", 1},
        {"good_page_then_one_byte", [](D d) { return rasterBytes(d, {page()}) + "x"; },
         "page 2 has no valid page header", 1},
        {"good_page_then_zero_height",
         [](D d) {
             // The second page continues the first stream, so it is written without a sync word.
             // The sound first page must still be printed.
             return rasterBytes(d, {page()}) +
                    rawRaster({withHeader([](cups_page_header2_t& h) { h.cupsHeight = 0; })}, false);
         },
         "page 2 has no valid page header", 1},
        {"good_page_then_16_bits",
         [](D d) {
             // This header is consistent but unsupported, so the expected text differs from that
             // of a page whose header is not valid.
             return rasterBytes(d, {page()}) + rawRaster({withHeader([](cups_page_header2_t& h) {
                                                             h.cupsBitsPerColor = 16;
                                                             h.cupsBitsPerPixel = 64;
                                                             h.cupsBytesPerLine = h.cupsWidth * 8;
                                                         })},
                                                         false);
         },
         "Unsupported page 2", 1},
        {"two_pages_then_truncated",
         [](D d) {
             // The last 1000 bytes are less than three lines of page 3, so the cut falls in its
             // pixels and the first two pages are whole.
             std::string whole = rasterBytes(d, {page(), page(), page()});
             return whole.substr(0, whole.size() - 1000);
         },
         "ends in the middle of page 3", 2},
        {"compressed_then_garbage",
         [](D d) {
             // Reading ahead may already have taken in the garbage with page 2; both pages must be
             // printed before it is reported.
             return compressedBytes(d, {page(), page()}) + "garbage";
         },
         "page 3 has no valid page header", 2},
        {"compressed_truncated",
         [](D d) {
             std::string whole = compressedBytes(d, {page(), page()});
             return whole.substr(0, whole.size() - 30);
         },
         "middle of page 2", 1},
        {"duplex_front_then_garbage", [](D d) { return rasterBytes(d, {page()}) + "garbage"; },
         "page 2 has no valid page header", 1, "Duplex=DuplexNoTumble"},
        // Sound input through the same checks.
        {"sound_two_pages",
         [](D d) {
             // The second page is smaller and has one channel, so size and colour change within
             // one job.
             return rasterBytes(d, {page(), page(64, 40, 1)});
         },
         nullptr, 2},
        {"sound_compressed",
         [](D d) {
             return compressedBytes(d, {page(), page()});
         },
         nullptr, 2},
        {"sound_duplex_three_pages",
         [](D d) {
             // An odd number of pages leaves the last sheet without a back side, and its front
             // must still be printed.
             return rasterBytes(d, {page(), page(), page()});
         },
         nullptr, 3, "Duplex=DuplexNoTumble"},
    };
    return all;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing test would show the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class BadInput : public ::testing::TestWithParam<Case> {};

// Each row is built once and run twice, so both ways of reading the input get identical bytes and
// must meet the same expectations.
TEST_P(BadInput, EndsAsSpecifiedThroughStdinAndFile)
{
    const Case& c = GetParam();
    mosaictest::TempDir dir;
    const std::string input = c.input(dir);
    const std::string path = dir.file("input.ras");
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(input.data(), 1, input.size(), f);
        fclose(f);
    }
    // Kept apart from the folder with the input files, so that anything found in it afterwards was
    // left by the filter.
    mosaictest::TempDir tmpDir; // the filter's TMPDIR
    const std::string& tmp = tmpDir.path;

    for (bool asFile : {false, true}) {
        SCOPED_TRACE(asFile ? "raster as argv[6]" : "raster on standard input");
        // The arguments of a CUPS filter: job number, user, title, copies and options. The raster
        // file is an optional sixth, and without it the filter reads standard input.
        std::vector<std::string> args = {"7", "user", "title", "1", c.options};
        if (asFile)
            args.push_back(path);
        mosaictest::FilterRun run =
            mosaictest::runFilter(MOSAIC_FILTER_BIN, args, {kPPDEnv, "TMPDIR=" + tmp}, asFile ? "" : path);
        // A crash shows up here as a signal, so it is not mistaken for an ordinary failing exit
        // status.
        EXPECT_EQ(run.signal, 0) << run.err;
        // Sanitizer reports name their tool, as in AddressSanitizer. A run that ends that way can
        // also exit with 1, which the status check alone would accept for a damaged input.
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
        std::vector<std::string> errors = robust::errorLines(run.err);
        if (c.error) {
            EXPECT_EQ(run.status, 1);
            // This has to stop the test, since the next line reads the first element.
            ASSERT_EQ(errors.size(), 1u) << run.err;
            EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
            EXPECT_TRUE(robust::endsCancelled(run.out));
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(errors.empty()) << run.err;
            EXPECT_TRUE(robust::endsComplete(run.out));
        }
        // Checked for failed and successful jobs alike: the pages before the damage must be out,
        // and no more than those.
        EXPECT_EQ(robust::printedPages(run.out), c.printed);
        // Runs after each of the two passes, so a file left by the first is reported under its own
        // trace.
        EXPECT_TRUE(tmpDir.entries().empty());
    }
}

// Names each test after its row, so a single case can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Rows, BadInput, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
