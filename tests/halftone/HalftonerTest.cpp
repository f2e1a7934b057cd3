// Screen-set selection by name and the split of chunky lines into plane lines.
#include "halftone/Halftoner.h"

#include "halftone/BuiltinScreens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* const kPapers[] = {"Bond",    "Cardstock",     "Color", "Envelope",   "Labels",     "Letterhead",
                               "Plain90", "PlainRecycled", "Plain", "Preprinted", "Prepunched", "Recycled",
                               "Thick160", "Thick",        "Thin",  "Thinner"};

struct Expected {
    const char* quality;
    int depth;
    const char* digit;
};
const Expected kQualities[] = {{"Fast", 1, "1"}, {"Standard", 2, "2"}, {"Fine", 4, "4"}};

std::string flipCase(std::string s, bool upper)
{
    for (char& c : s)
        c = upper ? static_cast<char>(toupper(c)) : static_cast<char>(tolower(c));
    return s;
}

TEST(Halftoner, AcceptsAllNinetySixNamesInAnyCase)
{
    int accepted = 0;
    for (const Expected& q : kQualities)
        for (const char* paper : kPapers)
            for (const char* mode : {"Color", "Mono"}) {
                const std::string name = std::string(q.quality) + paper + mode;
                const std::string spelled = accepted % 3 == 0 ? name : flipCase(name, accepted % 3 == 1);
                CHalftoner h(spelled);
                ASSERT_TRUE(h.loadScreenSet()) << spelled;
                EXPECT_EQ(h.outputDepth, q.depth) << spelled;
                for (int i = 0; i < 4; ++i) {
                    const char* plane = std::string(mode) == "Mono" ? "K" : &"CMYK"[i];
                    EXPECT_EQ(h.screenList[i], std::string("KARVEL") + plane[0] + q.digit + "_Mac.bin") << spelled;
                    ASSERT_NE(h.screens[i], nullptr) << spelled;
                    EXPECT_TRUE(h.screens[i]->loaded()) << spelled;
                }
                // Mono sets load the black screen four times, as separate screens.
                EXPECT_NE(h.screens[0], h.screens[3]);
                ++accepted;
            }
    EXPECT_EQ(accepted, 96);
}

TEST(Halftoner, RefusesOtherNamesAndThenEveryLine)
{
    const char* refused[] = {"FastTransparencyColor", "UltraPlainColor", "FastPlain", "FastPlainColour",
                             "FastPlainColorMono",    "PlainFastColor",  "",          "FastPlain90Color "};
    for (const char* name : refused) {
        testing::internal::CaptureStderr();
        CHalftoner h(name);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot find out the screen file!!\n") << name;
        for (CHalftoneScreen* s : h.screens)
            EXPECT_EQ(s, nullptr) << name;
        std::vector<unsigned char> in(16, 128), plane(8, 0xEE);
        unsigned char* planes[4] = {plane.data(), plane.data(), plane.data(), plane.data()};
        EXPECT_FALSE(h.halftoneChunkyScanlineToPlanar(in.data(), 4, 0, planes, 4)) << name;
        EXPECT_FALSE(h.halftoneChunkyScanlineToPlanar(in.data(), 4, 0, planes, 1)) << name;
        EXPECT_EQ(plane, std::vector<unsigned char>(8, 0xEE)) << name;
    }
}

TEST(Halftoner, ParameterChecksInOrder)
{
    CHalftoner h("FineBondColor");
    std::vector<unsigned char> in(64, 128), plane(64, 0xEE);
    unsigned char* planes[4] = {plane.data(), plane.data(), plane.data(), plane.data()};
    struct Case {
        const unsigned char* input;
        int width;
        unsigned char* const* out;
        int channels;
        const char* message;
    } cases[] = {
        {nullptr, 0, nullptr, 3, "DEBUG: inputBuffer is nil\n"},
        {in.data(), 0, nullptr, 3, "DEBUG: width must be at least 1\n"},
        {in.data(), -1, planes, 4, "DEBUG: width must be at least 1\n"},
        {in.data(), 4, nullptr, 3, "DEBUG: outputChannels is wrong - is 3 should be 1 or 4\n"},
        {in.data(), 4, planes, 2, "DEBUG: outputChannels is wrong - is 2 should be 1 or 4\n"},
        {in.data(), 4, nullptr, 4, "DEBUG: outputPlanes is nil\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(h.halftoneChunkyScanlineToPlanar(c.input, c.width, 0, c.out, c.channels)) << c.message;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(plane, std::vector<unsigned char>(64, 0xEE)) << c.message;
    }
}

// Input bytes that differ per pixel and per channel, so a wrong offset or step shows.
std::vector<unsigned char> pattern(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 89 + i / 7 * 13) & 0xFF);
    return v;
}

TEST(Halftoner, ChunkyInputGoesToItsPlanes)
{
    for (const char* set : {"FastPlainColor", "StandardThickColor", "FineLabelsColor"}) {
        CHalftoner h(set);
        const int width = 203, line = 77;
        const int bytes = (width * h.outputDepth + 7) / 8;
        std::vector<unsigned char> in = pattern(width * 4);
        std::vector<std::vector<unsigned char>> out(4, std::vector<unsigned char>(bytes + 1, 0xEE));
        unsigned char* planes[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
        ASSERT_TRUE(h.halftoneChunkyScanlineToPlanar(in.data(), width, line, planes, 4)) << set;
        for (int i = 0; i < 4; ++i) {
            std::vector<unsigned char> want(bytes + 1, 0xEE);
            ASSERT_TRUE(h.screens[i]->processScanline(in.data() + i, width, 4, line, want.data(), h.outputDepth));
            EXPECT_EQ(out[i], want) << set << " plane " << i;
        }
        // Each plane really comes from its own channel's bytes: swapping channels changes it.
        EXPECT_NE(out[0], out[1]) << set;
    }
}

TEST(Halftoner, OneChannelUsesTheBlackScreenAndPlaneZeroOnly)
{
    for (const char* set : {"FastPlainMono", "StandardPlainColor", "FinePlainMono"}) {
        CHalftoner h(set);
        const int width = 150, line = 5;
        const int bytes = (width * h.outputDepth + 7) / 8;
        std::vector<unsigned char> in = pattern(width);
        std::vector<unsigned char> p0(bytes, 0xEE), p1(bytes, 0xEE);
        unsigned char* planes[4] = {p0.data(), p1.data(), nullptr, nullptr};
        ASSERT_TRUE(h.halftoneChunkyScanlineToPlanar(in.data(), width, line, planes, 1)) << set;
        std::vector<unsigned char> want(bytes);
        const std::string blackName = std::string("KARVELK") + std::to_string(h.outputDepth) + "_Mac.bin";
        const BuiltinScreenFile* file = findBuiltinScreen(blackName.c_str());
        ASSERT_NE(file, nullptr);
        CHalftoneScreen black(file->bytes, file->size);
        ASSERT_TRUE(black.processScanline(in.data(), width, 1, line, want.data(), h.outputDepth));
        EXPECT_EQ(p0, want) << set;
        EXPECT_EQ(p1, std::vector<unsigned char>(bytes, 0xEE)) << set;
    }
}

} // namespace
