// Memory from page to page: the pages after a job's first must be written into the band
// memory the first page left, not into fresh memory that the kernel has to fault in.
#include "tests/robustness/FilterProcess.h"
#include "tests/robustness/JobChecks.h"
#include "tests/support/RasterFixture.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using robust::FilterProcess;
using robust::ProcessOptions;

constexpr unsigned kWidth = 2480, kHeight = 3508;

// Minor page faults of the whole filter process printing `pages` equal CMYK pages at Fine.
long faultsFor(const mosaictest::TempDir& dir, unsigned pages)
{
    std::vector<mosaictest::Page> job;
    for (unsigned p = 0; p < pages; ++p)
        job.push_back({mosaictest::pageHeader(kWidth, kHeight, 4), [](unsigned y, unsigned char* line) {
                           // Toner in every channel of every line, so every band of every plane is
                           // written: the most band memory a page can ask for.
                           for (unsigned i = 0; i < kWidth * 4; ++i)
                               line[i] = (unsigned char)(0x40 + (i * 7 + y) % 0x80);
                       }});
    const std::string path = dir.file(std::to_string(pages) + ".ras");
    mosaictest::writeRaster(path, job, -1, CUPS_RASTER_WRITE_COMPRESSED);
    ProcessOptions o;
    o.args = {"1", "user", "title", "1", "Gradiation=Fine"};
    o.env = {std::string("PPD=") + MOSAIC_TEST_DATA + "/minimal.ppd", "TMPDIR=" + dir.path};
    o.stdinPath = path;
    FilterProcess filter(o);
    EXPECT_TRUE(filter.waitExit(120000));
    EXPECT_EQ(filter.status, 0) << filter.err;
    EXPECT_EQ(robust::printedPages(filter.out), pages);
    return filter.usage.ru_minflt;
}

} // namespace

// A page's four planes at Fine are 17 MB here (4,250 memory pages); a later page that made
// its band stores afresh would fault in that much again. With the band memory reused, a page
// after the first costs a small fraction of it.
TEST(PageMemory, PagesAfterTheFirstReuseTheBandMemory)
{
#ifdef MOSAIC_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocator hands out fresh memory for every allocation";
#endif
    const long planePages = (long)kHeight * (kWidth * 4 / 8) * 4 / sysconf(_SC_PAGESIZE);
    mosaictest::TempDir dir;
    const long first = faultsFor(dir, 1);
    const long all = faultsFor(dir, 5);
    const long perPage = (all - first) / 4;
    RecordProperty("faults_per_later_page", (int)perPage);
    EXPECT_LT(perPage, planePages / 10) << first << " faults for one page, " << all << " for five";
}
