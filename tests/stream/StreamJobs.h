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
            EXPECT_TRUE(inspect::decodeBand(payload, band.length[p], page.planeLineBits, band.lines, &image, &problem,
                                            &at))
                << inspect::planeName(p) << ": " << problem;
            if (image.size() == bytesPerLine * band.lines && row + band.lines <= page.lines)
                memcpy(planes[(size_t)p].data() + row * bytesPerLine, image.data(), image.size());
        }
        row += band.lines;
    }
    EXPECT_EQ(row, (size_t)page.lines);
    return planes;
}

} // namespace streamtest
