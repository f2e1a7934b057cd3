// The raster intake's page loop on real raster and a real pipeline: what reaches the printer
// stream and the messages for CUPS, header refusal, cancels, cut-short input, the blank-page
// accumulator and the header log.
#include "raster/RasterJob.h"
#include "pipeline/Pipeline.h"
#include "raster/RasterFormats.h"
#include "records/PrinterRecords.h"
#include "tests/support/RasterFixture.h"
#include "tools/inspect/StreamReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using mosaictest::Page;
using mosaictest::pageHeader;

namespace {

// The printer stream in memory. A hook sees every write first; it may refuse it.
struct MemoryOutput : OutputSink {
    bool write(const void* data, size_t length, const CancelToken&) override
    {
        std::lock_guard<std::mutex> guard(lock);
        if (beforeWrite && !beforeWrite()) {
            errno = EIO;
            return false;
        }
        bytes.append(static_cast<const char*>(data), length);
        return true;
    }
    std::mutex lock;
    std::string bytes;
    std::function<bool()> beforeWrite;
};

// Every message for CUPS and every page reported printed, in order.
struct RecordedMessages : MessageSink {
    void message(MessageLevel level, const char* text) override
    {
        std::lock_guard<std::mutex> guard(lock);
        messages.emplace_back(level, text);
        if (onMessage)
            onMessage(level, text);
    }
    void pagePrinted(unsigned page, unsigned copies, const TonerUse&) override
    {
        std::lock_guard<std::mutex> guard(lock);
        printed.emplace_back(page, copies);
    }
    std::vector<std::string> errors() const
    {
        std::vector<std::string> out;
        for (const auto& m : messages)
            if (m.first == MessageLevel::Error)
                out.push_back(m.second);
        return out;
    }
    // The job's diagnostic log as the filter writes it, without its time stamps.
    std::string diagnostics() const
    {
        std::string out;
        for (const auto& m : messages)
            if (m.first == MessageLevel::Diagnostic)
                out += m.second + "\n";
        return out;
    }
    bool saw(MessageLevel level, const std::string& text) const
    {
        for (const auto& m : messages)
            if (m.first == level && m.second == text)
                return true;
        return false;
    }
    std::mutex lock;
    std::vector<std::pair<MessageLevel, std::string>> messages;
    std::vector<std::pair<unsigned, unsigned>> printed;
    std::function<void(MessageLevel, const std::string&)> onMessage;
};

using Printed = std::vector<std::pair<unsigned, unsigned>>;

// One raster job file and one run of the loop over a pipeline on the sinks above.
struct Job {
    explicit Job(const std::vector<Page>& pages, long truncateTo = -1)
    {
        path = dir.file("job.ras");
        mosaictest::writeRaster(path, pages, truncateTo);
    }
    bool run(const JobSettings& settings = JobSettings())
    {
        const int fd = open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << path;
        Pipeline pipeline(output, messages, cancel);
        const bool result = RasterJob(fd).run(pipeline, settings);
        pagesStarted = pipeline.pages();
        close(fd);
        return result;
    }
    // The stream as the printer would read it; a fault fails the test unless the stream was
    // cut off (`whole` false), when the records before the cut are answered.
    inspect::StreamLayout layout(bool whole = true) const
    {
        inspect::StreamLayout layout;
        inspect::Fault fault;
        const bool read =
            inspect::readStream((const unsigned char*)output.bytes.data(), output.bytes.size(), &layout, &fault);
        if (whole) {
            EXPECT_TRUE(read) << "stream fault at " << fault.offset << ": " << fault.what;
        }
        return layout;
    }
    unsigned completePages(bool whole = true) const
    {
        unsigned n = 0;
        for (const inspect::PageInfo& p : layout(whole).pages)
            n += p.complete() ? 1 : 0;
        return n;
    }
    // The end every stream has: the trailer, then the closing run of null commands; a job
    // that did not go through has the cancel command just before the trailer.
    bool endsWith(bool cancelled) const
    {
        std::string tail = cancelled ? std::string(kCancelCommand, kCancelCommandSize) : std::string();
        tail += kJobTrailer;
        for (int i = 0; i < 32; ++i)
            tail.append(kNullCommand, kNullCommandSize);
        const std::string& s = output.bytes;
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0 &&
               layout().cancelled == cancelled;
    }

    mosaictest::TempDir dir;
    std::string path;
    MemoryOutput output;
    RecordedMessages messages;
    CancelToken cancel;
    unsigned pagesStarted = 0;
};

Page grayPage(unsigned width, unsigned height, unsigned char value = 0)
{
    return {pageHeader(width, height, 1), [value](unsigned, unsigned char* line) { line[0] = value; }};
}

} // namespace

TEST(RasterLoop, StreamWithoutPagesEndsTheJobOnly)
{
    Job job({});
    EXPECT_TRUE(job.run());
    EXPECT_EQ(job.pagesStarted, 0u);
    EXPECT_TRUE(job.messages.errors().empty());
    EXPECT_TRUE(job.messages.printed.empty());
    const inspect::StreamLayout layout = job.layout();
    EXPECT_FALSE(layout.hasJob) << "no job header without a page";
    EXPECT_TRUE(layout.pages.empty());
    EXPECT_TRUE(layout.hasTrailer);
}

TEST(RasterLoop, ThreePagesInOrder)
{
    Job job({grayPage(33, 5, 9), Page{pageHeader(17, 3, 4), nullptr}, grayPage(1, 1)});
    EXPECT_TRUE(job.run());
    EXPECT_EQ(job.pagesStarted, 3u);
    EXPECT_TRUE(job.messages.errors().empty()) << job.messages.errors().front();
    EXPECT_EQ(job.messages.printed, (Printed{{1, 1}, {2, 1}, {3, 1}}));
    for (const char* info : {"Printing page 1", "Printing page 2", "Printing page 3"})
        EXPECT_TRUE(job.messages.saw(MessageLevel::Info, info)) << info;
    const inspect::StreamLayout layout = job.layout();
    ASSERT_EQ(layout.pages.size(), 3u);
    const unsigned planes[] = {1, 4, 1}, lines[] = {5, 3, 1};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(layout.pages[i].complete()) << i;
        EXPECT_EQ(layout.pages[i].planeCount, planes[i]) << i;
        EXPECT_EQ(layout.pages[i].lines, lines[i]) << i;
    }
    EXPECT_TRUE(job.endsWith(false));
}

TEST(RasterLoop, CopiesAndCollationComeFromTheFirstPageHeader)
{
    cups_page_header2_t first = pageHeader(8, 2, 1);
    first.NumCopies = 3;
    first.Collate = CUPS_TRUE;
    cups_page_header2_t second = pageHeader(8, 2, 1);
    second.NumCopies = 7;
    Job job({Page{first, nullptr}, Page{second, nullptr}});
    JobSettings settings;
    settings.copies = 5;
    EXPECT_TRUE(job.run(settings));
    EXPECT_EQ(job.messages.printed, (Printed{{1, 3}, {2, 3}}));
    const inspect::StreamLayout layout = job.layout();
    EXPECT_EQ(layout.job.copies, 3u);
    EXPECT_TRUE(layout.job.collate());
}

// A page that fails (here its bands cannot be written) ends the job: no later page is
// started, and the one failure is the one error CUPS gets.
TEST(RasterLoop, FailedPageEndsTheJob)
{
    Job job({grayPage(8, 2), grayPage(8, 2), grayPage(8, 2)});
    bool pageTwo = false;
    job.messages.onMessage = [&](MessageLevel level, const std::string& text) {
        if (level == MessageLevel::Info && text == "Printing page 2")
            pageTwo = true;
    };
    job.output.beforeWrite = [&] { return !pageTwo; };
    EXPECT_FALSE(job.run());
    EXPECT_EQ(job.pagesStarted, 2u);
    const std::vector<std::string> errors = job.messages.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Cannot send data to the printer: ", 0), 0u) << errors[0];
    EXPECT_EQ(job.messages.printed, (Printed{{1, 1}}));
    // Nothing reached the printer after page 1: its stream stops there.
    EXPECT_EQ(job.completePages(false), 1u);
    EXPECT_FALSE(job.layout(false).hasTrailer);
}

TEST(RasterLoop, TruncatedPixelsFailThePage)
{
    std::vector<Page> pages = {grayPage(64, 10, 1), grayPage(64, 10, 1)};
    mosaictest::TempDir probe;
    mosaictest::writeRaster(probe.file("whole.ras"), pages);
    long size = (long)mosaictest::readFile(probe.file("whole.ras")).size();
    Job job(pages, size - 200); // inside the second page's pixels
    EXPECT_FALSE(job.run());
    EXPECT_EQ(job.pagesStarted, 2u);
    const std::vector<std::string> errors = job.messages.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("The print data ends in the middle of page 2 (line ", 0), 0u) << errors[0];
    EXPECT_EQ(job.messages.printed, (Printed{{1, 1}}));
    EXPECT_EQ(job.completePages(), 1u);
    EXPECT_TRUE(job.endsWith(true));
}

// A cancel while page 2 of 5 is on its way stops the job after that page: page 2 is not
// reported printed, pages 3 to 5 are never started, the stream ends with the cancel command,
// and a cancel is not an error.
TEST(RasterLoop, CancelDuringPageTwoOfFiveStopsAfterThatPage)
{
    enum When { AsPageTwoStarts, AtPageTwosFirstBand };
    for (When when : {AsPageTwoStarts, AtPageTwosFirstBand}) {
        SCOPED_TRACE(when == AsPageTwoStarts ? "as page 2 starts" : "at page 2's first band");
        // Three bands a page (Fast prints bands of 256 lines), so that bands go out while
        // the page's lines still come in.
        Job job({grayPage(16, 600, 3), grayPage(16, 600, 3), grayPage(16, 600, 3), grayPage(16, 600, 3),
                 grayPage(16, 600, 3)});
        bool pageTwo = false;
        job.messages.onMessage = [&](MessageLevel level, const std::string& text) {
            if (level == MessageLevel::Info && text == "Printing page 2") {
                pageTwo = true;
                if (when == AsPageTwoStarts)
                    job.cancel.cancel();
            }
        };
        job.output.beforeWrite = [&] {
            if (pageTwo && when == AtPageTwosFirstBand)
                job.cancel.cancel();
            return true;
        };
        EXPECT_FALSE(job.run());
        EXPECT_EQ(job.pagesStarted, 2u);
        EXPECT_TRUE(job.messages.errors().empty()) << job.messages.errors().front();
        EXPECT_EQ(job.messages.printed, (Printed{{1, 1}}));
        EXPECT_EQ(job.completePages(), 1u);
        EXPECT_TRUE(job.endsWith(true));
    }
}

// Every byte of a line counts towards a page's blankness, the last bytes past the whole
// eight-byte words too: only the page without toner is marked blank.
TEST(RasterLoop, BlankAccumulatorSeesEveryByte)
{
    Page blank = grayPage(31, 4, 0);
    Page oneDot{pageHeader(31, 4, 1), [](unsigned y, unsigned char* line) {
                    if (y == 3)
                        line[30] = 0xFF;
                }};
    Page dotInTheTail{pageHeader(33, 2, 1), [](unsigned y, unsigned char* line) {
                          if (y == 1)
                              line[32] = 0xFF; // past the last whole eight bytes
                      }};
    Job job({blank, oneDot, dotInTheTail});
    EXPECT_TRUE(job.run());
    const std::string text = job.messages.diagnostics();
    // Solid black: the same byte after the colour stage.
    const std::string accumulators[] = {"blankAccumulator = 0x00\n", "blankAccumulator = 0xff\n",
                                        "blankAccumulator = 0xff\n"};
    size_t at = 0;
    for (const std::string& a : accumulators) {
        at = text.find("RasterFilter endPage: " + a, at);
        EXPECT_NE(at, std::string::npos) << a;
    }
    const inspect::StreamLayout layout = job.layout();
    ASSERT_EQ(layout.pages.size(), 3u);
    const bool blankPage[] = {true, false, false};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_FALSE(layout.pages[i].bands.empty()) << i;
        EXPECT_EQ(layout.pages[i].bands.back().blankPage != 0, blankPage[i]) << "page " << i + 1;
    }
}

TEST(RasterLoop, RefusedHeaders)
{
    struct Case {
        const char* name;
        void (*change)(cups_page_header2_t&);
        const char* reason;
    } cases[] = {
        {"16 bits per colour",
         [](cups_page_header2_t& h) {
             h.cupsBitsPerColor = 16;
             h.cupsBitsPerPixel = 64;
             h.cupsBytesPerLine *= 2;
         },
         "8 bits per colour"},
        {"1 bit per colour",
         [](cups_page_header2_t& h) {
             h.cupsBitsPerColor = 1;
             h.cupsBitsPerPixel = 4;
         },
         "8 bits per colour"},
        {"CMYK in 24 bits",
         [](cups_page_header2_t& h) {
             h.cupsBitsPerPixel = 24;
             h.cupsBytesPerLine = h.cupsWidth * 3;
         },
         "colour space CMYK (6)"},
        {"CMY in 24 bits",
         [](cups_page_header2_t& h) {
             h.cupsBitsPerPixel = 24;
             h.cupsBytesPerLine = h.cupsWidth * 3;
             h.cupsColorSpace = CUPS_CSPACE_CMY;
         },
         "colour space CMY (4)"},
        {"RGBA in 32 bits", [](cups_page_header2_t& h) { h.cupsColorSpace = CUPS_CSPACE_RGBA; },
         "colour space RGBA (2)"},
        {"sRGB in 32 bits", [](cups_page_header2_t& h) { h.cupsColorSpace = CUPS_CSPACE_SRGB; },
         "colour space sRGB (19)"},
        {"KCMY", [](cups_page_header2_t& h) { h.cupsColorSpace = CUPS_CSPACE_KCMY; }, "colour space KCMY (8)"},
        {"sGray in 16 bits",
         [](cups_page_header2_t& h) {
             h.cupsBitsPerPixel = 16;
             h.cupsBitsPerColor = 16;
             h.cupsBytesPerLine = h.cupsWidth * 2;
             h.cupsColorSpace = CUPS_CSPACE_SW;
         },
         "8 bits per colour"},
        {"sRGB in 8 bits",
         [](cups_page_header2_t& h) {
             h.cupsBitsPerPixel = 8;
             h.cupsBytesPerLine = h.cupsWidth;
             h.cupsColorSpace = CUPS_CSPACE_SRGB;
         },
         "colour space sRGB (19)"},
        {"CMYK in 8 bits",
         [](cups_page_header2_t& h) {
             h.cupsBitsPerPixel = 8;
             h.cupsBytesPerLine = h.cupsWidth;
         },
         "colour space CMYK (6)"},
        {"ICC space", [](cups_page_header2_t& h) { h.cupsColorSpace = CUPS_CSPACE_ICC1; }, "colour space ICC (32)"},
        {"banded", [](cups_page_header2_t& h) { h.cupsColorOrder = CUPS_ORDER_BANDED; }, "chunky"},
        {"planar", [](cups_page_header2_t& h) { h.cupsColorOrder = CUPS_ORDER_PLANAR; }, "chunky"},
        {"zero width",
         [](cups_page_header2_t& h) {
             h.cupsWidth = 0;
             h.cupsBytesPerLine = 0;
         },
         "no width"},
        {"too wide",
         [](cups_page_header2_t& h) {
             h.cupsWidth = 16353;
             h.cupsBytesPerLine = 16353 * 4;
         },
         "too wide"},
        {"too long", [](cups_page_header2_t& h) { h.cupsHeight = 65536; }, "too long"},
        {"bytes per line", [](cups_page_header2_t& h) { h.cupsBytesPerLine += 4; }, "bytes per line"},
    };
    for (const Case& c : cases) {
        cups_page_header2_t h = pageHeader(40, 2, 4);
        c.change(h);
        const std::string reason = unsupportedPageReason(h);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    }
    // Every space the pipeline converts, at its one depth.
    const struct {
        cups_cspace_t space;
        unsigned bitsPerPixel;
    } taken[] = {{CUPS_CSPACE_CMYK, 32}, {CUPS_CSPACE_K, 8},  {CUPS_CSPACE_SRGB, 24},
                 {CUPS_CSPACE_RGB, 24},  {CUPS_CSPACE_SW, 8}, {CUPS_CSPACE_W, 8}};
    for (const auto& t : taken) {
        cups_page_header2_t h = pageHeader(40, 2, 4);
        h.cupsColorSpace = t.space;
        h.cupsBitsPerPixel = t.bitsPerPixel;
        h.cupsBytesPerLine = 40 * t.bitsPerPixel / 8;
        EXPECT_EQ(unsupportedPageReason(h), "") << t.space;
    }
    cups_page_header2_t widest = pageHeader(16352, 2, 4);
    EXPECT_EQ(unsupportedPageReason(widest), "");
    cups_page_header2_t longest = pageHeader(8, 65535, 1);
    EXPECT_EQ(unsupportedPageReason(longest), "");
}

TEST(RasterLoop, RefusedPageFailsTheJobAfterTheGoodPages)
{
    cups_page_header2_t cmy = pageHeader(10, 2, 4);
    cmy.cupsBitsPerPixel = 24;
    cmy.cupsBytesPerLine = 30;
    cmy.cupsColorSpace = CUPS_CSPACE_CMY;
    Job job({grayPage(10, 2), Page{cmy, nullptr}, grayPage(10, 2)});
    EXPECT_FALSE(job.run());
    EXPECT_EQ(job.pagesStarted, 1u) << "the refused page never reaches the pipeline";
    EXPECT_EQ(
        job.messages.errors(),
        std::vector<std::string>{
            "Unsupported page 2: the colour space CMY (4) is not supported with 24 bits per pixel (only CMYK with 32, "
            "sRGB or RGB with 24, black (K), sGray or W with 8)"});
    EXPECT_EQ(job.messages.printed, (Printed{{1, 1}}));
    EXPECT_EQ(job.completePages(), 1u);
    EXPECT_TRUE(job.endsWith(true));
}

// The loop refuses such headers itself (see RefusedHeaders); the pipeline does too, before
// any band file of the page is made, so that no front end can start a page the stream
// cannot carry.
TEST(RasterLoop, TooWidePagesAreRefusedBeforeAnyFileIsMade)
{
    Job job({}); // for its sinks
    mosaictest::TempDir tmp;
    setenv("TMPDIR", tmp.path.c_str(), 1);
    {
        Pipeline pipeline(job.output, job.messages, job.cancel);
        ASSERT_TRUE(pipeline.startJob(JobSettings()));
        PageSetup page;
        page.width = 20000;
        page.height = 2;
        EXPECT_FALSE(pipeline.startPage(page));
        EXPECT_TRUE(tmp.entries().empty()) << ::testing::PrintToString(tmp.entries());
        EXPECT_FALSE(pipeline.writeLine(pipeline.lineBuffer()));
        EXPECT_FALSE(pipeline.endPage());
        EXPECT_FALSE(pipeline.endJob());
    }
    unsetenv("TMPDIR");
    EXPECT_EQ(job.messages.errors(),
              std::vector<std::string>{"Unsupported page 1: the page is too wide for the printer"});
    EXPECT_TRUE(job.messages.printed.empty());
    EXPECT_TRUE(job.endsWith(true));
}

TEST(RasterLoop, HeaderLogLinesUseTheValueTables)
{
    cups_page_header2_t h = pageHeader(4961, 1, 4);
    h.Orientation = CUPS_ORIENT_180;
    h.Jog = (cups_jog_t)4;
    h.Collate = CUPS_TRUE;
    Job job({Page{h, nullptr}});
    EXPECT_TRUE(job.run());
    const std::string text = job.messages.diagnostics();
    for (const char* line : {"Page header: Orientation = 180\n", "Page header: Jog = unknown\n",
                             "Page header: Collate = yes\n", "Page header: Tumble = no\n",
                             "Page header: cupsColorOrder = chunked\n", "Page header: HWResolution = 600 x 600\n",
                             "RasterFilter run: rasterByteCount: 19848, rasterPixelCount: 4962\n",
                             "RasterFilter run: Processed 1 lines\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}
