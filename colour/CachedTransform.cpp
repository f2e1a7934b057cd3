#include "colour/CachedTransform.h"

#include <algorithm>
#include <cstring>

namespace {

// Direct-mapped; paper (key 0) is the entry every slot starts with, which is why the
// transform's own result for paper is checked before the table is used.
constexpr unsigned kCacheBits = 18;
constexpr uint32_t kCacheSize = 1u << kCacheBits;

inline uint32_t slotOf(uint32_t key)
{
    return (key * 0x9E3779B1u) >> (32 - kCacheBits);
}

// The pixel at p as a key: CMYK as it is, RGB inverted in its low three bytes.
template <unsigned InputBytes> inline uint32_t keyAt(const unsigned char* p)
{
    uint32_t key = 0;
    std::memcpy(&key, p, InputBytes);
    return InputBytes == 4 ? key : key ^ 0xFFFFFFu;
}

// Four CMYK pixels; a comparison sets a lane's bits where it holds.
typedef uint32_t Lanes __attribute__((vector_size(16)));

inline bool allSet(Lanes lanes)
{
    uint64_t half[2];
    std::memcpy(half, &lanes, sizeof half);
    return (half[0] & half[1]) == ~uint64_t{0};
}

} // namespace

void CachedTransform::open(cmsHTRANSFORM newTransform, unsigned bytes)
{
    close();
    transform = newTransform;
    inputBytes = bytes;
}

bool CachedTransform::keepNeutralsBlack(cmsHTRANSFORM toLab, const unsigned char* ramp)
{
    // What was remembered was converted without the rule.
    cache.reset();
    cacheChecked = false;
    lastInBytes = 0;
    return neutralBlack.open(toLab, transform, ramp, inputBytes);
}

void CachedTransform::close()
{
    if (transform)
        cmsDeleteTransform(transform);
    transform = nullptr;
    neutralBlack.close();
    // What was remembered belongs to the transform just deleted.
    cache.reset();
    cacheChecked = false;
    paperIsPaper = false;
    lastInBytes = 0;
}

void CachedTransform::convert(const unsigned char* in, unsigned char* out, unsigned pixelCount)
{
    if (!transform || pixelCount == 0)
        return;
    const size_t inBytes = (size_t)pixelCount * inputBytes;
    const size_t outBytes = (size_t)pixelCount * 4u;
    if (lastInBytes == inBytes && std::memcmp(lastIn.data(), in, inBytes) == 0) {
        std::memcpy(out, lastOut.data(), outBytes);
        return;
    }
    // Grown once per job (or page width), not per line.
    if (lastIn.size() < inBytes)
        lastIn.resize(inBytes);
    if (lastOut.size() < outBytes)
        lastOut.resize(outBytes);
    std::memcpy(lastIn.data(), in, inBytes);
    if (inputBytes == 4)
        convertThroughCache<4>(in, out, pixelCount);
    else
        convertThroughCache<3>(in, out, pixelCount);
    std::memcpy(lastOut.data(), out, outBytes);
    lastInBytes = inBytes;
}

void CachedTransform::convertNew(const unsigned char* in, unsigned char* out, unsigned pixelCount)
{
    cmsDoTransform(transform, in, out, pixelCount);
    neutralBlack.apply(in, out, pixelCount);
}

// A page has far fewer distinct colours than pixels (a photograph scaled up to 600 dpi repeats
// each of its pixels, text and graphics are a handful of colours), and a remembered pixel
// costs a lookup instead of an interpolation. Each pixel is read before it is written, so
// out may be in.
template <unsigned InputBytes>
void CachedTransform::convertThroughCache(const unsigned char* in, unsigned char* out, unsigned pixelCount)
{
    if (!cacheChecked) {
        cacheChecked = true;
        // Zero-filled by calloc, whose fresh pages cost nothing until a colour lands in them:
        // a text page touches a few of them, not all 2 MB.
        cache.reset(static_cast<CacheEntry*>(calloc(kCacheSize, sizeof(CacheEntry))));
        const uint32_t paper = InputBytes == 4 ? 0 : 0xFFFFFFu;
        uint32_t converted = 0;
        convertNew(reinterpret_cast<const unsigned char*>(&paper), reinterpret_cast<unsigned char*>(&converted), 1);
        // Without its table the cache stands aside, as it does when paper does not stay paper.
        paperIsPaper = converted == 0 && cache;
    }
    if (missAt.size() < pixelCount) {
        missIn.resize((size_t)pixelCount * InputBytes);
        missOut.resize(pixelCount);
        missAt.resize(pixelCount);
    }
    if (!paperIsPaper) {
        // The line by way of missIn: out may be in.
        std::memcpy(missIn.data(), in, (size_t)pixelCount * InputBytes);
        convertNew(missIn.data(), out, pixelCount);
        return;
    }
    CacheEntry* entries = cache.get();
    unsigned misses = 0;
    // The last key found, starting with paper (which converts to paper, checked).
    uint32_t lastKey = 0, lastValue = 0;
    unsigned i = 0;
    while (i < pixelCount) {
        if (InputBytes == 4) {
            // Text and graphics lines are long runs of paper and of one colour: four such
            // pixels at a time, with no branch per pixel to mispredict where a run ends.
            const Lanes keyLanes = {lastKey, lastKey, lastKey, lastKey};
            const Lanes valueLanes = {lastValue, lastValue, lastValue, lastValue};
            for (; i + 4 <= pixelCount; i += 4) {
                Lanes pixels;
                std::memcpy(&pixels, in + i * 4u, sizeof pixels);
                const Lanes last = (Lanes)(pixels == keyLanes);
                if (!allSet(last | (Lanes)(pixels == 0)))
                    break;
                const Lanes converted = valueLanes & last;
                std::memcpy(out + i * 4u, &converted, sizeof converted);
            }
        } else if (i + 2 <= pixelCount) {
            // RGB paper two pixels at a time.
            uint32_t first;
            uint16_t rest;
            std::memcpy(&first, in + i * 3u, 4);
            std::memcpy(&rest, in + i * 3u + 4, 2);
            if (first == 0xFFFFFFFFu && rest == 0xFFFF) {
                std::memset(out + i * 4u, 0, 8);
                i += 2;
                continue;
            }
        }
        // One pixel at a time: four for CMYK, where the group above stopped.
        const unsigned end = InputBytes == 4 ? std::min(i + 4, pixelCount) : i + 1;
        for (; i < end; ++i) {
            const uint32_t key = keyAt<InputBytes>(in + i * InputBytes);
            if (key != lastKey) {
                const CacheEntry& entry = entries[slotOf(key)];
                if (entry.key != key) {
                    std::memcpy(&missIn[(size_t)misses * InputBytes], in + i * InputBytes, InputBytes);
                    missAt[misses] = i;
                    ++misses;
                    continue;
                }
                lastKey = key;
                lastValue = entry.value;
            }
            std::memcpy(out + i * 4u, &lastValue, 4);
        }
    }
    if (!misses)
        return;
    convertNew(missIn.data(), reinterpret_cast<unsigned char*>(missOut.data()), misses);
    for (unsigned j = 0; j < misses; ++j) {
        const uint32_t key = keyAt<InputBytes>(&missIn[(size_t)j * InputBytes]);
        CacheEntry& entry = entries[slotOf(key)];
        entry.key = key;
        entry.value = missOut[j];
        std::memcpy(out + missAt[j] * 4u, &missOut[j], 4);
    }
}
