// A job the server accepted before it was stopped (SIGTERM, as systemd stops the service)
// prints once after the restart, and nothing of it stays in the spool.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"
#include "tests/app/RawPort.h"
#include "tests/driver/DriverSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

constexpr std::chrono::seconds kConnectionLimit(120);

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
