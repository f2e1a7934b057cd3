// A real CUPS as the app's client: a private cupsd makes a driverless IPP Everywhere queue
// for the app's printer (lpadmin -m everywhere, which asks the printer what it can do) and
// prints a PDF on it with lp; the app's printer stream verifies.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"
#include "tests/driver/DriverSupport.h"

#include <gtest/gtest.h>

TEST(CupsClient, EverywhereQueueOfAPrivateCupsdPrintsAPdfThroughTheApp)
{
    const std::string cupsd = drivertest::findProgram("cupsd");
    if (cupsd.empty())
        GTEST_SKIP() << "cupsd is not installed (tools/install-deps.sh installs the cups package)";
    apptest::SuiteServer app("office");
    ASSERT_TRUE(app.started) << app.error;

    drivertest::OpenTempDir dir;
    drivertest::PrivateCups cups(dir.path);
    cups.start(cupsd);
    if (HasFatalFailure())
        return;
    const std::vector<std::string> env = {"CUPS_SERVER=" + cups.socket()};
    const drivertest::Result lpadmin = drivertest::run(
        {"lpadmin", "-p", "mosaic", "-E", "-v", app.server.printerUri("office"), "-m", "everywhere"}, env);
    ASSERT_EQ(lpadmin.status, 0) << lpadmin.err << cups.log();

    const std::string pdf = dir.file("letter.pdf");
    ASSERT_TRUE(apptest::makePdf(pdf, 2));
    const drivertest::Result lp =
        drivertest::run({"lp", "-d", "mosaic", "-o", "sides=two-sided-long-edge", "-o", "print-quality=5", pdf}, env);
    ASSERT_EQ(lp.status, 0) << lp.err;

    // The app's first job is the one CUPS sends.
    const apptest::JobStatus status = apptest::waitForJob(app.server, "office", 1);
    ASSERT_EQ(status.state, IPP_JSTATE_COMPLETED) << status.message << "\n" << cups.log();
    const std::vector<std::string> out = apptest::outputFiles(app.server, "office");
    ASSERT_EQ(out.size(), 1u);
    const apptest::CheckedStream checked = apptest::verifiedStream(out[0]);
    EXPECT_TRUE(checked.verified) << checked.why;
    const drivertest::ReadStream s = drivertest::readStreamFile(out[0]);
    EXPECT_TRUE(s.layout.hasTrailer);
    EXPECT_FALSE(s.layout.cancelled);
    EXPECT_EQ(s.layout.pages.size(), 2u);
    EXPECT_TRUE(s.layout.job.duplex());
    EXPECT_EQ(s.layout.job.depth, 4u);
    EXPECT_TRUE(cups.stop());
    EXPECT_EQ(app.server.ended(), "");
}
