// Whole jobs through the filter binary for the stream tests: the run, its stream parsed with
// the inspector's reader, and a page's bands decoded into whole planes.
#pragma once

#include "tests/support/RasterFixture.h"
#include "tools/inspect/BandDecoder.h"
#include "tools/inspect/StreamReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace streamtest {

struct JobResult {
    mosaictest::FilterRun run;
    inspect::StreamLayout layout;
    bool parsed = false;
    inspect::Fault fault;
};

inline JobResult runJob(const std::vector<mosaictest::Page>& pages, const std::string& options)
{
    mosaictest::TempDir dir;
    const std::string path = dir.file("job.ras");
    mosaictest::writeRaster(path, pages);
    JobResult r;
    r.run = mosaictest::runFilter(MOSAIC_FILTER_BIN, {"7", "user", "Job title", "1", options, path},
                                  {std::string("PPD=") + MOSAIC_TEST_DATA + "/minimal.ppd"});
    r.parsed = inspect::readStream((const unsigned char*)r.run.out.data(), r.run.out.size(), &r.layout, &r.fault);
    return r;
}

// Every band of a stream page decoded into whole planes, one per stream slot (K Y M C),
// planeLineBits per line; a plane the stream leaves out of a band is blank there. Each JBIG
// image must be exactly as wide as the page says.
inline std::vector<std::vector<unsigned char>> decodePlanes(const std::string& stream, const inspect::PageInfo& page)
{
    const size_t bytesPerLine = page.planeLineBits / 8;
    std::vector<std::vector<unsigned char>> planes(inspect::kPlaneCount,
                                                   std::vector<unsigned char>(bytesPerLine * page.lines));
    size_t row = 0;
    for (const inspect::BandInfo& band : page.bands) {
        EXPECT_EQ(band.planeLineBits, page.planeLineBits);
        for (int p = 0; p < inspect::kPlaneCount; ++p) {
            if (!band.length[p])
                continue;
            const unsigned char* payload = (const unsigned char*)stream.data() + band.payloadOffset[p];
            inspect::Bih bih;
            EXPECT_TRUE(inspect::readBih(payload, band.length[p], &bih));
            EXPECT_EQ(bih.xd, page.planeLineBits) << inspect::planeName(p);
            std::vector<unsigned char> image;
            std::string problem;
            size_t at = 0;
            EXPECT_TRUE(
                inspect::decodeBand(payload, band.length[p], page.planeLineBits, band.lines, &image, &problem, &at))
                << inspect::planeName(p) << ": " << problem;
            if (image.size() == bytesPerLine * band.lines && row + band.lines <= page.lines)
                memcpy(planes[(size_t)p].data() + row * bytesPerLine, image.data(), image.size());
        }
        row += band.lines;
    }
    EXPECT_EQ(row, (size_t)page.lines);
    return planes;
}

// One stream page decoded: a packed plane per stream slot (K Y M C), planeLineBits per line.
// A plane the stream leaves out of a band is blank there.
struct DecodedPage {
    unsigned lineBits = 0, lines = 0, depth = 1;
    std::vector<std::vector<unsigned char>> planes;

    // Halftone level of pixel x on line y; pixels are depth bits each, most significant first.
    unsigned level(int slot, unsigned x, unsigned y) const
    {
        const size_t bit = (size_t)y * lineBits + (size_t)x * depth;
        const unsigned char byte = planes[(size_t)slot][bit / 8];
        return (byte >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
    }
    unsigned pixelsPerLine() const { return lineBits / depth; }
    // Sum of the levels in columns [x0, x1) of every line.
    uint64_t toner(int slot, unsigned x0, unsigned x1) const
    {
        uint64_t sum = 0;
        for (unsigned y = 0; y < lines; ++y)
            for (unsigned x = x0; x < x1; ++x)
                sum += level(slot, x, y);
        return sum;
    }
    // Mean toner of the rectangle [x0, x1) x [y0, y1), 0 paper to 1 solid.
    double coverage(int slot, unsigned x0, unsigned y0, unsigned x1, unsigned y1) const
    {
        uint64_t sum = 0;
        for (unsigned y = y0; y < y1; ++y)
            for (unsigned x = x0; x < x1; ++x)
                sum += level(slot, x, y);
        return (double)sum / ((double)(x1 - x0) * (y1 - y0) * ((1u << depth) - 1));
    }
};

inline DecodedPage decodePage(const std::string& stream, const inspect::PageInfo& page, unsigned depth)
{
    DecodedPage d;
    d.lineBits = page.planeLineBits;
    d.lines = page.lines;
    d.depth = depth;
    d.planes = streamtest::decodePlanes(stream, page);
    return d;
}

} // namespace streamtest
