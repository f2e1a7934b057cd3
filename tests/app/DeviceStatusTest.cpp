// What the server says of a network printer that cannot be reached: the printer stays idle or
// processing with offline-report (and connecting-to-device while a job waits), never paused;
// the waiting job says why and prints, once and whole, when the printer answers, without
// anyone resuming the printer; a connection lost mid-job aborts the job and says so, and the
// next job opens the device again and prints.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"
#include "tests/app/RawPort.h"
#include "tests/driver/DriverSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// How long the printer stays unreachable after the job was sent.
constexpr std::chrono::seconds kOffline(10);
constexpr std::chrono::milliseconds kPoll(250);
constexpr std::chrono::seconds kConnectionLimit(120);

struct PrinterState {
    std::string state;
    std::string reasons;
};

PrinterState printerState(const apptest::AppServer& server, const std::string& printer)
{
    PrinterState s;
    for (const std::string& a :
         apptest::printerAttributes(server, printer, {"printer-state", "printer-state-reasons"})) {
        const std::string value = a.substr(a.find('=') + 1);
        (a.rfind("printer-state=", 0) == 0 ? s.state : s.reasons) = value;
    }
    return s;
}

bool has(const std::string& list, const std::string& keyword)
{
    return ("," + list + ",").find("," + keyword + ",") != std::string::npos;
}

class UnreachablePrinter : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
    }
    void TearDown() override { EXPECT_EQ(server.ended(), ""); }

    // Adds a printer on the raw port and sends it a PDF of `pages` pages; answers the job's id.
    void sendPdfTo(const std::string& name, int port, int pages, int* id)
    {
        ASSERT_GT(port, 0);
        const apptest::Result added = server.addPrinter(name, "socket://127.0.0.1:" + std::to_string(port));
        ASSERT_EQ(added.status, 0) << added.out << added.err;
        const std::string pdf = dir.file(name + ".pdf");
        ASSERT_TRUE(apptest::makePdf(pdf, pages));
        std::string error;
        *id = apptest::printFile(server, name, pdf, "application/pdf", nullptr, &error);
        ASSERT_GT(*id, 0) << error;
    }

    mosaictest::TempDir dir;
    apptest::AppServer server{dir.path};
};

TEST_F(UnreachablePrinter, JobWaitsWithTheReasonAndPrintsOnceWhenThePrinterAnswers)
{
    const int port = apptest::freePort();
    ASSERT_GT(port, 0);
    const apptest::Result added = server.addPrinter("late", "socket://127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(added.status, 0) << added.out << added.err;

    // Idle, nothing to print: the printer is reported offline, not stopped.
    const PrinterState idle = printerState(server, "late");
    EXPECT_EQ(idle.state, "idle");
    EXPECT_TRUE(has(idle.reasons, "offline-report")) << idle.reasons;

    const std::string jpeg = dir.file("late.jpg");
    ASSERT_TRUE(apptest::makeJpeg(jpeg));
    std::string error;
    const int id = apptest::printFile(server, "late", jpeg, "image/jpeg", apptest::onA6, &error);
    ASSERT_GT(id, 0) << error;
    const auto sent = std::chrono::steady_clock::now();

    bool connecting = false, saidWhy = false;
    while (std::chrono::steady_clock::now() - sent < kOffline) {
        const PrinterState s = printerState(server, "late");
        EXPECT_NE(s.state, "stopped") << s.reasons;
        EXPECT_FALSE(has(s.reasons, "paused")) << s.reasons;
        connecting |= has(s.reasons, "offline-report") && has(s.reasons, "connecting-to-device");
        const apptest::JobStatus job = apptest::jobStatus(server, "late", id);
        EXPECT_LT(job.state, IPP_JSTATE_CANCELED) << job.message;
        // The reason names the printer's address.
        saidWhy |= job.message.rfind("Waiting for the printer: ", 0) == 0 &&
                   job.message.find(std::to_string(port)) != std::string::npos;
        std::this_thread::sleep_for(kPoll);
    }
    EXPECT_TRUE(connecting);
    EXPECT_TRUE(saidWhy) << apptest::jobStatus(server, "late", id).message;

    // The printer comes up: nobody resumes anything, the job prints.
    apptest::RawPort printer(port);
    ASSERT_EQ(printer.port(), port);
    const apptest::JobStatus done = apptest::waitForJob(server, "late", id);
    ASSERT_EQ(done.state, IPP_JSTATE_COMPLETED) << done.message << "\n" << server.log();
    EXPECT_EQ(done.message.find("Waiting"), std::string::npos) << done.message;
    const PrinterState after = printerState(server, "late");
    EXPECT_FALSE(has(after.reasons, "offline-report")) << after.reasons;
    EXPECT_FALSE(has(after.reasons, "connecting-to-device")) << after.reasons;

    const std::vector<std::string> received = apptest::withData(printer.ended(1, kConnectionLimit));
    ASSERT_EQ(received.size(), 1u) << server.log();
    const std::string stream = dir.file("received.prn");
    drivertest::writeFile(stream, received[0]);
    const apptest::CheckedStream checked = apptest::verifiedStream(stream);
    EXPECT_TRUE(checked.verified) << checked.why;
    const drivertest::ReadStream s = drivertest::readStreamFile(stream);
    size_t jobs = 0;
    for (const inspect::Record& r : s.layout.records)
        jobs += r.kind == inspect::Record::Job;
    EXPECT_EQ(jobs, 1u);
    EXPECT_EQ(s.layout.pages.size(), 1u);
}

TEST_F(UnreachablePrinter, JobCancelledWhileWaitingEndsAndLeavesNothing)
{
    const int port = apptest::freePort();
    ASSERT_GT(port, 0);
    const apptest::Result added = server.addPrinter("off", "socket://127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    const std::string jpeg = dir.file("never.jpg");
    ASSERT_TRUE(apptest::makeJpeg(jpeg));
    std::string error;
    const int id = apptest::printFile(server, "off", jpeg, "image/jpeg", apptest::onA6, &error);
    ASSERT_GT(id, 0) << error;
    const apptest::JobStatus waiting = apptest::waitForJobMessage(server, "off", id, "Waiting for the printer");
    ASSERT_EQ(waiting.state, IPP_JSTATE_PENDING) << waiting.message;

    ASSERT_TRUE(apptest::cancelJob(server, "off", id));
    EXPECT_EQ(apptest::waitForJob(server, "off", id).state, IPP_JSTATE_CANCELED);
    // The document is gone at once; PAPPL removes the job's saved attributes (.ipp) with its
    // next save of the state, which a cancel alone does not cause.
    for (const std::string& f : server.jobSpoolFiles(id))
        EXPECT_EQ(f.substr(f.size() - 4), ".ipp") << f;
    // No job waits any more: the printer is only reported offline.
    const PrinterState s = printerState(server, "off");
    EXPECT_EQ(s.state, "idle");
    EXPECT_FALSE(has(s.reasons, "connecting-to-device")) << s.reasons;
}

TEST_F(UnreachablePrinter, ConnectionLostMidJobAbortsTheJobAndSaysSo)
{
    // The printer goes away after the first few kilobytes of the job.
    apptest::RawPort printer(0, 4096);
    int id = 0;
    ASSERT_NO_FATAL_FAILURE(sendPdfTo("gone", printer.port(), 4, &id));
    const apptest::JobStatus status = apptest::waitForJob(server, "gone", id);
    EXPECT_EQ(status.state, IPP_JSTATE_ABORTED) << status.message;
    EXPECT_NE(status.message.find("Cannot send data to the printer: Connection reset by peer"), std::string::npos)
        << status.message;
    EXPECT_TRUE(has(status.reasons, "aborted-by-system")) << status.reasons;
    EXPECT_EQ(server.jobSpoolFiles(id), std::vector<std::string>{});
    // The printer still takes connections: it is neither stopped nor reported offline.
    const PrinterState s = printerState(server, "gone");
    EXPECT_EQ(s.state, "idle");
    EXPECT_FALSE(has(s.reasons, "paused")) << s.reasons;
}

TEST_F(UnreachablePrinter, AfterALostConnectionTheNextJobOpensTheDeviceAgainAndPrintsWhole)
{
    // The printer goes away in the middle of the first job and takes connections again at once.
    apptest::RawPort printer(0, 4096);
    int first = 0;
    ASSERT_NO_FATAL_FAILURE(sendPdfTo("back", printer.port(), 4, &first));
    // The next job waits while the first prints, so the server keeps the device open for it.
    apptest::JobStatus status;
    for (int i = 0; i < 600 && status.state == IPP_JSTATE_PENDING; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = apptest::jobStatus(server, "back", first);
    }
    const std::string jpeg = dir.file("next.jpg");
    ASSERT_TRUE(apptest::makeJpeg(jpeg));
    std::string error;
    const int next = apptest::printFile(server, "back", jpeg, "image/jpeg", apptest::onA6, &error);
    ASSERT_GT(next, 0) << error;

    const apptest::JobStatus lost = apptest::waitForJob(server, "back", first);
    EXPECT_EQ(lost.state, IPP_JSTATE_ABORTED) << lost.message;
    EXPECT_NE(lost.message.find("Cannot send data to the printer"), std::string::npos) << lost.message;
    const apptest::JobStatus done = apptest::waitForJob(server, "back", next);
    ASSERT_EQ(done.state, IPP_JSTATE_COMPLETED) << done.message << "\n" << server.log();

    const std::vector<std::string> received = printer.endedWithData(2, kConnectionLimit);
    ASSERT_EQ(received.size(), 2u) << server.log();
    EXPECT_GE(received[0].size(), 4096u);
    const std::string stream = dir.file("next.prn");
    drivertest::writeFile(stream, received[1]);
    const apptest::CheckedStream checked = apptest::verifiedStream(stream);
    EXPECT_TRUE(checked.verified) << checked.why;
    const drivertest::ReadStream s = drivertest::readStreamFile(stream);
    EXPECT_TRUE(s.layout.hasTrailer);
    EXPECT_FALSE(s.layout.cancelled);
    EXPECT_EQ(s.layout.pages.size(), 1u);
}

} // namespace
