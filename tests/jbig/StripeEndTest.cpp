// The end of a stripe, where the coder flushes: the rounding of C into the coding interval,
// a carry into the last bytes, pending 0xFF bytes and the stuffing of a final 0xFF before
// ESC SDNORM. Mistakes there are rare per stripe (a final 0xFF comes about once in several
// hundred small bands, C + A on a multiple of 0x10000 far less often), so they are sought
// in two ways: many small random bands against JBIG-KIT, and the flush itself from coder
// states set directly against JBIG-KIT's flush from the same states.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "jbig/internal/Encoder.h"
#include "tests/jbig/EncoderSink.h"

using namespace jbigtest;

namespace {

// Stripe ends (ESC SDNORM) in an entity; `finalFF` counts those whose coded data ends with
// a stuffed 0xFF (0xFF 0x00 right before the marker).
struct StripeEnds {
    size_t all = 0;
    size_t finalFF = 0;
};

StripeEnds stripeEnds(const std::vector<uint8_t>& entity)
{
    StripeEnds ends;
    for (size_t i = 20; i + 1 < entity.size(); ++i) {
        if (entity[i] != 0xFF)
            continue;
        if (entity[i + 1] == 0x02) {
            ++ends.all;
            ends.finalFF += i >= 22 && entity[i - 2] == 0xFF && entity[i - 1] == 0x00;
        }
        ++i; // the second byte of an escape is never the first of another
    }
    return ends;
}

// A family of small random bands: every size and stripe height in the ranges, densities
// from the list, each band with a seed of its own.
struct BandFamily {
    std::string name;
    uint32_t maxWidth;
    uint32_t maxHeight;
    std::vector<uint32_t> stripeHeights;
    std::vector<double> densities;
    uint32_t bands;
};

const std::vector<BandFamily> kFamilies = {
    // A stripe every line or two: few symbols per stripe, the first byte of a stripe often
    // still the one that belongs to none when the stripe ends.
    {"tiny, stripes of 1 and 2 lines", 24, 12, {1, 2}, {0.03, 0.3, 0.5, 0.9}, 4000},
    {"small, short stripes", 96, 24, {3, 5, 8}, {0.01, 0.1, 0.4, 0.5, 0.7}, 3000},
    // The filter's own stripe height: each band one stripe.
    {"small, one stripe", 200, 40, {256}, {0.005, 0.05, 0.2, 0.5, 0.95}, 2000},
};

TEST(StripeEnd, SmallRandomBandsSameBytesAsJbigKitAndDecodeToTheBand)
{
    StripeEnds seen;
    uint32_t seed = 0;
    for (const BandFamily& family : kFamilies) {
        SCOPED_TRACE(family.name);
        std::mt19937 pick(static_cast<uint32_t>(family.bands));
        for (uint32_t n = 0; n < family.bands; ++n, ++seed) {
            const uint32_t width = 1 + pick() % family.maxWidth;
            const uint32_t height = 1 + pick() % family.maxHeight;
            const uint32_t stripeHeight = family.stripeHeights[pick() % family.stripeHeights.size()];
            const double density = family.densities[pick() % family.densities.size()];
            const uint32_t options = seed % 2; // every other band with typical prediction
            const Bitmap band = randomBitmap(width, height, density, seed);

            const std::vector<uint8_t> ours = ourEncode(band, options, stripeHeight);
            const std::vector<uint8_t> kit = kitEncode(band, options == 0, stripeHeight);
            ASSERT_EQ(ours, kit) << "seed " << seed << ", " << width << "x" << height << ", L0 " << stripeHeight
                                 << ", density " << density << ", options " << options;
            Bitmap decoded;
            ASSERT_TRUE(kitDecode(ours, 0, &decoded)) << "seed " << seed;
            ASSERT_EQ(decoded.bits, band.bits) << "seed " << seed;

            const StripeEnds ends = stripeEnds(ours);
            EXPECT_EQ(ends.all, (height + stripeHeight - 1) / stripeHeight) << "seed " << seed;
            seen.all += ends.all;
            seen.finalFF += ends.finalFF;
        }
    }
    // The rare case was among them often enough to be trusted.
    EXPECT_GE(seen.finalFF, 30u) << "of " << seen.all << " stripe ends";
}

// The coder registers at a stripe end, as T.82 lays them out (C with the carry in bit 27, the
// byte being formed above bit 19), with no byte held back and the first byte of the stripe
// already out.
struct FlushState {
    uint32_t A;
    uint32_t C;
    int32_t CT;
    uint32_t SC;
    uint8_t BUFFER;
};

// JBIG-KIT's flush from the same state, with the trailing zero bytes left out as JBIG-KIT
// leaves them out of a stripe (a 0x00 that stuffs a 0xFF stays), then ESC SDNORM.
std::vector<uint8_t> kitStripeEnd(const FlushState& s)
{
    std::vector<uint8_t> bytes;
    jbg_arenc_state coder = {};
    coder.a = s.A;
    coder.c = s.C;
    coder.ct = s.CT;
    coder.sc = s.SC;
    coder.buffer = s.BUFFER;
    coder.byte_out = [](int byte, void* file) {
        static_cast<std::vector<uint8_t>*>(file)->push_back(static_cast<uint8_t>(byte));
    };
    coder.file = &bytes;
    arith_encode_flush(&coder);
    while (!bytes.empty() && bytes.back() == 0x00)
        bytes.pop_back();
    if (!bytes.empty() && bytes.back() == 0xFF)
        bytes.push_back(0x00);
    bytes.push_back(0xFF);
    bytes.push_back(0x02);
    return bytes;
}

// Our stripe end from the same state.
class OurStripeEnd {
public:
    OurStripeEnd() : encoder_(jbigEncoderCreate(8, 1, Sink::callback, &sink_))
    {
        const JbigImageSize size = {8, 1};
        jbigImageBegin(encoder_, &size, 256);
    }
    ~OurStripeEnd() { jbigEncoderDestroy(encoder_); }

    std::vector<uint8_t> operator()(const FlushState& s)
    {
        JbigEncoder* e = encoder_;
        e->outputPointer = sink_.buffer.data();
        e->outputRoom = e->outputSize;
        e->A = s.A;
        e->C = s.C;
        e->CT = s.CT;
        e->SC = s.SC;
        e->BUFFER = s.BUFFER;
        e->heldBytes = 0;
        e->pendingZeros = 0;
        jbigStripeEnd(e);
        return std::vector<uint8_t>(sink_.buffer.data(), e->outputPointer);
    }

private:
    Sink sink_;
    JbigEncoder* encoder_;
};

// Random states of one kind: C below the carry it can still take at CT, A normalised.
// `boundary` puts C + A on a multiple of 0x10000, where the rounding of the flush decides;
// `highBuffer` makes BUFFER 0xFE, which a carry turns into an escaped 0xFF.
FlushState randomState(std::mt19937& random, bool boundary, bool highBuffer)
{
    FlushState s;
    s.CT = static_cast<int32_t>(1 + random() % 8);
    s.A = 0x8000 + random() % 0x8000;
    const uint32_t limit = 1u << (28 - s.CT);
    s.C = random() % limit;
    if (boundary)
        s.C = (s.C & ~0xFFFFu) + 0x10000 - s.A;
    if (s.C >= limit)
        s.C -= 0x10000;
    s.SC = random() % 4;
    s.BUFFER = highBuffer ? 0xFE : static_cast<uint8_t>(random() % 0xFF);
    return s;
}

TEST(StripeEnd, FlushFromSetStatesSameBytesAsJbigKit)
{
    std::vector<FlushState> states = {
        {0x8000, 0x0000000, 8, 0, 0x00}, // nothing left to write
        {0x8000, 0x0008000, 8, 0, 0x12}, // C + A on 0x10000: rounding down from C + A - 1 stays inside
        {0xA000, 0x0016000, 3, 1, 0x34}, // the same with a pending 0xFF
        {0xFFFF, 0x0000001, 1, 0, 0x00}, // the same from the smallest C
        {0x8000, 0x07F8000, 4, 0, 0x10}, // a final byte 0xFF
        {0x9000, 0x7FF0000, 1, 0, 0x10}, // a carry, then a final byte 0xFF
        {0x8000, 0x4000000, 1, 2, 0xFE}, // a carry makes BUFFER 0xFF; the pending bytes are trailing zeros
        {0xC000, 0x0FFC000, 1, 3, 0x7F}, // pending 0xFF bytes, no carry
        {0x8001, 0x0000000, 5, 3, 0x00}, // pending 0xFF bytes, then only zeros
    };
    std::mt19937 random(2024);
    for (int i = 0; i < 60000; ++i)
        states.push_back(randomState(random, i % 3 == 0, i % 4 == 0));

    OurStripeEnd ours;
    size_t boundaries = 0, finalFF = 0, carries = 0;
    for (const FlushState& s : states) {
        const std::vector<uint8_t> expected = kitStripeEnd(s);
        ASSERT_EQ(ours(s), expected) << std::hex << "A " << s.A << " C " << s.C << " CT " << s.CT << " SC " << s.SC
                                     << " BUFFER " << unsigned{s.BUFFER};
        boundaries += (s.C + s.A) % 0x10000 == 0;
        finalFF += expected.size() >= 4 && expected[expected.size() - 4] == 0xFF;
        carries += (uint64_t{s.C} << s.CT) >= (1u << 27); // a carry whatever the rounding
    }
    EXPECT_GT(boundaries, 10000u);
    EXPECT_GT(finalFF, 100u);
    EXPECT_GT(carries, 1000u);
}

} // namespace
