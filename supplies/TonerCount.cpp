#include "supplies/TonerCount.h"

#include <cstring>

namespace {

// Levels are summed a 64-bit word at a time: a pixel's level is the sum of its bits, each
// weighted by its place, so per word it is one population count per bit place.
// The hardware count is chosen at run time where the processor has one.
__attribute__((target_clones("popcnt", "default"))) uint64_t levelSumWords(const uint8_t* bytes, size_t words,
                                                                           int depth)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < words; ++i) {
        uint64_t w;
        memcpy(&w, bytes + i * 8, 8);
        if (w == 0)
            continue;
        switch (depth) {
        case 1:
            sum += (uint64_t)__builtin_popcountll(w);
            break;
        case 2: // level = low bit + 2 x high bit
            sum += (uint64_t)__builtin_popcountll(w) + (uint64_t)__builtin_popcountll(w & 0xAAAAAAAAAAAAAAAAull);
            break;
        default: // 4: level = b0 + 2 b1 + 4 b2 + 8 b3
            sum += (uint64_t)__builtin_popcountll(w) + (uint64_t)__builtin_popcountll(w & 0x2222222222222222ull) +
                   3 * (uint64_t)__builtin_popcountll(w & 0x4444444444444444ull) +
                   7 * (uint64_t)__builtin_popcountll(w & 0x8888888888888888ull);
            break;
        }
    }
    return sum;
}

uint64_t levelSumByte(uint8_t byte, int depth)
{
    uint64_t sum = 0;
    for (int shift = 0; shift < 8; shift += depth)
        sum += (byte >> shift) & ((1u << depth) - 1);
    return sum;
}

} // namespace

uint64_t tonerLevelSum(const uint8_t* bytes, size_t count, int depth)
{
    const size_t words = count / 8;
    uint64_t sum = levelSumWords(bytes, words, depth);
    for (size_t i = words * 8; i < count; ++i)
        sum += levelSumByte(bytes[i], depth);
    return sum;
}

void TonerCount::startPage(int pageDepth, double pageDotArea, double pageArea)
{
    for (auto& sum : sums)
        sum.store(0, std::memory_order_relaxed);
    depth = pageDepth;
    dotArea = pageDotArea;
    paperArea = pageArea;
}

TonerUse TonerCount::page() const
{
    TonerUse use;
    use.paperArea = paperArea;
    use.pages = 1;
    const double fullDot = (double)((1u << depth) - 1);
    for (int t = 0; t < kTonerCount; ++t)
        use.covered[t] = (double)sums[t].load(std::memory_order_relaxed) / fullDot * dotArea;
    return use;
}
