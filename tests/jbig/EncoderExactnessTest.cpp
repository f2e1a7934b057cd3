// Our encoder against JBIG-KIT, the reference codec: for the same bitmap and profile the
// bytes must be identical, and JBIG-KIT must decode them to the bitmap.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/jbig/EncoderSink.h"

using namespace jbigtest;

namespace {

// The bitmap is held as a function, so cases() builds only small closures; the test body calls
// make when it reaches the case and frees the bitmap before the next one.
struct Case {
    std::string name;
    std::function<Bitmap()> make;
    uint32_t stripeHeight = 256;
    Feed feed;
};

Bitmap blank(uint32_t width, uint32_t height)
{
    return Bitmap(width, height);
}

Bitmap pixelsAt(uint32_t width, uint32_t height, std::vector<std::pair<uint32_t, uint32_t>> points)
{
    Bitmap bitmap(width, height);
    for (auto [x, y] : points)
        bitmap.set(x, y);
    return bitmap;
}

// Needs a width and height of at least 1, because width - 1 on 0 would wrap to 0xFFFFFFFF. Small
// sizes make points coincide: with width 1, the left and right corners are both x = 0.
Bitmap corners(uint32_t width, uint32_t height)
{
    return pixelsAt(width, height,
                    {{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}, {width / 2, height / 2}});
}

// Vertical stripes, checkerboards and a diagonal line pattern repeating every few lines.
Bitmap periodic(uint32_t width, uint32_t height, uint32_t period)
{
    Bitmap bitmap(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (((x / period) + (y / period)) % 2 == 0 || (x + 2 * y) % (3 * period + 1) == 0)
                bitmap.set(x, y);
    return bitmap;
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    auto add = [&](std::string name, std::function<Bitmap()> make, uint32_t stripeHeight = 256, Feed feed = Feed()) {
        all.push_back({std::move(name), std::move(make), stripeHeight, std::move(feed)});
    };
    add("blank 4960x256", [] { return blank(4960, 256); });
    // 300 lines at the default stripe height of 256 make a full stripe and a second one of 44
    // lines.
    add("blank 19840x300", [] { return blank(19840, 300); });
    add("blank 37x1", [] { return blank(37, 1); });
    // Widths 1 to 5 lie within the five leading pixels, 37 is those plus exactly one group of 32,
    // and 40 leaves a last group of 3. 63, 64 and 65 lie on either side of a 64-bit word of the
    // internal line.
    for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 37u, 40u, 63u, 64u, 65u, 128u, 19840u}) {
        add("corners w" + std::to_string(width), [width] { return corners(width, 70); });
        add("random 0.3 w" + std::to_string(width), [width] { return randomBitmap(width, 40, 0.3, width); });
    }
    // Height 0 must give a header with no stripe. 255, 256 and 257 surround the stripe height, so
    // 257 leaves a second stripe of a single line.
    for (uint32_t height : {0u, 1u, 255u, 256u, 257u, 300u}) {
        add("random h" + std::to_string(height), [height] { return randomBitmap(200, height, 0.2, 100 + height); });
        add("blank h" + std::to_string(height), [height] { return blank(200, height); });
    }
    for (double density : {0.001, 0.02, 0.1, 0.5, 0.8, 0.98}) {
        add("random density " + std::to_string(density),
            [density] { return randomBitmap(1000, 300, density, static_cast<uint32_t>(density * 1000) + 7); });
    }
    // Typical prediction: runs of identical lines, a blank first line, a line equal to the
    // one above but with a different checksum is impossible, equal checksums of different lines.
    add("repeated lines", [] {
        Bitmap bitmap = randomBitmap(300, 40, 0.3, 5);
        for (uint32_t y = 10; y < 30; ++y)
            memcpy(bitmap.line(y), bitmap.line(9), bitmap.stride());
        return bitmap;
    });
    add("equal checksums, different lines", [] {
        Bitmap bitmap(128, 6);
        bitmap.line(0)[3] = 1; // 0x00000001 in the first 32-bit group
        bitmap.line(1)[7] = 1; // the same sum from the second group
        bitmap.line(2)[7] = 1;
        bitmap.line(4)[11] = 1;
        return bitmap;
    });
    for (uint32_t period : {1u, 2u, 3u, 4u, 8u, 13u}) {
        add("periodic " + std::to_string(period), [period] { return periodic(777, 90, period); });
    }
    add("halftoned photo 1 bit", [] { return halftonedPhoto(1200, 256, 1); });
    add("halftoned photo 2 bit", [] { return halftonedPhoto(600, 256, 2); });
    add("halftoned photo 4 bit", [] { return halftonedPhoto(300, 256, 4); });
    add("text", [] { return textLike(2000, 256, 3); });
    add(
        "stripe height 1", [] { return randomBitmap(100, 5, 0.4, 9); }, 1);
    // 50 lines make seven full stripes and one of a single line, while the 300 lines of the next
    // case fill three stripes of 100 exactly.
    add(
        "stripe height 7", [] { return randomBitmap(100, 50, 0.1, 10); }, 7);
    add(
        "stripe height 100", [] { return randomBitmap(100, 300, 0.3, 11); }, 100);

    // Only blank bitmaps may be used with this feed: the encoder gets no pixels, while JBIG-KIT
    // encodes the bitmap itself.
    Feed nullLines;
    nullLines.nullLines = true;
    add(
        "null line pointer 800x300", [] { return blank(800, 300); }, 256, nullLines);
    add(
        "null line pointer 19840x1", [] { return blank(19840, 1); }, 256, nullLines);
    // 600 lines cover three stripes, and calls need not end where stripes do: with 257 per call,
    // the first call runs one line into the second stripe and the third brings the last 86 lines.
    for (uint32_t perCall : {1u, 3u, 100u, 255u, 257u}) {
        Feed feed;
        feed.linesPerCall = perCall;
        add(
            "split " + std::to_string(perCall) + " lines per call", [] { return randomBitmap(333, 600, 0.15, 12); },
            256, feed);
    }
    // Even the 20-byte header does not fit in one of these buffers; with 7 bytes it needs three.
    for (uint32_t grant = 1; grant <= 7; ++grant) {
        Feed feed;
        feed.grants = {grant};
        add(
            "grants of " + std::to_string(grant), [] { return randomBitmap(130, 300, 0.3, 13); }, 256, feed);
    }
    Feed mixed;
    mixed.grants = {0, 1, 5, 0, 0, 20, 2, 3};
    mixed.linesPerCall = 17;
    add(
        "grants mixed with empty ones", [] { return randomBitmap(500, 270, 0.4, 14); }, 256, mixed);
    return all;
}

// The parameter is the encoder's options word: 0 codes with typical prediction, 1 without.
class EncoderExactness : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EncoderExactness, SameBytesAsJbigKitAndDecodesToTheBitmap)
{
    const uint32_t options = GetParam();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bitmap bitmap = c.make();
        const std::vector<uint8_t> ours = ourEncode(bitmap, options, c.stripeHeight, c.feed);
        // JBIG-KIT's flag has the opposite sense to the options word, hence options == 0. The
        // ASSERTs below leave the test body, so the first case with different bytes ends the run
        // for that options value.
        const std::vector<uint8_t> kit = kitEncode(bitmap, options == 0, c.stripeHeight);
        ASSERT_EQ(ours.size(), kit.size());
        ASSERT_TRUE(ours == kit);
        ASSERT_GE(ours.size(), 20u);
        // Byte 19 is the last of the header; its 0x08 bit is set just when typical prediction is
        // on.
        EXPECT_EQ(ours[19], options == 0 ? 0x48 : 0x40);
        if (bitmap.height == 0) {
            EXPECT_EQ(ours.size(), 20u);
            continue;
        }
        for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{100}}) {
            Bitmap decoded;
            ASSERT_TRUE(kitDecode(ours, piece, &decoded)) << "piece " << piece;
            EXPECT_EQ(decoded.width, bitmap.width);
            EXPECT_EQ(decoded.height, bitmap.height);
            EXPECT_TRUE(decoded.bits == bitmap.bits) << "piece " << piece;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Options, EncoderExactness, ::testing::Values(0u, 1u), [](const auto& info) {
    return info.param == 0 ? std::string("TypicalPrediction") : std::string("NoTypicalPrediction");
});

// Random data at scale: many carries, pending 0xFF bytes and escaped 0xFF bytes.
TEST(EncoderExactnessAtScale, RandomBitmapsOverAMegabyteOfOutput)
{
    size_t produced = 0;
    uint32_t seed = 1000;
    // The seed advances with each bitmap, so the repeated density 0.5 gives different pixels each
    // time.
    for (double density : {0.5, 0.5, 0.35, 0.2, 0.5, 0.08, 0.5}) {
        const Bitmap bitmap = randomBitmap(1984, 600, density, seed++);
        for (uint32_t options : {0u, 1u}) {
            const std::vector<uint8_t> ours = ourEncode(bitmap, options, 256);
            ASSERT_TRUE(ours == kitEncode(bitmap, options == 0, 256)) << "seed " << seed << " options " << options;
            produced += ours.size();
            Bitmap decoded;
            ASSERT_TRUE(kitDecode(ours, 0, &decoded));
            EXPECT_TRUE(decoded.bits == bitmap.bits);
        }
    }
    // A raw bitmap takes 1984 * 600 / 8 = 148800 bytes, and random pixels at density 0.5 hardly
    // compress. Four such bitmaps under two options come to about 1.19 million bytes, above the
    // 1048576 required here.
    EXPECT_GT(produced, size_t{1} << 20);
}

TEST(EncoderImages, TwoImagesThroughOneEncoderEachMatchTheirOwnEntity)
{
    for (uint32_t options : {0u, 1u}) {
        const Bitmap first = randomBitmap(640, 300, 0.3, 21);
        const Bitmap second = halftonedPhoto(100, 77, 2); // narrower, fresh context states
        Sink sink;
        JbigEncoder* encoder = jbigEncoderCreate(640, options, Sink::callback, &sink);
        ASSERT_NE(encoder, nullptr);
        const std::vector<uint8_t> a = encodeImage(encoder, &sink, first, 256, Feed());
        const std::vector<uint8_t> b = encodeImage(encoder, &sink, second, 256, Feed());
        // Coding the first image again after a narrower one shows that neither context states nor
        // line contents carry over.
        const std::vector<uint8_t> c = encodeImage(encoder, &sink, first, 256, Feed());
        jbigEncoderDestroy(encoder);
        EXPECT_TRUE(a == kitEncode(first, options == 0, 256));
        EXPECT_TRUE(b == kitEncode(second, options == 0, 256));
        EXPECT_TRUE(c == a);
    }
}

TEST(EncoderImages, NullLinePointerCodesTheSameAsZeroLines)
{
    for (uint32_t options : {0u, 1u}) {
        const Bitmap zeros(800, 300);
        Feed nullLines;
        nullLines.nullLines = true;
        nullLines.linesPerCall = 100;
        EXPECT_TRUE(ourEncode(zeros, options, 256, nullLines) == ourEncode(zeros, options, 256));
    }
}

size_t markers(const std::vector<uint8_t>& bytes)
{
    size_t count = 0;
    // Starts after the 20 header bytes, which could hold the same pair by chance. In coded data
    // 0xFF is followed by a 0x00 escape, so 0xFF 0x02 appears only where a stripe ends.
    for (size_t i = 20; i + 1 < bytes.size(); ++i)
        count += bytes[i] == 0xFF && bytes[i + 1] == 0x02;
    return count;
}

// A stripe closes as soon as its last line is coded: with one-byte buffers everything but
// the last byte written has reached the callback when the call returns.
TEST(EncoderImages, StripeEndsWithItsLastLineNotAtImageEnd)
{
    for (uint32_t height : {256u, 300u}) {
        const Bitmap bitmap = randomBitmap(800, height, 0.2, height);
        Sink sink;
        sink.grants = {1};
        JbigEncoder* encoder = jbigEncoderCreate(800, 1, Sink::callback, &sink);
        ASSERT_NE(encoder, nullptr);
        const JbigImageSize size = {800, height};
        jbigImageBegin(encoder, &size, 256);
        jbigImageAddLines(encoder, bitmap.bits.data(), height, bitmap.stride());
        std::vector<uint8_t> seen = sink.out;
        seen.push_back(sink.buffer[0]); // the byte still in the encoder's one-byte buffer
        // For height 300 the remaining 44 lines are still in an open stripe, so only the first
        // marker has been written.
        EXPECT_EQ(markers(seen), 1u) << height;
        if (height == 256) {
            EXPECT_EQ(seen.back(), 0x02);
        }
        jbigImageEnd(encoder);
        jbigEncoderDestroy(encoder);
        // Ending the image closes the open stripe of height 300, but must not add a second marker
        // at height 256, whose stripe is already closed.
        EXPECT_EQ(markers(sink.out), height == 256 ? 1u : 2u);
        EXPECT_TRUE(sink.out == kitEncode(bitmap, false, 256));
    }
}

TEST(EncoderImages, ImageWiderThanTheBuffersIsRefused)
{
    Sink sink;
    JbigEncoder* encoder = jbigEncoderCreate(64, 1, Sink::callback, &sink);
    ASSERT_NE(encoder, nullptr);
    const Bitmap wide = randomBitmap(65, 3, 0.5, 1);
    const JbigImageSize size = {wide.width, wide.height};
    EXPECT_NE(jbigImageBegin(encoder, &size, 256), 0);
    // After the refused begin no image is open, so adding lines must fail too, and ending must
    // write nothing.
    EXPECT_NE(jbigImageAddLines(encoder, wide.bits.data(), 3, wide.stride()), 0);
    jbigImageEnd(encoder);
    EXPECT_TRUE(sink.out.empty());
    // The encoder is still good for an image that fits.
    const Bitmap fits = randomBitmap(64, 3, 0.5, 2);
    EXPECT_TRUE(encodeImage(encoder, &sink, fits, 256, Feed()) == kitEncode(fits, false, 256));
    jbigEncoderDestroy(encoder);
}

} // namespace
