// The colour stage of RasterFilter: the transform from the generic CMYK source space to the
// printer's CMYK, built once per job from the two built-in profiles, and the in-place line
// adjustments that follow it (toner saving, gray reproduction, mirroring of back sides).
#include "filter/RasterFilter.h"

#include "util/CUPSDebug.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {
// Every transform that is built or deleted anywhere makes all kept lines stale.
std::atomic<unsigned> gTransformGeneration{1};
} // namespace

void RasterFilter::initLCMS(const unsigned char* sourceProfile, unsigned long sourceLength,
                            const unsigned char* printerProfile, unsigned long printerLength)
{
    // A second call must not leak the first job's handles.
    closeCMS();
    gTransformGeneration.fetch_add(1, std::memory_order_acq_rel);

    inputProfile = cmsOpenProfileFromMem(sourceProfile, static_cast<cmsUInt32Number>(sourceLength));
    if (!inputProfile)
        CPSDebugLog("Input profile faild!");
    outputProfile = cmsOpenProfileFromMem(printerProfile, static_cast<cmsUInt32Number>(printerLength));
    if (!outputProfile)
        CPSDebugLog("Output profile faild!");

    if ((inputProfile && cmsGetColorSpace(inputProfile) != cmsSigCmykData) ||
        (outputProfile && cmsGetColorSpace(outputProfile) != cmsSigCmykData))
        CPSDebugLog("Input profile is not operating in proper color space");

    if (!inputProfile || !outputProfile) {
        CPSDebugLog("Can't transform by using the profiles");
        return;
    }
    colorTransform = cmsCreateProofingTransform(inputProfile, TYPE_CMYK_8, outputProfile, TYPE_CMYK_8,
                                                proofingProfile, INTENT_PERCEPTUAL, INTENT_PERCEPTUAL, 0);
    if (!colorTransform)
        CPSDebugLog("Can't transform by using the profiles");
}

namespace {

// Converted pixels, remembered by value: a page has far fewer distinct colours than pixels
// (a photograph scaled up to 600 dpi repeats each of its pixels, text and graphics are a
// handful of colours), and a remembered pixel costs a lookup instead of an interpolation.
// Direct-mapped; paper white (key 0) is the entry every slot starts with, which is why the
// transform's own result for white is checked before the table is used.
constexpr unsigned kCacheBits = 18;
constexpr uint32_t kCacheSize = 1u << kCacheBits;

struct CacheEntry {
    uint32_t key;
    uint32_t value;
};

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

struct PixelCache {
    const void* owner = nullptr;
    cmsHTRANSFORM transform = nullptr;
    unsigned generation = 0;
    bool whiteIsWhite = false;
    // Zero-filled by calloc, whose fresh pages cost nothing until a colour lands in them:
    // a text page touches a few of them, not all 2 MB.
    std::unique_ptr<CacheEntry[], FreeDeleter> entries;
    // The pixels of one line that missed, and where they go; grown with the line width.
    std::vector<uint32_t> missIn;
    std::vector<uint32_t> missOut;
    std::vector<uint32_t> missAt;
};

inline uint32_t slotOf(uint32_t pixel)
{
    return (pixel * 0x9E3779B1u) >> (32 - kCacheBits);
}

// Converts one line in place, through the cache.
void convertLine(PixelCache& cache, cmsHTRANSFORM colorTransform, unsigned char* line, unsigned pixelCount)
{
    if (!cache.whiteIsWhite) {
        cmsDoTransform(colorTransform, line, line, pixelCount);
        return;
    }
    if (cache.missIn.size() < pixelCount) {
        cache.missIn.resize(pixelCount);
        cache.missOut.resize(pixelCount);
        cache.missAt.resize(pixelCount);
    }
    CacheEntry* entries = cache.entries.get();
    unsigned misses = 0;
    // The last pixel found, starting with white (which converts to itself, checked).
    uint32_t lastIn = 0, lastOut = 0;
    for (unsigned i = 0; i < pixelCount;) {
        // Paper white two pixels at a time: left as it is.
        if (i + 2 <= pixelCount) {
            uint64_t two;
            std::memcpy(&two, line + i * 4u, 8);
            if (two == 0) {
                i += 2;
                continue;
            }
        }
        uint32_t pixel;
        std::memcpy(&pixel, line + i * 4u, 4);
        if (pixel != lastIn) {
            const CacheEntry& entry = entries[slotOf(pixel)];
            if (entry.key != pixel) {
                cache.missIn[misses] = pixel;
                cache.missAt[misses] = i;
                ++misses;
                ++i;
                continue;
            }
            lastIn = pixel;
            lastOut = entry.value;
        }
        std::memcpy(line + i * 4u, &lastOut, 4);
        ++i;
    }
    if (!misses)
        return;
    cmsDoTransform(colorTransform, cache.missIn.data(), cache.missOut.data(), misses);
    for (unsigned j = 0; j < misses; ++j) {
        CacheEntry& entry = entries[slotOf(cache.missIn[j])];
        entry.key = cache.missIn[j];
        entry.value = cache.missOut[j];
        std::memcpy(line + cache.missAt[j] * 4u, &cache.missOut[j], 4);
    }
}

// The last line converted on this thread, input and output. Rendered images scaled up to
// the device resolution repeat whole lines (a third of the lines of a photograph placed on
// A4 at 600 dpi); a repeated line is copied instead of converted again. A kept line is only
// reused with the transform that made it (see gTransformGeneration).
struct LineMemo {
    const void* owner = nullptr;
    cmsHTRANSFORM transform = nullptr;
    unsigned generation = 0;
    size_t bytes = 0;
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
};
thread_local LineMemo tLineMemo;
thread_local PixelCache tPixelCache;

// The cache of this thread, emptied when it last served another filter or transform.
PixelCache& pixelCacheFor(const void* owner, cmsHTRANSFORM transform, unsigned generation)
{
    PixelCache& cache = tPixelCache;
    if (cache.owner == owner && cache.transform == transform && cache.generation == generation)
        return cache;
    cache.owner = owner;
    cache.transform = transform;
    cache.generation = generation;
    cache.entries.reset(static_cast<CacheEntry*>(calloc(kCacheSize, sizeof(CacheEntry))));
    uint32_t white = 0;
    cmsDoTransform(transform, &white, &white, 1);
    // Without its table the cache stands aside, as it does when white does not stay white.
    cache.whiteIsWhite = white == 0 && cache.entries;
    return cache;
}

} // namespace

void RasterFilter::transformImage(unsigned char* line, unsigned pixelCount)
{
    if (!colorTransform || pixelCount == 0)
        return;
    LineMemo& memo = tLineMemo;
    const size_t bytes = (size_t)pixelCount * 4u;
    const unsigned generation = gTransformGeneration.load(std::memory_order_acquire);
    if (memo.bytes == bytes && memo.owner == this && memo.transform == colorTransform &&
        memo.generation == generation && std::memcmp(memo.in.data(), line, bytes) == 0) {
        std::memcpy(line, memo.out.data(), bytes);
        return;
    }
    // Grown once per job (or page width), not per line.
    if (memo.in.size() < bytes) {
        memo.in.resize(bytes);
        memo.out.resize(bytes);
    }
    std::memcpy(memo.in.data(), line, bytes);
    convertLine(pixelCacheFor(this, colorTransform, generation), colorTransform, line, pixelCount);
    std::memcpy(memo.out.data(), line, bytes);
    memo.owner = this;
    memo.transform = colorTransform;
    memo.generation = generation;
    memo.bytes = bytes;
}

void RasterFilter::tonerSaving()
{
    if (!rasterBuffer)
        return;
    const float degree = tonerSaveDegree;
    for (uint32_t i = 0; i < rasterByteCount; ++i)
        rasterBuffer[i] = static_cast<unsigned char>(static_cast<float>(rasterBuffer[i]) * degree);
}

void RasterFilter::doGrayReproduction()
{
    if (!rasterBuffer)
        return;
    auto toBlack = [](unsigned char* q) {
        if (q[0] != 0 && q[0] == q[1] && q[0] == q[2]) {
            q[3] = static_cast<unsigned char>(std::min(q[3] + q[0], 255));
            q[0] = q[1] = q[2] = 0;
        }
    };
    unsigned char* p = rasterBuffer;
    uint32_t i = 0;
    // Pairs without cyan (paper, black-only pixels: most of a page) hold no neutral gray.
    for (; i + 2 <= rasterPixelCount; i += 2, p += 8) {
        if ((p[0] | p[4]) == 0)
            continue;
        toBlack(p);
        toBlack(p + 4);
    }
    for (; i < rasterPixelCount; ++i, p += 4)
        toBlack(p);
}

void RasterFilter::mirrorRaster8()
{
    if (!rasterBuffer)
        return;
    std::reverse(rasterBuffer, rasterBuffer + rasterPixelCount);
}

void RasterFilter::mirrorRaster32()
{
    if (!rasterBuffer)
        return;
    // Whole 4-byte pixels change places, each keeping its C, M, Y, K order.
    for (uint32_t i = 0, j = rasterPixelCount - 1; i < rasterPixelCount / 2; ++i, --j) {
        unsigned char* a = rasterBuffer + i * 4u;
        unsigned char* b = rasterBuffer + j * 4u;
        unsigned char t[4];
        std::copy(a, a + 4, t);
        std::copy(b, b + 4, a);
        std::copy(t, t + 4, b);
    }
}

void RasterFilter::closeCMS()
{
    // The handles are cleared so that the destructor's call after run's is harmless.
    gTransformGeneration.fetch_add(1, std::memory_order_acq_rel);
    if (colorTransform)
        cmsDeleteTransform(colorTransform);
    colorTransform = nullptr;
    if (inputProfile)
        cmsCloseProfile(inputProfile);
    inputProfile = nullptr;
    if (outputProfile)
        cmsCloseProfile(outputProfile);
    outputProfile = nullptr;
    if (proofingProfile)
        cmsCloseProfile(proofingProfile);
    proofingProfile = nullptr;
}
