// Jobs that arrive at the same instant: each prints once, into its own stream, and the server
// keeps serving. PAPPL 1.3 on its own can start one pending job on two threads when two
// submissions finish together; the two then share the device and the server may crash.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"
#include "tests/driver/DriverSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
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

} // namespace
