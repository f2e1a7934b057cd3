// The band compressor: one band in, one padded JBIG entity out, within the caller's buffer.
#include <gtest/gtest.h>

#include <thread>

#include "jbig/BandCompress.h"
#include "jbig/internal/Chunks.h"
#include "jbig/internal/Output.h"
#include "tests/jbig/JbigKit.h"

using namespace jbigtest;

namespace {

// Not zero, so leftover bytes cannot pass for padding.
constexpr uint8_t kStale = 0xEE;

// The capacity is the vector's full size. The vector is not shortened to the returned length, so
// callers can inspect the bytes behind it.
uint32_t compress(const Bitmap& band, std::vector<uint8_t>* out)
{
    return bnd_Compress(band.bits.data(), static_cast<uint32_t>(band.bits.size()), out->data(),
                        static_cast<uint32_t>(out->size()), band.stride());
}

// The entity must be JBIG-KIT's (no typical prediction, L0 256), then zeros up to the next
// length of 20 + 32n.
void expectPaddedEntity(const Bitmap& band, const std::vector<uint8_t>& out, uint32_t length)
{
    const std::vector<uint8_t> entity = kitEncode(band, false, 256);
    // Must hold before the unsigned subtraction below, which would otherwise wrap.
    ASSERT_GE(length, entity.size());
    // Together with the next check this pins the length to the smallest that fits: an entity of 53
    // bytes becomes 84, with 31 zeros, because 52 is one too short.
    EXPECT_EQ((length - 20) % 32, 0u);
    EXPECT_LT(length - entity.size(), 32u);
    EXPECT_TRUE(std::equal(entity.begin(), entity.end(), out.begin()));
    for (size_t i = entity.size(); i < length; ++i)
        ASSERT_EQ(out[i], 0) << i;
}

TEST(BandCompress, EntityIsJbigKitsAndPaddedWithZeros)
{
    std::vector<uint8_t> out(1 << 20);
    std::vector<uint32_t> residues(32, 0);
    for (uint32_t seed = 0; seed < 120; ++seed) {
        std::fill(out.begin(), out.end(), kStale); // the buffer is reused from the band before
        // Line lengths repeat every 5 seeds and heights every 19, so 95 seeds pass before a pair
        // of sizes comes again.
        const uint32_t lineBytes = 16 * (1 + seed % 5);
        const Bitmap band = randomBitmap(lineBytes * 8, 1 + seed % 19, 0.05 + 0.003 * seed, seed);
        const uint32_t length = compress(band, &out);
        SCOPED_TRACE(seed);
        expectPaddedEntity(band, out, length);
        // Counts how far each entity runs over a multiple of 32 after the header. Remainder 31
        // needs one byte of padding, remainder 1 needs 31, and 0 needs none.
        ++residues[(kitEncode(band, false, 256).size() - 20) % 32];
    }
    // Unpadded entities (20 + 32n) and ones that need 1 and 31 padding bytes were among them.
    EXPECT_GT(residues[0], 0u);
    EXPECT_GT(residues[31], 0u);
    EXPECT_GT(residues[1], 0u);
}

TEST(BandCompress, BlankBandIsHeaderAndOneStripe)
{
    const Bitmap band(4960, 256);
    std::vector<uint8_t> out(band.bits.size(), kStale);
    const uint32_t length = compress(band, &out);
    expectPaddedEntity(band, out, length);
    // The numbers are big-endian: 0x1360 is the width 4960, and the two groups 0, 0, 1, 0 after it
    // are the height and the stripe height L0, both 256.
    const uint8_t bih[20] = {0, 0, 1, 0, 0, 0, 0x13, 0x60, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 0x40};
    EXPECT_TRUE(std::equal(bih, bih + 20, out.begin()));
    const std::vector<uint8_t> entity = kitEncode(band, false, 256);
    // A stripe ends with the marker 0xFF 0x02. It is looked up in the unpadded entity, since zeros
    // may follow it in `out`.
    EXPECT_EQ(entity[entity.size() - 2], 0xFF);
    EXPECT_EQ(entity[entity.size() - 1], 0x02);
}

TEST(BandCompress, BandShorterThanALineIsTheHeaderAlone)
{
    // With 16 bytes to a line, 15 bytes hold no complete line. The entity then has height 0, and
    // its 20 bytes already are a padded length.
    std::vector<uint8_t> band(15, 0xFF), out(64, kStale);
    EXPECT_EQ(bnd_Compress(band.data(), 15, out.data(), 64, 16), 20u);
    EXPECT_EQ(out[11], 0); // YD 0
    // Nothing may be written behind the header.
    EXPECT_EQ(out[20], kStale);
}

TEST(BandCompress, LongEntitiesAreJoinedAcrossChunks)
{
    for (uint32_t lineBytes : {620u, 1240u, 2480u}) {
        const Bitmap band = randomBitmap(lineBytes * 8, 256, 0.5, lineBytes);
        // Random bits do not shrink, so the output gets twice the band's size.
        std::vector<uint8_t> out(band.bits.size() * 2, kStale);
        const uint32_t length = compress(band, &out);
        // Makes sure the entity spans more than three chunks, or the joining would not be tested.
        ASSERT_GT(length, 3 * kJbigChunkBytes);
        expectPaddedEntity(band, out, length);
    }
}

// Finds a band whose entity is exactly `target` bytes long: random bits in the first k bytes
// of a sparse band, k searched.
bool findBandOfEntityLength(uint32_t target, Bitmap* found)
{
    // A given noise pattern may skip the wanted length altogether, so other patterns follow.
    for (uint32_t seed = 0; seed < 40; ++seed) {
        const Bitmap noise = randomBitmap(2048, 256, 0.5, 500 + seed);
        auto entityFor = [&](size_t k) {
            Bitmap band(2048, 256);
            std::copy(noise.bits.begin(), noise.bits.begin() + k, band.bits.begin());
            return std::make_pair(kitEncode(band, false, 256).size(), band);
        };
        // Halves the range between a prefix whose entity is too short and one taken to be long
        // enough.
        size_t low = 0, high = noise.bits.size();
        while (high - low > 1) {
            const size_t mid = (low + high) / 2;
            (entityFor(mid).first < target ? low : high) = mid;
        }
        // The entity need not grow evenly with k, so the neighbourhood of the result is tried one
        // by one. The test on `low` keeps the unsigned subtraction from wrapping.
        for (size_t k = low > 8 ? low - 8 : 0; k < low + 8; ++k) {
            auto [size, band] = entityFor(k);
            if (size == target) {
                *found = band;
                return true;
            }
        }
    }
    return false;
}

TEST(BandCompress, EntityFillingItsLastChunkExactly)
{
    Bitmap band;
    ASSERT_TRUE(findBandOfEntityLength(kJbigChunkBytes, &band));
    std::vector<uint8_t> out(band.bits.size(), kStale);
    const uint32_t length = compress(band, &out);
    // The remainder of 12 takes 20 zeros to reach the next multiple of 32.
    EXPECT_EQ(length, kJbigChunkBytes + 20); // 32768 - 20 = 32 * 1023 + 12
    expectPaddedEntity(band, out, length);
}

TEST(BandCompress, WriteCallbackAppendsAnEmptyChunkAfterAFullFinalHandOver)
{
    // On each call `size` brings in the bytes filled at `pointer`. When the chunk is full, or none
    // exists yet, both come back describing a fresh chunk with all its room free.
    JbigChunkQueue queue = {};
    uint8_t* pointer = nullptr;
    uint32_t size = 0;
    jbigChunkWrite(&queue, &pointer, &size);
    ASSERT_NE(queue.head, nullptr);
    EXPECT_EQ(size, kJbigChunkBytes);
    EXPECT_EQ(pointer, queue.head->data);
    jbigChunkWrite(&queue, &pointer, &size); // full: a second chunk
    ASSERT_NE(queue.head->next, nullptr);
    EXPECT_EQ(queue.head->length, kJbigChunkBytes);
    jbigChunkWrite(&queue, &pointer, &size); // final hand-over, also full
    ASSERT_NE(queue.head->next->next, nullptr);
    EXPECT_EQ(queue.head->next->length, kJbigChunkBytes);
    // The callback cannot tell a final full hand-over from any other, so the queue may end in an
    // empty chunk. Code that joins the chunks must accept a length of 0.
    EXPECT_EQ(queue.tail->length, 0u);
    uint32_t partly = 100;
    pointer = queue.tail->data;
    // A hand-over below the chunk size only records its length and allocates nothing.
    jbigChunkWrite(&queue, &pointer, &partly); // a partly filled hand-over takes nothing
    EXPECT_EQ(queue.tail->length, 100u);
    EXPECT_EQ(queue.tail->next, nullptr);
    for (JbigChunk* chunk = queue.head; chunk != nullptr;) {
        // Read before the chunk is freed, as the link lies inside it.
        JbigChunk* next = chunk->next;
        jbigFree(chunk);
        chunk = next;
    }
}

TEST(BandCompress, FourPlanesInARowEachTheirOwnEntity)
{
    const Bitmap planes[4] = {halftonedPhoto(620, 256, 2), randomBitmap(2480, 256, 0.5, 1), Bitmap(2480, 256),
                              textLike(2480, 256, 2)};
    // The buffer is not cleared between planes. The blank plane follows the noise, so its padding
    // has to overwrite what the longer entity left there.
    std::vector<uint8_t> out(planes[1].bits.size() * 2, kStale);
    for (const Bitmap& plane : planes) {
        const uint32_t length = compress(plane, &out);
        expectPaddedEntity(plane, out, length);
    }
}

TEST(BandCompress, NeverWritesPastTheCapacity)
{
    // One band on a page no taller than the band: noise-like content does not fit.
    const Bitmap band = randomBitmap(4960, 64, 0.5, 3);
    std::vector<uint8_t> out(band.bits.size() * 2, kStale);
    // A roomy first run gives the exact padded length, from which the tight capacities below are
    // derived.
    const uint32_t fits = compress(band, &out);
    ASSERT_GT(fits, band.bits.size());
    const size_t entity = kitEncode(band, false, 256).size();
    // From no room at all, through one byte less than the header, to one byte less than needed.
    // The bare entity's length is refused too, because the padding counts towards the capacity.
    for (uint64_t capacity :
         {uint64_t{0}, uint64_t{19}, uint64_t{band.bits.size()}, uint64_t{entity}, uint64_t{fits} - 1}) {
        std::fill(out.begin(), out.end(), kStale);
        EXPECT_EQ(bnd_Compress(band.bits.data(), static_cast<uint32_t>(band.bits.size()), out.data(),
                               static_cast<uint32_t>(capacity), band.stride()),
                  0u)
            << capacity;
        // Only the bytes beyond the capacity must be untouched; those before it may hold part of a
        // result.
        EXPECT_TRUE(std::all_of(out.begin() + capacity, out.end(), [](uint8_t b) { return b == kStale; })) << capacity;
    }
    // A capacity of exactly the padded length is enough.
    EXPECT_EQ(bnd_Compress(band.bits.data(), static_cast<uint32_t>(band.bits.size()), out.data(), fits, band.stride()),
              fits);
}

TEST(BandCompress, ZeroLineBytesIsRefused)
{
    uint8_t band[16] = {}, out[64];
    EXPECT_EQ(bnd_Compress(band, 16, out, 64, 0), 0u);
}

TEST(BandCompress, AllocationFailuresEndInZero)
{
    const Bitmap band = randomBitmap(4960, 256, 0.5, 8); // needs several chunks
    std::vector<uint8_t> out(band.bits.size() * 2, kStale);
    // Allocations: state, two line buffers, then the chunks.
    for (int successes = 0; successes < 9; ++successes) {
        testing::internal::CaptureStderr();
        jbigFailAllocationsAfterForTesting(successes);
        const uint32_t length = compress(band, &out);
        // Lifts the limit before anything else is allocated; the setting would otherwise last into
        // later calls.
        jbigFailAllocationsAfterForTesting(-1);
        EXPECT_EQ(length, 0u) << successes;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "")
            << "the caller reports the failure, the codec stays quiet";
    }
    // An earlier failure must not spoil a later call.
    EXPECT_GT(compress(band, &out), 0u);
}

TEST(BandCompress, PlanesCompressedOnSeparateThreadsGiveTheSameBytes)
{
    const Bitmap planes[4] = {halftonedPhoto(1240, 256, 4), halftonedPhoto(2480, 256, 2), textLike(4960, 256, 4),
                              randomBitmap(4960, 256, 0.1, 4)};
    std::vector<std::vector<uint8_t>> expected(4);
    for (int p = 0; p < 4; ++p) {
        std::vector<uint8_t> out(planes[p].bits.size() * 2);
        // The call runs first and sees the full buffer; only then is the vector cut to the
        // returned length.
        out.resize(compress(planes[p], &out));
        expected[p] = out;
    }
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed, and the result is read after
    // all have joined.
    std::vector<int> mismatches(4, 0);
    for (int p = 0; p < 4; ++p) {
        // `p` is captured by value because the loop changes it while threads run. What is captured
        // by reference outlives them, since they are joined below.
        threads.emplace_back([&, p] {
            std::vector<uint8_t> out(planes[p].bits.size() * 2);
            for (int round = 0; round < 5; ++round) {
                // Wipes the previous round's result, so a call that wrote nothing could not pass
                // on old bytes.
                out.assign(out.size(), kStale);
                const uint32_t length = compress(planes[p], &out);
                if (length != expected[p].size() || !std::equal(expected[p].begin(), expected[p].end(), out.begin()))
                    ++mismatches[p];
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

} // namespace
