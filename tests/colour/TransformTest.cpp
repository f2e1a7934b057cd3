// The colour transform that ColourStage builds from the two built-in profiles, exercised through
// convert the way the pipeline runs it.
#include "colour/ColourStage.h"
#include "colour/DisplayLink.h"
#include "tests/colour/NeutralRule.h"
#include "tests/support/DiscardedMessages.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Pixel = std::array<unsigned char, 4>;

std::vector<Pixel> convert(ColourStage& stage, std::vector<Pixel> pixels)
{
    stage.convert(PixelFormat::Cmyk, pixels.front().data(), pixels.front().data(),
                  static_cast<unsigned>(pixels.size()));
    return pixels;
}

Pixel convert(ColourStage& stage, Pixel p)
{
    return convert(stage, std::vector<Pixel>{p}).front();
}

cmsHPROFILE sourceProfile()
{
    return cmsOpenProfileFromMem(_binary_Generic_Source_Profile_icc_start,
                                 static_cast<cmsUInt32Number>(_binary_Generic_Source_Profile_icc_size));
}

cmsHPROFILE printerProfile()
{
    return cmsOpenProfileFromMem(_binary_Printer_Profile_icc_start,
                                 static_cast<cmsUInt32Number>(_binary_Printer_Profile_icc_size));
}

// What the stage gives without its cache: the plain transform, then near-neutrals onto black
// alone as for the printer's black-toner separation.
class Uncached {
public:
    // CMYK from the generic space, or sRGB through the device link.
    explicit Uncached(bool rgb) : neutral(rgb) {}
    bool ready() const { return neutral.transform && neutral.opened; }
    std::vector<unsigned char> convert(const unsigned char* in, size_t pixels)
    {
        std::vector<unsigned char> out(pixels * 4);
        cmsDoTransform(neutral.transform, in, out.data(), (cmsUInt32Number)pixels);
        neutral.rule.apply(in, out.data(), (unsigned)pixels);
        return out;
    }
    std::vector<Pixel> convert(const std::vector<Pixel>& line)
    {
        const std::vector<unsigned char> out = convert(line.front().data(), line.size());
        std::vector<Pixel> pixels(line.size());
        std::memcpy(pixels.front().data(), out.data(), out.size());
        return pixels;
    }

private:
    colourtest::NeutralRule neutral;
};

class ColourTransform : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        stage = new ColourStage;
        mosaictest::DiscardedMessages quiet;
        JobLog log(quiet);
        ASSERT_TRUE(stage->open(log));
    }
    static void TearDownTestSuite()
    {
        delete stage;
        stage = nullptr;
    }
    static Pixel convert(Pixel p) { return ::convert(*stage, p); }
    static std::vector<Pixel> convert(std::vector<Pixel> pixels) { return ::convert(*stage, std::move(pixels)); }
    static ColourStage* stage;
};
ColourStage* ColourTransform::stage = nullptr;

TEST(ColourProfiles, BuiltInProfilesHaveTheirSizes)
{
    EXPECT_EQ(_binary_Generic_Source_Profile_icc_size, 187484u);
    std::ifstream in(std::string(MOSAIC_SOURCE_DIR) + "/resources/Printer_Profile.icc",
                     std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<unsigned long>(in.tellg()), _binary_Printer_Profile_icc_size);
}

// The job's diagnostic lines, as its sink gets them.
struct DiagnosticLines : MessageSink {
    void message(MessageLevel level, const char* text) override
    {
        if (level == MessageLevel::Diagnostic)
            lines += std::string(text) + "\n";
    }
    void pagePrinted(unsigned, unsigned, const TonerUse&) override {}
    std::string lines;
};

// Set-up with both built-in profiles writes nothing to the job's diagnostic log, and profiles
// that cannot be opened are logged there and leave lines unchanged.
TEST(ColourProfiles, OpenLogsOnlyFailures)
{
    {
        DiagnosticLines sink;
        JobLog log(sink);
        ColourStage good;
        EXPECT_TRUE(good.open(log));
        EXPECT_TRUE(good.ready());
        EXPECT_EQ(sink.lines, "");
        good.close();
        good.close(); // the destructor closes once more: must be harmless
        EXPECT_FALSE(good.ready());
    }
    {
        DiagnosticLines sink;
        JobLog log(sink);
        const unsigned char garbage[64] = {1, 2, 3};
        ColourStage bad;
        EXPECT_FALSE(bad.open(log, garbage, sizeof garbage, _binary_Printer_Profile_icc_start,
                              _binary_Printer_Profile_icc_size));
        EXPECT_FALSE(bad.ready());
        Pixel p = {10, 20, 30, 40};
        EXPECT_EQ(convert(bad, p), p);
        EXPECT_NE(sink.lines.find("Input profile faild!\n"), std::string::npos) << sink.lines;
        EXPECT_NE(sink.lines.find("Can't transform by using the profiles\n"), std::string::npos) << sink.lines;
        // The printer profile itself opened.
        EXPECT_EQ(sink.lines.find("Output profile faild!"), std::string::npos) << sink.lines;
    }
}

// What a stage remembers (converted pixels, the last line) belongs to its transform: once
// closed, lines pass unconverted, even the line converted just before.
TEST(ColourProfiles, ClosedStageForgetsWhatItConverted)
{
    ColourStage stage;
    mosaictest::DiscardedMessages quiet;
    JobLog log(quiet);
    ASSERT_TRUE(stage.open(log));
    const std::vector<Pixel> line(6, Pixel{0, 128, 128, 0});
    const std::vector<Pixel> converted = convert(stage, line);
    ASSERT_NE(converted, line);
    stage.close();
    EXPECT_EQ(convert(stage, line), line);
    ASSERT_TRUE(stage.open(log));
    EXPECT_EQ(convert(stage, line), converted);
}

TEST_F(ColourTransform, PaperStaysPaper)
{
    ASSERT_TRUE(stage->ready());
    // A whole line of paper, odd length, converted in place.
    std::vector<Pixel> line(4961, Pixel{0, 0, 0, 0});
    for (const Pixel& p : convert(line))
        ASSERT_EQ(p, (Pixel{0, 0, 0, 0}));
}

// The pixels and lines the stage remembers give what the transform itself gives: lines of
// repeated pixels, a line repeated whole, paper between colours, odd lengths, greys and
// near-greys among them.
TEST_F(ColourTransform, RememberedPixelsMatchThePlainTransform)
{
    Uncached plain(false);
    ASSERT_TRUE(plain.ready());
    std::vector<std::vector<Pixel>> lines;
    for (unsigned y = 0; y < 40; ++y) {
        std::vector<Pixel> line(301 + y % 2);
        for (size_t x = 0; x < line.size(); ++x) {
            const unsigned v = (unsigned)(x / 3 * 37 + y / 4 * 11);
            if ((x / 5 + y) % 4 == 0)
                line[x] = Pixel{0, 0, 0, 0};
            else
                line[x] = y % 5 == 0 ? Pixel{(unsigned char)(v / 2), (unsigned char)(v / 2 - y % 3),
                                             (unsigned char)(v / 2 - 2), (unsigned char)(x % 7 * 30)}
                                     : Pixel{(unsigned char)v, (unsigned char)(v * 3), (unsigned char)(y * 5),
                                             (unsigned char)(x % 7 * 30)};
        }
        lines.push_back(line);
        lines.push_back(line); // the same line again
    }
    for (size_t y = 0; y < lines.size(); ++y)
        ASSERT_EQ(convert(lines[y]), plain.convert(lines[y])) << "line " << y;
}

// Lines like text and graphics: runs of paper and of one colour, of every length around four
// pixels and at every offset, another colour now and then, into another buffer (filled with
// garbage first) and in place; always what the transform itself gives.
TEST_F(ColourTransform, RunsOfPaperAndOneColourMatchThePlainTransform)
{
    Uncached plain(false);
    ASSERT_TRUE(plain.ready());
    const Pixel paper{0, 0, 0, 0}, black{0, 0, 0, 255}, blue{200, 120, 0, 10}, grey{0, 0, 0, 90};
    for (unsigned y = 0; y < 24; ++y) {
        std::vector<Pixel> line;
        const Pixel ink = y % 3 == 0 ? black : y % 3 == 1 ? blue : grey;
        for (unsigned run = 1; line.size() < 400; ++run) {
            line.insert(line.end(), (run + y) % 9 + 1, paper);
            line.insert(line.end(), (run * 3 + y) % 7 + 1, run % 11 == 0 ? grey : ink);
        }
        line.resize(400 - y % 4); // every length modulo four
        const std::vector<Pixel> expected = plain.convert(line);
        std::vector<Pixel> into(line.size(), Pixel{0xAA, 0xAA, 0xAA, 0xAA});
        stage->convert(PixelFormat::Cmyk, line.front().data(), into.front().data(), (unsigned)line.size());
        ASSERT_EQ(into, expected) << "line " << y << ", into another buffer";
        convert(blue); // so that the line is not taken from the one remembered
        ASSERT_EQ(convert(line), expected) << "line " << y << ", in place";
    }
}

// sRGB lines likewise: paper pairs at either parity, repeated pixels and lines, odd lengths, all
// as the device link itself converts them.
TEST_F(ColourTransform, RememberedRgbPixelsMatchTheDisplayLink)
{
    Uncached plain(true);
    ASSERT_TRUE(plain.ready());
    ASSERT_TRUE(stage->prepare(PixelFormat::Rgb));
    for (unsigned y = 0; y < 40; ++y) {
        const size_t width = 301 + y % 2;
        std::vector<unsigned char> line(width * 3);
        for (size_t x = 0; x < width; ++x) {
            const unsigned v = (unsigned)(x / 3 * 37 + y / 4 * 11);
            const bool paper = (x / 5 + y) % 4 == 0;
            line[x * 3] = paper ? 255 : (unsigned char)v;
            line[x * 3 + 1] = paper ? 255 : (unsigned char)(v * 3);
            line[x * 3 + 2] = paper ? 255 : (unsigned char)(y * 5);
            if (y % 5 == 0 && !paper) // near-greys
                line[x * 3] = line[x * 3 + 1] = (unsigned char)(line[x * 3 + 2] + x % 5);
        }
        const std::vector<unsigned char> expected = plain.convert(line.data(), width);
        std::vector<unsigned char> got(width * 4, 0xAA);
        for (int again = 0; again < 2; ++again) {
            stage->convert(PixelFormat::Rgb, line.data(), got.data(), (unsigned)width);
            ASSERT_EQ(got, expected) << "line " << y << (again ? ", repeated" : "");
        }
    }
}

TEST_F(ColourTransform, BlackTextStaysBlackToner)
{
    // Black text prints solid, without holes of the screen: full black toner, no colour under it.
    Pixel p = convert(Pixel{0, 0, 0, 255});
    EXPECT_GE(p[3], 250) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " " << int(p[3]);
    EXPECT_LE(p[0], 10);
    EXPECT_LE(p[1], 10);
    EXPECT_LE(p[2], 10);
}

// Solids print solid and saturated colours stay saturated: the source's primaries and secondaries
// land on the printer's own, each bounded per output channel. The other toners' bounds are in
// device values, which the screens' flat start makes large for little toner (30 prints 1.6 %).
TEST_F(ColourTransform, SolidsAndSecondariesPrintSolid)
{
    struct Case {
        const char* name;
        Pixel in;
        int lo[4], hi[4];
    };
    const Case cases[] = {
        {"black", {0, 0, 0, 255}, {0, 0, 0, 250}, {10, 10, 10, 255}},
        {"four-colour black", {255, 255, 255, 255}, {0, 0, 0, 250}, {10, 10, 10, 255}},
        {"cyan", {255, 0, 0, 0}, {245, 0, 0, 0}, {255, 30, 30, 30}},
        {"magenta", {0, 255, 0, 0}, {0, 245, 0, 0}, {30, 255, 30, 30}},
        {"yellow", {0, 0, 255, 0}, {0, 0, 245, 0}, {30, 30, 255, 30}},
        {"blue", {255, 255, 0, 0}, {235, 235, 0, 0}, {255, 255, 30, 30}},
        {"red", {0, 255, 255, 0}, {0, 235, 235, 0}, {30, 255, 255, 30}},
        {"green", {255, 0, 255, 0}, {235, 0, 235, 0}, {255, 30, 255, 30}},
    };
    for (const Case& c : cases) {
        Pixel out = convert(c.in);
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_GE(out[ch], c.lo[ch]) << c.name << " channel " << ch << ": " << int(out[0]) << " " << int(out[1])
                                         << " " << int(out[2]) << " " << int(out[3]);
            EXPECT_LE(out[ch], c.hi[ch]) << c.name << " channel " << ch << ": " << int(out[0]) << " " << int(out[1])
                                         << " " << int(out[2]) << " " << int(out[3]);
        }
    }
}

// Light, clearly coloured areas (skin, pastels) print without black toner, whose dots would show
// as grain on the pale paper; their grey component goes to C, M and Y.
TEST_F(ColourTransform, LightColoursCarryNoBlackToner)
{
    const Pixel cases[] = {{0, 40, 60, 0}, {0, 60, 80, 0}, {3, 71, 117, 5}, {20, 0, 80, 0}, {60, 20, 0, 0}};
    for (const Pixel& in : cases) {
        Pixel out = convert(in);
        EXPECT_LE(out[3], 2) << int(in[0]) << "," << int(in[1]) << "," << int(in[2]) << "," << int(in[3]) << " -> "
                             << int(out[0]) << " " << int(out[1]) << " " << int(out[2]) << " " << int(out[3]);
    }
}

// Mid-tones keep their colourfulness: the chroma the printer gives them (its A2B of the result)
// against the chroma of the source colour (the source's perceptual A2B, as the transform reads it:
// a version 2 Lab profile, so that no black-point scaling is slipped in).
TEST_F(ColourTransform, MidTonesKeepTheirChroma)
{
    cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
    cmsHPROFILE source = sourceProfile(), printer = printerProfile();
    cmsHTRANSFORM sourceLab = cmsCreateTransform(source, TYPE_CMYK_8, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    cmsHTRANSFORM printerLab =
        cmsCreateTransform(printer, TYPE_CMYK_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(sourceLab, nullptr);
    ASSERT_NE(printerLab, nullptr);
    struct Case {
        const char* name;
        Pixel in;
    };
    const Case cases[] = {{"orange-red 50%", {0, 128, 128, 0}},
                          {"skin", {0, 40, 60, 0}},
                          {"peach", {0, 60, 80, 0}},
                          {"cyan 50%", {128, 0, 0, 0}},
                          {"ochre", {0, 80, 160, 0}},
                          {"teal", {200, 0, 100, 0}},
                          {"lilac", {60, 90, 0, 0}},
                          {"dark red", {0, 255, 255, 128}}};
    for (const Case& c : cases) {
        Pixel out = convert(c.in);
        cmsCIELab src, printed;
        cmsDoTransform(sourceLab, c.in.data(), &src, 1);
        cmsDoTransform(printerLab, out.data(), &printed, 1);
        double ratio = std::hypot(printed.a, printed.b) / std::hypot(src.a, src.b);
        std::printf("%-15s C*ab %5.1f -> %5.1f  ratio %.2f  L* %5.1f -> %5.1f\n", c.name, std::hypot(src.a, src.b),
                    std::hypot(printed.a, printed.b), ratio, src.L, printed.L);
        EXPECT_GE(ratio, 0.8) << c.name;
        EXPECT_LE(ratio, 1.25) << c.name;
    }
    cmsDeleteTransform(sourceLab);
    cmsDeleteTransform(printerLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(source);
    cmsCloseProfile(printer);
}

// The source's neutrals, its black toner ramp, print with black toner alone. (Its C = M = Y
// greys are warm browns in the source, and print as such.)
TEST_F(ColourTransform, GreyRampsStayNeutralOnBlack)
{
    for (int v = 16; v <= 255; v += 16) {
        const Pixel out = convert(Pixel{0, 0, 0, (unsigned char)v});
        EXPECT_LE(std::max({out[0], out[1], out[2]}), 2) << "black " << v;
        EXPECT_GT(out[3], 0) << "black " << v;
    }
}

// Every single-channel ramp of the input never decreases in its own output channel (K for the
// black ramp; for C, M, Y their own toner), and the solids are dominated by their own toner.
TEST_F(ColourTransform, SingleChannelRampsAreMonotoneAndSolidsOwnTheirToner)
{
    for (int ch = 0; ch < 4; ++ch) {
        int previous = -1;
        for (int v = 0; v <= 255; ++v) {
            Pixel in = {0, 0, 0, 0};
            in[ch] = static_cast<unsigned char>(v);
            Pixel out = convert(in);
            EXPECT_GE(out[ch], previous) << "channel " << ch << " at " << v;
            previous = out[ch];
        }
        Pixel solid = {0, 0, 0, 0};
        solid[ch] = 255;
        Pixel out = convert(solid);
        for (int other = 0; other < 4; ++other) {
            if (other != ch) {
                EXPECT_GT(out[ch], 8 * out[other]) << "solid " << ch;
            }
        }
    }
}

TEST_F(ColourTransform, TotalInkStaysWithin300Percent)
{
    std::vector<Pixel> grid;
    for (int c = 0; c <= 255; c += 15)
        for (int m = 0; m <= 255; m += 15)
            for (int y = 0; y <= 255; y += 15)
                for (int k = 0; k <= 255; k += 15)
                    grid.push_back({(unsigned char)c, (unsigned char)m, (unsigned char)y, (unsigned char)k});
    int worst = 0;
    for (const Pixel& p : convert(grid))
        worst = std::max(worst, p[0] + p[1] + p[2] + p[3]);
    std::printf("largest ink sum over %zu inputs: %d\n", grid.size(), worst);
    EXPECT_LE(worst, 765);
}

} // namespace
