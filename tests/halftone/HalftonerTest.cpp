// Screen-set selection by depth and mode, and the split of chunky lines into plane lines.
#include "halftone/Halftoner.h"

#include "halftone/BuiltinScreens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds Halftoner objects for supported and unsupported depths and checks which screens they
// hold, what they refuse and how halftoneChunkyScanlineToPlanar spreads an interleaved line over
// the planes. The expected plane bytes come from calling processScanline directly, so these tests
// cover the choice of screen, offset and step rather than the dot patterns. Output buffers start
// as 0xEE, so a write where none is allowed shows as a changed byte.
TEST(Halftoner, LoadsTheSetOfEachDepthAndMode)
{
    for (int depth : {1, 2, 4})
        for (bool colour : {true, false}) {
            SCOPED_TRACE(::testing::Message() << depth << " bits, " << (colour ? "colour" : "black only"));
            Halftoner h(depth, colour);
            EXPECT_TRUE(h.hasScreens(colour ? 4 : 1));
            EXPECT_EQ(h.outputDepth, depth);
            for (int i = 0; i < 4; ++i) {
                // Slots run in the order C, M, Y, K: at depth 2 a colour set has KARVELM2_Mac.bin
                // in slot 1, while a black-only set has KARVELK2_Mac.bin in all four.
                const char plane = colour ? "CMYK"[i] : 'K';
                EXPECT_EQ(h.screenList[i], std::string("KARVEL") + plane + std::to_string(depth) + "_Mac.bin") << i;
                ASSERT_NE(h.screens[i], nullptr) << i;
                EXPECT_TRUE(h.screens[i]->loaded()) << i;
            }
            // Black-only sets load the black screen four times, as separate screens.
            EXPECT_NE(h.screens[0], h.screens[3]);
            // Loading again gives the same set.
            EXPECT_TRUE(h.loadScreenSet(depth, colour));
            EXPECT_EQ(h.outputDepth, depth);
        }
}

TEST(Halftoner, RefusesOtherDepthsAndThenEveryLine)
{
    for (int depth : {0, 3, 8, -1, 16})
        for (bool colour : {true, false}) {
            SCOPED_TRACE(::testing::Message() << depth << " bits, " << (colour ? "colour" : "black only"));
            Halftoner h(depth, colour);
            EXPECT_EQ(h.problem(), "no screens for " + std::to_string(depth) + " bits per pixel");
            for (HalftoneScreen* s : h.screens)
                EXPECT_EQ(s, nullptr);
            EXPECT_FALSE(h.hasScreens(4));
            EXPECT_FALSE(h.hasScreens(1));
            std::vector<unsigned char> in(16, 128), plane(8, 0xEE);
            // All four planes point at one buffer, so a write to any of them shows in a single
            // comparison.
            unsigned char* planes[4] = {plane.data(), plane.data(), plane.data(), plane.data()};
            EXPECT_FALSE(h.halftoneChunkyScanlineToPlanar(in.data(), 4, 0, planes, 4));
            EXPECT_FALSE(h.halftoneChunkyScanlineToPlanar(in.data(), 4, 0, planes, 1));
            EXPECT_EQ(plane, std::vector<unsigned char>(8, 0xEE));
        }
}

TEST(Halftoner, ParameterChecks)
{
    // This set loads, and each case below spoils one argument only, so a refusal can be traced to
    // that argument.
    Halftoner h(4, true);
    EXPECT_EQ(h.problem(), "");
    std::vector<unsigned char> in(64, 128), plane(64, 0xEE);
    unsigned char* planes[4] = {plane.data(), plane.data(), plane.data(), plane.data()};
    struct Case {
        const unsigned char* input;
        int width;
        unsigned char* const* out;
        int channels;
        const char* what;
    } cases[] = {
        {nullptr, 4, planes, 4, "no input"},          {in.data(), 0, planes, 4, "width 0"},
        {in.data(), -1, planes, 4, "negative width"}, {in.data(), 4, planes, 3, "three channels"},
        {in.data(), 4, planes, 2, "two channels"},    {in.data(), 4, nullptr, 4, "no planes"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(h.halftoneChunkyScanlineToPlanar(c.input, c.width, 0, c.out, c.channels)) << c.what;
        EXPECT_EQ(plane, std::vector<unsigned char>(64, 0xEE)) << c.what;
    }
    // The same buffers with valid arguments must succeed, which shows that the refusals did not
    // come from the set-up.
    EXPECT_TRUE(h.halftoneChunkyScanlineToPlanar(in.data(), 4, 0, planes, 4));
}

// Input bytes that differ per pixel and per channel, so a wrong offset or step shows.
std::vector<unsigned char> pattern(size_t n)
{
    std::vector<unsigned char> v(n);
    // Neighbouring bytes differ by 89, or by 102 where i reaches a multiple of 7, modulo 256; the
    // values begin 0, 89, 178.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 89 + i / 7 * 13) & 0xFF);
    return v;
}

TEST(Halftoner, ChunkyInputGoesToItsPlanes)
{
    for (int depth : {1, 2, 4}) {
        const std::string set = std::to_string(depth) + " bits";
        Halftoner h(depth, true);
        const int width = 203, line = 77;
        // 203 pixels end inside a byte at every depth tested: 26, 51 and 102 bytes for 1, 2 and 4
        // bits.
        const int bytes = (width * h.outputDepth + 7) / 8;
        std::vector<unsigned char> in = pattern(width * 4);
        // One byte more than the line needs, to catch a write past its end.
        std::vector<std::vector<unsigned char>> out(4, std::vector<unsigned char>(bytes + 1, 0xEE));
        unsigned char* planes[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
        ASSERT_TRUE(h.halftoneChunkyScanlineToPlanar(in.data(), width, line, planes, 4)) << set;
        for (int i = 0; i < 4; ++i) {
            // Carries the same extra 0xEE byte, so the comparison below covers the guard as well
            // as the line.
            std::vector<unsigned char> want(bytes + 1, 0xEE);
            // Plane i starts at byte i and steps by 4, so plane 2 reads bytes 2, 6, 10 and so on.
            ASSERT_TRUE(h.screens[i]->processScanline(in.data() + i, width, 4, line, want.data(), h.outputDepth));
            EXPECT_EQ(out[i], want) << set << " plane " << i;
        }
        // Each plane really comes from its own channel's bytes: swapping channels changes it.
        EXPECT_NE(out[0], out[1]) << set;
    }
}

TEST(Halftoner, OneChannelUsesTheBlackScreenAndPlaneZeroOnly)
{
    // A gray line goes through the black screen of either set.
    const struct {
        int depth;
        bool colour;
    } sets[] = {{1, false}, {2, true}, {4, false}};
    for (const auto& s : sets) {
        const std::string set = std::to_string(s.depth) + (s.colour ? " bits colour" : " bits black only");
        Halftoner h(s.depth, s.colour);
        const int width = 150, line = 5;
        const int bytes = (width * h.outputDepth + 7) / 8;
        std::vector<unsigned char> in = pattern(width);
        std::vector<unsigned char> p0(bytes, 0xEE), p1(bytes, 0xEE);
        // With one channel only plane 0 is written, so planes 2 and 3 can be null; plane 1 has a
        // real buffer to show that it stays untouched.
        unsigned char* planes[4] = {p0.data(), p1.data(), nullptr, nullptr};
        ASSERT_TRUE(h.halftoneChunkyScanlineToPlanar(in.data(), width, line, planes, 1)) << set;
        std::vector<unsigned char> want(bytes);
        const std::string blackName = std::string("KARVELK") + std::to_string(h.outputDepth) + "_Mac.bin";
        // The black screen is loaded here by name instead of taken from h.screens, so picking the
        // wrong slot would show. In a colour set black is in slot 3, not in slot 0 where the
        // output goes.
        const BuiltinScreenFile* file = findBuiltinScreen(blackName.c_str());
        ASSERT_NE(file, nullptr);
        HalftoneScreen black(file->bytes, file->size);
        // Step 1, since a gray line has one byte for each pixel.
        ASSERT_TRUE(black.processScanline(in.data(), width, 1, line, want.data(), h.outputDepth));
        EXPECT_EQ(p0, want) << set;
        EXPECT_EQ(p1, std::vector<unsigned char>(bytes, 0xEE)) << set;
    }
}

} // namespace
