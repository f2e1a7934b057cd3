// The driver under a real CUPS: a private cupsd of this test's own (its own folders, a
// private socket, a file: device) prints the CUPS test page and a text document through
// our PPD and filter; and the lighter cupsfilter route. The system's cupsd and /etc/cups
// are never touched.
#include "supplies/TonerLevels.h"
#include "tests/driver/DriverSupport.h"
#include "tests/samplepage/SamplePageCheck.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using drivertest::findProgram;
using drivertest::firstLine;
using drivertest::kPpd;
using drivertest::makeServerBin;
using drivertest::OpenTempDir;
using drivertest::PrivateCups;
using drivertest::run;

namespace {

// Printed by two of the scheduler tests and by the cupsfilter test;
// PrivateSchedulerPrintsTheTestPageAndATextDocument checks beforehand that it can be read.
const std::string kTestPage = "/usr/share/cups/data/testprint";

// Text for failure messages. The long-edge duplex job below gives "3 pages, sides 13 5 1", the
// codes standing in stream order.
std::string summary(const drivertest::ReadStream& s)
{
    std::string text = std::to_string(s.layout.pages.size()) + " pages, sides";
    for (const inspect::PageInfo& p : s.layout.pages)
        text += " " + std::to_string(p.sideCode);
    return text;
}

// Keeps the order of the stream, so one comparison with an expected list checks the page count,
// the order of the sides and their codes together.
std::vector<unsigned> sideCodes(const drivertest::ReadStream& s)
{
    std::vector<unsigned> codes;
    for (const inspect::PageInfo& p : s.layout.pages)
        codes.push_back(p.sideCode);
    return codes;
}

// The stream is well formed, every payload decodes, and it ended normally.
void expectSoundStream(const std::string& path, const drivertest::ReadStream& s)
{
    // The inspector reads the file as a separate program, while s is what the test's own reader
    // made of it, so path and s must belong to the same output. The checks here are not fatal:
    // callers go on, and must themselves make sure of a page before they index one.
    const drivertest::Result verify = run({MOSAIC_INSPECT_BIN, "verify", path});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_TRUE(s.ok) << s.fault.what << " at " << s.fault.offset;
    EXPECT_TRUE(s.layout.hasTrailer);
    EXPECT_FALSE(s.layout.cancelled);
}

std::string threePageText(const OpenTempDir& dir)
{
    // Form feeds make the page count independent of the text filter's lines per page.
    const std::string path = dir.file("three-pages.txt");
    // Two form feeds divide the text into three pages. The odd count matters to the duplex jobs,
    // whose last sheet then has a front side without text for its back.
    drivertest::writeFile(path, "Page one of the mosaicPrint test.\nSecond line.\n\fPage two.\n\fPage three.\n");
    return path;
}

// What CUPS's web page and desktop printer dialogs send for "Print Self-Test Page": a Print-Job
// of a command file. Answers the job's id, or 0.
int printSelfTestPage(const std::string& commandFile)
{
    // The request is not deleted here because cupsDoFileRequest frees it, whether or not it
    // succeeds. The response belongs to the caller.
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/printers/mosaic");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Print Self-Test Page");
    // Names the type outright, so the scheduler need not work it out from the file's contents.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "application/vnd.cups-command");
    ipp_t* response = cupsDoFileRequest(CUPS_HTTP_DEFAULT, request, "/printers/mosaic", commandFile.c_str());
    // A failed request may give no response at all. The lookup then finds nothing and the answer
    // is 0, which cannot be mistaken for a job because CUPS numbers its jobs from 1.
    ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
    const int job = id ? ippGetInteger(id, 0) : 0;
    ippDelete(response);
    return job;
}

// Polls until the job has ended or the rounds run out: 1200 sleeps of 100 ms are 120 seconds, plus
// the time of the queries. Answers the last state seen, so a job that hangs comes back as pending
// or processing and fails the caller's comparison with completed.
ipp_jstate_t waitForJob(int id)
{
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    // The IPP job states are ordered: canceled, aborted and completed are the highest three, so
    // anything below canceled may still change.
    for (int i = 0; i < 1200 && state < IPP_JSTATE_CANCELED; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cups_job_t* jobs = nullptr;
        // Asks for all jobs, since a finished job is no longer in the list of active ones and its
        // end would be missed. The 0 includes other users' jobs. If the query fails, the inner
        // loop does not run, the state stays as it was and the next round asks again.
        const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "mosaic", 0, CUPS_WHICHJOBS_ALL);
        for (int j = 0; j < n; ++j)
            if (jobs[j].id == id)
                state = jobs[j].state;
        cupsFreeJobs(n, jobs);
    }
    return state;
}

// The values of one of the queue's attributes as the scheduler gives them, as text.
std::vector<std::string> values(const char* name)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/printers/mosaic");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    // Not an ASSERT, since those can't be used in a function that returns a value. Without a
    // response the result is an empty list, which also fails the callers' comparisons.
    EXPECT_NE(response, nullptr) << cupsLastErrorString();
    std::vector<std::string> out;
    // IPP_TAG_ZERO accepts a value of whatever type, which is needed because marker-levels holds
    // integers and marker-names holds strings.
    ipp_attribute_t* attr = response ? ippFindAttribute(response, name, IPP_TAG_ZERO) : nullptr;
    // Integers become decimal text, so a level of 3 is compared as "3". The strings belong to the
    // response and are copied before it is deleted.
    for (int i = 0; attr && i < ippGetCount(attr); ++i)
        out.push_back(ippGetValueTag(attr) == IPP_TAG_INTEGER ? std::to_string(ippGetInteger(attr, i))
                                                              : std::string(ippGetString(attr, i, nullptr)));
    ippDelete(response);
    return out;
}

} // namespace

TEST(Cups, SelfTestPagePrintsTheSamplePageWithTheQueuesDefaults)
{
    const std::string cupsd = findProgram("cupsd");
    if (cupsd.empty())
        GTEST_SKIP() << "cupsd is not installed (tools/install-deps.sh installs the cups package)";
    // Declared before cups, so that it is destroyed after it: the scheduler's folders must outlast
    // the scheduler.
    OpenTempDir dir;
    PrivateCups cups(dir.path);
    cups.start(cupsd);
    // A fatal assertion inside start ends start alone, not this test, so the test has to look for
    // it and return.
    if (HasFatalFailure())
        return;
    const drivertest::Result lpadmin = cups.addQueue();
    ASSERT_EQ(lpadmin.status, 0) << lpadmin.err;

    // The queue offers the command: CUPS's web page then shows "Print Self-Test Page".
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/printers/mosaic");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-commands");
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/printers/mosaic");
    ipp_attribute_t* commands = ippFindAttribute(response, "printer-commands", IPP_TAG_ZERO);
    // The offered commands are joined with spaces, which lets one search find the command and one
    // message show them all. A missing attribute leaves the text empty and the search fails.
    std::string offered;
    for (int i = 0; commands && i < ippGetCount(commands); ++i)
        offered += std::string(ippGetString(commands, i, nullptr)) + " ";
    ippDelete(response);
    EXPECT_NE(offered.find("PrintSelfTestPage"), std::string::npos) << offered;

    const std::string command = dir.file("self-test.command");
    drivertest::writeFile(command, "#CUPS-COMMAND\nPrintSelfTestPage\n");
    // As the web page sends it, then with lp and the queue's Gray default of a user's own.
    const int id = printSelfTestPage(command);
    // With no valid id there is nothing to wait for, and waitForJob would use up its whole two
    // minutes.
    ASSERT_GT(id, 0) << cupsLastErrorString();
    ASSERT_EQ(waitForJob(id), IPP_JSTATE_COMPLETED) << cups.log();
    // This job did not go through cups.print, so the test itself waits for it and then copies the
    // device's file to the name that the checks read. The copy has to come after the job has
    // completed and before the next one prints.
    ASSERT_EQ(run({"cp", dir.path + "/out/job.prn", cups.output("self-test")}).status, 0);
    const drivertest::ReadStream s = drivertest::readStreamFile(cups.output("self-test"));
    expectSoundStream(cups.output("self-test"), s);
    EXPECT_TRUE(s.layout.job.colour);
    EXPECT_EQ(s.layout.job.depth, 2u); // the PPD's Standard
    ASSERT_EQ(s.layout.pages.size(), 1u);
    EXPECT_EQ(s.layout.pages[0].paperCode, 9u); // A4
    samplepagetest::expectSamplePage(s.bytes);

    // Both options differ from the queue's defaults seen above, colour and A4, so the checks that
    // follow show that a job's own options reach the command filter.
    ASSERT_EQ(cups.print(command, {"ColorModel=Gray", "PageSize=Letter"}, "self-test-gray"), IPP_JSTATE_COMPLETED)
        << cups.log();
    const drivertest::ReadStream gray = drivertest::readStreamFile(cups.output("self-test-gray"));
    expectSoundStream(cups.output("self-test-gray"), gray);
    EXPECT_FALSE(gray.layout.job.colour);
    ASSERT_EQ(gray.layout.pages.size(), 1u);
    EXPECT_EQ(gray.layout.pages[0].paperCode, 1u); // Letter
    samplepagetest::expectSamplePage(gray.bytes);

    // The scheduler is stopped before its log is searched, so that nothing is still being written
    // to it.
    EXPECT_TRUE(cups.stop());
    EXPECT_NE(cups.log().find("bin/filter/mosaicCommand (PID"), std::string::npos) << "our command filter never ran";
}

TEST(Cups, PrivateSchedulerPrintsTheTestPageAndATextDocument)
{
    const std::string cupsd = findProgram("cupsd");
    if (cupsd.empty())
        GTEST_SKIP() << "cupsd is not installed (tools/install-deps.sh installs the cups package)";
    // Fails where the lack of cupsd merely skips: with CUPS installed, its test page is expected
    // to be there too.
    ASSERT_EQ(access(kTestPage.c_str(), R_OK), 0) << kTestPage << " is missing";

    OpenTempDir dir;
    PrivateCups cups(dir.path);
    cups.start(cupsd);
    if (HasFatalFailure())
        return;
    // lpinfo is a process of its own and would ask the system's scheduler, so the environment
    // points it at the private socket.
    const drivertest::Result models = run({"lpinfo", "-m"}, {"CUPS_SERVER=" + cups.socket()});
    EXPECT_NE(models.out.find("mosaicPrint.ppd Mosaic Color Laser"), std::string::npos) << models.out << models.err;
    const drivertest::Result lpadmin = cups.addQueue();
    ASSERT_EQ(lpadmin.status, 0) << lpadmin.err;
    const std::string text = threePageText(dir);

    // 1. The CUPS test page with the PPD's defaults, which never reach the filter's
    // arguments: Standard quality (2 bits) and Plain paper come from the PPD itself.
    ASSERT_EQ(cups.print(kTestPage, {}, "testpage"), IPP_JSTATE_COMPLETED) << cups.log();
    {
        const drivertest::ReadStream s = drivertest::readStreamFile(cups.output("testpage"));
        expectSoundStream(cups.output("testpage"), s);
        // Fatal, because pages[0] is read below. The summary in the message shows what came
        // instead.
        ASSERT_EQ(s.layout.pages.size(), 1u) << summary(s);
        EXPECT_TRUE(s.layout.job.colour);
        EXPECT_EQ(s.layout.job.depth, 2u);
        EXPECT_FALSE(s.layout.job.duplex());
        const inspect::PageInfo& p = s.layout.pages[0];
        EXPECT_EQ(p.planeCount, 4u);
        EXPECT_EQ(p.paperCode, 9u); // A4
        EXPECT_EQ(p.mediaCode, 1u); // Plain
        // A4 in whole points, not in millimetres: 595 points are 595 x 25400 / 72 = 209902.8
        // micrometres, and 842 points are 297038.9, both rounded. The nominal 210000 x 297000
        // would not match.
        EXPECT_EQ(p.widthMicrometres, 209903u);
        EXPECT_EQ(p.heightMicrometres, 297039u);
    }

    // 2. Three pages of text, simplex.
    ASSERT_EQ(cups.print(text, {}, "text"), IPP_JSTATE_COMPLETED) << cups.log();
    {
        const drivertest::ReadStream s = drivertest::readStreamFile(cups.output("text"));
        expectSoundStream(cups.output("text"), s);
        EXPECT_EQ(sideCodes(s), (std::vector<unsigned>{1, 1, 1})) << summary(s);
        // Page numbers in the stream count from 0, so they equal the index here.
        for (size_t i = 0; i < s.layout.pages.size(); ++i)
            EXPECT_EQ(s.layout.pages[i].pageNumber, i);
    }

    // 3. Grayscale, Fine, long-edge duplex: back sides first, the odd last page alone.
    ASSERT_EQ(cups.print(text, {"ColorModel=Gray", "Gradiation=Fine", "Duplex=DuplexNoTumble"}, "gray-fine-duplex"),
              IPP_JSTATE_COMPLETED)
        << cups.log();
    {
        const drivertest::ReadStream s = drivertest::readStreamFile(cups.output("gray-fine-duplex"));
        expectSoundStream(cups.output("gray-fine-duplex"), s);
        EXPECT_FALSE(s.layout.job.colour);
        EXPECT_EQ(s.layout.job.depth, 4u);
        EXPECT_TRUE(s.layout.job.duplex());
        // In stream order: 13 is the back of the first sheet (the second page of text), 5 its
        // front (the first page), and 1 the third page, with the same code as a simplex page.
        EXPECT_EQ(sideCodes(s), (std::vector<unsigned>{13, 5, 1})) << summary(s);
        for (const inspect::PageInfo& p : s.layout.pages) {
            // Gray needs the black plane alone, where the colour test page above has four.
            EXPECT_EQ(p.planeCount, 1u);
            ASSERT_FALSE(p.bands.empty());
            EXPECT_EQ(p.bands[0].lines, 64u);
        }
    }

    // 4. Letter, Letterhead from tray 3, short-edge duplex with toner saving: the odd page
    // count on letterhead gets a blank back side.
    ASSERT_EQ(cups.print(text,
                         {"PageSize=Letter", "MediaType=Letterhead", "InputSlot=Tray3", "Duplex=DuplexTumble",
                          "TonerSave=Save"},
                         "letterhead"),
              IPP_JSTATE_COMPLETED)
        << cups.log();
    {
        const drivertest::ReadStream s = drivertest::readStreamFile(cups.output("letterhead"));
        expectSoundStream(cups.output("letterhead"), s);
        EXPECT_TRUE(s.layout.job.tonerSave);
        // The first sheet is 13 and 5 as before. The third page now gets a back side too, so the
        // simplex code 1 gives way to 45 for the blank back and 5 for its front: four sides from
        // three pages of text.
        EXPECT_EQ(sideCodes(s), (std::vector<unsigned>{13, 5, 45, 5})) << summary(s);
        for (const inspect::PageInfo& p : s.layout.pages) {
            EXPECT_EQ(p.paperCode, 1u); // Letter
            EXPECT_EQ(p.mediaCode, 4u); // Letterhead
            // The slot code is not the tray's number: tray 3 is 4 in the stream.
            EXPECT_EQ(p.slotCode, 4u);  // Tray3
            EXPECT_EQ(p.widthMicrometres, 215900u);
            EXPECT_EQ(p.heightMicrometres, 279400u);
        }
        // The check of the side codes is not fatal, so the count is tested again before the index
        // is used. Index 2 is the blank back, which comes before the front it belongs to.
        if (s.layout.pages.size() == 4) {
            EXPECT_EQ(s.layout.pages[2].bands.back().blankPage, 1u);
        }
    }

    EXPECT_TRUE(cups.stop()) << "cupsd did not end on SIGTERM";
    const std::string log = cups.log();
    EXPECT_NE(log.find("bin/filter/mosaicPrint (PID"), std::string::npos) << "our filter never ran";
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
}

// The toner estimates of a queue: kept by the filter in the scheduler's cache folder and shown
// as the queue's marker attributes, with the yield set as the queue's option.
TEST(Cups, TonerLevelsBecomeTheQueuesMarkers)
{
    const std::string cupsd = findProgram("cupsd");
    if (cupsd.empty())
        GTEST_SKIP() << "cupsd is not installed (tools/install-deps.sh installs the cups package)";
    OpenTempDir dir;
    PrivateCups cups(dir.path);
    cups.start(cupsd);
    if (HasFatalFailure())
        return;
    // The yield is set on the queue and no job below passes it, so finding 1000 in the file later
    // shows that the filter received the queue's option.
    const drivertest::Result lpadmin = cups.addQueue({"-o", "MagentaTonerYield=1000"});
    ASSERT_EQ(lpadmin.status, 0) << lpadmin.err;

    // A magenta cartridge with 3 % left, as an earlier job would have left it.
    const std::string levelsFile = dir.path + "/cache/mosaicPrint-mosaic.toner";
    TonerLevels before;
    before.setYield(kMagentaToner, 1000);
    TonerUse earlier;
    // The used area in square millimetres: an A4 page is 210 x 297 = 62370, 5 % of it is 3118.5,
    // and 1000 such pages make 3118500. Of that 97 %, or 3024945, is used up, which leaves the 3
    // %.
    earlier.covered[kMagentaToner] = 0.97 * 1000 * 0.05 * 210 * 297;
    before.add(earlier);
    drivertest::writeFile(levelsFile, before.text());
    // Gives the file the owner it would have from a filter run as lp. Changing the owner takes
    // root, so the test stops here for another user.
    ASSERT_EQ(run({"chown", "lp:lp", levelsFile}).status, 0);

    ASSERT_EQ(cups.print(kTestPage, {}, "testpage"), IPP_JSTATE_COMPLETED) << cups.log();
    const TonerLevels after = TonerLevels::read(levelsFile);
    for (int t = 0; t < kTonerCount; ++t)
        EXPECT_GT(after.usedArea((Toner)t), before.usedArea((Toner)t)) << "the test page has every toner: " << t;
    EXPECT_EQ(after.yield(kMagentaToner), 1000u);
    // The queue sets magenta's yield alone, so cyan must keep its default.
    EXPECT_EQ(after.yield(kCyanToner), TonerLevels::kDefaultYield[kCyanToner]);
    EXPECT_NE(cups.log().find("Toner used (estimate): cyan "), std::string::npos) << cups.log();

    // What the scheduler shows for the queue.
    std::vector<std::string> levels;
    // The expected levels come from the file the filter has just written, so the test needs no
    // figures for the coverage of the test page. They are turned into text to match what values
    // returns.
    for (int t = 0; t < kTonerCount; ++t)
        levels.push_back(std::to_string(after.percent((Toner)t)));
    EXPECT_EQ(values("marker-levels"), levels);
    // Magenta began at 3 % and printing can only lower it.
    EXPECT_LE(after.percent(kMagentaToner), 3);
    // The order is that of the toner indices, which the lookup of renewedLevels by kMagentaToner
    // below relies on.
    EXPECT_EQ(values("marker-names"),
              (std::vector<std::string>{"Cyan Toner", "Magenta Toner", "Yellow Toner", "Black Toner"}));
    EXPECT_EQ(values("marker-colors"), (std::vector<std::string>{"#00FFFF", "#FF00FF", "#FFFF00", "#000000"}));
    EXPECT_EQ(values("marker-types"), (std::vector<std::string>{"toner", "toner", "toner", "toner"}));
    EXPECT_EQ(values("marker-low-levels"), (std::vector<std::string>{"10", "10", "10", "10"}));

    // A new magenta cartridge, noted by a command file sent as a job.
    const std::string command = dir.path + "/new-magenta.cmd";
    drivertest::writeFile(command, "#CUPS-COMMAND\nNewMagentaCartridge\n");
    ASSERT_EQ(cups.print(command, {}, "new-magenta"), IPP_JSTATE_COMPLETED) << cups.log();
    const TonerLevels renewed = TonerLevels::read(levelsFile);
    EXPECT_EQ(renewed.usedArea(kMagentaToner), 0);
    EXPECT_EQ(renewed.usedArea(kCyanToner), after.usedArea(kCyanToner)) << "only magenta is new";
    const std::vector<std::string> renewedLevels = values("marker-levels");
    // Fatal, because the next line indexes the list, which is empty if the scheduler gave no
    // answer.
    ASSERT_EQ(renewedLevels.size(), (size_t)kTonerCount);
    EXPECT_EQ(renewedLevels[kMagentaToner], "100");
    EXPECT_TRUE(cups.stop());
}

TEST(Cups, CupsfilterRunsThePpdsFilterChain)
{
    const std::string cupsfilter = findProgram("cupsfilter");
    if (cupsfilter.empty())
        GTEST_SKIP() << "cupsfilter is not installed (tools/install-deps.sh installs the cups package)";
    OpenTempDir dir;
    makeServerBin(dir.file("bin"));
    if (HasFatalFailure())
        return;
    // ServerBin leads cupsfilter to the test's own filter folder, while DataDir stays with the
    // system's CUPS data.
    drivertest::writeFile(dir.file("cups-files.conf"),
                          "ServerBin " + dir.file("bin") + "\nDataDir /usr/share/cups\nTempDir " + dir.path + "\n");

    // Options and the stream they must give. The first case passes none, so its 2 bits, colour and
    // simplex come from the PPD's defaults.
    const struct {
        std::vector<std::string> options;
        bool colour;
        unsigned depth;
        bool duplex;
    } cases[] = {
        {{}, true, 2, false},
        {{"ColorModel=Gray", "Gradiation=Fine", "Duplex=DuplexNoTumble"}, false, 4, true},
        {{"Gradiation=Fast"}, true, 1, false},
    };
    for (const auto& c : cases) {
        // The target type printer/mosaic together with -e makes cupsfilter run the chain through
        // to the PPD's own filter, not stop at an intermediate format.
        std::vector<std::string> argv = {cupsfilter,       "-c", dir.file("cups-files.conf"), "-p", kPpd, "-m",
                                         "printer/mosaic", "-e"};
        std::string name = "default";
        for (const std::string& o : c.options) {
            argv.push_back("-o");
            argv.push_back(o);
            // The last option names the case in messages: the second case appears as
            // "Duplex=DuplexNoTumble".
            name = o;
        }
        argv.push_back(kTestPage);
        const drivertest::Result r = run(argv);
        ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
        // cupsfilter writes the print data to its standard output and its messages to standard
        // error. The data goes into a file because the reader and the inspector both take a path;
        // the next case overwrites it.
        drivertest::writeFile(dir.file("out.prn"), r.out);
        const drivertest::ReadStream s = drivertest::readStreamFile(dir.file("out.prn"));
        expectSoundStream(dir.file("out.prn"), s);
        ASSERT_FALSE(s.layout.pages.empty()) << name;
        EXPECT_EQ(s.layout.job.colour, c.colour) << name;
        EXPECT_EQ(s.layout.job.depth, c.depth) << name;
        EXPECT_EQ(s.layout.job.duplex(), c.duplex) << name;
        EXPECT_EQ(s.layout.pages[0].paperCode, 9u) << name;
        EXPECT_NE(r.err.find("mosaicPrint"), std::string::npos) << name << ": our filter did not run\n" << r.err;
    }
}

TEST(Install, PutsFilterPpdInspectorAndManualPagesWhereTheyAreLookedFor)
{
    OpenTempDir dest;
    // DESTDIR is put in front of each installed path, so the files land under the temporary folder
    // and the real /usr/local and CUPS folders stay as they are.
    const drivertest::Result r =
        run({MOSAIC_CMAKE_COMMAND, "--install", MOSAIC_BINARY_DIR, "--prefix", "/usr/local"}, {"DESTDIR=" + dest.path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // cups-config answers with absolute paths, which can therefore be appended directly to the
    // destination folder.
    const std::string serverBin = firstLine(run({"cups-config", "--serverbin"}).out);
    const std::string dataDir = firstLine(run({"cups-config", "--datadir"}).out);
    struct stat st;
    const std::string filter = dest.path + serverBin + "/filter/mosaicPrint";
    ASSERT_EQ(stat(filter.c_str(), &st), 0) << filter;
    // The mask takes in the set-user, set-group and sticky bits, so 0755 also means that none of
    // them is set. CUPS refuses to run a filter that its group or others may write to.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // An install run by an ordinary user leaves that user as the owner, so ownership by root can
    // be expected only when the test runs as root.
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 0u);
    }
    const std::string commandFilter = dest.path + serverBin + "/filter/mosaicCommand";
    ASSERT_EQ(stat(commandFilter.c_str(), &st), 0) << commandFilter;
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    const std::string ppd = dest.path + dataDir + "/model/mosaicPrint.ppd";
    EXPECT_EQ(drivertest::readFile(ppd), drivertest::readFile(kPpd)) << ppd;
    ASSERT_EQ(stat((dest.path + "/usr/local/bin/mosaic-inspect").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    // The manual pages, where man looks under the prefix.
    for (const char* page : {"man8/mosaicPrint.8", "man1/mosaic-inspect.1"}) {
        const std::string installed = drivertest::readFile(dest.path + "/usr/local/share/man/" + page);
        // Without this, an empty installed page would pass the comparison if its source were empty
        // too.
        EXPECT_FALSE(installed.empty()) << page;
        // The source folder has no section folders, so the first five characters are cut off:
        // "man8/mosaicPrint.8" becomes "mosaicPrint.8". A page whose section folder has a longer
        // name would need another offset.
        EXPECT_EQ(installed,
                  drivertest::readFile(std::string(MOSAIC_SOURCE_DIR) + "/man/" + std::string(page).substr(5)))
            << page;
    }
}
