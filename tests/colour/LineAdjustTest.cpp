// Toner saving and mirroring on a converted line, sized as the pipeline
// sizes it: the page width rounded up to an even number of pixels, the padding pixel paper.
#include "colour/ColourStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A page's line buffer, zeroed as the pipeline makes it; 4 or 1 bytes per pixel.
struct Line {
    Line(unsigned width, unsigned channels) : pixels((width + 1) & ~1u), channels(channels), bytes(pixels * channels, 0)
    {
    }
    void set(const std::vector<unsigned char>& in) { std::memcpy(bytes.data(), in.data(), in.size()); }
    void saveToner(float factor) { ColourStage::saveToner(bytes.data(), (uint32_t)bytes.size(), factor); }
    void mirror() { ColourStage::mirror(bytes.data(), pixels, channels); }

    uint32_t pixels;
    uint32_t channels;
    std::vector<unsigned char> bytes;
};

TEST(TonerSaving, ScalesEveryByteAndTruncates)
{
    struct Case {
        float factor;
        unsigned char in, out;
    };
    const Case cases[] = {{0.75f, 255, 191}, {0.75f, 1, 0}, {0.75f, 4, 3},    {0.5f, 255, 127},
                          {0.5f, 3, 1},      {0.5f, 1, 0},  {1.0f, 255, 255}, {1.0f, 17, 17}};
    for (const Case& c : cases) {
        Line line(3, 4); // 4 pixels: 16 bytes, the last 4 padding
        line.set(std::vector<unsigned char>(16, c.in));
        line.saveToner(c.factor);
        EXPECT_EQ(line.bytes, std::vector<unsigned char>(16, c.out)) << c.factor << " x " << int(c.in);
    }
}

TEST(Mirroring, Black8BitLines)
{
    Line even(4, 1);
    even.set({1, 2, 3, 4});
    even.mirror();
    EXPECT_EQ(even.bytes, (std::vector<unsigned char>{4, 3, 2, 1}));

    // Odd width: the padding pixel ends up in front of the line's first pixel.
    Line odd(3, 1);
    odd.set({'a', 'b', 'c'});
    odd.mirror();
    EXPECT_EQ(odd.bytes, (std::vector<unsigned char>{0, 'c', 'b', 'a'}));
    odd.mirror();
    EXPECT_EQ(odd.bytes, (std::vector<unsigned char>{'a', 'b', 'c', 0}));
}

TEST(Mirroring, CMYKLinesKeepEachPixelWhole)
{
    Line odd(3, 4);
    odd.set({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    odd.mirror();
    EXPECT_EQ(odd.bytes, (std::vector<unsigned char>{0, 0, 0, 0, 9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}));

    // A long even line comes back to itself after two mirrors, and its first pixel moves to the end.
    Line wide(4960, 4);
    std::vector<unsigned char> original(4960 * 4);
    for (size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<unsigned char>(i * 7 + i / 4);
    wide.set(original);
    wide.mirror();
    const std::vector<unsigned char> once = wide.bytes;
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 4, once.end() - 4));
    EXPECT_TRUE(std::equal(original.end() - 4, original.end(), once.begin()));
    wide.mirror();
    EXPECT_EQ(wide.bytes, original);
}

} // namespace
