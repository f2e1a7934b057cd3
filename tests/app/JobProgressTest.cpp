// Job progress of PDF jobs as clients read it: the job's total (job-impressions) is known while
// its first pages print, on a printer that takes the stream slowly, and job-impressions-completed
// reaches it; the total follows the page range, and job-media-sheets the sides, the copies and
// whether the paper can be turned at all.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"
#include "tests/app/RawPort.h"
#include "tests/driver/DriverSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

constexpr int kPages = 12;

struct Totals {
    const char* name;
    const char* sides;
    int copies;
    const char* media;       // null: the printer's default, A4
    int firstPage, lastPage; // 0: no page range
    int impressions;
    int sheets;
};

const Totals kTotals[] = {
    {"one_sided", "one-sided", 1, nullptr, 0, 0, kPages, kPages},
    {"page_range_two_copies", "one-sided", 2, nullptr, 2, 4, 3, 6},
    {"duplex_odd_pages_two_copies", "two-sided-long-edge", 2, nullptr, 3, 7, 5, 6},
    // The duplex unit does not turn A5: the job prints one-sided.
    {"duplex_refused_on_a5", "two-sided-short-edge", 1, "iso_a5_148x210mm", 0, 0, kPages, kPages},
};

class JobTotals : public ::testing::TestWithParam<Totals> {
protected:
    static void SetUpTestSuite()
    {
        suite = std::make_unique<apptest::SuiteServer>("totals");
        if (suite->started)
            suite->started = apptest::makePdf(suite->dir.file("twelve.pdf"), kPages);
    }
    static void TearDownTestSuite() { suite.reset(); }
    void SetUp() override { ASSERT_TRUE(suite->started) << suite->error; }

    static std::unique_ptr<apptest::SuiteServer> suite;
};

std::unique_ptr<apptest::SuiteServer> JobTotals::suite;

} // namespace

TEST(JobProgress, PdfJobShowsItsTotalWhileItsFirstPagesPrint)
{
    mosaictest::TempDir dir;
    apptest::RawPort printer(0, 0, 0, true);
    ASSERT_GT(printer.port(), 0);
    apptest::AppServer server(dir.path);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    const apptest::Result added = server.addPrinter("slow", "socket://127.0.0.1:" + std::to_string(printer.port()));
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    const std::string pdf = dir.file("twelve.pdf");
    ASSERT_TRUE(apptest::makePdf(pdf, kPages));
    const int id = apptest::printFile(server, "slow", pdf, "application/pdf", nullptr, &error);
    ASSERT_GT(id, 0) << error;

    // The printer takes nothing yet: the job stays in its first pages until it is released.
    apptest::JobStatus during;
    for (int i = 0; i < 1200; ++i) {
        during = apptest::jobStatus(server, "slow", id);
        if ((during.state == IPP_JSTATE_PROCESSING && during.impressions == kPages) ||
            during.state >= IPP_JSTATE_CANCELED || !during.answered)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    printer.release();
    EXPECT_EQ(during.state, IPP_JSTATE_PROCESSING) << during.message << server.log();
    EXPECT_EQ(during.impressions, kPages);
    EXPECT_LT(during.impressionsCompleted, kPages);

    const apptest::JobStatus done = apptest::waitForJob(server, "slow", id);
    ASSERT_EQ(done.state, IPP_JSTATE_COMPLETED) << done.message << server.log();
    EXPECT_EQ(done.impressions, kPages);
    EXPECT_EQ(done.impressionsCompleted, kPages);
    EXPECT_EQ(done.mediaSheets, kPages);
    // The server also asks the printer for its status, over connections that carry no data.
    std::vector<std::string> streams;
    for (size_t connections = 1; connections <= 3 && streams.empty(); ++connections)
        streams = apptest::withData(printer.ended(connections, std::chrono::seconds(60)));
    ASSERT_EQ(streams.size(), 1u) << server.log();
    // The stream's grammar (decoding every band of twelve pages would take half a minute).
    const std::string stream = dir.file("received.prn");
    drivertest::writeFile(stream, streams[0]);
    const drivertest::ReadStream s = drivertest::readStreamFile(stream);
    EXPECT_TRUE(s.ok) << s.fault.what << " at " << s.fault.offset;
    EXPECT_TRUE(s.layout.hasTrailer);
    EXPECT_FALSE(s.layout.cancelled);
    EXPECT_EQ(s.layout.pages.size(), (size_t)kPages);
    EXPECT_EQ(server.ended(), "");
}

TEST_P(JobTotals, ImpressionsFollowThePageRangeAndSheetsTheSidesAndCopies)
{
    const Totals& t = GetParam();
    std::string error;
    const int id = apptest::printFile(
        suite->server, "totals", suite->dir.file("twelve.pdf"), "application/pdf",
        [&](ipp_t* request) {
            ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, t.sides);
            ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", t.copies);
            if (t.media)
                ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, t.media);
            if (t.firstPage)
                ippAddRange(request, IPP_TAG_JOB, "page-ranges", t.firstPage, t.lastPage);
        },
        &error);
    ASSERT_GT(id, 0) << error;
    const apptest::JobStatus done = apptest::waitForJob(suite->server, "totals", id);
    ASSERT_EQ(done.state, IPP_JSTATE_COMPLETED) << done.message << suite->server.log();
    EXPECT_EQ(done.impressions, t.impressions);
    EXPECT_EQ(done.impressionsCompleted, t.impressions);
    EXPECT_EQ(done.mediaSheets, t.sheets);
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobTotals, ::testing::ValuesIn(kTotals),
                         [](const ::testing::TestParamInfo<Totals>& info) { return std::string(info.param.name); });
