// PDF jobs through the Ghostscript child: a duplex, high-quality job with its settings in the
// stream; page ranges that print those pages alone; a job cancelled in the middle, whose stream
// ends with the cancel sequence and whose Ghostscript is gone; two jobs back to back; a damaged PDF
// that fails alone, with the server printing the next job; a Ghostscript that fails after its
// pages, whose job fails; pages turned by orientation-requested; Ghostscript confined (its own
// descriptors, limits and scratch folder only); and the heaviest kind of legitimate page
// printing within those limits.
#include "app/GhostscriptChild.h"
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"
#include "tests/driver/DriverSupport.h"
#include "tests/stream/StreamJobs.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include <fstream>

namespace {

drivertest::ReadStream readSoundStream(const std::string& path)
{
    const apptest::CheckedStream checked = apptest::verifiedStream(path);
    EXPECT_TRUE(checked.verified) << checked.why;
    return drivertest::readStreamFile(path);
}

// A process's open descriptors and what each refers to.
std::map<int, std::string> descriptorsOf(pid_t pid)
{
    std::map<int, std::string> descriptors;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    while (dirent* e = fds ? readdir(fds) : nullptr) {
        char target[4096];
        const ssize_t n = readlink((folder + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0)
            descriptors[atoi(e->d_name)] = std::string(target, (size_t)n);
    }
    if (fds)
        closedir(fds);
    return descriptors;
}

// The soft and hard values of a line of /proc/PID/limits ("Max cpu time", ...).
std::string limitOf(const std::string& limits, const std::string& name)
{
    std::istringstream lines(limits);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, name.size(), name) == 0) {
            std::istringstream values(line.substr(name.size()));
            std::string soft, hard;
            values >> soft >> hard;
            return soft + " " + hard;
        }
    return "";
}

class PdfJobs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suite = std::make_unique<apptest::SuiteServer>("pdf"); }
    static void TearDownTestSuite() { suite.reset(); }
    void SetUp() override { ASSERT_TRUE(suite->started) << suite->error; }
    void TearDown() override { EXPECT_EQ(suite->server.ended(), ""); }

    static int submit(const std::string& file, const std::function<void(ipp_t*)>& attributes = nullptr)
    {
        std::string error;
        const int id = apptest::printFile(suite->server, "pdf", file, "application/pdf", attributes, &error);
        EXPECT_GT(id, 0) << error;
        return id;
    }
    // A one-page job's page, decoded, and the paper's width in pixels (the plane line may be
    // padded).
    struct PrintedPage {
        streamtest::DecodedPage page;
        unsigned width = 0;
    };
    static void printOnePage(const std::string& pdf, const std::function<void(ipp_t*)>& attributes,
                             PrintedPage* printed)
    {
        const int id = submit(pdf, attributes);
        const apptest::JobStatus status = apptest::waitForJob(suite->server, "pdf", id);
        ASSERT_EQ(status.state, IPP_JSTATE_COMPLETED) << status.message << suite->server.log();
        const drivertest::ReadStream s = readSoundStream(outputOf(pdf));
        ASSERT_EQ(s.layout.pages.size(), 1u);
        const inspect::PageInfo& info = s.layout.pages[0];
        printed->page = streamtest::decodePage(s.bytes, info, s.layout.job.depth);
        printed->width = (unsigned)((uint64_t)info.widthMicrometres * 600 / 25400);
    }
    static std::string outputOf(const std::string& document)
    {
        const std::string name = document.substr(document.rfind('/') + 1);
        for (const std::string& f : apptest::outputFiles(suite->server, "pdf"))
            if (f.find(name) != std::string::npos)
                return f;
        return "";
    }

    static std::unique_ptr<apptest::SuiteServer> suite;
};

std::unique_ptr<apptest::SuiteServer> PdfJobs::suite;

} // namespace

TEST_F(PdfJobs, TwoPagesDuplexLongEdgeHighQuality)
{
    const std::string pdf = suite->dir.file("duplex.pdf");
    ASSERT_TRUE(apptest::makePdf(pdf, 2));
    const int id = submit(pdf, [](ipp_t* request) {
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, "two-sided-long-edge");
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", IPP_QUALITY_HIGH);
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 3);
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "multiple-document-handling", nullptr,
                     "separate-documents-collated-copies");
    });
    const apptest::JobStatus status = apptest::waitForJob(suite->server, "pdf", id);
    ASSERT_EQ(status.state, IPP_JSTATE_COMPLETED) << status.message << suite->server.log();
    EXPECT_EQ(status.impressionsCompleted, 2);
    const drivertest::ReadStream s = readSoundStream(outputOf(pdf));
    ASSERT_TRUE(s.ok) << s.fault.what;
    EXPECT_TRUE(s.layout.hasTrailer);
    EXPECT_FALSE(s.layout.cancelled);
    EXPECT_TRUE(s.layout.job.colour);
    EXPECT_TRUE(s.layout.job.duplex());
    EXPECT_TRUE(s.layout.job.collate());
    EXPECT_EQ(s.layout.job.copies, 3u);
    EXPECT_EQ(s.layout.job.depth, 4u);
    ASSERT_EQ(s.layout.pages.size(), 2u);
    // The sheet's back side goes first, turned by the pipeline.
    EXPECT_TRUE(s.layout.pages[0].backSide());
    EXPECT_FALSE(s.layout.pages[1].backSide());
    for (const inspect::PageInfo& p : s.layout.pages) {
        EXPECT_EQ(p.paperCode, 9u); // A4, the printer's default media
        EXPECT_EQ(p.mediaCode, 1u); // Plain
        EXPECT_EQ(p.planeCount, 4u);
        EXPECT_EQ(p.widthMicrometres, 209903u);
        EXPECT_EQ(p.heightMicrometres, 297039u);
    }
}

// The image data of each page of a stream: its bands' plane payloads.
std::vector<std::string> pageImages(const drivertest::ReadStream& s)
{
    std::vector<std::string> images;
    for (const inspect::PageInfo& page : s.layout.pages) {
        std::string image;
        for (const inspect::BandInfo& band : page.bands)
            for (unsigned p = 0; p < inspect::kPlaneCount; ++p)
                if (band.length[p] != 0)
                    image += s.bytes.substr(band.payloadOffset[p], band.length[p]);
        images.push_back(image);
    }
    return images;
}

TEST_F(PdfJobs, PageRangesPrintThosePagesOnly)
{
    const std::string whole = suite->dir.file("five.pdf");
    ASSERT_TRUE(apptest::makePdf(whole, 5));
    const int all = submit(whole);
    ASSERT_EQ(apptest::waitForJob(suite->server, "pdf", all).state, IPP_JSTATE_COMPLETED);
    const std::vector<std::string> pages = pageImages(readSoundStream(outputOf(whole)));
    ASSERT_EQ(pages.size(), 5u);

    struct Case {
        const char* name;
        int first, last;
        std::vector<size_t> printed; // 0-based pages of the whole document
    };
    const Case cases[] = {{"middle", 2, 4, {1, 2, 3}}, {"one", 5, 5, {4}}, {"past-the-end", 4, 9, {3, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = suite->dir.file(std::string("range-") + c.name + ".pdf");
        ASSERT_EQ(link(whole.c_str(), pdf.c_str()), 0);
        const int id =
            submit(pdf, [&c](ipp_t* request) { ippAddRange(request, IPP_TAG_JOB, "page-ranges", c.first, c.last); });
        const apptest::JobStatus status = apptest::waitForJob(suite->server, "pdf", id);
        ASSERT_EQ(status.state, IPP_JSTATE_COMPLETED) << status.message;
        EXPECT_EQ(status.impressionsCompleted, (int)c.printed.size());
        const std::vector<std::string> printed = pageImages(readSoundStream(outputOf(pdf)));
        ASSERT_EQ(printed.size(), c.printed.size());
        for (size_t i = 0; i < printed.size(); ++i)
            EXPECT_TRUE(printed[i] == pages[c.printed[i]]) << "page " << i + 1 << " is not page " << c.printed[i] + 1;
    }
}

TEST_F(PdfJobs, CancelMidJobEndsTheStreamWithTheCancelSequenceAndEndsGhostscript)
{
    const std::string pdf = suite->dir.file("long.pdf");
    ASSERT_TRUE(apptest::makePdf(pdf, 40));
    const int id = submit(pdf);
    // Once the first page's bands flow, the job is well inside its pages.
    ASSERT_TRUE(apptest::waitForOutput(suite->server, "pdf", id, 4096)) << suite->server.log();
    EXPECT_FALSE(apptest::childrenOf(suite->server.pid()).empty()) << "no Ghostscript child while printing";
    ASSERT_TRUE(apptest::cancelJob(suite->server, "pdf", id));
    const apptest::JobStatus status = apptest::waitForJob(suite->server, "pdf", id);
    EXPECT_EQ(status.state, IPP_JSTATE_CANCELED) << status.message;
    const drivertest::ReadStream s = drivertest::readStreamFile(outputOf(pdf));
    EXPECT_TRUE(s.layout.cancelled) << "no cancel sequence";
    EXPECT_TRUE(s.layout.hasTrailer);
    EXPECT_LT(s.layout.pages.size(), 40u);
    EXPECT_TRUE(apptest::childrenOf(suite->server.pid()).empty()) << apptest::childrenOf(suite->server.pid())[0];
}

TEST_F(PdfJobs, TwoJobsBackToBackBothPrint)
{
    const std::string first = suite->dir.file("first.pdf");
    const std::string second = suite->dir.file("second.pdf");
    ASSERT_TRUE(apptest::makePdf(first, 1));
    ASSERT_TRUE(apptest::makePdf(second, 2));
    // The second job comes while the first prints (jobs sent at the same instant are
    // JobQueueTest's).
    const int a = submit(first);
    ASSERT_TRUE(apptest::waitForOutput(suite->server, "pdf", a, 1));
    const int b = submit(second, [](ipp_t* request) {
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, "monochrome");
    });
    EXPECT_EQ(apptest::waitForJob(suite->server, "pdf", a).state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(apptest::waitForJob(suite->server, "pdf", b).state, IPP_JSTATE_COMPLETED);
    const drivertest::ReadStream s1 = readSoundStream(outputOf(first));
    const drivertest::ReadStream s2 = readSoundStream(outputOf(second));
    EXPECT_EQ(s1.layout.pages.size(), 1u);
    EXPECT_TRUE(s1.layout.job.colour);
    EXPECT_EQ(s2.layout.pages.size(), 2u);
    EXPECT_FALSE(s2.layout.job.colour);
}

TEST_F(PdfJobs, DamagedPdfFailsItsJobAndTheNextOnePrints)
{
    const std::string damaged = suite->dir.file("damaged.pdf");
    std::ofstream(damaged) << "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >>\nthis is not a PDF at all\n%%EOF\n";
    const std::string good = suite->dir.file("good.pdf");
    ASSERT_TRUE(apptest::makePdf(good, 1));
    const int bad = submit(damaged);
    const apptest::JobStatus failed = apptest::waitForJob(suite->server, "pdf", bad);
    const int next = submit(good);
    EXPECT_EQ(failed.state, IPP_JSTATE_ABORTED);
    EXPECT_NE(failed.message.find("PDF"), std::string::npos) << failed.message << " / " << failed.reasons;
    const apptest::JobStatus printed = apptest::waitForJob(suite->server, "pdf", next);
    EXPECT_EQ(printed.state, IPP_JSTATE_COMPLETED) << printed.message;
    const drivertest::ReadStream s = readSoundStream(outputOf(good));
    EXPECT_EQ(s.layout.pages.size(), 1u);
    EXPECT_TRUE(apptest::childrenOf(suite->server.pid()).empty());
}

// Ghostscript renders every page and then exits with an error status (as it does when a
// document breaks after its pages began): the job fails, and its stream says so.
TEST(PdfJobFailures, GhostscriptFailingAfterItsPagesFailsTheJob)
{
    mosaictest::TempDir bin;
    const apptest::Result gs = apptest::run({"sh", "-c", "command -v gs"});
    ASSERT_EQ(gs.status, 0);
    const std::string realGs = gs.out.substr(0, gs.out.find('\n'));
    const std::string wrapper = bin.file("gs");
    std::ofstream(wrapper) << "#!/bin/sh\n\"" << realGs << "\" \"$@\"\nexit 2\n";
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    // The server finds this gs first; the test's own PATH is restored once it runs.
    const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin.path + ":" + path).c_str(), 1);
    apptest::SuiteServer suite("failing");
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(suite.started) << suite.error;

    const std::string pdf = suite.dir.file("three.pdf");
    ASSERT_TRUE(apptest::makePdf(pdf, 3));
    std::string error;
    const int id = apptest::printFile(suite.server, "failing", pdf, "application/pdf", nullptr, &error);
    ASSERT_GT(id, 0) << error;
    const apptest::JobStatus status = apptest::waitForJob(suite.server, "failing", id);
    EXPECT_EQ(status.state, IPP_JSTATE_ABORTED) << status.message;
    EXPECT_NE(status.message.find("Ghostscript failed (status 2)"), std::string::npos) << status.message;
    const std::vector<std::string> files = apptest::outputFiles(suite.server, "failing");
    ASSERT_EQ(files.size(), 1u);
    const drivertest::ReadStream s = drivertest::readStreamFile(files[0]);
    EXPECT_TRUE(s.ok) << s.fault.what;
    EXPECT_TRUE(s.layout.cancelled) << "the failed job's stream ends as a whole job";
    EXPECT_TRUE(s.layout.hasTrailer);
    EXPECT_EQ(suite.server.ended(), "");
}

namespace {

// A page with a black square in one corner, printed in an orientation (0: the job names none);
// where the square's middle lands on the paper, in fractions of its width and height from
// the top-left corner. The paper is A4 portrait: a page turned a quarter is scaled by
// 595/842 and centred, so its corner lies 0.146 of the paper's height from the edge.
using apptest::CornerPage;

struct OrientationCase {
    const char* name;
    CornerPage page;
    int orientation;
    double x, y;
};

void PrintTo(const OrientationCase& c, std::ostream* os)
{
    *os << c.name;
}

class PdfOrientation : public PdfJobs, public ::testing::WithParamInterface<OrientationCase> {};

} // namespace

TEST_P(PdfOrientation, TheCornerMarkLandsWhereTheOrientationTurnsIt)
{
    const OrientationCase& c = GetParam();
    const std::string pdf = suite->dir.file(std::string(c.name) + ".pdf");
    ASSERT_TRUE(apptest::makeCornerMarkPdf(pdf, c.page));
    PrintedPage printed;
    ASSERT_NO_FATAL_FAILURE(printOnePage(
        pdf,
        [&c](ipp_t* request) {
            ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, "monochrome");
            if (c.orientation)
                ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "orientation-requested", c.orientation);
        },
        &printed));
    const streamtest::DecodedPage& page = printed.page;
    const unsigned width = printed.width;
    // The toner's centre of mass, over the paper's width.
    double sum = 0, sumX = 0, sumY = 0;
    for (unsigned y = 0; y < page.lines; ++y)
        for (unsigned x = 0; x < width; ++x)
            if (const unsigned level = page.level(0, x, y)) {
                sum += level;
                sumX += (double)level * x;
                sumY += (double)level * y;
            }
    ASSERT_GT(sum, 0) << "nothing printed";
    EXPECT_NEAR(sumX / sum / width, c.x, 0.02);
    EXPECT_NEAR(sumY / sum / page.lines, c.y, 0.02);
}

const std::vector<OrientationCase> kOrientationCases = {
    // A portrait page: as it is when no orientation is named, else turned as named.
    {"portrait_page_unnamed", CornerPage::Portrait, 0, 0.126, 0.089},
    {"portrait_page_portrait", CornerPage::Portrait, IPP_ORIENT_PORTRAIT, 0.126, 0.089},
    {"portrait_page_landscape", CornerPage::Portrait, IPP_ORIENT_LANDSCAPE, 0.089, 0.687},
    {"portrait_page_reverse_landscape", CornerPage::Portrait, IPP_ORIENT_REVERSE_LANDSCAPE, 0.911, 0.313},
    {"portrait_page_reverse_portrait", CornerPage::Portrait, IPP_ORIENT_REVERSE_PORTRAIT, 0.874, 0.911},
    // A landscape page turns to fit the paper, unless the job asks for portrait.
    {"landscape_page_unnamed", CornerPage::Landscape, 0, 0.126, 0.911},
    {"landscape_page_none", CornerPage::Landscape, IPP_ORIENT_NONE, 0.126, 0.911},
    {"landscape_page_portrait", CornerPage::Landscape, IPP_ORIENT_PORTRAIT, 0.089, 0.313},
    // A page without a media box is as large as the paper.
    {"page_without_media_box", CornerPage::NoMediaBox, 0, 0.126, 0.089},
};

INSTANTIATE_TEST_SUITE_P(Pages, PdfOrientation, ::testing::ValuesIn(kOrientationCases),
                         [](const ::testing::TestParamInfo<OrientationCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PdfJobs, GhostscriptHasItsOwnDescriptorsLimitsAndScratchFolderOnly)
{
    const std::string pdf = suite->dir.file("confined.pdf");
    ASSERT_TRUE(apptest::makePdf(pdf, 40));
    const int id = submit(pdf);
    // Ghostscript as it runs: "gs" both before and after its descriptors are read, so they are
    // those it has after exec.
    pid_t gs = 0;
    std::map<int, std::string> fds;
    std::string limits, environment;
    for (int tries = 0; tries < 3000 && gs == 0; ++tries) {
        for (const std::string& child : apptest::childrenOf(suite->server.pid())) {
            if (child.find(" (gs)") == std::string::npos)
                continue;
            const pid_t pid = atoi(child.c_str());
            const std::string proc = "/proc/" + std::to_string(pid);
            fds = descriptorsOf(pid);
            limits = mosaictest::readFile(proc + "/limits");
            environment = mosaictest::readFile(proc + "/environ");
            if (mosaictest::readFile(proc + "/comm") == "gs\n" && !fds.empty())
                gs = pid;
        }
        if (gs == 0)
            usleep(10000);
    }
    ASSERT_NE(gs, 0) << "no Ghostscript child seen" << suite->server.log();
    const std::string spool = suite->server.spoolFolder() + "/";
    EXPECT_EQ(fds[0], "/dev/null");
    EXPECT_EQ(fds[1].rfind("pipe:", 0), 0u) << fds[1];
    EXPECT_EQ(fds[2], "/dev/null");
    const std::string document = fds[3];
    EXPECT_EQ(document.rfind(spool, 0), 0u) << "the document is not open on descriptor 3: " << document;
    // Anything else is what Ghostscript opened itself: its resources, fonts, the document again
    // (through /dev/fd/3), its scratch files in the spool. Nothing of the server's: no socket,
    // pipe, device, log or printer output.
    for (const auto& [fd, target] : fds) {
        if (fd <= 3 || target == document)
            continue;
        const bool serverThing = target.rfind("socket:", 0) == 0 || target.rfind("pipe:", 0) == 0 ||
                                 target.rfind("anon_inode:", 0) == 0 || target.rfind("/dev/", 0) == 0 ||
                                 (target.rfind(suite->server.root(), 0) == 0 && target.rfind(spool + "gs_", 0) != 0);
        EXPECT_FALSE(serverThing) << "Ghostscript inherited descriptor " << fd << ": " << target;
    }
    const std::string memory = std::to_string(kGhostscriptAddressSpace);
    EXPECT_EQ(limitOf(limits, "Max address space"), memory + " " + memory) << limits;
    EXPECT_EQ(limitOf(limits, "Max cpu time"),
              std::to_string(kGhostscriptCpuSeconds) + " " + std::to_string(kGhostscriptCpuSeconds + 10))
        << limits;
    EXPECT_EQ(limitOf(limits, "Max core file size"), "0 0") << limits;
    const std::string tmpdir = "TMPDIR=" + suite->server.spoolFolder();
    EXPECT_NE(environment.find(tmpdir + '\0'), std::string::npos) << "no " << tmpdir;
    ASSERT_TRUE(apptest::cancelJob(suite->server, "pdf", id));
    EXPECT_EQ(apptest::waitForJob(suite->server, "pdf", id).state, IPP_JSTATE_CANCELED);
}

TEST_F(PdfJobs, HeaviestLegitimatePagePrintsWithinGhostscriptsLimits)
{
    const std::string pdf = suite->dir.file("photo.pdf");
    ASSERT_TRUE(apptest::makePhotoPdf(pdf));
    PrintedPage printed;
    ASSERT_NO_FATAL_FAILURE(printOnePage(pdf, nullptr, &printed));
    // The photograph shows in the page's top left corner (Ghostscript short of memory leaves
    // the image out and still ends well).
    const unsigned width = printed.width / 2;
    const unsigned lines = printed.page.lines / 2;
    size_t inked = 0;
    for (unsigned plane = 0; plane < inspect::kPlaneCount; ++plane)
        for (unsigned y = 0; y < lines; ++y)
            for (unsigned x = 0; x < width; ++x)
                inked += printed.page.level(plane, x, y) != 0;
    EXPECT_GT(inked, (size_t)width * lines / 10) << "the photograph is missing";
}
