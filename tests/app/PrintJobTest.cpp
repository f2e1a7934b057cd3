// Jobs PAPPL rasterizes itself, through the driver's raster callbacks into the pipeline: PWG
// raster in CMYK and sRGB gives byte for byte the stream the CUPS filter makes of the same
// page with the same settings (time stamp and title aside), Apple raster gives the stream of
// the same pages sent as PWG raster, a JPEG prints in black alone, and a job cancelled between
// pages ends with the cancel sequence, its held duplex front side dropped.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"
#include "tests/driver/DriverSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <cstring>

namespace {

const std::string kPpd = std::string("PPD=") + MOSAIC_SOURCE_DIR + "/ppd/mosaicPrint.ppd";
constexpr char kA6[] = "iso_a6_105x148mm";

// Colour blocks, so that the raster compresses and every toner has work.
void fillBlocks(unsigned y, unsigned char* line, unsigned width, unsigned channels)
{
    for (unsigned x = 0; x < width; ++x)
        for (unsigned c = 0; c < channels; ++c)
            line[x * channels + c] = (unsigned char)(((x / 64) * 37 + (y / 64) * 91 + c * 60) & 0xFF);
}

drivertest::ReadStream expectSoundStream(const std::string& path)
{
    const apptest::CheckedStream checked = apptest::verifiedStream(path);
    EXPECT_TRUE(checked.verified) << checked.why;
    drivertest::ReadStream s = drivertest::readStreamFile(path);
    EXPECT_TRUE(s.ok) << s.fault.what;
    EXPECT_TRUE(s.layout.hasTrailer);
    EXPECT_FALSE(s.layout.cancelled);
    return s;
}

// The stream with the job header's time stamp and title zeroed.
std::string withoutStampAndTitle(const drivertest::ReadStream& s)
{
    std::string bytes = s.bytes;
    const size_t job = s.layout.job.offset;
    if (job + 120 <= bytes.size()) {
        memset(&bytes[job + 20], 0, 4);
        memset(&bytes[job + 56], 0, 64);
    }
    return bytes;
}

class PrintJobs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suite = std::make_unique<apptest::SuiteServer>("jobs"); }
    static void TearDownTestSuite() { suite.reset(); }
    void SetUp() override { ASSERT_TRUE(suite->started) << suite->error; }
    void TearDown() override { EXPECT_EQ(suite->server.ended(), ""); }

    // Prints the file and answers the stream the job left, once it completed.
    static std::string print(const std::string& file, const std::string& format,
                             const std::function<void(ipp_t*)>& attributes)
    {
        const size_t before = apptest::outputFiles(suite->server, "jobs").size();
        std::string error;
        const int id = apptest::printFile(suite->server, "jobs", file, format, attributes, &error);
        EXPECT_GT(id, 0) << error;
        const apptest::JobStatus status = apptest::waitForJob(suite->server, "jobs", id);
        EXPECT_EQ(status.state, IPP_JSTATE_COMPLETED) << status.message << " " << status.reasons << "\n"
                                                      << suite->server.log();
        const std::vector<std::string> files = apptest::outputFiles(suite->server, "jobs");
        EXPECT_EQ(files.size(), before + 1);
        return files.empty() ? "" : files.back();
    }

    static std::unique_ptr<apptest::SuiteServer> suite;
};

std::unique_ptr<apptest::SuiteServer> PrintJobs::suite;

// A6 from tray 2 on letterhead, high quality, light toner saving, greys in all four toners,
// two copies: the same page through the app (PWG raster) and through the filter (CUPS raster).
void addA6Settings(ipp_t* request)
{
    ipp_t* size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 10500);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 14800);
    ipp_t* media = ippNew();
    ippAddCollection(media, IPP_TAG_ZERO, "media-size", size);
    ippAddString(media, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "tray-2");
    ippAddString(media, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, "stationery-letterhead");
    ippAddCollection(request, IPP_TAG_JOB, "media-col", media);
    ippDelete(size);
    ippDelete(media);
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", IPP_QUALITY_HIGH);
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "toner-save", nullptr, "light");
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "gray-reproduction", nullptr, "four-toners");
}

const char kFilterOptions[] = "Gradiation=Fine InputSlot=Tray2 MediaType=Letterhead TonerSave=WeakSave "
                              "GrayReproduction=CMY+K";

// The filter's stream for the page as CUPS raster in the given colour space.
std::string filterStream(const mosaictest::TempDir& dir, const mosaictest::Page& pwg, cups_cspace_t space,
                         const std::string& name)
{
    mosaictest::Page page = pwg;
    cups_page_header2_t& h = page.header;
    h = mosaictest::pageHeader(pwg.header.cupsWidth, pwg.header.cupsHeight, 1, "A6", "Letterhead");
    h.cupsBitsPerPixel = pwg.header.cupsBitsPerPixel;
    h.cupsBytesPerLine = pwg.header.cupsBytesPerLine;
    h.cupsColorSpace = space;
    h.cupsNumColors = pwg.header.cupsBitsPerPixel / 8;
    h.PageSize[0] = 298;
    h.PageSize[1] = 420;
    h.NumCopies = 2;
    const std::string raster = dir.file(name + ".ras");
    mosaictest::writeRaster(raster, {page});
    const mosaictest::FilterRun r =
        mosaictest::runFilter(MOSAIC_FILTER_BIN, {"1", "tester", "title", "2", kFilterOptions, raster}, {kPpd});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = dir.file(name + ".prn");
    drivertest::writeFile(out, r.out);
    return out;
}

// The app's stream of the PWG page against the filter's of the same pixels: sound, with the
// job's settings in its headers, and the same bytes.
void expectSameAsFilter(const mosaictest::TempDir& dir, const mosaictest::Page& page, cups_cspace_t space,
                        const std::string& appStream, const std::string& name)
{
    const drivertest::ReadStream app = expectSoundStream(appStream);
    const drivertest::ReadStream filter = expectSoundStream(filterStream(dir, page, space, name));
    ASSERT_EQ(app.layout.pages.size(), 1u);
    EXPECT_TRUE(app.layout.job.colour);
    EXPECT_EQ(app.layout.job.copies, 2u);
    EXPECT_EQ(app.layout.job.depth, 4u);
    EXPECT_TRUE(app.layout.job.tonerSave);
    EXPECT_FALSE(app.layout.job.duplex());
    const inspect::PageInfo& p = app.layout.pages[0];
    EXPECT_EQ(p.paperCode, 70u); // A6
    EXPECT_EQ(p.slotCode, 3u);   // Tray2
    EXPECT_EQ(p.mediaCode, 4u);  // Letterhead
    EXPECT_EQ(p.planeCount, 4u);
    EXPECT_EQ(app.bytes.size(), filter.bytes.size());
    EXPECT_TRUE(withoutStampAndTitle(app) == withoutStampAndTitle(filter)) << "the streams differ";
}

mosaictest::Page blockPage(const char* type, unsigned channels)
{
    mosaictest::Page page = apptest::pwgPage(kA6, type);
    const unsigned width = page.header.cupsWidth;
    page.fill = [width, channels](unsigned y, unsigned char* line) { fillBlocks(y, line, width, channels); };
    return page;
}

} // namespace

TEST_F(PrintJobs, PwgCmykPrintsAsTheFilterPrintsTheSamePage)
{
    const mosaictest::Page page = blockPage("cmyk_8", 4);
    const std::string pwg = suite->dir.file("cmyk.pwg");
    apptest::writePwgRaster(pwg, {page});
    const std::string out = print(pwg, "image/pwg-raster", addA6Settings);
    expectSameAsFilter(suite->dir, page, CUPS_CSPACE_CMYK, out, "cmyk");
}

TEST_F(PrintJobs, PwgSrgbPrintsAsTheFilterPrintsTheSamePage)
{
    const mosaictest::Page page = blockPage("srgb_8", 3);
    const std::string pwg = suite->dir.file("srgb.pwg");
    apptest::writePwgRaster(pwg, {page});
    const std::string out = print(pwg, "image/pwg-raster", addA6Settings);
    expectSameAsFilter(suite->dir, page, CUPS_CSPACE_SRGB, out, "srgb");
}

// Device RGB is not advertised, but a client that sends it anyway gets what the CUPS filter
// prints of it (the pipeline takes it as sRGB), not a refusal.
TEST_F(PrintJobs, PwgDeviceRgbPrintsAsTheFilterPrintsTheSamePage)
{
    const mosaictest::Page page = blockPage("rgb_8", 3);
    ASSERT_EQ(page.header.cupsColorSpace, CUPS_CSPACE_RGB);
    const std::string pwg = suite->dir.file("rgb.pwg");
    apptest::writePwgRaster(pwg, {page});
    const std::string out = print(pwg, "image/pwg-raster", addA6Settings);
    expectSameAsFilter(suite->dir, page, CUPS_CSPACE_RGB, out, "rgb");
}

// Apple raster pages against PWG raster of the same pixels, with the same job attributes:
// the same stream (time stamp and title aside), page for page. Apple raster's device gray
// (what "DEVW8" in urf-supported invites) has no PWG twin: its twin is the sGray page.
struct ApplePage {
    const char* pwgType; // of the PWG twin
    unsigned channels;
    cups_cspace_t urfSpace;
    unsigned planes; // in the stream
};

struct AppleRasterCase {
    const char* name;
    std::vector<ApplePage> pages;
    const char* colourMode;
    bool colour;
};

void PrintTo(const AppleRasterCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppleRasterJobs : public PrintJobs, public ::testing::WithParamInterface<AppleRasterCase> {};

TEST_P(AppleRasterJobs, PrintAsTheSamePagesInPwgRaster)
{
    const AppleRasterCase& c = GetParam();
    std::vector<mosaictest::Page> pwgPages, urfPages;
    for (const ApplePage& p : c.pages) {
        pwgPages.push_back(blockPage(p.pwgType, p.channels));
        urfPages.push_back(pwgPages.back());
        urfPages.back().header.cupsColorSpace = p.urfSpace;
    }
    const std::string urf = suite->dir.file(std::string(c.name) + ".urf");
    const std::string pwg = suite->dir.file(std::string(c.name) + ".pwg");
    mosaictest::writeRaster(urf, urfPages, -1, CUPS_RASTER_WRITE_APPLE);
    apptest::writePwgRaster(pwg, pwgPages);
    const auto attributes = [&c](ipp_t* request) {
        addA6Settings(request);
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, c.colourMode);
    };
    const drivertest::ReadStream apple = expectSoundStream(print(urf, "image/urf", attributes));
    const drivertest::ReadStream reference = expectSoundStream(print(pwg, "image/pwg-raster", attributes));
    ASSERT_EQ(apple.layout.pages.size(), c.pages.size());
    EXPECT_EQ(apple.layout.job.colour, c.colour);
    for (size_t i = 0; i < c.pages.size(); ++i) {
        EXPECT_EQ(apple.layout.pages[i].paperCode, 70u) << "page " << i + 1; // A6
        EXPECT_EQ(apple.layout.pages[i].planeCount, c.pages[i].planes) << "page " << i + 1;
    }
    EXPECT_EQ(apple.bytes.size(), reference.bytes.size());
    EXPECT_TRUE(withoutStampAndTitle(apple) == withoutStampAndTitle(reference)) << "the streams differ";
}

INSTANTIATE_TEST_SUITE_P(
    Urf, AppleRasterJobs,
    ::testing::Values(AppleRasterCase{"srgb_and_sgray",
                                      {{"srgb_8", 3, CUPS_CSPACE_SRGB, 4}, {"sgray_8", 1, CUPS_CSPACE_SW, 1}},
                                      "color",
                                      true},
                      AppleRasterCase{"sgray_monochrome", {{"sgray_8", 1, CUPS_CSPACE_SW, 1}}, "monochrome", false},
                      AppleRasterCase{"device_gray", {{"sgray_8", 1, CUPS_CSPACE_W, 1}}, "auto", false}),
    [](const ::testing::TestParamInfo<AppleRasterCase>& info) { return std::string(info.param.name); });

TEST_F(PrintJobs, MonochromeJpegPrintsWithBlackTonerAlone)
{
    const std::string jpeg = suite->dir.file("photo.jpg");
    ASSERT_TRUE(apptest::makeJpeg(jpeg));
    const std::string out = print(jpeg, "image/jpeg", [](ipp_t* request) {
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, "monochrome");
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "na_letter_8.5x11in");
    });
    const drivertest::ReadStream s = expectSoundStream(out);
    ASSERT_EQ(s.layout.pages.size(), 1u);
    EXPECT_FALSE(s.layout.job.colour);
    EXPECT_EQ(s.layout.job.depth, 2u); // normal quality: Standard
    EXPECT_EQ(s.layout.pages[0].planeCount, 1u);
    EXPECT_EQ(s.layout.pages[0].paperCode, 1u); // Letter
    EXPECT_EQ(s.layout.pages[0].widthMicrometres, 215900u);
    // Something was printed: a band with black toner.
    bool ink = false;
    for (const inspect::BandInfo& b : s.layout.pages[0].bands)
        ink = ink || b.blankPage == 0;
    EXPECT_TRUE(ink);
}

namespace {

// The id of the printer's one job not yet ended, or 0.
int activeJob(const apptest::AppServer& server, const std::string& printer)
{
    http_t* http = apptest::connect(server);
    if (!http)
        return 0;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.printerUri(printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ipp_t* response = cupsDoRequest(http, request, server.printerResource(printer).c_str());
    ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
    const int job = id ? ippGetInteger(id, 0) : 0;
    ippDelete(response);
    httpClose(http);
    return job;
}

} // namespace

TEST_F(PrintJobs, ACancelBetweenPagesEndsTheStreamWithTheCancelSequenceAndDropsTheHeldFrontSide)
{
    // PAPPL prints PWG raster as it arrives: the document stops after its first page, a duplex
    // front side the job holds, until the job is cancelled.
    const char* b5 = "jis_b5_182x257mm";
    const std::string onePage = suite->dir.file("cancelled-1.pwg");
    apptest::writePwgRaster(onePage, {apptest::pwgPage(b5, "black_8")});
    const std::string firstPage = drivertest::readFile(onePage);

    http_t* http = apptest::connect(suite->server);
    ASSERT_NE(http, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 suite->server.printerUri("jobs").c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "cancelled.pwg");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/pwg-raster");
    ipp_t* size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 18200);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 25700);
    ipp_t* media = ippNew();
    ippAddCollection(media, IPP_TAG_ZERO, "media-size", size);
    ippAddCollection(request, IPP_TAG_JOB, "media-col", media);
    ippDelete(size);
    ippDelete(media);
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, "two-sided-long-edge");
    const std::string resource = suite->server.printerResource("jobs");
    ASSERT_EQ(cupsSendRequest(http, request, resource.c_str(), CUPS_LENGTH_VARIABLE), HTTP_STATUS_CONTINUE);
    ASSERT_EQ(cupsWriteRequestData(http, firstPage.data(), firstPage.size()), HTTP_STATUS_CONTINUE);

    int id = 0;
    for (int i = 0; i < 500 && !id; ++i) {
        id = activeJob(suite->server, "jobs");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(id, 0);
    // The device keeps what the job writes until it ends; the log tells that the page began.
    const std::string started = "[Job " + std::to_string(id) + "] Printing page 1";
    for (int i = 0; i < 1500 && suite->server.log().find(started) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(suite->server.log().find(started), std::string::npos) << suite->server.log();
    // Room for the page to be screened and held; should it take longer, the cancel comes
    // within the page, which ends the stream the same way.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(apptest::cancelJob(suite->server, "jobs", id));
    // The job notices the cancel while it waits for the next page; then the document ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ippDelete(cupsGetResponse(http, resource.c_str()));
    ippDelete(request);
    httpClose(http);

    const apptest::JobStatus status = apptest::waitForJob(suite->server, "jobs", id);
    EXPECT_EQ(status.state, IPP_JSTATE_CANCELED) << status.message;
    std::string out;
    for (const std::string& f : apptest::outputFiles(suite->server, "jobs"))
        if (f.find("cancelled.pwg") != std::string::npos)
            out = f;
    const drivertest::ReadStream s = drivertest::readStreamFile(out);
    EXPECT_TRUE(s.ok) << s.fault.what;
    EXPECT_TRUE(s.layout.cancelled) << "no cancel sequence";
    EXPECT_TRUE(s.layout.hasTrailer);
    EXPECT_TRUE(s.layout.pages.empty()) << "the held front side went out";
}
