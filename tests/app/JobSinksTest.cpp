// The job's printer stream through a network device: a printer added with a socket:// URI
// gets a PDF job's whole stream over one TCP connection, which ends with the job; its
// diagnostic lines go to PAPPL's log.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"
#include "tests/app/RawPort.h"
#include "tests/driver/DriverSupport.h"

#include <gtest/gtest.h>

TEST(SocketDevice, PdfJobArrivesWholeOverOneConnection)
{
    mosaictest::TempDir dir;
    apptest::RawPort printer;
    ASSERT_GT(printer.port(), 0);
    apptest::AppServer server(dir.path);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    const apptest::Result added = server.addPrinter("raw", "socket://127.0.0.1:" + std::to_string(printer.port()));
    ASSERT_EQ(added.status, 0) << added.out << added.err;

    const std::string pdf = dir.file("two.pdf");
    ASSERT_TRUE(apptest::makePdf(pdf, 2));
    const int id = apptest::printFile(server, "raw", pdf, "application/pdf", nullptr, &error);
    ASSERT_GT(id, 0) << error;
    const apptest::JobStatus status = apptest::waitForJob(server, "raw", id);
    ASSERT_EQ(status.state, IPP_JSTATE_COMPLETED) << status.message << "\n" << server.log();

    // The device closes after the job has completed: the connection ends a moment later.
    const std::vector<std::string> connections = printer.ended(1, std::chrono::seconds(60));
    ASSERT_EQ(connections.size(), 1u) << server.log();
    const std::string stream = dir.file("received.prn");
    drivertest::writeFile(stream, connections[0]);
    const apptest::CheckedStream checked = apptest::verifiedStream(stream);
    EXPECT_TRUE(checked.verified) << checked.why;
    const drivertest::ReadStream s = drivertest::readStreamFile(stream);
    ASSERT_TRUE(s.ok) << s.fault.what;
    EXPECT_TRUE(s.layout.hasTrailer);
    EXPECT_FALSE(s.layout.cancelled);
    EXPECT_TRUE(s.layout.job.colour);
    EXPECT_EQ(s.layout.pages.size(), 2u);
    // The pipeline's diagnostic lines are the job's, in PAPPL's log at debug level.
    const std::string log = server.log();
    for (const char* line : {"GDIFilter endJob: sending JIDG", "RasterFilter run: Processed "}) {
        const size_t at = log.find("] [Job " + std::to_string(id) + "] " + line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.compare(log.rfind('\n', at) + 1, 3, "D ["), 0) << line;
    }
    EXPECT_EQ(server.ended(), "");
}
