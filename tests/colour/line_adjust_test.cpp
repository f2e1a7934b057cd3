// Toner saving, gray reproduction and mirroring on the page's line buffer, sized by the real
// allocRasterBuffer from a page header.
#include "filter/RasterFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class LineStage : public RasterFilter {
public:
    // A page of the given width; 4 or 1 bytes per pixel. The buffer starts zeroed, as in run.
    void page(unsigned width, unsigned channels)
    {
        deallocRasterBuffer();
        cupsPageHeader = {};
        cupsPageHeader.cupsWidth = width;
        cupsPageHeader.cupsBitsPerColor = 8;
        cupsPageHeader.cupsBitsPerPixel = 8 * channels;
        bytesPerPixel = channels;
        ASSERT_TRUE(allocRasterBuffer());
        std::memset(rasterBuffer, 0, rasterByteCount);
    }
    void set(const std::vector<unsigned char>& bytes) { std::memcpy(rasterBuffer, bytes.data(), bytes.size()); }
    std::vector<unsigned char> line() const { return {rasterBuffer, rasterBuffer + rasterByteCount}; }
    void saveToner(float degree)
    {
        doTonerSave = true;
        tonerSaveDegree = degree;
    }
};

TEST(GrayReproduction, MovesEqualCMYToBlack)
{
    struct Case {
        std::vector<unsigned char> in, out;
    };
    const Case cases[] = {
        {{40, 40, 40, 100}, {0, 0, 0, 140}},
        {{200, 200, 200, 100}, {0, 0, 0, 255}},
        {{40, 40, 41, 0}, {40, 40, 41, 0}},
        {{0, 0, 0, 50}, {0, 0, 0, 50}},
        {{255, 255, 255, 255}, {0, 0, 0, 255}},
        {{1, 1, 1, 0}, {0, 0, 0, 1}},
        {{9, 7, 9, 3}, {9, 7, 9, 3}},
    };
    LineStage s;
    for (const Case& c : cases) {
        s.page(1, 4); // padded to 2 pixels; the padding pixel stays paper
        s.set(c.in);
        s.doGrayReproduction();
        std::vector<unsigned char> expected = c.out;
        expected.resize(8, 0);
        EXPECT_EQ(s.line(), expected) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]);
    }
}

TEST(TonerSaving, ScalesEveryByteAndTruncates)
{
    struct Case {
        float degree;
        unsigned char in, out;
    };
    const Case cases[] = {{0.75f, 255, 191}, {0.75f, 1, 0}, {0.75f, 4, 3}, {0.5f, 255, 127},
                          {0.5f, 3, 1},      {0.5f, 1, 0},  {1.0f, 255, 255}, {1.0f, 17, 17}};
    LineStage s;
    for (const Case& c : cases) {
        s.saveToner(c.degree);
        s.page(3, 4); // 4 pixels: 16 bytes, the last 4 padding
        s.set(std::vector<unsigned char>(16, c.in));
        s.tonerSaving();
        EXPECT_EQ(s.line(), std::vector<unsigned char>(16, c.out)) << c.degree << " x " << int(c.in);
    }
}

// Toner saving runs before gray reproduction, so the halved grey moves to black halved.
TEST(LineAdjustments, TonerSavingThenGrayReproduction)
{
    LineStage s;
    s.saveToner(0.5f);
    s.page(2, 4);
    s.set({80, 80, 80, 0, 80, 80, 80, 200});
    s.tonerSaving();
    EXPECT_EQ(s.line(), (std::vector<unsigned char>{40, 40, 40, 0, 40, 40, 40, 100}));
    s.doGrayReproduction();
    EXPECT_EQ(s.line(), (std::vector<unsigned char>{0, 0, 0, 40, 0, 0, 0, 140}));
}

TEST(Mirroring, Black8BitLines)
{
    LineStage s;
    s.page(4, 1);
    s.set({1, 2, 3, 4});
    s.mirrorRaster8();
    EXPECT_EQ(s.line(), (std::vector<unsigned char>{4, 3, 2, 1}));

    // Odd width: the padding pixel ends up in front of the line's first pixel.
    s.page(3, 1);
    s.set({'a', 'b', 'c'});
    s.mirrorRaster8();
    EXPECT_EQ(s.line(), (std::vector<unsigned char>{0, 'c', 'b', 'a'}));
    s.mirrorRaster8();
    EXPECT_EQ(s.line(), (std::vector<unsigned char>{'a', 'b', 'c', 0}));
}

TEST(Mirroring, CMYKLinesKeepEachPixelWhole)
{
    LineStage s;
    s.page(3, 4);
    s.set({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    s.mirrorRaster32();
    EXPECT_EQ(s.line(), (std::vector<unsigned char>{0, 0, 0, 0, 9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}));

    // A long even line comes back to itself after two mirrors, and its first pixel moves to the end.
    s.page(4960, 4);
    std::vector<unsigned char> original(4960 * 4);
    for (size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<unsigned char>(i * 7 + i / 4);
    s.set(original);
    s.mirrorRaster32();
    std::vector<unsigned char> once = s.line();
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 4, once.end() - 4));
    s.mirrorRaster32();
    EXPECT_EQ(s.line(), original);
}

} // namespace
