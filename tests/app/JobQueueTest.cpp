// Jobs that arrive at the same instant: each prints once, into its own stream, and the server
// keeps serving. PAPPL 1.3 on its own can start one pending job on two threads when two
// submissions finish together, or print a streamed PWG raster job while a spooled job starts;
// the two then share the device, write into one stream, and the server may crash.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"
#include "tests/driver/DriverSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr char kPrinter[] = "queue";
constexpr int kRounds = 6;
constexpr int kAtOnce = 4;

TEST(JobQueue, JobsSubmittedAtTheSameInstantEachPrintOnce)
{
    apptest::SuiteServer suite(kPrinter);
    ASSERT_TRUE(suite.started) << suite.error;

    // Small spooled documents (PWG raster is streamed, and refused while another job prints),
    // so that a job is done quickly and the next submissions meet the queue while it starts jobs.
    const std::string jpeg = suite.dir.file("small.jpg");
    ASSERT_TRUE(apptest::makeJpeg(jpeg));
    std::vector<std::string> documents;
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < kAtOnce; ++i) {
            documents.push_back(suite.dir.file("r" + std::to_string(round) + "-" + std::to_string(i) + ".jpg"));
            ASSERT_EQ(link(jpeg.c_str(), documents.back().c_str()), 0);
        }

    std::vector<int> ids(documents.size());
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> ready{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < kAtOnce; ++i)
            clients.emplace_back([&, i] {
                const size_t n = round * kAtOnce + i;
                ++ready;
                while (ready < kAtOnce) // all send together
                    std::this_thread::yield();
                ids[n] = apptest::printFile(suite.server, kPrinter, documents[n], "image/jpeg");
            });
        for (std::thread& c : clients)
            c.join();
    }

    for (size_t n = 0; n < ids.size(); ++n) {
        ASSERT_GT(ids[n], 0) << documents[n] << "\n" << suite.server.ended();
        const apptest::JobStatus status = apptest::waitForJob(suite.server, kPrinter, ids[n]);
        // A job stuck in the queue stops the test here rather than once per job.
        ASSERT_EQ(status.state, IPP_JSTATE_COMPLETED) << documents[n] << ": " << status.message << "\n"
                                                      << suite.server.ended();
        EXPECT_EQ(status.impressionsCompleted, 1) << documents[n];
    }
    ASSERT_EQ(suite.server.ended(), "");

    // One file per job, each a whole one-page stream: no job printed twice into its file.
    const std::vector<std::string> files = apptest::outputFiles(suite.server, kPrinter);
    EXPECT_EQ(files.size(), documents.size());
    for (const std::string& f : files) {
        const drivertest::ReadStream s = drivertest::readStreamFile(f);
        EXPECT_TRUE(s.ok) << f << ": " << s.fault.what;
        EXPECT_EQ(s.layout.pages.size(), 1u) << f;
        EXPECT_TRUE(s.layout.hasTrailer) << f;
    }
    const std::string log = suite.server.log();
    for (int id : ids) {
        const std::string started = "[Job " + std::to_string(id) + "] Starting print job.";
        size_t count = 0;
        for (size_t at = log.find(started); at != std::string::npos; at = log.find(started, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << "job " << id << " started " << count << " times";
    }
}

// A spooled JPEG and a streamed PWG raster page sent at the same instant, pair after pair on an
// idle printer: both print, each whole into its own stream, or the streamed one is refused as
// busy and leaves nothing. No stream holds a second job.
TEST(JobQueue, ASpooledAndAStreamedJobAtTheSameInstantNeverShareAStream)
{
    constexpr int kPairs = 100;
    constexpr char kPairPrinter[] = "pairs";
    apptest::SuiteServer suite(kPairPrinter);
    ASSERT_TRUE(suite.started) << suite.error;

    const std::string jpeg = suite.dir.file("small.jpg");
    ASSERT_TRUE(apptest::makeJpeg(jpeg));
    // White but for a few bands, so that the streamed job is short.
    mosaictest::Page page = apptest::pwgPage("iso_a6_105x148mm", "sgray_8");
    const unsigned width = page.header.cupsBytesPerLine;
    page.fill = [width](unsigned y, unsigned char* line) { memset(line, (y / 256) % 4 == 0 ? 0 : 255, width); };
    const std::string pwg = suite.dir.file("small.pwg");
    apptest::writePwgRaster(pwg, {page});

    // Both on small paper in draft, so that a pair prints quickly.
    const auto onA6 = [](ipp_t* request) {
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "iso_a6_105x148mm");
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", IPP_QUALITY_DRAFT);
    };
    struct Pair {
        std::string documents[2];
        apptest::Submission submitted[2];
    };
    const char* const kFormats[2] = {"image/jpeg", "image/pwg-raster"};
    std::vector<Pair> pairs(kPairs);
    int accepted = 0, busy = 0;
    for (int n = 0; n < kPairs; ++n) {
        Pair& pair = pairs[n];
        for (int k = 0; k < 2; ++k) {
            pair.documents[k] = suite.dir.file("p" + std::to_string(n) + (k ? ".pwg" : ".jpg"));
            ASSERT_EQ(link((k ? pwg : jpeg).c_str(), pair.documents[k].c_str()), 0);
        }
        std::atomic<int> ready{0};
        std::vector<std::thread> clients;
        for (int k = 0; k < 2; ++k)
            clients.emplace_back([&, k] {
                ++ready;
                while (ready < 2) // both send together
                    std::this_thread::yield();
                pair.submitted[k] =
                    apptest::submitFile(suite.server, kPairPrinter, pair.documents[k], kFormats[k], onA6);
            });
        for (std::thread& c : clients)
            c.join();
        // Each pair meets an idle printer: the next starts once both jobs have ended.
        for (int k = 0; k < 2; ++k) {
            const apptest::Submission& s = pair.submitted[k];
            ASSERT_GT(s.jobId, 0) << pair.documents[k] << ": " << s.message << "\n" << suite.server.ended();
            const apptest::JobStatus status = apptest::waitForJob(suite.server, kPairPrinter, s.jobId);
            if (s.status == IPP_STATUS_ERROR_BUSY) {
                // Only the streamed job may be turned away; the spooled one waits its turn.
                EXPECT_EQ(k, 1) << pair.documents[k];
                EXPECT_NE(status.state, IPP_JSTATE_COMPLETED) << pair.documents[k];
                ++busy;
                continue;
            }
            ASSERT_EQ(s.status, IPP_STATUS_OK) << pair.documents[k] << ": " << s.message;
            ++accepted;
            EXPECT_EQ(status.state, IPP_JSTATE_COMPLETED) << pair.documents[k] << ": " << status.message << "\n"
                                                          << suite.server.ended();
        }
    }
    ASSERT_EQ(suite.server.ended(), "");

    // One file per printed job, each one whole job of one page.
    const std::vector<std::string> files = apptest::outputFiles(suite.server, kPairPrinter);
    int corrupted = 0;
    for (const std::string& f : files) {
        const apptest::CheckedStream checked = apptest::verifiedStream(f);
        const drivertest::ReadStream s = drivertest::readStreamFile(f);
        size_t jobs = 0;
        for (const inspect::Record& r : s.layout.records)
            jobs += r.kind == inspect::Record::Job;
        const bool whole = checked.verified && s.ok && jobs == 1 && s.layout.pages.size() == 1 && s.layout.hasTrailer;
        corrupted += !whole;
        EXPECT_TRUE(whole) << f << ": " << jobs << " job headers, " << s.layout.pages.size() << " pages; "
                           << checked.why << s.fault.what;
    }
    printf("pairs %d: jobs accepted %d, streamed jobs refused as busy %d, streams %zu, corrupted %d\n", kPairs,
           accepted, busy, files.size(), corrupted);
    EXPECT_EQ(files.size(), (size_t)accepted);
}

} // namespace
