// Bad documents sent over IPP, one table: each job ends aborted (or, where the document can
// still be printed, completed) with a job-state-message that says what happened and a
// job-state-reasons that names it, the server's peak memory stays bounded, nothing of the job
// stays in the spool folder, and the next good job prints. A job cancelled while Ghostscript
// renders an endless page loses its Ghostscript child quickly, and so does a server that ends
// without a word to its jobs.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace {

constexpr char kPrinter[] = "bad";
constexpr long kPeakLimitKiB = 256 * 1024;
// A page that renders for ever must be stopped by the server's page time limit: short here, so
// that the table does not wait minutes for it.
constexpr char kPageTimeLimit[] = "page-time-limit=10";

// Starts the peak over from the present resident size.
bool resetPeak(pid_t pid)
{
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    return (bool)clear.flush();
}

// The server's Ghostscript children that still run.
std::vector<pid_t> ghostscriptChildren(pid_t server)
{
    std::vector<pid_t> children;
    for (const std::string& child : apptest::childrenOf(server))
        if (child.find(" (gs)") != std::string::npos)
            children.push_back(atoi(child.c_str()));
    return children;
}

// The server's log lines of one job.
std::string jobLog(const apptest::AppServer& server, int jobId)
{
    const std::string tag = "[Job " + std::to_string(jobId) + "]";
    std::istringstream log(server.log());
    std::string line, lines;
    while (std::getline(log, line))
        if (line.find(tag) != std::string::npos && line.compare(0, 2, "D ") != 0)
            lines += line + "\n";
    return lines;
}

struct BadDocument {
    const char* name;
    const char* format;
    std::function<bool(const std::string& path)> make;
    std::vector<ipp_jstate_t> endings;                // the states the job may end in; none: refused when sent
    const char* reason;                               // a job-state-reasons keyword the job must have
    const char* messageWord;                          // a word its job-state-message must have
    std::function<void(ipp_t*)> attributes = nullptr; // the job's own, if any
};

void PrintTo(const BadDocument& d, std::ostream* os)
{
    *os << d.name;
}

mosaictest::Page a4Page(const char* type)
{
    mosaictest::Page page = apptest::pwgPage("iso_a4_210x297mm", type);
    const unsigned bytes = page.header.cupsBytesPerLine;
    page.fill = [bytes](unsigned y, unsigned char* line) {
        for (unsigned x = 0; x < bytes; ++x)
            line[x] = (unsigned char)((x / 97 + y / 89) * 41);
    };
    return page;
}

// A page header that claims a page of width x height pixels of the given PWG type.
cups_page_header2_t claimedHeader(const char* type, unsigned width, unsigned height)
{
    cups_page_header2_t h = apptest::pwgPage("iso_a4_210x297mm", type).header;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBytesPerLine = (width * h.cupsBitsPerPixel + 7) / 8;
    return h;
}

bool writeTruncatedPwg(const std::string& path)
{
    apptest::writePwgRaster(path, {a4Page("srgb_8")});
    return apptest::cutFile(path, 0.5);
}

std::function<bool(const std::string&)> rasterStart(const char* type, unsigned width, unsigned height, cups_mode_t mode)
{
    return [=](const std::string& path) {
        apptest::writeRasterStart(path, claimedHeader(type, width, height), 16, mode);
        return true;
    };
}

const ipp_jstate_t kAborted = IPP_JSTATE_ABORTED;
const ipp_jstate_t kCompleted = IPP_JSTATE_COMPLETED;

const std::vector<BadDocument> kBadDocuments = {
    {"zero_bytes", "application/pdf", [](const std::string& p) { return (bool)std::ofstream(p); }, {}, "", "file"},
    {"truncated_pwg_raster", "image/pwg-raster", writeTruncatedPwg, {kAborted}, "document-format-error", "cut short"},
    {"pwg_100000_square",
     "image/pwg-raster",
     rasterStart("srgb_8", 100000, 100000, CUPS_RASTER_WRITE_PWG),
     {kAborted},
     "document-unprintable-error",
     "too wide"},
    {"pwg_16_bits",
     "image/pwg-raster",
     rasterStart("srgb_16", 4960, 7016, CUPS_RASTER_WRITE_PWG),
     {kAborted},
     "document-format-error",
     "raster"},
    {"apple_100000_square",
     "image/urf",
     rasterStart("srgb_8", 100000, 100000, CUPS_RASTER_WRITE_APPLE),
     {kAborted},
     "document-unprintable-error",
     "too wide"},
    {"apple_16_bits",
     "image/urf",
     rasterStart("srgb_16", 4960, 7016, CUPS_RASTER_WRITE_APPLE),
     {kAborted},
     "document-format-error",
     "raster"},
    {"truncated_jpeg",
     "image/jpeg",
     [](const std::string& p) { return apptest::makeJpeg(p) && apptest::cutFile(p, 0.5); },
     {kAborted, kCompleted},
     "",
     "JPEG"},
    // PAPPL's own PNG filter never ends on a PNG it cannot read to its end.
    {"truncated_png",
     "image/png",
     [](const std::string& p) { return apptest::makePngStart(p, 600, 400, 100); },
     {kAborted},
     "document-format-error",
     "PNG"},
    {"png_30000_square",
     "image/png",
     [](const std::string& p) { return apptest::makePngStart(p, 30000, 30000, 4); },
     {kAborted},
     "document-unprintable-error",
     "large"},
    // More pixels than the printer's largest paper holds at its resolution: on a side, and in all.
    {"jpeg_16000_square",
     "image/jpeg",
     [](const std::string& p) { return apptest::makeFlatJpeg(p, 16000, 16000); },
     {kAborted},
     "document-unprintable-error",
     "too large"},
    {"jpeg_10200_by_7100",
     "image/jpeg",
     [](const std::string& p) { return apptest::makeFlatJpeg(p, 10200, 7100); },
     {kAborted},
     "document-unprintable-error",
     "too large"},
    {"encrypted_pdf", "application/pdf", apptest::makeEncryptedPdf, {kAborted}, "document-format-error", "PDF"},
    {"endless_pdf_page",
     "application/pdf",
     [](const std::string& p) { return apptest::makeNestedFormPdf(p, 40); },
     {kAborted},
     "document-unprintable-error",
     "to render"},
    // Small black pages, so that 5,000 of them print in a few minutes.
    {"pdf_of_5000_blank_pages",
     "application/pdf",
     [](const std::string& p) { return apptest::makeBlankPdf(p, 5000); },
     {kCompleted},
     "job-completed-successfully",
     "",
     [](ipp_t* request) {
         ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "iso_a6_105x148mm");
         ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, "monochrome");
         ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", IPP_QUALITY_DRAFT);
     }},
    {"pdf_sent_as_jpeg",
     "image/jpeg",
     [](const std::string& p) { return apptest::makePdf(p, 1); },
     {kAborted},
     "document-format-error",
     "JPEG"},
};

class BadDocuments : public ::testing::TestWithParam<BadDocument> {
protected:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<mosaictest::TempDir>();
        server = std::make_unique<apptest::AppServer>(dir->path);
        started = server->start(&error, {kPageTimeLimit});
        if (started) {
            const apptest::Result added = server->addPrinter(kPrinter);
            started = added.status == 0;
            error = added.out + added.err;
        }
    }
    static void TearDownTestSuite()
    {
        server.reset();
        dir.reset();
    }
    void SetUp() override { ASSERT_TRUE(started) << error; }
    void TearDown() override { EXPECT_EQ(server->ended(), ""); }

    // The printed stream of the job sent from the named file, verified.
    static apptest::CheckedStream streamOf(const std::string& document)
    {
        const std::string name = document.substr(document.rfind('/') + 1);
        for (const std::string& f : apptest::outputFiles(*server, kPrinter))
            if (f.find(name) != std::string::npos)
                return apptest::verifiedStream(f);
        return {false, "no stream for " + name, ""};
    }

    // The job ended as the document's row says, in bounded memory, and left nothing behind.
    static void expectClearEnd(const BadDocument& d, int id);
    static void expectNextJobPrints(const std::string& after);

    static std::unique_ptr<mosaictest::TempDir> dir;
    static std::unique_ptr<apptest::AppServer> server;
    static bool started;
    static std::string error;
};

std::unique_ptr<mosaictest::TempDir> BadDocuments::dir;
std::unique_ptr<apptest::AppServer> BadDocuments::server;
bool BadDocuments::started = false;
std::string BadDocuments::error;

TEST_P(BadDocuments, EndClearlyWithinBoundedMemoryAndTheNextJobPrints)
{
    const BadDocument& d = GetParam();
    const std::string document = dir->file(std::string(d.name) + ".doc");
    ASSERT_TRUE(d.make(document));
    ASSERT_TRUE(resetPeak(server->pid()));

    std::string refused;
    const int id = apptest::printFile(*server, kPrinter, document, d.format, d.attributes, &refused);
    if (d.endings.empty()) {
        printf("[ outcome  ] %s: refused: \"%s\"\n", d.name, refused.c_str());
        EXPECT_EQ(id, 0);
        EXPECT_NE(refused.find(d.messageWord), std::string::npos) << refused;
    } else {
        ASSERT_GT(id, 0) << refused;
        expectClearEnd(d, id);
    }
    expectNextJobPrints(d.name);
}

void BadDocuments::expectClearEnd(const BadDocument& d, int id)
{
    // 5,000 pages can outlast one wait on a loaded machine.
    apptest::JobStatus status = apptest::waitForJob(*server, kPrinter, id);
    if (status.answered && status.state < IPP_JSTATE_CANCELED)
        status = apptest::waitForJob(*server, kPrinter, id);
    const long peak = apptest::memoryKiB(server->pid(), "VmHWM");
    printf("[ outcome  ] %s: %s / %s / \"%s\" / peak %ld KiB\n", d.name, ippEnumString("job-state", status.state),
           status.reasons.c_str(), status.message.c_str(), peak);
    EXPECT_NE(std::find(d.endings.begin(), d.endings.end(), status.state), d.endings.end())
        << ippEnumString("job-state", status.state) << ": " << status.message;
    EXPECT_NE(status.reasons.find(d.reason), std::string::npos) << status.reasons;
    if (status.state == IPP_JSTATE_ABORTED) {
        // PAPPL's own words for a job that ended without one of ours say nothing of why.
        EXPECT_NE(status.message, "Job aborted.") << jobLog(*server, id);
        EXPECT_NE(status.message.find(d.messageWord), std::string::npos) << status.message;
    }
    EXPECT_GT(peak, 0);
    if (apptest::kMemoryBoundsHold) {
        EXPECT_LE(peak, kPeakLimitKiB);
    }
    EXPECT_EQ(server->jobSpoolFiles(id), std::vector<std::string>());
    EXPECT_EQ(ghostscriptChildren(server->pid()), std::vector<pid_t>());
}

void BadDocuments::expectNextJobPrints(const std::string& after)
{
    const std::string good = dir->file("after_" + after + ".jpg");
    ASSERT_TRUE(apptest::makeJpeg(good));
    const int next = apptest::printFile(*server, kPrinter, good, "image/jpeg");
    ASSERT_GT(next, 0);
    const apptest::JobStatus printed = apptest::waitForJob(*server, kPrinter, next);
    EXPECT_EQ(printed.state, IPP_JSTATE_COMPLETED) << printed.message;
    const apptest::CheckedStream s = streamOf(good);
    EXPECT_TRUE(s.verified) << s.why;
}

INSTANTIATE_TEST_SUITE_P(Table, BadDocuments, ::testing::ValuesIn(kBadDocuments),
                         [](const ::testing::TestParamInfo<BadDocument>& info) {
                             return std::string(info.param.name);
                         });

// Cancel-Job while Ghostscript renders a page that never ends: the job's Ghostscript is gone
// soon after. The bound is generous for a loaded machine; the time measured is printed.
TEST_F(BadDocuments, CancelWhileGhostscriptRendersEndsItsChild)
{
    const std::string document = dir->file("endless-cancelled.pdf");
    ASSERT_TRUE(apptest::makeNestedFormPdf(document, 40));
    const int id = apptest::printFile(*server, kPrinter, document, "application/pdf");
    ASSERT_GT(id, 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 600 && children.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        children = ghostscriptChildren(server->pid());
    }
    ASSERT_EQ(children.size(), 1u) << "no Ghostscript child while the page renders";
    // Well inside the page.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto cancelled = std::chrono::steady_clock::now();
    ASSERT_TRUE(apptest::cancelJob(*server, kPrinter, id));
    while (!ghostscriptChildren(server->pid()).empty() &&
           std::chrono::steady_clock::now() - cancelled < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count();
    printf("[ measured ] Ghostscript gone %.3f s after Cancel-Job\n", seconds);
    EXPECT_TRUE(ghostscriptChildren(server->pid()).empty());
    EXPECT_LT(seconds, 10.0);
    const apptest::JobStatus status = apptest::waitForJob(*server, kPrinter, id);
    EXPECT_EQ(status.state, IPP_JSTATE_CANCELED) << status.message;
    EXPECT_EQ(server->jobSpoolFiles(id), std::vector<std::string>());
}

} // namespace

namespace {

TEST(PageTimeLimitOption, AnythingButAWholeNumberOfSecondsIsRefused)
{
    mosaictest::TempDir dir;
    for (const char* bad : {"page-time-limit=", "page-time-limit=0", "page-time-limit=-5", "page-time-limit=10s"}) {
        apptest::AppServer server(dir.path);
        std::string error;
        EXPECT_FALSE(server.start(&error, {bad})) << bad;
        EXPECT_NE(error.find("Bad page-time-limit"), std::string::npos) << bad << ": " << error;
    }
}

} // namespace

namespace {

// Whether the process runs (a zombie waiting for whoever adopted it has ended).
bool running(pid_t pid)
{
    const std::string stat = mosaictest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

TEST(ServerEnd, GhostscriptEndsWithTheServerHoweverTheServerEnds)
{
    mosaictest::TempDir dir;
    apptest::AppServer server(dir.path);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    const apptest::Result added = server.addPrinter(kPrinter);
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    const std::string document = dir.file("endless.pdf");
    ASSERT_TRUE(apptest::makeNestedFormPdf(document, 40));
    ASSERT_GT(apptest::printFile(server, kPrinter, document, "application/pdf"), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 600 && children.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        children = ghostscriptChildren(server.pid());
    }
    ASSERT_EQ(children.size(), 1u) << "no Ghostscript child while the page renders";

    // A server that ends without a word to its jobs (killed, or crashed).
    const pid_t pid = server.pid();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    std::string ended;
    for (int i = 0; i < 600 && ended.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = server.ended();
    }
    ASSERT_FALSE(ended.empty()) << "the server did not end";
    for (int i = 0; i < 600 && running(children[0]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(running(children[0])) << "Ghostscript " << children[0] << " outlived the server";
}

} // namespace
