// A job the server accepted before it was stopped (SIGTERM, as systemd stops the service)
// prints once after the restart, and nothing of it stays in the spool; a job that was printing
// when the server ended prints again, once and whole, after the restart.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"
#include "tests/app/RawPort.h"
#include "tests/driver/DriverSupport.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace {

constexpr std::chrono::seconds kConnectionLimit(120);

// Whether the state file keeps the job as printing.
bool savedAsPrinting(const apptest::AppServer& server, int id)
{
    std::istringstream lines(mosaictest::readFile(server.stateFile()));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Job ", 0) == 0 && line.find(" id=\"" + std::to_string(id) + "\"") != std::string::npos)
            return line.find(" state=\"5\"") != std::string::npos;
    return false;
}

// The number of pages of a stream, -1 when it is not one whole job (its records, not their
// payloads: the streams here are long).
int wholePages(const std::string& bytes)
{
    inspect::StreamLayout layout;
    inspect::Fault fault;
    if (!inspect::readStream(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &layout, &fault) ||
        !layout.hasTrailer || layout.cancelled)
        return -1;
    return (int)layout.pages.size();
}

} // namespace

TEST(Restart, JobAcceptedBeforeTheServerStopsPrintsOnceAfterTheRestart)
{
    mosaictest::TempDir dir;
    apptest::AppServer server(dir.path);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    // The printer is off while the server stops: the job can only wait.
    const int port = apptest::freePort();
    ASSERT_GT(port, 0);
    const apptest::Result added = server.addPrinter("office", "socket://127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(added.status, 0) << added.out << added.err;

    const std::string jpeg = dir.file("kept.jpg");
    ASSERT_TRUE(apptest::makeJpeg(jpeg));
    const int id = apptest::printFile(server, "office", jpeg, "image/jpeg", nullptr, &error);
    ASSERT_GT(id, 0) << error;
    const apptest::JobStatus waiting = apptest::waitForJobMessage(server, "office", id, "Waiting for the printer");
    ASSERT_EQ(waiting.state, IPP_JSTATE_PENDING) << waiting.message;

    ASSERT_TRUE(server.terminate()) << server.ended();

    // The printer is on when the server comes back; nobody asks for the job again.
    apptest::RawPort printer(port);
    ASSERT_EQ(printer.port(), port);
    ASSERT_TRUE(server.start(&error)) << error;
    const apptest::JobStatus done = apptest::waitForJob(server, "office", id);
    ASSERT_EQ(done.state, IPP_JSTATE_COMPLETED) << done.message << "\n" << server.log();

    const std::vector<std::string> streams = apptest::withData(printer.ended(1, kConnectionLimit));
    ASSERT_EQ(streams.size(), 1u);
    const std::string stream = dir.file("received.prn");
    drivertest::writeFile(stream, streams[0]);
    const apptest::CheckedStream checked = apptest::verifiedStream(stream);
    EXPECT_TRUE(checked.verified) << checked.why;
    EXPECT_EQ(server.jobSpoolFiles(id), std::vector<std::string>{});
    EXPECT_EQ(server.ended(), "");
}

TEST(Restart, JobPrintingWhenTheServerIsKilledPrintsOnceWholeAfterTheRestart)
{
    constexpr int kPages = 40;
    mosaictest::TempDir dir;
    apptest::AppServer server(dir.path);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    // A slow printer: the job is still printing after seconds.
    apptest::RawPort printer(0, 0, 16 * 1024);
    ASSERT_GT(printer.port(), 0);
    const apptest::Result added = server.addPrinter("office", "socket://127.0.0.1:" + std::to_string(printer.port()));
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    const std::string pdf = dir.file("long.pdf");
    ASSERT_TRUE(apptest::makePdf(pdf, kPages));
    const int id = apptest::printFile(server, "office", pdf, "application/pdf", apptest::onA6, &error);
    ASSERT_GT(id, 0) << error;
    // Its first page has gone to the printer.
    apptest::JobStatus status;
    for (int i = 0; i < 600 && status.impressionsCompleted < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = apptest::jobStatus(server, "office", id);
        ASSERT_LT(status.state, IPP_JSTATE_CANCELED) << status.message;
    }
    ASSERT_EQ(status.state, IPP_JSTATE_PROCESSING) << status.message;

    // A change of the server's setup meanwhile makes it save its state with the job as printing
    // (a request wakes its loop, which saves).
    const apptest::Result other = server.addPrinter("other");
    ASSERT_EQ(other.status, 0) << other.out << other.err;
    bool saved = false;
    for (int i = 0; i < 600 && !saved; ++i) {
        status = apptest::jobStatus(server, "office", id);
        ASSERT_EQ(status.state, IPP_JSTATE_PROCESSING) << "the job ended before the server: " << status.message;
        saved = savedAsPrinting(server, id);
        if (!saved)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(saved) << mosaictest::readFile(server.stateFile());

    // Killed mid-job, as by a power loss; the printer then takes data at full speed.
    ASSERT_EQ(kill(server.pid(), SIGKILL), 0);
    std::string ended;
    for (int i = 0; i < 600 && ended.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = server.ended();
    }
    ASSERT_FALSE(ended.empty()) << "the server did not end";
    printer.takeAtFullSpeed();

    ASSERT_TRUE(server.start(&error)) << error;
    const apptest::JobStatus done = apptest::waitForJob(server, "office", id);
    ASSERT_EQ(done.state, IPP_JSTATE_COMPLETED) << done.message << "\n" << server.log();
    // The cut stream of the first run, then the whole job, once.
    const std::vector<std::string> streams = printer.endedWithData(2, kConnectionLimit);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(wholePages(streams[0]), -1);
    EXPECT_EQ(wholePages(streams[1]), kPages);
    EXPECT_EQ(server.jobSpoolFiles(id), std::vector<std::string>{});
    // No job is left for a stop to wait for: the server stops at once.
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_TRUE(server.terminate()) << server.ended();
    std::printf("stopped in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count());
    EXPECT_EQ(printer.endedWithData(3, std::chrono::seconds(1)).size(), 2u);
}
