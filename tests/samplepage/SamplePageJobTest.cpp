// The sample page as a test page through the pipeline: in colour and black only, on A4 and on
// paper smaller than the drawing (A6), which cuts it off at the paper's edge (the sanitizer run
// holds it there); the page shows its patches where it draws them.
#include "samplepage/SamplePageJob.h"
#include "pipeline/Pipeline.h"
#include "tests/samplepage/SamplePageCheck.h"
#include "tests/support/DiscardedMessages.h"
#include "tests/support/StringOutput.h"

#include <gtest/gtest.h>

namespace {

using StringSink = mosaictest::StringOutput;

using NoMessages = mosaictest::DiscardedMessages;

struct Paper {
    const char* name;
    unsigned widthPoints, heightPoints;
    uint8_t code;
    PixelFormat format;
};

const Paper kPapers[] = {
    {"a4_colour", 595, 842, 9, PixelFormat::Cmyk},
    {"a4_black", 595, 842, 9, PixelFormat::Black},
    {"a4_rgb_prints_cmyk", 595, 842, 9, PixelFormat::Rgb},
    {"a6_colour", 298, 420, 11, PixelFormat::Cmyk},
};

class SamplePageJob : public ::testing::TestWithParam<Paper> {};

} // namespace

TEST_P(SamplePageJob, PrintsTheSamplePageOnThePaper)
{
    const Paper& p = GetParam();
    PageSetup page;
    page.widthPoints = p.widthPoints;
    page.heightPoints = p.heightPoints;
    page.width = p.widthPoints * 600 / 72;
    page.height = p.heightPoints * 600 / 72;
    page.paperSize = p.code;
    page.format = p.format;
    JobSettings settings;
    settings.quality = Quality::Standard;
    StringSink out;
    NoMessages messages;
    CancelToken cancel;
    Pipeline job(out, messages, cancel);
    EXPECT_TRUE(printSamplePage(job, settings, page));
    EXPECT_TRUE(job.endJob());
    inspect::StreamLayout layout;
    inspect::Fault fault;
    ASSERT_TRUE(inspect::readStream((const unsigned char*)out.bytes.data(), out.bytes.size(), &layout, &fault));
    ASSERT_EQ(layout.pages.size(), 1u);
    EXPECT_EQ(layout.pages[0].paperCode, p.code);
    EXPECT_EQ(layout.pages[0].planeCount, p.format == PixelFormat::Black ? 1u : 4u);
    if (p.widthPoints >= 595)
        samplepagetest::expectSamplePage(out.bytes);
}

INSTANTIATE_TEST_SUITE_P(Papers, SamplePageJob, ::testing::ValuesIn(kPapers),
                         [](const ::testing::TestParamInfo<Paper>& info) { return std::string(info.param.name); });
